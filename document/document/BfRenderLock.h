#pragma once
// The lock over a document's display pixels and the delivery of tiles into
// them (the document's buffer lock, which the views know as its render lock).
//
// Taken as a critical section (Lock, TryLock, Unlock; recursive for the
// thread that holds it) it is exclusive: pixel maps turn or change size
// under it, whole pixels are read under it (the view's paint, the pixel
// information, the histograms) and the delivery's own state changes under
// it (slots recorded with their display pixmap, the filled-pixel map made
// or cleared).
//
// A tile copy holds it shared instead (BfRenderLock::Copy): the tiles of a
// development cover separate rectangles of the display and of the
// filled-pixel map, so the engine's threads copy theirs side by side. No
// copy runs while anyone holds the lock exclusively, and none starts while
// anyone waits for it, so a stream of tiles does not keep a paint waiting.
// A thread inside a copy must not take the lock exclusively: it would wait
// for itself.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sync/XpLock.h"

class BfRenderLock final : public XpCriticalSection {
public:
    BfRenderLock() = default;

    int32_t Lock() override;
    // Busy (0x8201) while another thread holds it or a copy runs.
    int32_t TryLock() override;
    int32_t Unlock() override;

    // One tile copy, for its scope.
    class Copy {
    public:
        explicit Copy(BfRenderLock* lock);
        ~Copy();
        Copy(const Copy&) = delete;
        Copy& operator=(const Copy&) = delete;

    private:
        BfRenderLock* m_lock;
    };

private:
    bool ownedHere() const { return m_depth > 0 && m_owner == std::this_thread::get_id(); }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread::id m_owner;  // under m_mutex, as are the counts
    int m_depth = 0;          // the owner's nested exclusive holds
    int m_waiting = 0;        // threads waiting to hold it exclusively
    int m_copies = 0;         // copies running
};
