#pragma once
// Snapshots of the edit view, so that switching tabs, undoing, redoing and
// switching versions show the right picture at once while the real
// development runs. For each view (named by its document's path) one snapshot
// per position in the command history (BfCommandHistory::GetPosition: no two
// states share one, also once the history drops its oldest entries), tagged
// with the version that was
// active, plus two snapshots that bracket the last command: the pending one,
// taken just before a command executes, and the previous one, the screen from
// before the last executed command.
//
// The cache never draws or grabs itself: the edit view installs callbacks that
// grab the screen, redraw, mark the shown snapshot out of date and take it off
// the screen; the document installs the one that shows a snapshot.
//
// Every operation runs on the main thread except RemoveForDocument, which the
// development threads call; the state is guarded by one lock, never held
// while a callback runs. The pictures held are bounded in bytes; the least
// recently used ones are dropped first.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "imageio/pixmap/XpPixmap.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpLock.h"
#include "platform/sync/XpSharedPtr.h"

// The document layer's document: held weakly, compared and handed back only.
class BfDocument;

// Grabs the picture on screen and the scale it is shown at (1.0 = full
// resolution); leaves the pixel map empty when there is nothing to grab.
typedef void (*BfGrabScreenCallback)(XpSharedPtr<XpPixmapBase>* pixmap, double* scale,
                                     void* context);
// Shows a cached picture at its scale for the document.
typedef void (*BfRenderCachedCallback)(const XpSharedPtr<XpPixmapBase>& pixmap, double scale,
                                       BfDocument* document);
// Redraw, deprecate and remove: called with the edit view's context.
typedef void (*BfEditViewCallback)(void* context);
// The edit view's answer to which part of the picture it shows at which zoom.
typedef void (*BfGetPixmapDataCallback)(XpRectTemplate<long>* rect, double* zoom, void* context);

// A cached picture at full resolution is never replaced by a grab.
constexpr double kBfEditViewFullScale = 0.9999;

// The snapshots of one view.
class BfEditViewCacheItem {
public:
    class BfEditViewCachedPixmap {
    public:
        XpSharedPtr<XpPixmapBase> pixmap;  // empty when dropped
        int32_t version = 0;               // active when it was stored
        double scale = 0;                  // 0 when dropped
        uint64_t lastUse = 0;              // the cache's clock when stored or shown

        void Drop()
        {
            pixmap.reset();
            scale = 0;
        }
    };

    explicit BfEditViewCacheItem(const XpStringT<char>& viewName) : m_viewName(viewName) {}

    // Stores a picture at a history position for a version. Positions after
    // it are deleted (they cannot be redone any more); the version's earlier
    // slot and an unreachable former current slot lose their pictures. A
    // negative position stores nothing.
    void Store(int32_t version, int32_t position, const XpSharedPtr<XpPixmapBase>& pixmap,
               double scale, uint64_t stamp = 0);

    // The scale of the picture at the position; 0 when there is none.
    double GetScale(int32_t position) const;
    // The slot at the position when it holds a picture, else null.
    BfEditViewCachedPixmap* GetAt(int32_t position);
    // The slot last stored for the version when it holds a picture, else null.
    BfEditViewCachedPixmap* GetForVersion(int32_t version);
    void DropAll();

    const XpStringT<char>& GetViewName() const { return m_viewName; }
    int32_t GetCurrentSlot() const { return m_currentSlot; }
    size_t GetSlotCount() const { return m_slots.size(); }
    std::vector<std::unique_ptr<BfEditViewCachedPixmap>>& Slots() { return m_slots; }

private:
    std::vector<std::unique_ptr<BfEditViewCachedPixmap>> m_slots;  // index = history position
    std::map<int32_t, int32_t> m_versionSlots;                       // version -> slot last stored
    int32_t m_currentSlot = -1;
    XpStringT<char> m_viewName;
};

class BfEditViewCacheManager {
public:
    static constexpr size_t kDefaultByteLimit = size_t(256) << 20;

    explicit BfEditViewCacheManager(size_t byteLimit = kDefaultByteLimit);
    ~BfEditViewCacheManager();
    BfEditViewCacheManager(const BfEditViewCacheManager&) = delete;
    BfEditViewCacheManager& operator=(const BfEditViewCacheManager&) = delete;

    // Installed by the edit view.
    void SetUIContext(void* context);
    void SetGrabScreenCallback(BfGrabScreenCallback callback);
    void SetRedrawCallback(BfEditViewCallback callback);
    void SetDeprecateCallback(BfEditViewCallback callback);
    void SetRemoveCallback(BfEditViewCallback callback);
    // Kept for the edit view; no operation of the cache needs it.
    void SetGetPixmapDataCallback(BfGetPixmapDataCallback callback);
    // Installed by the document; the document is kept weakly.
    void SetDocument(const XpSharedPtr<BfDocument>& document);
    void SetRenderCallback(BfRenderCachedCallback callback);

    // Before leaving a tab: unless the picture cached at the position is
    // already at full scale, grab and keep a better one; the previous
    // snapshot is deleted then.
    void CaptureScreen(const XpStringT<char>& view, int32_t version, int32_t position);
    // Before a command executes: the grab becomes the pending snapshot.
    void StoreCommandSnapshot(const XpStringT<char>& view, int32_t version, int32_t position);
    // After a command executed: the pending snapshot of the view, holding a
    // picture at the position, becomes the previous one (and the other way).
    void SwapCommandSnapshots(const XpStringT<char>& view, int32_t position);
    // When a tab is shown: shows the view's picture at the position.
    void RestoreView(const XpStringT<char>& view, int32_t position);
    // Version commands: the grab goes into the view's item and the pending snapshot.
    void CaptureVersionView(const XpStringT<char>& view, int32_t version, int32_t position);
    void RestoreVersionView(const XpStringT<char>& view, int32_t version);
    // After an undo from history position `position`; captureFirst when
    // nothing had been undone yet (the state after the last command is kept
    // for a later redo).
    void RestoreAfterUndo(const XpStringT<char>& view, int32_t version, int32_t position,
                          bool captureFirst);
    // After a redo to history position `position`.
    void RestoreAfterRedo(const XpStringT<char>& view, int32_t version, int32_t position);
    // Drops the view's pictures and those of the previous snapshot when it is
    // the view's (every view's for an empty name).
    void InvalidateView(const XpStringT<char>& view);
    void InvalidateViewOnly(const XpStringT<char>& view);
    void InvalidateAll();
    void RemoveView(const XpStringT<char>& view);
    void Clear();
    // From the development threads: takes the cached picture off the screen
    // when the document is the one set.
    void RemoveForDocument(BfDocument* document);

    // Bytes of the distinct pictures held.
    size_t GetCachedBytes() const;

private:
    struct Callbacks {
        void* context = nullptr;
        BfGrabScreenCallback grab = nullptr;
        BfEditViewCallback redraw = nullptr;
        BfEditViewCallback deprecate = nullptr;
        BfEditViewCallback remove = nullptr;
    };
    struct Grab {
        XpSharedPtr<XpPixmapBase> pixmap;
        double scale = 0;
    };

    Callbacks callbacks() const;
    static void call(BfEditViewCallback callback, void* context);
    static Grab grab(const Callbacks& cb);
    // Renders (when the document is alive and a render callback is set),
    // then redraws.
    void renderAndRedraw(const XpSharedPtr<XpPixmapBase>& pixmap, double scale,
                         const Callbacks& cb);

    // The rest are called with the lock held.
    BfEditViewCacheItem* findItem(const XpStringT<char>& view) const;
    BfEditViewCacheItem* itemFor(const XpStringT<char>& view);
    static bool belongs(const BfEditViewCacheItem* snapshot, const XpStringT<char>& view);
    uint64_t tick() { return ++m_clock; }
    size_t cachedBytesLocked() const;
    // Drops the least recently used pictures beyond the byte limit, never the
    // one stored at `keep`.
    void enforceLimitLocked(uint64_t keep);

    mutable XpCriticalSection m_lock;
    Callbacks m_callbacks;
    XpWeakPtr<BfDocument> m_document;
    BfRenderCachedCallback m_render = nullptr;
    BfGetPixmapDataCallback m_getPixmapData = nullptr;
    std::map<XpStringT<char>, std::unique_ptr<BfEditViewCacheItem>> m_views;
    std::unique_ptr<BfEditViewCacheItem> m_pending;
    std::unique_ptr<BfEditViewCacheItem> m_previous;
    size_t m_byteLimit;
    uint64_t m_clock = 0;
};
