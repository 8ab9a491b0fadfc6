#include "browser/labels/BcLabelStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "browser/database/BcFolderFileList.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"
#include "platform/sync/XpLock.h"

namespace {

constexpr int32_t kMaxRating = 5;
constexpr uint8_t kLabelMask = 0x0F;
// Beside the label file while one copy of the program merges its changes in.
constexpr const char* kLockFileName = ".TAVLabelInfo.xml.lock";

// Guards the store's dictionary, folder and flags.
XpCriticalSection g_labelLock;

// An integer member of an entry; false when it is missing, of another type
// or out of its range.
bool ReadMember(const XpIniElement* entry, const char* key, int32_t low, int32_t high, int32_t* out)
{
    const auto* dict = dynamic_cast<const XpIniDict*>(entry);
    const XpIniElement* member = dict ? dict->GetEntry(key) : nullptr;
    int32_t value = 0;
    if (member == nullptr || member->GetType() != kXpIniTypeInt || member->GetInt32(&value) != 0 || value < low ||
        value > high)
        return false;
    *out = value;
    return true;
}

bool WriteMember(XpIniDict* entry, const char* key, int32_t value)
{
    XpIniElement* member = entry->GetEntry(key);
    if (member != nullptr && member->GetType() == kXpIniTypeInt)
        return member->SetInt(value) == 0;
    if (member != nullptr)
        (void)entry->RemoveEntry(key);
    return entry->AddEntry(key, kXpIniTypeInt, value) == 0;
}

// One entry as a write hands it on: its values, or its absence.
struct EntryValue {
    XpStringT<char> name;
    bool present = false;
    int32_t rating = 0;
    int32_t color = 0;  // as stored in the file
};

// The dictionary's entry for `name`, to be written under `as`.
EntryValue ValueOf(const XpIniDict* dict, const XpStringT<char>& name, const XpStringT<char>& as)
{
    EntryValue value;
    value.name = as;
    const XpIniElement* entry = dict ? dict->GetEntry(name) : nullptr;
    if (entry == nullptr || entry->GetType() != kXpIniTypeDict)
        return value;
    value.present = true;
    (void)ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &value.rating);
    (void)ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &value.color);
    return value;
}

// Puts the value into the dictionary; members other programs keep in an
// entry stay. False when nothing changed; *failed when it could not be done.
bool Apply(XpIniDict* dict, const EntryValue& value, bool* failed)
{
    XpIniElement* element = dict->GetEntry(value.name);
    if (!value.present) {
        if (element == nullptr)
            return false;
        (void)dict->RemoveEntry(value.name);
        return true;
    }
    bool changed = false;
    if (element != nullptr && element->GetType() != kXpIniTypeDict) {
        (void)dict->RemoveEntry(value.name);
        element = nullptr;
    }
    if (element == nullptr) {
        if (dict->AddEntry(value.name, kXpIniTypeDict, 0) != 0 || (element = dict->GetEntry(value.name)) == nullptr) {
            *failed = true;
            return false;
        }
        changed = true;
    }
    auto* entry = static_cast<XpIniDict*>(element);
    int32_t rating = 0;
    int32_t color = 0;
    if (!ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &rating) || rating != value.rating) {
        changed = true;
        *failed = !WriteMember(entry, "Rate", value.rating) || *failed;
    }
    if (!ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &color) || color != value.color) {
        changed = true;
        *failed = !WriteMember(entry, "Color", value.color) || *failed;
    }
    return changed;
}

// Replaces the file by the bytes in one step; a failure leaves it as it was.
int32_t WriteFileBytes(const XpStringT<char>& path, const std::string& bytes)
{
    XpReplacementFile file;
    int32_t status = file.Create(path.GetBuffer());
    if (status != 0)
        return status;
    const int fd = ::open(file.Path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return BcLabelStore::kStatusNoFile;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done != bytes.size())
        return BcLabelStore::kStatusNoFile;
    status = file.Commit();
    return status == 0 ? 0 : status;
}

// Reads a label file; a missing one reads as empty (0). Any other failure
// is the load's status, and such a file must not be written over.
int32_t LoadLabelFile(const XpStringT<char>& path, XpIniDict* dict)
{
    if (!XpFileExists(path)) {
        dict->RemoveAll();
        return 0;
    }
    const int32_t status = dict->Load(path.GetBuffer());
    if (status == kXpFileErrNotFound) {
        // Removed meanwhile.
        dict->RemoveAll();
        return 0;
    }
    return status;
}

// The lock file beside a label file, held (flock) while one copy of the
// program reads, merges and writes that file. It exists only while held: the
// holder removes it before letting go, so a photo folder keeps no trace of
// it; a copy that got its lock on a file removed meanwhile tries again.
class LabelFileLock {
public:
    LabelFileLock() = default;
    LabelFileLock(const LabelFileLock&) = delete;
    LabelFileLock& operator=(const LabelFileLock&) = delete;
    ~LabelFileLock() { Release(); }

    int32_t Acquire(const XpStringT<char>& folder)
    {
        m_path = XpJoinPath(folder, kLockFileName).GetBuffer();
        for (;;) {
            // Non-blocking and checked: a FIFO put in the lock's place must
            // refuse the write, not hold every later one.
            const int fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            if (fd < 0)
                return XpFileStatusFromErrno(3);
            if (!XpIsRegularFileDescriptor(fd)) {
                ::close(fd);
                return kXpFileErrOpenFailed;
            }
            // A file system without these locks still lets the write go ahead.
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            struct stat held = {};
            struct stat named = {};
            if (::fstat(fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m_fd = fd;
                return 0;
            }
            ::close(fd);
        }
    }

    void Release()
    {
        if (m_fd < 0)
            return;
        ::unlink(m_path.c_str());
        ::close(m_fd);  // lets the next writer in
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

using FileDict = std::unique_ptr<XpIniDict, void (*)(XpIniDict*)>;

FileDict NewDict() { return FileDict(XpIniDict::Create(), [](XpIniDict* dict) { XpIniDict::Delete(dict); }); }

// Lays the values over the label file as it is on disk and writes it when
// that changed it; *merged receives the file's new content. A file that
// does not load is left alone (its status).
int32_t MergeIntoFile(const XpStringT<char>& path, const std::vector<EntryValue>& values, FileDict* merged)
{
    // A look without the lock first: nothing to change means nothing to take.
    for (int pass = 0; pass < 2; ++pass) {
        LabelFileLock lock;
        if (pass == 1) {
            const int32_t status = lock.Acquire(XpGetDirectoryPath(path));
            if (status != 0)
                return status;
        }
        FileDict dict = NewDict();
        if (!dict)
            return BcLabelStore::kStatusNoFile;
        const int32_t status = LoadLabelFile(path, dict.get());
        if (status != 0)
            return status;
        bool changed = false;
        bool failed = false;
        for (const EntryValue& value : values)
            changed = Apply(dict.get(), value, &failed) || changed;
        if (failed)
            return BcLabelStore::kStatusNoFile;
        if (!changed) {
            *merged = std::move(dict);
            return 0;
        }
        if (pass == 0)
            continue;
        XpMemoryFile data;
        if (dict->SaveToData(&data) != 0 || data.GetData() == nullptr)
            return BcLabelStore::kStatusNoFile;
        const int32_t written = WriteFileBytes(
            path, std::string(static_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize())));
        if (written != 0)
            return written;
        *merged = std::move(dict);
    }
    return 0;
}

} // namespace

uint8_t BcLabelStore::ToFileBits(uint8_t label)
{
    label &= kLabelMask;
    return static_cast<uint8_t>((label & 0x03) | ((label & 0x08) >> 1) | ((label & 0x04) << 1));
}

uint8_t BcLabelStore::FromFileBits(uint8_t stored) { return ToFileBits(stored); }

BcLabelStore* BcLabelStore::GetInstance()
{
    // One object for the whole run: a caller that still holds the pointer
    // after DeleteInstance finds an empty store, never freed memory.
    static BcLabelStore* store = new BcLabelStore();
    XpSingleLock lock(&g_labelLock);
    if (!store->m_exists) {
        store->m_exists = true;
        store->m_dict.reset();
        store->m_filePath = XpStringT<char>();
        store->m_changed.clear();
        store->m_unreadable = false;
    }
    return store;
}

void BcLabelStore::DeleteInstance()
{
    BcLabelStore* store = GetInstance();
    std::lock_guard<std::recursive_mutex> file(store->m_fileLock);
    XpSingleLock lock(&g_labelLock);
    store->KeepPendingLocked();
    store->m_dict.reset();
    store->m_filePath = XpStringT<char>();
    store->m_changed.clear();
    store->m_unreadable = false;
    store->m_exists = false;
}

void BcLabelStore::KeepPendingLocked()
{
    if (m_dict && !m_changed.empty() && !m_filePath.IsEmpty()) {
        Pending& pending = m_pending[m_filePath];
        pending.dict = std::move(m_dict);
        pending.changed = std::move(m_changed);
    }
    m_changed.clear();
}

void BcLabelStore::MarkChangedLocked(const XpStringT<char>& name) { m_changed[name] = ++m_serial; }

void BcLabelStore::LayOver(XpIniDict* into, const Pending& pending)
{
    bool failed = false;
    for (const auto& [name, serial] : pending.changed)
        (void)Apply(into, ValueOf(pending.dict.get(), name, name), &failed);
}

int32_t BcLabelStore::Open(const XpStringT<char>& folder)
{
    XpStringT<char> unreadable;
    int32_t status;
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        XpSingleLock lock(&g_labelLock);
        status = OpenLocked(folder, &unreadable);
    }
    if (!unreadable.IsEmpty())
        TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", unreadable);
    return status;
}

int32_t BcLabelStore::OpenLocked(const XpStringT<char>& folder, XpStringT<char>* unreadableFile)
{
    KeepPendingLocked();
    m_dict.reset(XpIniDict::Create());
    m_filePath = XpJoinPath(folder, kFileName);
    m_unreadable = false;
    if (!m_dict)
        return kStatusNoFile;
    int32_t status = XpFileExists(m_filePath) ? m_dict->Load(m_filePath.GetBuffer()) : kStatusNoFile;
    if (status == kXpFileErrNotFound) {
        m_dict->RemoveAll();
        status = kStatusNoFile;
    } else if (status != 0 && status != kStatusNoFile) {
        // Not a property list of ours: never written over; the folder's
        // ratings and labels live in memory from here on.
        m_dict->RemoveAll();
        m_unreadable = true;
        *unreadableFile = m_filePath;
    }
    const auto pending = m_pending.find(m_filePath);
    if (pending != m_pending.end()) {
        // This session's changes that never reached the file, laid over
        // what the file holds now.
        LayOver(m_dict.get(), pending->second);
        m_changed = std::move(pending->second.changed);
        m_pending.erase(pending);
        if (status == kStatusNoFile)
            status = 0;
    }
    return status;
}

void BcLabelStore::Flush()
{
    std::lock_guard<std::recursive_mutex> file(m_fileLock);
    (void)WriteIfDirty();
}

int32_t BcLabelStore::WriteIfDirty()
{
    std::vector<EntryValue> values;
    ChangeMap written;
    XpStringT<char> path;
    {
        XpSingleLock lock(&g_labelLock);
        if (!m_exists || !m_dict || m_changed.empty())
            return 0;
        if (m_unreadable)
            return kStatusNoFile;
        for (const auto& [name, serial] : m_changed)
            values.push_back(ValueOf(m_dict.get(), name, name));
        written = m_changed;
        path = m_filePath;
    }
    FileDict merged = NewDict();
    const int32_t status = MergeIntoFile(path, values, &merged);
    if (status != 0) {
        TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelFileNotSaved", path);
        return status;
    }
    XpSingleLock lock(&g_labelLock);
    // The file lock kept the folder from changing meanwhile.
    for (const auto& [name, serial] : written) {
        const auto still = m_changed.find(name);
        if (still != m_changed.end() && still->second == serial)
            m_changed.erase(still);
    }
    // What the file holds now, other copies' entries included, with the
    // changes made while it was written.
    bool failed = false;
    for (const auto& [name, serial] : m_changed)
        (void)Apply(merged.get(), ValueOf(m_dict.get(), name, name), &failed);
    m_dict.reset(merged.release());
    return 0;
}

void BcLabelStore::TellOnce(std::set<XpStringT<char>>* told, const char* key, const XpStringT<char>& path)
{
    {
        XpSingleLock lock(&g_labelLock);
        if (!told->insert(path).second)
            return;
    }
    Tell(key, XpGetDirectoryPath(path));
}

void BcLabelStore::Tell(const char* key, const XpStringT<char>& folder)
{
    if (!BfIsApplicationCreated())
        return;
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText(BfFormatMessage(key, folder));
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationFileStateMessage, XpSharedPtr<BfObject>(payload), false,
        true)));
}

int32_t BcLabelStore::Get(const XpStringT<char>& name, uint8_t* rating, uint8_t* label)
{
    XpSingleLock lock(&g_labelLock);
    if (!m_dict)
        return kStatusNoDictionary;
    uint8_t dummyRating = 0;
    uint8_t dummyLabel = 0;
    rating = rating ? rating : &dummyRating;
    label = label ? label : &dummyLabel;
    *rating = 0;
    *label = 0;
    const XpIniElement* entry = m_dict->GetEntry(name);
    if (entry == nullptr)
        return kStatusNoEntry;
    int32_t rate = 0;
    if (!ReadMember(entry, "Rate", 0, kMaxRating, &rate))
        return kStatusNoEntry;
    *rating = static_cast<uint8_t>(rate);
    int32_t color = 0;
    if (!ReadMember(entry, "Color", 0, INT32_MAX, &color))
        return kStatusNoEntry;
    *label = FromFileBits(static_cast<uint8_t>(color & kLabelMask));
    return 0;
}

int32_t BcLabelStore::Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean)
{
    XpSingleLock lock(&g_labelLock);
    if (!m_dict || name.IsEmpty())
        return kStatusNoFile;
    const int32_t newRating = rating > kMaxRating ? kMaxRating : rating;
    const int32_t newColor = ToFileBits(label);
    XpIniElement* element = m_dict->GetEntry(name);
    if (element != nullptr && element->GetType() != kXpIniTypeDict) {
        // A value of another kind under the name means nothing: the new one replaces it.
        (void)m_dict->RemoveEntry(name);
        element = nullptr;
    }
    if (element == nullptr) {
        // A missing entry already reads as no rating and no label.
        if (newRating == 0 && newColor == 0)
            return 0;
        if (m_dict->AddEntry(name, kXpIniTypeDict, 0) != 0 || (element = m_dict->GetEntry(name)) == nullptr)
            return kStatusNoFile;
        if (!keepClean)
            MarkChangedLocked(name);
    }
    int32_t storedRating = 0;
    int32_t storedColor = 0;
    (void)ReadMember(element, "Rate", INT32_MIN, INT32_MAX, &storedRating);
    (void)ReadMember(element, "Color", INT32_MIN, INT32_MAX, &storedColor);
    if (storedRating == newRating && storedColor == newColor)
        return 0;
    if (!keepClean)
        MarkChangedLocked(name);
    auto* entry = static_cast<XpIniDict*>(element);
    return WriteMember(entry, "Rate", newRating) && WriteMember(entry, "Color", newColor) ? 0 : kStatusNoFile;
}

void BcLabelStore::SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean)
{
    (void)Set(name, rating, label, keepClean);
    std::lock_guard<std::recursive_mutex> file(m_fileLock);
    (void)WriteIfDirty();
}

int32_t BcLabelStore::SetMany(const std::vector<bcRateLabelEntry>& entries)
{
    if (entries.empty())
        return kStatusEmptyList;
    int32_t status = 0;
    for (const bcRateLabelEntry& entry : entries) {
        status = Set(entry.name, entry.rating, entry.label, entry.keepClean);
        if (status != 0)
            break;
    }
    std::lock_guard<std::recursive_mutex> file(m_fileLock);
    if (!HasUnsavedChanges())
        return status;
    return WriteIfDirty();
}

int32_t BcLabelStore::Prune(const XpStringT<char>& folder)
{
    XpStringT<char> unreadable;
    int32_t status = 0;
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        {
            XpSingleLock lock(&g_labelLock);
            if (!m_exists)
                return kStatusNoFile;
            std::vector<XpStringT<char>> images;
            // Only a completed read of this very folder says which files it holds.
            if (!BcFolderFileList::GetForFolder(folder, &images))
                return 0;
            if (images.empty()) {
                const XpStringT<char> path = XpJoinPath(folder, kFileName);
                m_pending.erase(path);
                if (!XpFileExists(path))
                    return kStatusNoFile;
                return XpDeleteFile(path, false);
            }
            status = OpenLocked(folder, &unreadable);
            if (status == 0) {
                for (const XpStringT<char>& key : m_dict->GetKeys()) {
                    if (!XpFileExists(XpJoinPath(folder, key))) {
                        (void)m_dict->RemoveEntry(key);
                        MarkChangedLocked(key);
                    }
                }
            }
        }
        if (status == 0)
            status = WriteIfDirty();
    }
    if (!unreadable.IsEmpty())
        TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", unreadable);
    return status;
}

bool BcLabelStore::HasUnsavedChanges()
{
    XpSingleLock lock(&g_labelLock);
    return !m_changed.empty();
}

int32_t BcLabelStore::TransferEntries(const XpStringT<char>& sourceFolder, const XpStringT<char>& targetFolder,
                                      const std::vector<NamePair>& names, bool move)
{
    if (names.empty())
        return 0;
    const XpStringT<char> sourcePath = XpJoinPath(sourceFolder, kFileName);
    const XpStringT<char> targetPath = XpJoinPath(targetFolder, kFileName);
    int32_t status = 0;
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        std::vector<EntryValue> toTarget;
        std::vector<EntryValue> fromSource;
        bool sourceOpen = false;
        bool targetOpen = false;
        {
            XpSingleLock lock(&g_labelLock);
            sourceOpen = m_exists && m_dict && m_filePath == sourcePath;
            targetOpen = m_exists && m_dict && m_filePath == targetPath;
            if (sourceOpen) {
                // With the changes not written yet.
                for (const NamePair& pair : names)
                    toTarget.push_back(ValueOf(m_dict.get(), pair.first, pair.second));
            }
        }
        if (!sourceOpen) {
            FileDict source = NewDict();
            if (!source)
                return kStatusNoFile;
            // A source file that does not load tells nothing: both stay as they are.
            status = LoadLabelFile(sourcePath, source.get());
            if (status != 0)
                return status;
            XpSingleLock lock(&g_labelLock);
            const auto pending = m_pending.find(sourcePath);
            if (pending != m_pending.end())
                LayOver(source.get(), pending->second);
            for (const NamePair& pair : names)
                toTarget.push_back(ValueOf(source.get(), pair.first, pair.second));
        }
        for (const NamePair& pair : names) {
            EntryValue gone;
            gone.name = pair.first;
            fromSource.push_back(gone);
        }

        // Into a folder's label file: through this store when it holds the
        // folder (its unsaved changes go along), else straight into the file.
        auto write = [&](const XpStringT<char>& path, bool open, const std::vector<EntryValue>& values) {
            if (open) {
                {
                    XpSingleLock lock(&g_labelLock);
                    bool failed = false;
                    for (const EntryValue& value : values)
                        if (Apply(m_dict.get(), value, &failed))
                            MarkChangedLocked(value.name);
                }
                return WriteIfDirty();
            }
            FileDict merged = NewDict();
            const int32_t written = MergeIntoFile(path, values, &merged);
            if (written == 0) {
                // Older unsaved values of these names there are out of date.
                XpSingleLock lock(&g_labelLock);
                const auto pending = m_pending.find(path);
                if (pending != m_pending.end()) {
                    for (const EntryValue& value : values) pending->second.changed.erase(value.name);
                    if (pending->second.changed.empty())
                        m_pending.erase(pending);
                }
            }
            return written;
        };
        status = write(targetPath, targetOpen, toTarget);
        if (status == 0 && move)
            (void)write(sourcePath, sourceOpen, fromSource);
    }
    if (status != 0)
        Tell(move ? "Warnings/FileBrowser/LabelsNotMoved" : "Warnings/FileBrowser/LabelsNotCopied", targetFolder);
    return status;
}
