/*
 * Keeps decoded thumbnails in two levels: a memory list ordered by use, and files in a folder that
 * belongs to this process. A lookup tries memory, then the entries on their way to disk, then the
 * disk, and decodes the image when all fail or the file has changed. When a level exceeds its byte
 * limit it posts one pass, marked by a busy flag, which moves the oldest entries to disk or
 * deletes the oldest files. The manager's lock is not held during calls into the disk cache, and
 * passes are posted with no lock held because they may run on the calling thread. Destruction
 * first waits for running passes, since their commands hold plain pointers to the caches.
 */
#include "browser/cache/BcCacheManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "browser/items/BcOrientation.h"
#include "framework/app/BfApplication.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpLockFile.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpTempFolder.h"

namespace {

// The names also select the work: Execute compares the command's name with them before it runs a
// pass.
constexpr const char* kWriteName = "WriteCacheThread";
constexpr const char* kDeleteName = "DeleteCacheThread";
constexpr int32_t kWritePriority = 3;
constexpr int32_t kDeletePriority = 4;

// Paths are compared byte for byte, so two spellings of the same file's path make two entries.
std::string Key(const XpStringT<char>& path) { return std::string(path.GetBuffer()); }

// A real folder of ours, not a link; its mode is made 0700.
bool IsPrivateFolder(const std::string& folder)
{
    // lstat looks at the name itself, so a link to a folder is refused even when its target would
    // pass.
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

bool MakePrivateFolder(const std::string& folder)
{
    // A folder that already exists is accepted, but it has to pass the same check of type, owner
    // and mode as a new one.
    return (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder);
}

// Names the caches give their files: an identity in lower-case hexadecimal.
bool IsCacheFileName(const char* name)
{
    const size_t length = std::strlen(name);
    // Eight digits are the most that \"%x\" yields for a 32-bit number. The dot in \".owner\" and
    // \".lock\" keeps those files from matching. A process folder such as \"812\" does match, so
    // callers must tell folders apart themselves.
    if (length == 0 || length > 8) return false;
    for (size_t i = 0; i < length; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

// Deletes the files this program names in the folder (not links' targets,
// not folders, nothing else).
void DeleteCacheFiles(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    // Checks and deletions go through the open folder's descriptor, so they stay in the folder
    // that is being listed even if its path comes to name another one.
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!IsCacheFileName(entry->d_name)) continue;
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
}

// The first use of a cache folder in the process empties it of our files.
void ClearOnce(const XpStringT<char>& directory)
{
    static std::mutex lock;
    static std::set<std::string>* cleared = new std::set<std::string>();
    std::lock_guard<std::mutex> guard(lock);
    // The insert reports false for a folder seen before, so a second disk cache on the same folder
    // does not delete files the first one is using.
    if (directory.IsEmpty() || !cleared->insert(Key(directory)).second) return;
    // The temporary folder holds more than our files: nothing is deleted there.
    if (directory == XpGetPrivateTempFolder()) return;
    DeleteCacheFiles(Key(directory));
}

// Each running copy of the program spills into a folder of its own inside
// the cache folder, named by its process id ("<pid>", or "<pid>.<n>" when a
// copy in another process namespace holds that name). The copy holds a lock
// on the file ".owner" in it for as long as it runs: a folder whose owner
// lock can be taken belongs to a copy that is gone. Making a folder and
// sweeping the gone ones happen under the lock of ".lock" in the cache
// folder, so a copy never sees another's folder before its owner holds it.
constexpr const char* kOwnerFileName = ".owner";
constexpr const char* kSweepLockName = ".lock";

bool IsProcessFolderName(const char* name)
{
    // \"812\" and \"812.3\" pass; \"812.\", \".3\" and \"812.3x\" do not.
    const char* p = name;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
        ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    return *p == '\0';
}

// An open, locked owner file of the folder; -1 when another copy holds it.
int TakeOwnerLock(const std::string& folder)
{
    // The lock lasts as long as this descriptor is open, so a caller that means to keep the folder
    // must not close it. O_CLOEXEC keeps programs started from here from inheriting the descriptor
    // and holding the lock after this process ends. A file that cannot be opened also gives -1,
    // which callers treat like a folder in use.
    const int fd = open((folder + "/" + kOwnerFileName).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Removes the folders of copies that are gone, with the files we put there.
void SweepGoneCopies(const std::string& base, const std::string& own)
{
    DIR* dir = opendir(base.c_str());
    if (!dir) return;
    // Folders are collected here and removed after the listing is closed. rmdir takes only empty
    // folders, so one that holds anything besides our files stays.
    std::vector<std::string> gone;
    while (const dirent* entry = readdir(dir)) {
        const std::string folder = base + "/" + entry->d_name;
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            // Spill files of the single shared folder earlier versions used.
            if (IsCacheFileName(entry->d_name)) unlink(folder.c_str());
            continue;
        }
        if (!IsProcessFolderName(entry->d_name) || folder == own || !IsPrivateFolder(folder)) continue;
        const int owner = TakeOwnerLock(folder);
        if (owner < 0) continue;  // its copy runs
        gone.push_back(folder);
        DeleteCacheFiles(folder);
        // The owner file goes while its lock is still held, after the spill files, so the folder
        // counts as owned until it has been emptied.
        unlink((folder + "/" + kOwnerFileName).c_str());
        close(owner);
    }
    closedir(dir);
    for (const std::string& folder : gone) rmdir(folder.c_str());
}

// This process's folder in `base`, made and locked on first use; empty when
// none can be had.
std::string ProcessFolder(const std::string& base)
{
    static std::mutex lock;
    static std::map<std::string, std::string>* taken = new std::map<std::string, std::string>();
    // A remembered folder is checked again on each use. If it has been deleted or replaced
    // meanwhile, the result is empty and the code below looks for a new one. The caller must hold
    // the mutex, as this reads the shared map.
    const auto known = [&]() -> std::string {
        const auto found = taken->find(base);
        return found != taken->end() && IsPrivateFolder(found->second) ? found->second : std::string();
    };
    {
        std::lock_guard<std::mutex> guard(lock);
        if (const std::string folder = known(); !folder.empty()) return folder;
    }
    // Waited for with no mutex held; another copy that holds it too long
    // leaves this one without a folder (thumbnails stay in memory), told.
    XpLockFile sweepLock;
    if (XpLockSettingsFile(&sweepLock, base.c_str(), (base + "/" + kSweepLockName).c_str()) != kXpFileOK) return {};
    std::lock_guard<std::mutex> guard(lock);
    // Made by another thread while this one waited for the lock.
    if (const std::string folder = known(); !folder.empty()) return folder;
    std::string own;
    const std::string pid = std::to_string(long(getpid()));
    // Process 812 tries \"812\", then \"812.1\" and so on up to \"812.99\". A name is passed over
    // when its folder is not private to this user or its owner lock is taken.
    for (int n = 0; n < 100 && own.empty(); ++n) {
        const std::string folder = base + "/" + (n == 0 ? pid : pid + "." + std::to_string(n));
        if (!MakePrivateFolder(folder)) continue;
        // Held for the rest of the run: the lock tells other copies this one runs.
        if (TakeOwnerLock(folder) < 0) continue;
        // A folder left by an earlier process of the same id.
        DeleteCacheFiles(folder);
        own = folder;
    }
    if (!own.empty()) {
        // Sweeping waits until this process has a folder of its own, and the sweep passes over
        // that folder by name.
        SweepGoneCopies(base, own);
        (*taken)[base] = own;
    }
    return own;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    // write may take less than it was offered: of 100 bytes it may take 60, and the next round
    // offers the other 40. An interrupted call is repeated; any other error, or no progress at
    // all, ends in false.
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// A spill file starts with this header; a file whose header or digest does
// not match its entry (damaged, cut short, someone else's) is not read back,
// and the picture is decoded again.
struct SpillHeader {
    char magic[8];
    uint32_t id;
    uint32_t width;
    uint32_t height;
    uint32_t reserved;
    uint64_t byteLength;
    uint8_t digest[16];  // MD5 of the pixels
};
// The fields add up to 8 + 4 * 4 + 8 + 16 = 48 bytes, and byteLength falls on offset 24, a
// multiple of 8. The struct is written as it lies in memory, in the machine's own byte order,
// which suffices because a file is read back by the same disk cache object that wrote it.
static_assert(sizeof(SpillHeader) == BcDiskCache::kFileHeaderBytes, "the header has no padding");
constexpr char kSpillMagic[8] = {'T', 'A', 'V', 'S', 'P', 'I', 'L', '1'};

bool Digest(const uint8_t* data, size_t size, uint8_t (&digest)[16])
{
    // The buffer has room for the longest digest the library can produce; the length check then
    // makes sure that exactly 16 bytes are copied. A failure here makes Store refuse the entry.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, out, &length, EVP_md5(), nullptr) != 1 || length != sizeof digest) return false;
    std::memcpy(digest, out, sizeof digest);
    return true;
}

bool MakeHeader(int32_t id, const XpPixmapBase& pixmap, SpillHeader* header)
{
    // Clearing the whole header first gives the reserved field a defined value in the file.
    std::memset(header, 0, sizeof *header);
    std::memcpy(header->magic, kSpillMagic, sizeof kSpillMagic);
    header->id = uint32_t(id);
    header->width = uint32_t(pixmap.GetWidth());
    header->height = uint32_t(pixmap.GetHeight());
    header->byteLength = uint64_t(pixmap.GetDataSize());
    return Digest(pixmap.GetData(), pixmap.GetDataSize(), header->digest);
}

bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        // read returns 0 at the end of the file, so a file shorter than expected fails here
        // instead of leaving the rest of the buffer unset.
        if (got <= 0) return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool StampOf(const XpStringT<char>& path, BcCacheItem::FileStamp* stamp, XpDateTime* modified)
{
    struct stat st;
    // stat follows links, so the stamp is that of the image file a link points to, and changing
    // the target invalidates the cached picture.
    if (path.IsEmpty() || stat(path.GetBuffer(), &st) != 0) return false;
    stamp->seconds = int64_t(st.st_mtim.tv_sec);
    stamp->nanoseconds = int64_t(st.st_mtim.tv_nsec);
    stamp->size = int64_t(st.st_size);
    stamp->inode = uint64_t(st.st_ino);
    // The date keeps whole seconds; the comparison that decides whether a picture is still current
    // uses the stamp, which has the nanoseconds too.
    const time_t seconds = st.st_mtim.tv_sec;
    *modified = XpDateTime(&seconds);
    return true;
}

// Posts the pass; when no worker takes it, runs it here.
void PostPass(const XpSharedPtr<BcCacheManagerExecutor>& command)
{
    // A return of 0 means the command was not taken. It then runs on the caller's thread and takes
    // the cache's lock, so callers must have released theirs.
    if (BfGetApplication() && BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(command)) != 0) return;
    command->Execute();
}

}  // namespace

XpStringT<char> XpGetCacheBaseDirectory()
{
    const XpStringT<char> cache = XpGetSpecialFolder(kXpFolderCache, true);
    if (!cache.IsEmpty()) {
        const std::string folder = Key(cache) + "/Cache";
        if (MakePrivateFolder(folder)) return XpStringT<char>(folder.c_str());
    }
    const XpStringT<char> temporary = XpGetPrivateTempFolder();
    if (!temporary.IsEmpty()) {
        const std::string folder = Key(temporary) + "/Cache";
        if (MakePrivateFolder(folder)) return XpStringT<char>(folder.c_str());
    }
    return {};
}

XpStringT<char> XpGetCacheDirectory()
{
    const XpStringT<char> base = XpGetCacheBaseDirectory();
    // An empty result is a valid argument for the caches: the disk cache then refuses every entry
    // in Store.
    if (base.IsEmpty()) return {};
    return XpStringT<char>(ProcessFolder(Key(base)).c_str());
}

// ------------------------------------------------------------------ disk cache

BcDiskCache::BcDiskCache(const XpStringT<char>& directory) : m_directory(directory) { ClearOnce(m_directory); }

BcDiskCache::~BcDiskCache()
{
    // A posted delete command holds a plain pointer to this object, so the pass has to end before
    // the members go away. After that the files of the remaining entries are deleted.
    WaitForIdle();
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_entries.empty()) EraseLocked(m_entries.begin(), true);
}

XpStringT<char> BcDiskCache::GetFilePath(int32_t id) const
{
    XpStringT<char> name;
    // Identity 10 becomes \"a\" and 65536 becomes \"10000\", the form that IsCacheFileName
    // recognises when leftovers are cleared.
    name.Format("%x", unsigned(id));
    return XpJoinPath(m_directory, name);
}

void BcDiskCache::EraseLocked(List::iterator it, bool deleteFile)
{
    // This is a counted copy, since erasing the list node drops the list's reference while the
    // entry is still needed for the file name. Callers that pass false for deleteFile unlink the
    // file themselves.
    const BcCacheEntry entry = *it;
    m_bytes -= entry->GetByteSize();
    m_byPath.erase(Key(entry->GetPath()));
    m_entries.erase(it);
    if (deleteFile) unlink(GetFilePath(entry->GetId()).GetBuffer());
}

bool BcDiskCache::Store(const BcCacheEntry& entry)
{
    // This reference keeps the pixels alive during the write even if the entry lets go of its own.
    const XpSharedPtr<XpPixmapBase> pixmap = entry ? entry->GetPixmap() : XpSharedPtr<XpPixmapBase>();
    if (!pixmap || entry->GetId() == 0 || m_directory.IsEmpty()) return false;
    XpSharedPtr<BcCacheManagerExecutor> command;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto older = m_byPath.find(Key(entry->GetPath()));
        // The older file has to go before the new one is opened. If the same entry is stored
        // again, both have the same name, and a later unlink would delete the new file.
        if (older != m_byPath.end()) EraseLocked(older->second, true);

        const XpStringT<char> file = GetFilePath(entry->GetId());
        SpillHeader header;
        if (!MakeHeader(entry->GetId(), *pixmap, &header)) return false;
        const int fd = open(file.GetBuffer(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool written = WriteAll(fd, reinterpret_cast<const uint8_t*>(&header), sizeof header) &&
                       WriteAll(fd, pixmap->GetData(), pixmap->GetDataSize());
        // close stands first so that it runs even after a failed write, and its result counts
        // because some write errors are reported only at that point.
        written = close(fd) == 0 && written;
        if (!written) {
            unlink(file.GetBuffer());
            return false;
        }
        // The pixels are let go only after the file is complete; on the failure paths above the
        // entry keeps them.
        entry->ReleaseRamCache();
        m_entries.push_back(entry);
        m_byPath[Key(entry->GetPath())] = std::prev(m_entries.end());
        m_bytes += entry->GetByteSize();
        // The flag is raised under the lock together with the decision to post, so that two
        // threads crossing the limit at once do not both start a pass.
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
    // A lookup takes the entry out of the disk cache for good. The file is deleted below whether
    // or not it can be read, and a successful caller becomes responsible for the entry; Find puts
    // it back into memory.
    EraseLocked(found->second, false);

    const XpStringT<char> file = GetFilePath(entry->GetId());
    std::unique_ptr<XpPixmapRGBA8> pixmap(new XpPixmapRGBA8());
    const XpSizeTemplate<long> size = entry->GetSize();
    bool loaded = false;
    const int fd = open(file.GetBuffer(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        SpillHeader header;
        // The checks run from cheap to costly and stop at the first failure: file length, then
        // header, then allocation, then pixels. Memory is thus allocated only for a file whose
        // length and header agree with the entry.
        loaded = fstat(fd, &st) == 0 && uint64_t(st.st_size) == sizeof header + uint64_t(entry->GetByteSize()) &&
                 ReadAll(fd, reinterpret_cast<uint8_t*>(&header), sizeof header) &&
                 std::memcmp(header.magic, kSpillMagic, sizeof kSpillMagic) == 0 &&
                 header.id == uint32_t(entry->GetId()) && header.width == uint64_t(size.cx) &&
                 header.height == uint64_t(size.cy) && header.byteLength == entry->GetByteSize() &&
                 pixmap->Create(size.cx, size.cy) == kXpPixmapOk && pixmap->GetDataSize() == entry->GetByteSize() &&
                 ReadAll(fd, pixmap->GetData(), pixmap->GetDataSize());
        uint8_t digest[16];
        loaded = loaded && Digest(pixmap->GetData(), pixmap->GetDataSize(), digest) &&
                 std::memcmp(digest, header.digest, sizeof digest) == 0;
        close(fd);
    }
    unlink(file.GetBuffer());
    // SetPixmap takes ownership only when it returns true, so the unique pointer lets go after
    // that and otherwise frees the pixels itself.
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
        // Entries leave in the order they were stored until both conditions are met, which leaves
        // room before the next pass. With a limit of 100, a pass size of 20 and 105 bytes in
        // entries of 5, four entries go and 85 bytes remain.
        while (!m_entries.empty() && (count < kPassBytes || m_bytes > kLimitBytes)) {
            const BcCacheEntry entry = m_entries.front();
            count += entry->GetByteSize();
            chosen.push_back(entry);
            EraseLocked(m_entries.begin(), false);
        }
    }
    // The files are deleted without the lock so that other calls need not wait. The chosen entries
    // are still alive here, so their identities, and with them the file names, cannot go to new
    // entries yet.
    for (const BcCacheEntry& entry : chosen) unlink(GetFilePath(entry->GetId()).GetBuffer());
    chosen.clear();
    DeletePassDropped();
}

void BcDiskCache::DeletePassDropped()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Runs at the end of a pass and also when a command is destroyed without having run. If the
    // flag stayed up, no further pass would be posted and WaitForIdle would not return.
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
    // The write pass uses both levels, so it has to finish before the disk cache is destroyed.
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
    // This is a reference into the list node, so erasing the node must stay the last step.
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
    // An older entry of the path may be waiting to be written. Taking it out of transit makes the
    // write pass skip it, so it does not reach the disk after its replacement was added.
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
            // Moving the entry to the end marks it as the most recently used. splice keeps list
            // iterators valid, so neither map needs an update.
            m_entries.splice(m_entries.end(), m_entries, found->second);
            return m_entries.back();
        }
        const auto moving = m_transit.find(Key(path));
        if (moving != m_transit.end()) {
            const BcCacheEntry entry = moving->second;
            // Taking the entry back cancels its move: the write pass looks it up in transit just
            // before writing and skips it when it is gone.
            m_transit.erase(moving);
            InsertLocked(entry);
            return entry;
        }
    }
    // The disk is read without the memory lock, so lookups of other pictures go on meanwhile. Add
    // may then post a write pass, or run it on this thread.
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
    // 0 is shared by all entries that got no number, so it identifies none of them. Entries in
    // transit or on disk are not counted either.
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
    // The rotation plays no part, and an entry that is not in the memory list is left alone. The
    // entry's place in the order of use stays the same.
    if (found != m_byPath.end()) (*found->second)->SetInUse(inUse);
}

std::vector<BcCacheEntry> BcCacheManager::ChooseLocked()
{
    std::vector<BcCacheEntry> chosen;
    uint64_t count = 0;
    while (!m_entries.empty() && (count < kPassBytes || OverLimitLocked())) {
        const BcCacheEntry entry = m_entries.front();
        // The first entry in use ends the choice; entries behind it are not considered. With the
        // oldest two free and the third in use, at most two are chosen, and with the oldest in use
        // none, even above the limit.
        if (entry->IsInUse()) break;
        count += entry->GetByteSize();
        EraseLocked(m_entries.begin());
        // The entry moves from the list to transit under one hold of the lock, so a lookup finds
        // it in one or the other.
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
            // Nothing could be chosen, so another round would not help; without this exit the loop
            // would spin while the oldest entry is in use and the limit exceeded.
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
        // Entries added during the round posted no pass of their own because the busy flag was up,
        // so the limit is checked again here.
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
        // Memory comes first, as its write pass stores into the disk cache and can start a delete
        // pass there. In the reverse order such a late pass would not be waited for.
        m_idle.wait(lock, [this] { return !m_busy; });
    }
    m_diskCache->WaitForIdle();
}

uint64_t BcCacheManager::GetMemoryBytes()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Entries in transit are not included; their bytes were subtracted when they were chosen.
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
    // The result of GetSize is ignored, so this size decides the way of loading when it sets none.
    // Only the width is compared with the limit.
    XpSizeTemplate<long> size(1000, 1000);
    (void)io->GetSize(path, &size);
    XpPixmapBase* decoded = size.cx <= kFittedWidthLimit
                                ? io->LoadFitted(path, XpSizeTemplate<long>(kThumbnailBox, kThumbnailBox), nullptr,
                                                 true, true)
                                : io->Load(path, 8, nullptr, true, true);
    // A raw file whose preview does not decode still has its small thumbnail to show.
    if (decoded == nullptr) decoded = io->LoadThumbnail(path);
    // Until the type is confirmed this pointer owns the result, so a pixel map of another type is
    // freed on the early return. After release the new entry owns it.
    std::unique_ptr<XpPixmapBase> owned(decoded);
    auto* pixmap = dynamic_cast<XpPixmapRGBA8*>(owned.get());
    if (!pixmap || !pixmap->GetData()) return {};
    owned.release();

    XpImagePropertyReader reader;
    // 4 is kNoRotation, used when the image's properties cannot be opened. Turning such an entry
    // to a definite rotation fails, and its pixels stay as decoded.
    const int32_t rotation = reader.Open(path) ? BcOrientationToRotation(reader.GetOrientation()) : 4;
    BcCacheEntry entry(new BcCacheItem(path, pixmap, rotation));
    // A new entry starts in use, which keeps the write pass from moving it to disk until the flag
    // is cleared.
    entry->SetInUse(true);
    entry->SetFileTime(fileTime, stamp);
    return entry;
}

BcCacheEntry BcCacheManager::GetThumbnail(const XpStringT<char>& path, int32_t rotation)
{
    BcCacheItem::FileStamp stamp;
    XpDateTime fileTime;
    // The stamp is taken before decoding. If the file changes while it is being decoded, the
    // stored stamp is already old and the next request decodes again. A file that cannot be
    // examined gives no thumbnail, even if one is cached.
    if (!StampOf(path, &stamp, &fileTime)) return {};
    if (const BcCacheEntry cached = Find(path)) {
        if (cached->GetFileStamp() == stamp && cached->Rotate(rotation) == 0) return cached;
    }
    // A changed file, or pixels that could not be turned: the new entry
    // replaces the old one of the path.
    const BcCacheEntry entry = Decode(path, stamp, fileTime);
    if (!entry) return {};
    (void)entry->Rotate(rotation);
    // The entry is turned before it is added, so another thread that finds it does not see it in
    // its first rotation. A failed turn is tolerated, and the picture is handed out as decoded.
    Add(entry);
    return entry;
}

bool BcCacheManager::GetThumbnail(const XpStringT<char>& path, int32_t rotation, BcThumbnailEntry* out)
{
    const BcCacheEntry entry = GetThumbnail(path, rotation);
    if (!entry) return false;
    // A null out is allowed: the call then just brings the thumbnail into the cache and tells
    // whether that worked.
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
    // A command dropped before it ran must still lower the busy flag. After a run it must not
    // touch the cache, which may have been destroyed once the pass had reported its end.
    if (m_ran) return;
    if (m_manager) m_manager->WritePassDropped();
    if (m_diskCache) m_diskCache->DeletePassDropped();
}

int32_t BcCacheManagerExecutor::Execute()
{
    if (m_ran) return 0;
    if (m_manager && GetName() == kWriteName) {
        // Set before the pass starts, because the pass itself lowers the busy flag when it ends
        // and the destructor must not do so again. A second Execute does nothing.
        m_ran = true;
        m_manager->WriteCacheThread();
    } else if (m_diskCache && GetName() == kDeleteName) {
        m_ran = true;
        m_diskCache->DeleteCacheThread();
    }
    return 0;
}
