#pragma once
// The per-folder image database. Every folder the user browses gets an
// SQLite database of its own in the cache folder, named by the MD5 digest of
// the exact folder path, that remembers the folder's image files and the
// image facts the browser shows. Setting a folder decides on a worker
// whether the stored database still matches the folder ("RunRefreshDBThread")
// or rebuilds it from a scan ("RunCreateDBThread"); either way the folder
// file list is filled and 23000 is posted. The property loader then reads
// each item's facts from the database and writes back those it had to read
// from the files.
//
// A database that cannot be opened, is damaged or is held by another
// process never costs the user the folder: a damaged one is rebuilt, and
// otherwise the folder is browsed from a plain scan without a database.
// Each folder request has a generation; work of an older request stops and
// posts nothing, so one folder's files are never posted for another.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "browser/database/BcSQLite3.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpLock.h"

class BfDBManager : public IBcFolderDatabase {
public:
    // One folder request: its generation, the folder and its database file
    // (empty: browse without a database).
    struct Request {
        uint64_t generation = 0;
        XpStringT<char> folder;
        XpStringT<char> databasePath;
    };

    // The manager, made on the first call; it starts loading the index of
    // known databases on a worker.
    static BfDBManager* GetInstance();
    // Stops the manager's work, waits for it and destroys the manager. 1.
    static int32_t DeleteInstance();

    // Any browser thread. Starts the refresh or the rebuild of the folder's
    // database (or, without a database, a plain scan) on a worker; true when
    // that work was started. The folder file list is emptied at once.
    bool SetFolder(const XpStringT<char>& folder) override;
    // A copy of the folder file list.
    std::vector<XpStringT<char>> GetFolderFileList() override;

    // Gives the item the facts of its row (LoadItemProperties below with its
    // list index and path) when the row is complete; true when it did.
    bool LoadItemProperties(BcThumbnailItem* item) override;
    // The facts of row index + 1 when all eleven were read (a fact the file
    // lacks is an empty text; one not read yet is NULL) and the row belongs
    // to the file at `path` (an empty path is not checked).
    bool LoadItemProperties(int32_t index, const XpStringT<char>& path, BcPropertyMap* properties);
    // Writes the ten facts (a missing key stays unread) into row index + 1,
    // when that row belongs to the file at `path` (an empty path is not
    // checked). False when there is no database or the statement failed.
    bool StoreItemProperties(int32_t index, const BcPropertyMap& properties, const XpStringT<char>& path = {}) override;
    // A file was added to the current folder: a row of its own (or, when the
    // folder has no database file yet, a new database that lists it).
    void AddFile(const XpStringT<char>& path);
    // The item at the index was deleted: its row goes; later rows keep their numbers.
    void DeleteItem(int32_t index) override;
    // A file joined the folder the open database lists: an unread row of its
    // own, whose index (RecordID - 1) is answered; -1 when no database is
    // open or the row could not be written. Never makes a database.
    int32_t AddItemRow(const XpStringT<char>& path) override;

    // The database file of the folder: the known one of that exact folder,
    // else a new name that the index remembers.
    XpStringT<char> FindDatabasePath(const XpStringT<char>& folder);
    // "tavdb" in the cache folder, made when missing; empty when it cannot be had.
    static XpStringT<char> GetDatabaseFolder();
    // The database folder, "/", the MD5 hex of the folder path and ".tavdb";
    // empty without a database folder.
    static XpStringT<char> MakeDatabasePath(const XpStringT<char>& folder);

    // Waits until the index of known databases has been loaded.
    void WaitForIndex();

    // The database file in use for the current folder, empty while none is
    // (no folder, a plain scan, or not ready yet).
    XpStringT<char> GetOpenDatabasePath();

    // Worker bodies (BfDBManagerExecutor).
    void RunRefreshDBThread(const Request& request);
    void RunCreateDBThread(const Request& request);
    void RunLoadIndexThread();

    // Executors in flight; DeleteInstance waits until none is left.
    void TaskPosted();
    void TaskReleased();

private:
    enum class Outcome { Fresh, Stale, Done, Superseded };

    BfDBManager() = default;
    ~BfDBManager() override;

    bool CreateDatabase(const Request& request);
    Outcome RefreshDatabase(const Request& request);
    void FillDatabase(const Request& request);
    // Under the statement lock: the folder's files become the folder file
    // list and 23000 is posted, unless a newer request came.
    void Publish(const Request& request, const std::vector<XpStringT<char>>& files, bool scanned);
    // Under the statement lock: a plain scan of the folder, published
    // without a database.
    void PublishScan(const Request& request);
    bool IsSuperseded(const Request& request) const { return request.generation != m_generation.load(); }
    Request CurrentRequest();
    uint32_t Post(const char* name, const Request& request);
    void WaitForTask(const std::atomic<uint32_t>& task, std::atomic<bool>& stopFlag);

    // Under the statement lock.
    BcSQLite3DB m_db;
    bool m_inUse = false;  // m_db is open on m_open's database for the row operations
    Request m_open;

    std::mutex m_requestLock;
    Request m_current;  // under m_requestLock: the newest folder request
    std::atomic<uint64_t> m_generation{0};

    XpCriticalSection m_ownLock;  // held for the whole refresh
    std::atomic<bool> m_stopFill{false};
    std::atomic<bool> m_stopRefresh{false};
    std::atomic<bool> m_stopIndex{false};
    std::atomic<uint32_t> m_refreshTask{0};
    std::atomic<uint32_t> m_createTask{0};
    std::atomic<uint32_t> m_indexTask{0};

    std::mutex m_indexLock;
    std::map<XpStringT<char>, XpStringT<char>> m_index;  // database file -> folder, under m_indexLock

    std::mutex m_tasksLock;
    std::condition_variable m_tasksIdle;
    int32_t m_tasks = 0;  // under m_tasksLock
};

// The manager's work command: runs the body of its name on a worker.
class BfDBManagerExecutor : public BfWorkCommand {
public:
    BfDBManagerExecutor(int32_t priority, BfDBManager* manager, const XpStringT<char>& name,
                        const BfDBManager::Request& request);
    ~BfDBManagerExecutor() override;
    int32_t Execute() override;

private:
    BfDBManager* m_manager;
    BfDBManager::Request m_request;
};
