#pragma once
// Sending the edit window's picture to a registered application: the
// send-to submenu, rebuilt from the registered applications, and the command
// that writes the picture for the application and starts it with the written
// file. Main thread.

#include <QtCore/QString>

#include <vector>

#include "document/document/BfDocument.h"
#include "platform/sync/XpSharedPtr.h"
#include "ui/kit/KitMenu.h"

class QMenu;

// Tags of the send-to items: 604 for the first registered application, up
// to 608 (three from the settings dialog and two from the first-start
// search).
inline constexpr int kBmFirstSendToTag = 604;
inline constexpr int kBmLastSendToTag = 608;

// The items of the send-to submenu: one per registered application ("Send
// to NAME"), tagged from 604 up; without any, a single item with the kept
// title and no command.
std::vector<KitMenuItem> BmSendToMenuItems(const QString& keptTitle);
// Rebuilds the submenu in place. The first time, the title of its item 604
// is kept in *keptTitle (the text shown while nothing is registered).
void BmUpdateSendToMenu(QMenu* menu, QString* keptTitle, const KitCommandChain* chain);

// The picture to the registered application of the tag: its development is
// stopped, the file written under the progress dialog into the export
// folder, and the application started directly (no shell) with the file's
// path as its one argument. A missing application is reported before
// anything is written; a write that fails or is aborted, or an application
// that does not start, leaves no output behind (it goes to the Trash). The
// development starts again when it was running.
void BmSendToRegisteredApplication(const XpSharedPtr<BfDocument>& document, int tag);
