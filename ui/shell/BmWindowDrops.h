#pragma once
// Picture files dropped on the main window in the edit mode open as every
// request opens files: each in a tab of its own, one an event-loop turn, no
// more than may be open at once (the rest named in one message); once
// through, the first new tab is shown. The files the program cannot open
// are named in one alert, never from inside the drop. A symbolic link
// counts as the file it leads to. Main thread.

#include <QtCore/QString>
#include <QtCore/QStringList>

class BmWindowController;
class QMimeData;

// The end of the path's chain of symbolic links; the path itself when it is
// no link or its target is missing.
QString BmResolveAliasPath(const QString& path);
// A file (not a folder) whose type is in the program's table of supported
// files.
bool BmIsOpenableImagePath(const QString& path);
// Drops are taken in the edit mode while no modal window is up, and only of
// local files. Whether the drag may end here: at least one dropped file can
// be opened.
bool BmDraggingEntered(const QMimeData* data);
// Opens the dropped files in the window's tabs; false when the drop is
// refused.
bool BmPerformDragOperation(const QMimeData* data, BmWindowController* controller);
// The one modal alert that the files are no pictures the program opens;
// nothing for none.
void BmShowUnsupportedFilesAlert(const QStringList& paths);
