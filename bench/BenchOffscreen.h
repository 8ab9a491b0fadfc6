#pragma once
// What the window benchmarks share: a Qt application on the offscreen
// platform with the kit's main-thread pump, and a wait that keeps the event
// loop turning.

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include "ui/kit/KitMainThread.h"

class BenchOffscreenApplication {
public:
    BenchOffscreenApplication() : m_application((qputenv("QT_QPA_PLATFORM", "offscreen"), m_argc), m_argv) {}

private:
    int m_argc = 1;
    char m_name[6] = "bench";
    char* m_argv[2] = {m_name, nullptr};
    QApplication m_application;
    KitMainThreadPump m_pump;
};

// Runs the event loop until `done` says so.
template <class Done>
void BenchSpin(Done done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
