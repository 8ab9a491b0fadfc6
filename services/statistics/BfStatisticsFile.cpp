#include "services/statistics/BfStatisticsFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "platform/data/XpIniElement.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpLockFile.h"
#include "platform/files/XpPath.h"

namespace {

// The file as a dictionary; false (and an empty dictionary) when it cannot
// be read or is no property list.
bool ReadFile(const XpStringT<char>& path, XpIniDict* dict)
{
    return dict->Load(path.GetBuffer()) == kXpIniOK;
}

// Changes the file as the settings files are changed: under the lock file
// beside it (another copy counting meanwhile waits, so neither loses the
// other's counts), from the file as it stands then. A damaged file is moved
// aside under a new name and the user told (XpSettleSettingsFile), a fresh one
// taking its place; one that cannot be read is left as it is. edit returns
// whether it changed anything. False when nothing could be written.
bool EditFile(const XpStringT<char>& path, const std::function<bool(XpIniDict*)>& edit)
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    if (!folder.IsEmpty() && !XpDirectoryExists(folder)) (void)XpCreateDirectories(folder);
    XpLockFile lock;
    if (XpLockSettingsFile(&lock, path, path + ".lock") != kXpFileOK) return false;
    XpIniDict dict;
    int32_t status = dict.Load(path.GetBuffer());
    // The empty file a new installation starts with holds nothing, and is no damage.
    struct stat st = {};
    if (status != kXpIniOK && ::stat(path.GetBuffer(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        status = kXpIniOK;
    if (!XpSettleSettingsFile(path, status)) return false;
    if (status != kXpIniOK) dict.RemoveAll();
    if (!edit(&dict)) return true;
    status = dict.Save(path.GetBuffer());
    if (status != kXpIniOK) XpTellSettingsFile({XpSettingsFileNotice::kNotSaved, path, {}, status});
    return status == kXpIniOK;
}

void SetInt(XpIniDict* dict, const XpStringT<char>& key, int32_t value)
{
    (void)dict->RemoveEntry(key);
    (void)dict->AddEntry(key, kXpIniTypeInt, value);
}

int32_t Clamp(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool ReadInt(const XpIniElement* element, int32_t* out)
{
    int64_t value = 0;
    if (!element || element->GetType() != kXpIniTypeInt || element->GetInt64(&value) != kXpIniOK) return false;
    *out = Clamp(value);
    return true;
}

// The map's dictionary in the file, or null.
XpIniDict* MapDict(const XpIniDict& root, int32_t index)
{
    XpIniElement* element = root.GetEntry(BfStatisticsMapName(index));
    return element && element->GetType() == kXpIniTypeDict ? static_cast<XpIniDict*>(element) : nullptr;
}

}  // namespace

XpStringT<char> BfGetServicesDataFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return XpJoinPath(data, "Tavrin");
    return XpJoinPath(XpGetSpecialFolder(kXpFolderHome, false), ".local/share/Tavrin");
}

bool BfStatisticsFileReadString(const XpStringT<char>& path, const char* key, XpStringT<char>* out)
{
    XpIniDict dict;
    if (!ReadFile(path, &dict)) return false;
    const XpIniElement* element = dict.GetEntry(key);
    return element && element->GetType() == kXpIniTypeString && element->GetString(out) == kXpIniOK;
}

void BfStatisticsFileWriteString(const XpStringT<char>& path, const char* key, const XpStringT<char>& value)
{
    (void)EditFile(path, [&](XpIniDict* dict) {
        (void)dict->RemoveEntry(key);
        if (dict->AddEntry(key, kXpIniTypeString, 0) == kXpIniOK) dict->GetEntry(key)->SetString(value.GetBuffer());
        return true;
    });
}

bool BfStatisticsFileReadCount(const XpStringT<char>& path, int32_t key, int32_t* out)
{
    XpIniDict dict;
    return ReadFile(path, &dict) && ReadInt(dict.GetEntry(BfStatisticsKeyName(key)), out);
}

void BfStatisticsFileReadCounts(const XpStringT<char>& path,
                                std::array<int32_t, kStatisticsInfoKeyCount>* counters)
{
    XpIniDict dict;
    if (!ReadFile(path, &dict)) return;
    for (int32_t key = 0; key < kStatisticsInfoKeyCount; ++key)
        (void)ReadInt(dict.GetEntry(BfStatisticsKeyName(key)), &(*counters)[static_cast<size_t>(key)]);
}

namespace {

// A per-name entry's value: an integer, or a string read as its leading decimal number.
bool NamedValue(const XpIniElement* element, int32_t* value)
{
    if (element && element->GetType() == kXpIniTypeString) {
        XpStringT<char> text;
        element->GetString(&text);
        *value = Clamp(std::strtoll(text.GetBuffer(), nullptr, 10));
        return true;
    }
    return ReadInt(element, value);
}

}  // namespace

void BfStatisticsFileReadNamedCounts(const XpStringT<char>& path, int32_t index,
                                     std::map<XpStringT<char>, int32_t>* map)
{
    XpIniDict dict;
    if (!ReadFile(path, &dict)) return;
    const XpIniDict* named = MapDict(dict, index);
    if (!named) return;
    for (const XpStringT<char>& name : named->GetKeys()) {
        int32_t value = 0;
        if (NamedValue(named->GetEntry(name), &value)) map->emplace(name, value);
    }
}

bool BfStatisticsFileWriteChanges(const XpStringT<char>& path, const BfStatisticsChanges& changes)
{
    return EditFile(path, [&](XpIniDict* dict) {
        bool changed = false;
        for (const auto& [key, n] : changes.counters) {
            int32_t stored = 0;
            (void)ReadInt(dict->GetEntry(BfStatisticsKeyName(key)), &stored);
            SetInt(dict, BfStatisticsKeyName(key), BfStatisticsSaturatedSum(stored, n));
            changed = true;
        }
        for (int32_t index = 0; index < kStatisticsNamedMapCount; ++index) {
            const std::map<XpStringT<char>, int32_t>& entries = changes.named[static_cast<size_t>(index)];
            if (entries.empty()) continue;
            XpIniDict* map = MapDict(*dict, index);
            if (!map) {
                const char* mapName = BfStatisticsMapName(index);
                (void)dict->RemoveEntry(mapName);
                if (dict->AddEntry(mapName, kXpIniTypeDict, 0) != kXpIniOK) continue;
                map = MapDict(*dict, index);
                if (!map) continue;
            }
            for (const auto& [name, n] : entries) {
                int32_t stored = 0;
                (void)NamedValue(map->GetEntry(name), &stored);
                SetInt(map, name, BfStatisticsSaturatedSum(stored, n));
            }
            changed = true;
        }
        return changed;
    });
}

bool BfResetStatisticsFileIfReinstalled(const XpStringT<char>& path, const XpStringT<char>& installedDate)
{
    XpStringT<char> stored;
    if (!installedDate.IsEmpty() && BfStatisticsFileReadString(path, "INSTALLEDDATE", &stored) &&
        stored == installedDate)
        return false;
    // Under the lock, so that a copy counting meanwhile does not write into the old file.
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    if (!folder.IsEmpty() && !XpDirectoryExists(folder)) (void)XpCreateDirectories(folder);
    XpLockFile lock;
    const bool locked = XpLockSettingsFile(&lock, path, path + ".lock") == kXpFileOK;
    if (locked) {
        (void)XpUnlinkFile(path);
        (void)XpCreateNewFile(path);
    }
    return locked;
}
