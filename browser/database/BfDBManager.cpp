#include "browser/database/BfDBManager.h"

#include <climits>
#include <cstdlib>

#include <linux/magic.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <ctime>
#include <exception>

#include "browser/database/BcFolderFileList.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/app/BfApplication.h"
#include "framework/work/BfThreadManager.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

const char kCreateImageInfo[] =
    " CREATE TABLE ImageInfo( RecordID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, FileName VARCHAR, "
    "FileType VARCHAR(10),  ImageSize VARCHAR(100),  CreationTime VARCHAR(50),  ModificationTime VARCHAR(50), "
    "ModelName VARCHAR(50), LensName VARCHAR(50), ShutterSpeed VARCHAR(50),  Aperture VARCHAR(50),  "
    "ExposureBias VARCHAR(50),  ISOSpeedRatings VARCHAR(50))";
const char kCreateDirectoryInfo[] =
    " CREATE TABLE DirectoryInfo( RecordID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, DirectoryName VARCHAR, "
    "NumberOfFiles VARCHAR(10),  CreationTime VARCHAR(50),  ModificationTime VARCHAR(50), LastAccessTime "
    "VARCHAR(50))";
const char kInsertImageInfo[] =
    "INSERT INTO ImageInfo(FileName, FileType, ImageSize, CreationTime, ModificationTime,ModelName,LensName, "
    "ShutterSpeed, Aperture, ExposureBias, ISOSpeedRatings) VALUES (?,?,?,?,?,?,?,?,?,?,?);";
const char kInsertDirectoryInfo[] =
    "INSERT INTO DirectoryInfo(DirectoryName, NumberOfFiles, CreationTime, ModificationTime, LastAccessTime) "
    "VALUES (?,?,?,?,?);";
const char kUpdateImageInfo[] =
    "UPDATE ImageInfo SET FileType=?,ImageSize=?,CreationTime=?,ModificationTime=?,ModelName=?,LensName=?,"
    "ShutterSpeed=?,Aperture=?,ExposureBias=?,ISOSpeedRatings=? WHERE RecordID=?";

// The property keys of ImageInfo's columns 1 to 11.
const char* const kColumnKeys[] = {
    bcPropertyKey::kFileName,     bcPropertyKey::kFileType,   bcPropertyKey::kImageSize,
    bcPropertyKey::kDateTaken,    bcPropertyKey::kDateModified, bcPropertyKey::kModelName,
    bcPropertyKey::kLensName,     bcPropertyKey::kShutterSpeed, bcPropertyKey::kAperture,
    bcPropertyKey::kExposureBias, bcPropertyKey::kIsoSpeedRating};
constexpr int kFactColumns = 11;

// A file's new row: its path, and NULL for every fact, which marks a fact
// not read yet (an empty text is a fact the file does not have).
BcSQLite3Values UnreadRow(const XpStringT<char>& path)
{
    BcSQLite3Values values(1, path);
    values.resize(kFactColumns, BcSQLite3Value::Null());
    return values;
}
constexpr int kImageInfoColumns = 12;
constexpr int kDirectoryInfoColumns = 6;

// Serialises every statement on the current database and the bodies of the
// refresh and the fill.
XpCriticalSection g_statementLock;
// Serialises SetFolder. Never taken while the statement lock is held.
XpCriticalSection g_managerLock;
std::mutex g_instanceLock;
BfDBManager* g_instance = nullptr;

// Another connection holds the file: the folder is browsed without the
// database this time, and the file is left alone.
bool IsBusy(int32_t code) { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

// The file is not a database of ours (damaged, another format, another
// schema): it is rebuilt.
bool IsDamage(int32_t code)
{
    switch (code) {
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
    case SQLITE_RANGE:
        return true;
    default:
        return false;
    }
}

XpStringT<char> Decimal(long long value)
{
    XpStringT<char> text;
    text.Format("%lld", value);
    return text;
}

XpStringT<char> IsoTime(const struct timespec& time)
{
    struct tm fields;
    char text[32];
    if (gmtime_r(&time.tv_sec, &fields) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0)
        return XpStringT<char>("");
    return XpStringT<char>(text);
}

struct FolderTimes {
    XpStringT<char> created;
    XpStringT<char> modified;
    XpStringT<char> accessed;
};

// The folder's change, modification and access times as fixed ISO-8601
// text; false when they cannot be read.
bool ReadFolderTimes(const XpStringT<char>& folder, FolderTimes* times)
{
    struct stat st;
    if (stat(folder.GetBuffer(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    times->created = IsoTime(st.st_ctim);
    times->modified = IsoTime(st.st_mtim);
    times->accessed = IsoTime(st.st_atim);
    return !times->modified.IsEmpty();
}

// FAT volumes do not keep a folder's modification time reliably.
bool IsOnFatVolume(const XpStringT<char>& folder)
{
    struct statfs fs;
    return statfs(folder.GetBuffer(), &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}

// 23000: the folder file list is ready.
void PostDatabaseReady() { BcPostThumbnailNotification(bfNotificationFolderDatabaseReady, true, false); }

} // namespace

// ------------------------------------------------------------------ lifetime

BfDBManager* BfDBManager::GetInstance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == nullptr) {
        g_instance = new BfDBManager();
        // Opening every known database takes a while: never on the caller's thread.
        g_instance->m_indexTask.store(g_instance->Post("RunLoadIndexThread", Request()));
    }
    return g_instance;
}

int32_t BfDBManager::DeleteInstance()
{
    BfDBManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        manager = g_instance;
        g_instance = nullptr;
    }
    delete manager;
    return 1;
}

BfDBManager::~BfDBManager()
{
    {
        XpSingleLock folderGuard(&g_managerLock);
        ++m_generation;
        m_stopIndex.store(true);
        WaitForTask(m_createTask, m_stopFill);
        WaitForTask(m_refreshTask, m_stopRefresh);
        WaitForTask(m_indexTask, m_stopIndex);
    }
    // Work posted by a task that was ending meanwhile sees the new
    // generation and returns at once.
    {
        std::unique_lock<std::mutex> lock(m_tasksLock);
        m_tasksIdle.wait(lock, [this] { return m_tasks == 0; });
    }
    XpSingleLock statementGuard(&g_statementLock);
    m_db.Close();
    m_inUse = false;
}

void BfDBManager::TaskPosted()
{
    std::lock_guard<std::mutex> lock(m_tasksLock);
    ++m_tasks;
}

void BfDBManager::TaskReleased()
{
    std::lock_guard<std::mutex> lock(m_tasksLock);
    if (--m_tasks == 0)
        m_tasksIdle.notify_all();
}

uint32_t BfDBManager::Post(const char* name, const Request& request)
{
    return BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BfDBManagerExecutor(0, this, name, request)));
}

void BfDBManager::WaitForTask(const std::atomic<uint32_t>& task, std::atomic<bool>& stopFlag)
{
    BfThreadManager* manager = BfGetThreadManager();
    const uint32_t number = task.load();
    if (manager == nullptr || number == 0 || !manager->IsTaskAlive(number, false))
        return;
    stopFlag.store(true);
    manager->WaitTask(number, false);
    stopFlag.store(false);
}

BfDBManager::Request BfDBManager::CurrentRequest()
{
    std::lock_guard<std::mutex> guard(m_requestLock);
    return m_current;
}

// ----------------------------------------------------------------- locations

XpStringT<char> BfDBManager::GetDatabaseFolder()
{
    const XpStringT<char> cache = XpGetSpecialFolder(kXpFolderCache, true);
    if (cache.IsEmpty())
        return XpStringT<char>("");
    const XpStringT<char> folder = XpJoinPath(cache, "tavdb");
    // The index loader may be making it at the same moment.
    if (XpDirectoryExists(folder) || XpCreateDirectory(folder) == 0 || XpDirectoryExists(folder))
        return folder;
    return XpStringT<char>("");
}

XpStringT<char> BfDBManager::MakeDatabasePath(const XpStringT<char>& folder)
{
    const XpStringT<char> databases = GetDatabaseFolder();
    if (databases.IsEmpty())
        return XpStringT<char>("");
    return databases + "/" + BcGetMD5String(folder) + ".tavdb";
}

XpStringT<char> BfDBManager::FindDatabasePath(const XpStringT<char>& folder)
{
    {
        std::lock_guard<std::mutex> guard(m_indexLock);
        for (const auto& [path, known] : m_index)
            if (known == folder)
                return path;
    }
    const XpStringT<char> path = MakeDatabasePath(folder);
    if (!path.IsEmpty()) {
        std::lock_guard<std::mutex> guard(m_indexLock);
        m_index[path] = folder;
    }
    return path;
}

void BfDBManager::WaitForIndex()
{
    BfThreadManager* manager = BfGetThreadManager();
    if (manager != nullptr && m_indexTask.load() != 0)
        manager->WaitTask(m_indexTask.load(), false);
}

void BfDBManager::RunLoadIndexThread()
{
    const XpStringT<char> databases = GetDatabaseFolder();
    if (databases.IsEmpty())
        return;
    for (const XpStringT<char>& path : BcScanFolder(databases, {".tavdb"}, false)) {
        if (m_stopIndex.load())
            return;
        BcSQLite3DB db;
        db.SetBusyTimeout(0);  // a database in use elsewhere is skipped, not waited for
        // Read only: a folder's database may be removed while we look (its
        // folder lost its last picture), and must not come back empty.
        if (db.Open(path, false) != 0)
            continue;
        BcSQLite3Table table = db.GetTable("select * from DirectoryInfo where RecordID=1;");
        if (table.NumRows() < 1 || table.NumFields() < 2)
            continue;
        const char* folder = table.FieldValue(1, "");
        if (*folder == 0)
            continue;
        std::lock_guard<std::mutex> guard(m_indexLock);
        m_index.emplace(path, XpStringT<char>(folder));  // a path set meanwhile keeps its value
    }
}

// ------------------------------------------------------------------- folders

bool BfDBManager::SetFolder(const XpStringT<char>& folder)
{
    XpSingleLock folderGuard(&g_managerLock);
    // The new generation stops the running work of the previous folder.
    Request request;
    request.generation = ++m_generation;
    request.folder = folder;
    {
        // Under the statement lock, so that a publication of the previous
        // folder either came before or does not come at all.
        XpSingleLock statementGuard(&g_statementLock);
        BcFolderFileList::Reset(folder);
    }
    WaitForTask(m_createTask, m_stopFill);
    WaitForTask(m_refreshTask, m_stopRefresh);
    {
        XpSingleLock statementGuard(&g_statementLock);
        m_db.Close();
        m_inUse = false;
    }
    request.databasePath = FindDatabasePath(folder);
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        m_current = request;
    }
    if (request.databasePath.IsEmpty()) {
        // No database folder: the fill browses the folder from a plain scan.
        m_createTask.store(Post("RunCreateDBThread", request));
        return m_createTask.load() != 0;
    }
    if (XpFileExists(request.databasePath)) {
        WaitForTask(m_refreshTask, m_stopRefresh);
        m_refreshTask.store(Post("RunRefreshDBThread", request));
        return m_refreshTask.load() != 0;
    }
    return CreateDatabase(request);
}

bool BfDBManager::CreateDatabase(const Request& request)
{
    Request work = request;
    {
        XpSingleLock statementGuard(&g_statementLock);
        if (IsSuperseded(request))
            return false;
        m_db.Close();
        m_inUse = false;
        bool created = m_db.Open(request.databasePath) == 0 && m_db.ExecDML(kCreateImageInfo) >= 0 &&
                       m_db.ExecDML(kCreateDirectoryInfo) >= 0;
        if (!created && !IsBusy(m_db.GetLastError()) && m_db.IsOpen()) {
            // Something in the way that is not ours to keep: start afresh once.
            m_db.Close();
            (void)XpUnlinkFile(request.databasePath);
            created = m_db.Open(request.databasePath) == 0 && m_db.ExecDML(kCreateImageInfo) >= 0 &&
                      m_db.ExecDML(kCreateDirectoryInfo) >= 0;
        }
        m_db.Close();
        // Without a database file the fill still scans and posts the folder.
        if (!created)
            work.databasePath = XpStringT<char>();
    }
    WaitForTask(m_createTask, m_stopFill);
    m_createTask.store(Post("RunCreateDBThread", work));
    return m_createTask.load() != 0;
}

void BfDBManager::Publish(const Request& request, const std::vector<XpStringT<char>>& files, bool scanned)
{
    if (IsSuperseded(request))
        return;
    BcFolderFileList::Set(request.folder, files, scanned);
    PostDatabaseReady();
}

void BfDBManager::PublishScan(const Request& request)
{
    m_db.Close();
    m_inUse = false;
    bool scanned = false;
    const std::vector<XpStringT<char>> files = BcScanFolderImages(request.folder, false, &scanned);
    Publish(request, files, scanned);
}

void BfDBManager::RunCreateDBThread(const Request& request)
{
    try {
        FillDatabase(request);
    } catch (const BcSQLite3Exception&) {
        XpSingleLock statementGuard(&g_statementLock);
        PublishScan(request);
    } catch (const std::exception&) {
        XpSingleLock statementGuard(&g_statementLock);
        PublishScan(request);
    }
}

void BfDBManager::FillDatabase(const Request& request)
{
    XpSingleLock statementGuard(&g_statementLock);
    if (IsSuperseded(request))
        return;
    m_db.Close();
    m_inUse = false;
    bool scanned = false;
    const std::vector<XpStringT<char>> files = BcScanFolderImages(request.folder, false, &scanned);
    if (request.databasePath.IsEmpty() || m_db.Open(request.databasePath) != 0) {
        Publish(request, files, scanned);
        return;
    }
    if (files.empty()) {
        m_db.Close();
        (void)XpUnlinkFile(request.databasePath);
        Publish(request, files, scanned);
        return;
    }

    // One transaction: a fill that stops part way leaves no half list behind.
    bool written = m_db.ExecDML("BEGIN IMMEDIATE;") >= 0;
    FolderTimes times;
    if (written && ReadFolderTimes(request.folder, &times))
        written = m_db.ExecDML(kInsertDirectoryInfo, {request.folder, Decimal(static_cast<long long>(files.size())),
                                                      times.created, times.modified, times.accessed}) >= 0;
    for (size_t i = 0; written && i < files.size(); ++i) {
        if (m_stopFill.load() || IsSuperseded(request)) {
            (void)m_db.ExecDML("ROLLBACK;");
            m_db.Close();
            return;
        }
        written = m_db.ExecDML(kInsertImageInfo, UnreadRow(files[i])) >= 0;
    }
    if (written)
        written = m_db.ExecDML("COMMIT;") >= 0;
    if (!written) {
        const int32_t error = m_db.GetLastError();
        (void)m_db.ExecDML("ROLLBACK;");
        m_db.Close();
        if (!IsBusy(error))
            (void)XpUnlinkFile(request.databasePath);  // rebuilt on the next visit
        Publish(request, files, scanned);
        return;
    }
    m_open = request;
    m_inUse = true;
    Publish(request, files, scanned);
}

void BfDBManager::RunRefreshDBThread(const Request& request)
{
    Outcome outcome = Outcome::Stale;
    try {
        outcome = RefreshDatabase(request);
    } catch (const BcSQLite3Exception&) {
        outcome = Outcome::Stale;
    } catch (const std::exception&) {
        outcome = Outcome::Stale;
    }
    if (outcome != Outcome::Stale)
        return;
    {
        XpSingleLock statementGuard(&g_statementLock);
        if (IsSuperseded(request))
            return;
        m_db.Close();
        m_inUse = false;
        (void)XpUnlinkFile(request.databasePath);
    }
    CreateDatabase(request);
}

BfDBManager::Outcome BfDBManager::RefreshDatabase(const Request& request)
{
    XpSingleLock ownGuard(&m_ownLock);
    WaitForTask(m_createTask, m_stopFill);
    XpSingleLock statementGuard(&g_statementLock);
    if (IsSuperseded(request))
        return Outcome::Superseded;
    m_db.Close();
    m_inUse = false;
    if (m_db.Open(request.databasePath) != 0) {
        PublishScan(request);
        return Outcome::Done;
    }
    // A read that fails because another process holds the file falls back
    // to a plain scan; any other failure means the file is not a usable
    // database of ours.
    auto failed = [&](const BcSQLite3Table& table) { return table.NumRows() < 0; };

    BcSQLite3Table directory = m_db.GetTable("select * from DirectoryInfo;");
    if (failed(directory)) {
        if (!IsDamage(m_db.GetLastError())) {
            PublishScan(request);
            return Outcome::Done;
        }
        return Outcome::Stale;
    }
    if (directory.NumRows() < 1 || directory.NumFields() < kDirectoryInfoColumns)
        return Outcome::Stale;
    directory.SetRow(0);
    // A database written for another folder is never taken for this one.
    if (request.folder != directory.FieldValue(1, ""))
        return Outcome::Stale;
    const XpStringT<char> storedCount = directory.FieldValue(2, "");
    const XpStringT<char> storedTime = directory.FieldValue(4, "");
    if (storedCount.IsEmpty())
        return Outcome::Stale;

    FolderTimes times;
    if (ReadFolderTimes(request.folder, &times)) {
        if (IsOnFatVolume(request.folder) || times.modified.CompareNoCase(storedTime) != 0)
            return Outcome::Stale;
    }

    BcSQLite3Table rows = m_db.GetTable("select * from ImageInfo;");
    if (failed(rows)) {
        if (!IsDamage(m_db.GetLastError())) {
            PublishScan(request);
            return Outcome::Done;
        }
        return Outcome::Stale;
    }
    if (rows.NumFields() < kImageInfoColumns || Decimal(rows.NumRows()).CompareNoCase(storedCount) != 0)
        return Outcome::Stale;

    bool scanned = false;
    std::vector<XpStringT<char>> files = BcScanFolderImages(request.folder, false, &scanned);
    if (!scanned) {
        // The folder cannot be read now; its database stays for a later visit.
        m_db.Close();
        Publish(request, files, false);
        return Outcome::Done;
    }
    if (Decimal(static_cast<long long>(files.size())).CompareNoCase(storedCount) != 0)
        return Outcome::Stale;

    std::vector<XpStringT<char>> listed;
    listed.reserve(static_cast<size_t>(rows.NumRows()));
    for (int32_t row = 0; row < rows.NumRows(); ++row) {
        if (m_stopRefresh.load() || IsSuperseded(request))
            return Outcome::Superseded;
        rows.SetRow(row);
        const char* name = rows.FieldValue(1, "");
        if (*name != 0)
            listed.push_back(name);
    }
    // The same number of files is not enough: the rows must name exactly
    // the folder's files, or a renamed file would show under its old name.
    std::vector<XpStringT<char>> sortedListed = listed;
    std::sort(sortedListed.begin(), sortedListed.end());
    std::sort(files.begin(), files.end());
    if (sortedListed != files)
        return Outcome::Stale;

    m_open = request;
    m_inUse = true;
    Publish(request, listed, true);
    return Outcome::Done;
}

// ---------------------------------------------------------------------- rows

std::vector<XpStringT<char>> BfDBManager::GetFolderFileList() { return BcFolderFileList::Get(); }

bool BfDBManager::LoadItemProperties(BcThumbnailItem* item)
{
    if (item == nullptr)
        return false;
    BcPropertyMap properties;
    if (!LoadItemProperties(item->GetListIndex(), item->GetPath(), &properties))
        return false;
    item->SetProperties(properties);
    return true;
}

bool BfDBManager::LoadItemProperties(int32_t index, const XpStringT<char>& path, BcPropertyMap* properties)
{
    XpSingleLock statementGuard(&g_statementLock);
    if (!m_inUse || index < 0)
        return false;
    BcSQLite3Table table = m_db.GetTable("select * from ImageInfo where RecordID=?;", {int64_t(index) + 1});
    if (table.NumRows() < 1 || table.NumFields() < kImageInfoColumns)
        return false;
    table.SetRow(0);
    if (!path.IsEmpty() && path != table.FieldValue(1, ""))
        return false;
    // A row is complete once every fact was read from the file, also those
    // the file does not have (an empty text); a fact not read yet (NULL)
    // makes the loader read the file.
    BcPropertyMap values;
    for (int column = 1; column <= kFactColumns; ++column) {
        const char* value = table.FieldValue(column);
        if (value == nullptr || (column == 1 && *value == 0))
            return false;
        values[kColumnKeys[column - 1]] = value;
    }
    if (properties)
        *properties = std::move(values);
    return true;
}

bool BfDBManager::StoreItemProperties(int32_t index, const BcPropertyMap& properties, const XpStringT<char>& path)
{
    BcSQLite3Values values;
    for (int column = 2; column <= kFactColumns; ++column) {
        // A key the map lacks stays unread.
        const auto found = properties.find(kColumnKeys[column - 1]);
        values.push_back(found == properties.end() ? BcSQLite3Value::Null() : BcSQLite3Value(found->second));
    }
    values.emplace_back(int64_t(index) + 1);
    std::string statement = kUpdateImageInfo;
    if (!path.IsEmpty()) {
        statement += " AND FileName=?";
        values.emplace_back(path);
    }
    statement += ";";
    XpSingleLock statementGuard(&g_statementLock);
    if (!m_inUse || index < 0)
        return false;
    return m_db.ExecDML(statement.c_str(), values) >= 0;
}

void BfDBManager::AddFile(const XpStringT<char>& path)
{
    const Request request = CurrentRequest();
    if (request.databasePath.IsEmpty())
        return;
    if (!XpFileExists(request.databasePath)) {
        CreateDatabase(request);  // its fill lists the new file
        return;
    }
    XpSingleLock statementGuard(&g_statementLock);
    if (!m_inUse || m_open.generation != request.generation)
        return;
    (void)m_db.ExecDML(kInsertImageInfo, UnreadRow(path));
}

int32_t BfDBManager::AddItemRow(const XpStringT<char>& path)
{
    XpStringT<char> folder = XpGetDirectoryPath(path);
    XpRemoveTrailingSeparator(folder);
    XpSingleLock statementGuard(&g_statementLock);
    // Only the database of the file's own folder takes it.
    XpStringT<char> listed = m_open.folder;
    XpRemoveTrailingSeparator(listed);
    if (!m_inUse || listed != folder || m_db.ExecDML(kInsertImageInfo, UnreadRow(path)) < 0)
        return -1;
    BcSQLite3Table table = m_db.GetTable("select RecordID from ImageInfo where rowid=last_insert_rowid();");
    if (table.NumRows() < 1 || table.NumFields() < 1)
        return -1;
    table.SetRow(0);
    const long long id = std::atoll(table.FieldValue(0, "0"));
    return id >= 1 && id <= INT32_MAX ? int32_t(id - 1) : -1;
}

void BfDBManager::DeleteItem(int32_t index)
{
    XpSingleLock statementGuard(&g_statementLock);
    if (!m_inUse || index < 0)
        return;
    (void)m_db.ExecDML("delete from ImageInfo where RecordID=?;", {int64_t(index) + 1});
}

XpStringT<char> BfDBManager::GetOpenDatabasePath()
{
    XpSingleLock statementGuard(&g_statementLock);
    return m_inUse ? m_open.databasePath : XpStringT<char>();
}

// ------------------------------------------------------------------ executor

BfDBManagerExecutor::BfDBManagerExecutor(int32_t priority, BfDBManager* manager, const XpStringT<char>& name,
                                         const BfDBManager::Request& request)
    : BfWorkCommand(priority, nullptr, name), m_manager(manager), m_request(request)
{
    m_manager->TaskPosted();
}

BfDBManagerExecutor::~BfDBManagerExecutor() { m_manager->TaskReleased(); }

int32_t BfDBManagerExecutor::Execute()
{
    const XpStringT<char>& name = GetName();
    try {
        if (name == "RunRefreshDBThread")
            m_manager->RunRefreshDBThread(m_request);
        else if (name == "RunCreateDBThread")
            m_manager->RunCreateDBThread(m_request);
        else if (name == "RunLoadIndexThread")
            m_manager->RunLoadIndexThread();
    } catch (...) {
        // Nothing leaves a worker; the folder is simply not published (out of memory).
    }
    return 0;
}
