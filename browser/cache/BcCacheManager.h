#pragma once
// Decoded pictures kept by file path in least-recently-used order. When the
// pixels held in memory pass 85 MiB, a "WriteCacheThread" work command moves
// the oldest entries that are not on screen (at least 10 MiB, and at least
// down to the limit) to raw pixel files in the cache folder; a BcDiskCache
// keeps those and, past 500 MiB of them, a "DeleteCacheThread" deletes the
// oldest files (at least 50 MiB at a time). An entry found on disk comes
// back into memory with its identity, and its file goes.
//
// Two managers exist: the application's thumbnail cache and the lightbox's
// screen-nail cache; both keep their files in the process's cache folder
// (their identities never collide, see BcCacheItem). A file starts with a
// header (identity, size, digest of the pixels); one that does not match its
// entry is not read back, and the picture is decoded again.
//
// Paths are compared exactly (file systems here are case-sensitive). The
// manager lock guards the memory list, the disk lock the disk list; every
// walk over either list holds its lock. Files are written and read without
// the manager lock, so lookups go on while a spill writes.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/cache/BcCacheItem.h"
#include "browser/core/BcBrowserServices.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

// "Cache" in the program's cache folder ($XDG_CACHE_HOME/Tavrin), made with
// mode 0700 and accepted only as a real folder of ours; when that cannot be
// had, "Cache" in the private temporary folder. Empty when neither exists.
XpStringT<char> XpGetCacheBaseDirectory();
// This running copy's own folder inside XpGetCacheBaseDirectory(), named by
// its process id, so that two copies never read or delete each other's
// files. The first call makes it and removes the folders of copies that are
// no longer running (with the files the caches put there). Empty when it
// cannot be made.
XpStringT<char> XpGetCacheDirectory();

using BcCacheEntry = XpSharedPtr<BcCacheItem>;

class BcDiskCache {
public:
    static constexpr uint64_t kLimitBytes = 524288000;  // 500 MiB
    static constexpr uint64_t kPassBytes = 52428800;    // 50 MiB
    // A spill file: this header, then the pixels.
    static constexpr size_t kFileHeaderBytes = 48;

    // Takes the cache folder and, the first time the process uses that
    // folder, deletes the files this program names there (identities in
    // lower-case hexadecimal) and nothing else; never inside the temporary
    // folder it may have fallen back to.
    explicit BcDiskCache(const XpStringT<char>& directory);
    // Deletes the file of every entry it holds; the folder stays.
    ~BcDiskCache();
    BcDiskCache(const BcDiskCache&) = delete;
    BcDiskCache& operator=(const BcDiskCache&) = delete;

    // Writes the entry's pixels to its file, lets go of them in memory and
    // keeps the entry (an older entry of the path goes, with its file). False,
    // and the entry is not kept, when the file cannot be written.
    bool Store(const BcCacheEntry& entry);
    // Takes the path's entry out with its pixels read back; its file goes.
    // Empty when there is none or its file is missing or damaged (the entry
    // is then forgotten).
    BcCacheEntry Load(const XpStringT<char>& path);
    void Remove(const XpStringT<char>& path);

    // The deletion pass ("DeleteCacheThread"), and the end of a pass whose
    // work command was dropped before it ran.
    void DeleteCacheThread();
    void DeletePassDropped();
    // Waits until no deletion pass is pending or running.
    void WaitForIdle();

    uint64_t GetDiskBytes();
    size_t GetEntryCount();
    XpStringT<char> GetFilePath(int32_t id) const;
    const XpStringT<char>& GetDirectory() const { return m_directory; }

private:
    using List = std::list<BcCacheEntry>;
    // With m_lock held.
    void EraseLocked(List::iterator it, bool deleteFile);

    const XpStringT<char> m_directory;
    std::mutex m_lock;
    std::condition_variable m_idle;
    List m_entries;  // oldest first
    std::unordered_map<std::string, List::iterator> m_byPath;
    uint64_t m_bytes = 0;
    bool m_busy = false;  // a deletion pass is pending or running
};

class BcCacheManager : public IBcThumbnailCache {
public:
    static constexpr uint64_t kLimitBytes = 89128960;  // 85 MiB
    static constexpr uint64_t kPassBytes = 10485760;   // 10 MiB
    // Images up to this width are fitted into the thumbnail box; wider ones
    // are decoded at one eighth of their size.
    static constexpr long kFittedWidthLimit = 1500;
    static constexpr long kThumbnailBox = 160;

    // In XpGetCacheDirectory().
    BcCacheManager();
    explicit BcCacheManager(const XpStringT<char>& directory);
    // Waits for its passes, deletes the disk cache with its files, then the
    // entries in memory.
    ~BcCacheManager() override;
    BcCacheManager(const BcCacheManager&) = delete;
    BcCacheManager& operator=(const BcCacheManager&) = delete;

    // The thumbnail of an image file, turned to `rotation` (BcCacheItem's
    // codes): the entry in the cache when the file has not changed since,
    // else decoded anew (fitted into 160 x 160 up to 1500 pixels wide, at
    // one eighth above) and added in use. Empty when the file has no reader
    // or does not decode.
    BcCacheEntry GetThumbnail(const XpStringT<char>& path, int32_t rotation);
    // The path's entry from memory or back from disk, as most recently used.
    BcCacheEntry Find(const XpStringT<char>& path);
    // Adds the entry as most recently used (an older entry of its path goes);
    // false only for an empty entry. Starts a spill when memory is over the limit.
    bool Add(const BcCacheEntry& entry);
    // Deletes the path's entry, in memory and on disk.
    void Remove(const XpStringT<char>& path) override;
    // Whether an entry with the identity is in memory; false for 0.
    bool Contains(int32_t id) override;
    void ClearInUseFlags();

    // The browser's side.
    bool GetThumbnail(const XpStringT<char>& path, int32_t rotation, BcThumbnailEntry* entry) override;
    void SetInUse(const XpStringT<char>& path, int32_t rotation, bool inUse) override;

    // The spill pass ("WriteCacheThread"), and the end of a pass whose work
    // command was dropped before it ran.
    void WriteCacheThread();
    void WritePassDropped();
    // Waits until no spill or deletion pass is pending or running.
    void WaitForIdle();

    uint64_t GetMemoryBytes();
    size_t GetMemoryEntryCount();
    BcDiskCache& GetDiskCache() { return *m_diskCache; }

private:
    using List = std::list<BcCacheEntry>;
    // With m_lock held.
    void EraseLocked(List::iterator it);
    void InsertLocked(const BcCacheEntry& entry);
    bool OverLimitLocked() const;
    // Chooses the entries of one spill step; with m_lock held.
    std::vector<BcCacheEntry> ChooseLocked();
    BcCacheEntry Decode(const XpStringT<char>& path, const BcCacheItem::FileStamp& stamp,
                        const XpDateTime& fileTime);

    const XpStringT<char> m_directory;
    std::mutex m_lock;
    std::condition_variable m_idle;
    List m_entries;  // oldest first
    std::unordered_map<std::string, List::iterator> m_byPath;
    std::unordered_map<int32_t, List::iterator> m_byId;
    // Chosen by a spill and not written yet: a lookup takes them back.
    std::unordered_map<std::string, BcCacheEntry> m_transit;
    uint64_t m_bytes = 0;
    bool m_busy = false;  // a spill is pending or running
    std::unique_ptr<BcDiskCache> m_diskCache;
};

// The work command of both caches.
class BcCacheManagerExecutor : public BfWorkCommand {
public:
    BcCacheManagerExecutor(int32_t priority, BcCacheManager* manager, const XpStringT<char>& name);
    BcCacheManagerExecutor(int32_t priority, BcDiskCache* diskCache, const XpStringT<char>& name);
    // A command that never ran still ends its pass, so nobody waits for it.
    ~BcCacheManagerExecutor() override;
    int32_t Execute() override;

private:
    BcCacheManager* m_manager = nullptr;
    BcDiskCache* m_diskCache = nullptr;
    bool m_ran = false;
};
