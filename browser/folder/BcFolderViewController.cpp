/*
 * Turns folder requests from the main thread into notifications sent by a worker task.
 * SetCurrentFolder records the path as current, queues it and makes sure a handler task runs;
 * RunFolderHandler then empties the queue turn by turn and posts the last path in it. The current
 * folder and the queue have a lock each, and no method holds both at once, so there is no lock
 * order to keep. The handler works on the controller through a plain pointer, so the destructor
 * has to wait for it.
 */
#include "browser/folder/BcFolderViewController.h"

#include "browser/core/BcClock.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/work/BfThreadManager.h"
#include "platform/files/XpPath.h"

// The one table of the files the browser, the lightbox and drops accept.
bool BcIsSupportedImageFile(const XpStringT<char>& path)
{
    static const char* const kExtensions[] = {".KPX", ".QM2", ".JPG", ".JPEG", ".JPE", ".JFIF", ".TIFF", ".TIF"};
    // The extension is looked for in the file name alone, so a dot in a folder's name does not
    // count.
    const XpStringT<char> extension = XpGetFileExtension(XpGetFileName(path));
    if (extension.IsEmpty())
        return false;
    for (const char* supported : kExtensions)
        if (extension.CompareNoCase(supported) == 0)
            return true;
    return false;
}

BcFolderViewController::~BcFolderViewController()
{
    // The flag is set before the wake: the sleeping handler tests it as it wakes, and would
    // otherwise go back to sleep for the rest of its pause.
    m_stopping.store(true);
    BcGetClock().Wake();
    const uint32_t task = m_folderHandlerTask.load();
    if (BfThreadManager* manager = BfGetThreadManager(); manager && task != 0 && manager->IsTaskAlive(task, false))
        manager->WaitTask(task, true);
    m_stopping.store(false);
}

int32_t BcFolderViewController::SetCurrentFolder(const XpStringT<char>& path)
{
    {
        std::lock_guard<std::mutex> guard(m_currentLock);
        // One refresh request lets one call through: the flag is cleared below, and the next call
        // with the same path returns here.
        if (!m_forceRefresh.load() && m_currentFolder == path)
            return 0;
        m_forceRefresh.store(false);
        m_currentFolder = path;
    }
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pendingFolders.push_back(path);
    }
    StartFolderHandler();
    // Called with neither lock held, so the listener may ask for GetCurrentFolder.
    if (m_folderListener)
        m_folderListener(path);
    return 0;
}

XpStringT<char> BcFolderViewController::GetCurrentFolder() const
{
    std::lock_guard<std::mutex> guard(m_currentLock);
    return m_currentFolder;
}

void BcFolderViewController::FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to)
{
    {
        std::lock_guard<std::mutex> guard(m_currentLock);
        if (m_currentFolder == from)
            m_currentFolder = to;
    }
    std::lock_guard<std::mutex> guard(m_pendingLock);
    for (XpStringT<char>& pending : m_pendingFolders)
        if (pending == from)
            pending = to;
}

int32_t BcFolderViewController::GetDefaultMode() const { return BfGetDefaultViewMode(); }

void BcFolderViewController::SetDefaultMode(int32_t mode)
{
    if (mode != 1 && mode != 2)
        return;
    if (BfConfiguration* configuration = BfGetConfiguration())
        configuration->SetDefaultMode(mode);
}

void BcFolderViewController::StartFolderHandler()
{
    // Without a thread manager the path stays in the queue until a later request finds one.
    BfThreadManager* manager = BfGetThreadManager();
    if (manager == nullptr)
        return;
    // A running handler sees the new request at its next turn.
    const uint32_t task = m_folderHandlerTask.load();
    if (task != 0 && manager->IsTaskAlive(task, false))
        return;
    m_folderHandlerTask.store(BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(
        new BcFolderViewControllerExecutor(5, this, "RunFolderHandler"))));
}

bool BcFolderViewController::ShouldStop(uint32_t task) const
{
    if (m_stopping.load())
        return true;
    BfThreadManager* manager = BfGetThreadManager();
    return manager == nullptr || manager->IsStopping() || !manager->IsTaskAlive(task, true);
}

// The handler asks about its own task number, which it has from the start;
// m_folderHandlerTask is stored only once the post has returned.
void BcFolderViewController::RunFolderHandler(uint32_t task)
{
    while (!ShouldStop(task)) {
        XpStringT<char> newest;
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            if (!m_pendingFolders.empty()) {
                // With A, B and C queued during one pause, C is posted and A and B are dropped.
                // The post itself waits until the lock is released, so it never holds up
                // SetCurrentFolder.
                newest = m_pendingFolders.back();
                m_pendingFolders.clear();
                found = true;
            }
        }
        if (found) {
            BcPostThumbnailNotification(bfNotificationItemAdded, false, false, BcMakeFolderPathPayload(newest));
        }
        BcGetClock().SleepFor(kHandlerPeriodMs, [this, task] { return ShouldStop(task); });
    }
}

int32_t BcFolderViewControllerExecutor::Execute()
{
    if (m_controller)
        m_controller->RunFolderHandler(GetTaskNumber());
    return 0;
}
