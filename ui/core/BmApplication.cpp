#include "ui/core/BmApplication.h"

#include "ui/kit/KitCommandUI.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QString>
#include <QtGui/QAction>
#include <QtGui/QShortcut>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <time.h>

#include <cstdio>

#include "browser/folder/BcFolderViewController.h"
#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpPath.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitTags.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmBrowserContainer.h"
#include "ui/core/BmCommandValidator.h"
#include "ui/core/BmDocument.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/core/BmMenus.h"
#include "ui/core/BmRecentDocuments.h"
#include "ui/core/BmOpenRequests.h"
#include "ui/kit/KitPaths.h"

namespace {

BmApplication* g_application = nullptr;

// The code of an open request's warnings.
constexpr int32_t kBmOpenRequestWarningCode = 10002;

// While the window is up, the longest a settings file's lock is waited for:
// long enough for another copy's write, too short to be seen.
constexpr int64_t kLockWaitWhileShownMs = 50;

// The files whose change means the system's time zone changed.
const QStringList kTimeZoneFiles{QStringLiteral("/etc/localtime"), QStringLiteral("/etc/timezone")};

// What tells one state of a time-zone file from another: where a link
// points, the size and the modification time.
QString FileState(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink()) return QStringLiteral("-");
    return file.symLinkTarget() + QLatin1Char('|') + QString::number(file.size()) + QLatin1Char('|') +
           QString::number(file.lastModified().toMSecsSinceEpoch());
}

// The main window's close box and the end of a modal run, as the
// application object sees them.
class WindowWatcher : public QObject {
public:
    WindowWatcher(QWidget* window, std::function<void()> onClose, std::function<void()> onUnblocked)
        : m_onClose(std::move(onClose)), m_onUnblocked(std::move(onUnblocked))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            // Closing the main window is a quit request, which decides.
            event->ignore();
            m_onClose();
            return true;
        case QEvent::WindowUnblocked:
            m_onUnblocked();
            return false;
        default:
            return false;
        }
    }

private:
    std::function<void()> m_onClose;
    std::function<void()> m_onUnblocked;
};

// What a request could not do (paths that name nothing, files not opened):
// one message with one button, however many paths it names. Nothing for an
// empty message.
void ShowRequestWarning(const QString& message)
{
    if (message.isEmpty()) return;
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), kBmOpenRequestWarningCode, {});
    warning->SetMessage(XpStringT<char>(message.toUtf8().constData()));
    warning->SetPromptType(bfPromptOk);
    BfPostNotification(XpSharedPtr<BfNotification>(warning));
}

}  // namespace

BmApplication* BmApp() { return g_application; }

void BmHearQuitKey(QWidget* window, std::function<void()> leave)
{
    auto* quit = new QShortcut(BmQuitKey(), window);
    QObject::connect(quit, &QShortcut::activated, window, [leave = std::move(leave)] {
        if (leave) leave();
        if (BmApplication* application = BmApp()) application->Terminate();
    });
}

BmApplication::BmApplication()
    : m_documentController(std::make_unique<BmDocumentController>()),
      m_windows(BmMakeWindows()),
      m_delegate(std::make_unique<ApplicationController>(this, m_documentController.get())),
      m_chain([this] {
          std::vector<const KitCommandTarget*> targets;
          if (m_frontTargets) targets = m_frontTargets();
          const auto add = [&targets](const KitCommandTarget* target) {
              if (target) targets.push_back(target);
          };
          if (m_windows) {
              add(m_windows->WindowTarget());
              add(m_windows->DocumentTarget());
          }
          targets.push_back(&m_target);
          if (m_windows) add(m_windows->NoticesTarget());
          targets.push_back(&m_delegate->Target());
          targets.push_back(&m_documentController->Target());
          return targets;
      })
{
    KitCheckMainThread("BmApplication");
    if (g_application) std::fprintf(stderr, "tavrin: a second application object\n");
    g_application = this;
    m_target.On("terminate", [this](const KitCommand&) { Terminate(); });
    m_target.On("hide", [this](const KitCommand&) {
        if (m_window) m_window->showMinimized();
    });
    WatchTimeZoneFiles(kTimeZoneFiles);
    BmDocumentController::WindowHooks hooks;
    hooks.openUntitled = [this] { DoOpenUntitled(); };
    hooks.changeViewMode = [this](int32_t mode, bool open) {
        if (m_windows) m_windows->ChangeViewMode(mode, open);
    };
    hooks.backToBrowser = [this] {
        if (m_windows) m_windows->BackToBrowser();
    };
    m_documentController->SetWindowHooks(std::move(hooks));
}

BmApplication::~BmApplication()
{
    if (m_running) Shutdown();
    m_timeZoneWatcher.reset();
    if (g_application == this) g_application = nullptr;
}

bool BmApplication::Launch(const QStringList& paths)
{
    KitCheckMainThread("BmApplication::Launch");
    if (m_running) return false;
    // Until the window shows, the settings files' lock waits share one
    // bound: a copy stuck holding them all costs one wait, not one a file.
    XpBoundSettingsLockWaits();
    const struct WindowShown {
        ~WindowShown() { XpLiftSettingsLockWaitBound(); }
    } lift;
    if (!m_delegate->AwakeFromNib(&m_parts)) return false;
    AwakeFromNib();
    m_delegate->ApplicationWillFinishLaunching();
    const BmLaunchPaths launch = BmSortLaunchPaths(paths);
    const QStringList& files = launch.files;
    // The folder tree opens at the remembered folder: a folder given at
    // start becomes it.
    if (!launch.folder.isEmpty())
        if (BfConfiguration* configuration = BfGetConfiguration())
            configuration->SetCurrentFolder(KitXpPath(launch.folder));

    // Palette controls ask for a revalidation through the kit.
    KitSetCommandUIChecker([this](QObject* sender) { CheckCommandUI(sender); });
    // The browser's model, which the window's thumbnail grid will show.
    m_parts.CreateBrowserModel();
    m_running = true;
    // The main window is the edit window's document's; files given at launch
    // make it in the edit mode.
    if (!files.isEmpty()) DoOpenFiles(files);
    DoOpenUntitled();
    if (m_window) m_windows->OpenNotices(m_window);

    ShowRequestWarning(BmMissingPathsMessage(launch.missing));

    if (!m_openRequests) {
        m_openRequests = std::make_unique<BmOpenRequestChannel>();
        (void)m_openRequests->Listen();
    }
    if (!m_openRequests->IsOwner()) {
        std::fprintf(stderr, "tavrin: files given to a later copy of the program are not handed over to this one\n");
        // Unless another copy owns the channel, the user is told in the window.
        if (const QString unusable = m_openRequests->UnusablePath(); !unusable.isEmpty()) {
            const QByteArray shown = KitPathBytes(KitPathForDisplay(unusable));
            ShowRequestWarning(QString::fromUtf8(
                BfFormatMessage("Messages/OpenRequestsUnavailable", shown.constData()).GetBuffer()));
        }
    }
    m_openRequests->SetHandler([this](const QStringList& request) { HandOver(request); });
    // From here on a settings file's lock never holds the window for more
    // than a moment; what it keeps out is written later, at quit at last.
    XpCapSettingsLockWaitsOnThisThread(kLockWaitWhileShownMs);
    return true;
}

void BmApplication::SetOpenRequestChannel(std::unique_ptr<BmOpenRequestChannel> channel)
{
    m_openRequests = std::move(channel);
}

void BmApplication::HandOver(const QStringList& paths)
{
    if (!m_running) return;
    m_handOvers.push_back({paths, 0, {}});
    // Behind the requests already on their way, if any.
    if (!m_sortingHandOvers) SortHandOvers();
}

void BmApplication::SortHandOvers()
{
    if (!m_running || m_handOvers.empty()) return;
    m_sortingHandOvers = true;
    // Each path is looked up in the file system: a long list is sorted a
    // part a turn of the event loop, so the window answers meanwhile.
    HandOverRequest& front = m_handOvers.front();
    const qsizetype part = std::min<qsizetype>(kPathsSortedATurn, front.paths.size() - front.sortedCount);
    BmAddLaunchPaths(front.paths.mid(front.sortedCount, part), &front.sorted);
    front.sortedCount += part;
    if (front.sortedCount == front.paths.size()) {
        const BmLaunchPaths request = std::move(front.sorted);
        m_handOvers.pop_front();
        CarryOut(request);
    }
    if (!m_handOvers.empty()) {
        QMetaObject::invokeMethod(&m_anchor, [this] { SortHandOvers(); }, Qt::QueuedConnection);
        return;
    }
    m_sortingHandOvers = false;
}

void BmApplication::CarryOut(const BmLaunchPaths& request)
{
    if (!request.files.isEmpty()) DoOpenFiles(request.files);
    if (!request.folder.isEmpty()) {
        // Like files, a folder waits for a modal window to go.
        if (KitIsModalUp())
            m_waitingFolder = request.folder;
        else
            BrowseFolder(request.folder, request.files.isEmpty());
    }
    // The window first, then what names nothing: the alert comes up over it.
    BringForward();
    ShowRequestWarning(BmMissingPathsMessage(request.missing));
}

void BmApplication::BrowseFolder(const QString& folder, bool showBrowser)
{
    if (!WindowController()) return;
    if (showBrowser && BfGetViewMode() == 3) {
        const auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
        m_windows->ChangeViewMode(folders ? folders->GetDefaultMode() : 1, false);
    }
    if (IBmBrowserContainer* container = m_windows->BrowserContainer())
        container->ExpandFolder(KitXpPath(folder));
}

void BmApplication::BringForward()
{
    if (!m_window) return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void BmApplication::DoOpenUntitled()
{
    if (!m_windows || m_windows->HasMainWindow() || !m_running) return;
    m_window = m_windows->OpenMainWindow(m_documentController.get());
    if (!m_window) return;
    m_windowWatcher = std::make_unique<WindowWatcher>(
        m_window,
        [this] { KitPostToMainThread(&m_anchor, [this] { Terminate(); }); },
        [this] { KitPostToMainThread(&m_anchor, [this] { OpenWaitingFiles(); }); });
    m_menuBar = std::make_unique<KitMenuBar>(m_window, &m_chain);
    ChangeMenu();
    m_window->show();
}

BmWindowController* BmApplication::WindowController() const
{
    return m_windows ? m_windows->WindowController() : nullptr;
}

AnnounceController* BmApplication::Notices() const { return m_windows ? m_windows->Notices() : nullptr; }

void BmApplication::AwakeFromNib()
{
    // Sent again whenever another window names the application as its owner.
    if (m_pViewDevelopment) return;
    m_pCheckCommandObservers = std::make_unique<std::vector<IBmCommandValidator*>>();
    m_pTaggedCommandObservers = std::make_unique<std::map<int, std::vector<QPointer<QObject>>>>();
    m_pViewDevelopment = new BfViewDevelopment();

    // A missing profile leaves the bytes empty: the views then build no
    // profile colour space.
    const XpStringT<char> profile = XpGetResourcePath("Vexo_QRB_Internal.icc");
    QFile file(QString::fromUtf8(profile.GetBuffer()));
    if (!profile.IsEmpty() && file.open(QIODevice::ReadOnly)) m_colorspace = file.readAll();

    m_mainMenu = BmMakeMainMenu();
    MakeLightboxmenu();
    m_thumbnailContextMenu = BmMakeThumbnailContextMenu();
}

void BmApplication::MakeLightboxmenu() { m_lightboxMenu = BmMakeLightboxMenu(); }

void BmApplication::ChangeMenuForMode(int32_t mode)
{
    if (!m_menuBar) return;
    m_menuBar->Install(mode == 3 ? m_mainMenu : m_lightboxMenu);
    // The recent documents are listed afresh each time the submenu opens.
    if (QMenu* recent = m_menuBar->FindMenu(kBmTagRecentMenu))
        QObject::connect(recent, &QMenu::aboutToShow, recent, [this, recent] {
            BmFillRecentDocumentsMenu(recent, [this](const QString& path) {
                if (m_documentController) m_documentController->OpenRecentDocument(path);
            });
        });
    m_delegate->MenuBarInstalled();
}

void BmApplication::ChangeMenu() { ChangeMenuForMode(BfGetViewMode()); }

void BmApplication::ChangeViewMode(int32_t mode)
{
    BfChangeViewMode(mode);
    ChangeMenuForMode(mode);
}

void BmApplication::SetFrontTargets(std::function<std::vector<const KitCommandTarget*>()> targets)
{
    m_frontTargets = std::move(targets);
}

void BmApplication::Terminate()
{
    if (!m_running) return;
    BfApplication* application = BfGetApplication();
    // A second request while the first one asks its questions changes nothing.
    if (application->IsQuitting()) return;
    // Under a modal window (the progress of a move the quit key stopped) the
    // quit waits for it to go: ending the event loop beneath it would leave
    // its work running into the tear-down.
    if (KitIsModalUp()) {
        m_quitWaiting = true;
        return;
    }
    application->SetQuitting(true);
    m_delegate->ReceiveCloseAllDocuments();
    // A document left open (cancelled, or its save failed) keeps the
    // application running.
    BfDocumentManager* manager = BfDocumentManager::Get();
    if (manager && manager->GetSummaryCount() != 0) {
        application->SetQuitting(false);
        return;
    }
    QCoreApplication::exit(0);
}

void BmApplication::Shutdown()
{
    KitCheckMainThread("BmApplication::Shutdown");
    if (!m_running) return;
    m_running = false;
    // What the settings files' locks kept out is written now, after one
    // wait in all for a copy that holds them.
    XpCapSettingsLockWaitsOnThisThread(-1);
    XpBoundSettingsLockWaits();
    const struct TornDown {
        ~TornDown() { XpLiftSettingsLockWaitBound(); }
    } lift;
    KitSetCommandUIChecker({});
    m_openRequests.reset();
    BfGetApplication()->SetQuitting(true);
    // The notice windows close (writing their states) and leave the
    // notice command's observers before the framework stops.
    if (m_windows) {
        m_windows->CloseNotices();
        m_windows->MainWindowWillClose();
    }
    m_delegate->ApplicationWillTerminate();
    m_menuBar.reset();
    m_windowWatcher.reset();
    if (m_windows) m_windows->CloseMainWindow(m_documentController.get());
    m_window = nullptr;
    m_waitingFiles.clear();
    m_openLists.clear();
    m_notOpened.clear();
    m_unreadable.clear();
    m_unreadableTimer.reset();
    m_openStep = false;
    m_handOvers.clear();
    m_sortingHandOvers = false;
    m_waitingFolder.clear();
    m_quitWaiting = false;

    m_pCheckCommandObservers.reset();
    m_pTaggedCommandObservers.reset();
    if (m_pViewDevelopment) m_pViewDevelopment->ReleaseView();
    m_pViewDevelopment = nullptr;
    m_colorspace.clear();
    // Every worker and delivery thread is joined here.
    BfDestroyApplication();
}

bool BmApplication::DoOpenFiles(const QStringList& files)
{
    // Unless the first-open notice is what is up, a request waits for the
    // modal window to go.
    if (KitIsModalUp() && !BfDocumentController::IsFirstOpenNoticeWaiting()) {
        m_waitingFiles += files;
        return false;
    }
    OpenFilesNow(files);
    return true;
}

void BmApplication::OpenWaitingFiles()
{
    // The main window's unblocking may reach here while the run that ended
    // is still on its way out: then once it has gone.
    if (KitIsModalUp()) {
        if (m_quitWaiting || !m_waitingFiles.isEmpty() || !m_waitingFolder.isEmpty())
            KitAfterModals(&m_anchor, [this] { OpenWaitingFiles(); });
        return;
    }
    if (std::exchange(m_quitWaiting, false)) {
        Terminate();
        // Nothing more opens when the quit went through.
        if (BfGetApplication()->IsQuitting()) return;
    }
    const QString folder = std::exchange(m_waitingFolder, {});
    const QStringList files = std::exchange(m_waitingFiles, {});
    if (!files.isEmpty()) OpenFilesNow(files);
    if (!folder.isEmpty()) BrowseFolder(folder, files.isEmpty());
}

void BmApplication::OpenFilesNow(const QStringList& files)
{
    // None of them replaces the shown picture: each gets a tab of its own,
    // and the newest is read once the requests stop coming.
    OpenInTabs(
        files,
        [this](const QString& file) {
            (void)m_documentController->OpenDocumentWithContentsOfURL(file);
            return true;
        },
        {});
}

void BmApplication::OpenInTabs(const QStringList& files, std::function<bool(const QString&)> open,
                               std::function<void()> through)
{
    m_openLists.push_back({{files.begin(), files.end()}, std::move(open), std::move(through)});
    // Behind the files already on their way, if any.
    if (!m_openStep) OpenNextFile();
}

void BmApplication::OpenNextFile()
{
    if (!m_running) return;
    m_openStep = true;
    // A tab reads its picture's thumbnail as it is made: opening a long list
    // at once would hold the window for as long, and every tab stays in
    // memory. So one file opens a turn, and no more than the cap; a file
    // that has its tab already only comes forward.
    BfDocumentManager* manager = BfDocumentManager::Get();
    bool opened = false;
    while (!opened && !m_openLists.empty()) {
        if (!m_openLists.front().files.empty()) {
            const QString file = std::move(m_openLists.front().files.front());
            m_openLists.front().files.pop_front();
            if (manager && manager->GetSummaryCount() >= kMostOpenPictures && !manager->FindSummary(KitXpPath(file))) {
                m_notOpened.push_back(file);
            } else {
                // A copy: the open may run an event loop of its own (a
                // question), in which the lists change.
                const std::function<bool(const QString&)> open = m_openLists.front().open;
                opened = open(file);
                if (!m_running || m_openLists.empty()) break;
            }
        }
        if (m_openLists.front().files.empty()) {
            const std::function<void()> through = std::move(m_openLists.front().through);
            m_openLists.pop_front();
            if (through) through();
        }
    }
    if (!m_running) return;
    if (!m_openLists.empty()) {
        // Posted to the event loop itself, not among the kit's calls (which
        // run in batches): the window's own events come first.
        QMetaObject::invokeMethod(&m_anchor, [this] { ContinueOpening(); }, Qt::QueuedConnection);
        return;
    }
    m_openStep = false;
    ShowRequestWarning(BmNotOpenedMessage(std::exchange(m_notOpened, {}), kMostOpenPictures));
    TellUnreadableNow();
}

void BmApplication::TellUnreadable(const QString& path, bool otherKind)
{
    (otherKind ? m_otherKind : m_unreadable).push_back(path);
    if (!m_unreadableTimer) m_unreadableTimer = std::make_unique<KitTimer>([this] { TellUnreadableNow(); });
    if (!m_unreadableTimer->IsActive()) m_unreadableTimer->Start(kUnreadableToldAfterMs);
}

void BmApplication::TellUnreadableNow()
{
    // The files of an opening are told together when it is through.
    if (m_openStep) return;
    if (m_unreadableTimer) m_unreadableTimer->Stop();
    QString message = BmUnreadableFilesMessage(std::exchange(m_unreadable, {}));
    const QString otherKind = BmOtherTiffFilesMessage(std::exchange(m_otherKind, {}));
    if (!otherKind.isEmpty()) message += (message.isEmpty() ? "" : "\n\n") + otherKind;
    ShowRequestWarning(message);
}

void BmApplication::ContinueOpening()
{
    if (KitIsModalUp())
        KitAfterModals(&m_anchor, [this] { ContinueOpening(); });
    else
        OpenNextFile();
}

void BmApplication::AddCommandObserver(QObject* control)
{
    const int tag = control ? KitTag(control) : 0;
    if (tag <= 0 || !m_pTaggedCommandObservers) return;
    (*m_pTaggedCommandObservers)[tag].emplace_back(control);
}

void BmApplication::RemoveCommandObserver(QObject* control)
{
    const int tag = control ? KitTag(control) : 0;
    if (tag <= 0 || !m_pTaggedCommandObservers) return;
    const auto found = m_pTaggedCommandObservers->find(tag);
    if (found == m_pTaggedCommandObservers->end()) return;
    std::vector<QPointer<QObject>>& controls = found->second;
    const auto first = std::find(controls.begin(), controls.end(), control);
    if (first != controls.end()) controls.erase(first);
}

void BmApplication::AddCheckCommandObserver(IBmCommandValidator* validator)
{
    if (validator && m_pCheckCommandObservers) m_pCheckCommandObservers->push_back(validator);
}

void BmApplication::CheckCommandUI(QObject* sender)
{
    KitCheckMainThread("BmApplication::CheckCommandUI");
    if (!m_pTaggedCommandObservers || !m_pCheckCommandObservers) return;
    for (const auto& [tag, controls] : *m_pTaggedCommandObservers) {
        bool enabled = true;
        bool checked = false;
        bool handled = false;
        for (IBmCommandValidator* validator : *m_pCheckCommandObservers)
            if (validator->ValidateCommandUI(sender, tag, &enabled, &checked)) {
                handled = true;
                break;
            }
        for (const QPointer<QObject>& control : controls) {
            if (!control) continue;
            // Only plain push buttons show a state; kinds of their own draw it.
            if (control->metaObject() == &QPushButton::staticMetaObject) {
                auto* button = static_cast<QPushButton*>(control.data());
                button->setCheckable(true);
                button->setChecked(checked);
            }
            if (auto* widget = qobject_cast<QWidget*>(control))
                widget->setEnabled(handled && enabled);
            else if (auto* action = qobject_cast<QAction*>(control))
                action->setEnabled(handled && enabled);
        }
    }
}

void BmApplication::WatchTimeZoneFiles(const QStringList& paths)
{
    m_timeZoneStates.clear();
    m_timeZoneWatcher = std::make_unique<QFileSystemWatcher>();
    // The folders too: a file replaced by another (as a new link) is seen
    // there, and the file itself watched again.
    for (const QString& path : paths) {
        m_timeZoneStates[path] = FileState(path);
        if (QFileInfo::exists(path)) m_timeZoneWatcher->addPath(path);
        m_timeZoneWatcher->addPath(QFileInfo(path).absolutePath());
    }
    QFileSystemWatcher* watcher = m_timeZoneWatcher.get();
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, [this] { OnTimeZoneChanged(); });
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, [this] { OnTimeZoneChanged(); });
}

void BmApplication::OnTimeZoneChanged()
{
    bool changed = false;
    for (auto& [path, known] : m_timeZoneStates) {
        const QString state = FileState(path);
        if (state != known) {
            known = state;
            changed = true;
        }
        if (QFileInfo::exists(path) && !m_timeZoneWatcher->files().contains(path)) m_timeZoneWatcher->addPath(path);
    }
    if (!changed || !BfIsApplicationCreated() || BfIsApplicationTerminating()) return;
    // The C library reads the zone again, so local times follow it.
    tzset();
    BfPostNotification(XpSharedPtr<BfNotification>(
        new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), bfNotificationTimePreferencesChanged,
                                   XpSharedPtr<BfObject>(), false, true)));
}
