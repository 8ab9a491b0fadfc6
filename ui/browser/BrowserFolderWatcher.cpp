#include "ui/browser/BrowserFolderWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "browser/folder/BcFolderViewController.h"
#include "browser/folder/BcFolderWhereabouts.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"

namespace {

// Entries made, gone, renamed or written, and the folder itself going (its
// watch then ends with IN_IGNORED, which is always reported).
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

BrowserFolderWatcher::BrowserFolderWatcher(BcFolderViewController* folders, CBcThumbnailBrowser* browser)
    : m_folders(folders),
      m_browser(browser),
      m_timer(std::make_unique<KitTimer>([this] { Check(); })),
      m_lookForFolder(std::make_unique<KitTimer>([this] {
          if (Arm()) Noticed();
      })),
      m_guard(std::make_unique<QObject>())
{
    if (!m_folders) return;
    m_folders->SetFolderListener([this](const XpStringT<char>& folder) { Watch(folder); });
    Watch(m_folders->GetCurrentFolder());
}

BrowserFolderWatcher::~BrowserFolderWatcher()
{
    if (m_folders) m_folders->SetFolderListener(nullptr);
    StopWatching();
}

void BrowserFolderWatcher::StopWatching()
{
    m_lookForFolder->Stop();
    m_notifier.reset();
    m_where.reset();
    if (m_inotify >= 0) ::close(m_inotify);
    m_inotify = -1;
}

void BrowserFolderWatcher::Watch(const XpStringT<char>& folder)
{
    if (folder == m_folder && m_inotify >= 0) {
        // The same folder again (the refresh key): the one at that path now,
        // which may have been made again since.
        (void)Arm();
        return;
    }
    m_timer->Stop();
    m_firstNewsMs = -1;
    m_folder = folder;
    // A new descriptor rather than a changed watch: an event of the old
    // folder still queued cannot reach the new folder's look.
    StopWatching();
    SetGone(false);
    if (folder.IsEmpty() || !m_browser) return;
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) return;
    m_where = std::make_unique<BcFolderWhereabouts>(m_inotify);
    m_notifier = std::make_unique<QSocketNotifier>(m_inotify, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { ReadEvents(); });
    (void)Arm();
}

bool BrowserFolderWatcher::Arm()
{
    // The folder at that path now, and every folder above it: a folder made
    // again has watches of its own.
    if (m_where->Watch(m_folder.GetBuffer(), kWatchedEvents) < 0) {
        // Not there (a card taken out, a folder deleted): looked for until it
        // is back. One that cannot be watched for another reason is not.
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        if (missing && !m_lookForFolder->IsActive()) m_lookForFolder->Start(kLookForFolderMs, true);
        SetGone(missing);
        return false;
    }
    m_lookForFolder->Stop();
    SetGone(false);
    return true;
}

void BrowserFolderWatcher::SetGone(bool gone)
{
    if (gone == m_gone) return;
    m_gone = gone;
    if (m_browser) m_browser->SetFolderGone(m_folder, gone);
}

void BrowserFolderWatcher::FollowMove(const XpStringT<char>& from)
{
    if (m_folders) m_folders->FolderMoved(from, m_folder);
    // A folder the browser was still reading is read where it is now.
    if (m_browser && !m_browser->FolderMoved(from, m_folder) && m_folders) {
        m_folders->SetForceRefresh(true);
        (void)m_folders->SetCurrentFolder(m_folder);
    }
    if (m_movedListener) m_movedListener(m_folder);
}

void BrowserFolderWatcher::ReadEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool news = false;
    bool lost = false;  // watched anew: events were lost, or the folder went
    // Where the folder was before it moved (once or more) among these events.
    XpStringT<char> movedFrom;
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = event.len > 0 ? buffer + at + sizeof(inotify_event) : "";
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event.len);
            // News is a picture's name (not a hidden one, such as a copy
            // written under a temporary name), or the folder itself; the
            // label store and other files written there are none.
            if (event.mask & IN_Q_OVERFLOW) {
                // What was lost may have moved the folder: watched anew.
                news = lost = true;
                continue;
            }
            switch (m_where->Take(event, name)) {
            case BcFolderWhereabouts::Change::kMoved:
                if (movedFrom.IsEmpty()) movedFrom = m_folder;
                m_folder = XpStringT<char>(m_where->Folder().c_str());
                news = true;
                continue;
            case BcFolderWhereabouts::Change::kGone:
                news = lost = true;
                continue;
            case BcFolderWhereabouts::Change::kNone:
                break;
            }
            if (event.wd != m_where->FolderWatch() || event.len == 0 || (event.mask & IN_ISDIR)) continue;
            if (name[0] != '\0' && name[0] != '.') news = news || BcIsSupportedImageFile(XpStringT<char>(name));
        }
    }
    // Followed where it is now, however often it moved meanwhile.
    if (!movedFrom.IsEmpty()) FollowMove(movedFrom);
    // The folder may be there again already, with pictures in it. (Not on
    // the end of watches let go, which a failed watch makes too.)
    if (lost) (void)Arm();
    if (news) Noticed();
}

void BrowserFolderWatcher::Noticed()
{
    const int64_t now = KitGetClock().NowMs();
    if (m_firstNewsMs < 0) m_firstNewsMs = now;
    m_timer->Start(std::clamp<int64_t>(m_firstNewsMs + kLongestWaitMs - now, 0, kQuietMs));
}

void BrowserFolderWatcher::Check()
{
    m_firstNewsMs = -1;
    // A batch or a save writes under a modal window: one look after it,
    // not one a written file.
    if (KitIsModalUp()) {
        m_timer->Start(kQuietMs);
        return;
    }
    if (m_folder.IsEmpty() || !m_browser) return;
    if (m_checking) {
        m_again = true;
        return;
    }
    m_checking = true;
    m_again = false;
    const XpStringT<char> folder = m_folder;
    QPointer<QObject> guard(m_guard.get());
    m_browser->FollowFolder(folder, [this, guard, folder](int32_t outcome) {
        KitPostToMainThread(guard, [this, folder, outcome] { Checked(folder, outcome); });
    });
}

void BrowserFolderWatcher::Checked(const XpStringT<char>& folder, int32_t outcome)
{
    m_checking = false;
    bool again = m_again;
    m_again = false;
    if (folder != m_folder) {
        if (again) m_timer->Start(kQuietMs);
        return;
    }
    // While the browser is still loading the folder it is asked again, one
    // quiet period apart, until it holds the folder's list: the load may
    // have listed the folder before the news, however long it takes.
    if (outcome & CBcThumbnailBrowser::kFollowNotReady) again = true;
    // A picture still being written is looked at again once it had a
    // quiet moment: it is read when its writing has settled.
    if (outcome & CBcThumbnailBrowser::kFollowUnsettled) again = true;
    if (again && !m_timer->IsActive()) m_timer->Start(kQuietMs);
}
