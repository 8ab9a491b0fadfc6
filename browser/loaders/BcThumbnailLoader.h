#pragma once
// Loads the thumbnails of the items the grid shows. One loader for the
// process runs as the work command "RunLoaderThread": every 50 ms, while
// loading is enabled, it walks the visible range of the item list in display
// order and asks each item for its thumbnail (an item that has one returns at
// once). A new range, a stop or disabled loading ends the walk before its
// next item; the next poll starts at the new first item.
//
// The loader lock guards the range, its changed flag and the item list; it
// is never held while an item decodes, so setting a range never waits for a
// decode. The poll sleeps on the browser's clock, and Stop wakes it.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "browser/core/BcBrowserServices.h"
#include "framework/work/BfWorkCommand.h"

class BcThumbnailLoader : public IBcThumbnailLoader {
public:
    static constexpr int64_t kPollMs = 50;

    // The running loader, made (with its work command) when there is none:
    // range 0 .. -1, loading disabled.
    static BcThumbnailLoader* Start();
    // The running loader, or null.
    static BcThumbnailLoader* GetLoader();
    // Ends the work command, waits for it and destroys the loader.
    static void Stop();

    // Positions in the item list, both ends included.
    void SetVisibleRange(int32_t first, int32_t last) override;
    void SetLoadingEnabled(bool enabled) override;
    void SetItems(const BcItemRefList& items) override;

    // The body of "RunLoaderThread" (task: the command's own number); 0.
    static int32_t Run(uint32_t task);
    // One walk over the visible range.
    void LoadVisible();

private:
    BcThumbnailLoader() = default;
    ~BcThumbnailLoader() override = default;

    std::mutex m_lock;
    BcItemRefList m_items;  // under m_lock
    int32_t m_first = 0;    // under m_lock
    int32_t m_last = -1;    // under m_lock
    bool m_rangeChanged = false;  // under m_lock
};

class BcThumbnailLoaderExecutor : public BfWorkCommand {
public:
    BcThumbnailLoaderExecutor(int32_t priority, const XpStringT<char>& name) : BfWorkCommand(priority, nullptr, name) {}
    int32_t Execute() override;
};
