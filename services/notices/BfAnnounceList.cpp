/*
 * Turns delivered notices into sorted records, overlays the states kept in the state file and
 * counts what is left. Deliver and Refresh both go through SortAndStateControl, which reads the
 * file, drops deleted notices and recounts. The window's SetRead and SetDeleted change only the
 * records in memory; WriteStates carries them to the file, so a Refresh before it brings the
 * file's states back. The private helpers expect the caller to hold the lock already, since the
 * mutex is not recursive.
 */
#include "services/notices/BfAnnounceList.h"

#include <algorithm>
#include <cstring>

#include "platform/data/XpIniElement.h"
#include "platform/files/XpFileUtil.h"

namespace {

// Null for an element that is not a dictionary, so callers can pass over foreign entries before
// the cast.
XpIniDict* EntryAt(const XpIniElement* array, long index)
{
    XpIniElement* element = array->GetAt(index);
    return element && element->GetType() == kXpIniTypeDict ? static_cast<XpIniDict*>(element) : nullptr;
}

// The service's array in the file's root, or null.
XpIniElement* ServiceArray(const XpIniDict& root, const char* service)
{
    XpIniElement* array = root.GetEntry(service);
    return array && array->GetType() == kXpIniTypeArray ? array : nullptr;
}

bool SetText(XpIniDict* dict, const XpStringT<char>& key, const char* value)
{
    XpIniElement* element = dict->GetEntry(key);
    // A value of another type is removed first, so that the key can be added again as a string.
    if (element && element->GetType() != kXpIniTypeString) {
        (void)dict->RemoveEntry(key);
        element = nullptr;
    }
    if (!element && dict->AddEntry(key, kXpIniTypeString, 0) == kXpIniOK) element = dict->GetEntry(key);
    return element && element->SetString(value) == kXpIniOK;
}

}  // namespace

int32_t BfAnnounceStateFile::AddItemState(const char* readState, const char* deleteState,
                                          const XpStringT<char>& guid, const char* service) const
{
    XpIniDict root;
    // A missing or unreadable file starts afresh.
    if (!XpFileExists(m_path) || root.Load(m_path.GetBuffer()) != kXpIniOK) root.RemoveAll();
    XpIniElement* array = ServiceArray(root, service);
    // Reached when the service name is absent or holds something other than an array; the removal
    // clears the second case and its status does not matter in the first.
    if (!array) {
        (void)root.RemoveEntry(service);
        if (root.AddEntry(service, kXpIniTypeArray, 0) != kXpIniOK) return kXpIniErrUnsupported;
        array = root.GetEntry(service);
    }
    const XpStringT<char> readKey = ReadKey(guid);
    XpIniDict* entry = nullptr;
    // Only the read key identifies an entry; one holding just the delete key is not matched, and a
    // new entry is appended.
    for (long i = 0; i < array->Count() && !entry; ++i) {
        XpIniDict* candidate = EntryAt(array, i);
        if (candidate && candidate->GetEntry(readKey)) entry = candidate;
    }
    if (!entry) {
        const int32_t status = array->InsertAt(-1, kXpIniTypeDict, 0);
        if (status != kXpIniOK) return status;
        entry = EntryAt(array, array->Count() - 1);
    }
    // The changes so far are in memory only, so returning here leaves the file as it was.
    if (!entry || !SetText(entry, readKey, readState) || !SetText(entry, DeleteKey(guid), deleteState))
        return kXpIniErrUnsupported;
    return root.Save(m_path.GetBuffer());
}

// Takes the full key, not the GUID, so the same search serves both states. An entry whose value is
// not a string is passed over and the search goes on.
XpStringT<char> BfAnnounceStateFile::GetItemState(const XpStringT<char>& key, const char* service,
                                                  int32_t* error) const
{
    XpIniDict root;
    if (XpFileExists(m_path) && root.Load(m_path.GetBuffer()) == kXpIniOK) {
        if (const XpIniElement* array = ServiceArray(root, service)) {
            for (long i = 0; i < array->Count(); ++i) {
                const XpIniDict* entry = EntryAt(array, i);
                const XpIniElement* value = entry ? entry->GetEntry(key) : nullptr;
                XpStringT<char> text;
                if (value && value->GetString(&text) == kXpIniOK) {
                    if (error) *error = 0;
                    return text;
                }
            }
        }
    }
    if (error) *error = 1;
    const char* suffix = "READ_STATE";
    const long n = static_cast<long>(std::strlen(suffix));
    // The length test keeps the pointer inside the buffer. "A1_READ_STATE" has 13 characters and
    // the suffix 10, so the comparison starts at offset 3 and matches, giving "UNREAD";
    // "A1_DELETE_STATE" gives "UNDELETE".
    const bool readKey = key.Length() >= n && std::strcmp(key.GetBuffer() + key.Length() - n, suffix) == 0;
    return readKey ? "UNREAD" : "UNDELETE";
}

BfAnnounceRecord BfAnnounceList::MakeRecord(const BfAnnounceItem& item)
{
    BfAnnounceRecord record;
    record.guid = item.GetGUID();
    record.date = item.GetDate();
    record.dateShortDescription = item.GetDate().IsValid() ? item.GetDate().FormatLocalized() : XpStringT<char>();
    record.category = item.GetCategory();
    record.title = item.GetTitle();
    record.description = item.GetDescription();
    record.contentURL = item.GetContentURL();
    record.forcibly = item.IsForcibly();
    record.read = item.IsRead();
    record.deleted = item.IsDeleted();
    record.iconImageUrl = item.GetImageURL();
    record.iconImagePath = item.GetIconPath();
    return record;
}

// Equal date and GUID give false both ways, as the sort's strict ordering requires.
bool BfAnnounceList::ComesBefore(const BfAnnounceRecord& a, const BfAnnounceRecord& b)
{
    if (a.date.GetValue() != b.date.GetValue()) return a.date.GetValue() > b.date.GetValue();
    return std::strcmp(a.guid.GetBuffer(), b.guid.GetBuffer()) > 0;
}

void BfAnnounceList::Deliver(const std::vector<std::unique_ptr<BfAnnounceItem>>* notices)
{
    // The records are built before the lock is taken, so the window waits only for the sorting and
    // the state lookups. A null delivery empties the list, and the counts then go from -1 to 0.
    std::vector<BfAnnounceRecord> records;
    if (notices)
        for (const auto& item : *notices)
            if (item) records.push_back(MakeRecord(*item));
    std::lock_guard<std::mutex> lock(m_lock);
    m_completed = true;
    SortAndStateControl(std::move(records));
}

void BfAnnounceList::Refresh()
{
    std::lock_guard<std::mutex> lock(m_lock);
    SortAndStateControl(m_records);
}

// Takes its own copy because m_records is cleared before the loop; Refresh passes that very
// vector. The flags MakeRecord took from the item are overwritten here, and a text other than
// exactly "READ" or "DELETE" counts as unread or undeleted.
void BfAnnounceList::SortAndStateControl(std::vector<BfAnnounceRecord> records)
{
    std::stable_sort(records.begin(), records.end(), &ComesBefore);
    m_records.clear();
    for (BfAnnounceRecord& record : records) {
        record.read =
            m_states.GetItemState(BfAnnounceStateFile::ReadKey(record.guid), kBfAnnounceStateService) == "READ";
        record.deleted =
            m_states.GetItemState(BfAnnounceStateFile::DeleteKey(record.guid), kBfAnnounceStateService) == "DELETE";
        if (!record.deleted) m_records.push_back(std::move(record));
    }
    Count();
}

void BfAnnounceList::Count()
{
    m_undeleted = 0;
    m_unread = 0;
    for (const BfAnnounceRecord& record : m_records) {
        // SetDeleted leaves its record in the list, so marked ones must be skipped here. Three
        // records, one read and one deleted, give 2 undeleted and 1 unread.
        if (record.deleted) continue;
        ++m_undeleted;
        if (!record.read) ++m_unread;
    }
}

std::vector<BfAnnounceRecord> BfAnnounceList::Records() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
}

int32_t BfAnnounceList::GetUndeleteItemsCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_completed ? m_undeleted : -1;
}

int32_t BfAnnounceList::GetUnreadItemsCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_completed ? m_unread : -1;
}

bool BfAnnounceList::IsCompleted() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_completed;
}

// The counts stay as they were until WriteStates or the next sorting recounts.
void BfAnnounceList::SetRead(const XpStringT<char>& guid, bool read)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (BfAnnounceRecord& record : m_records)
        if (record.guid == guid) record.read = read;
}

void BfAnnounceList::SetDeleted(const XpStringT<char>& guid)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (BfAnnounceRecord& record : m_records)
        if (record.guid == guid) record.deleted = true;
}

void BfAnnounceList::WriteStates()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Nothing to write, and the counts are already 0 from the sorting that left the list empty.
    if (m_records.empty()) return;
    // Each call loads and saves the whole file. A failed write does not stop the loop, and the
    // counts follow the records in memory either way.
    for (const BfAnnounceRecord& record : m_records)
        (void)m_states.AddItemState(record.read ? "READ" : "UNREAD", record.deleted ? "DELETE" : "UNDELETE",
                                    record.guid, kBfAnnounceStateService);
    Count();
}
