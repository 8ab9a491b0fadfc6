#pragma once
// File paths across the Qt boundary. A path is bytes; a QString is text. Qt's
// own conversions (QFile::decodeName, QString::fromUtf8) turn every byte that
// is no UTF-8 into U+FFFD and drop a U+FEFF at the start, so a Latin-1 name
// ("caf\xE9") could never be found again. Paths cross here instead, without
// loss: valid UTF-8 becomes its characters, and each byte of a sequence that
// is no UTF-8 becomes the lone surrogate U+DC00 + byte (U+DC80..U+DCFF, which
// no valid name decodes to), turned back into that byte on the way out. A
// QString holding such a path is for handing paths on; Qt's file classes
// (QFileInfo, QFile, QDir) encode it lossily and must not be given it. On
// screen, KitPathForDisplay shows each such byte as U+FFFD.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include "platform/strings/XpString.h"

QString KitPathFromBytes(const QByteArray& bytes);
QString KitPathFromXp(const XpStringT<char>& path);
QByteArray KitPathBytes(const QString& path);
XpStringT<char> KitXpPath(const QString& path);
// The path as the user sees it: U+FFFD for each byte that is no UTF-8.
QString KitPathForDisplay(const QString& path);
// The last component, for display.
QString KitDisplayFileName(const QString& path);
// A file URL (as drags and drops carry them) for an absolute path, holding
// its bytes, and the path such a URL names (empty for any other URL).
QUrl KitUrlFromPath(const QString& path);
QString KitPathFromUrl(const QUrl& url);
// The absolute form of a path that names what the file system names: a
// relative path is taken from the current folder, and the folders on the
// way are resolved through the file system (links followed, then "." and
// ".."), as far as they are folders; from the first that is not (missing,
// a file, a dangling link or a loop) the rest is kept as written, so the
// path names nothing as it did for the kernel. The last name is kept as
// given, a link's too. Doubled separators go; a trailing one goes after a
// folder and stays after anything else ("file/" names nothing).
QString KitAbsolutePath(const QString& path);
