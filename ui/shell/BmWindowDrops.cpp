#include "ui/shell/BmWindowDrops.h"

#include <sys/stat.h>

#include <cstdlib>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>

#include "browser/folder/BcFolderViewController.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/core/BmTabStrip.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPaths.h"
#include "ui/kit/KitServices.h"
#include "ui/shell/BmWindowController.h"

namespace {

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

QStringList DroppedPaths(const QMimeData* data)
{
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(KitPathFromUrl(url));
    return paths;
}

// The dropped paths when a drop is taken now: in the edit mode, while no
// modal window is up. Read once an event: the data of a drop from another
// program comes from that program each time it is asked for.
QStringList AllowedPaths(const QMimeData* data)
{
    const bool editMode = BfIsApplicationCreated() && BfGetViewMode() == 3;
    return editMode && !KitIsModalUp() && data ? DroppedPaths(data) : QStringList();
}

}  // namespace

QString BmResolveAliasPath(const QString& path)
{
    // On the name's bytes: QFileInfo would look for another file when the
    // name is no UTF-8.
    const QByteArray bytes = KitPathBytes(path);
    struct stat st;
    if (::lstat(bytes.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* target = ::realpath(bytes.constData(), nullptr);
    if (!target) return path;
    const QString resolved = KitPathFromBytes(QByteArray(target));
    std::free(target);
    return resolved;
}

bool BmIsOpenableImagePath(const QString& path)
{
    const XpStringT<char> bytes = KitXpPath(path);
    return XpFileExists(bytes) && BcIsSupportedImageFile(bytes);
}

bool BmDraggingEntered(const QMimeData* data)
{
    for (const QString& path : AllowedPaths(data))
        if (BmIsOpenableImagePath(BmResolveAliasPath(path))) return true;
    return false;
}

bool BmPerformDragOperation(const QMimeData* data, BmWindowController* controller)
{
    const QStringList paths = controller ? AllowedPaths(data) : QStringList();
    if (paths.isEmpty()) return false;
    QStringList openable;
    QStringList refused;
    for (const QString& dropped : paths) {
        const QString path = BmResolveAliasPath(dropped);
        (BmIsOpenableImagePath(path) ? openable : refused).push_back(path);
    }
    // Every file gets a tab of its own, opened the way every other request
    // opens files; once through, the first new tab is shown, on screen.
    IBmTabStrip* strip = controller->GetTabView();
    const int tabs = strip ? strip->GetTabCount() : 0;
    controller->OpenInTabs(openable, refused, [tabs](IBmTabStrip* now) {
        if (now->GetTabCount() <= tabs) return;
        now->ChangeSelectionByIndex(tabs, true);
        now->ShowSelectedTab();
    });
    return true;
}

void BmShowUnsupportedFilesAlert(const QStringList& paths)
{
    if (paths.isEmpty()) return;
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = Text("Strings/ApplicationName");
    alert.informative = BmUnsupportedFilesMessage(paths);
    alert.buttons = {Text("Strings/Ok")};
    (void)KitRunAlert(alert);
}
