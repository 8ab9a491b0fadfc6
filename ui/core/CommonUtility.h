#pragma once
// Small utilities of the front end: the user's language and region as the
// program names them, the support folder of the notices and statistics, the
// height of a wrapped text, support files in the home folder and the install
// date of a file. Languages and regions follow the environment's locale
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).

#include <QtCore/QString>

#include <map>
#include <optional>

class QFont;

class CommonUtility {
public:
    // The first preferred language as a tag ("pt-BR", "zh-Hans-CN"); the
    // first supported interface language that is a prefix of it replaces it.
    static QString GetOSLanguage();
    // GetOSLanguage upper-cased, through the region dictionary; "ENG" when
    // it has no entry.
    static QString GetOSLanguageISO639_2();
    // The bundled table "iso639_2_to_iso639_3": upper-case language and
    // country codes to three-letter codes. Read anew on every call; empty
    // when the resource is missing or unreadable.
    static std::map<QString, QString> GetRegionDictionary();
    // The locale's country code through the region dictionary; "USA" when it
    // has no entry.
    static QString CurrentRegion();
    // The three-letter code of the first preferred language through the
    // program's language table; "ENG" for any other language.
    static QString GetCurrentLanguage();

    // The folder of the notices and statistics files, made (with its parents)
    // whenever it is not there; its path even when it cannot be made.
    static QString ApplicationSupportDirectory();
    static bool DirectoryExistsAtPath(const QString& path);

    // The height of the text wrapped in the font at the width.
    static float HeightOfCellHeightString(const QString& text, const QFont& font, float maxWidth);

    // Support files at the home folder joined with directory + name + type
    // (the three texts put together as they are).
    static bool CreateSupportFileName(const QString& name, const QString& type, const QString& directory);
    // The text (or number) stored under the key of the property-list file
    // there; nothing when the file cannot be read or has no such entry.
    static std::optional<QString> GetPropertyName(const QString& key, const QString& name, const QString& type,
                                                  const QString& directory);
    // Deletes the file there; false when there was none.
    static bool RemoveSupportFileName(const QString& name, const QString& type, const QString& directory);

    // The modification time of the item, written with the format
    // ("yyyy/MM/dd-HH:mm:ss"); empty when the item is not there.
    static QString GetAppInstalledDate(const QString& path, const QString& format);
};
