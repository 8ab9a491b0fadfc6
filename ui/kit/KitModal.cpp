#include "ui/kit/KitModal.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "ui/kit/KitMainThread.h"

namespace {

void ShowNextAlert();

struct ModalRun {
    QPointer<QWidget> window;
    QEventLoop loop;
    int code = kKitModalAborted;
    bool stopped = false;
    bool alert = false;
    bool shown = false;

    void Stop(int stopCode)
    {
        if (stopped) return;
        stopped = true;
        code = stopCode;
        // Off the screen at once: an outer run's loop ends only once the
        // inner ones have, and its window must not linger meanwhile.
        if (window) window->hide();
        loop.exit();
        if (shown) ShowNextAlert();
    }
};

// Innermost last; main thread only.
std::vector<ModalRun*> g_runs;
// Alerts asked for while another was up, in the order asked.
std::deque<ModalRun*> g_waitingAlerts;
// What waits for the last run to return (KitAfterModals).
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> g_afterModals;

// The innermost run that was shown: the one the user can see and answer,
// or, with `ended`, one that was answered and has yet to return.
ModalRun* InnermostShown(bool ended = false)
{
    for (auto run = g_runs.rbegin(); run != g_runs.rend(); ++run)
        if ((*run)->shown && (ended || !(*run)->stopped)) return *run;
    return nullptr;
}

void Show(ModalRun* run)
{
    run->shown = true;
    run->window->show();
    run->window->raise();
    run->window->activateWindow();
}

// An alert waits while the user is looking at another; one that came up over
// a dialog shows at once, since that dialog waits for it.
bool AlertMustWait()
{
    const ModalRun* shown = InnermostShown();
    return shown && shown->alert;
}

void ShowNextAlert()
{
    while (!g_waitingAlerts.empty() && !AlertMustWait()) {
        ModalRun* next = g_waitingAlerts.front();
        g_waitingAlerts.pop_front();
        if (!next->stopped && next->window) Show(next);
    }
}

// Ends a run whose window leaves without a stop.
class LeaveWatcher : public QObject {
public:
    explicit LeaveWatcher(ModalRun* run) : m_run(run) { run->window->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && m_run->shown) m_run->Stop(kKitModalAborted);
        return false;
    }

private:
    ModalRun* const m_run;
};

// The window that gets the keys back when a modal one goes: the one the user
// was in, else the one it came up over, else the program's only window. A
// desktop without a window manager hands the focus to no one, and the quit
// key would then reach nothing; nothing is active either when a window shown
// a moment ago has yet to hear that it is (an alert at start).
QWidget* WindowToGoBackTo(const QWidget* modal)
{
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (const QWidget* parent = modal->parentWidget()) return parent->window();
    QWidget* only = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == modal || !window->isVisible() || window->windowType() != Qt::Window) continue;
        if (only) return nullptr;
        only = window;
    }
    return only;
}

int RunModal(QWidget* window, bool alert)
{
    KitCheckMainThread("KitRunModal");
    if (!window) return kKitModalAborted;
    // Modality takes effect when a window is shown.
    if (window->isVisible()) window->hide();
    const QPointer<QWidget> before = WindowToGoBackTo(window);
    ModalRun run;
    run.window = window;
    run.alert = alert;
    const Qt::WindowModality modality = window->windowModality();
    window->setWindowModality(Qt::ApplicationModal);
    LeaveWatcher watcher(&run);
    const QMetaObject::Connection destroyed =
        QObject::connect(window, &QObject::destroyed, &watcher, [&run] { run.Stop(kKitModalAborted); });
    const bool wait = alert && AlertMustWait();
    g_runs.push_back(&run);
    if (wait)
        g_waitingAlerts.push_back(&run);
    else
        Show(&run);
    if (!run.stopped) run.loop.exec();
    g_waitingAlerts.erase(std::remove(g_waitingAlerts.begin(), g_waitingAlerts.end(), &run), g_waitingAlerts.end());
    g_runs.erase(std::remove(g_runs.begin(), g_runs.end(), &run), g_runs.end());
    QObject::disconnect(destroyed);
    if (run.window) {
        run.window->removeEventFilter(&watcher);
        run.window->hide();
        run.window->setWindowModality(modality);
    }
    // Posted: the caller of this run goes on first.
    if (!KitIsModalUp())
        for (auto& [guard, then] : std::exchange(g_afterModals, {})) KitPostToMainThread(std::move(guard), std::move(then));
    const QWidget* active = QApplication::activeWindow();
    if (before && before != window && before->isVisible() && (!active || !active->isVisible())) {
        before->activateWindow();
        // Qt learns of the activation from the desktop's focus event, and
        // none comes when the focus is on that window already: it went there
        // while the modal window was up (a click, a window manager's choice)
        // and Qt's hand-back to the modal window was refused. Qt would then
        // know no active window, and without one no shortcut, the quit key
        // among them, works. The focus event that may follow says the same.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(before);
        QT_WARNING_POP
    }
    return run.code;
}

}  // namespace

int KitRunModal(QWidget* window) { return RunModal(window, false); }

int KitRunModalAlert(QWidget* window) { return RunModal(window, true); }

void KitStopModal(int code)
{
    // An alert still waiting for its turn is not what anyone stops; a run
    // stopped twice keeps its first code.
    if (ModalRun* run = InnermostShown(true)) run->Stop(code);
}

bool KitIsModalUp() { return !g_runs.empty() || QApplication::activeModalWidget() != nullptr; }

void KitAfterModals(QPointer<QObject> guard, std::function<void()> then)
{
    KitCheckMainThread("KitAfterModals");
    if (KitIsModalUp())
        g_afterModals.emplace_back(std::move(guard), std::move(then));
    else
        KitPostToMainThread(std::move(guard), std::move(then));
}

QWidget* KitModalWindow()
{
    if (const ModalRun* run = InnermostShown()) return run->window;
    return QApplication::activeModalWidget();
}
