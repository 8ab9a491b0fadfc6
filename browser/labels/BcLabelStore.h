#pragma once
// The star ratings (0 to 5) and colour labels of one folder's images, kept
// in the folder's "TAVLabelInfo.xml": an XML property list whose root holds
// one dictionary per file name, with the integers "Rate" and "Color". In the
// file the label bits 2 and 3 are exchanged (8 yellow, 4 red, 2 green,
// 1 blue); in memory they are 8 red, 4 yellow, 2 green, 1 blue.
//
// One store for the process, reused from folder to folder. The file is
// written only when a rating or label changed. A file that does not load is
// never overwritten, and a write that fails keeps the changes: either way
// the folder's ratings and labels stay in memory for the rest of the session
// and the user is told once.
//
// Another running copy of the program may change the same file. So a write
// never replaces the file by this copy's view of it: under a lock file
// beside it (".TAVLabelInfo.xml.lock", there only while a write runs) it
// reads the file again, lays over it the entries this copy changed since
// its last write, and replaces it in one step.
//
// Locks: every operation takes the label lock; those that read or write the
// file take the file lock before it, and write without the label lock
// (from a snapshot taken under it). The browser's lock comes before both.

#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "platform/data/XpIniElement.h"
#include "platform/strings/XpString.h"

class BcLabelStore : public IBcLabelStore {
public:
    // The label file's name in the image folder.
    static constexpr const char* kFileName = "TAVLabelInfo.xml";

    // Statuses.
    static constexpr int32_t kStatusNoDictionary = 0x8402;  // Get before Open
    static constexpr int32_t kStatusNoFile = 0x8500;         // no store, no file, or a failed write
    static constexpr int32_t kStatusNoEntry = 0x8502;        // no entry, or an incomplete one
    static constexpr int32_t kStatusEmptyList = 0x8000;      // SetMany with nothing to set

    // The store; made empty (no folder) by the first call after DeleteInstance.
    static BcLabelStore* GetInstance();
    // Forgets the folder. Changes that could not be written are kept for
    // the session and come back when the folder is opened again.
    static void DeleteInstance();

    // Takes the folder's label file: 0 when it loaded; 0x8500 when there is
    // none (the store starts empty); the load's status when it cannot be
    // read (the file is left as it is, and the store starts empty).
    int32_t Open(const XpStringT<char>& folder) override;
    // Writes the file when it holds unsaved changes.
    void Flush() override;
    // The rating and the in-memory label bits of the file name: 0 when both
    // were stored; 0x8502 when the entry or a member is missing (missing
    // members read as 0); 0x8402 before Open (outputs untouched).
    int32_t Get(const XpStringT<char>& name, uint8_t* rating, uint8_t* label) override;
    // Records a rating and in-memory label bits; an unchanged value marks
    // nothing. keepClean records without making the file need a write.
    int32_t Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean) override;
    // Set, then writes the file when it needs it.
    void SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean) override;
    // Set for each entry (stopping at the first failure), then one write:
    // the write's status, or the last Set's when nothing needed writing.
    int32_t SetMany(const std::vector<bcRateLabelEntry>& entries) override;
    // Drops the entries of files the folder no longer holds and writes the
    // file when that changed it. When the folder holds no images at all its
    // label file is deleted. Only while the folder file list holds a read of
    // exactly this folder.
    int32_t Prune(const XpStringT<char>& folder) override;

    // Whether changes are waiting to be written.
    bool HasUnsavedChanges();

    // Pictures moved or copied from one folder into another: the entry of
    // each (its name in the source, its name in the target) goes into the
    // target's label file under the new name, a picture without an entry
    // leaves none there, and a move then drops the source's entries. When
    // the target's file cannot be written, the user is told and the source
    // keeps its entries. 0, or the failed write's status.
    using NamePair = std::pair<XpStringT<char>, XpStringT<char>>;
    int32_t TransferEntries(const XpStringT<char>& sourceFolder, const XpStringT<char>& targetFolder,
                            const std::vector<NamePair>& names, bool move);

    // Label bits between memory and the file: bits 2 and 3 exchanged.
    static uint8_t ToFileBits(uint8_t label);
    static uint8_t FromFileBits(uint8_t stored);

private:
    struct DictDeleter {
        void operator()(XpIniDict* dict) const { XpIniDict::Delete(dict); }
    };
    using DictPtr = std::unique_ptr<XpIniDict, DictDeleter>;
    // The names this copy changed since its last write, each with the
    // serial number of its latest change (a change made while a write runs
    // stays to be written).
    using ChangeMap = std::map<XpStringT<char>, uint64_t>;
    // A folder's changes that could not be written.
    struct Pending {
        DictPtr dict;
        ChangeMap changed;
    };

    BcLabelStore() = default;
    // With both locks held.
    int32_t OpenLocked(const XpStringT<char>& folder, XpStringT<char>* unreadableFile);
    void KeepPendingLocked();
    // With the label lock held: the name's entry changed.
    void MarkChangedLocked(const XpStringT<char>& name);
    // Puts the changed entries of unsaved changes into the dictionary.
    static void LayOver(XpIniDict* into, const Pending& pending);
    // With the file lock held: merges the changed entries into the file when
    // there are any; a failure keeps them and tells the user once.
    int32_t WriteIfDirty();
    void TellOnce(std::set<XpStringT<char>>* told, const char* key, const XpStringT<char>& path);
    static void Tell(const char* key, const XpStringT<char>& folder);

    // Serialises the file's reads and writes and the change of folder.
    std::recursive_mutex m_fileLock;

    // Under the label lock.
    bool m_exists = false;
    DictPtr m_dict;
    XpStringT<char> m_filePath;
    ChangeMap m_changed;
    uint64_t m_serial = 0;
    bool m_unreadable = false;  // the file did not load: it is never written
    std::map<XpStringT<char>, Pending> m_pending;
    std::set<XpStringT<char>> m_toldUnreadable;
    std::set<XpStringT<char>> m_toldNotWritten;
};
