/*
 * Sorts the paths given at a launch into one folder, files to open and paths that name nothing,
 * and makes the messages about those that fail. Sorting only asks what each path names; it opens
 * nothing. The messages for several paths share one helper that lists the names. They go through
 * BfFormatMessage, except BmMessageBeforeStart, which loads a string table of its own.
 */
#include "ui/core/BmLaunchPaths.h"

#include <cstdarg>

#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

#include "framework/strings/BfMessages.h"
#include "framework/strings/BfStringsManager.h"
#include "ui/core/BmOpenTarget.h"
#include "ui/kit/KitPaths.h"

BmLaunchPaths BmSortLaunchPaths(const QStringList& paths)
{
    BmLaunchPaths sorted;
    BmAddLaunchPaths(paths, &sorted);
    return sorted;
}

void BmAddLaunchPaths(const QStringList& paths, BmLaunchPaths* sorted)
{
    for (const QString& given : paths) {
        if (given.isEmpty()) continue;
        // Tested through the bytes: Qt's file classes cannot find a name
        // that is no UTF-8.
        const QString path = KitAbsolutePath(given);
        const XpStringT<char> bytes = KitXpPath(path);
        // A second folder also ends in this branch, so it is dropped and not reported as missing.
        // The plain name is tried before the request form: a file really named "a?b" is found as
        // it stands, while "a.tif?Version=2" counts as a file when a.tif exists.
        if (XpDirectoryExists(bytes)) {
            if (sorted->folder.isEmpty()) sorted->folder = path;
        } else if (XpFileExists(bytes) || XpFileExists(KitXpPath(BmParseOpenTarget(KitPathBytes(path)).path))) {
            // A request keeps its query (and its "%" escapes) for the open.
            sorted->files.push_back(path);
        } else {
            sorted->missing.push_back(path);
        }
    }
}

QString BmMissingPathMessage(const QString& path)
{
    return QString::fromUtf8(BfFormatMessage("Errors/File/5", KitPathBytes(KitPathForDisplay(path)).constData()).GetBuffer());
}

namespace {

// The first few of the paths, one a line, and how many more there are.
QString NamedPaths(const QStringList& paths)
{
    return QString::fromUtf8(BfListNames(size_t(paths.size()), [&paths](size_t i) {
                                 return XpStringT<char>(KitPathForDisplay(paths[qsizetype(i)]).toUtf8().constData());
                             }).GetBuffer());
}

// One file by its name in the first template; several named in the second.
QString FilesMessage(const QStringList& paths, const char* oneKey, const char* severalKey)
{
    if (paths.size() <= 1)
        return paths.isEmpty()
                   ? QString()
                   : QString::fromUtf8(BfFormatMessage(oneKey, XpGetFileName(KitXpPath(paths[0]))).GetBuffer());
    // toUtf8 makes a temporary that lives to the end of the statement, so the pointer stays good
    // while the template is filled.
    return QString::fromUtf8(BfFormatMessage(severalKey, NamedPaths(paths).toUtf8().constData()).GetBuffer());
}

}  // namespace

QString BmMissingPathsMessage(const QStringList& paths)
{
    if (paths.size() <= 1) return paths.isEmpty() ? QString() : BmMissingPathMessage(paths[0]);
    return QString::fromUtf8(
        BfFormatMessage("Errors/File/NotFoundSeveral", NamedPaths(paths).toUtf8().constData()).GetBuffer());
}

QString BmNotOpenedMessage(const QStringList& paths, unsigned most)
{
    // One file has no wording of its own here: the template for several serves it too, with the
    // limit first and the names second.
    if (paths.isEmpty()) return {};
    return QString::fromUtf8(BfFormatMessage("Errors/File/NotOpenedSeveral", static_cast<int>(most),
                                             NamedPaths(paths).toUtf8().constData())
                                 .GetBuffer());
}

QString BmUnsupportedFilesMessage(const QStringList& paths)
{
    return FilesMessage(paths, "Errors/DocumentRead/NonSupportedFile", "Errors/DocumentRead/NonSupportedSeveral");
}

QString BmUnreadableFilesMessage(const QStringList& paths)
{
    return FilesMessage(paths, "Errors/DocumentRead/BrokenFile", "Errors/DocumentRead/BrokenSeveral");
}

QString BmOtherTiffFilesMessage(const QStringList& paths)
{
    return FilesMessage(paths, "Errors/DocumentRead/OtherTiff", "Errors/DocumentRead/OtherTiffSeveral");
}

namespace {

// Variadic only to obtain the va_list that FormatMessage takes; key is a plain pointer because
// va_start may not be used on a reference.
XpStringT<char> FormatFromTable(const BfStringsManager& strings, const char* key, ...)
{
    va_list args;
    va_start(args, key);
    XpStringT<char> message = strings.FormatMessage(key, "%s", args);
    va_end(args);
    return message;
}

}  // namespace

QString BmMessageBeforeStart(const char* key, const QString& path)
{
    BfStringsManager strings;
    const XpStringT<char> table = XpGetResourcePath("Strings.xml");
    if (table.IsEmpty() || strings.Load(table.GetBuffer()) != 0) return {};
    return QString::fromUtf8(
        FormatFromTable(strings, key, KitPathBytes(KitPathForDisplay(path)).constData()).GetBuffer());
}
