#pragma once
// The framework view behind the development palettes. It keeps its own copy
// of the current document's development parameters under its own lock, so
// the palettes read the values they show without touching the document, and
// turns every value a palette sets into an undoable development command.
//
// The copy is replaced (never edited by the setters) when a document is read
// (20001), parameters are applied (20010) and the version stack changes
// (20025). Setters compare the new value with the copy, so a repeated slider
// event with an unchanged value builds no command and no development.
//
// Threads: setters, getters and ApplyDevelopment run on the main thread;
// OnNotification on a delivery thread. Lock order in a refresh: the
// document's read lock, then the view lock. Several development views may
// watch one document; each detaches only itself.

#include <cstdint>
#include <list>
#include <memory>

#include "document/document/BfDocument.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "framework/app/BfView.h"
#include "platform/sync/XpLock.h"

class BfViewDevelopment : public BfView, public IBfBoundDevelopmentView {
public:
    static constexpr int32_t kNotifyReadFinished = 20001;
    static constexpr int32_t kNotifyDocumentClosed = 20004;
    static constexpr int32_t kNotifyHistoryChanged = 20008;
    static constexpr int32_t kNotifyParametersApplied = 20010;
    static constexpr int32_t kNotifyZoomChanged = 20011;
    static constexpr int32_t kNotifyPointPicked = 20021;
    static constexpr int32_t kNotifyVersionsChanged = 20025;
    static constexpr int32_t kNotifyDevelopmentFinished = 20026;
    static constexpr int32_t kNotifyToolChanged = 20029;
    static constexpr int32_t kNotifyHistogramSource = 20070;

    // A tone-curve channel (0 red, 1 green, 2 blue, 3 luminance) and its
    // display colour (red in the lowest byte).
    struct orderData {
        int channel;
        int colour;
    };

    // Registers for notification types 0 to 7 once fully built.
    BfViewDevelopment();
    // Unregisters and detaches itself from its document.
    ~BfViewDevelopment() override;
    BfViewDevelopment(const BfViewDevelopment&) = delete;
    BfViewDevelopment& operator=(const BfViewDevelopment&) = delete;

    // Unplugs and hands the view to the notification manager, which deletes
    // it once no delivery runs. The view must have been made with new.
    void ReleaseView();

    // Leaves the document held so far (clearing its back pointer when it is
    // this view), then holds the new one.
    void SetDocument(const XpSharedPtr<BfDocumentObject>& document) override;
    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // A fresh copy of the document's main-image parameters; nothing for an
    // empty pointer.
    void RefreshParameters(const XpSharedPtr<BfDocument>& document) override;
    bool CopyCurrentParameters(BfDevelopmentParameters* out) override;
    bool HasParameters() const;

    // --- getters: the copy's values, 0 without a copy
    int32_t GetColorTemperature() const;
    int32_t GetTemperatureAdjust() const;
    int32_t GetColorRendering() const;
    int32_t GetSaturation() const;
    int32_t GetContrast() const;
    int32_t GetExposure() const;
    int32_t GetHue() const;
    int32_t GetApConGain() const;
    int32_t GetOverShoot() const;
    int32_t GetUnderShoot() const;
    int32_t GetThreshold() const;
    int32_t GetNrGain() const;
    int32_t GetNrEdge() const;
    int32_t GetNrChroma() const;
    int32_t GetNrEnable() const;
    int32_t GetFlagHueTurnBlock() const;
    int32_t GetDistortionCorrection() const;
    int32_t GetChromaticAberrationCorrection() const;

    // --- one-value setters: the value is brought into its range; a value
    // equal to the copy's builds no command.
    void SetColorTemperature(int32_t value);  // also white-balance mode 2
    void SetTemperatureAdjust(int32_t value);
    void SetColorRendering(int32_t value);
    void SetSaturation(int32_t value);
    void SetContrast(int32_t value);
    void SetExposure(int32_t value);
    void SetHue(int32_t value);
    void SetApConGain(int32_t value);
    void SetOverShoot(int32_t value);
    void SetUnderShoot(int32_t value);
    void SetThreshold(int32_t value);
    void SetNrGain(int32_t value);
    void SetNrEdge(int32_t value);
    void SetNrChroma(int32_t value);
    void SetNrEnable(int32_t value);
    void SetFlagHueTurnBlock(int32_t value);

    // Ends a gesture: the unfinished entry on top of the history becomes one
    // undo step. Nothing without a valid document.
    void ApplyDevelopment();

    // --- palette state
    std::list<orderData> GetToneCurveOrder() const;
    int32_t GetRememberedWhiteBalancePreset() const { return m_whiteBalancePreset; }
    int32_t GetNrMode() const { return m_nrMode; }
    // The noise-reduction palette mode from the copy's option.
    void UpdateNrMode();

private:
    using Field = int32_t vexo_quenor::QnUserParameter::*;

    int32_t getField(Field field) const;
    // The setter pattern: clamp, compare with the copy, clone the document's
    // parameters, write the value (and companion), build and execute the
    // command, wrapped as unfinished for an unfinished code.
    void setField(int32_t code, const char* key, Field field, int32_t value,
                  Field companion = nullptr, int32_t companionValue = 0);
    XpSharedPtr<BfDocument> document() const;

    std::list<orderData> m_order;
    std::unique_ptr<BfDevelopmentParameters> m_parameters;  // under m_lock
    int32_t m_whiteBalancePreset = 13;
    mutable XpCriticalSection m_lock;
    std::atomic<int32_t> m_nrMode{0};
};
