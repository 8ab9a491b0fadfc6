#pragma once
// Revalidation of the command user interface (menu items and toolbar buttons
// that stand for commands) after a control changed what they may do. Controls
// ask for it; the application installs what does it. Main thread.

#include <functional>

class QObject;

// Installs the revalidation (empty: none); the sender is the control or
// palette that asks.
void KitSetCommandUIChecker(std::function<void(QObject* sender)> checker);
// Asks for a revalidation; nothing when none is installed.
void KitCheckCommandUI(QObject* sender);
