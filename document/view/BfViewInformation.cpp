/*
 * Keeps a list of label and value rows in step with the image on show. OnNotification sorts the
 * incoming codes: some bind or drop the document, some rebuild the list, one only clears it, and
 * the rest are ignored. A rebuild empties the list, takes a path and tag manager from the bound
 * document or from the row source, lets the source fill a local list, has the dates rewritten and
 * moves the result into m_rows. The source is one process-wide pointer, so it has to be installed
 * before a rebuild can yield rows.
 */
#include "document/view/BfViewInformation.h"

#include <atomic>

#include "document/document/BfDocument.h"
#include "document/info/BfImageInformation.h"
#include "document/view/BfViewDocumentControl.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpDateTime.h"

namespace {

// Atomic because rebuilds read it on delivery threads while another thread may install or remove
// the source.
std::atomic<IBfInformationRowSource*> g_rowSource{nullptr};

constexpr int32_t kEditViewMode = 3;
constexpr const char* kWideGamutDescription = "Wide Gamut RGB";

// These codes lead to a rebuild whoever sent them; OnNotification handles the codes that depend on
// the sender before it asks here.
bool IsRebuildEvent(int32_t code) {
    switch (code) {
        case bfNotificationOperationFinishedFile:
        case bfNotificationTimePreferencesChanged:
        case bfNotificationViewModeChanged:
        case bfNotificationItemsRotated:
        case bfNotificationCurrentItemInformation:
            return true;
        default:
            return false;
    }
}

}  // namespace

void BfSetInformationRowSource(IBfInformationRowSource* source) {
    g_rowSource.store(source);
}

IBfInformationRowSource* BfGetInformationRowSource() {
    return g_rowSource.load();
}

BfViewInformation::BfViewInformation() : BfView(false) {
    if (!BfIsApplicationCreated()) return;
    BfNotificationManager* manager = BfGetNotificationManager();
    manager->AddObserver(this, bfNotificationTypeInternal);
    manager->AddObserver(this, bfNotificationTypeInformation);
    manager->AddObserver(this, bfNotificationTypeLightbox);
    manager->AddObserver(this, bfNotificationTypeThumbnail);
}

BfViewInformation::~BfViewInformation() {
    if (BfIsApplicationCreated()) BfGetNotificationManager()->RemoveObserverFromAll(this);
}

std::vector<BfInformationRow> BfViewInformation::GetTagDataPairs() const {
    XpSingleLock lock(&m_lock);
    return m_rows;
}

// Codes that don't concern this view return early, so UpdateUI at the end runs only after the rows
// were rebuilt or cleared.
void BfViewInformation::OnNotification(XpSharedPtr<BfNotification> notification) {
    const int32_t code = notification->GetCode();
    const XpSharedPtr<BfDocument> sender = notification->GetSenderDocument<BfDocument>();
    const XpSharedPtr<BfDocumentObject> own = GetDocumentObject();
    const bool fromOwn = sender && own && notification->GetSender().get() == own.get();

    if (code == bfNotificationOperationStarts) {
        IBfViewDocumentControl* control = BfGetViewDocumentControl();
        const XpSharedPtr<BfDocument> current =
            control ? control->GetCurrentDocument() : XpSharedPtr<BfDocument>();
        if (!sender || !current || sender.get() != current.get()) return;
        // Bind first: in edit mode rebuild reads the path and tags from the bound document.
        SetDocument(notification->GetSender());
        rebuild();
    } else if (code == bfNotificationDocumentChanged) {
        if (!fromOwn) return;
        rebuild();
    } else if (code == bfNotificationDocumentClosed) {
        if (!fromOwn) return;
        SetDocument({});
        rebuild();
    } else if (IsRebuildEvent(code)) {
        rebuild();
    } else if (code == bfNotificationCurrentItemChanged) {
        // Only empties the list, so the previous item's rows don't stay beside the new one;
        // bfNotificationCurrentItemInformation later brings the rebuild.
        clear();
    } else {
        return;
    }
    UpdateUI();
}

void BfViewInformation::clear() {
    XpSingleLock lock(&m_lock);
    m_rows.clear();
    UpdateUI();
}

void BfViewInformation::rebuild() {
    XpSingleLock lock(&m_lock);
    // Every early return below therefore leaves an empty list, not the rows of the previous image.
    // clear takes m_lock again, so the lock must admit the thread that already holds it.
    clear();

    IBfInformationRowSource* source = BfGetInformationRowSource();
    if (!source) return;

    XpStringT<char> path;
    XpSharedPtr<XpTiffTagManager> tags;
    if (BfIsApplicationCreated() && BfGetViewMode() == kEditViewMode) {
        const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
        if (!document || !document->IsValid()) return;
        path = document->GetDocumentPath();
        tags = document->GetImageInformation()->GetTagManager();
    } else {
        if (!source->GetCurrentItemPath(&path)) return;
        tags = source->ReadTagManager(path);
        if (!tags) return;
    }

    const bool wideGamut = source->HasEmbeddedProfileNamed(path, kWideGamutDescription);
    std::vector<BfInformationRow> rows;
    source->AppendRows(path, tags, wideGamut, &rows);
    LocalizeDateRows(&rows);
    m_rows = std::move(rows);
}

void BfViewInformation::LocalizeDateRows(std::vector<BfInformationRow>* rows) {
    const XpStringT<char> taken = BfGetString("InformationPanel/2");
    const XpStringT<char> modified = BfGetString("InformationPanel/3");
    int found = 0;
    for (BfInformationRow& row : *rows) {
        // A matching label counts even when its value doesn't parse, so at most two rows are ever
        // rewritten and later rows with the same labels keep their text.
        if (found == 2) break;
        if (row.label != taken && row.label != modified) continue;
        ++found;
        XpDateTime date;
        if (date.ParseDateTime(row.value.GetBuffer(), kExifDateFormat))
            row.value = date.FormatLocalized();
        else
            row.value = "";
    }
}

void BfViewInformation::DetachAndRelease() {
    SetCallbacks(nullptr, nullptr, nullptr);
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}
