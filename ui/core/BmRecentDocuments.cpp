/*
 * Keeps the list of recently opened pictures in the registry store and builds the menu from it.
 * The store is the only copy: noting a path reads the list, changes it and writes it back whole,
 * and filling the menu reads it afresh. Each read or write opens the store and closes it again;
 * when it cannot be opened, reading gives an empty list and writing does nothing.
 */
#include "ui/core/BmRecentDocuments.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <string>

#include "framework/strings/BfMessages.h"
#include "platform/data/XpRegistry.h"
#include "ui/kit/KitPaths.h"

namespace {

constexpr const char* kStoreKey = "UserDefaults";
constexpr const char* kCountKey = "RecentDocumentCount";

XpStringT<char> EntryKey(int index) { return ("RecentDocument" + std::to_string(index)).c_str(); }

void Store(const QStringList& paths)
{
    XpRegistry* store = XpRegistry::Open(kStoreKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (!store) return;
    // Read before the new count replaces it: going from three entries to one, it tells the loop
    // below to empty entries 1 and 2.
    const int previous = store->GetInt(kCountKey, 0);
    for (int i = 0; i < paths.size(); ++i) store->SetString(EntryKey(i), KitXpPath(paths[i]));
    // Entries past the new end are emptied, not left to come back.
    for (int i = int(paths.size()); i < previous && i < kBmMaxRecentDocuments; ++i) store->SetString(EntryKey(i), "");
    store->SetInt(kCountKey, int32_t(paths.size()));
    XpRegistry::Close(store);  // durable from here
}

}  // namespace

QStringList BmRecentDocuments()
{
    QStringList paths;
    XpRegistry* store = XpRegistry::Open(kStoreKey, 0, XpRegistry::kAccessRead);
    if (!store) return paths;
    const int count = std::min(store->GetInt(kCountKey, 0), int32_t(kBmMaxRecentDocuments));
    for (int i = 0; i < count; ++i) {
        const QString path = KitPathFromXp(store->GetString(EntryKey(i), XpStringT<char>()));
        // Emptied and repeated entries are skipped, so the list can be shorter than the stored
        // count.
        if (!path.isEmpty() && !paths.contains(path)) paths << path;
    }
    XpRegistry::Close(store);
    return paths;
}

void BmNoteRecentDocument(const QString& path)
{
    if (path.isEmpty()) return;
    QStringList paths = BmRecentDocuments();
    // Removing before prepending keeps a path from being listed twice: noting c in a, b, c gives
    // c, a, b.
    paths.removeAll(path);
    paths.prepend(path);
    while (paths.size() > kBmMaxRecentDocuments) paths.removeLast();
    Store(paths);
}

void BmClearRecentDocuments() { Store({}); }

void BmFillRecentDocumentsMenu(QMenu* menu, const std::function<void(const QString&)>& open)
{
    if (!menu) return;
    menu->clear();
    const QStringList paths = BmRecentDocuments();
    for (const QString& path : paths) {
        QAction* item = menu->addAction(KitDisplayFileName(path));
        item->setToolTip(KitPathForDisplay(path));
        // The path and the callback are captured by value because the item is triggered long after
        // this call's arguments are gone.
        QObject::connect(item, &QAction::triggered, menu, [open, path] {
            if (open) open(path);
        });
    }
    if (!paths.isEmpty()) menu->addSeparator();
    QAction* clear = menu->addAction(QString::fromUtf8(BfGetString("Menu/FileRecentClear").GetBuffer()));
    clear->setEnabled(!paths.isEmpty());
    QObject::connect(clear, &QAction::triggered, menu, [] { BmClearRecentDocuments(); });
}
