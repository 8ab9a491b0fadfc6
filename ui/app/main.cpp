// The tavrin executable: the Qt application, the kit's main-thread pump and
// one run of the application.
//
//   tavrin [--screenshot FILE] [FOLDER|FILE...]
//
// --screenshot FILE: once the main window shows, saves a picture of it as a PNG
// file and then quits through the Quit command, as a user would.

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtGui/QPixmap>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <cstdio>

#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/shell/BmApplication.h"
#include "ui/shell/BmOpenRequests.h"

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
        m_timer.Start(0);
    }

    void SaveAndQuit()
    {
        const QPixmap picture = m_application->MainWindow()->grab();
        if (picture.isNull() || !picture.save(m_path, "PNG")) {
            std::fprintf(stderr, "tavrin: could not save the screenshot to %s\n", qPrintable(m_path));
            m_failed = true;
        }
        m_application->Commands().Perform(KitCommand{"terminate", 0, nullptr});
    }

    BmApplication* const m_application;
    const QString m_path;
    KitTimer m_timer{[this] { SaveAndQuit(); }};
    bool m_failed = false;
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
    const QStringList arguments = QApplication::arguments();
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
    // Folders are the browser's to show; files are open requests.
    QStringList files;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir())
            std::fprintf(stderr, "tavrin: showing a folder given on the command line is not available yet\n");
        else
            files.push_back(path);
    }
    if (!files.isEmpty() && BmOpenRequestChannel::SendToRunningCopy(files)) return 0;

    KitMainThreadPump pump;
    // The batch dialog's View shows the chosen settings file in this window.
    ParameterSettingsInstallBatchViewer();
    BmApplication tavrin;
    if (!tavrin.Launch(files)) return 1;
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
