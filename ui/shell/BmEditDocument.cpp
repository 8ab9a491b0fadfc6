#include "ui/shell/BmEditDocument.h"

#include <QtWidgets/QMainWindow>

#include <unistd.h>

#include <cerrno>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "document/readers/BfHandOverVersions.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfView.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPlug.h"
#include "ui/core/BmApplication.h"
#include "ui/shell/BmDocumentActions.h"
#include "ui/core/BmOpenTarget.h"
#include "ui/core/BmRecentDocuments.h"
#include "ui/core/BmTabStrip.h"
#include "ui/shell/BmWindowController.h"
#include "ui/shell/SavePanelView.h"
#include "ui/kit/KitPaths.h"

namespace {

constexpr int32_t kOpenWarningCode = 10002;

// Paths keep their bytes, names that are no UTF-8 included.
XpStringT<char> Utf8(const QString& text) { return KitXpPath(text); }

// A borderless panel of the program is up as the modal window: opens wait
// for no one and are refused.
bool BorderlessPanelIsUp()
{
    const QWidget* modal = KitModalWindow();
    return modal && modal->windowFlags().testFlag(Qt::FramelessWindowHint);
}

}  // namespace

BmEditDocument::BmEditDocument() : m_actions(std::make_unique<BmDocumentActions>(this))
{
    KitCheckMainThread("BmEditDocument");
    // Registered for every type by its own constructor.
    m_pViewDocument = new BfView(true);
    KitPlug::Handlers handlers;
    handlers.take = [](const BfNotification& notification) {
        return notification.GetType() == bfNotificationTypeInternal &&
               (notification.GetCode() == bfNotificationHistoryChanged ||
                notification.GetCode() == bfNotificationDocumentWasRead);
    };
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        OnNotification(notification);
    };
    m_plug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    m_plug->Attach(m_pViewDocument);
}

BmEditDocument::~BmEditDocument()
{
    Close();
    m_windowController.reset();
    m_pViewDocument->DetachAndRelease();
}

void BmEditDocument::MakeWindowControllers()
{
    if (m_windowController) return;
    m_windowController = std::make_unique<BmWindowController>(this);
    m_windowController->LoadWindow();
    // Once the window is up, its controls show what the commands allow.
    KitPostToMainThread(&m_anchor, [] {
        if (BmApplication* application = BmApp()) application->CheckCommandUI(nullptr);
    });
}

IBmTabStrip* BmEditDocument::GetTabView() const
{
    return m_windowController ? m_windowController->GetTabView() : nullptr;
}

bool BmEditDocument::ReadFromFileLocal(const QString& path, const QString&)
{
    KitCheckMainThread("BmEditDocument::ReadFromFileLocal");
    QByteArray request;
    QString handOverFile;
    if (BmIsHandOverFile(path)) {
        if (BmReadHandOver(path, &request) != BmHandOver::Accepted) return false;
        handOverFile = path;
    }
    // Nothing waits for a borderless panel; the hand-over file stays for a
    // later request.
    if (BorderlessPanelIsUp()) return false;
    // From here on the request is answered (opened, or refused with a
    // message): once it is, the hand-over file has done its work.
    struct UsedUp {
        XpStringT<char> path;
        ~UsedUp()
        {
            if (!path.IsEmpty()) (void)XpDeleteFile(path, false);
        }
    } const usedUp{handOverFile.isEmpty() ? XpStringT<char>() : Utf8(handOverFile)};

    // A plain path names a file as it is, even when its name holds "%" or "?";
    // only a name that is no file is read as a request with a query.
    BmOpenTarget target;
    if (handOverFile.isEmpty() && XpFileExists(Utf8(path)))
        target.path = path;
    else
        target = BmParseOpenTarget(handOverFile.isEmpty() ? KitPathBytes(path) : request);
    const XpStringT<char> targetPath = Utf8(target.path);

    if (!m_fileUrl.isEmpty() && m_fileUrl == target.path) {
        Deminiaturize();
        return true;
    }
    // A file being opened right now (its first-open notice may be waiting
    // for the user) or, for a request that only adds tabs, one that has its
    // tab already is not opened a second time: the request brings the
    // window forward, and the file's tab is selected once the requests stop.
    BfDocumentManager* manager = BfDocumentManager::Get();
    if (m_opening.contains(target.path) ||
        (!BfDocumentController::GetReplaceCurrentDocument() && manager && manager->FindSummary(targetPath))) {
        BringForward();
        return true;
    }
    if (target.version != -1) BfSetHandOverVersion(targetPath, target.version);
    const QString previous =
        m_pDocument ? KitPathFromXp(m_pDocument->GetDocumentPath()) : QString();

    // Refusals with a message leave no version behind for a later open.
    const auto refuse = [&](const XpStringT<char>& message) {
        BfRemoveHandOverVersion(targetPath);
        ShowOpenWarning(message);
        return false;
    };
    // A FIFO, a device or a folder under a picture's name is no picture: it
    // is refused before anything reads it (a FIFO would hold the window).
    const int probe = XpOpenRegularFile(targetPath.GetBuffer());
    if (probe >= 0)
        ::close(probe);
    else if (errno == ENXIO)
        return refuse(BfFormatMessage("Errors/File/13", XpGetFileName(targetPath)));
    // A picture another program deleted or renamed is named: the grid may
    // still show it for a moment.
    if (!XpFileExists(targetPath)) return refuse(BfFormatMessage("Errors/File/5", XpGetFileName(targetPath)));
    if (auto* browser = dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser())) {
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetSelectedItems()) {
            const XpSharedPtr<BcThumbnailItem> item = weak.lock();
            if (!item || item->GetPath() != targetPath) continue;
            // A tile that shows no picture says nothing about the file: the document readers
            // decide whether it opens. Only a file this user may not read is refused here.
            if (item->IsUnreadable() && !XpIsReadableFile(targetPath))
                return refuse(BfGetString("Warnings/FileBrowser/CantOperateOnNotAccess"));
            break;
        }
    }

    int32_t status = static_cast<int32_t>(0x8000);
    m_opening.push_back(target.path);
    // The shown picture gives way now (a question may come before the next
    // is read): nothing of it stays in the side bar or the status line. With
    // no picture shown yet the side bar still holds every palette of a raw
    // picture; it is emptied as well, so that what stands behind a question
    // never belongs to another kind of picture.
    if (m_windowController && BfDocumentController::GetReplaceCurrentDocument())
        m_windowController->ClearClosedDocumentPanels();
    const XpSharedPtr<BfDocument> opened = BfDocumentController::Get()->OpenDocument(targetPath, &status);
    m_opening.removeOne(target.path);
    bool result = false;
    IBmTabStrip* tabs = GetTabView();
    if (opened && status == 0) {
        m_pDocument = opened;
        m_pViewDocument->SetDocument(m_pDocument);
        if (m_windowController) m_windowController->ReInitialize(m_pDocument);
        if (tabs) {
            tabs->AddTab(BfDocumentManager::Get()->FindSummary(targetPath));
            tabs->ChangeSelectionByPath(targetPath, false);
        }
        SetFileUrl(target.path);
        BmNoteRecentDocument(target.path);
        result = true;
    } else if (!opened && status != 0) {
        // The framework told the user why and closed what it replaced.
        BfRemoveHandOverVersion(targetPath);
        m_pDocument.reset();
        m_pViewDocument->SetDocument({});
        SetFileUrl({});
        if (!previous.isEmpty() && previous != target.path) {
            (void)ReadFromFileLocal(previous, QString());
        } else if (m_windowController) {
            m_windowController->ReInitialize(m_pDocument);
        }
        return false;
    }
    if (status == 0) {
        if (tabs) tabs->AddTab(BfDocumentManager::Get()->FindSummary(targetPath));
        Deminiaturize();
    }
    return result;
}

void BmEditDocument::ShowOpenWarning(const XpStringT<char>& message)
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), kOpenWarningCode, {});
    warning->SetMessage(message);
    warning->SetPromptType(bfPromptOk);
    const XpSharedPtr<BfNotification> prompt(warning);
    BfPostNotification(prompt);
    prompt->WaitForReply(-1);
}

void BmEditDocument::EmptyDocument()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocSummary> summary =
        m_pDocument && manager ? manager->FindSummary(m_pDocument->GetDocumentPath()) : XpSharedPtr<BfDocSummary>();
    const XpStringT<char> neighbour = summary ? manager->GetAdjacentSummaryPath(summary) : XpStringT<char>();
    BfDocumentController* controller = BfDocumentController::Get();
    if (m_windowController) {
        if (m_pDocument) (void)controller->StopDevelopment(m_pDocument);
        if (IBmTabStrip* tabs = GetTabView()) tabs->DeleteTabForCurrentDoc();
    }
    if (m_pDocument) {
        (void)controller->EndTwoPane(m_pDocument);
        (void)controller->CloseDocument(m_pDocument);
        if (summary) manager->RemoveSummary(summary);
    }
    // The closed picture leaves the view before the neighbour's is read: a
    // neighbour that cannot be read (its file gone meanwhile) leaves nothing
    // in view, not the closed picture for a Save to write.
    m_pDocument.reset();
    m_pViewDocument->SetDocument({});
    SetFileUrl({});
    if (!neighbour.IsEmpty() && ReadFromFileLocal(KitPathFromXp(neighbour), QString())) return;
    if (m_windowController) m_windowController->ReInitialize(m_pDocument);
}

bool BmEditDocument::ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked)
{
    return m_actions->ValidateCommandUI(sender, tag, enabled, checked);
}

const KitCommandTarget& BmEditDocument::Target() const { return m_actions->Target(); }

int BmEditDocument::GetTabCount() const
{
    const IBmTabStrip* tabs = GetTabView();
    return tabs ? tabs->GetTabCount() : 0;
}

void BmEditDocument::ChangeSelectionByIndex(int index, bool readFile)
{
    if (IBmTabStrip* tabs = GetTabView()) tabs->ChangeSelectionByIndex(index, readFile);
}

void BmEditDocument::DeleteTabForPath(const XpStringT<char>& path, unsigned index)
{
    if (IBmTabStrip* tabs = GetTabView()) tabs->DeleteTabForPath(path, index);
}

bool BmEditDocument::IsDocumentEdited() const
{
    if (!m_pDocument) return false;
    const BfCommandHistory* history = m_pDocument->GetCommandHistory();
    if (history && history->IsModified()) return true;
    const XpSharedPtr<IBfDocSummary>& summary = m_pDocument->GetSummary();
    return summary && summary->IsEdited();
}

void BmEditDocument::Close()
{
    BfDocumentController* controller = BfDocumentController::Get();
    if (m_pDocument && controller) (void)controller->CloseDocument(m_pDocument);
    m_plug->Detach();
}

void BmEditDocument::OnNotification(const XpSharedPtr<BfNotification>& notification)
{
    if (notification->GetCode() == bfNotificationDocumentWasRead) {
        SetChangeMarked(true);
        return;
    }
    if (!m_pDocument) return;
    const BfCommandHistory* history = m_pDocument->GetCommandHistory();
    const bool modified = history && history->IsModified();
    SetChangeMarked(modified);
    const XpSharedPtr<IBfDocSummary>& summary = m_pDocument->GetSummary();
    if (!summary) return;
    if (summary->IsEdited() != modified) {
        if (IBmTabStrip* tabs = GetTabView())
            tabs->SetSlipNeedsDisplay(BfDocumentManager::Get()->FindSummary(m_pDocument->GetDocumentPath()));
    }
    summary->SetEdited(modified);
}

void BmEditDocument::SetFileUrl(const QString& path)
{
    m_fileUrl = path;
    if (path.isEmpty()) SetChangeMarked(false);
}

void BmEditDocument::SetChangeMarked(bool marked) { m_changeMarked = marked; }

void BmEditDocument::Deminiaturize()
{
    QMainWindow* window = m_windowController ? m_windowController->Window() : nullptr;
    if (window && window->isMinimized()) window->showNormal();
}

void BmEditDocument::BringForward()
{
    Deminiaturize();
    // A question that is up (the first-open notice) stays in front.
    QWidget* front = KitModalWindow();
    if (!front) front = m_windowController ? m_windowController->Window() : nullptr;
    if (front) {
        front->raise();
        front->activateWindow();
    }
}

bool BmEditDocument::ChangeSelectionByPath(const QString& path, bool readFile)
{
    IBmTabStrip* tabs = GetTabView();
    return tabs && tabs->ChangeSelectionByPath(Utf8(path), readFile);
}
