#pragma once
// Keeps the browser in step with the folder it shows: when a picture file
// appears there (this program's export, Save As or batch output, or another
// program's), the folder is refreshed as the refresh key does, once the
// folder has been quiet for a moment and no modal window (a batch's or a
// save's progress) is up. Files that go are left alone: the browser drops
// its own deletions and moves itself. Main thread.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/strings/XpString.h"

class BcFolderViewController;
class CBcThumbnailBrowser;
class KitTimer;
class QFileSystemWatcher;

class BrowserFolderWatcher {
public:
    // How long the folder stays quiet before it is looked at: a burst of
    // writes (a batch, a copy under a hidden name renamed when whole) gives
    // one refresh.
    static constexpr int64_t kQuietMs = 400;

    // Follows the folders the controller hands to the browser, from the
    // current one on.
    // The browser (may be null) keeps its current picture through the refresh.
    BrowserFolderWatcher(BcFolderViewController* folders, CBcThumbnailBrowser* browser);
    ~BrowserFolderWatcher();
    BrowserFolderWatcher(const BrowserFolderWatcher&) = delete;
    BrowserFolderWatcher& operator=(const BrowserFolderWatcher&) = delete;

    // Watches this folder from now on (empty: none); the pictures it holds
    // now are the ones the browser is about to show.
    void Watch(const XpStringT<char>& folder);

private:
    void Check();

    BcFolderViewController* m_folders;
    CBcThumbnailBrowser* m_browser;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::unique_ptr<KitTimer> m_quiet;
    XpStringT<char> m_folder;
    std::set<std::string> m_known;  // the folder's pictures as last seen
};
