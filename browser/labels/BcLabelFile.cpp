#include "browser/labels/BcLabelFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"

namespace bclabels {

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

BcLabelStore::Stored StoredOf(const EntryValue& value)
{
    BcLabelStore::Stored stored;
    stored.present = value.present;
    stored.rating = value.present ? value.rating : 0;
    stored.color = value.present ? value.color : 0;
    return stored;
}

bool Carries(const EntryValue& value) { return value.present && (value.rating != 0 || value.color != 0); }

EntryValue ValueFrom(const XpStringT<char>& name, const BcLabelStore::Stored& stored)
{
    EntryValue value;
    value.name = name;
    value.present = stored.present;
    value.rating = stored.rating;
    value.color = stored.color;
    return value;
}

bool SameValue(const EntryValue& a, const EntryValue& b)
{
    return a.present == b.present && (!a.present || (a.rating == b.rating && a.color == b.color));
}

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

XpIniDict* SubDict(const XpIniDict* dict, const XpStringT<char>& key)
{
    XpIniElement* element = dict ? dict->GetEntry(key) : nullptr;
    return element != nullptr && element->GetType() == kXpIniTypeDict ? static_cast<XpIniDict*>(element) : nullptr;
}

// The entries waiting in a label file, by target folder.
std::map<XpStringT<char>, std::vector<WaitingEntry>> ReadWaiting(const XpIniDict* root)
{
    std::map<XpStringT<char>, std::vector<WaitingEntry>> waiting;
    const XpIniDict* section = SubDict(root, kWaitingKey);
    if (section == nullptr)
        return waiting;
    for (const XpStringT<char>& folder : section->GetKeys()) {
        const XpIniDict* entries = SubDict(section, folder);
        if (entries == nullptr)
            continue;
        std::vector<WaitingEntry>& list = waiting[folder];
        for (const XpStringT<char>& name : entries->GetKeys()) {
            WaitingEntry entry;
            entry.value = ValueOf(entries, name, name);
            if (!entry.value.present)
                continue;
            entry.was = ValueOf(SubDict(entries, name), kWasKey, name);
            list.push_back(entry);
        }
    }
    return waiting;
}

// Takes the waiting entry of `name` for the target folder out of the label
// file's root (and what is left empty with it). False when there was none.
bool RemoveWaiting(XpIniDict* root, const XpStringT<char>& folder, const XpStringT<char>& name)
{
    XpIniDict* section = SubDict(root, kWaitingKey);
    XpIniDict* entries = SubDict(section, folder);
    if (entries == nullptr || entries->GetEntry(name) == nullptr)
        return false;
    (void)entries->RemoveEntry(name);
    if (entries->GetKeys().empty())
        (void)section->RemoveEntry(folder);
    if (section->GetKeys().empty())
        (void)root->RemoveEntry(kWaitingKey);
    return true;
}

WaitingFate FateOf(const XpIniDict* target, const XpStringT<char>& folder, const WaitingEntry& entry)
{
    if (!XpFileExists(XpJoinPath(folder, entry.value.name)))
        return WaitingFate::kWaits;
    const EntryValue current = ValueOf(target, entry.value.name, entry.value.name);
    if (SameValue(current, entry.value))
        return WaitingFate::kSettled;
    return !current.present || SameValue(current, entry.was) ? WaitingFate::kApply : WaitingFate::kSettled;
}

// The folder of a label file, as waiting entries name it: without a
// trailing '/'.
XpStringT<char> FolderOfLabels(const XpStringT<char>& labelPath)
{
    std::string folder = XpGetDirectoryPath(labelPath).GetBuffer();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return XpStringT<char>(folder.c_str());
}

bool IsRegularFile(const XpStringT<char>& path)
{
    const int fd = XpOpenRegularFile(path.GetBuffer());
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Replaces the file by the bytes in one step; a failure leaves it as it was.
int32_t WriteFileBytes(const XpStringT<char>& path, const std::string& bytes)
{
    XpReplacementFile file;
    int32_t status = file.Create(path.GetBuffer());
    if (status != 0)
        return status;
    if (file.Write(bytes.data(), bytes.size()) != 0)
        return BcLabelStore::kStatusNoFile;
    status = file.Commit();
    return status == 0 ? 0 : status;
}

namespace {

std::atomic<void (*)(const XpStringT<char>&)> g_settleHook{nullptr};

int32_t LoadOnce(const XpStringT<char>& path, XpIniDict* dict)
{
    if (!XpFileExists(path)) {
        dict->RemoveAll();
        // Something in its place that is no file (a folder, a link to
        // nothing) is never replaced.
        struct stat st = {};
        return ::lstat(path.GetBuffer(), &st) == 0 ? kXpIniErrBadDocument : 0;
    }
    const int32_t status = dict->LoadSkippingMalformedNames(path.GetBuffer());
    if (status == kXpFileErrNotFound) {
        // Removed meanwhile.
        dict->RemoveAll();
        return 0;
    }
    return status;
}

}  // namespace

void SetSettleHook(void (*hook)(const XpStringT<char>& path)) { g_settleHook.store(hook); }

int32_t LoadLabelFile(const XpStringT<char>& path, XpIniDict* dict)
{
    const int32_t status = LoadOnce(path, dict);
    if (status != kXpIniErrBadDocument || !IsRegularFile(path))
        return status;
    if (auto* hook = g_settleHook.load())
        hook(path);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    return LoadOnce(path, dict);
}


FileDict NewDict() { return FileDict(XpIniDict::Create(), [](XpIniDict* dict) { XpIniDict::Delete(dict); }); }
}  // namespace bclabels
