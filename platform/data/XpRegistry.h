// A key store in the manner of a hierarchical registry over the user's
// preferences store: one property-list file in the preferences folder that
// holds named truth values, integers and texts.
//
// A value named N under the key K is the preferences entry K + "/" + N (the
// '/' is added only when K does not end with one, and one leading '/' of N is
// dropped); backslashes in key paths are ordinary characters. Every registry
// of the process shares the one store, so two registries opened on the same
// key see the same values. The store may be used from any thread.
#pragma once

#include <cstdint>

#include "platform/strings/XpString.h"

class XpRegistry {
public:
    enum : int32_t { kAccessRead = 1, kAccessWrite = 2 };

    // A new registry on the key; null when the path is empty, root is above 1
    // or access allows neither reading nor writing.
    static XpRegistry* Open(const XpStringT<char>& keyPath, int32_t root, int32_t access);
    // A new registry on parent key + "/" + name with the parent's root; null
    // when the parent is null or not open. An access without the read and
    // write bits takes the parent's.
    static XpRegistry* OpenSubKey(const XpRegistry* parent, const XpStringT<char>& name,
                                  int32_t access);
    // CloseKey, then destroys the registry; null is accepted.
    static void Close(XpRegistry* registry);

    XpRegistry(const XpRegistry&) = delete;
    XpRegistry& operator=(const XpRegistry&) = delete;
    virtual ~XpRegistry();

    // 0x8000 when not open. A writable registry makes the store durable
    // (written to its file) before it closes.
    int32_t CloseKey();

    bool IsOpen() const { return !m_key.IsEmpty(); }
    const XpStringT<char>& GetKey() const { return m_key; }
    int32_t GetRoot() const { return m_root; }
    int32_t GetAccess() const { return m_access; }

    // Whether the store holds a value for the name; the access is not consulted.
    bool Exists(const XpStringT<char>& name) const;

    // The default when not open, not readable or no value is stored;
    // otherwise the stored value converted to the type asked for.
    bool GetBool(const XpStringT<char>& name, bool defaultValue) const;
    int32_t GetInt(const XpStringT<char>& name, int32_t defaultValue) const;
    XpStringT<char> GetString(const XpStringT<char>& name, const XpStringT<char>& defaultValue) const;

    // 0x8000 when not open or not writable.
    int32_t SetBool(const XpStringT<char>& name, bool value);
    int32_t SetInt(const XpStringT<char>& name, int32_t value);
    int32_t SetString(const XpStringT<char>& name, const XpStringT<char>& value);

private:
    XpRegistry(const XpStringT<char>& key, int32_t root, int32_t access);
    XpStringT<char> EntryName(const XpStringT<char>& name) const;

    XpStringT<char> m_key;
    int32_t m_root = 0;
    int32_t m_access = 1;
};

// Moves the process's preferences store into the folder (empty: the
// preferences folder, special folder 10, $XDG_CONFIG_HOME/Tavrin). Values not yet made durable are dropped; the store is read from
// its file in the new folder when it is next used.
void XpSetPreferencesFolder(const XpStringT<char>& folder);

// Writes the preferences store to its file, creating the folder when needed:
// under a lock file beside it, the file is read again and the values this
// process set are laid over it, so that keys other running instances wrote
// are kept. A file that exists but cannot be read is never written over:
// its status is returned and the values stay in memory for the next try. A
// damaged file (no property list) is moved aside under a new name
// (XpSetAsideDamagedFile) before the fresh store is written. The lock file
// is waited for a bounded time (XpLockSettingsFile): held past it, the
// values stay in memory and 0x810C is returned. What cannot be read, moved
// or waited for is told (XpSetAside.h); a file found so on its first reading
// is settled at once, not at the next write.
// 0 or the status of the lock, the read or the save.
int32_t XpSynchronizePreferences();
