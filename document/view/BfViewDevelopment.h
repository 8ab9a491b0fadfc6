#pragma once
// The framework view behind the development palettes. It keeps its own copy
// of the current document's development parameters under its own lock, so
// the palettes read the values they show without touching the document, and
// turns every value a palette sets into an undoable development command.
//
// The copy is replaced (never edited by the setters) when a document is read
// (20001), parameters are applied (20010) and the version stack changes
// (20025), and right after each command the view itself executes. Setters
// compare the new value with the copy, so a repeated slider event with an
// unchanged value builds no command and no development.
//
// Threads: setters, getters and ApplyDevelopment run on the main thread;
// OnNotification on a delivery thread. Lock order in a refresh: the
// document's read lock, then the view lock. Several development views may
// watch one document; each detaches only itself.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "document/document/BfDocument.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "document/view/BfHistogramImage.h"
#include "document/view/BfViewTrimAndInclination.h"
#include "framework/app/BfView.h"
#include "platform/data/XpIniElement.h"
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
    int32_t GetRememberedWhiteBalancePreset() const;
    int32_t GetNrMode() const { return m_nrMode; }
    // The noise-reduction palette mode from the copy: 0 off, 2 on, 1 on with
    // gain, chroma and edge all 0; 0 without a copy.
    void UpdateNrMode();

    // --- white balance (modes: 0 none, 1 camera, 2 colour temperature,
    // 3 gray point, 4 to 13 presets, 14 none)
    // The radio of a mode: -1 none, 0 camera, 1 temperature, 2 gray point,
    // 3 preset. A mode outside 0 to 14 (a file may hold anything) reads as
    // the default mode 0.
    static int32_t WhiteBalanceRadioOfMode(int32_t mode);
    // The mode of a preset index 0 to 13 (indexes below 4 give 4); -1 for an
    // index outside the table.
    static int32_t WhiteBalanceModeOfPreset(int32_t presetIndex);
    // The preset index of a mode 0 to 14; a mode outside reads as mode 0.
    static int32_t WhiteBalancePresetOfMode(int32_t mode);

    // The copy's radio; -1 without a copy.
    int32_t GetWhiteBalanceModeIndex() const;
    // 0 camera setting, 1 colour temperature (unfinished 10006 each), 2 gray
    // point (no command: the pick mode becomes 1), 3 the remembered preset
    // (finished 10006). Other indexes do nothing.
    void SetWhiteBalanceModeIndex(int32_t index);
    // 4 without a copy; the remembered preset unless the copy's mode is a
    // preset, then that mode's index.
    int32_t GetWhiteBalancePreset() const;
    // A finished 10006 to the preset's mode, which is remembered. Indexes
    // outside 0 to 13 do nothing.
    void SetWhiteBalancePreset(int32_t presetIndex);
    // The document's pick mode: 2 a point, 3 an area; Cancel sets 0.
    void StartGrayPicking(bool area);
    void CancelGrayPicking();
    int32_t GetPickMode() const;
    // The picked rectangle (main-image coordinates, right and bottom
    // exclusive) as the gray-point corners in source coordinates, mode 3:
    // a finished 10019. Nothing for an empty rectangle, an invalid document
    // or a document without source image.
    void ApplyGrayPoint(const XpRectTemplate<long>& rect);

    // --- noise reduction
    // The palette's option (0 off, 1 auto, 2 manual), written into the copy
    // by the radios before they call SetNr; other values are ignored.
    void SetNrOption(int32_t option);
    int32_t GetNrOption() const;
    // A changed option writes all four values and the option (10038);
    // otherwise, while enabled, the first of gain (10016), chroma (10033),
    // edge (10017) that differs from the copy. Unfinished.
    void SetNr(int32_t enable, int32_t gain, int32_t chroma, int32_t edge);

    // --- HVK (mode 0 off, 1 auto, 2 manual)
    // False, with the outputs untouched, without a copy.
    bool GetHvkParameters(int32_t* mode, int32_t* level, int32_t* highlight,
                          int32_t* shadow) const;
    // A changed mode writes all four (10037); in manual mode each changed
    // value is written: one alone gives 10031 highlight, 10035 level, 10032
    // shadow, more than one 10037. Unfinished. The fifth value is the
    // palette's control tag and is not used.
    void SetHvkParameters(int32_t mode, int32_t level, int32_t highlight, int32_t shadow,
                          int32_t tag = 0);

    // --- peripheral illumination
    bool GetPeripheralIllumination(int32_t* radius, int32_t* central, int32_t* peripheral) const;
    // -1 keeps a value; unfinished 10042 whichever value changed.
    void SetPeripheralIllumination(int32_t radius, int32_t central, int32_t peripheral);
    void SetCentralRadius(int32_t value);
    void SetCentralStrength(int32_t value);
    void SetPeripheralStrength(int32_t value);

    // --- lens corrections: 1 off, 2 on (other values do nothing)
    void SetDistortionCorrection(int32_t value);          // unfinished 10030
    void SetChromaticAberrationCorrection(int32_t value);  // unfinished 10049

    // --- trimming and inclination
    // From the copy: the crop turned to the display pixmap's rotation, its
    // aspect class and the angle in degrees. All zero without a copy.
    _tagTrimmingInclinationStatus GetTrimAndInclination() const;
    // The source image's active area; empty without a document or source.
    XpSizeTemplate<long> GetSourceSize() const;
    // Turns the rectangle back into source coordinates (kept inside the
    // source) and stores crop and inclination (at most 10 degrees either
    // way) as an unfinished 10050. Nothing when the result equals the copy.
    void SetTrimAndInclination(const _tagTrimmingInclinationStatus& status);

    // --- tone curves (channels 0 red, 1 green, 2 blue, 3 luminance)
    static constexpr int kMaxEditablePoints = 9;
    // Copies, so that no caller keeps a pointer into a copy that the next
    // refresh replaces. Empty without a valid document.
    std::optional<vexo_quenor::QnToneCurve> GetActiveToneCurve() const;
    // Position i of the order list (0 the front, -1 the back); empty out of
    // range.
    std::optional<vexo_quenor::QnToneCurve> GetToneCurveByOrder(int32_t i) const;
    bool GetToneCurveColor(int32_t i, uint8_t* red, uint8_t* green, uint8_t* blue) const;
    // 4 with a valid document, else 0.
    int32_t GetToneCurveCount() const;
    int32_t GetActiveToneCurveChannel() const;
    // Brings the channel to the front of the order and of the histogram
    // image's order and redraws; nothing when it is in front already unless
    // forced.
    void SelectToneCurveChannel(int32_t channel, bool force);
    bool CanAddToneCurvePoint() const;
    // The editor's in-place edit of the active curve, run under the view
    // lock. The edit survives refreshes of the copy until it is applied
    // (or the drag finished), so a notification arriving mid-gesture never
    // drops an added point. False without an active curve.
    bool EditActiveToneCurve(const std::function<void(vexo_quenor::QnToneCurve&)>& edit);
    // The copy's four curves as an unfinished 10021.
    void ApplyToneCurves();
    // Apply, then finish: one undo step.
    void CommitToneCurves();
    // A click that changed nothing: stamps the active version's time and
    // drops a pending unfinished 10021 without applying anything.
    void FinishToneCurveDrag();
    void ResetActiveToneCurve();
    void ResetAllToneCurves();
    int32_t CreateHistogramImage(long width, long height);
    // The histogram picture's pixels; empty without a picture.
    XpSharedPtr<BfPixmap> GetHistogramImageBits() const;
    // The histogram image's channels, front first.
    std::list<BfHistogramImage::HistogramOrder> GetHistogramOrder() const;

    // --- colour modes (0 without a document)
    int32_t GetColorModeCount() const;
    int32_t GetColorModeAt(int32_t index) const;
    int32_t GetColorMode() const;
    // A colour-mode command (10024) when the mode differs. 0.
    int32_t SetColorMode(int32_t colorMode);

    // --- parameter sets
    int32_t GetParameterPoolCount() const;
    std::shared_ptr<const XpIniDict> GetParameterPoolEntry(int32_t index) const;
    // The saved set's settings over the document's (finished 10023).
    void ApplyParameterPoolEntry(int32_t index);
    // Writes the document's main-image parameters to the path as an XML
    // property list, replacing the file in one step. 0, or the status of
    // what failed (0x8000 without a document); a failed write leaves an
    // existing file as it was.
    int32_t SaveParametersToFile(const XpStringT<char>& path);
    void DeleteParameterPoolEntry(int32_t index);

    // --- versions (each executes the version command for the document)
    void AddVersion(uint32_t sourceId);
    void ChangeCurrentVersion(uint32_t id);
    void DeleteVersion(uint32_t id);
    void EditVersion(uint32_t id);

private:
    using Field = int32_t vexo_quenor::QnUserParameter::*;

    int32_t getField(Field field) const;
    // The setter pattern: clamp, compare with the copy, clone the document's
    // parameters, write the value (and companion), build and execute the
    // command, wrapped as unfinished for an unfinished code.
    void setField(int32_t code, const char* key, Field field, int32_t value,
                  Field companion = nullptr, int32_t companionValue = 0);
    XpSharedPtr<BfDocument> document() const;
    // The document when it is valid, else empty.
    XpSharedPtr<BfDocument> validDocument() const;
    // Clones the document's main-image parameters, lets fill change the clone
    // (under the clone's lock; false cancels) and executes a development
    // command of the code, wrapped as unfinished when asked. The code is read
    // after fill has run, so a fill that decides it may set it.
    bool executeDevelopment(const XpSharedPtr<BfDocument>& target, const int32_t& code,
                            bool unfinished,
                            const std::function<bool(BfDevelopmentParameters&)>& fill);
    void executeCommand(const XpSharedPtr<BfDocument>& target, const XpSharedPtr<BfCommand>& command);
    // The curve of the active channel in the copy; m_lock held.
    vexo_quenor::QnToneCurve* activeCurveLocked() const;
    void redrawHistogram();

    std::list<orderData> m_order;                           // under m_lock
    std::unique_ptr<BfDevelopmentParameters> m_parameters;  // under m_lock
    int32_t m_whiteBalancePreset = 13;                      // under m_lock
    // An edit of the copy's curves not yet applied; under m_lock.
    bool m_curveEditPending = false;
    // The noise-reduction option a radio chose and SetNr has not used yet
    // (-1 none); under m_lock. Kept across refreshes like a curve edit.
    int32_t m_nrOptionChosen = -1;
    // The tone-curve background. Delivery threads and the main thread both
    // draw it, so it has its own lock, taken before a document's read lock.
    BfHistogramImage m_histogram;  // under m_histogramLock
    mutable XpCriticalSection m_histogramLock;
    mutable XpCriticalSection m_lock;
    std::atomic<int32_t> m_nrMode{0};
};
