#pragma once
// The File menu's recent documents: the pictures opened in the edit window,
// newest first, at most kBmMaxRecentDocuments of them, kept in the user
// defaults so that they outlast the session. Main thread.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QMenu;

constexpr int kBmMaxRecentDocuments = 10;

// The list as stored, newest first.
QStringList BmRecentDocuments();
// Puts the path first (once), dropping the oldest beyond the limit.
void BmNoteRecentDocument(const QString& path);
void BmClearRecentDocuments();

// Fills the submenu with the list (each item shows the file's name and
// opens the path through `open`), then a separator and the clearing item,
// which is disabled when the list is empty.
void BmFillRecentDocumentsMenu(QMenu* menu, const std::function<void(const QString&)>& open);
