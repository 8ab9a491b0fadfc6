#include "ui/kit/KitModal.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <vector>

#include "ui/kit/KitMainThread.h"

namespace {

struct ModalRun {
    QPointer<QWidget> window;
    QEventLoop loop;
    int code = kKitModalAborted;
    bool stopped = false;

    void Stop(int stopCode)
    {
        if (stopped) return;
        stopped = true;
        code = stopCode;
        loop.exit();
    }
};

// Innermost last; main thread only.
std::vector<ModalRun*> g_runs;

// Ends a run whose window leaves without a stop.
class LeaveWatcher : public QObject {
public:
    explicit LeaveWatcher(ModalRun* run) : m_run(run) { run->window->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) m_run->Stop(kKitModalAborted);
        return false;
    }

private:
    ModalRun* const m_run;
};

}  // namespace

int KitRunModal(QWidget* window)
{
    KitCheckMainThread("KitRunModal");
    if (!window) return kKitModalAborted;
    // Modality takes effect when a window is shown.
    if (window->isVisible()) window->hide();
    ModalRun run;
    run.window = window;
    const Qt::WindowModality modality = window->windowModality();
    window->setWindowModality(Qt::ApplicationModal);
    LeaveWatcher watcher(&run);
    const QMetaObject::Connection destroyed =
        QObject::connect(window, &QObject::destroyed, &watcher, [&run] { run.Stop(kKitModalAborted); });
    g_runs.push_back(&run);
    window->show();
    window->raise();
    window->activateWindow();
    if (!run.stopped) run.loop.exec();
    g_runs.pop_back();
    QObject::disconnect(destroyed);
    if (run.window) {
        run.window->removeEventFilter(&watcher);
        run.window->hide();
        run.window->setWindowModality(modality);
    }
    return run.code;
}

void KitStopModal(int code)
{
    if (!g_runs.empty()) g_runs.back()->Stop(code);
}

bool KitIsModalUp() { return !g_runs.empty() || QApplication::activeModalWidget() != nullptr; }

QWidget* KitModalWindow()
{
    if (!g_runs.empty()) return g_runs.back()->window;
    return QApplication::activeModalWidget();
}
