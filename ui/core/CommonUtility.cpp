/*
 * Answers questions about the user's locale and handles small files below the home folder. The
 * language and region calls take a locale from BfStatisticsSources and turn it into a tag or code;
 * two of them then pass an upper-cased key through Lookup, which reads the bundled table. The
 * support-file calls build their path in SupportFilePath, so the same three texts reach the same
 * file. Only the support folder's path is kept between calls.
 */
#include "ui/core/CommonUtility.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>

#include <limits>

#include "platform/data/XpIniElement.h"
#include "platform/files/XpPath.h"
#include "services/statistics/BfStatisticsFile.h"
#include "services/statistics/BfSystemInformation.h"

namespace {

// The interface languages, in the order they are tried as prefixes.
constexpr const char* kSupportedLanguages[] = {"zh-Hans", "zh-Hant", "nl", "en", "fr", "de", "it",
                                               "ja",      "ko",      "pt-BR", "ru", "es", "sv", "pl"};

QString FromXp(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

// No separator or dot is added between the parts: "a/", "b" and ".plist" give a/b.plist below the
// home folder, while "a" would give ab.plist.
QString SupportFilePath(const QString& name, const QString& type, const QString& directory)
{
    return QDir::homePath() + QLatin1Char('/') + directory + name + type;
}

QString Lookup(const QString& code, const char* fallback)
{
    const std::map<QString, QString> dictionary = CommonUtility::GetRegionDictionary();
    const auto found = dictionary.find(code);
    return found == dictionary.end() ? QString::fromLatin1(fallback) : found->second;
}

}  // namespace

QString CommonUtility::GetOSLanguage()
{
    const QString tag = FromXp(BfLanguageTagForLocale(BfStatisticsSources::FromSystem().languageLocale));
    // A plain text prefix decides: "zh-Hans-CN" becomes "zh-Hans", but "pt-PT" does not start with
    // "pt-BR" and is returned whole.
    for (const char* language : kSupportedLanguages)
        if (tag.startsWith(QLatin1String(language))) return QString::fromLatin1(language);
    return tag;
}

QString CommonUtility::GetOSLanguageISO639_2() { return Lookup(GetOSLanguage().toUpper(), "ENG"); }

std::map<QString, QString> CommonUtility::GetRegionDictionary()
{
    std::map<QString, QString> dictionary;
    XpIniDict table;
    const XpStringT<char> path = XpGetResourcePath("iso639_2_to_iso639_3.plist");
    if (path.IsEmpty() || table.Load(path.GetBuffer()) != kXpIniOK) return dictionary;
    for (const XpStringT<char>& key : table.GetKeys()) {
        XpStringT<char> value;
        // An entry that does not read as a string is left out, so Lookup answers its fallback for
        // that key.
        if (table.GetEntry(key)->GetString(&value) == kXpIniOK) dictionary[FromXp(key)] = FromXp(value);
    }
    return dictionary;
}

QString CommonUtility::CurrentRegion()
{
    // The territory is the tag's last part ("pt-BR", "zh-Hans-CN").
    const QString tag = FromXp(BfLanguageTagForLocale(BfStatisticsSources::FromSystem().regionLocale));
    const qsizetype dash = tag.lastIndexOf(QLatin1Char('-'));
    // "pt-BR" looks up "BR"; a tag without a dash, such as "en", names no territory and gives
    // "USA" without reading the table.
    return dash < 0 ? QStringLiteral("USA") : Lookup(tag.mid(dash + 1).toUpper(), "USA");
}

QString CommonUtility::GetCurrentLanguage()
{
    return FromXp(BfLanguageCodeForLocale(BfStatisticsSources::FromSystem().languageLocale));
}

QString CommonUtility::ApplicationSupportDirectory()
{
    // Kept for the run, as the folder of the program's own files is.
    static const QString folder = FromXp(BfGetServicesDataFolder());
    if (!DirectoryExistsAtPath(folder)) QDir().mkpath(folder);
    return folder;
}

bool CommonUtility::DirectoryExistsAtPath(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

float CommonUtility::HeightOfCellHeightString(const QString& text, const QFont& font, float maxWidth)
{
    const QFontMetricsF metrics(font);
    // The huge height leaves the text practically unbounded downwards, so only maxWidth decides
    // where lines wrap.
    const QRectF frame(0, 0, maxWidth, std::numeric_limits<float>::max() / 4);
    return static_cast<float>(metrics.boundingRect(frame, Qt::TextWordWrap, text).height());
}

bool CommonUtility::CreateSupportFileName(const QString& name, const QString& type, const QString& directory)
{
    // Truncation empties a file that already exists, and the QFile closes it on return. The
    // directory is not made here, so opening fails when it is missing.
    QFile file(SupportFilePath(name, type, directory));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

std::optional<QString> CommonUtility::GetPropertyName(const QString& key, const QString& name, const QString& type,
                                                      const QString& directory)
{
    XpIniDict dictionary;
    if (dictionary.Load(SupportFilePath(name, type, directory).toUtf8().constData()) != kXpIniOK) return {};
    const XpIniElement* entry = dictionary.GetEntry(key.toUtf8().constData());
    if (!entry) return {};
    XpStringT<char> text;
    // Text is tried first, then an integer, which is returned in decimal; an entry of another kind
    // gives nothing.
    if (entry->GetString(&text) == kXpIniOK) return FromXp(text);
    int64_t number = 0;
    if (entry->GetInt64(&number) == kXpIniOK) return QString::number(number);
    return {};
}

bool CommonUtility::RemoveSupportFileName(const QString& name, const QString& type, const QString& directory)
{
    // Also false when the file exists but cannot be deleted.
    return QFile::remove(SupportFilePath(name, type, directory));
}

QString CommonUtility::GetAppInstalledDate(const QString& path, const QString& format)
{
    const QFileInfo item(path);
    if (!item.exists()) return {};
    return item.lastModified().toString(format);
}
