#pragma once
// Picture files dropped on the main window in the edit mode: each opens in a
// tab of its own and the first new tab is shown; a file the program cannot
// open is answered with the unsupported-file alert, once the drop has ended.
// A symbolic link counts as the file it leads to. Main thread.

#include <QtCore/QString>

class BmDocument;
class QMimeData;

// The end of the path's chain of symbolic links; the path itself when it is
// no link or its target is missing.
QString BmResolveAliasPath(const QString& path);
// A file (not a folder) whose type is in the program's table of supported
// files.
bool BmIsOpenableImagePath(const QString& path);
// Drops are taken in the edit mode while no modal window is up, and only of
// local files.
bool BmDropAllowed(const QMimeData* data);
// Whether the drag may end here: at least one dropped file can be opened.
bool BmDraggingEntered(const QMimeData* data);
// Opens the dropped files in the document's tabs; false when the drop is
// refused.
bool BmPerformDragOperation(const QMimeData* data, BmDocument* document);
// The modal alert that the file (named by its last path component) is no
// picture the program opens.
void BmShowUnsupportedFileAlert(const QString& path);
