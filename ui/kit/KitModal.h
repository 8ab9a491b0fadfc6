#pragma once
// Modal windows: a window runs as the application's modal window in a nested
// event loop until someone stops it with a code, which the run returns. Runs
// nest; a stop ends the innermost shown. While one runs, "a modal window is up":
// command validation disables what must wait, and open requests are refused.

#include <QtCore/QPointer>

#include <functional>

class QWidget;

enum : int {
    kKitModalStopped = -1000,  // KitStopModal without a code of its own
    kKitModalAborted = -1001,  // the window was closed, hidden or destroyed without a stop
};

// Main thread: shows the window application-modal and returns the code it was
// stopped with. Calls queued for the main thread keep running meanwhile. The
// window is hidden when it is stopped (unless it is gone).
int KitRunModal(QWidget* window);
// The same for an alert: alerts show one at a time, in the order they were
// asked for. One asked for while the user looks at another waits, unseen,
// until that one is answered; one asked for over another modal window shows
// at once (that window may be waiting for it).
int KitRunModalAlert(QWidget* window);
// Ends the innermost run shown with the code; nothing when no run is under way.
void KitStopModal(int code = kKitModalStopped);
// Whether a modal window is up: a run of KitRunModal, or any other
// application-modal widget of Qt's.
bool KitIsModalUp();
// Runs `then` on the main thread, unless `guard` is gone by then: at once
// (posted) when no modal window is up, otherwise after the last run of
// KitRunModal has returned and its caller has gone on.
void KitAfterModals(QPointer<QObject> guard, std::function<void()> then);
// The window of the innermost run shown, else Qt's active modal widget, else null.
QWidget* KitModalWindow();
