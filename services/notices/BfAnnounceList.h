#pragma once
// The notice window's model: the delivered notices, newest first, with the
// read and deleted states the user gave them, kept in the notice state file
// "TAVSetting.xml"; and the two counts the toolbar's notice item shows. The
// list is built on the worker that delivers the notice command's result and
// read and changed by the window on the main thread, so every call takes the
// list's lock.

#include <cstdint>
#include <mutex>
#include <memory>
#include <vector>

#include "platform/data/XpDateTime.h"
#include "platform/strings/XpString.h"
#include "services/notices/BfAnnounceItem.h"

inline constexpr const char* kBfAnnounceStateService = "ANNOUNCEITEMSSTATE";

// One notice as the window shows it.
struct BfAnnounceRecord {
    XpStringT<char> guid;
    int32_t category = 0;
    XpStringT<char> dateShortDescription;  // localised; empty for an invalid date
    XpDateTime date;
    XpStringT<char> title;
    XpStringT<char> description;
    XpStringT<char> contentURL;
    bool forcibly = false;
    bool read = false;
    bool deleted = false;
    XpStringT<char> iconImagePath;
    XpStringT<char> iconImageUrl;
};

// "TAVSetting.xml": per service name an array of entries, each holding the
// two values "<GUID>_READ_STATE" ("READ"/"UNREAD") and "<GUID>_DELETE_STATE"
// ("DELETE"/"UNDELETE"). Entries are never removed.
class BfAnnounceStateFile {
public:
    explicit BfAnnounceStateFile(const XpStringT<char>& path) : m_path(path) {}
    static XpStringT<char> ReadKey(const XpStringT<char>& guid) { return guid + "_READ_STATE"; }
    static XpStringT<char> DeleteKey(const XpStringT<char>& guid) { return guid + "_DELETE_STATE"; }

    // Sets both values in the first entry holding the GUID's read key, else
    // appends an entry; writes the whole file atomically. 0, or the failed
    // write's status (the states are then lost).
    int32_t AddItemState(const char* readState, const char* deleteState, const XpStringT<char>& guid,
                         const char* service) const;
    // The value of the first entry holding the key; otherwise "UNREAD" for a
    // read key, else "UNDELETE", with `error` (when given) 1.
    XpStringT<char> GetItemState(const XpStringT<char>& key, const char* service, int32_t* error = nullptr) const;

private:
    XpStringT<char> m_path;
};

class BfAnnounceList {
public:
    explicit BfAnnounceList(const XpStringT<char>& statePath) : m_states(statePath) {}

    // A delivery (null: one without a result): completed from now on; the
    // notices become the list, sorted, with the states of the file.
    void Deliver(const std::vector<std::unique_ptr<BfAnnounceItem>>* notices);
    // Reads the states again for the notices listed (the window opens).
    void Refresh();

    // The undeleted notices in order (a deleted one stays until the next
    // Refresh, marked).
    std::vector<BfAnnounceRecord> Records() const;
    // The counts, -1 until a delivery was processed.
    int32_t GetUndeleteItemsCount() const;
    int32_t GetUnreadItemsCount() const;
    bool IsCompleted() const;

    // The window's changes; unknown GUIDs are ignored.
    void SetRead(const XpStringT<char>& guid, bool read);
    void SetDeleted(const XpStringT<char>& guid);
    // The window closes: every listed notice's states go to the file and the
    // counts follow them.
    void WriteStates();

    // Later date first; equal dates: the greater GUID first.
    static bool ComesBefore(const BfAnnounceRecord& a, const BfAnnounceRecord& b);
    static BfAnnounceRecord MakeRecord(const BfAnnounceItem& item);

private:
    void SortAndStateControl(std::vector<BfAnnounceRecord> records);
    void Count();

    BfAnnounceStateFile m_states;
    mutable std::mutex m_lock;
    std::vector<BfAnnounceRecord> m_records;
    bool m_completed = false;
    int32_t m_undeleted = 0;
    int32_t m_unread = 0;
};
