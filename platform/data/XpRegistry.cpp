#include "platform/data/XpRegistry.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "platform/data/XpIniElement.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpLockFile.h"
#include "platform/files/XpPath.h"

namespace {

constexpr const char* kStoreFileName = "Registry.plist";
// Beside it, "Registry.plist.lock" is held around every read-merge-write of
// the store's file, so that two running instances never write over each
// other's keys.
constexpr const char* kLockSuffix = ".lock";

// Copies a value the store keeps (a truth value, an integer, a real, a text)
// into the dictionary under the key, replacing what is there; false when
// memory ran out (other types are not kept, and leave nothing).
bool CopyValue(const XpIniElement* from, XpIniDict* to, const XpStringT<char>& key)
{
    const int32_t type = from->GetType();
    int64_t initial = 0;
    switch (type) {
    case kXpIniTypeBool: {
        bool v = false;
        from->GetBool(&v);
        initial = v ? 1 : 0;
        break;
    }
    case kXpIniTypeInt: from->GetInt64(&initial); break;
    case kXpIniTypeReal:
    case kXpIniTypeString: break;
    default: return true;
    }
    (void)to->RemoveEntry(key);
    if (to->AddEntry(key, type, initial) != kXpIniOK) return false;
    XpIniElement* copy = to->GetEntry(key);
    if (type == kXpIniTypeReal) {
        double v = 0;
        from->GetReal(&v);
        return copy->SetReal(v) == kXpIniOK;
    }
    if (type == kXpIniTypeString) {
        XpStringT<char> v;
        from->GetString(&v);
        return copy->SetString(v.GetBuffer()) == kXpIniOK;
    }
    return true;
}

// The process's preferences store: a flat dictionary of entry names to
// values, read from its file on first use. Entry names hold '/', so '%' and
// '/' are kept escaped as "%25" and "%2F" in the tree and in the file.
//
// The values this process set since its last write are remembered; a write
// takes the file lock, reads the file again, lays those values over what it
// holds (keys other instances wrote meanwhile are kept) and replaces the
// file atomically. A file that cannot be read is never written over, and
// memory running out fails the operation at hand, never the process.
class PreferencesStore {
public:
    static PreferencesStore& Instance()
    {
        static PreferencesStore store;
        return store;
    }

    void SetFolder(const XpStringT<char>& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folder = folder;
        m_loaded = false;
        m_settleDue = m_settled = false;
        m_values = std::make_unique<XpIniDict>();
        m_dirty.clear();
    }

    bool Exists(const XpStringT<char>& name)
    {
        return Read(name, [](const XpIniElement*) {});
    }

    // Reads the stored value through fn while the store is locked; false
    // when there is none.
    template <class Fn> bool Read(const XpStringT<char>& name, Fn fn)
    {
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (const XpIniElement* e = Find(name)) {
                fn(e);
                found = true;
            }
        }
        SettleIfDue();
        return found;
    }

    int32_t Store(const XpStringT<char>& name, int32_t type, int64_t value, const char* text)
    {
        int32_t status = kXpFileMemoryAllocFailed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            try {
                EnsureLoaded();
                const XpStringT<char> key = Escape(name);
                (void)m_values->RemoveEntry(key);
                status = m_values->AddEntry(key, type, value);
                if (status == kXpIniOK && text) status = m_values->GetEntry(key)->SetString(text);
                if (status == kXpIniOK) m_dirty.insert(key.GetBuffer());
            } catch (const std::bad_alloc&) {
                status = kXpFileMemoryAllocFailed;
            }
        }
        SettleIfDue();
        return status;
    }

    int32_t Synchronize()
    {
        XpStringT<char> folder;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            folder = Folder();
        }
        if (folder.IsEmpty()) return kXpFileErrNotFound;
        int32_t status = XpCreateDirectories(folder);
        if (status == kXpFileErrExists) status = kXpFileOK;
        const std::string path = std::string(folder.GetBuffer()) + "/" + kStoreFileName;
        // Waited for with no mutex held: the store stays usable meanwhile.
        XpLockFile fileLock;
        if (status == kXpFileOK) status = XpLockSettingsFile(&fileLock, path.c_str(), (path + kLockSuffix).c_str());
        if (status == kXpFileOK) {
            std::lock_guard<std::mutex> lock(m_mutex);
            try {
                // Moved to another folder meanwhile: that folder's lock is not held.
                status = Folder() != folder ? kXpFileErrChanged : WriteMerged(path);
            } catch (const std::bad_alloc&) {
                status = kXpFileMemoryAllocFailed;
            }
        }
        // The values stay in memory for the next write. A lock held too long
        // is told as such.
        if (status != kXpFileOK && status != kXpFileErrInUse && status != kXpFileErrChanged)
            XpTellSettingsFile({XpSettingsFileNotice::kNotSaved, path.c_str(), {}, status});
        return status;
    }

    // A store file found damaged or unusable on reading is settled (moved
    // aside, or the user told) at once, under the file lock, not at the
    // next write: called after each use, with no lock held.
    void SettleIfDue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_settleDue) return;
            m_settleDue = false;
        }
        (void)Synchronize();
    }

private:
    PreferencesStore() = default;

    XpStringT<char> Folder() const
    {
        return m_folder.IsEmpty() ? XpGetSpecialFolder(kXpFolderPreferences, false) : m_folder;
    }

    // Under the file lock: the file as it is now, with this process's own
    // values laid over it, replaces the file.
    int32_t WriteMerged(const std::string& path)
    {
        auto merged = std::make_unique<XpIniDict>();
        int32_t status = merged->Load(path.c_str());
        // A damaged file goes aside before a fresh store takes its name; one
        // that cannot be read or moved is not written over.
        if (!XpSettleSettingsFile(path.c_str(), status))
            return status == kXpIniErrBadDocument ? kXpFileErrCopyMoveFailed : status;
        if (status != kXpIniOK) merged->RemoveAll();
        // Values of this process win where it set them; values it read
        // before keep their place when the file no longer has them.
        for (const XpStringT<char>& key : m_values->GetKeys()) {
            if ((m_dirty.count(key.GetBuffer()) != 0 || !merged->GetEntry(key)) &&
                !CopyValue(m_values->GetEntry(key), merged.get(), key))
                return kXpFileMemoryAllocFailed;
        }
        status = merged->Save(path.c_str());
        if (status != kXpIniOK) return status;
        m_values = std::move(merged);
        m_dirty.clear();
        m_loaded = true;
        return kXpFileOK;
    }

    // Reads the file on first use. A file that cannot be read now (memory
    // included) is tried again at the next use; values set meanwhile are kept
    // and merged.
    void EnsureLoaded()
    {
        if (m_loaded) return;
        const XpStringT<char> folder = Folder();
        if (folder.IsEmpty()) {
            m_loaded = true;
            return;
        }
        try {
            auto fresh = std::make_unique<XpIniDict>();
            const std::string path = std::string(folder.GetBuffer()) + "/" + kStoreFileName;
            const int32_t status = fresh->Load(path.c_str());
            // Told or moved aside once per folder, right after this use.
            if (status != kXpIniOK && status != kXpFileErrNotFound && !m_settled) m_settleDue = m_settled = true;
            // Read again at the next use: the failure may pass.
            if (status != kXpIniOK && status != kXpFileErrNotFound && status != kXpIniErrBadDocument) return;
            if (status == kXpIniOK) {
                for (const std::string& key : m_dirty) {
                    const XpIniElement* own = m_values->GetEntry(key.c_str());
                    if (own && !CopyValue(own, fresh.get(), key.c_str())) return;
                }
                m_values = std::move(fresh);
            }
            m_loaded = true;
        } catch (const std::bad_alloc&) {
        }
    }

    const XpIniElement* Find(const XpStringT<char>& name)
    {
        try {
            EnsureLoaded();
            return m_values->GetEntry(Escape(name));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    static XpStringT<char> Escape(const XpStringT<char>& name)
    {
        std::string out;
        for (const char* p = name.GetBuffer(); *p; ++p) {
            if (*p == '%')
                out += "%25";
            else if (*p == '/')
                out += "%2F";
            else
                out += *p;
        }
        return XpStringT<char>(out.c_str());
    }

    std::mutex m_mutex;
    XpStringT<char> m_folder;
    bool m_loaded = false;
    bool m_settleDue = false;  // the file read damaged or unusable, not settled yet
    bool m_settled = false;    // settled once for this folder
    std::unique_ptr<XpIniDict> m_values = std::make_unique<XpIniDict>();
    // Escaped keys this process set since its last successful write.
    std::set<std::string> m_dirty;
};

bool ReadAsBool(const XpIniElement* e)
{
    switch (e->GetType()) {
    case kXpIniTypeBool: {
        bool v = false;
        e->GetBool(&v);
        return v;
    }
    case kXpIniTypeInt: {
        int64_t v = 0;
        e->GetInt64(&v);
        return v != 0;
    }
    case kXpIniTypeReal: {
        double v = 0;
        e->GetReal(&v);
        return v != 0.0;
    }
    case kXpIniTypeString: {
        XpStringT<char> s;
        e->GetString(&s);
        const char* t = s.GetBuffer();
        while (*t == ' ' || *t == '\t') ++t;
        if (*t == 'Y' || *t == 'y' || *t == 'T' || *t == 't') return true;
        return std::strtol(t, nullptr, 10) != 0;
    }
    default:
        return false;
    }
}

int32_t ReadAsInt(const XpIniElement* e)
{
    switch (e->GetType()) {
    case kXpIniTypeBool: {
        bool v = false;
        e->GetBool(&v);
        return v ? 1 : 0;
    }
    case kXpIniTypeInt: {
        int32_t v = 0;
        e->GetInt32(&v);  // the low 32 bits of a wider value
        return v;
    }
    case kXpIniTypeReal: {
        double v = 0;
        e->GetReal(&v);
        if (std::isnan(v)) return 0;
        if (v >= 2147483647.0) return INT32_MAX;
        if (v <= -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(v);
    }
    case kXpIniTypeString: {
        XpStringT<char> s;
        e->GetString(&s);
        const long long v = std::strtoll(s.GetBuffer(), nullptr, 10);
        return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    }
    default:
        return 0;
    }
}

XpStringT<char> ReadAsString(const XpIniElement* e)
{
    XpStringT<char> s;
    switch (e->GetType()) {
    case kXpIniTypeString: e->GetString(&s); break;
    case kXpIniTypeBool: s = ReadAsBool(e) ? "1" : "0"; break;
    case kXpIniTypeInt: {
        int64_t v = 0;
        e->GetInt64(&v);
        s.Format("%lld", static_cast<long long>(v));
        break;
    }
    case kXpIniTypeReal: {
        double v = 0;
        e->GetReal(&v);
        s.Format("%.17g", v);
        break;
    }
    default: break;
    }
    return s;
}

}  // namespace

void XpSetPreferencesFolder(const XpStringT<char>& folder) { PreferencesStore::Instance().SetFolder(folder); }

int32_t XpSynchronizePreferences() { return PreferencesStore::Instance().Synchronize(); }

// ---------------------------------------------------------------------------

XpRegistry::XpRegistry(const XpStringT<char>& key, int32_t root, int32_t access)
    : m_key(key), m_root(root), m_access(access)
{
}

XpRegistry::~XpRegistry() { (void)CloseKey(); }

XpRegistry* XpRegistry::Open(const XpStringT<char>& keyPath, int32_t root, int32_t access)
{
    if (keyPath.IsEmpty() || static_cast<uint32_t>(root) > 1 ||
        (access & (kAccessRead | kAccessWrite)) == 0)
        return nullptr;
    return new (std::nothrow) XpRegistry(keyPath, root, access);
}

XpRegistry* XpRegistry::OpenSubKey(const XpRegistry* parent, const XpStringT<char>& name,
                                   int32_t access)
{
    if (!parent || !parent->IsOpen()) return nullptr;
    if ((access & (kAccessRead | kAccessWrite)) == 0) access = parent->m_access;
    return new (std::nothrow) XpRegistry(parent->m_key + "/" + name, parent->m_root, access);
}

void XpRegistry::Close(XpRegistry* registry)
{
    if (!registry) return;
    (void)registry->CloseKey();
    delete registry;
}

int32_t XpRegistry::CloseKey()
{
    if (!IsOpen()) return kXpFileGenericBadArgument;
    // A failed write keeps the values in memory for the next synchronisation.
    if (m_access & kAccessWrite) (void)XpSynchronizePreferences();
    m_key = "";
    m_root = 0;
    m_access = kAccessRead;
    return kXpFileOK;
}

XpStringT<char> XpRegistry::EntryName(const XpStringT<char>& name) const
{
    return XpJoinPath(m_key, name);
}

bool XpRegistry::Exists(const XpStringT<char>& name) const
{
    return IsOpen() && PreferencesStore::Instance().Exists(EntryName(name));
}

bool XpRegistry::GetBool(const XpStringT<char>& name, bool defaultValue) const
{
    if (!IsOpen() || !(m_access & kAccessRead)) return defaultValue;
    bool value = defaultValue;
    PreferencesStore::Instance().Read(EntryName(name), [&](const XpIniElement* e) { value = ReadAsBool(e); });
    return value;
}

int32_t XpRegistry::GetInt(const XpStringT<char>& name, int32_t defaultValue) const
{
    if (!IsOpen() || !(m_access & kAccessRead)) return defaultValue;
    int32_t value = defaultValue;
    PreferencesStore::Instance().Read(EntryName(name), [&](const XpIniElement* e) { value = ReadAsInt(e); });
    return value;
}

XpStringT<char> XpRegistry::GetString(const XpStringT<char>& name,
                                      const XpStringT<char>& defaultValue) const
{
    if (!IsOpen() || !(m_access & kAccessRead)) return defaultValue;
    XpStringT<char> value = defaultValue;
    PreferencesStore::Instance().Read(EntryName(name),
                                      [&](const XpIniElement* e) { value = ReadAsString(e); });
    return value;
}

int32_t XpRegistry::SetBool(const XpStringT<char>& name, bool value)
{
    if (!IsOpen() || !(m_access & kAccessWrite)) return kXpFileGenericBadArgument;
    return PreferencesStore::Instance().Store(EntryName(name), kXpIniTypeBool, value ? 1 : 0, nullptr);
}

int32_t XpRegistry::SetInt(const XpStringT<char>& name, int32_t value)
{
    if (!IsOpen() || !(m_access & kAccessWrite)) return kXpFileGenericBadArgument;
    return PreferencesStore::Instance().Store(EntryName(name), kXpIniTypeInt, value, nullptr);
}

int32_t XpRegistry::SetString(const XpStringT<char>& name, const XpStringT<char>& value)
{
    if (!IsOpen() || !(m_access & kAccessWrite)) return kXpFileGenericBadArgument;
    return PreferencesStore::Instance().Store(EntryName(name), kXpIniTypeString, 0, value.GetBuffer());
}
