#include "ui/core/BmLaunchPaths.h"

#include "platform/files/XpFileUtil.h"

#include "framework/strings/BfMessages.h"
#include "ui/core/BmOpenTarget.h"
#include "ui/kit/KitPaths.h"

BmLaunchPaths BmSortLaunchPaths(const QStringList& paths)
{
    BmLaunchPaths sorted;
    for (const QString& given : paths) {
        if (given.isEmpty()) continue;
        // Tested through the bytes: Qt's file classes cannot find a name
        // that is no UTF-8.
        const QString path = KitAbsolutePath(given);
        const XpStringT<char> bytes = KitXpPath(path);
        if (XpDirectoryExists(bytes)) {
            if (sorted.folder.isEmpty()) sorted.folder = path;
        } else if (XpFileExists(bytes) || XpFileExists(KitXpPath(BmParseOpenTarget(KitPathBytes(path)).path))) {
            // A request keeps its query (and its "%" escapes) for the open.
            sorted.files.push_back(path);
        } else {
            sorted.missing.push_back(path);
        }
    }
    return sorted;
}

QString BmMissingPathMessage(const QString& path)
{
    return QString::fromUtf8(BfFormatMessage("Errors/File/5", KitPathBytes(KitPathForDisplay(path)).constData()).GetBuffer());
}
