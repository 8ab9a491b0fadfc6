#include "browser/cache/BcCacheManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "browser/items/BcOrientation.h"
#include "framework/app/BfApplication.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpTempFolder.h"

namespace {

constexpr const char* kWriteName = "WriteCacheThread";
constexpr const char* kDeleteName = "DeleteCacheThread";
constexpr int32_t kWritePriority = 3;
constexpr int32_t kDeletePriority = 4;

std::string Key(const XpStringT<char>& path) { return std::string(path.GetBuffer()); }

// A real folder of ours, not a link; its mode is made 0700.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

// Names the caches give their files: an identity in lower-case hexadecimal.
bool IsCacheFileName(const char* name)
{
    const size_t length = std::strlen(name);
    if (length == 0 || length > 8) return false;
    for (size_t i = 0; i < length; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

// The first use of a cache folder in the process empties it of our files.
void ClearOnce(const XpStringT<char>& directory)
{
    static std::mutex lock;
    static std::set<std::string>* cleared = new std::set<std::string>();
    std::lock_guard<std::mutex> guard(lock);
    if (directory.IsEmpty() || !cleared->insert(Key(directory)).second) return;
    // The temporary folder holds more than our files: nothing is deleted there.
    if (directory == XpGetPrivateTempFolder()) return;
    DIR* dir = opendir(directory.GetBuffer());
    if (!dir) return;
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!IsCacheFileName(entry->d_name)) continue;
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool StampOf(const XpStringT<char>& path, BcCacheItem::FileStamp* stamp, XpDateTime* modified)
{
    struct stat st;
    if (path.IsEmpty() || stat(path.GetBuffer(), &st) != 0) return false;
    stamp->seconds = int64_t(st.st_mtim.tv_sec);
    stamp->nanoseconds = int64_t(st.st_mtim.tv_nsec);
    stamp->size = int64_t(st.st_size);
    stamp->inode = uint64_t(st.st_ino);
    const time_t seconds = st.st_mtim.tv_sec;
    *modified = XpDateTime(&seconds);
    return true;
}

// Posts the pass; when no worker takes it, runs it here.
void PostPass(const XpSharedPtr<BcCacheManagerExecutor>& command)
{
    if (BfGetApplication() && BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(command)) != 0) return;
    command->Execute();
}

}  // namespace

XpStringT<char> XpGetCacheDirectory()
{
    const XpStringT<char> base = XpGetSpecialFolder(kXpFolderCache, true);
    if (!base.IsEmpty()) {
        const std::string folder = Key(base) + "/Cache";
        if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder))
            return XpStringT<char>(folder.c_str());
    }
    return XpGetPrivateTempFolder();
}

// ------------------------------------------------------------------ disk cache

BcDiskCache::BcDiskCache(const XpStringT<char>& directory) : m_directory(directory) { ClearOnce(m_directory); }

BcDiskCache::~BcDiskCache()
{
    WaitForIdle();
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_entries.empty()) EraseLocked(m_entries.begin(), true);
}

XpStringT<char> BcDiskCache::GetFilePath(int32_t id) const
{
    XpStringT<char> name;
    name.Format("%x", unsigned(id));
    return XpJoinPath(m_directory, name);
}

void BcDiskCache::EraseLocked(List::iterator it, bool deleteFile)
{
    const BcCacheEntry entry = *it;
    m_bytes -= entry->GetByteSize();
    m_byPath.erase(Key(entry->GetPath()));
    m_entries.erase(it);
    if (deleteFile) unlink(GetFilePath(entry->GetId()).GetBuffer());
}

bool BcDiskCache::Store(const BcCacheEntry& entry)
{
    const XpSharedPtr<XpPixmapBase> pixmap = entry ? entry->GetPixmap() : XpSharedPtr<XpPixmapBase>();
    if (!pixmap || entry->GetId() == 0 || m_directory.IsEmpty()) return false;
    XpSharedPtr<BcCacheManagerExecutor> command;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto older = m_byPath.find(Key(entry->GetPath()));
        if (older != m_byPath.end()) EraseLocked(older->second, true);

        const XpStringT<char> file = GetFilePath(entry->GetId());
        const int fd = open(file.GetBuffer(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool written = WriteAll(fd, pixmap->GetData(), pixmap->GetDataSize());
        written = close(fd) == 0 && written;
        if (!written) {
            unlink(file.GetBuffer());
            return false;
        }
        entry->ReleaseRamCache();
        m_entries.push_back(entry);
        m_byPath[Key(entry->GetPath())] = std::prev(m_entries.end());
        m_bytes += entry->GetByteSize();
        if (m_bytes > kLimitBytes && !m_busy) {
            m_busy = true;
            command = XpSharedPtr<BcCacheManagerExecutor>(new BcCacheManagerExecutor(kDeletePriority, this, kDeleteName));
        }
    }
    // Posting may run the pass here, which takes the lock.
    if (command) PostPass(command);
    return true;
}

BcCacheEntry BcDiskCache::Load(const XpStringT<char>& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_byPath.find(Key(path));
    if (found == m_byPath.end()) return {};
    const BcCacheEntry entry = *found->second;
    EraseLocked(found->second, false);

    const XpStringT<char> file = GetFilePath(entry->GetId());
    std::unique_ptr<XpPixmapRGBA8> pixmap(new XpPixmapRGBA8());
    const XpSizeTemplate<long> size = entry->GetSize();
    bool loaded = false;
    const int fd = open(file.GetBuffer(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        // A file of another length is not this entry's picture.
        loaded = fstat(fd, &st) == 0 && uint64_t(st.st_size) == entry->GetByteSize() &&
                 pixmap->Create(size.cx, size.cy) == kXpPixmapOk &&
                 pixmap->GetDataSize() == entry->GetByteSize() && ReadAll(fd, pixmap->GetData(), pixmap->GetDataSize());
        close(fd);
    }
    unlink(file.GetBuffer());
    if (!loaded || !entry->SetPixmap(pixmap.get())) return {};
    pixmap.release();
    return entry;
}

void BcDiskCache::Remove(const XpStringT<char>& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_byPath.find(Key(path));
    if (found != m_byPath.end()) EraseLocked(found->second, true);
}

void BcDiskCache::DeleteCacheThread()
{
    std::vector<BcCacheEntry> chosen;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        uint64_t count = 0;
        while (!m_entries.empty() && (count < kPassBytes || m_bytes > kLimitBytes)) {
            const BcCacheEntry entry = m_entries.front();
            count += entry->GetByteSize();
            chosen.push_back(entry);
            EraseLocked(m_entries.begin(), false);
        }
    }
    for (const BcCacheEntry& entry : chosen) unlink(GetFilePath(entry->GetId()).GetBuffer());
    chosen.clear();
    DeletePassDropped();
}

void BcDiskCache::DeletePassDropped()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_busy = false;
    m_idle.notify_all();
}

void BcDiskCache::WaitForIdle()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return !m_busy; });
}

uint64_t BcDiskCache::GetDiskBytes()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bytes;
}

size_t BcDiskCache::GetEntryCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

// ---------------------------------------------------------------- cache manager

BcCacheManager::BcCacheManager() : BcCacheManager(XpGetCacheDirectory()) {}

BcCacheManager::BcCacheManager(const XpStringT<char>& directory)
    : m_directory(directory), m_diskCache(new BcDiskCache(directory))
{
}

BcCacheManager::~BcCacheManager()
{
    WaitForIdle();
    m_diskCache.reset();
    std::lock_guard<std::mutex> lock(m_lock);
    m_byPath.clear();
    m_byId.clear();
    m_entries.clear();
    m_transit.clear();
}

void BcCacheManager::EraseLocked(List::iterator it)
{
    const BcCacheEntry& entry = *it;
    m_bytes -= entry->GetByteSize();
    m_byPath.erase(Key(entry->GetPath()));
    m_byId.erase(entry->GetId());
    m_entries.erase(it);
}

void BcCacheManager::InsertLocked(const BcCacheEntry& entry)
{
    const auto older = m_byPath.find(Key(entry->GetPath()));
    if (older != m_byPath.end()) EraseLocked(older->second);
    m_transit.erase(Key(entry->GetPath()));
    m_entries.push_back(entry);
    m_byPath[Key(entry->GetPath())] = std::prev(m_entries.end());
    m_byId[entry->GetId()] = std::prev(m_entries.end());
    m_bytes += entry->GetByteSize();
}

bool BcCacheManager::OverLimitLocked() const { return m_bytes > kLimitBytes; }

BcCacheEntry BcCacheManager::Find(const XpStringT<char>& path)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_byPath.find(Key(path));
        if (found != m_byPath.end()) {
            m_entries.splice(m_entries.end(), m_entries, found->second);
            return m_entries.back();
        }
        const auto moving = m_transit.find(Key(path));
        if (moving != m_transit.end()) {
            const BcCacheEntry entry = moving->second;
            m_transit.erase(moving);
            InsertLocked(entry);
            return entry;
        }
    }
    const BcCacheEntry entry = m_diskCache->Load(path);
    if (!entry) return {};
    Add(entry);
    return entry;
}

bool BcCacheManager::Add(const BcCacheEntry& entry)
{
    if (!entry) return false;
    XpSharedPtr<BcCacheManagerExecutor> command;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        InsertLocked(entry);
        if (OverLimitLocked() && !m_busy) {
            m_busy = true;
            command = XpSharedPtr<BcCacheManagerExecutor>(new BcCacheManagerExecutor(kWritePriority, this, kWriteName));
        }
    }
    if (command) PostPass(command);
    return true;
}

void BcCacheManager::Remove(const XpStringT<char>& path)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_byPath.find(Key(path));
        if (found != m_byPath.end()) EraseLocked(found->second);
        m_transit.erase(Key(path));
    }
    m_diskCache->Remove(path);
}

bool BcCacheManager::Contains(int32_t id)
{
    if (id == 0) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_byId.count(id) != 0;
}

void BcCacheManager::ClearInUseFlags()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const BcCacheEntry& entry : m_entries) entry->SetInUse(false);
}

void BcCacheManager::SetInUse(const XpStringT<char>& path, int32_t /*rotation*/, bool inUse)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_byPath.find(Key(path));
    if (found != m_byPath.end()) (*found->second)->SetInUse(inUse);
}

std::vector<BcCacheEntry> BcCacheManager::ChooseLocked()
{
    std::vector<BcCacheEntry> chosen;
    uint64_t count = 0;
    while (!m_entries.empty() && (count < kPassBytes || OverLimitLocked())) {
        const BcCacheEntry entry = m_entries.front();
        if (entry->IsInUse()) break;
        count += entry->GetByteSize();
        EraseLocked(m_entries.begin());
        m_transit[Key(entry->GetPath())] = entry;
        chosen.push_back(entry);
    }
    return chosen;
}

void BcCacheManager::WriteCacheThread()
{
    for (;;) {
        std::vector<BcCacheEntry> chosen;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            chosen = ChooseLocked();
            if (chosen.empty()) break;
        }
        for (const BcCacheEntry& entry : chosen) {
            {
                // A lookup may have taken it back meanwhile.
                std::lock_guard<std::mutex> lock(m_lock);
                const auto moving = m_transit.find(Key(entry->GetPath()));
                if (moving == m_transit.end() || moving->second.get() != entry.get()) continue;
                m_transit.erase(moving);
            }
            // An entry the disk does not take is decoded again when asked for.
            (void)m_diskCache->Store(entry);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (!OverLimitLocked()) break;
    }
    WritePassDropped();
}

void BcCacheManager::WritePassDropped()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_busy = false;
    m_idle.notify_all();
}

void BcCacheManager::WaitForIdle()
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_idle.wait(lock, [this] { return !m_busy; });
    }
    m_diskCache->WaitForIdle();
}

uint64_t BcCacheManager::GetMemoryBytes()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bytes;
}

size_t BcCacheManager::GetMemoryEntryCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

BcCacheEntry BcCacheManager::Decode(const XpStringT<char>& path, const BcCacheItem::FileStamp& stamp,
                                    const XpDateTime& fileTime)
{
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.GetBuffer());
    if (!io) return {};
    XpSizeTemplate<long> size(1000, 1000);
    (void)io->GetSize(path, &size);
    XpPixmapBase* decoded = size.cx <= kFittedWidthLimit
                                ? io->LoadFitted(path, XpSizeTemplate<long>(kThumbnailBox, kThumbnailBox), nullptr,
                                                 true, true)
                                : io->Load(path, 8, nullptr, true, true);
    std::unique_ptr<XpPixmapBase> owned(decoded);
    auto* pixmap = dynamic_cast<XpPixmapRGBA8*>(owned.get());
    if (!pixmap || !pixmap->GetData()) return {};
    owned.release();

    XpImagePropertyReader reader;
    const int32_t rotation = reader.Open(path) ? BcOrientationToRotation(reader.GetOrientation()) : 4;
    BcCacheEntry entry(new BcCacheItem(path, pixmap, rotation));
    entry->SetInUse(true);
    entry->SetFileTime(fileTime, stamp);
    return entry;
}

BcCacheEntry BcCacheManager::GetThumbnail(const XpStringT<char>& path, int32_t rotation)
{
    BcCacheItem::FileStamp stamp;
    XpDateTime fileTime;
    if (!StampOf(path, &stamp, &fileTime)) return {};
    if (const BcCacheEntry cached = Find(path)) {
        if (cached->GetFileStamp() == stamp && cached->Rotate(rotation) == 0) return cached;
    }
    // A changed file, or pixels that could not be turned: the new entry
    // replaces the old one of the path.
    const BcCacheEntry entry = Decode(path, stamp, fileTime);
    if (!entry) return {};
    (void)entry->Rotate(rotation);
    Add(entry);
    return entry;
}

bool BcCacheManager::GetThumbnail(const XpStringT<char>& path, int32_t rotation, BcThumbnailEntry* out)
{
    const BcCacheEntry entry = GetThumbnail(path, rotation);
    if (!entry) return false;
    if (out) {
        out->pixmap = entry->GetPixmap();
        out->id = entry->GetId();
    }
    return true;
}

// --------------------------------------------------------------------- executor

BcCacheManagerExecutor::BcCacheManagerExecutor(int32_t priority, BcCacheManager* manager, const XpStringT<char>& name)
    : BfWorkCommand(priority, manager, name), m_manager(manager)
{
}

BcCacheManagerExecutor::BcCacheManagerExecutor(int32_t priority, BcDiskCache* diskCache, const XpStringT<char>& name)
    : BfWorkCommand(priority, diskCache, name), m_diskCache(diskCache)
{
}

BcCacheManagerExecutor::~BcCacheManagerExecutor()
{
    if (m_ran) return;
    if (m_manager) m_manager->WritePassDropped();
    if (m_diskCache) m_diskCache->DeletePassDropped();
}

int32_t BcCacheManagerExecutor::Execute()
{
    if (m_ran) return 0;
    if (m_manager && GetName() == kWriteName) {
        m_ran = true;
        m_manager->WriteCacheThread();
    } else if (m_diskCache && GetName() == kDeleteName) {
        m_ran = true;
        m_diskCache->DeleteCacheThread();
    }
    return 0;
}
