// One complete set of development settings: a name, the raw engine's
// user-parameter block (every slider and mode, the four tone curves and the
// peripheral-illumination correction), the picture looks the image offers and
// the as-shot HVK values of the file. Documents, versions, the parameter pool,
// copy and paste and settings files all exchange settings as such a set.
//
// Locking: the set's lock is recursive. The accessors documented as locking
// take it; the others, the returned block and curve pointers, Save and Load
// run without it, so a holder that shares a set between threads guards those
// uses itself. Assignment locks only the target, comparison only this set.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/data/XpSerialize.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpLock.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

// Status of a failed save or load of the XML form.
constexpr int32_t kBfDevelopmentParametersInvalid = 0x8000;

class XpDevelopmentParameters : public XpSerialize {
public:
    // A picture look the image offers: the style index (0 to 17) and a value.
    struct ColorModeData {
        int32_t index = 0;
        int32_t value = 0;
        bool operator==(const ColorModeData&) const = default;
    };

    // The block's defaults with the standard picture look (2).
    XpDevelopmentParameters();
    XpDevelopmentParameters(const XpDevelopmentParameters& other);
    XpDevelopmentParameters& operator=(const XpDevelopmentParameters& other);
    ~XpDevelopmentParameters() override;

    // The XML form under the root dictionary "DevelopmentParameters". Save
    // adds it under the parent; Load finds it in the given dictionary. Both
    // answer 0 or kBfDevelopmentParametersInvalid. A load that fails keeps
    // the values it assigned before failing but not the name. Values out of
    // range are brought into range (BfDevelopmentRanges.h).
    int32_t Load(XpIniElement* dictionary) override;
    int32_t Save(XpIniElement* parent) override;

    // Copies the whole block and keeps the four as-shot HVK values.
    virtual void SetUserParameter(const vexo_quenor::QnUserParameter& block, int32_t hvkMode,
                                  int32_t hvkLevel, int32_t hvkShoulder, int32_t hvkShadowDetail);
    // Takes over another set's settings (block, curves, shading) under this
    // set's lock. DistortionCorrection changes only when both sides hold 1 or
    // 2; the name, colour-mode data and as-shot values stay.
    virtual void CopyFrom(const XpDevelopmentParameters& other);

    const XpStringT<char>& GetName() const { return m_name; }
    void SetName(const XpStringT<char>& name) { m_name = name; }

    // The block; callers read and write it through the pointer, which stays
    // valid while the set lives. The locked form only fetches it under the lock.
    vexo_quenor::QnUserParameter* GetUserParameter() const { return m_block.get(); }
    vexo_quenor::QnUserParameter* GetUserParameterLocked() const;

    // The picture look; stored values outside -1..30 read as 0.
    int32_t GetColorMode() const;
    void SetColorMode(int32_t index);
    void SetColorModeLocked(int32_t index);

    // Locked. Entries are kept in the order added; duplicates are allowed.
    void AddColorModeData(int32_t index, int32_t value);
    // The value of the first entry with the index, -1 when there is none.
    int32_t GetColorModeData(int32_t index) const;
    // The indices of all entries, in order.
    std::vector<vexo_quenor::color_mode> GetColorModeList() const;

    // Curve 0 R, 1 G, 2 B, 3 Y inside the block; null for another index.
    vexo_quenor::QnToneCurve* GetToneCurve(int index) const;
    // Locked; copies points, control polygon and table.
    void SetToneCurve(int index, const vexo_quenor::QnToneCurve& curve);

    void SetShadingCorrection(int32_t radius, int32_t central, int32_t peripheral);
    void GetShadingCorrection(int32_t* radius, int32_t* central, int32_t* peripheral) const;

    // 0 without a block.
    int32_t GetDistortionCorrection() const;
    int32_t GetAberrationCorrection() const;

    // HVK mode, level, shoulder and shadow detail of the file's first stored
    // version, as handed to SetUserParameter (0, 0, 50, 50 for a new set).
    void GetAsShotHvk(int32_t* mode, int32_t* level, int32_t* shoulder,
                      int32_t* shadowDetail) const;

    // Whether the two blocks hold the same settings: every integer field,
    // crop rectangle, version texts, curve points and shading values.
    bool HasSameSettings(const XpDevelopmentParameters& other) const;
    // Name, settings, colour-mode data and as-shot values.
    bool operator==(const XpDevelopmentParameters& other) const;

    // The set's lock, for code outside the class that reads it as a whole.
    XpCriticalSection& GetLock() const { return m_lock; }

    // One curve's "ToneCurve" dictionary: written under the parent; read into
    // the point list: the complete points present, in the file's order, up
    // to the first missing or incomplete one (at most kBfMaxToneCurvePoints
    // entries are looked at). ReadToneCurve answers false when the count is
    // above the most a curve may hold; the list is then empty and a load
    // leaves that curve as it was.
    static bool WriteToneCurve(XpIniElement* parent, const vexo_quenor::QnToneCurve& curve);
    static bool ReadToneCurve(const XpIniElement* element,
                              std::vector<vexo_quenor::QnCurvePoint>* points);

private:
    XpStringT<char> m_name;
    std::unique_ptr<vexo_quenor::QnUserParameter> m_block;
    std::vector<ColorModeData> m_colorModeData;
    mutable XpCriticalSection m_lock;
    int32_t m_asShotHvkMode = 0;
    int32_t m_asShotHvkLevel = 0;
    int32_t m_asShotHvkShoulder = 50;
    int32_t m_asShotHvkShadowDetail = 50;
};

// Saves the object into a new dictionary and, when that succeeded, writes the
// dictionary to the path as an XML property list (atomically: a failed write
// leaves an existing file as it was). The first non-zero status, or 0.
int32_t BfSaveSerializableToFile(XpSerialize* object, const char* path);
