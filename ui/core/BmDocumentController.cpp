#include "ui/core/BmDocumentController.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QAction>

#include <algorithm>
#include <utility>
#include <cstdio>

#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitServices.h"
#include "ui/core/AboutBox.h"
#include "ui/core/BmDocument.h"
#include "ui/core/BmSaveQuestions.h"

namespace {

constexpr int32_t kClosingPromptCode = 10003;
// How long a burst of open requests may go on before its newest tab is read.
constexpr int64_t kChangeTabDelayMs = 1000;

}  // namespace

int32_t BmAskToSaveChanges(const XpStringT<char>& name, int32_t buttons)
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), kClosingPromptCode, {});
    warning->SetMessage(BfFormatMessage("Strings/WarnModified", name.GetBuffer()));
    warning->SetPromptType(buttons);
    const XpSharedPtr<BfNotification> prompt(warning);
    BfPostNotification(prompt);
    prompt->WaitForReply(-1);
    return prompt->GetReply();
}

BmDocumentController::BmDocumentController() : m_changeTab(std::make_unique<KitTimer>([this] { ChangeTab(); }))
{
    m_target.On("receiveHelpAboutBox", [this](const KitCommand&) { ReceiveHelpAboutBox(); });
    m_target.On("openDocument", [this](const KitCommand&) { OpenDocument(); });
}

BmDocumentController::~BmDocumentController() = default;

void BmDocumentController::AddDocument(BmDocument* document)
{
    if (document && std::find(m_documents.begin(), m_documents.end(), document) == m_documents.end())
        m_documents.push_back(document);
}

void BmDocumentController::RemoveDocument(BmDocument* document)
{
    std::erase(m_documents, document);
}

BmDocument* BmDocumentController::CurrentDoc() const { return m_documents.empty() ? nullptr : m_documents.front(); }

bool BmDocumentController::ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked)
{
    BmDocument* document = CurrentDoc();
    return document && document->ValidateCommandUI(sender, tag, enabled, checked);
}

bool BmDocumentController::CloseDocSummariesExceptCurrent(int32_t* answer)
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    if (!manager) return true;
    const int32_t buttons = bfPromptCancel | bfPromptYes | bfPromptNo |
                            (manager->GetEditedSummaryCount() > 1 ? bfPromptYesToAll : 0);
    // A picture saved under another name was shown for it and closed after:
    // the pictures left are gone through again, around the one shown now.
    for (bool again = true; again;) {
        again = false;
        const XpSharedPtr<BfDocument> current = manager->GetCurrentDocument();
        const IBfDocSummary* currentSummary = current ? current->GetSummary().get() : nullptr;
        BmDocument* document = CurrentDoc();
        for (unsigned index = manager->GetSummaryCount(); index-- > 0 && !again;) {
            const XpSharedPtr<BfDocSummary> summary = manager->GetSummary(index);
            if (!summary || summary.get() == currentSummary) continue;
            const XpStringT<char> path = summary->GetDocumentPath();
            bool save = false;
            if (BmHasEditsToSave(summary.get())) {
                if (*answer != bfPromptYesToAll) *answer = BmAskToSaveChanges(summary->GetFileName(), buttons);
                switch (*answer) {
                case bfPromptYes:
                case bfPromptYesToAll: save = true; break;
                case bfPromptNo: break;
                default: return false;  // Cancel, or no answer at all
                }
            }
            if (!save) {
                manager->RemoveSummary(summary);
            } else {
                // Asked as a Save of the picture in view asks; the write-back's
                // progress window joins here with the progress dialog.
                switch (BmSaveTabBeforeClosing(summary, nullptr)) {
                case BmTabSaved::kWrittenBack: break;
                case BmTabSaved::kSavedAsAndClosed: again = true; continue;
                case BmTabSaved::kKept: return false;
                }
            }
            if (document) document->DeleteTabForPath(path, index);
        }
    }
    return true;
}

BmDocument* BmDocumentController::OpenDocumentWithContentsOfURL(const QString& path)
{
    m_isOpenURL = true;
    BmDocument* document = CurrentDoc();
    const bool made = !document;
    if (!document && m_hooks.openUntitled) {
        m_hooks.openUntitled();
        document = CurrentDoc();
    }
    if (!document) {
        std::fprintf(stderr, "tavrin: %s is not opened: there is no edit window\n", qPrintable(path));
        return nullptr;
    }
    // Only a tab: the burst's newest request is read once it is over.
    m_newestRequest = path;
    BfDocumentController::SetReplaceCurrentDocument(false);
    (void)document->ReadFromFileLocal(path, QString());
    BfDocumentController::SetReplaceCurrentDocument(true);
    // To the edit mode; a window in it already stays as it is (switching it
    // to the mode it shows would only build its menu bar anew, which asks
    // the display for the clipboard: a list of files would pay that each).
    // The window made just now is switched, which loads the edit mode's content.
    if (CurrentDoc() && m_hooks.changeViewMode && (made || BfGetViewMode() != 3)) m_hooks.changeViewMode(3, false);
    m_changeTab->Start(kChangeTabDelayMs);
    return document;
}

void BmDocumentController::ChangeTab()
{
    BmDocument* document = CurrentDoc();
    if (!document) return;
    // The tab of the newest request (a file open before keeps its place),
    // else the newest tab.
    const QString requested = std::exchange(m_newestRequest, QString());
    if (document->GetTabCount() > 0 && !document->ChangeSelectionByPath(requested, true))
        document->ChangeSelectionByIndex(document->GetTabCount() - 1, true);
    if (document->GetTabCount() == 0 && m_hooks.backToBrowser) m_hooks.backToBrowser();
}

void BmDocumentController::OpenDocument()
{
    BmDocument* document = CurrentDoc();
    if (!document) return;
    KitFileRequest request;
    request.mode = KitFileRequest::OpenFile;
    const QStringList chosen = KitRunFileDialog(request);
    if (!chosen.isEmpty() && !chosen.front().isEmpty()) (void)document->ReadFromFileLocal(chosen.front(), QString());
}

void BmDocumentController::OpenRecentDocument(const QString& path)
{
    if (BmDocument* document = CurrentDoc(); document && !path.isEmpty())
        (void)document->ReadFromFileLocal(path, QString());
}

const QString& BmDocumentController::GetOriginalUndoName()
{
    if (m_originalUndoName.isEmpty()) m_originalUndoName = QString::fromUtf8(BfGetString("Menu/EditUndo").GetBuffer());
    return m_originalUndoName;
}

const QString& BmDocumentController::GetOriginalRedoName()
{
    if (m_originalRedoName.isEmpty()) m_originalRedoName = QString::fromUtf8(BfGetString("Menu/EditRedo").GetBuffer());
    return m_originalRedoName;
}

void BmDocumentController::ReceiveHelpAboutBox()
{
    if (const std::unique_ptr<AboutBoxWindowController> about = AboutBoxWindowController::CreateWindow())
        about->RunModal();
}
