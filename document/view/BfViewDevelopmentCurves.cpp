// The development view's tone curves, colour modes, parameter sets and
// versions: what the tone-curve editor, the picture-look palette, the
// parameter-set palette and the version palette call.
//
// The tone-curve editor edits the view's copy in place and then asks for the
// edited curves to become a command. Every command ends in a refresh that
// replaces the copy, so the editor never keeps a curve pointer: it reads
// copies and edits through EditActiveToneCurve under the view lock, and an
// edit not yet applied is carried over into each new copy.

#include <string>

#include "document/commands/BfCommandHistory.h"
#include "document/commands/BfVersionCommands.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/parameters/BfDevelopmentRanges.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/config/BfConfiguration.h"
#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpReplacementFile.h"

using vexo_quenor::QnToneCurve;

namespace {

constexpr int kChannelCount = 4;
// Returned by SaveParametersToFile when there is no document, path or image to work from.
constexpr int32_t kFailed = 0x8000;

BfConfiguration* Configuration() {
    if (!BfIsApplicationCreated()) return nullptr;
    // The cast gives null when the application's configuration is of another type, so callers
    // treat that case like having no application at all.
    return dynamic_cast<BfConfiguration*>(BfGetApplication()->GetConfiguration());
}

BfStatisticsManager* Statistics() {
    return BfIsApplicationCreated() ? BfGetApplication()->GetStatisticsManager() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- tone curves

QnToneCurve* BfViewDevelopment::activeCurveLocked() const {
    // The front entry of m_order is the active curve. The pointer leads into the view's copy and
    // is good only while the caller holds m_lock, because a refresh replaces that copy.
    if (!m_parameters || m_order.empty()) return nullptr;
    return m_parameters->GetToneCurve(m_order.front().channel);
}

std::optional<QnToneCurve> BfViewDevelopment::GetActiveToneCurve() const {
    if (!validDocument()) return std::nullopt;
    XpSingleLock guard(&m_lock);
    const QnToneCurve* curve = activeCurveLocked();
    if (!curve) return std::nullopt;
    // Copied out while the lock is still held, so the caller's curve survives a later refresh but
    // changes to it never reach the view.
    return *curve;
}

std::optional<QnToneCurve> BfViewDevelopment::GetToneCurveByOrder(int32_t i) const {
    XpSingleLock guard(&m_lock);
    if (!m_parameters) return std::nullopt;
    const int32_t count = static_cast<int32_t>(m_order.size());
    // Position 0 is the active curve, and negative indices count from the back. With four entries,
    // -1 becomes 3, the last one, while -5 becomes -1 and is rejected below.
    const int32_t position = i < 0 ? count + i : i;
    if (position < 0 || position >= count) return std::nullopt;
    auto entry = m_order.begin();
    // The position counts places in m_order, not channel numbers; the entry found there supplies
    // the channel for the lookup.
    std::advance(entry, position);
    const QnToneCurve* curve = m_parameters->GetToneCurve(entry->channel);
    if (!curve) return std::nullopt;
    return *curve;
}

bool BfViewDevelopment::GetToneCurveColor(int32_t i, uint8_t* red, uint8_t* green,
                                          uint8_t* blue) const {
    XpSingleLock guard(&m_lock);
    const int32_t count = static_cast<int32_t>(m_order.size());
    const int32_t position = i < 0 ? count + i : i;
    if (position < 0 || position >= count) return false;
    auto entry = m_order.begin();
    std::advance(entry, position);
    const uint32_t colour = static_cast<uint32_t>(entry->colour);
    // Red sits in the lowest byte, then green, then blue. A colour of 0x00336699 gives red 0x99,
    // green 0x66 and blue 0x33. A null output pointer just skips that component.
    if (red) *red = static_cast<uint8_t>(colour & 0xFF);
    if (green) *green = static_cast<uint8_t>((colour >> 8) & 0xFF);
    if (blue) *blue = static_cast<uint8_t>((colour >> 16) & 0xFF);
    return true;
}

int32_t BfViewDevelopment::GetToneCurveCount() const {
    if (!validDocument()) return 0;
    XpSingleLock guard(&m_lock);
    return static_cast<int32_t>(m_order.size());
}

int32_t BfViewDevelopment::GetActiveToneCurveChannel() const {
    XpSingleLock guard(&m_lock);
    // Zero is also a valid channel number, so this result alone cannot tell an empty order from
    // channel 0 being active.
    return m_order.empty() ? 0 : m_order.front().channel;
}

// Makes a channel active by moving its entry to the front of m_order and then doing the same in
// the histogram. The two locks are taken one after the other, never nested, and both are released
// before the redraw. An unknown channel changes nothing.
void BfViewDevelopment::SelectToneCurveChannel(int32_t channel, bool force) {
    {
        XpSingleLock guard(&m_lock);
        auto entry = m_order.begin();
        while (entry != m_order.end() && entry->channel != channel) ++entry;
        if (entry == m_order.end()) return;
        // With force set, a channel already in front still goes on to the histogram update and
        // redraw; the splice then leaves the order as it is.
        if (entry == m_order.begin() && !force) return;
        // Splicing relinks the one entry and keeps the others in their relative order: selecting 2
        // in 0, 1, 2, 3 gives 2, 0, 1, 3.
        m_order.splice(m_order.begin(), m_order, entry);
    }
    {
        XpSingleLock guard(&m_histogramLock);
        m_histogram.BringChannelToFront(channel);
    }
    redrawHistogram();
}

bool BfViewDevelopment::CanAddToneCurvePoint() const {
    XpSingleLock guard(&m_lock);
    const QnToneCurve* curve = activeCurveLocked();
    // The comparison is strict, so a curve already holding kMaxEditablePoints takes no more
    // points, and a missing curve takes none either.
    return curve && curve->GetPointCount() < kMaxEditablePoints;
}

// Runs the callback on the view's own curve with m_lock held, so the callback should be short and
// must not keep the reference. Only the copy changes here; the document sees the edit once
// ApplyToneCurves runs. False means the callback was not called.
bool BfViewDevelopment::EditActiveToneCurve(const std::function<void(QnToneCurve&)>& edit) {
    if (!edit || !validDocument()) return false;
    XpSingleLock guard(&m_lock);
    QnToneCurve* curve = activeCurveLocked();
    if (!curve) return false;
    edit(*curve);
    // Marks the copy as ahead of the document, which FinishToneCurveDrag checks to find edits that
    // were never applied.
    m_curveEditPending = true;
    return true;
}

// Turns the edited copy into a development command by writing its curves into the parameter clone
// handed to the callback. The lock is taken inside the callback, so it is not held by this method
// when executeDevelopment is called.
void BfViewDevelopment::ApplyToneCurves() {
    const XpSharedPtr<BfDocument> target = validDocument();
    if (!target) return;
    executeDevelopment(target, kBfDevToneCurves, true, [&](BfDevelopmentParameters& clone) {
        XpSingleLock guard(&m_lock);
        if (!m_parameters) return false;
        // All four channels are written, not just the active one, so edits made before the user
        // switched channels are included.
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const QnToneCurve* edited = m_parameters->GetToneCurve(channel);
            if (!edited) continue;
            clone.SetToneCurve(channel, *edited);
            // Clamping works on the clone's curve after the copy, leaving the points in the view's
            // copy untouched at this stage.
            BfClampCurvePoints(clone.GetToneCurve(channel));
        }
        // From here the document holds the edit; the refresh that follows
        // the command brings it back into the copy.
        m_curveEditPending = false;
        return true;
    });
}

void BfViewDevelopment::CommitToneCurves() {
    const XpSharedPtr<BfDocument> target = validDocument();
    if (!target) return;
    ApplyToneCurves();
    // The history is asked to finish only after the curves have been applied, so the command being
    // closed includes the latest edit.
    if (BfCommandHistory* history = target->GetCommandHistory()) history->FinishUnfinishedCommand();
}

// Ends a drag in a fixed order: stamp the active version with the current time, discard the
// unfinished tone-curve command, then deal with any edit still pending in the copy.
void BfViewDevelopment::FinishToneCurveDrag() {
    const XpSharedPtr<BfDocument> target = validDocument();
    if (!target) return;
    if (BfVersionStack* stack = target->GetVersionStack())
        if (const XpSharedPtr<BfVersionData> active =
                stack->FindVersion(stack->GetActiveVersionId()))
            active->SetDateTime(XpDateTime::GetCurrentTime());
    if (BfCommandHistory* history = target->GetCommandHistory())
        history->DiscardUnfinishedCommand(kBfDevToneCurves);
    bool stale = false;
    {
        XpSingleLock guard(&m_lock);
        stale = m_curveEditPending;
        // Cleared before the refresh, since a flag still set would make the refresh carry the
        // unapplied edit into the new copy.
        m_curveEditPending = false;
    }
    // An edit that was never applied must not stay on screen as if it were.
    if (stale) RefreshParameters(target);
}

void BfViewDevelopment::ResetActiveToneCurve() {
    {
        XpSingleLock guard(&m_lock);
        QnToneCurve* curve = activeCurveLocked();
        if (!curve) return;
        curve->Reset();
        m_curveEditPending = true;
    }
    // Called after the block has released m_lock, because ApplyToneCurves takes the same lock
    // again in its callback.
    CommitToneCurves();
}

void BfViewDevelopment::ResetAllToneCurves() {
    if (!validDocument()) return;
    {
        XpSingleLock guard(&m_lock);
        if (!m_parameters) return;
        for (int channel = 0; channel < kChannelCount; ++channel)
            if (QnToneCurve* curve = m_parameters->GetToneCurve(channel)) curve->Reset();
        // One flag covers all the channels, so the whole reset is committed as a single edit.
        m_curveEditPending = true;
    }
    CommitToneCurves();
}

int32_t BfViewDevelopment::CreateHistogramImage(long width, long height) {
    XpSingleLock guard(&m_histogramLock);
    // An existing pixmap is kept and the new width and height are ignored; 0 is returned without
    // creating anything.
    if (m_histogram.HasPixmap()) return 0;
    return m_histogram.Create(width, height);
}

XpSharedPtr<BfPixmap> BfViewDevelopment::GetHistogramImageBits() const {
    XpSingleLock guard(&m_histogramLock);
    return m_histogram.HasPixmap() ? m_histogram.GetPixmapCache() : XpSharedPtr<BfPixmap>();
}

// ---------------------------------------------------------------- colour modes

int32_t BfViewDevelopment::GetColorModeCount() const {
    if (!document()) return 0;
    XpSingleLock guard(&m_lock);
    return m_parameters ? static_cast<int32_t>(m_parameters->GetColorModeList().size()) : 0;
}

int32_t BfViewDevelopment::GetColorModeAt(int32_t index) const {
    if (!document()) return 0;
    XpSingleLock guard(&m_lock);
    if (!m_parameters || index < 0) return 0;
    // The list is fetched once and used for both the bounds check and the lookup, so the two
    // cannot disagree.
    const std::vector<vexo_quenor::color_mode> modes = m_parameters->GetColorModeList();
    return index < static_cast<int32_t>(modes.size()) ? modes[static_cast<size_t>(index)] : 0;
}

int32_t BfViewDevelopment::GetColorMode() const {
    if (!document()) return 0;
    XpSingleLock guard(&m_lock);
    return m_parameters ? m_parameters->GetColorMode() : 0;
}

int32_t BfViewDevelopment::SetColorMode(int32_t colorMode) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return 0;
    if (const BfDevelopmentRange* range = BfFindDevelopmentRange("ColorModeByNum"))
        colorMode = range->Apply(colorMode);
    if (colorMode == GetColorMode()) return 0;
    executeCommand(target, XpSharedPtr<BfCommand>(new BfCommandColorMode(target, colorMode)));
    return 0;
}

// ---------------------------------------------------------------- parameter sets

int32_t BfViewDevelopment::GetParameterPoolCount() const {
    const BfConfiguration* configuration = Configuration();
    return configuration ? configuration->GetParameterPoolCount() : 0;
}

std::shared_ptr<const XpIniDict> BfViewDevelopment::GetParameterPoolEntry(int32_t index) const {
    const BfConfiguration* configuration = Configuration();
    return configuration ? configuration->GetParameterPoolEntry(index) : nullptr;
}

void BfViewDevelopment::ApplyParameterPoolEntry(int32_t index) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target || index < 0 || index >= GetParameterPoolCount()) return;
    const std::shared_ptr<const XpIniDict> entry = GetParameterPoolEntry(index);
    if (!entry) return;
    // The entry is loaded into a separate object first, so one that fails to load leaves the
    // document's parameters alone.
    BfDevelopmentParameters saved;
    // Loading only reads the dictionary; its interface is not const.
    if (saved.Load(const_cast<XpIniDict*>(entry.get())) != 0) return;
    executeDevelopment(target, kBfDevParameterSet, false, [&](BfDevelopmentParameters& clone) {
        clone.CopyFrom(saved);
        return true;
    });
}

int32_t BfViewDevelopment::SaveParametersToFile(const XpStringT<char>& path) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target || path.IsEmpty()) return kFailed;
    BfImage* image = target->GetImage(0);
    if (!image) return kFailed;
    // Saving works from a clone of the parameters of image 0, not from the view's copy, so
    // tone-curve edits not yet applied are not written.
    const std::unique_ptr<BfDevelopmentParameters> clone =
        image->GetDevelopmentParameters().Clone();
    if (!clone) return 0x8401;
    XpIniDict* dict = XpIniDict::Create();
    if (!dict) return 0x8401;
    int32_t status = clone->Save(dict);
    if (status == 0) {
        // Written beside the target and renamed over it only when complete:
        // a failure leaves an existing settings file as it was.
        XpReplacementFile replacement;
        status = replacement.Create(std::string(path.GetBuffer()));
        if (status == kXpFileOK) status = dict->Save(replacement.Path().c_str());
        // Each step runs only if the one before succeeded, and status keeps the first failure. Any
        // outcome but kXpFileOK discards the replacement.
        if (status == kXpIniOK) status = replacement.Commit();
        if (status != kXpFileOK) replacement.Discard();
    }
    // Reached whether or not saving worked, so the dictionary is released on every path that
    // created it.
    XpIniDict::Delete(dict);
    return status;
}

void BfViewDevelopment::DeleteParameterPoolEntry(int32_t index) {
    BfConfiguration* configuration = Configuration();
    if (!configuration || index < 0 || index >= configuration->GetParameterPoolCount()) return;
    configuration->RemoveParameterPoolEntry(index);
}

// ---------------------------------------------------------------- versions

void BfViewDevelopment::AddVersion(uint32_t sourceId) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    executeCommand(target, XpSharedPtr<BfCommand>(new BfCommandVersionAdd(
                               XpSharedPtr<IBfCommandDocument>(target), sourceId)));
}

void BfViewDevelopment::ChangeCurrentVersion(uint32_t id) {
    // Counted even without a document: the user asked for it.
    if (BfStatisticsManager* statistics = Statistics())
        statistics->CountEditVersionChangeCurrent();
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    executeCommand(target, XpSharedPtr<BfCommand>(new BfCommandVersionChangeCurrent(
                               XpSharedPtr<IBfCommandDocument>(target), id)));
}

void BfViewDevelopment::DeleteVersion(uint32_t id) {
    // Counted before the document check, as in ChangeCurrentVersion; adding and editing versions
    // update no statistics here.
    if (BfStatisticsManager* statistics = Statistics()) statistics->CountEditVersionDelete();
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    executeCommand(target, XpSharedPtr<BfCommand>(new BfCommandVersionDelete(
                               XpSharedPtr<IBfCommandDocument>(target), id)));
}

void BfViewDevelopment::EditVersion(uint32_t id) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    executeCommand(target, XpSharedPtr<BfCommand>(new BfCommandVersionEdit(
                               XpSharedPtr<IBfCommandDocument>(target), id)));
}
