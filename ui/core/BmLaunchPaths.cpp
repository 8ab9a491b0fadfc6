#include "ui/core/BmLaunchPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include "framework/strings/BfMessages.h"
#include "ui/core/BmOpenTarget.h"

BmLaunchPaths BmSortLaunchPaths(const QStringList& paths)
{
    BmLaunchPaths sorted;
    for (const QString& given : paths) {
        if (given.isEmpty()) continue;
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QFileInfo entry(path);
        if (entry.isDir()) {
            if (sorted.folder.isEmpty()) sorted.folder = path;
        } else if (entry.exists() || QFileInfo::exists(BmParseOpenTarget(path.toUtf8()).path)) {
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
    return QString::fromUtf8(BfFormatMessage("Errors/File/5", path.toUtf8().constData()).GetBuffer());
}
