#include "ui/kit/KitPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <string>
#include <vector>

#include "platform/strings/XpUtf8.h"

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

}  // namespace

// Decoded here rather than by QString::fromUtf8, which drops a U+FEFF at the
// start of its text: a name may begin with one, and each call below would
// start anew.
QString KitPathFromBytes(const QByteArray& bytes)
{
    const char* text = bytes.constData();
    const size_t length = static_cast<size_t>(bytes.size());
    QString out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < length;) {
        uint32_t code = 0;
        const size_t n = XpDecodeUtf8(text + i, length - i, &code);
        if (n == 0) {
            out += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(static_cast<char16_t>(code));
        }
        i += n;
    }
    return out;
}

QString KitPathFromXp(const XpStringT<char>& path)
{
    return KitPathFromBytes(QByteArray(path.GetBuffer(), static_cast<qsizetype>(path.Length())));
}

QByteArray KitPathBytes(const QString& path)
{
    std::string out;
    out.reserve(static_cast<size_t>(path.size()));
    const qsizetype size = path.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = path[i].unicode();
        if (IsEscapedByte(unit)) {
            out += static_cast<char>(unit - kEscapeBase);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(path[i + 1].unicode())) {
            XpAppendUtf8(out, QChar::surrogateToUcs4(unit, path[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            XpAppendUtf8(out, 0xFFFD);
        } else {
            XpAppendUtf8(out, unit);
        }
    }
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

XpStringT<char> KitXpPath(const QString& path) { return XpStringT<char>(KitPathBytes(path).constData()); }

// A character beyond U+FFFF is a surrogate pair whose low half may fall in
// U+DC80..U+DCFF too: only a lone one is an escaped byte.
QString KitPathForDisplay(const QString& path)
{
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t unit = shown[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < shown.size() && QChar::isLowSurrogate(shown[i + 1].unicode()))
            ++i;
        else if (IsEscapedByte(unit))
            shown[i] = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

QString KitDisplayFileName(const QString& path)
{
    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
    return KitPathForDisplay(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1));
}

QUrl KitUrlFromPath(const QString& path)
{
    // Every byte that is not plain ASCII is percent-encoded, so a name that
    // is no UTF-8 travels as its bytes.
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + KitPathBytes(path).toPercentEncoding("/"));
}

QString KitPathFromUrl(const QUrl& url)
{
    // Not toLocalFile(), which turns the bytes that are no UTF-8 into U+FFFD.
    if (!url.isLocalFile()) return {};
    return KitPathFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

namespace {

// The folder above a path the file system resolved (no link, "." or ".." left in it).
std::string ParentOf(const std::string& resolved)
{
    const size_t slash = resolved.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : resolved.substr(0, slash);
}

bool IsFolder(const char* path)
{
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

}  // namespace

QString KitAbsolutePath(const QString& path)
{
    if (path.isEmpty()) return path;
    std::string full = KitPathBytes(path).toStdString();
    if (full.front() != '/') {
        std::vector<char> buffer(4096);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) return path;
            buffer.resize(buffer.size() * 2);
        }
        full = std::string(buffer.data()) + '/' + full;
    }
    std::vector<std::string> parts;
    for (size_t start = 0; start <= full.size();) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        if (end > start) parts.push_back(full.substr(start, end - start));
        start = end + 1;
    }
    // Folder by folder as the file system goes: a link is followed before a
    // ".." after it leaves it, so "link/../x" is the x beside the link's
    // target, not beside the link. From the first name on the way that is no
    // folder (missing, a file, a dangling link, a link loop, out of reach)
    // the rest is kept as written: such a path names nothing, and whoever
    // looks it up hears so from the file system, as "gone/../x" or
    // "file/../x" would have the kernel say. The last name stays as given,
    // a link too: the file keeps the name it was asked for by.
    std::string resolved = "/";
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == ".") continue;
        if (part == "..") {
            resolved = ParentOf(resolved);
            continue;
        }
        if (i + 1 == parts.size()) break;
        char* real = ::realpath(Joined(resolved, part).c_str(), nullptr);
        const bool folder = real && IsFolder(real);
        if (folder) resolved = real;
        std::free(real);
        if (!folder) break;
    }
    for (; i < parts.size(); ++i) resolved = Joined(resolved, parts[i]);
    // "file/" names nothing either.
    if (full.back() == '/' && !IsFolder(resolved.c_str())) resolved += '/';
    return KitPathFromBytes(QByteArray::fromStdString(resolved));
}
