// The tavrin executable: the Qt application, the kit's main-thread pump and
// one run of the application.
//
//   tavrin [--screenshot FILE] [FOLDER|FILE...]
//
// FOLDER: the browser opens at it (the first folder given); FILE: opened in
// the edit window. A path that names nothing is reported and left out.
//
// One copy runs per user: started while a copy runs, the program hands its
// paths to that copy (with none, that copy's window comes forward) and ends
// with status 0 (1 when the running copy does not answer, which the user is
// told in a window).
//
// --screenshot FILE: once the main window shows (in the browser, once the
// pictures in view have their thumbnails; in the edit mode, once the picture
// shows or a question about it is up, drawn over the window), saves a
// picture of it as a PNG file and then quits through the Quit command, as a
// user would (a question is closed first). Such a run never hands over: with
// a copy running it runs beside it.

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEvent>
#include <QtCore/QStringList>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "browser/folder/BcFolderTree.h"
#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/core/BmOpenRequests.h"
#include "ui/shell/BmWindowController.h"
#include "ui/kit/KitPaths.h"

namespace {

// Waits for the main window to be exposed on the screen, then takes the picture
// after the paint that follows and quits.
class Screenshot : public QObject {
public:
    Screenshot(BmApplication* application, QString path) : m_application(application), m_path(std::move(path)) {}

    void Arm()
    {
        QWindow* window = m_application->MainWindow()->windowHandle();
        if (window && window->isExposed())
            Take();
        else if (window)
            window->installEventFilter(this);
    }

    bool Failed() const { return m_failed; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            Take();
        }
        return false;
    }

private:
    void Take()
    {
        // After the expose event under way, so the window has painted.
        m_waited = QDeadlineTimer(kLongestSettleMs);
        m_timer.Start(0);
    }

    static constexpr int64_t kSettleStepMs = 100;
    static constexpr int64_t kLongestSettleMs = 60000;

    // Until the window shows what the user came for: in the browser, the
    // folder's items with the thumbnails of those in view; in the edit mode,
    // the picture or what stands behind the question asked before it shows.
    bool Settled() const
    {
        if (m_waited.hasExpired() || KitModalWindow()) return true;
        if (BfGetViewMode() == 3) {
            const auto* pane = m_application->MainWindow()->findChild<QWidget*>(QStringLiteral("imageViewMain"));
            return pane && pane->isVisible();
        }
        CBcThumbnailBrowser* shown = m_application->Parts().ThumbnailBrowser();
        const BfConfiguration* configuration = BfGetConfiguration();
        if (!shown || !configuration) return true;
        const std::string folder = configuration->GetCurrentFolder().GetBuffer();
        if (folder.empty()) return true;
        if (!BcIsSameFolder(folder, shown->GetFolderPath().GetBuffer())) return false;
        int32_t pictures = 0;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error))
            if (BcIsSupportedImageFile(XpStringT<char>(entry->path().c_str()))) ++pictures;
        if (shown->GetTotalItemCount() < pictures || (pictures > 0 && shown->GetItemCount() == 0)) return false;
        // What the grid draws: the items it has laid out in view.
        const BmWindowController* controller = m_application->WindowController();
        const auto* container = controller ? dynamic_cast<LightboxViewController*>(controller->GetLightboxView()) : nullptr;
        if (!container) return true;
        const ThumbnailGridController& grid = container->getThumbnailView()->getThumbnailView()->Controller();
        const _RANGE visible = grid.VisibleRange();
        if (grid.IsChangedFolder() || (shown->GetItemCount() > 0 && visible.stop < std::max(0, visible.start)))
            return false;
        for (int32_t i = std::max(0, visible.start); i <= visible.stop && i < shown->GetItemCount(); ++i) {
            const XpSharedPtr<BcThumbnailItem> item = shown->GetItem(i).lock();
            if (!item || (!item->HasThumbnail() && !item->IsUnreadable())) return false;
        }
        return true;
    }

    void SaveAndQuit()
    {
        if (!Settled()) {
            m_timer.Start(kSettleStepMs);
            return;
        }
        QMainWindow* window = m_application->MainWindow();
        QPixmap picture = window->grab();
        if (QWidget* question = KitModalWindow(); question && !picture.isNull()) {
            QPainter painter(&picture);
            painter.drawPixmap(question->frameGeometry().topLeft() - window->geometry().topLeft(), question->grab());
        }
        if (picture.isNull() || !picture.save(m_path, "PNG")) {
            std::fprintf(stderr, "tavrin: could not save the screenshot to %s\n", qPrintable(m_path));
            m_failed = true;
        }
        // A quit waits for an open question; the run answers it as a user
        // closing it would.
        if (KitModalWindow()) KitStopModal();
        m_application->Commands().Perform(KitCommand{"terminate", 0, nullptr});
    }

    BmApplication* const m_application;
    const QString m_path;
    KitTimer m_timer{[this] { SaveAndQuit(); }};
    bool m_failed = false;
    QDeadlineTimer m_waited;
};

int Usage()
{
    std::fprintf(stderr, "usage: tavrin [--screenshot FILE] [FOLDER|FILE...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The menu bar belongs to the main window, which swaps it by view mode;
    // it is not exported to a desktop-wide menu (which would also start a
    // session-bus connection).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    // Closing the main window is a quit request that may be refused (an
    // unsaved picture); the application decides when the event loop ends.
    QApplication::setQuitOnLastWindowClosed(false);

    QString screenshotPath;
    QStringList paths;
    // QApplication took its own options out of argv. The paths are taken
    // from the bytes themselves: QApplication::arguments() would turn a name
    // that is no UTF-8 into one that names nothing.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(KitPathFromBytes(QByteArray(argv[i])));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--screenshot")) {
            if (++i >= arguments.size()) return Usage();
            screenshotPath = arguments[i];
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            Usage();
            return 0;
        } else if (argument.startsWith(QLatin1String("--"))) {
            return Usage();
        } else {
            paths.push_back(argument);
        }
    }
    for (const QString& missing : BmSortLaunchPaths(paths).missing)
        std::fprintf(stderr, "tavrin: %s: no such file or folder\n", KitPathBytes(missing).constData());
    auto channel = std::make_unique<BmOpenRequestChannel>();
    const BmOpenRequestChannel::Start start =
        screenshotPath.isEmpty() ? channel->Open(paths)
                                 : (channel->Listen() ? BmOpenRequestChannel::Start::Owner
                                                      : BmOpenRequestChannel::Start::Unavailable);
    switch (start) {
    case BmOpenRequestChannel::Start::HandedOver: return 0;
    case BmOpenRequestChannel::Start::NoAnswer: {
        std::fprintf(stderr, "tavrin: the copy of the program that is running (it holds %s) does not answer\n",
                     KitPathBytes(BmOpenRequestChannel::LockPath()).constData());
        // Started from the desktop, nobody reads the standard error: the
        // user is told in a window too.
        KitAlert alert;
        alert.kind = KitAlert::Warning;
        alert.message = BmMessageBeforeStart("Messages/RunningCopyNoAnswer", BmOpenRequestChannel::LockPath());
        if (!alert.message.isEmpty()) (void)KitRunAlert(alert);
        return 1;
    }
    case BmOpenRequestChannel::Start::Owner:
    case BmOpenRequestChannel::Start::Unavailable: break;
    }

    KitMainThreadPump pump;
    // The batch dialog's View shows the chosen settings file in this window.
    ParameterSettingsInstallBatchViewer();
    BmApplication tavrin;
    // Unless it owns the channel, this copy hears no later one.
    tavrin.SetOpenRequestChannel(std::move(channel));
    if (!tavrin.Launch(paths)) return 1;
    std::unique_ptr<Screenshot> screenshot;
    if (!screenshotPath.isEmpty()) {
        screenshot = std::make_unique<Screenshot>(&tavrin, screenshotPath);
        screenshot->Arm();
    }
    const int status = QApplication::exec();
    tavrin.Shutdown();
    if (screenshot && screenshot->Failed()) return 1;
    return status;
}
