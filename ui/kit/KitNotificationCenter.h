#pragma once
// Named notifications between the program's windows, without an object: a
// window that wants to hear of something another window does observes its
// name; the other posts it. Observers run on the main thread, in the order
// they registered, each only while its guard lives.

#include <QtCore/QPointer>

#include <functional>
#include <string>

class QObject;

// Main thread: `call` runs for every later post of `name` while `guard` exists.
void KitObserveNotification(const std::string& name, QObject* guard, std::function<void()> call);
// Any thread: the name's observers run on the main thread's event loop.
void KitPostNotification(const std::string& name);
