#include "quenor/core/QnResourceManager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QN_RESOURCE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_RESOURCE_ASAN 1
#endif
#endif
#if defined(QN_RESOURCE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vexo_quenor {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

#if defined(QN_RESOURCE_ASAN)
// Under AddressSanitizer mapped buffers get poisoned borders, so that a stage
// reading or writing past a plane is still caught as it is with calloc.
constexpr size_t kGuard = 64;
void Poison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void Unpoison(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
constexpr size_t kGuard = 0;
void Poison(const void*, size_t) {}
void Unpoison(const void*, size_t) {}
#endif

size_t PageSize() {
    static const size_t page = [] {
        const long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<size_t>(value) : size_t{4096};
    }();
    return page;
}

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

struct Mapping {
    uint8_t* base = nullptr;     // start of the mapping
    size_t mapped = 0;           // its length
    uint8_t* pointer = nullptr;  // what the caller gets
    size_t usable = 0;           // bytes from pointer to the end of the mapping (less the guard)
};

// A mapping of its own for `bytes`. Mappings of a huge page or more start on a
// huge-page boundary and are advised to use huge pages: a plane written from
// end to end then costs a few faults instead of one per 4 KiB. Only a hint;
// nothing changes when the system declines it. Fresh mappings read as zero.
bool MapFresh(size_t bytes, Mapping* out) {
    const size_t length = RoundUp(kGuard + bytes + kGuard, PageSize());
    const bool huge = length >= kHugePage;
    const size_t request = huge ? length + kHugePage : length;
    void* raw = mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return false;
    uint8_t* base = static_cast<uint8_t*>(raw);
    if (huge) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
        uint8_t* aligned = reinterpret_cast<uint8_t*>(RoundUp(start, kHugePage));
        const size_t head = static_cast<size_t>(aligned - base);
        if (head > 0) munmap(base, head);
        const size_t tail = request - head - length;
        if (tail > 0) munmap(aligned + length, tail);
        base = aligned;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(base, length, MADV_HUGEPAGE);
#endif
    }
    out->base = base;
    out->mapped = length;
    out->pointer = base + kGuard;
    out->usable = length - 2 * kGuard;
    Poison(base, length);
    return true;
}

void Unmap(const Mapping& m) {
    Unpoison(m.base, m.mapped);  // the addresses may later belong to someone else
    munmap(m.base, m.mapped);
}

// Hands out the first `bytes` of a mapping (the rest stays poisoned).
void* Open(const Mapping& m, size_t bytes) {
    Unpoison(m.pointer, bytes);
    return m.pointer;
}

class Pool {
public:
    // The smallest cached buffer of at least `bytes` and at most about twice
    // as many, taken out of the cache and handed out; false when none fits.
    bool TakeCached(size_t bytes, Mapping* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t best = cached_.size();
        for (size_t i = 0; i < cached_.size(); ++i) {
            const size_t usable = cached_[i].usable;
            if (usable < bytes || usable / 2 > bytes) continue;
            if (best == cached_.size() || usable < cached_[best].usable) best = i;
        }
        if (best == cached_.size()) return false;
        const Mapping m = cached_[best];
        cached_.erase(cached_.begin() + static_cast<std::ptrdiff_t>(best));
        cachedBytes_ -= m.mapped;
        if (!TrackLocked(m)) {
            cached_.insert(cached_.begin() + static_cast<std::ptrdiff_t>(best), m);
            cachedBytes_ += m.mapped;
            return false;
        }
        ++reused_;
        *out = m;
        return true;
    }

    bool TrackFresh(const Mapping& m) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!TrackLocked(m)) return false;
        ++mapped_;
        return true;
    }

    // False when the pointer is not one of ours.
    bool Release(void* pointer) {
        Mapping m;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = live_.find(pointer);
            if (found == live_.end()) return false;
            m = found->second;
            live_.erase(found);
            liveBytes_ -= m.mapped;
            if (m.mapped <= limit_ && KeepLocked(m)) {
                Poison(m.pointer, m.usable);  // a use after release is still caught
                m = Mapping{};
            }
        }
        if (m.base != nullptr) Unmap(m);
        Evict(0);
        return true;
    }

    void Discard(void* pointer, size_t from, size_t to) {
        Mapping m;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = live_.find(pointer);
            if (found == live_.end()) return;
            m = found->second;
        }
        to = std::min(to, m.usable);
        if (from >= to) return;
        const size_t unit = m.mapped >= kHugePage ? kHugePage : PageSize();
        const uintptr_t start = RoundUp(reinterpret_cast<uintptr_t>(m.pointer) + from, unit);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(m.pointer) + to) / unit * unit;
        if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }

    // A request the cache could not serve is about to map `bytes` afresh.
    // Nothing cached fits such a request now, so as much of the cache goes
    // back to the system: what is mapped stays near what is in use.
    void MakeRoomFor(size_t bytes) { Evict(bytes); }

    void Trim() {
        std::vector<Mapping> victims;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            victims.swap(cached_);
            cachedBytes_ = 0;
        }
        for (const Mapping& m : victims) Unmap(m);
    }

    void SetLimit(size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            limit_ = bytes;
        }
        Evict(0);
    }

    QnResourceStats Stats() {
        std::lock_guard<std::mutex> lock(mutex_);
        QnResourceStats s;
        s.cachedBytes = cachedBytes_;
        s.cachedBuffers = cached_.size();
        s.liveLargeBytes = liveBytes_;
        s.peakLiveLargeBytes = peakLive_;
        s.peakMappedBytes = peakMapped_;
        s.cacheLimit = limit_;
        s.reused = reused_;
        s.mapped = mapped_;
        return s;
    }

    void ResetPeaks() {
        std::lock_guard<std::mutex> lock(mutex_);
        peakLive_ = liveBytes_;
        peakMapped_ = liveBytes_ + cachedBytes_;
    }

private:
    bool TrackLocked(const Mapping& m) {
        try {
            live_.emplace(m.pointer, m);
        } catch (const std::bad_alloc&) {
            return false;
        }
        liveBytes_ += m.mapped;
        peakLive_ = std::max(peakLive_, liveBytes_);
        peakMapped_ = std::max(peakMapped_, liveBytes_ + cachedBytes_);
        return true;
    }

    bool KeepLocked(const Mapping& m) {
        try {
            cached_.push_back(m);
        } catch (const std::bad_alloc&) {
            return false;
        }
        cachedBytes_ += m.mapped;
        return true;
    }

    // Unmaps the oldest cached buffers, at least `atLeast` bytes of them
    // (while any are cached) and then down to the limit; one at a time, so
    // that no unmapping happens under the lock.
    void Evict(size_t atLeast) {
        size_t evicted = 0;
        for (;;) {
            Mapping victim;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if ((evicted >= atLeast && cachedBytes_ <= limit_) || cached_.empty()) return;
                victim = cached_.front();
                cached_.erase(cached_.begin());
                cachedBytes_ -= victim.mapped;
            }
            evicted += victim.mapped;
            Unmap(victim);
        }
    }

    std::mutex mutex_;
    std::unordered_map<void*, Mapping> live_;
    std::vector<Mapping> cached_;  // in the order they were released
    size_t cachedBytes_ = 0;
    size_t liveBytes_ = 0;
    size_t peakLive_ = 0;
    size_t peakMapped_ = 0;
    size_t limit_ = QnResourceManager::kDefaultCacheLimit;
    uint64_t reused_ = 0;
    uint64_t mapped_ = 0;
};

// Never destroyed: planes may be released by static destructors after main.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

namespace {

void* AllocateLarge(size_t bytes, bool zeroed) {
    Pool& pool = ThePool();
    Mapping m;
    if (pool.TakeCached(bytes, &m)) {
        void* p = Open(m, bytes);
        if (zeroed) std::memset(p, 0, bytes);  // zeroing warm memory beats faulting in fresh pages
        return p;
    }
    pool.MakeRoomFor(bytes);
    if (!MapFresh(bytes, &m)) {
        // What the cache holds may be just what is missing.
        pool.Trim();
        if (!MapFresh(bytes, &m)) return nullptr;
    }
    if (!pool.TrackFresh(m)) {
        Unmap(m);
        return nullptr;
    }
    return Open(m, bytes);
}

}  // namespace

void* QnResourceManager::Allocate(size_t bytes) {
    if (bytes < kLargeBytes) return std::calloc(bytes, 1);
    return AllocateLarge(bytes, true);
}

void* QnResourceManager::AllocateForOverwrite(size_t bytes) {
    if (bytes < kLargeBytes) return std::malloc(bytes > 0 ? bytes : 1);
    return AllocateLarge(bytes, false);
}

void QnResourceManager::Free(void* pointer) {
    if (pointer == nullptr) return;
    if (!ThePool().Release(pointer)) std::free(pointer);
}

void QnResourceManager::Discard(void* pointer, size_t from, size_t to) {
    if (pointer != nullptr) ThePool().Discard(pointer, from, to);
}

error QnResourceManager::Initialize(int32_t executorCount) {
    size_t limit = kDefaultCacheLimit;
    if (executorCount > 0) limit = static_cast<size_t>(executorCount) * kCachePerExecutor;
    // Never more than a quarter of the machine's memory.
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0) limit = std::min(limit, static_cast<size_t>(pages) * PageSize() / 4);
    SetCacheLimit(limit);
    return kQnOk;
}

void QnResourceManager::Trim() { ThePool().Trim(); }

void QnResourceManager::SetCacheLimit(size_t bytes) { ThePool().SetLimit(bytes); }

QnResourceStats QnResourceManager::Stats() { return ThePool().Stats(); }

void QnResourceManager::ResetPeaks() { ThePool().ResetPeaks(); }

}  // namespace vexo_quenor
