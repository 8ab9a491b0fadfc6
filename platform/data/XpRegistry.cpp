#include "platform/data/XpRegistry.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/data/XpIniElement.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

constexpr const char* kStoreFileName = "Registry.plist";

// The process's preferences store: a flat dictionary of entry names to
// values, read from its file on first use. Entry names hold '/', which the
// settings tree reads as a path step, so '%' and '/' are kept escaped as
// "%25" and "%2F" in the tree and in the file.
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
        m_values.RemoveAll();
    }

    bool Exists(const XpStringT<char>& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Find(name) != nullptr;
    }

    // Reads the stored value through fn while the store is locked; false
    // when there is none.
    template <class Fn> bool Read(const XpStringT<char>& name, Fn fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const XpIniElement* e = Find(name);
        if (!e) return false;
        fn(e);
        return true;
    }

    int32_t Store(const XpStringT<char>& name, int32_t type, int64_t value, const char* text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        EnsureLoaded();
        const XpStringT<char> key = Escape(name);
        (void)m_values.Remove(key);
        int32_t status = m_values.Add(key, type, value);
        if (status == kXpIniOK && text) status = m_values.Get(key)->SetString(text);
        return status;
    }

    int32_t Synchronize()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        EnsureLoaded();
        const XpStringT<char> folder = Folder();
        if (folder.IsEmpty()) return kXpFileErrNotFound;
        const int32_t status = XpCreateDirectories(folder);
        if (status != kXpFileOK && status != kXpFileErrExists) return status;
        return m_values.Save(XpJoinPath(folder, kStoreFileName).GetBuffer());
    }

private:
    PreferencesStore() = default;

    XpStringT<char> Folder() const
    {
        return m_folder.IsEmpty() ? XpGetSpecialFolder(kXpFolderPreferences, false) : m_folder;
    }

    void EnsureLoaded()
    {
        if (m_loaded) return;
        m_loaded = true;
        const XpStringT<char> folder = Folder();
        // A missing or damaged file leaves an empty store; values set from
        // now on replace it at the next synchronisation.
        if (!folder.IsEmpty()) (void)m_values.Load(XpJoinPath(folder, kStoreFileName).GetBuffer());
    }

    const XpIniElement* Find(const XpStringT<char>& name)
    {
        EnsureLoaded();
        return m_values.Get(Escape(name));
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
    XpIniDict m_values;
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
