#include "ui/core/ParameterPoolStore.h"

#include <memory>
#include <string>

#include "document/parameters/BfDevelopmentParameters.h"
#include "framework/config/BfConfiguration.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpPath.h"

namespace {

constexpr const char* kCountKey = "ParameterPoolCount";

XpStringT<char> EntryKey(int n) { return XpStringT<char>(("ParameterPool_" + std::to_string(n)).c_str()); }

using Dict = std::unique_ptr<XpIniDict, void (*)(XpIniDict*)>;
Dict MakeDict() { return Dict(XpIniDict::Create(), [](XpIniDict* dict) { XpIniDict::Delete(dict); }); }

}  // namespace

XpStringT<char> BmParameterPoolFilePath(bool create)
{
    const XpStringT<char> folder = XpGetSpecialFolder(kXpFolderPreferences, create);
    if (folder.IsEmpty()) return folder;
    return XpJoinPath(folder, "ParameterPool.xml");
}

int BmLoadParameterPool(BfConfiguration* configuration, const XpStringT<char>& path)
{
    if (!configuration || path.IsEmpty()) return 0;
    Dict file = MakeDict();
    if (!file) return 0;
    // A damaged file goes aside with its sets, told; one that cannot be
    // read is told and left as it is.
    const int32_t read = file->Load(path.GetBuffer());
    if (read != kXpIniOK) {
        (void)XpSettleSettingsFile(path, read);
        return 0;
    }
    int32_t count = 0;
    const XpIniElement* counted = file->Get(kCountKey);
    if (!counted || counted->GetInt32(&count) != 0 || count <= 0) return 0;
    int added = 0;
    for (int n = 0; n < count; ++n) {
        XpIniElement* stored = file->Get(EntryKey(n));
        if (!stored || stored->GetType() != kXpIniTypeDict) continue;
        // Read as a set and written again, so the pool holds only what a set
        // knows, whatever else the file carried.
        BfDevelopmentParameters set;
        Dict entry = MakeDict();
        if (set.Load(stored) != 0 || !entry || set.Save(entry.get()) != 0) continue;
        if (configuration->AddParameterPoolEntry(std::shared_ptr<const XpIniDict>(entry.release(), [](const XpIniDict* dict) {
                XpIniDict::Delete(const_cast<XpIniDict*>(dict));
            })) >= 0)
            ++added;
    }
    return added;
}

bool BmSaveParameterPool(const BfConfiguration& configuration, const XpStringT<char>& path)
{
    if (path.IsEmpty()) return false;
    Dict file = MakeDict();
    if (!file) return false;
    int written = 0;
    for (int index = 0; index < configuration.GetParameterPoolCount(); ++index) {
        const std::shared_ptr<const XpIniDict> entry = configuration.GetParameterPoolEntry(index);
        BfDevelopmentParameters set;
        // Loading only reads the dictionary; its interface is not const.
        if (!entry || set.Load(const_cast<XpIniDict*>(entry.get())) != 0) continue;
        const XpStringT<char> key = EntryKey(written);
        if (file->Add(key, kXpIniTypeDict, 0) != kXpIniOK) return false;
        XpIniElement* stored = file->Get(key);
        if (!stored || set.Save(stored) != 0) return false;
        ++written;
    }
    if (file->Add(kCountKey, kXpIniTypeInt, written) != kXpIniOK) return false;
    // The sets of a file that did not load are not in the pool: a damaged
    // file is kept under another name, and one that cannot be read now is
    // not written over.
    Dict existing = MakeDict();
    if (!existing) return false;
    if (!XpSettleSettingsFile(path, existing->Load(path.GetBuffer()))) return false;
    return file->Save(path.GetBuffer()) == 0;
}
