#pragma once
// What an open request names. A request is a path, optionally followed by
// "?" and key=value pairs separated by "&" ("Command" and "Version"); the
// path and the values are percent-encoded. A file whose extension is ".lbx"
// (any letter case) is a hand-over file written by the sibling browser
// program: its text is "TAVLB:" followed by such a request.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>

// The most bytes one open request may take, on the open-request channel (a
// list of paths) as in a hand-over file (one path and its query): more than
// any list of paths a command line can carry.
inline constexpr qint64 kBmLargestOpenRequest = qint64(4) << 20;
// A hand-over file larger than this (the prefix, the largest request and a
// line end) is refused without being read.
inline constexpr qint64 kBmLargestHandOverFile = 6 + kBmLargestOpenRequest + 2;

struct BmOpenTarget {
    QString path;
    int32_t command = 0;   // read, not used
    int32_t version = -1;  // -1: the file's own current version
};

// "%" and two characters become one byte (high four bits from the first,
// low from the second; a character that is not a hexadecimal digit counts as
// 0); a "%" among the last two bytes and every other byte are copied.
QByteArray BmPercentDecode(const QByteArray& text);
// The value of the key (exact case) in the query after the first "?": an
// occurrence counts only right after "?" or "&" and right before "=". Empty
// when missing.
QByteArray BmQueryValue(const QByteArray& text, const QByteArray& key);
// Splits a request into its decoded path, Command and Version.
BmOpenTarget BmParseOpenTarget(const QByteArray& text);

// Whether the path names a hand-over file.
bool BmIsHandOverFile(const QString& path);

enum class BmHandOver {
    Accepted,  // *target holds the request after the prefix
    Refused,   // unreadable, too short, too large or another prefix: the file stays
};
// Reads a hand-over file. A line end closing the text belongs to the file,
// not to the path, and is dropped.
BmHandOver BmReadHandOver(const QString& path, QByteArray* target);
