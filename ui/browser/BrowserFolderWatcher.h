#pragma once
// Keeps the browser in step with the folder it shows: when a picture file
// appears there, goes, is renamed or is written (this program's export, Save
// As or batch output, another program's copy, a camera's transfer), the
// browser applies the change to its grid: no new load, so the current
// picture, the selection, the filter and the place in the grid stay.
//
// The folder is looked at once it has been quiet for a moment, and at the
// latest a little while after the first news, so that a steady stream of
// files still shows; never while a modal window (a batch's or a save's
// progress) is up. The listing and the change are worked out on a work
// command of the browser's; this class only times them. Main thread.
//
// A folder that a file manager renames or moves into a folder above it (or
// whose folder above is renamed) is followed to its new path, as the kernel
// tells it: the folder controller, the browser and the folder tree take it
// there, with no new load. A folder that goes (deleted, moved out of sight,
// its card taken out) is looked for again until it is back, and then
// followed as it is made again; meanwhile the browser says it is gone. The
// refresh key watches it afresh at once.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/strings/XpString.h"

class BcFolderViewController;
class BcFolderWhereabouts;
class CBcThumbnailBrowser;
class KitTimer;
class QObject;
class QSocketNotifier;

class BrowserFolderWatcher {
public:
    // How long the folder stays quiet before it is looked at: a burst of
    // writes (a batch, a copy under a hidden name renamed when whole) gives
    // one look.
    static constexpr int64_t kQuietMs = 400;
    // The longest a piece of news waits while the folder keeps changing.
    static constexpr int64_t kLongestWaitMs = 1000;
    // How often a folder that went is looked for.
    static constexpr int64_t kLookForFolderMs = 1000;

    // Follows the folders the controller hands to the browser, from the
    // current one on. Without a browser nothing is looked at.
    BrowserFolderWatcher(BcFolderViewController* folders, CBcThumbnailBrowser* browser);
    ~BrowserFolderWatcher();
    BrowserFolderWatcher(const BrowserFolderWatcher&) = delete;
    BrowserFolderWatcher& operator=(const BrowserFolderWatcher&) = delete;

    // Watches this folder from now on (empty: none). The folder watched
    // already is watched afresh (it may have been made again), and the news
    // not looked at yet stays.
    void Watch(const XpStringT<char>& folder);
    // Called once the folder was followed to its new path (the folder tree
    // shows it there).
    void SetMovedListener(std::function<void(const XpStringT<char>& folder)> listener)
    {
        m_movedListener = std::move(listener);
    }

private:
    // Watches the folder as it is now on disk; false when it is not there.
    bool Arm();
    // The folder, at `from` before, is at m_folder now, as the kernel told.
    void FollowMove(const XpStringT<char>& from);
    void SetGone(bool gone);
    // The folder changed: a look once it is quiet, or at the longest wait.
    void Noticed();
    void ReadEvents();
    void Check();
    void Checked(const XpStringT<char>& folder, int32_t outcome);
    void StopWatching();

    BcFolderViewController* m_folders;
    CBcThumbnailBrowser* m_browser;
    std::unique_ptr<KitTimer> m_timer;
    std::unique_ptr<KitTimer> m_lookForFolder;  // runs while the folder is gone
    // Answers of the browser's work reach this watcher only while it lives.
    std::unique_ptr<QObject> m_guard;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_inotify = -1;
    std::unique_ptr<BcFolderWhereabouts> m_where;  // the folder's watches, while m_inotify is open
    bool m_gone = false;                            // as the browser was told
    XpStringT<char> m_folder;
    int64_t m_firstNewsMs = -1;  // the oldest news not looked at; -1: none
    bool m_checking = false;     // a look runs on the browser's work command
    bool m_again = false;        // news came while it ran
    std::function<void(const XpStringT<char>&)> m_movedListener;
};
