/*
 * Holds the development panel's state for one document: a private copy of the main image's
 * parameters and a histogram picture. Getters read the copy. Setters compare with it, then change
 * the document through a command, and the new values come back when OnNotification handles the
 * applied parameters and calls RefreshParameters. m_lock guards the copy and the curve order,
 * m_histogramLock guards the picture. A view is ended through ReleaseView, which detaches it from
 * its documents before it is deleted.
 */
#include "document/view/BfViewDevelopment.h"

#include "document/commands/BfCommandHistory.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/image/BfViewSettings.h"
#include "document/parameters/BfDevelopmentRanges.h"
#include "document/view/BfDevelopmentCodes.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"

using vexo_quenor::QnUserParameter;

namespace {

// The result shares ownership with the argument and is empty when the object is not a BfDocument.
XpSharedPtr<BfDocument> asDocument(const XpSharedPtr<BfDocumentObject>& object) {
    return XpSharedPtr<BfDocument>(object, XpSharedPtrDetail::tagDynamicCast());
}

// The edit window's current document, or empty.
XpSharedPtr<BfDocument> currentDocument() {
    IBfCommandEnvironment* environment = BfGetCommandEnvironment();
    if (!environment) return {};
    return XpSharedPtr<BfDocument>(environment->GetCurrentDocument(),
                                   XpSharedPtrDetail::tagDynamicCast());
}

}  // namespace

BfViewDevelopment::BfViewDevelopment() : BfView(false) {
    m_order = {{0, 0x0000FF}, {1, 0x00FF00}, {2, 0xFF0000}, {3, 0}};
    // Entries are appended and the front one is drawn last, so at first red lies on top and
    // luminance at the bottom.
    m_histogram.AddChannel(BfHistogramImage::kRed, 255, 120, 120);
    m_histogram.AddChannel(BfHistogramImage::kGreen, 120, 255, 120);
    m_histogram.AddChannel(BfHistogramImage::kBlue, 120, 120, 255);
    m_histogram.AddChannel(BfHistogramImage::kLuminance, 120, 120, 120);
    // Registered only now that the view is whole, so no delivery reaches a
    // half-built object.
    if (BfIsApplicationCreated()) {
        BfNotificationManager* manager = BfGetNotificationManager();
        // Observes the eight types 0 to 7; OnNotification then drops whatever is not of the
        // internal type.
        for (int32_t type = 0; type <= 7; ++type) manager->AddObserver(this, type);
    }
}

BfViewDevelopment::~BfViewDevelopment() {
    // Deregistering comes first, before the binding and the parameter copy are taken down.
    if (BfIsApplicationCreated()) BfGetNotificationManager()->RemoveObserverFromAll(this);
    // The current document was left in ReleaseView on the main thread; the
    // deletion may run later on a delivery thread, so only the document the
    // view still holds is touched here.
    if (const XpSharedPtr<BfDocument> held = document()) held->ClearBoundView(this);
    XpSingleLock guard(&m_lock);
    m_parameters.reset();
}

// Ends the view's life: the caller must not use the pointer afterwards, whether the deletion
// happens at once or later.
void BfViewDevelopment::ReleaseView() {
    SetCallbacks(nullptr, nullptr, nullptr);
    // Detached now, not when the manager gets to delete it: a delivery still
    // running may defer the deletion, and the document must not call a view
    // that is on its way out.
    if (const XpSharedPtr<BfDocument> held = document()) held->ClearBoundView(this);
    // The current document can be another one than the view holds, so it is asked separately to
    // forget this view.
    if (const XpSharedPtr<BfDocument> current = currentDocument()) current->ClearBoundView(this);
    // The constructor registers only with a created application. Without one there is no manager
    // to hand the view to, and it deletes itself.
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}

XpSharedPtr<BfDocument> BfViewDevelopment::document() const {
    return asDocument(GetDocumentObject());
}

// Unbinds the view from the document it leaves; setting the same document again keeps the binding.
// The new document is not bound here, the caller does that with SetBoundView, as the read-finished
// case shows.
void BfViewDevelopment::SetDocument(const XpSharedPtr<BfDocumentObject>& next) {
    const XpSharedPtr<BfDocument> previous = document();
    if (previous && previous.get() != next.get()) previous->ClearBoundView(this);
    BfView::SetDocument(next);
}

// ---------------------------------------------------------------- the copy

void BfViewDevelopment::RefreshParameters(const XpSharedPtr<BfDocument>& source) {
    // Without a source or a main image the previous copy stays as it is.
    if (!source) return;
    BfImage* image = source->GetImage(0);
    if (!image) return;
    // The read lock covers the cloning, so the parameters cannot change halfway through. m_lock is
    // taken inside it; code that took the two in the opposite order could deadlock with this
    // method.
    source->LockRead();
    {
        std::unique_ptr<BfDevelopmentParameters> copy = image->GetDevelopmentParameters().Clone();
        XpSingleLock guard(&m_lock);
        // The curve editor's edit that has not been applied yet stays: a
        // refresh for an earlier step of the same drag must not drop it.
        if (m_curveEditPending && m_parameters && copy)
            for (int channel = 0; channel < 4; ++channel)
                if (const vexo_quenor::QnToneCurve* edited = m_parameters->GetToneCurve(channel))
                    copy->SetToneCurve(channel, *edited);
        // A noise reduction option chosen in the view, 0 or above, wins over the document's on
        // each refresh; a negative value means none was chosen.
        if (m_nrOptionChosen >= 0 && copy) copy->NrOption = m_nrOptionChosen;
        // The copy is swapped whole under m_lock, so a reader sees either the old set or the new
        // one, never a mixture.
        m_parameters = std::move(copy);
    }
    source->UnlockRead();
}

// Hands out a copy, so the caller can go on working with it without m_lock. False, with the output
// untouched, when there are no parameters yet or no output was given.
bool BfViewDevelopment::CopyCurrentParameters(BfDevelopmentParameters* out) {
    XpSingleLock guard(&m_lock);
    if (!m_parameters || !out) return false;
    *out = *m_parameters;
    return true;
}

bool BfViewDevelopment::HasParameters() const {
    XpSingleLock guard(&m_lock);
    return m_parameters != nullptr;
}

// Shared by the getters: the member pointer names the field to read. 0 is also the answer when
// there is no copy, so a caller who must tell the two apart asks HasParameters.
int32_t BfViewDevelopment::getField(Field field) const {
    XpSingleLock guard(&m_lock);
    if (!m_parameters) return 0;
    const QnUserParameter* block = m_parameters->GetUserParameter();
    return block ? block->*field : 0;
}

// Derives the mode from the copy, so a refresh has to come before it. Without a parameter block
// the mode is 0.
void BfViewDevelopment::UpdateNrMode() {
    XpSingleLock guard(&m_lock);
    const QnUserParameter* block = m_parameters ? m_parameters->GetUserParameter() : nullptr;
    if (!block) {
        m_nrMode.store(0);
        return;
    }
    // With enableNR 0 the mode is 0. With enableNR 1 it is 2, for example at nrGain 10, but it
    // drops to 1 when gain, chroma and edge are all 0: switched on, with nothing to do.
    int32_t mode = 2 * block->enableNR;
    if (block->enableNR != 0 && block->nrGain == 0 && block->nrChroma == 0 && block->nrEdge == 0)
        mode = 1;
    m_nrMode.store(mode);
}

// Returned by value, so the caller can walk the list after the lock is gone.
std::list<BfViewDevelopment::orderData> BfViewDevelopment::GetToneCurveOrder() const {
    XpSingleLock guard(&m_lock);
    return m_order;
}

int32_t BfViewDevelopment::GetRememberedWhiteBalancePreset() const {
    XpSingleLock guard(&m_lock);
    return m_whiteBalancePreset;
}

std::list<BfHistogramImage::HistogramOrder> BfViewDevelopment::GetHistogramOrder() const {
    XpSingleLock guard(&m_histogramLock);
    return m_histogram.GetOrder();
}

// Does nothing without a document or a created picture. The order is histogram lock first, then
// the document's read lock, which drawing from a document requires; a caller should therefore not
// hold the document's write lock.
void BfViewDevelopment::redrawHistogram() {
    XpSingleLock guard(&m_histogramLock);
    const XpSharedPtr<BfDocument> held = document();
    if (!held || !m_histogram.HasPixmap()) return;
    held->LockRead();
    m_histogram.Draw();
    held->UnlockRead();
}

// ---------------------------------------------------------------- notifications

void BfViewDevelopment::OnNotification(XpSharedPtr<BfNotification> notification) {
    // The sender may be empty, or become empty in the cast below, so the cases that need one check
    // it themselves.
    if (!notification || notification->GetType() != bfNotificationTypeInternal) return;
    const XpSharedPtr<BfDocument> sender = asDocument(notification->GetSender());
    switch (notification->GetCode()) {
        case kNotifyReadFinished: {
            const XpSharedPtr<BfDocument> current = currentDocument();
            // Only the edit window's current document is taken over; one that finishes reading in
            // the background leaves the view alone.
            if (!sender || sender.get() != current.get()) return;
            // The order matters: SetDocument releases the old document's binding, then the new one
            // is bound and its parameters copied. Posting and UpdateUI come last, when the copy
            // already belongs to the new document.
            SetDocument(XpSharedPtr<BfDocumentObject>(sender));
            sender->SetBoundView(this);
            RefreshParameters(sender);
            {
                // The block ends the lock before PostNotification and UpdateUI, so the code they
                // run can take it again.
                XpSingleLock guard(&m_histogramLock);
                m_histogram.SetSource(XpSharedPtr<BfDocumentObject>(sender), 0, false);
            }
            PostNotification(notification);
            UpdateUI();
            notification->SetHandled(true);
            return;
        }
        case kNotifyDocumentClosed:
            // The closing of some other document is ignored.
            if (sender && sender.get() == document().get()) {
                // From here on setField finds no document and returns early, so a late change from
                // a control records nothing.
                SetDocument(XpSharedPtr<BfDocumentObject>());
                XpSingleLock guard(&m_histogramLock);
                // Dropping the source also gives up the histogram's reference to the closed
                // document. The picture is then cleared so that its curves do not stay on show.
                m_histogram.SetSource(XpSharedPtr<BfDocumentObject>(), 0, false);
                if (m_histogram.HasPixmap()) m_histogram.Clear();
            }
            return;
        case kNotifyHistoryChanged: {
            // A history change that carries a command is passed over; one without a command
            // refreshes the controls.
            const auto* carried = dynamic_cast<const BfCommand*>(notification->GetData().get());
            if (!carried) UpdateUI();
            return;
        }
        case kNotifyParametersApplied:
            // Only the view's own document: a copy must never take another
            // document's parameters.
            if (!sender || sender.get() != document().get()) return;
            // Closes the round that a setter opened: the applied values reach the copy first, and
            // UpdateUI runs after that.
            RefreshParameters(sender);
            UpdateUI();
            notification->SetHandled(true);
            return;
        case kNotifyZoomChanged:
        case kNotifyToolChanged:
            // Cancels a gray-point pick in progress; the cursor update it posts
            // has no sender and so changes nothing here.
            if (!sender) return;
            if (BfViewSettings* settings = sender->GetViewSettings()) settings->SetPickMode(0);
            BfPostUpdateCursorNotification();
            return;
        case kNotifyPointPicked: {
            if (!sender || sender.get() != document().get()) return;
            const auto* picked =
                dynamic_cast<const BfData<XpRectTemplate<long>>*>(notification->GetData().get());
            // A payload of any other type fails the cast, and the pick is dropped without being
            // marked as handled.
            if (!picked) return;
            // The gray point is applied before the notification is passed on and the controls are
            // updated.
            ApplyGrayPoint(picked->GetData());
            PostNotification(notification);
            UpdateUI();
            notification->SetHandled(true);
            return;
        }
        case kNotifyVersionsChanged:
            if (!sender || sender.get() != document().get()) return;
            RefreshParameters(sender);
            // Works from the copy, so it must follow the refresh above; otherwise the mode would
            // still describe the earlier version.
            UpdateNrMode();
            PostNotification(notification);
            UpdateUI();
            RefreshParameters(sender);
            notification->SetHandled(true);
            return;
        case kNotifyDevelopmentFinished:
            // Taken from any sender, since it touches neither the copy nor the histogram.
            UpdateUI();
            return;
        case kNotifyHistogramSource:
            // Only the view's own document feeds its histogram.
            if (!sender || sender.get() != document().get()) return;
            {
                XpSingleLock guard(&m_histogramLock);
                // Draw leaves the picture alone when its source is not valid. Clearing first makes
                // sure the old curves are gone in that case too.
                if (m_histogram.HasPixmap()) m_histogram.Clear();
                m_histogram.SetSource(XpSharedPtr<BfDocumentObject>(sender), 0, false);
            }
            // Called after the block above because redrawHistogram takes the histogram lock
            // itself.
            redrawHistogram();
            UpdateUI();
            return;
        default:
            return;
    }
}

// ---------------------------------------------------------------- getters

int32_t BfViewDevelopment::GetColorTemperature() const {
    // Like the getters below, reads the view's copy and not the document, so a change just made
    // shows only after the next refresh.
    return getField(&QnUserParameter::ColorTemperature);
}
int32_t BfViewDevelopment::GetTemperatureAdjust() const {
    return getField(&QnUserParameter::TemperatureAdjust);
}
int32_t BfViewDevelopment::GetColorRendering() const {
    return getField(&QnUserParameter::ColorRendering);
}
int32_t BfViewDevelopment::GetSaturation() const {
    return getField(&QnUserParameter::Saturation);
}
int32_t BfViewDevelopment::GetContrast() const {
    return getField(&QnUserParameter::Contrast);
}
int32_t BfViewDevelopment::GetExposure() const {
    return getField(&QnUserParameter::Exposure);
}
int32_t BfViewDevelopment::GetHue() const {
    return getField(&QnUserParameter::Hue);
}
int32_t BfViewDevelopment::GetApConGain() const {
    return getField(&QnUserParameter::ApConGain);
}
int32_t BfViewDevelopment::GetOverShoot() const {
    return getField(&QnUserParameter::OverShoot);
}
int32_t BfViewDevelopment::GetUnderShoot() const {
    return getField(&QnUserParameter::UnderShoot);
}
int32_t BfViewDevelopment::GetThreshold() const {
    return getField(&QnUserParameter::Threshold);
}
int32_t BfViewDevelopment::GetNrGain() const {
    return getField(&QnUserParameter::nrGain);
}
int32_t BfViewDevelopment::GetNrEdge() const {
    return getField(&QnUserParameter::nrEdge);
}
int32_t BfViewDevelopment::GetNrChroma() const {
    return getField(&QnUserParameter::nrChroma);
}
int32_t BfViewDevelopment::GetNrEnable() const {
    return getField(&QnUserParameter::enableNR);
}
int32_t BfViewDevelopment::GetFlagHueTurnBlock() const {
    return getField(&QnUserParameter::FlagHueTurnBlock);
}
int32_t BfViewDevelopment::GetDistortionCorrection() const {
    return getField(&QnUserParameter::DistortionCorrection);
}
int32_t BfViewDevelopment::GetChromaticAberrationCorrection() const {
    return getField(&QnUserParameter::AberrationCorrection);
}

// ---------------------------------------------------------------- setters

void BfViewDevelopment::setField(int32_t code, const char* key, Field field, int32_t value,
                                 Field companion, int32_t companionValue) {
    // Common path of the setters: bring the value into its range, compare it with the copy, then
    // record a command. Without a document nothing happens.
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    // Done before the comparison, so an input that the range maps onto the present value counts as
    // no change. A key without a range entry lets the value through as it is.
    if (const BfDevelopmentRange* range = BfFindDevelopmentRange(key)) value = range->Apply(value);
    // The copy decides: the value shown is the value compared with.
    if (getField(field) == value) return;

    // The code table decides whether the command stays open for further steps of the same gesture;
    // a code missing from it is treated as a finished edit.
    const BfDevelopmentCodeInfo* info = BfFindDevelopmentCode(code);
    executeDevelopment(target, code, info && info->kind == BfDevelopmentCodeKind::Unfinished,
                       [&](BfDevelopmentParameters& clone) {
                           // The change goes into the clone that executeDevelopment supplies, not
                           // into m_parameters.
                           QnUserParameter* block = clone.GetUserParameter();
                           block->*field = value;
                           // A null member pointer means the setter has no second field to write.
                           if (companion) block->*companion = companionValue;
                           return true;
                       });
}

// Also sets WhiteBalanceMode to 2. Both fields change within one command, so a single undo takes
// both back.
void BfViewDevelopment::SetColorTemperature(int32_t value) {
    setField(kBfDevColorTemperature, "ColorTemperature", &QnUserParameter::ColorTemperature, value,
             &QnUserParameter::WhiteBalanceMode, 2);
}
// Has no companion, unlike the colour temperature, so the white balance mode stays as it is.
void BfViewDevelopment::SetTemperatureAdjust(int32_t value) {
    setField(kBfDevTemperatureAdjust, "TemperatureAdjust", &QnUserParameter::TemperatureAdjust,
             value);
}
void BfViewDevelopment::SetColorRendering(int32_t value) {
    setField(kBfDevColorRendering, "ColorRendering", &QnUserParameter::ColorRendering, value);
}
void BfViewDevelopment::SetSaturation(int32_t value) {
    setField(kBfDevSaturation, "Saturation", &QnUserParameter::Saturation, value);
}
void BfViewDevelopment::SetContrast(int32_t value) {
    setField(kBfDevContrast, "Contrast", &QnUserParameter::Contrast, value);
}
void BfViewDevelopment::SetExposure(int32_t value) {
    setField(kBfDevExposure, "Exposure", &QnUserParameter::Exposure, value);
}
void BfViewDevelopment::SetHue(int32_t value) {
    setField(kBfDevHue, "Hue", &QnUserParameter::Hue, value);
}
void BfViewDevelopment::SetApConGain(int32_t value) {
    setField(kBfDevApConGain, "ApConGain", &QnUserParameter::ApConGain, value);
}
void BfViewDevelopment::SetOverShoot(int32_t value) {
    setField(kBfDevOverShoot, "OverShoot", &QnUserParameter::OverShoot, value);
}
void BfViewDevelopment::SetUnderShoot(int32_t value) {
    setField(kBfDevUnderShoot, "UnderShoot", &QnUserParameter::UnderShoot, value);
}
void BfViewDevelopment::SetThreshold(int32_t value) {
    setField(kBfDevThreshold, "Threshold", &QnUserParameter::Threshold, value);
}
void BfViewDevelopment::SetNrGain(int32_t value) {
    setField(kBfDevNrGain, "nrGain", &QnUserParameter::nrGain, value);
}
void BfViewDevelopment::SetNrEdge(int32_t value) {
    setField(kBfDevNrEdge, "nrEdge", &QnUserParameter::nrEdge, value);
}
void BfViewDevelopment::SetNrChroma(int32_t value) {
    setField(kBfDevNrChroma, "nrChroma", &QnUserParameter::nrChroma, value);
}
void BfViewDevelopment::SetNrEnable(int32_t value) {
    setField(kBfDevNrEnable, "enableNR", &QnUserParameter::enableNR, value);
}
void BfViewDevelopment::SetFlagHueTurnBlock(int32_t value) {
    setField(kBfDevFlagHueTurnBlock, "FlagHueTurnBlock", &QnUserParameter::FlagHueTurnBlock, value);
}

// Ends the gesture: the unfinished command that a setter may have left open is closed, so the next
// edit does not continue it. Does nothing without a valid document or a history.
void BfViewDevelopment::ApplyDevelopment() {
    const XpSharedPtr<BfDocument> target = document();
    if (!target || !target->IsValid()) return;
    if (BfCommandHistory* history = target->GetCommandHistory()) history->FinishUnfinishedCommand();
}
