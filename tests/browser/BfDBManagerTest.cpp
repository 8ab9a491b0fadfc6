/*
 * Tests the folder database manager on real folders and SQLite files, which are inspected and
 * altered from outside with the sqlite3 tool. The usual step is Visit: it sets a folder, waits for
 * the notification that names it and reads the folder file list. To see whether a database is
 * reused, a test marks a row, visits another folder and comes back; the mark survives only if the
 * file was not rebuilt. The manager is a single instance shared through the fixture, and some
 * tests delete and remake it to change its surroundings.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "browser/database/BcFolderFileList.h"
#include "browser/database/BfDBManager.h"
#include "framework/notify/BfNotificationCode.h"
#include "platform/files/XpReplacementFile.h"
#include "tests/browser/FolderTestSupport.h"

// POSIX leaves the declaration to the program. HeldDatabase passes it on, so that the tool runs in
// the test's own environment.
extern char** environ;

namespace {

using namespace tavrin::browsertest;

// The statements the database is made with, as the sqlite3 tool shows them.
const char kSchema[] =
    "CREATE TABLE ImageInfo( RecordID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, FileName VARCHAR, "
    "FileType VARCHAR(10),  ImageSize VARCHAR(100),  CreationTime VARCHAR(50),  ModificationTime VARCHAR(50), "
    "ModelName VARCHAR(50), LensName VARCHAR(50), ShutterSpeed VARCHAR(50),  Aperture VARCHAR(50),  "
    "ExposureBias VARCHAR(50),  ISOSpeedRatings VARCHAR(50));\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE DirectoryInfo( RecordID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, DirectoryName VARCHAR, "
    "NumberOfFiles VARCHAR(10),  CreationTime VARCHAR(50),  ModificationTime VARCHAR(50), LastAccessTime "
    "VARCHAR(50));\n";

// Most checks compare sorted lists, since the order in which a folder's files come back is not
// what they are about.
std::vector<std::string> Sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> Texts(const std::vector<XpStringT<char>>& paths)
{
    std::vector<std::string> texts;
    for (const XpStringT<char>& p : paths)
        texts.push_back(p.GetBuffer());
    return texts;
}

// The sqlite3 tool holding an exclusive lock on a database until Release.
class HeldDatabase {
public:
    // Any failure leaves m_held false, so a test has to check Held() before it relies on the lock.
    explicit HeldDatabase(const std::string& path)
    {
        int in[2];
        int out[2];
        // Close-on-exec keeps the test's own pipe ends out of the tool. With a copy of the writing
        // end of its own input, the tool would never see that input end. The copies made by
        // adddup2 as 0 and 1 stay open across the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // argv takes pointers to writable characters, hence the copy and the arrays below.
        std::string file = path;
        char tool[] = "sqlite3";
        char batch[] = "-batch";
        char* argv[] = {tool, batch, file.data(), nullptr};
        const bool spawned = posix_spawnp(&m_pid, "sqlite3", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The tool has its own copies of these ends. If out[1] stayed open here, the read loop
        // below would never see an end of file should the tool exit early.
        close(in[0]);
        close(out[1]);
        // Stored before the spawn result is checked, so that Release closes both ends on failure
        // too.
        m_in = in[1];
        m_out = out[0];
        if (!spawned)
            return;
        const std::string take = "BEGIN EXCLUSIVE;\nSELECT 'locked';\n";
        if (write(m_in, take.data(), take.size()) != static_cast<ssize_t>(take.size()))
            return;
        // The answer comes once the lock is held.
        std::string answer;
        char c;
        // Reads one byte at a time and stops at the end of the answer or when the tool closes its
        // output.
        while (answer.find("locked\n") == std::string::npos && read(m_out, &c, 1) == 1)
            answer += c;
        m_held = answer.find("locked\n") != std::string::npos;
    }
    ~HeldDatabase() { Release(); }
    bool Held() const { return m_held; }
    // May be called again, as the destructor does after an explicit call: each handle is reset
    // once it is dealt with. The rollback leaves the database as it was.
    void Release()
    {
        if (m_in >= 0) {
            const std::string end = "ROLLBACK;\n.quit\n";
            (void)!write(m_in, end.data(), end.size());
            close(m_in);
            m_in = -1;
        }
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            // The lock is certain to be gone only when the process has ended, so Release waits for
            // that.
            waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

private:
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    bool m_held = false;
};

class BfDBManagerTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        // A skip here keeps the test body from running, but GoogleTest still calls TearDown.
        if (!HaveTool("sqlite3") || !HaveTool("md5sum"))
            GTEST_SKIP() << "the sqlite3 tool or md5sum is not installed";
        manager = BfDBManager::GetInstance();
    }
    void TearDown() override
    {
        // The manager goes before the application, the reverse of SetUp.
        BfDBManager::DeleteInstance();
        ApplicationFixture::TearDown();
    }

    // Sets the folder and waits for its 23000; the folder file list then.
    std::vector<std::string> Visit(const std::string& folder)
    {
        EXPECT_TRUE(manager->SetFolder(folder.c_str()));
        // Waits for the notification with this folder's text, so one for a folder set earlier does
        // not end the wait.
        recorder.WaitForText(bfNotificationFolderDatabaseReady, folder);
        // Without this, a later visit to the same folder would find the old notification and read
        // the list too early.
        recorder.Clear();
        std::vector<XpStringT<char>> paths;
        EXPECT_TRUE(BcFolderFileList::GetForFolder(folder.c_str(), &paths)) << folder;
        return Texts(paths);
    }
    // Works out the expected name apart from the manager: the MD5 of the folder path as given,
    // with the extension .tavdb.
    std::string DatabaseOf(const std::string& folder) { return DatabaseFolder() + "/" + Md5Sum(folder) + ".tavdb"; }
    // Marks the first row, so that a later visit shows whether the database was kept.
    void Mark(const std::string& folder)
    {
        // New rows have no file type, so a rebuild wipes the mark. The folder needs at least one
        // image, or there is no row 1.
        Sqlite(DatabaseOf(folder), "UPDATE ImageInfo SET FileType='kept' WHERE RecordID=1;");
    }
    bool Marked(const std::string& folder)
    {
        return Sqlite(DatabaseOf(folder), "SELECT count(*) FROM ImageInfo WHERE FileType='kept';") == "1\n";
    }

    BfDBManager* manager = nullptr;
};

TEST_F(BfDBManagerTest, AFirstVisitBuildsTheDatabaseAndARevisitReusesIt)
{
    const std::string folder = Home() + "/Pictures/Trip";
    const std::vector<std::string> files = MakeJpegFolder(folder, 500);
    const std::vector<std::string> first = Visit(folder);
    EXPECT_EQ(Sorted(first), Sorted(files));

    const std::string database = DatabaseOf(folder);
    ASSERT_TRUE(std::filesystem::exists(database)) << database;
    EXPECT_STREQ(manager->GetOpenDatabasePath().GetBuffer(), database.c_str());
    // SQLite adds sqlite_sequence by itself for AUTOINCREMENT, which is why the expected text has
    // a table that nobody asked for.
    EXPECT_EQ(Sqlite(database, ".schema"), kSchema);
    EXPECT_EQ(Sqlite(database, "SELECT count(*) FROM ImageInfo;"), "500\n");
    EXPECT_EQ(Sqlite(database, "SELECT count(*) FROM ImageInfo WHERE FileType IS NULL AND ModelName IS NULL;"), "500\n")
        << "no fact is read yet";
    EXPECT_EQ(Sqlite(database, "SELECT DirectoryName, NumberOfFiles FROM DirectoryInfo;"), folder + "|500\n");
    // Record numbers start at 1 and list positions at 0, so row 7 is first[6].
    EXPECT_EQ(Sqlite(database, "SELECT FileName FROM ImageInfo WHERE RecordID=7;"), first[6] + "\n");

    Mark(folder);
    const std::string other = Home() + "/Pictures/Other";
    MakeJpegFolder(other, 3);
    // Moves the manager off the folder, so that the next visit has to open its database again.
    Visit(other);
    EXPECT_EQ(Visit(folder), first);  // in the database's order
    EXPECT_TRUE(Marked(folder)) << "the database was rebuilt";
}

TEST_F(BfDBManagerTest, AFolderChangeRebuildsTheDatabase)
{
    const struct {
        const char* change;
        bool rebuilt;
    } cases[] = {{"add a file", true}, {"touch the folder", true}, {"rename a file", true}, {"rewrite a file", false}};
    const std::string other = Home() + "/other";
    MakeJpegFolder(other, 2);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string folder = Home() + "/case" + std::to_string(n++);
        std::vector<std::string> files = MakeJpegFolder(folder, 20);
        // A fixed time before the first visit lets each case decide whether the folder's time
        // seems to have changed.
        SetModificationTime(folder, 1600000000);
        Visit(folder);
        Mark(folder);
        const std::string change = c.change;
        if (change == "add a file") {
            // The capital extension also checks that .JPG counts as an image.
            files.push_back(folder + "/new.JPG");
            WriteFile(files.back(), ReadFile(files[0]));
            SetModificationTime(folder, 1600000000);  // only the count tells
        } else if (change == "touch the folder") {
            SetModificationTime(folder, 1600000100);
        } else if (change == "rename a file") {
            // The count stays at 20 and the time is put back below, so neither can give the change
            // away.
            std::filesystem::rename(files[3], folder + "/renamed.jpg");
            files[3] = folder + "/renamed.jpg";
            SetModificationTime(folder, 1600000000);  // only the names tell
        } else {
            // Only the content of one file changes. Count and names stay, and the database is
            // expected to be kept.
            WriteFile(files[5], ReadFile(files[6]));
        }
        Visit(other);
        EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
        EXPECT_EQ(Marked(folder), !c.rebuilt);
        // 21 rows after a file was added, 20 in the other cases.
        EXPECT_EQ(Sqlite(DatabaseOf(folder), "SELECT count(*) FROM ImageInfo;"), std::to_string(files.size()) + "\n");
    }
}

TEST_F(BfDBManagerTest, AwkwardFolderPathsAreStoredAsTheyAre)
{
    // A quote, a percent sign, double quotes and UTF-8 bytes would each show up if the path were
    // pasted into SQL or used as a format string. The escape \xbc ends before the n, which is no
    // hex digit.
    const std::string folder = Home() + "/it's 100% \"Fotos\" M\xc3\xbcnchen 2024";
    std::vector<std::string> files = MakeJpegFolder(folder, 4);
    files.push_back(folder + "/O'Neil %d;.jpeg");
    WriteFile(files.back(), ReadFile(files[0]));
    EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
    const std::string database = DatabaseOf(folder);
    ASSERT_TRUE(std::filesystem::exists(database));
    EXPECT_EQ(Sqlite(database, "SELECT DirectoryName FROM DirectoryInfo;"), folder + "\n");
    // The first % matches the folder part. The doubled quote is SQL for one quote, and the
    // backslash makes the second % stand for itself.
    EXPECT_EQ(Sqlite(database, "SELECT count(*) FROM ImageInfo WHERE FileName LIKE '%O''Neil \\%d;.jpeg' ESCAPE '\\';"),
              "1\n");

    Mark(folder);
    const std::string other = Home() + "/other";
    MakeJpegFolder(other, 1);
    Visit(other);
    EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
    EXPECT_TRUE(Marked(folder));
}

TEST_F(BfDBManagerTest, FoldersThatDifferInLetterCaseKeepTheirOwnDatabases)
{
    // The two paths differ only in the P, so this needs a file system that tells letter cases
    // apart.
    const std::string upper = Home() + "/a/Photos";
    const std::string lower = Home() + "/a/photos";
    const std::vector<std::string> upperFiles = MakeJpegFolder(upper, 3);
    std::vector<std::string> lowerFiles = MakeJpegFolder(lower, 2);
    EXPECT_EQ(Sorted(Visit(upper)), Sorted(upperFiles));
    EXPECT_EQ(Sorted(Visit(lower)), Sorted(lowerFiles));
    EXPECT_NE(DatabaseOf(upper), DatabaseOf(lower));
    EXPECT_EQ(Sqlite(DatabaseOf(upper), "SELECT DirectoryName, NumberOfFiles FROM DirectoryInfo;"), upper + "|3\n");
    EXPECT_EQ(Sqlite(DatabaseOf(lower), "SELECT DirectoryName, NumberOfFiles FROM DirectoryInfo;"), lower + "|2\n");
    // Going back to the first folder shows that the visit to the second did not overwrite its
    // database.
    EXPECT_EQ(Sorted(Visit(upper)), Sorted(upperFiles));
}

TEST_F(BfDBManagerTest, ADamagedDatabaseIsRebuilt)
{
    const struct {
        const char* damage;
        bool truncate;
        // With truncate set this is the length that is kept, otherwise the number of leading bytes
        // overwritten. An SQLite header is 100 bytes long, so 60 cuts into it and 100 covers it
        // exactly.
        size_t bytes;
    } cases[] = {{"cut after its header page", true, 4096},
                 {"cut inside its header", true, 60},
                 {"emptied", true, 0},
                 {"garbage over its header", false, 100},
                 {"garbage over its first pages", false, 9000}};
    const std::string other = Home() + "/other";
    MakeJpegFolder(other, 1);
    const std::string folder = Home() + "/damaged";
    const std::vector<std::string> files = MakeJpegFolder(folder, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // From the second round on this folder is already the current one, and setting it again
        // must still bring a notification.
        Visit(folder);
        // Leaves the folder first, so that the damage is done to a database the manager has moved
        // away from.
        Visit(other);
        const std::string database = DatabaseOf(folder);
        std::string bytes = ReadFile(database);
        // The largest case overwrites 9000 bytes, so the file must be longer than that; the 300
        // rows see to it.
        ASSERT_GT(bytes.size(), 9000u);
        if (c.truncate)
            bytes.resize(c.bytes);
        else
            std::fill(bytes.begin(), bytes.begin() + static_cast<long>(c.bytes), '\x5a');
        WriteFile(database, bytes);

        EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
        // A right list alone could come from a plain scan. The checks on the file show that it was
        // made anew and is the one in use.
        EXPECT_EQ(Sqlite(database, "PRAGMA integrity_check;"), "ok\n");
        EXPECT_EQ(Sqlite(database, "SELECT count(*) FROM ImageInfo;"), "300\n");
        EXPECT_STREQ(manager->GetOpenDatabasePath().GetBuffer(), database.c_str());
    }
}

TEST_F(BfDBManagerTest, ADatabaseHeldByAnotherProcessFallsBackToAPlainScan)
{
    const std::string folder = Home() + "/held";
    const std::vector<std::string> files = MakeJpegFolder(folder, 30);
    Visit(folder);
    const std::string other = Home() + "/other";
    MakeJpegFolder(other, 1);
    Visit(other);
    // Marked after the manager has moved on and before the lock is taken, since the tool could not
    // write afterwards.
    Mark(folder);

    HeldDatabase held(DatabaseOf(folder));
    ASSERT_TRUE(held.Held());
    const auto start = std::chrono::steady_clock::now();
    // The whole list must arrive although the database cannot be read.
    EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The busy timeout is two seconds, not a minute; the bound leaves room for a slow machine.
    EXPECT_LT(waited, std::chrono::seconds(20));
    // An empty path tells that no database is open and the list came from the scan.
    EXPECT_TRUE(manager->GetOpenDatabasePath().IsEmpty());
    held.Release();

    // The held file was left alone and serves the next visit.
    Visit(other);
    EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
    EXPECT_TRUE(Marked(folder));
}

TEST_F(BfDBManagerTest, TheListNeverHoldsAnotherFoldersFiles)
{
    const std::string a = Home() + "/A";
    const std::string b = Home() + "/B";
    const std::vector<std::string> aFiles = MakeJpegFolder(a, 300);
    const std::vector<std::string> bFiles = MakeJpegFolder(b, 5);
    const std::set<std::string> bSet(bFiles.begin(), bFiles.end());
    // Repeated because the outcome depends on how far the work on A has got when B is set.
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(manager->SetFolder(a.c_str()));
        // Set without waiting for A, whose 300 files may still be in progress.
        ASSERT_TRUE(manager->SetFolder(b.c_str()));
        // From now on the list is B's or empty, until B's 23000 comes.
        std::vector<XpStringT<char>> seen;
        // Must fail as soon as SetFolder(b) has returned, whether or not A was finished.
        EXPECT_FALSE(BcFolderFileList::GetForFolder(a.c_str(), &seen));
        for (const std::string& path : Texts(BcFolderFileList::Get()))
            EXPECT_TRUE(bSet.count(path)) << path;
        // Waits for B only; nothing is assumed about a notification for A.
        recorder.WaitForText(bfNotificationFolderDatabaseReady, b);
        std::vector<XpStringT<char>> paths;
        ASSERT_TRUE(BcFolderFileList::GetForFolder(b.c_str(), &paths));
        EXPECT_EQ(Sorted(Texts(paths)), Sorted(bFiles));
        recorder.Clear();
    }
    EXPECT_EQ(Sorted(Visit(a)), Sorted(aFiles));
}

TEST_F(BfDBManagerTest, WithoutADatabaseFolderTheFolderIsScanned)
{
    // The variable is changed between two instances, so that the new manager starts with the
    // blocked cache folder.
    BfDBManager::DeleteInstance();
    const std::string blocked = Home() + "/blocked-cache";
    WriteFile(blocked, "a file where the cache folder should be");
    // XDG_CACHE_HOME names the user's cache folder. It points to a regular file here, so no folder
    // can be made below it.
    setenv("XDG_CACHE_HOME", blocked.c_str(), 1);
    manager = BfDBManager::GetInstance();
    const std::string folder = Home() + "/plain";
    const std::vector<std::string> files = MakeJpegFolder(folder, 6);
    EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
    EXPECT_TRUE(manager->GetOpenDatabasePath().IsEmpty());
    // With no database there are no facts to load, so the call has to return false even with a
    // null map.
    EXPECT_FALSE(manager->LoadItemProperties(0, files[0].c_str(), nullptr));
}

TEST_F(BfDBManagerTest, AFolderWithoutImagesHasNoDatabase)
{
    const std::string folder = Home() + "/empty";
    std::filesystem::create_directories(folder + "/sub.jpg");  // a folder, not a picture
    WriteFile(folder + "/notes.txt", "x");
    // A name with a leading dot is left out although its extension fits.
    WriteFile(folder + "/.hidden.jpg", "x");
    EXPECT_TRUE(Visit(folder).empty());
    EXPECT_FALSE(std::filesystem::exists(DatabaseOf(folder)));

    // An image that disappears takes the database with it.
    WriteFile(folder + "/one.jpg", ReadFile(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Canon_40D.jpg"));
    EXPECT_EQ(Visit(folder).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(DatabaseOf(folder)));
    std::filesystem::remove(folder + "/one.jpg");
    SetModificationTime(folder, 1600000000);
    const std::string other = Home() + "/other";
    MakeJpegFolder(other, 1);
    Visit(other);
    EXPECT_TRUE(Visit(folder).empty());
    // The list being empty is not enough: the database of the earlier visit must be deleted as
    // well.
    EXPECT_FALSE(std::filesystem::exists(DatabaseOf(folder)));
}

TEST_F(BfDBManagerTest, AVisitRemovesWhatAKilledCopyLeftAndNothingElse)
{
    const std::string folder = Home() + "/Pictures/Card";
    const std::vector<std::string> files = MakeJpegFolder(folder, 3);
    // Temporary files of copies into the folder: one whose copy was killed
    // (marked as ours, nobody holds it), one a running copy holds, and one of
    // the same form that is not ours.
    const auto make = [](const std::string& path, bool mark) {
        // O_EXCL makes sure the file is new. The descriptor is returned open and belongs to the
        // caller, who decides whether the file counts as held.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(write(fd, "part", 4), 4);
        if (mark)
            (void)XpMarkTemporaryFile(fd);
        return fd;
    };
    const std::string killed = folder + "/.tavrin-copy-Ab12Cd";
    // Closing at once leaves what a killed copy leaves: the mark is there, but nobody holds the
    // file.
    close(make(killed, true));
    char mark = 0;
    // The result of marking is ignored above, so this reads the attribute back. Without it the
    // killed file could not be told from a stranger's, and the test would mean nothing.
    if (getxattr(killed.c_str(), "user.tavrin.temporary", &mark, 1) != 1)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    const std::string held = folder + "/.tavrin-copy-Ef34Gh";
    // Kept open until after the checks, as a running copy would do; closing it earlier would make
    // this a second abandoned file.
    const int holding = make(held, true);
    const std::string theirs = folder + "/.tavrin-copy-Ij56Kl";
    close(make(theirs, false));

    // None of the three temporary files may appear among the folder's pictures, including the two
    // that stay.
    EXPECT_EQ(Sorted(Visit(folder)), Sorted(files));
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(theirs));
    close(holding);
}

TEST_F(BfDBManagerTest, RowsHoldTheFactsTheLoaderStores)
{
    const std::string folder = Home() + "/rows";
    MakeJpegFolder(folder, 3);
    const std::vector<std::string> files = Visit(folder);
    BcPropertyMap facts;
    // Positions count from 0 here, so 1 means the row with RecordID 2.
    EXPECT_FALSE(manager->LoadItemProperties(1, files[1].c_str(), &facts)) << "a new row is incomplete";

    // Some values hold quotes and a percent sign, to show that facts come back exactly as stored.
    BcPropertyMap stored = {{"File name", "img0001.jpg"},     {"File type", "JPEG"},
                              {"Image size", "640 x 480"},      {"Date taken", "2024:05:01  12:00:00"},
                              {"Date modified", "it's today"},  {"Model Name", "Model \"X\" 100%"},
                              {"Lens Name", "50 mm"},           {"Shutter Speed", "1/125"},
                              {"Aperture", "F2.8"},             {"Exposure bias", "+0.3"},
                              {"ISO speed rating", "200"}};
    EXPECT_TRUE(manager->StoreItemProperties(1, stored, files[1].c_str()));
    ASSERT_TRUE(manager->LoadItemProperties(1, files[1].c_str(), &facts));
    BcPropertyMap expected = stored;
    expected["File name"] = files[1].c_str();  // the row's full path
    EXPECT_EQ(facts, expected);
    // A row is only ever read or written for its own file.
    EXPECT_FALSE(manager->LoadItemProperties(1, files[0].c_str(), &facts));
    // Row 0 belongs to files[0], so the path does not match. The call still reports success, and
    // the next line shows that the row stays incomplete.
    EXPECT_TRUE(manager->StoreItemProperties(0, stored, files[2].c_str()));
    EXPECT_FALSE(manager->LoadItemProperties(0, files[0].c_str(), &facts));

    // A fact not read keeps the row incomplete; a fact the file does not
    // have (an empty text) does not, so such a file is not read again on
    // every visit.
    BcPropertyMap partial = stored;
    // Missing from the map means not read yet, unlike the empty text set further down.
    partial.erase("Lens Name");
    EXPECT_TRUE(manager->StoreItemProperties(2, partial, files[2].c_str()));
    EXPECT_FALSE(manager->LoadItemProperties(2, files[2].c_str(), &facts));
    partial["Lens Name"] = "";
    partial["Exposure bias"] = "";
    EXPECT_TRUE(manager->StoreItemProperties(2, partial, files[2].c_str()));
    ASSERT_TRUE(manager->LoadItemProperties(2, files[2].c_str(), &facts));
    EXPECT_EQ(facts["Lens Name"], "");
    EXPECT_EQ(facts["Exposure bias"], "");
    // One entry for each column of ImageInfo except RecordID, with the two empty ones counted.
    EXPECT_EQ(facts.size(), 11u);

    // Removes the row with RecordID 2. The numbers of the other rows stay, so a later position no
    // longer follows from counting the rows.
    manager->DeleteItem(1);
    EXPECT_FALSE(manager->LoadItemProperties(1, files[1].c_str(), &facts));
    const std::string added = folder + "/added.jpg";
    WriteFile(added, ReadFile(files[0]));
    manager->AddFile(added.c_str());
    // The added file gets 4 and not the freed 2, because AUTOINCREMENT does not hand out a number
    // twice.
    EXPECT_EQ(Sqlite(DatabaseOf(folder), "SELECT RecordID, FileName FROM ImageInfo ORDER BY RecordID;"),
              "1|" + files[0] + "\n3|" + files[2] + "\n4|" + added + "\n");
}

TEST_F(BfDBManagerTest, TheIndexFindsADatabaseByTheFolderItNames)
{
    const std::string folder = Home() + "/indexed";
    MakeJpegFolder(folder, 2);
    Visit(folder);
    // Ends the instance before the rename, so that the next one meets the database under its new
    // name.
    BfDBManager::DeleteInstance();
    const std::string renamed = DatabaseFolder() + "/older-name.tavdb";
    std::filesystem::rename(DatabaseOf(folder), renamed);

    manager = BfDBManager::GetInstance();
    // The index may still be in the making after GetInstance, and a lookup before it is ready
    // could miss the renamed file.
    manager->WaitForIndex();
    // The file name no longer matches the MD5 of the path, so only the folder name stored inside
    // can lead to it.
    EXPECT_STREQ(manager->FindDatabasePath(folder.c_str()).GetBuffer(), renamed.c_str());
    // A folder that no database names gets the path its database would have, although no such file
    // exists.
    EXPECT_STREQ(manager->FindDatabasePath((folder + "2").c_str()).GetBuffer(), DatabaseOf(folder + "2").c_str());
}

} // namespace
