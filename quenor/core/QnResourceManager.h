#pragma once

#include <cstddef>
#include <cstdint>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

// What the resource manager holds at a moment (for tests and tools). Large
// buffers only: small ones come from calloc and are not counted.
struct QnResourceStats {
    size_t cachedBytes = 0;         // mapped bytes kept for reuse
    size_t cachedBuffers = 0;
    size_t liveLargeBytes = 0;      // mapped bytes handed out
    size_t peakLiveLargeBytes = 0;  // the most handed out at once since ResetPeaks
    size_t peakMappedBytes = 0;     // the most mapped (handed out and kept) since ResetPeaks
    size_t cacheLimit = 0;
    uint64_t reused = 0;            // requests served from the cache
    uint64_t mapped = 0;            // requests served by a fresh mapping
};

// Where plane memory comes from. Every allocation reads as zero, so a stage
// finds zeros wherever it has not written. Thread-safe.
//
// A full-size tile allocates and releases dozens of planes of several
// megabytes per stage. Fresh pages for each of them cost a page fault per
// 4 KiB (and the address-space lock they take stalls the other executors), so
// large buffers are mapped on their own, asked to be backed by huge pages,
// and kept after release in a bounded cache from which the next request of a
// similar size is served, zeroed again (cheaper than fresh pages). A request
// the cache cannot serve first returns as many cached bytes to the system as
// it maps, so what is mapped stays near what is in use; the engine empties
// the cache once it has been idle for a moment, and when it ends. Small
// buffers come from calloc.
class QnResourceManager {
public:
    // Requests of at least this many bytes take the large-buffer path: the planes of a
    // one-eighth picture (under a megabyte each, and every rough develop makes a few sets of
    // them) are reused too, rather than faulted in afresh from the C heap each time.
    static constexpr size_t kLargeBytes = size_t{1} << 18;
    // Cache limit per executor the engine runs: enough for the planes one
    // full-size tile releases between two stages.
    static constexpr size_t kCachePerExecutor = size_t{160} << 20;
    // Limit used until the engine sets one (tools that use planes directly).
    static constexpr size_t kDefaultCacheLimit = size_t{256} << 20;

    // Zero-filled memory of `bytes` bytes, or null when none is left.
    static void* Allocate(size_t bytes);
    // The same for a caller that writes every byte before reading any: a
    // buffer from the cache is handed out as it was left, not cleared again.
    static void* AllocateForOverwrite(size_t bytes);
    // Takes back what Allocate gave; null is ignored.
    static void Free(void* pointer);
    // The caller of Allocate reads bytes [from, to) of its buffer no more: the memory wholly
    // inside them goes back to the system at once (whole huge pages of a buffer mapped on them,
    // so that a later use of the buffer faults them in as huge pages again) and reads as zero
    // afterwards. The buffer stays the caller's to free. Small buffers keep their memory.
    static void Discard(void* pointer, size_t from, size_t to);

    // Sizes the cache for the engine's executors (0: the default limit),
    // never above a quarter of the machine's memory.
    static error Initialize(int32_t executorCount = 0);
    // Returns every cached buffer to the system (the engine is idle or ends).
    static void Trim();
    // Cached bytes never exceed the limit; 0 turns caching off.
    static void SetCacheLimit(size_t bytes);
    static QnResourceStats Stats();
    // Starts the peaks of Stats anew from what is mapped now.
    static void ResetPeaks();
};

}  // namespace vexo_quenor
