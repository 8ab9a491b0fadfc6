#pragma once
// What the paths of `tavrin [FOLDER|FILE...]` ask for, at start and when a
// later copy hands them over: the folder to browse (the first folder given;
// further folders are passed over), the files to open (in the order given)
// and the paths that name nothing, which the user is told about.
//
// Relative paths are taken from the current folder. A path that names no
// file but an open request whose path part does (a file followed by
// "?Version=2", percent-encoded) counts as a file.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include "framework/strings/BfMessages.h"

struct BmLaunchPaths {
    QString folder;       // empty: none given
    QStringList files;
    QStringList missing;  // absolute
};

BmLaunchPaths BmSortLaunchPaths(const QStringList& paths);
// The same, adding to what *sorted holds (a folder it has stays): a long
// list sorted a part at a time.
void BmAddLaunchPaths(const QStringList& paths, BmLaunchPaths* sorted);

// The message for a path that names nothing, as the window shows it.
QString BmMissingPathMessage(const QString& path);

// The one message for all the paths of a request that name nothing: the
// message above for one; for several the first kBmMissingPathsNamed of them,
// one a line, and how many more there are. Empty for none.
constexpr int kBmMissingPathsNamed = int(kBfNamesListed);
QString BmMissingPathsMessage(const QStringList& paths);
// The message for the files of a request that were not opened, since the
// most pictures that may be open (`most`) were: the paths named as above.
// Empty for none.
QString BmNotOpenedMessage(const QStringList& paths, unsigned most);
// The message for files that are no pictures the program opens: the one
// file by its name, several named as above. Empty for none.
QString BmUnsupportedFilesMessage(const QStringList& paths);
// The same for files whose pictures cannot be read (damaged).
QString BmUnreadableFilesMessage(const QStringList& paths);
// The same for TIFF files of a kind the program does not open (not damaged).
QString BmOtherTiffFilesMessage(const QStringList& paths);
// Before the application is up (a later copy that ends without a window of
// its own): the message of the key, a template taking one text, with the
// path put in, from the program's string table read for it. Empty when the
// table cannot be read.
QString BmMessageBeforeStart(const char* key, const QString& path);
