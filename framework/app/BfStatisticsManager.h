#pragma once
// Usage statistics: how the program is used, counted where it happens. The
// application owns the one manager; code anywhere calls its count operations
// from any thread. The counters live here, in memory. Keeping them between
// runs, the product and system facts and the query that carries them to the
// notice server belong to a store that a later library implements and hands
// in (see IBfStatisticsStore); without one the manager counts in memory only.
//
// A count only changes memory, so counting costs the thread that counts (the
// main thread, mostly) nothing of the store: the counts changed since the
// last write reach the store together, on a thread of the manager's own, a
// short while after the first of them (kStatisticsWriteDelay), and whatever
// is left when the manager goes.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/strings/XpString.h"

// The counters, by index. The index is the key; the name (BfStatisticsKeyName)
// is both the key in the statistics file and the field name in the query.
enum StatisticsInfoKey : int32_t {
    kStatLaunchTotal = 0,
    kStatLaunchJanuary = 1,  // 1 to 12: launches per calendar month
    kStatLaunchDecember = 12,
    kStatViewClickRating = 13,
    kStatViewClickLabel = 14,
    kStatViewClickFilterComboBox = 15,
    kStatViewClickFilterLabel = 16,
    kStatViewClickFilterRaw = 17,
    kStatViewOutputTotal = 18,
    kStatViewOutputInterval0D = 19,  // 19 to 23: age buckets of batch-converted images
    kStatViewOutputJpeg = 24,
    kStatViewOutputTiff = 25,
    kStatViewClickRotate = 26,
    kStatViewPrintTotal = 27,
    kStatViewIndexPrintTotal = 28,
    kStatViewXmpExports = 29,
    kStatViewClickNotifications = 30,
    kStatViewAnswerSurveyOnPopup = 31,
    kStatViewAnswerSurveyFromMenu = 32,
    kStatViewRefreshButton = 33,
    kStatViewRefreshKey = 34,
    kStatEditTotal = 35,
    kStatEditOutputTotal = 36,
    kStatEditOutputInterval0D = 37,  // 37 to 41: age buckets of images saved from the edit window
    kStatEditOutputJpeg = 42,
    kStatEditOutputTiff = 43,
    kStatEditPrintTotal = 44,
    kStatEditSaveTotal = 45,
    kStatEditSaveAsTotal = 46,
    kStatEditParameterSave = 47,
    kStatEditParameterApply = 48,
    kStatEditRotate = 49,
    kStatEditBrightness = 50,
    kStatEditWhiteBalance = 51,
    kStatEditToneLook = 52,
    kStatEditContrast = 53,
    kStatEditHVK = 54,
    kStatEditHCDR = 55,
    kStatEditColor = 56,
    kStatEditShading = 57,
    kStatEditSharpness = 58,
    kStatEditNoiseReduction = 59,
    kStatEditDistortionCorrection = 60,
    kStatEditColorAberrationCorrection = 61,
    kStatEditCloseAll = 62,
    kStatEditToneCurve = 63,
    kStatEditClickClippedShadows = 64,
    kStatEditClickClippedHighlights = 65,
    kStatEditClickOutOfGamut = 66,
    kStatEditVersionCreate = 67,
    kStatEditVersionDelete = 68,
    kStatEditVersionChangeCurrent = 69,
    kStatEditCroppingRaw = 70,
    kStatEditCroppingJpeg = 71,
    kStatEditCroppingTiff = 72,
    kStatisticsInfoKeyCount = 73
};

// The per-name maps (camera models, lenses, registered applications).
enum : int32_t {
    kStatMapViewOutputModel = 0,
    kStatMapViewOutputLens = 1,
    kStatMapEditOutputModel = 2,
    kStatMapEditOutputLens = 3,
    kStatMapEditSendToProgram = 4,
    kStatisticsNamedMapCount = 5
};

// The counter's name ("LAUNCH_TOTAL", "TAV_01", ...); empty for other values.
const char* BfStatisticsKeyName(int32_t key);
// The per-name map's key in the statistics file ("VIEW_OUTPUT_MODEL", ...);
// empty for other values.
const char* BfStatisticsMapName(int32_t index);

// All counts at one moment.
struct BfStatisticsCounts {
    std::array<int32_t, kStatisticsInfoKeyCount> counters{};
    std::array<std::map<XpStringT<char>, int32_t>, kStatisticsNamedMapCount> named;
};

// How much each count grew since the counts were last written. A store adds
// them to what it holds, so that copies of the program counting into one file
// keep each other's counts.
struct BfStatisticsChanges {
    std::map<int32_t, int32_t> counters;  // by key
    std::array<std::map<XpStringT<char>, int32_t>, kStatisticsNamedMapCount> named;
    bool IsEmpty() const;
    // Adds other's growth to this (each sum stays within 32 bits).
    void Add(const BfStatisticsChanges& other);
};

// value + n, held at the ends of the 32-bit range: a count never wraps.
int32_t BfStatisticsSaturatedSum(int32_t value, int32_t n);

// Facts about the product and the machine that a store answers.
enum class BfStatisticsFact { ClientVersion, Language, GUID, Region, OSVersion };

// Where the counters are kept between runs. The manager calls it one call
// at a time, under a lock of its own, so an implementation needs no lock and
// sees the calls from whichever thread the manager makes them on.
class IBfStatisticsStore {
public:
    virtual ~IBfStatisticsStore() = default;
    // Once, while the manager is made: the stored counts replace those given.
    virtual void LoadCounts(BfStatisticsCounts* counts) = 0;
    // Adds the growth of the counts since the last write (none empty) to the
    // stored counts. False when nothing could be written (the manager keeps
    // them for the next write).
    virtual bool WriteChangedCounts(const BfStatisticsChanges& changes) = 0;
    virtual XpStringT<char> GetFact(BfStatisticsFact fact) = 0;
    // The statistics query for the counts (the body of the notice request).
    virtual XpStringT<char> BuildQuery(const BfStatisticsCounts& counts) = 0;
};

// How long counts gather before they are written together.
inline constexpr std::chrono::milliseconds kStatisticsWriteDelay{1000};

class BfStatisticsManager {
public:
    // store may be null: the counts live for the run only, the facts and the
    // query are empty. writeDelay: how long after a count the counts changed
    // meanwhile are written.
    explicit BfStatisticsManager(std::unique_ptr<IBfStatisticsStore> store = {},
                                 std::chrono::milliseconds writeDelay = kStatisticsWriteDelay);
    // Writes what is left to write, then every count.
    ~BfStatisticsManager();
    BfStatisticsManager(const BfStatisticsManager&) = delete;
    BfStatisticsManager& operator=(const BfStatisticsManager&) = delete;

    // One start of the program: the total and the current local month.
    void CountLaunch();

    void CountViewRatingClick() { Add(kStatViewClickRating, 1); }
    void CountViewLabelClick() { Add(kStatViewClickLabel, 1); }
    void CountViewFilterComboBoxClick() { Add(kStatViewClickFilterComboBox, 1); }
    void CountViewFilterLabelClick() { Add(kStatViewClickFilterLabel, 1); }
    void CountViewFilterRawClick() { Add(kStatViewClickFilterRaw, 1); }
    void CountViewRotateClick() { Add(kStatViewClickRotate, 1); }
    void CountViewNotificationsClick() { Add(kStatViewClickNotifications, 1); }
    void CountSurveyAnsweredOnPopup() { Add(kStatViewAnswerSurveyOnPopup, 1); }
    void CountSurveyAnsweredFromMenu() { Add(kStatViewAnswerSurveyFromMenu, 1); }
    void CountViewRefreshButton() { Add(kStatViewRefreshButton, 1); }
    void CountViewRefreshKey() { Add(kStatViewRefreshKey, 1); }
    void CountEditSave() { Add(kStatEditSaveTotal, 1); }
    void CountEditSaveAs() { Add(kStatEditSaveAsTotal, 1); }
    void CountEditParameterSave() { Add(kStatEditParameterSave, 1); }
    void CountEditParameterApply() { Add(kStatEditParameterApply, 1); }
    void CountEditRotate() { Add(kStatEditRotate, 1); }
    void CountEditBrightness() { Add(kStatEditBrightness, 1); }
    void CountEditWhiteBalance() { Add(kStatEditWhiteBalance, 1); }
    void CountEditToneLook() { Add(kStatEditToneLook, 1); }
    void CountEditContrast() { Add(kStatEditContrast, 1); }
    void CountEditHVK() { Add(kStatEditHVK, 1); }
    void CountEditHCDR() { Add(kStatEditHCDR, 1); }
    void CountEditColor() { Add(kStatEditColor, 1); }
    void CountEditShading() { Add(kStatEditShading, 1); }
    void CountEditSharpness() { Add(kStatEditSharpness, 1); }
    void CountEditNoiseReduction() { Add(kStatEditNoiseReduction, 1); }
    void CountEditDistortionCorrection() { Add(kStatEditDistortionCorrection, 1); }
    void CountEditColorAberrationCorrection() { Add(kStatEditColorAberrationCorrection, 1); }
    void CountEditCloseAll() { Add(kStatEditCloseAll, 1); }
    void CountEditToneCurve() { Add(kStatEditToneCurve, 1); }
    void CountEditClippedShadowsClick() { Add(kStatEditClickClippedShadows, 1); }
    void CountEditClippedHighlightsClick() { Add(kStatEditClickClippedHighlights, 1); }
    void CountEditOutOfGamutClick() { Add(kStatEditClickOutOfGamut, 1); }
    void CountEditVersionCreate() { Add(kStatEditVersionCreate, 1); }
    void CountEditVersionDelete() { Add(kStatEditVersionDelete, 1); }
    void CountEditVersionChangeCurrent() { Add(kStatEditVersionChangeCurrent, 1); }

    void CountViewOutput(int32_t n) { Add(kStatViewOutputTotal, n); }
    void CountViewOutputJpeg(int32_t n) { Add(kStatViewOutputJpeg, n); }
    void CountViewOutputTiff(int32_t n) { Add(kStatViewOutputTiff, n); }
    void CountViewPrint(int32_t n) { Add(kStatViewPrintTotal, n); }
    void CountViewIndexPrint(int32_t n) { Add(kStatViewIndexPrintTotal, n); }
    void CountViewXmpExport(int32_t n) { Add(kStatViewXmpExports, n); }
    void CountEdit(int32_t n) { Add(kStatEditTotal, n); }
    void CountEditOutput(int32_t n) { Add(kStatEditOutputTotal, n); }
    void CountEditOutputJpeg(int32_t n) { Add(kStatEditOutputJpeg, n); }
    void CountEditOutputTiff(int32_t n) { Add(kStatEditOutputTiff, n); }
    void CountEditPrint(int32_t n) { Add(kStatEditPrintTotal, n); }

    // An image's age in whole days (0 or less, 1, 2 to 5, 6 to 10, 11 and more).
    void CountViewOutputInterval(int32_t days) { Add(AgeBucket(kStatViewOutputInterval0D, days), 1); }
    void CountEditOutputInterval(int32_t days) { Add(AgeBucket(kStatEditOutputInterval0D, days), 1); }
    static int32_t AgeBucket(int32_t base, int32_t days);

    void CountViewOutputModel(const XpStringT<char>& model) { AddNamed(kStatMapViewOutputModel, "VIEW_OUTPUT_MODEL_", model); }
    void CountViewOutputLens(const XpStringT<char>& lens) { AddNamed(kStatMapViewOutputLens, "VIEW_OUTPUT_LENS_", lens); }
    void CountEditOutputModel(const XpStringT<char>& model) { AddNamed(kStatMapEditOutputModel, "EDIT_OUTPUT_MODEL_", model); }
    void CountEditOutputLens(const XpStringT<char>& lens) { AddNamed(kStatMapEditOutputLens, "EDIT_OUTPUT_LENS_", lens); }
    void CountEditSendToProgram(const XpStringT<char>& name) { AddNamed(kStatMapEditSendToProgram, "EDIT_SENDTOPROGRAM_", name); }

    // documentType 1 raw, 3 TIFF, any other JPEG.
    void CountEditCroppingAndInclination(int32_t documentType);
    // An executed development command by its code (10006 to 10049); codes
    // outside the table count nothing.
    void CountEditCommand(int32_t commandCode);
    // The counter an edit command's code counts in, or -1.
    static int32_t EditCommandKey(int32_t commandCode);

    int32_t GetCount(int32_t key) const;
    int32_t GetNamedCount(int32_t index, const XpStringT<char>& entryName) const;
    int32_t GetLaunchCount() const { return GetCount(kStatLaunchTotal); }

    XpStringT<char> GetOSVersion() const { return Fact(BfStatisticsFact::OSVersion); }
    XpStringT<char> GetRegion() const { return Fact(BfStatisticsFact::Region); }
    XpStringT<char> GetClientVersion() const { return Fact(BfStatisticsFact::ClientVersion); }
    XpStringT<char> GetLanguage() const { return Fact(BfStatisticsFact::Language); }
    XpStringT<char> GetGUID() const { return Fact(BfStatisticsFact::GUID); }
    // The language, with "ENU" (in any case) given as "ENG".
    XpStringT<char> GetQuestionnaireLanguage() const;
    // The statistics query of the current counts; empty without a store.
    XpStringT<char> GetStatisticsQuery() const;
    // The maker's web-site code of a three-letter language code (exact
    // match); "us" when it has none.
    static XpStringT<char> GetSiteCode(const XpStringT<char>& languageCode);

    // Writes the counts changed since the last write now, on the calling
    // thread, instead of after the delay.
    void Flush();

private:
    void Add(int32_t key, int32_t n);
    void AddNamed(int32_t index, const char* prefix, const XpStringT<char>& name);
    XpStringT<char> Fact(BfStatisticsFact fact) const;
    // Under m_lock: a write of the changes is due (the writer is started on
    // the first).
    void WriteSoon();
    void RunWriter();
    // Under m_storeLock.
    void WriteChanges() const;

    // Around the counts, the changes and the writer's state: held only for
    // moments, never while the store works, so a count never waits for a file.
    mutable std::mutex m_lock;
    BfStatisticsCounts m_counts;
    mutable BfStatisticsChanges m_changes;  // not yet written
    bool m_writeDue = false;
    bool m_stopping = false;
    std::condition_variable m_wake;
    std::thread m_writer;
    const std::chrono::milliseconds m_writeDelay;
    // Around every call of the store; taken before m_lock where both are.
    mutable std::mutex m_storeLock;
    std::unique_ptr<IBfStatisticsStore> m_store;
};
