#include "services/statistics/BfStatisticsFile.h"

#include <cstdlib>
#include <limits>

#include "platform/data/XpIniElement.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

// The file as a dictionary; false (and an empty dictionary) when it cannot
// be read or is no property list.
bool ReadFile(const XpStringT<char>& path, XpIniDict* dict)
{
    return dict->Load(path.GetBuffer()) == kXpIniOK;
}

void WriteFile(const XpStringT<char>& path, XpIniDict* dict)
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    if (!folder.IsEmpty() && !XpDirectoryExists(folder)) (void)XpCreateDirectories(folder);
    (void)dict->Save(path.GetBuffer());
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
    XpIniDict dict;
    (void)ReadFile(path, &dict);
    (void)dict.RemoveEntry(key);
    if (dict.AddEntry(key, kXpIniTypeString, 0) == kXpIniOK) dict.GetEntry(key)->SetString(value.GetBuffer());
    WriteFile(path, &dict);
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

void BfStatisticsFileReadNamedCounts(const XpStringT<char>& path, int32_t index,
                                     std::map<XpStringT<char>, int32_t>* map)
{
    XpIniDict dict;
    if (!ReadFile(path, &dict)) return;
    const XpIniDict* named = MapDict(dict, index);
    if (!named) return;
    for (const XpStringT<char>& name : named->GetKeys()) {
        const XpIniElement* element = named->GetEntry(name);
        int32_t value = 0;
        if (element->GetType() == kXpIniTypeString) {
            XpStringT<char> text;
            element->GetString(&text);
            value = Clamp(std::strtoll(text.GetBuffer(), nullptr, 10));
        } else if (!ReadInt(element, &value)) {
            continue;
        }
        map->emplace(name, value);
    }
}

void BfStatisticsFileWriteChanges(const XpStringT<char>& path, const BfStatisticsChanges& changes)
{
    XpIniDict dict;
    const bool read = ReadFile(path, &dict);
    for (const auto& [key, value] : changes.counters) SetInt(&dict, BfStatisticsKeyName(key), value);
    bool named = false;
    for (int32_t index = 0; read && index < kStatisticsNamedMapCount; ++index) {
        const std::map<XpStringT<char>, int32_t>& entries = changes.named[static_cast<size_t>(index)];
        if (entries.empty()) continue;
        XpIniDict* map = MapDict(dict, index);
        if (!map) {
            const char* mapName = BfStatisticsMapName(index);
            (void)dict.RemoveEntry(mapName);
            if (dict.AddEntry(mapName, kXpIniTypeDict, 0) != kXpIniOK) continue;
            map = MapDict(dict, index);
            if (!map) continue;
        }
        for (const auto& [name, value] : entries) SetInt(map, name, value);
        named = true;
    }
    if (!changes.counters.empty() || named) WriteFile(path, &dict);
}

bool BfResetStatisticsFileIfReinstalled(const XpStringT<char>& path, const XpStringT<char>& installedDate)
{
    XpStringT<char> stored;
    if (!installedDate.IsEmpty() && BfStatisticsFileReadString(path, "INSTALLEDDATE", &stored) &&
        stored == installedDate)
        return false;
    (void)XpUnlinkFile(path);
    (void)XpCreateNewFile(path);
    return true;
}
