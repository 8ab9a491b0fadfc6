#pragma once
// The keeper of the folder the browser shows. The folder tree, the main
// window and the return from the edit window hand it folder paths; a worker
// turns the newest request into a folder change of the thumbnail browser
// (notification 23003) at most once a second, so that a quick run of
// selections yields one change. It also carries three view switches of the
// browser window, the configured start-up view mode, and the rule of which
// files the browser shows.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/app/BfApplicationParts.h"
#include "framework/app/BfUIPlug.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/strings/XpString.h"

// Whether the browser shows the file: its extension (from the last "." of
// its name) is one of ".KPX", ".QM2", ".JPG", ".JPEG", ".JPE", ".JFIF",
// ".TIFF", ".TIF", in any letter case.
bool BcIsSupportedImageFile(const XpStringT<char>& path);

class BcFolderViewController : public BfUIPlug, public IBfFolderController {
public:
    // The pause between two folder changes.
    static constexpr int64_t kHandlerPeriodMs = 1000;

    BcFolderViewController() = default;
    // Stops the folder handler: it wakes at once and ends.
    ~BcFolderViewController() override;

    // Main thread. Remembers the folder and queues it for the browser; the
    // same folder again does nothing unless a refresh was asked for
    // (SetForceRefresh). Always 0.
    int32_t SetCurrentFolder(const XpStringT<char>& path);
    // Any thread: a copy of the folder last set.
    XpStringT<char> GetCurrentFolder() const;
    // Main thread: the folder `from` (the current one, or one asked for and
    // not handed on yet) was renamed or moved, and is the same folder at
    // `to`. Nothing is loaded and nobody is called: the browser follows it
    // itself.
    void FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to);
    // Main thread: called with the folder each time SetCurrentFolder hands
    // one to the browser (a new folder or a refresh); empty: nobody. The
    // front end watches that folder on disk.
    void SetFolderListener(std::function<void(const XpStringT<char>&)> listener)
    {
        m_folderListener = std::move(listener);
    }

    // 2 when the configuration's start mode is 2, else 1.
    int32_t GetDefaultMode() const;
    // Stores 1 or 2 as the configuration's start mode; other modes are ignored.
    void SetDefaultMode(int32_t mode) override;

    bool GetHideFolderPane() const { return m_hideFolderPane.load(); }
    void SetHideFolderPane(bool hide) { m_hideFolderPane.store(hide); }
    bool GetHideThumbnails() const { return m_hideThumbnails.load(); }
    void SetHideThumbnails(bool hide) { m_hideThumbnails.store(hide); }
    bool GetForceRefresh() const { return m_forceRefresh.load(); }
    void SetForceRefresh(bool force) { m_forceRefresh.store(force); }

    // Worker ("RunFolderHandler", task number `task`): once a second hands
    // the newest queued folder to the browser and drops the older ones.
    void RunFolderHandler(uint32_t task);

private:
    void StartFolderHandler();
    bool ShouldStop(uint32_t task) const;

    std::atomic<uint32_t> m_folderHandlerTask{0};
    mutable std::mutex m_currentLock;
    XpStringT<char> m_currentFolder;  // under m_currentLock
    std::atomic<bool> m_hideFolderPane{false};
    std::atomic<bool> m_hideThumbnails{false};
    std::atomic<bool> m_forceRefresh{false};
    std::mutex m_pendingLock;
    std::vector<XpStringT<char>> m_pendingFolders;  // under m_pendingLock, oldest first
    std::atomic<bool> m_stopping{false};
    std::function<void(const XpStringT<char>&)> m_folderListener;  // main thread
};

class BcFolderViewControllerExecutor : public BfWorkCommand {
public:
    BcFolderViewControllerExecutor(int32_t priority, BcFolderViewController* controller, const XpStringT<char>& name)
        : BfWorkCommand(priority, controller, name), m_controller(controller)
    {
    }
    int32_t Execute() override;

private:
    BcFolderViewController* m_controller;
};
