/*
 * Turns the text of an open request into a path and two numbers, and takes such a request out of a
 * hand-over file. BmReadHandOver returns the request still percent-encoded; BmParseOpenTarget cuts
 * it at the first "?" and decodes the pieces afterwards, so an encoded "?" or "&" stays part of
 * the path or value it stands in. Nothing is kept between calls, and a missing value ends in a
 * fallback rather than an error.
 */
#include "ui/core/BmOpenTarget.h"

#include <QtCore/QFile>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/XpRegularFile.h"
#include "ui/kit/KitPaths.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kHandOverPrefix[] = "TAVLB:";
static_assert(sizeof(kHandOverPrefix) - 1 == 6, "the largest hand-over file counts a six-byte prefix");
constexpr qsizetype kHandOverPrefixLength = sizeof(kHandOverPrefix) - 1;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

int32_t IntegerValue(const QByteArray& value, int32_t fallback)
{
    // A missing key and a key with nothing after "=" both arrive here as empty: "Version=" gives
    // the fallback -1, while "Version=abc" gives 0.
    if (value.isEmpty()) return fallback;
    // Leading digits with an optional sign, as atoi reads them.
    return static_cast<int32_t>(std::atoi(value.constData()));
}

}  // namespace

QByteArray BmPercentDecode(const QByteArray& text)
{
    QByteArray decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // In "a%41" the "%" is at 1 and 1 + 2 < 4, so "A" is decoded; in "%4" the test 0 + 2 < 2
        // fails and both bytes are copied.
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded.append(static_cast<char>((HexValue(text[i + 1]) << 4) | HexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.append(text[i]);
        }
    }
    return decoded;
}

QByteArray BmQueryValue(const QByteArray& text, const QByteArray& key)
{
    const qsizetype query = text.indexOf('?');
    if (query < 0 || key.isEmpty()) return {};
    // A hit inside a longer name is passed over: in "?XCommand=1&Command=2" the first "Command"
    // follows an "X", so the search goes on and returns "2".
    for (qsizetype at = text.indexOf(key, query); at >= 0; at = text.indexOf(key, at + 1)) {
        const char before = text[at - 1];
        const qsizetype end = at + key.size();
        if ((before != '?' && before != '&') || end >= text.size() || text[end] != '=') continue;
        const qsizetype next = text.indexOf('&', end + 1);
        return BmPercentDecode(text.mid(end + 1, next < 0 ? -1 : next - end - 1));
    }
    return {};
}

BmOpenTarget BmParseOpenTarget(const QByteArray& text)
{
    BmOpenTarget target;
    const qsizetype query = text.indexOf('?');
    target.path = KitPathFromBytes(BmPercentDecode(query < 0 ? text : text.left(query)));
    target.command = IntegerValue(BmQueryValue(text, "Command"), 0);
    target.version = IntegerValue(BmQueryValue(text, "Version"), -1);
    return target;
}

bool BmIsHandOverFile(const QString& path)
{
    // Without a slash lastIndexOf gives -1 and the whole text is the name. A dot in a folder's
    // name does not count, as the folders are cut off first.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot).compare(QLatin1String(".lbx"), Qt::CaseInsensitive) == 0;
}

BmHandOver BmReadHandOver(const QString& path, QByteArray* target)
{
    // Only a regular file is read: a FIFO named so would hold the window.
    const int fd = XpOpenRegularFile(KitPathBytes(path).constData());
    if (fd < 0) return BmHandOver::Refused;
    // A file larger than any request is no hand-over: it is refused by its
    // size, before a byte of it is read.
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || status.st_size > kBmLargestHandOverFile) {
        if (status.st_size > kBmLargestHandOverFile)
            std::fprintf(stderr, "tavrin: %s is not opened: a hand-over file of %lld bytes is larger than any request\n",
                         KitPathBytes(path).constData(), static_cast<long long>(status.st_size));
        ::close(fd);
        return BmHandOver::Refused;
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on each later return; when it
    // fails the descriptor is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return BmHandOver::Refused;
    }
    // One byte more than may be there: a file that grew since is refused too.
    const QByteArray text = file.read(kBmLargestHandOverFile + 1);
    if (text.size() > kBmLargestHandOverFile) return BmHandOver::Refused;
    if (text.size() < kHandOverPrefixLength || !text.startsWith(kHandOverPrefix)) return BmHandOver::Refused;
    // *target is written only after every check has passed, so a refused file leaves the caller's
    // value as it was.
    QByteArray request = text.mid(kHandOverPrefixLength);
    while (request.endsWith('\n') || request.endsWith('\r')) request.chop(1);
    *target = request;
    return BmHandOver::Accepted;
}
