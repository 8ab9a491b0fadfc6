#include "ui/kit/KitPaths.h"

#include <unistd.h>

#include <cerrno>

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
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (n <= length - i && XpIsValidUtf8(text + i, n)) {
            char32_t code = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
            for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            if (QChar::requiresSurrogates(code)) {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            } else {
                out += QChar(static_cast<char16_t>(code));
            }
            i += n;
        } else {
            out += QChar(static_cast<char16_t>(kEscapeBase + c));
            ++i;
        }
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

QString KitAbsolutePath(const QString& path)
{
    if (path.isEmpty()) return path;
    QString full = path;
    if (!path.startsWith(QLatin1Char('/'))) {
        std::vector<char> buffer(4096);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) return path;
            buffer.resize(buffer.size() * 2);
        }
        full = KitPathFromBytes(QByteArray(buffer.data())) + QLatin1Char('/') + path;
    }
    QStringList parts;
    for (const QString& part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.push_back(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}
