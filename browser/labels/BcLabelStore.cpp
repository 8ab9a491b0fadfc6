#include "browser/labels/BcLabelStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "browser/database/BcFolderFileList.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"
#include "platform/sync/XpLock.h"

namespace {

constexpr int32_t kMaxRating = 5;
constexpr uint8_t kLabelMask = 0x0F;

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
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done != bytes.size())
        return BcLabelStore::kStatusNoFile;
    status = file.Commit();
    return status == 0 ? 0 : status;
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
        store->m_dirty = false;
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
    store->m_dirty = false;
    store->m_unreadable = false;
    store->m_exists = false;
}

void BcLabelStore::KeepPendingLocked()
{
    if (m_dict && m_dirty && !m_filePath.IsEmpty()) {
        Pending& pending = m_pending[m_filePath];
        pending.dict = std::move(m_dict);
        pending.unreadable = m_unreadable;
    }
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
    m_dirty = false;
    m_unreadable = false;
    const auto pending = m_pending.find(m_filePath);
    if (pending != m_pending.end()) {
        // This session's changes that never reached the file.
        m_dict = std::move(pending->second.dict);
        m_unreadable = pending->second.unreadable;
        m_dirty = true;
        m_pending.erase(pending);
        return 0;
    }
    if (!m_dict)
        return kStatusNoFile;
    if (!XpFileExists(m_filePath))
        return kStatusNoFile;
    const int32_t status = m_dict->Load(m_filePath.GetBuffer());
    if (status == 0)
        return 0;
    // Not a property list of ours: never written over; the folder's
    // ratings and labels live in memory from here on.
    m_dict->RemoveAll();
    m_unreadable = true;
    *unreadableFile = m_filePath;
    return status;
}

void BcLabelStore::Flush()
{
    std::lock_guard<std::recursive_mutex> file(m_fileLock);
    (void)WriteIfDirty();
}

int32_t BcLabelStore::WriteIfDirty()
{
    std::string bytes;
    XpStringT<char> path;
    {
        XpSingleLock lock(&g_labelLock);
        if (!m_exists || !m_dict || !m_dirty)
            return 0;
        if (m_unreadable)
            return kStatusNoFile;
        XpMemoryFile data;
        if (m_dict->SaveToData(&data) != 0 || data.GetData() == nullptr)
            return kStatusNoFile;
        bytes.assign(static_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize()));
        path = m_filePath;
        m_dirty = false;
    }
    const int32_t status = WriteFileBytes(path, bytes);
    if (status != 0) {
        {
            // The file lock keeps the folder from changing meanwhile.
            XpSingleLock lock(&g_labelLock);
            m_dirty = true;
        }
        TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelFileNotSaved", path);
    }
    return status;
}

void BcLabelStore::TellOnce(std::set<XpStringT<char>>* told, const char* key, const XpStringT<char>& path)
{
    {
        XpSingleLock lock(&g_labelLock);
        if (!told->insert(path).second)
            return;
    }
    if (!BfIsApplicationCreated())
        return;
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText(BfFormatMessage(key, XpGetDirectoryPath(path)));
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
            m_dirty = true;
    }
    int32_t storedRating = 0;
    int32_t storedColor = 0;
    (void)ReadMember(element, "Rate", INT32_MIN, INT32_MAX, &storedRating);
    (void)ReadMember(element, "Color", INT32_MIN, INT32_MAX, &storedColor);
    if (storedRating == newRating && storedColor == newColor)
        return 0;
    if (!keepClean)
        m_dirty = true;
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
                        m_dirty = true;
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
    return m_dirty;
}
