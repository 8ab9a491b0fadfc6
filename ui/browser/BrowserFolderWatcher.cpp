#include "ui/browser/BrowserFolderWatcher.h"

#include <QtCore/QFileSystemWatcher>

#include "browser/database/BcFolderFileList.h"
#include "browser/folder/BcFolderViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPaths.h"

namespace {

// The pictures the browser would list in the folder, by their paths' bytes.
std::set<std::string> WatchedPictures(const XpStringT<char>& folder)
{
    std::set<std::string> pictures;
    if (folder.IsEmpty()) return pictures;
    for (const XpStringT<char>& path : BcScanFolderImages(folder, false))
        pictures.insert(std::string(path.GetBuffer(), static_cast<size_t>(path.Length())));
    return pictures;
}

}  // namespace

BrowserFolderWatcher::BrowserFolderWatcher(BcFolderViewController* folders, CBcThumbnailBrowser* browser)
    : m_folders(folders), m_browser(browser), m_quiet(std::make_unique<KitTimer>([this] { Check(); }))
{
    if (!m_folders) return;
    m_folders->SetFolderListener([this](const XpStringT<char>& folder) { Watch(folder); });
    Watch(m_folders->GetCurrentFolder());
}

BrowserFolderWatcher::~BrowserFolderWatcher()
{
    if (m_folders) m_folders->SetFolderListener(nullptr);
}

void BrowserFolderWatcher::Watch(const XpStringT<char>& folder)
{
    m_quiet->Stop();
    m_known = WatchedPictures(folder);
    if (folder == m_folder && m_watcher) return;
    m_folder = folder;
    // A new watcher rather than a changed one: one of the old folder's
    // events still queued cannot reach the new folder's check.
    m_watcher.reset();
    if (folder.IsEmpty()) return;
    m_watcher = std::make_unique<QFileSystemWatcher>();
    if (!m_watcher->addPath(KitPathFromXp(folder))) {
        m_watcher.reset();
        return;
    }
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_watcher.get(),
                     [this] { m_quiet->Start(kQuietMs); });
}

void BrowserFolderWatcher::Check()
{
    // A batch or a save writes under a modal window: one refresh after it,
    // not one a written file.
    if (KitIsModalUp()) {
        m_quiet->Start(kQuietMs);
        return;
    }
    std::set<std::string> now = WatchedPictures(m_folder);
    bool gained = false;
    for (const std::string& path : now)
        if (!m_known.count(path)) {
            gained = true;
            break;
        }
    m_known = std::move(now);
    if (!gained || !m_folders || m_folders->GetCurrentFolder() != m_folder) return;
    // As the refresh key does; the controller tells this watcher the folder
    // again, which takes what it holds now as known.
    // The user did not ask for it: the picture they were on stays current.
    if (m_browser) m_browser->KeepCurrentThroughReload();
    m_folders->SetForceRefresh(true);
    (void)m_folders->SetCurrentFolder(m_folder);
}
