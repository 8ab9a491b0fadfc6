#include "browser/files/BcMoveFiles.h"

#include <optional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "browser/core/BcFileStamp.h"
#include "browser/database/BcFolderFileList.h"
#include "browser/folder/BcFolderChanges.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/core/BcSamePicture.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpIniElement.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpLockFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/ReadOnlyPath.h"


namespace {

namespace fs = std::filesystem;
using tavrin::browsertest::AnotherCopySets;
using tavrin::browsertest::LabelEntry;
using tavrin::browsertest::MakeJpegFolder;
using tavrin::browsertest::PictureName;
using tavrin::browsertest::ReadFile;
using tavrin::browsertest::ReadLabelFile;

class Parts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentManager> CreateDocumentManager() override
    {
        return XpSharedPtr<IBfDocumentManager>(new BfDocumentManager);
    }
};

// The codes of internal and progress notifications in the order they came,
// with the text a 20071 carries.
class Stream : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int32_t code = notification->GetCode();
        codes.push_back(code);
        if (code == bfNotificationFileStateMessage)
            if (auto* text = dynamic_cast<BfThumbnailNotificationObject*>(notification->GetData().get()))
                messages.emplace_back(text->GetText().GetBuffer());
        m_changed.notify_all();
    }
    // Fails the test when they have not come within a limit far beyond any
    // move here: a move that never ends (a Stop ignored, a lock waited for
    // as long as it is held) ends the test, not the whole run.
    void WaitFor(int32_t code, int count)
    {
        bool came = false;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            came = m_changed.wait_for(lock, kLongestWait,
                                      [&] { return std::count(codes.begin(), codes.end(), code) >= count; });
        }
        if (came) return;
        ADD_FAILURE() << "notification " << code << " did not come " << count << " time(s) in "
                      << kLongestWait.count() << " s";
        // A mover stuck in a lock wait would hold the tear-down as long:
        // every wait that quit may cut ends now.
        XpCutLockWaits(0);
    }
    int Count(int32_t code)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return int(std::count(codes.begin(), codes.end(), code));
    }
    // The codes of the file steps, in order.
    std::vector<int32_t> Steps()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<int32_t> out;
        for (int32_t code : codes)
            if (code == bfNotificationFileMoved || code == bfNotificationFileMoveFailed ||
                code == bfNotificationFileMovesEnded)
                out.push_back(code);
        return out;
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return messages;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        codes.clear();
        messages.clear();
    }

private:
    static constexpr std::chrono::seconds kLongestWait{60};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int32_t> codes;
    std::vector<std::string> messages;
};

class BcMoveFilesTest : public ::testing::Test {
protected:
    // Rates pictures of the folder (index -> rating, all with label bits 2)
    // through the label store, which is closed again.
    static void RateInFolder(const std::string& folder, const std::map<int, uint8_t>& ratings)
    {
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        for (const auto& [i, rating] : ratings) store->Set(PictureName(i).c_str(), rating, 2, false);
        store->Flush();
        BcLabelStore::DeleteInstance();
    }

    // A source folder of `count` pictures, rated through the label store as
    // given, and an empty target folder, both named by `tag`.
    struct FolderPair {
        std::string source;
        std::string target;
        std::vector<std::string> files;
    };
    FolderPair MakeFolders(const std::string& tag, int count, const std::map<int, uint8_t>& ratings)
    {
        FolderPair pair{home.Path() + "/src" + tag, home.Path() + "/dst" + tag, {}};
        pair.files = MakeJpegFolder(pair.source, count);
        fs::create_directories(pair.target);
        if (!ratings.empty()) RateInFolder(pair.source, ratings);
        return pair;
    }

    void SetUp() override
    {
        // Given back in TearDown: a later test that writes the settings under
        // $HOME would make the removed folder again.
        const char* oldHome = std::getenv("HOME");
        savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
        setenv("HOME", home.Path().c_str(), 1);
        BfCreateApplication(&parts);
        BfGetNotificationManager()->AddObserver(&stream, bfNotificationTypeInternal);
        BfGetNotificationManager()->AddObserver(&stream, bfNotificationTypeProgress);
        mover = std::make_unique<BcMoveFiles>();
    }
    void TearDown() override
    {
        mover.reset();
        XpFileUtilTesting::SetCopyStep(nullptr);
        BfGetNotificationManager()->RemoveObserverFromAll(&stream);
        BfDestroyApplication();
        if (savedHome)
            setenv("HOME", savedHome->c_str(), 1);
        else
            unsetenv("HOME");
    }
    std::optional<std::string> savedHome;

    bcMoveFileParameters Request(const std::vector<std::string>& files, const std::string& target)
    {
        bcMoveFileParameters request;
        for (const std::string& file : files) {
            request.files.emplace_back(file.c_str());
            XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, int32_t(items.size())));
            item->SetPath(file.c_str());
            items.push_back(item);
            request.items.emplace_back(item);
        }
        request.target = target.c_str();
        return request;
    }
    // Moves the files, each one copied and then removed as across disks,
    // with a copy step of the test's, until `endCode` arrives.
    void MoveCopyingWith(XpFileUtilTesting::CopyStep step, const std::vector<std::string>& files,
                         const std::string& target, int32_t endCode = bfNotificationFileMovesEnded)
    {
        XpFileUtilTesting::SetForceCopyOnMove(true);
        XpFileUtilTesting::SetCopyStep(step);
        if (!mover) mover = std::make_unique<BcMoveFiles>();
        EXPECT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
        stream.WaitFor(endCode, 1);
        mover.reset();
        XpFileUtilTesting::SetCopyStep(nullptr);
        XpFileUtilTesting::SetForceCopyOnMove(false);
    }
    // Moves the files; once the move ended, and what it posted reached
    // the stream.
    void MoveToTheEnd(const std::vector<std::string>& files, const std::string& target)
    {
        if (!mover) mover = std::make_unique<BcMoveFiles>();
        EXPECT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
        stream.WaitFor(bfNotificationFileMovesEnded, 1);
        mover.reset();
        BcPostRateLabelNotification(bfNotificationRatingSet, 99, 0);
        stream.WaitFor(bfNotificationRatingSet, 1);
    }
    static std::vector<std::string> Names(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The folder's contents by name.
    static std::map<std::string, std::string> Contents(const std::string& folder)
    {
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::directory_iterator(folder))
            contents[entry.path().filename().string()] = ReadFile(entry.path().string());
        return contents;
    }

    tavrin::fixture::TempFolder home;
    Parts parts;
    Stream stream;
    std::unique_ptr<BcMoveFiles> mover;
    BcItemList items;
};

TEST(BcMoveFilesNames, TakenNamesGetANumber)
{
    tavrin::fixture::TempFolder folder;
    const std::string target = folder.Path();
    for (const char* name : {"a.KPX", "a (1).KPX", "100% crop.JPG", "b.jpg"})
        std::ofstream(target + "/" + name) << "x";
    fs::create_directory(target + "/c.jpg");  // a folder of that name is no file
    struct Case {
        const char* source;
        std::string expected;
    };
    for (const Case& c : {Case{"/src/a.KPX", target + "/a (2).KPX"}, Case{"/src/100% crop.JPG", target + "/100% crop (1).JPG"},
                          Case{"/src/new.jpg", target + "/new.jpg"}, Case{"/src/c.jpg", target + "/c.jpg"},
                          Case{"/src/noext", target + "/noext"}})
        EXPECT_EQ(BcMoveFiles::MakeDestination(c.source, target.c_str()).GetBuffer(), c.expected) << c.source;
}

TEST_F(BcMoveFilesTest, MovingTwentyFilesNumbersTakenNamesAndReportsEachFile)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 20);
    std::map<std::string, std::string> before = Contents(source);
    fs::create_directories(target);
    for (const char* name : {"img0000.jpg", "img0001.jpg", "img0001 (1).jpg", "img0005.jpg"})
        std::ofstream(target + "/" + name) << "already here";

    ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMovesEnded, 1);
    mover.reset();  // waits for the worker's end

    EXPECT_TRUE(Names(source).empty());
    const std::map<std::string, std::string> after = Contents(target);
    EXPECT_EQ(after.size(), 24u);
    EXPECT_EQ(after.at("img0000 (1).jpg"), before.at("img0000.jpg"));
    EXPECT_EQ(after.at("img0001 (2).jpg"), before.at("img0001.jpg"));
    EXPECT_EQ(after.at("img0005 (1).jpg"), before.at("img0005.jpg"));
    EXPECT_EQ(after.at("img0019.jpg"), before.at("img0019.jpg"));
    EXPECT_EQ(after.at("img0001.jpg"), "already here");
    EXPECT_EQ(stream.Count(bfNotificationFileMoveStarts), 20);
    EXPECT_EQ(stream.Count(bfNotificationMoveCopyFiles), 20);
    EXPECT_EQ(stream.Count(bfNotificationFileMoved), 20);
    EXPECT_EQ(stream.Count(bfNotificationFileMovesEnded), 1);
    EXPECT_TRUE(stream.Messages().empty());
}

TEST_F(BcMoveFilesTest, CopyingTwentyFilesKeepsTheSources)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 20);
    const std::map<std::string, std::string> before = Contents(source);
    MakeJpegFolder(target, 3);  // img0000 ... img0002 already there

    ASSERT_EQ(mover->StartCopyFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMoved, 20);
    mover.reset();

    EXPECT_EQ(Contents(source), before);
    const std::map<std::string, std::string> after = Contents(target);
    EXPECT_EQ(after.size(), 23u);
    EXPECT_EQ(after.at("img0002 (1).jpg"), before.at("img0002.jpg"));
    EXPECT_EQ(stream.Count(bfNotificationMoveCopyFiles), 20);
    EXPECT_EQ(stream.Count(bfNotificationFileMovesEnded), 0) << "a copy ends with its last file";
    EXPECT_TRUE(stream.Messages().empty());
}

TEST_F(BcMoveFilesTest, ACopyIntoAFolderFirstRemovesWhatAKilledCopyLeftThere)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 2);
    fs::create_directories(target);
    // The temporary file of a copy killed midway (marked as ours, nobody holds
    // it), and a file of the same form that is not ours.
    const std::string killed = target + "/.tavrin-copy-Ab12Cd";
    const std::string theirs = target + "/.tavrin-copy-Ij56Kl";
    for (const std::string& path : {killed, theirs}) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, "part", 4), 4);
        const bool marked = path == killed && XpMarkTemporaryFile(fd);
        close(fd);
        if (path == killed && !marked) GTEST_SKIP() << "the file system keeps no extended attributes";
    }

    ASSERT_EQ(mover->StartCopyFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMoved, 2);
    mover.reset();
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_TRUE(fs::exists(target + "/" + PictureName(1)));
}

bool FailHalfWay(int source, int destination)
{
    char buffer[512];
    const ssize_t got = read(source, buffer, sizeof buffer);
    if (got > 0 && write(destination, buffer, size_t(got)) != got) return false;
    return false;  // the disk is full
}

TEST_F(BcMoveFilesTest, ACopyThatFailsMidwayLeavesEverySourceAndOneMessage)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 4);
    const std::map<std::string, std::string> before = Contents(source);
    fs::create_directories(target);
    XpFileUtilTesting::SetCopyStep(&FailHalfWay);

    ASSERT_EQ(mover->StartCopyFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileStateMessage, 1);
    mover.reset();
    EXPECT_EQ(Contents(source), before);
    EXPECT_TRUE(Names(target).empty()) << "no partial copy stays";
    EXPECT_EQ(stream.Count(bfNotificationFileMoveFailed), 4);
    ASSERT_EQ(stream.Messages().size(), 1u);
    EXPECT_EQ(stream.Messages()[0], BfGetString("Errors/File/CopyFiles").GetBuffer());

    // A move that fails the same way keeps its sources too.
    stream.Clear();
    mover = std::make_unique<BcMoveFiles>();
    XpFileUtilTesting::SetForceCopyOnMove(true);
    ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileStateMessage, 1);
    mover.reset();
    XpFileUtilTesting::SetForceCopyOnMove(false);
    EXPECT_EQ(Contents(source), before);
    EXPECT_TRUE(Names(target).empty());
    EXPECT_EQ(stream.Steps(), (std::vector<int32_t>{bfNotificationFileMoveFailed, bfNotificationFileMoveFailed,
                                                    bfNotificationFileMoveFailed, bfNotificationFileMoveFailed,
                                                    bfNotificationFileMovesEnded}));
}

TEST_F(BcMoveFilesTest, AReadOnlyTargetRefusesTheCopy)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 3);
    const std::map<std::string, std::string> before = Contents(source);
    fs::create_directories(target);
    tavrin::fixture::ReadOnlyPath locked(target);
    if (!locked.Ok()) GTEST_SKIP() << "the folder cannot be made read-only here";
    ASSERT_EQ(mover->StartCopyFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileStateMessage, 1);
    mover.reset();
    EXPECT_EQ(Contents(source), before);
    EXPECT_EQ(stream.Count(bfNotificationFileMoveFailed), 3);
    EXPECT_EQ(stream.Messages().size(), 1u);
}

TEST_F(BcMoveFilesTest, AFileOpenInTheEditorStaysWhereItIs)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 3);
    fs::create_directories(target);
    int32_t status = 0;
    ASSERT_TRUE(BfDocumentManager::Get()->OpenDocument(files[1].c_str(), &status, false));

    ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileStateMessage, 1);
    const BcItemRefList moved = mover->GetMovedItems();
    mover.reset();
    EXPECT_EQ(stream.Steps(), (std::vector<int32_t>{bfNotificationFileMoved, bfNotificationFileMoveFailed,
                                                    bfNotificationFileMoved, bfNotificationFileMovesEnded}));
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].lock().get(), items[0].get());
    EXPECT_EQ(moved[1].lock().get(), items[2].get());
    EXPECT_EQ(stream.Messages(), (std::vector<std::string>{BfGetString("Errors/File/FilesOpenInEdit").GetBuffer()}));
    EXPECT_TRUE(fs::exists(files[1]));
    EXPECT_FALSE(fs::exists(files[0]));
}

BcMoveFiles* g_abortTarget = nullptr;
int g_copies = 0;

// Copies the file; during the second copy the user presses Stop.
bool CopyAndAbortOnSecond(int source, int destination)
{
    if (++g_copies == 2) {
        XpSharedPtr<BfNotification> abort(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationAbortRequested, XpSharedPtr<BfObject>(), false, true));
        g_abortTarget->OnNotification(abort);
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

TEST_F(BcMoveFilesTest, StopTakesEffectBeforeTheNextFile)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 5);
    fs::create_directories(target);
    g_abortTarget = mover.get();
    g_copies = 0;
    XpFileUtilTesting::SetCopyStep(&CopyAndAbortOnSecond);
    ASSERT_EQ(mover->StartCopyFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMovesEnded, 1);
    XpFileUtilTesting::SetCopyStep(nullptr);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"img0000.jpg", "img0001.jpg"})) << "the second file finished";
    EXPECT_EQ(stream.Steps(), (std::vector<int32_t>{bfNotificationFileMoved, bfNotificationFileMoved,
                                                    bfNotificationFileMovesEnded}));
    EXPECT_EQ(stream.Count(bfNotificationFileMoveStarts), 3);

    // The next operation starts afresh: one failure, one message.
    const std::vector<std::string> again = {files[2], home.Path() + "/src/missing.jpg"};
    ASSERT_EQ(mover->StartCopyFiles(Request(again, target)), 0);
    stream.WaitFor(bfNotificationFileStateMessage, 1);
    mover.reset();
    EXPECT_EQ(stream.Messages().size(), 1u);
    EXPECT_TRUE(fs::exists(target + "/img0002.jpg"));
}

// A picture's rating and label go where it goes: a thousand pictures from a
// folder the browser shows (one of them with a change not yet written) into
// a folder that holds pictures of the same names and a stale entry.
TEST_F(BcMoveFilesTest, AThousandPicturesTakeTheirRatingsAndLabelsAlong)
{
    constexpr int kPictures = 1000;
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        const std::string source = home.Path() + (copy ? "/src-copy" : "/src-move");
        const std::string target = home.Path() + (copy ? "/dst-copy" : "/dst-move");
        const std::vector<std::string> files = MakeJpegFolder(source, kPictures);
        MakeJpegFolder(target, 2);  // img0000.jpg, img0001.jpg
        {
            BcLabelStore* store = BcLabelStore::GetInstance();
            store->Open(target.c_str());
            store->Set("img0000.jpg", 3, 2, false);  // the target's own picture
            store->Flush();
            AnotherCopySets(target, "img0001 (1).jpg", 4, 0);  // a picture long gone
            AnotherCopySets(target, PictureName(10), 2, 2);    // another
        }
        // The browser shows the source: its store holds the folder.
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(source.c_str());
        std::map<std::string, LabelEntry> sourceEntries;
        for (int i = 0; i < kPictures; ++i) {
            if (i % 10 == 0) continue;  // no rating, no label
            store->Set(PictureName(i).c_str(), uint8_t(1 + i % 5), uint8_t(i % 16), false);
            sourceEntries[PictureName(i)] = LabelEntry{1 + i % 5, BcLabelStore::ToFileBits(uint8_t(i % 16))};
        }
        store->Flush();
        store->Set(PictureName(3).c_str(), 5, 1, false);  // clicked just now
        sourceEntries[PictureName(3)] = LabelEntry{5, 1};

        ASSERT_EQ(copy ? mover->StartCopyFiles(Request(files, target)) : mover->StartMoveFiles(Request(files, target)), 0);
        stream.WaitFor(bfNotificationFileMoved, kPictures);
        mover.reset();
        mover = std::make_unique<BcMoveFiles>();
        EXPECT_TRUE(stream.Messages().empty());

        std::map<std::string, LabelEntry> expected = {{"img0000.jpg", LabelEntry{3, 2}}};
        for (int i = 0; i < kPictures; ++i) {
            const std::string there = i < 2 ? PictureName(i).substr(0, 7) + " (1).jpg" : PictureName(i);
            if (sourceEntries.count(PictureName(i))) expected[there] = sourceEntries[PictureName(i)];
        }
        const std::map<std::string, LabelEntry> moved = ReadLabelFile(target);
        size_t wrong = 0;
        for (const auto& [name, entry] : expected) wrong += moved.count(name) && moved.at(name) == entry ? 0 : 1;
        EXPECT_EQ(wrong, 0u) << "of " << expected.size();
        EXPECT_EQ(moved.size(), expected.size()) << "stale entries went";
        // A move takes the entries away; a copy leaves the source as it was.
        if (copy) store->Flush();
        const std::map<std::string, LabelEntry> none;
        EXPECT_EQ(ReadLabelFile(source), copy ? sourceEntries : none);
        EXPECT_FALSE(store->HasUnsavedChanges());
        BcLabelStore::DeleteInstance();
        stream.Clear();
    }
}

// Another program drops a picture into the target under a name the move
// planned while the move runs: before that file's step, or while the file
// is being copied. The moved picture takes the next free name with its
// entry, and the planned name keeps what the target held there before.
int g_intruderAt = 0;
int g_intruderCopies = 0;
std::string g_intruderPath;

bool CopyAndDropIntruder(int source, int destination)
{
    if (++g_intruderCopies == g_intruderAt) tavrin::browsertest::WriteFile(g_intruderPath, "another program's picture");
    return XpFileUtilTesting::CopyBytes(source, destination);
}

TEST_F(BcMoveFilesTest, APictureDroppedUnderAPlannedNameKeepsWhatTheTargetHeldThere)
{
    struct Case {
        const char* name;
        int dropAtCopy;  // the second copy is img0001's, the third img0002's own
        bool staleEntry;  // the target held an entry under img0002.jpg (its picture long gone)
    };
    for (const Case& c : {Case{"before its step, where the target held nothing", 2, false},
                          Case{"during its own copy, where a stale entry was", 3, true}}) {
        SCOPED_TRACE(c.name);
        const std::string source = home.Path() + "/src" + std::to_string(c.dropAtCopy);
        const std::string target = home.Path() + "/dst" + std::to_string(c.dropAtCopy);
        const std::vector<std::string> files = MakeJpegFolder(source, 4);
        fs::create_directories(target);
        std::map<std::string, LabelEntry> expected;
        BcLabelStore* store = BcLabelStore::GetInstance();
        if (c.staleEntry) {
            AnotherCopySets(target, PictureName(2), 5, BcLabelStore::ToFileBits(8));
            expected[PictureName(2)] = LabelEntry{5, BcLabelStore::ToFileBits(8)};
        }
        store->Open(source.c_str());
        for (int i = 0; i < 3; ++i) store->Set(PictureName(i).c_str(), uint8_t(i + 1), 2, false);  // img0003: none
        store->Flush();
        BcLabelStore::DeleteInstance();
        expected[PictureName(0)] = LabelEntry{1, 2};
        expected[PictureName(1)] = LabelEntry{2, 2};
        expected["img0002 (1).jpg"] = LabelEntry{3, 2};

        const std::string picture = ReadFile(files[2]);
        g_intruderAt = c.dropAtCopy;
        g_intruderCopies = 0;
        g_intruderPath = target + "/" + PictureName(2);
        XpFileUtilTesting::SetForceCopyOnMove(true);
        XpFileUtilTesting::SetCopyStep(&CopyAndDropIntruder);
        stream.Clear();
        mover = std::make_unique<BcMoveFiles>();
        ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
        stream.WaitFor(bfNotificationFileMovesEnded, 1);
        mover.reset();
        XpFileUtilTesting::SetCopyStep(nullptr);
        XpFileUtilTesting::SetForceCopyOnMove(false);

        EXPECT_EQ(Names(source), (std::vector<std::string>{"TAVLabelInfo.xml"})) << "every picture moved";
        EXPECT_EQ(ReadFile(target + "/" + PictureName(2)), "another program's picture");
        EXPECT_EQ(ReadFile(target + "/img0002 (1).jpg"), picture);
        EXPECT_EQ(Names(target), (std::vector<std::string>{"TAVLabelInfo.xml", "img0000.jpg", "img0001.jpg",
                                                           "img0002 (1).jpg", "img0002.jpg", "img0003.jpg"}));
        EXPECT_EQ(ReadLabelFile(target), expected);
        EXPECT_EQ(stream.Count(bfNotificationFileMoved), 4);
        EXPECT_TRUE(stream.Messages().empty());
    }
}

// Copies the source; on the first copy another program then saves a new version over that
// picture (written beside, renamed over), as an editor does.
std::string g_savedOver;
bool g_saveOverDone = false;
bool CopyAndSaveOver(int source, int destination)
{
    if (!XpFileUtilTesting::CopyBytes(source, destination)) return false;
    if (!g_saveOverDone) {
        g_saveOverDone = true;
        tavrin::browsertest::WriteFile(g_savedOver + ".saving", "the new version");
        if (rename((g_savedOver + ".saving").c_str(), g_savedOver.c_str()) != 0) return false;
    }
    return true;
}

TEST_F(BcMoveFilesTest, APictureSavedOverWhileItIsMovedStaysWithItsEntryAndTheUserIsTold)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 2);
    fs::create_directories(target);
    RateInFolder(source, {{0, 4}});
    const std::string second = ReadFile(files[1]);

    g_savedOver = files[0];
    g_saveOverDone = false;
    MoveCopyingWith(&CopyAndSaveOver, files, target, bfNotificationFileStateMessage);

    EXPECT_EQ(ReadFile(files[0]), "the new version");
    EXPECT_EQ(Names(source), (std::vector<std::string>{"TAVLabelInfo.xml", PictureName(0)}));
    EXPECT_FALSE(fs::exists(target + "/" + PictureName(0)));
    EXPECT_EQ(ReadFile(target + "/" + PictureName(1)), second);
    EXPECT_EQ(ReadLabelFile(source), (std::map<std::string, LabelEntry>{{PictureName(0), LabelEntry{4, 2}}}));
    EXPECT_EQ(stream.Messages(),
              (std::vector<std::string>{BfGetString("Errors/File/ChangedWhileMoved").GetBuffer()}));
}

// The entries a folder's label file keeps waiting for another folder,
// by their names there.
std::map<std::string, tavrin::browsertest::LabelEntry> WaitingIn(const std::string& folder, const std::string& target)
{
    std::map<std::string, tavrin::browsertest::LabelEntry> entries;
    const std::string path = folder + "/TAVLabelInfo.xml";
    if (!fs::exists(path)) return entries;
    XpIniDict* dict = XpIniDict::Create();
    EXPECT_EQ(dict->Load(path.c_str()), 0) << path;
    const auto* section = dynamic_cast<const XpIniDict*>(dict->GetEntry("Tavrin/Waiting"));
    const auto* list = section ? dynamic_cast<const XpIniDict*>(section->GetEntry(target.c_str())) : nullptr;
    for (const XpStringT<char>& key : list ? list->GetKeys() : std::vector<XpStringT<char>>()) {
        const auto* values = dynamic_cast<const XpIniDict*>(list->GetEntry(key));
        int32_t rate = -1, color = -1;
        if (values && values->GetEntry("Rate")) values->GetEntry("Rate")->GetInt32(&rate);
        if (values && values->GetEntry("Color")) values->GetEntry("Color")->GetInt32(&color);
        entries[key.GetBuffer()] = {rate, color};
    }
    XpIniDict::Delete(dict);
    return entries;
}

// A target whose label file cannot take the moved pictures' entries. One
// that is no property list (another program may still be writing it) is
// left as it is, and no picture moves: what their names there hold cannot
// be known. A read-only one, a FIFO in its place, or a lock file held past
// the wait refuses them: the pictures that carry an entry stay where they
// are with their entries, the others move, nothing is left waiting
// anywhere, and the user is told once which folder refused and why; when
// every picture carries one, the message does not say that others went.
// The target is tried once per move, not once per batch.
TEST_F(BcMoveFilesTest, ATargetThatCannotTakeTheEntriesKeepsThePicturesThatCarryOne)
{
    enum Target { kDamaged, kReadOnly, kFifo, kHeldLock };
    struct Case {
        const char* name;
        Target target;
        const char* told;  // the message key, or none when everything moves
    };
    // Two batches: pictures 0 to 2 and the last carry entries, or all do.
    constexpr int kCount = 34;
    int row = 0;
    for (const bool allCarry : {false, true})
    for (const Case& c : {Case{"no property list", kDamaged, "Warnings/FileBrowser/LabelsNotMovedTargetUnreadable"},
                          Case{"read-only", kReadOnly, "Warnings/FileBrowser/LabelsNotMovedNotWritable"},
                          Case{"a FIFO", kFifo, "Warnings/FileBrowser/LabelsNotMovedDamaged"},
                          Case{"its lock held past the wait", kHeldLock, "Warnings/FileBrowser/LabelsNotMovedHeld"}}) {
        SCOPED_TRACE(std::string(c.name) + (allCarry ? ", every picture carrying an entry" : ""));
        ++row;
        const std::string told = std::string(c.told) + (allCarry || c.target == kDamaged ? "NoneMoved" : "");
        const std::string source = home.Path() + "/src" + std::to_string(row);
        const std::string target = home.Path() + "/dst" + std::to_string(row);
        const std::string labels = target + "/TAVLabelInfo.xml";
        const std::vector<std::string> files = MakeJpegFolder(source, kCount);
        fs::create_directories(target);
        tavrin::browsertest::WriteFile(target + "/other.jpg", "the target's own picture");
        std::map<std::string, LabelEntry> rated;
        BcLabelStore* store = BcLabelStore::GetInstance();
        if (c.target == kReadOnly) {
            store->Open(target.c_str());
            store->Set("other.jpg", 4, 2, false);
            store->Flush();
        }
        store->Open(source.c_str());
        for (int i = 0; i < kCount; ++i) {
            if (!allCarry && i > 2 && i != kCount - 1) continue;
            store->Set(PictureName(i).c_str(), uint8_t(i % 5 + 1), 8, false);
            rated[PictureName(i)] = LabelEntry{i % 5 + 1, BcLabelStore::ToFileBits(8)};
        }
        store->Flush();
        BcLabelStore::DeleteInstance();
        const std::string foreign = "<?xml version=\"1.0\"?><plist><dict><key>a.jpg</key><dict>\x01 broken";
        std::unique_ptr<tavrin::fixture::ReadOnlyPath> readOnly;
        int fifo = -1;
        if (c.target == kDamaged) tavrin::browsertest::WriteFile(labels, foreign);
        if (c.target == kReadOnly) {
            readOnly = std::make_unique<tavrin::fixture::ReadOnlyPath>(labels);
            if (!readOnly->Ok()) {
                std::printf("[ note ] %s: a file cannot be made read-only here\n", c.name);
                continue;
            }
        }
        if (c.target == kFifo) {
            // Held open both ways, so that no open can block even where a
            // fault lets one through.
            ASSERT_EQ(mkfifo(labels.c_str(), 0600), 0);
            fifo = ::open(labels.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifo, 0);
        }
        const std::string targetBefore = c.target == kReadOnly ? ReadFile(labels) : std::string();
        // Another program in the middle of its write, past the wait.
        int heldLock = -1;
        if (c.target == kHeldLock) {
            BcLabelStore::SetLockWaitForTesting(0);
            heldLock = ::open((target + "/.TAVLabelInfo.xml.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(heldLock, LOCK_EX), 0);
        }
        const int64_t waitsBefore = BcLabelStore::LockWaitsGivenUpForTesting();

        stream.Clear();
        MoveToTheEnd(files, target);

        std::vector<std::string> stayed;
        for (const std::string& name : Names(source))
            if (name != "TAVLabelInfo.xml") stayed.push_back(name);
        std::vector<std::string> carrying;
        for (const auto& [name, entry] : rated) carrying.push_back(name);
        if (c.target == kDamaged) {
            // Every picture stayed; the file is as the other program left it.
            carrying.clear();
            for (int i = 0; i < kCount; ++i) carrying.push_back(PictureName(i));
            EXPECT_EQ(ReadFile(labels), foreign);
            EXPECT_EQ(Names(target), (std::vector<std::string>{"TAVLabelInfo.xml", "other.jpg"})) << "nothing set aside";
        }
        EXPECT_EQ(stayed, carrying) << "only the pictures that carry an entry stay";
        EXPECT_EQ(ReadLabelFile(source), rated);
        EXPECT_TRUE(WaitingIn(source, target).empty()) << "nothing waits anywhere";
        // The others, beside the target's own picture and its label file (or lock file).
        EXPECT_EQ(Names(target).size(), kCount - carrying.size() + 2);
        EXPECT_EQ(stream.Messages(), (std::vector<std::string>{BfFormatMessage(told.c_str(), target.c_str()).GetBuffer()}));
        EXPECT_EQ(stream.Count(bfNotificationFileMoveFailed), int(carrying.size()));
        if (c.target == kReadOnly) {
            EXPECT_EQ(ReadFile(labels), targetBefore);
        }
        if (c.target == kHeldLock) {
            EXPECT_EQ(BcLabelStore::LockWaitsGivenUpForTesting() - waitsBefore, 1) << "asked once, not per batch";
        }
        readOnly.reset();
        if (fifo >= 0) {
            ::close(fifo);
            ::unlink(labels.c_str());
        }
        if (heldLock >= 0) {
            ::unlink((target + "/.TAVLabelInfo.xml.lock").c_str());
            ::close(heldLock);
            BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
        }
    }
}

// Entries an older version left waiting in a source's label file go into
// their target once it can take them, at a visit of the source, and leave
// the source only once settled there: applied, or met by a value set there
// since (which wins). One whose picture is not in the target, or whose
// target folder is away, or whose target cannot be written, waits on.
TEST_F(BcMoveFilesTest, EntriesLeftWaitingGoOverOnlyOnceSettledInTheirTarget)
{
    using tavrin::browsertest::WriteFile;
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::string away = home.Path() + "/card";
    const std::string readOnlyTarget = home.Path() + "/locked";
    fs::create_directories(source);
    fs::create_directories(target);
    fs::create_directories(readOnlyTarget);
    for (const char* name : {"new.jpg", "same.jpg", "changed.jpg"}) WriteFile(target + "/" + name, name);
    WriteFile(readOnlyTarget + "/r.jpg", "r");
    WriteFile(source + "/own.jpg", "the source's own picture");
    auto entry = [](const char* name, int rate, int color, int wasRate = -1) {
        std::string xml = std::string("<key>") + name + "</key><dict><key>Rate</key><integer>" +
                          std::to_string(rate) + "</integer><key>Color</key><integer>" + std::to_string(color) +
                          "</integer>";
        if (wasRate >= 0)
            xml += "<key>Was</key><dict><key>Rate</key><integer>" + std::to_string(wasRate) +
                   "</integer><key>Color</key><integer>0</integer></dict>";
        return xml + "</dict>";
    };
    auto labelFile = [](const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
               "</dict></plist>\n";
    };
    WriteFile(source + "/TAVLabelInfo.xml",
              labelFile(entry("own.jpg", 1, 0) + "<key>Tavrin/Waiting</key><dict><key>" + target + "</key><dict>" +
                        entry("new.jpg", 2, 0) + entry("same.jpg", 3, 0, 1) + entry("changed.jpg", 4, 0, 1) +
                        entry("gone.jpg", 5, 0) + "</dict><key>" + away + "</key><dict>" + entry("a.jpg", 2, 2) +
                        "</dict><key>" + readOnlyTarget + "</key><dict>" + entry("r.jpg", 3, 2) +
                        "</dict></dict>"));
    // The target: "same.jpg" still holds what it held before the move,
    // "changed.jpg" was rated since.
    WriteFile(target + "/TAVLabelInfo.xml", labelFile(entry("same.jpg", 1, 0) + entry("changed.jpg", 5, 0)));
    tavrin::fixture::ReadOnlyPath locked(readOnlyTarget);
    const std::vector<XpStringT<char>> own = {(source + "/own.jpg").c_str()};
    BcFolderFileList::Set(source.c_str(), own, true);
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Prune(source.c_str());

    EXPECT_EQ(ReadLabelFile(target), (std::map<std::string, LabelEntry>{
                                         {"new.jpg", {2, 0}}, {"same.jpg", {3, 0}}, {"changed.jpg", {5, 0}}}));
    EXPECT_EQ(WaitingIn(source, target), (std::map<std::string, LabelEntry>{{"gone.jpg", {5, 0}}}));
    EXPECT_EQ(WaitingIn(source, away), (std::map<std::string, LabelEntry>{{"a.jpg", {2, 2}}}));
    if (locked.Ok()) {
        EXPECT_EQ(WaitingIn(source, readOnlyTarget), (std::map<std::string, LabelEntry>{{"r.jpg", {3, 2}}}));
    }
    EXPECT_EQ(ReadLabelFile(source)["own.jpg"], (LabelEntry{1, 0}));

    // The card is back, with the picture on it: the next visit carries it.
    fs::create_directories(away);
    WriteFile(away + "/a.jpg", "a");
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    store->Prune(source.c_str());
    EXPECT_EQ(ReadLabelFile(away), (std::map<std::string, LabelEntry>{{"a.jpg", {2, 2}}}));
    EXPECT_TRUE(WaitingIn(source, away).empty());
    EXPECT_EQ(WaitingIn(source, target), (std::map<std::string, LabelEntry>{{"gone.jpg", {5, 0}}}));
    BcLabelStore::DeleteInstance();
    BcFolderFileList::Clear();
}

// A picture that arrives under another name (another program took the
// planned one during its copy) while the batch's last label write fails:
// the other program's file never keeps the moved picture's rating once the
// target can be written again, the picture gets it under its own name, and
// the user is told the changes are kept, not that they are lost.
std::string g_labelsPath;

bool CopyDropIntruderAndBreakLabels(int source, int destination)
{
    if (++g_intruderCopies == g_intruderAt) {
        tavrin::browsertest::WriteFile(g_intruderPath, "another program's picture");
        fs::rename(g_labelsPath, g_labelsPath + ".saved");
        fs::create_directory(g_labelsPath);  // no write can replace a folder
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

TEST_F(BcMoveFilesTest, APictureArrivingUnderAnotherNameWhileTheLastLabelWriteFailsGetsItsEntryLater)
{
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 3);
    fs::create_directories(target);
    RateInFolder(source, {{0, 1}, {1, 2}, {2, 3}});

    const std::string picture = ReadFile(files[2]);
    g_intruderAt = 3;  // during img0002's own copy
    g_intruderCopies = 0;
    g_intruderPath = target + "/" + PictureName(2);
    g_labelsPath = target + "/TAVLabelInfo.xml";
    stream.Clear();
    MoveCopyingWith(&CopyDropIntruderAndBreakLabels, files, target);
    BcPostRateLabelNotification(bfNotificationRatingSet, 99, 0);
    stream.WaitFor(bfNotificationRatingSet, 1);
    EXPECT_EQ(ReadFile(target + "/img0002 (1).jpg"), picture);
    EXPECT_EQ(ReadFile(target + "/" + PictureName(2)), "another program's picture");
    EXPECT_EQ(stream.Messages(), (std::vector<std::string>{
                                     BfFormatMessage("Warnings/FileBrowser/LabelFileNotSaved", target.c_str())
                                         .GetBuffer()}));

    // The target can be written again: its next write settles both names.
    fs::remove(g_labelsPath);
    fs::rename(g_labelsPath + ".saved", g_labelsPath);
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(target.c_str());
    store->Flush();
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadLabelFile(target), (std::map<std::string, LabelEntry>{{PictureName(0), {1, 2}},
                                                                       {PictureName(1), {2, 2}},
                                                                       {"img0002 (1).jpg", {3, 2}}}));
    BcLabelStore::DeleteInstance();
}

// --- decided on the label file, never on what this copy showed of it

// Another program in the middle of writing a label file: the first half of
// its bytes are there, and it finishes while the store gives the file a
// moment (or, with an empty text, does not).
std::string g_finishedBytes;
int g_settles = 0;
void FinishWriting(const XpStringT<char>& path)
{
    ++g_settles;
    if (!g_finishedBytes.empty()) tavrin::browsertest::WriteFile(path.GetBuffer(), g_finishedBytes);
}

class SettleHook {
public:
    explicit SettleHook(const std::string& finished)
    {
        g_finishedBytes = finished;
        g_settles = 0;
        BcLabelStore::SetSettleHookForTesting(&FinishWriting);
    }
    ~SettleHook() { BcLabelStore::SetSettleHookForTesting(nullptr); }
};

std::string FirstHalf(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

// A source folder whose label file another program is writing: read from
// the file at the move, never from what the store showed when the folder
// was opened. Finished in time, every entry goes with its picture; still
// half written, the pictures stay with their entries and the user is told.
TEST_F(BcMoveFilesTest, ASourceWhoseLabelFileIsBeingWrittenMovesOnlyWithItsEntries)
{
    enum When { kOpenedWhileHalf, kFinishedInTheSettle, kStillHalf };
    int row = 0;
    for (const When when : {kOpenedWhileHalf, kFinishedInTheSettle, kStillHalf}) {
        SCOPED_TRACE(row);
        ++row;
        const auto [source, target, files] = MakeFolders(std::to_string(row), 6, {{0, 5}, {1, 3}, {2, 2}, {4, 1}});
        const std::map<std::string, LabelEntry> rated = ReadLabelFile(source);
        const std::string labels = source + "/TAVLabelInfo.xml";
        const std::string whole = ReadFile(labels);
        tavrin::browsertest::WriteFile(labels, FirstHalf(whole));
        if (when == kOpenedWhileHalf) {
            // The browser shows the folder while the file is half written:
            // it shows no ratings; then the other program finishes.
            SettleHook stillHalf("");
            BcLabelStore::GetInstance()->Open(source.c_str());
            tavrin::browsertest::WriteFile(labels, whole);
        }
        stream.Clear();
        {
            SettleHook hook(when == kFinishedInTheSettle ? whole : "");
            mover = std::make_unique<BcMoveFiles>();
            ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
            stream.WaitFor(bfNotificationFileMovesEnded, 1);
            mover.reset();
        }
        BcLabelStore::DeleteInstance();
        BcPostRateLabelNotification(bfNotificationRatingSet, 99, 0);
        stream.WaitFor(bfNotificationRatingSet, 1);
        if (when != kStillHalf) {
            EXPECT_EQ(Names(source), (std::vector<std::string>{"TAVLabelInfo.xml"}));
            EXPECT_EQ(ReadLabelFile(target), rated);
            EXPECT_TRUE(ReadLabelFile(source).empty());
            continue;
        }
        EXPECT_EQ(Names(source).size(), files.size() + 1) << "every picture stayed";
        EXPECT_EQ(ReadFile(labels), FirstHalf(whole));
        EXPECT_FALSE(fs::exists(target + "/TAVLabelInfo.xml"));
        EXPECT_EQ(stream.Messages(),
                  (std::vector<std::string>{
                      BfFormatMessage("Warnings/FileBrowser/LabelsNotMovedSourceUnreadable", source.c_str())
                          .GetBuffer()}));
    }
}

// Another copy rates pictures of a batch while it runs: the one being
// copied, and one the batch has not reached. Each picture arrives with the
// rating set last, and the source keeps none of them.
int g_lateAt = 0;
int g_lateCopies = 0;
std::string g_lateFolder;
bool CopyWhileAnotherCopyRates(int source, int destination)
{
    if (++g_lateCopies == g_lateAt) {
        AnotherCopySets(g_lateFolder, PictureName(2), 5, 8);
        AnotherCopySets(g_lateFolder, PictureName(4), 4, 1);
        AnotherCopySets(g_lateFolder, PictureName(5), 3, 0);  // had none
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

TEST_F(BcMoveFilesTest, ARatingAnotherCopySetsWhileTheBatchRunsGoesWithThePicture)
{
    const auto [source, target, files] = MakeFolders("", 6, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}});
    g_lateAt = 3;  // while img0002 is copied
    g_lateCopies = 0;
    g_lateFolder = source;
    MoveCopyingWith(&CopyWhileAnotherCopyRates, files, target);
    EXPECT_EQ(ReadLabelFile(target), (std::map<std::string, LabelEntry>{{PictureName(0), {1, 2}},
                                                                       {PictureName(1), {1, 2}},
                                                                       {PictureName(2), {5, 8}},
                                                                       {PictureName(3), {1, 2}},
                                                                       {PictureName(4), {4, 1}},
                                                                       {PictureName(5), {3, 0}}}));
    EXPECT_TRUE(ReadLabelFile(source).empty());
    EXPECT_TRUE(stream.Messages().empty());
}

// A target that refuses entries (read-only, held) still holds entries under
// names whose pictures left it. A picture arriving under such a name would
// show another picture's stars: it stays, for a move and a copy alike. A
// picture whose entry is cleared carries nothing, and goes.
TEST_F(BcMoveFilesTest, ARefusingTargetKeepsBackPicturesWhoseNamesItHoldsEntriesFor)
{
    int row = 0;
    for (const bool copy : {false, true})
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(copy ? "copy" : "move") + (held ? ", lock held" : ", read-only"));
            ++row;
            const auto [source, target, files] = MakeFolders(std::to_string(row), 5, {{0, 2}});
            // The target's own label file, with entries of pictures long gone.
            tavrin::browsertest::WriteFile(target + "/own.jpg", "the target's own picture");
            BcLabelStore* store = BcLabelStore::GetInstance();
            store->Open(target.c_str());
            store->Set("own.jpg", 1, 0, false);
            store->Flush();
            AnotherCopySets(target, PictureName(1), 5, 2);
            AnotherCopySets(target, PictureName(3), 3, 0);
            AnotherCopySets(source, PictureName(4), 0, 0);  // rated once, then cleared
            const std::string targetLabels = ReadFile(target + "/TAVLabelInfo.xml");
            std::unique_ptr<tavrin::fixture::ReadOnlyPath> readOnly;
            int heldLock = -1;
            if (held) {
                BcLabelStore::SetLockWaitForTesting(0);
                heldLock = ::open((target + "/.TAVLabelInfo.xml.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_EQ(flock(heldLock, LOCK_EX), 0);
            } else {
                readOnly = std::make_unique<tavrin::fixture::ReadOnlyPath>(target + "/TAVLabelInfo.xml");
                if (!readOnly->Ok()) {
                    std::printf("[ note ] a file cannot be made read-only here\n");
                    continue;
                }
            }
            stream.Clear();
            mover = std::make_unique<BcMoveFiles>();
            ASSERT_EQ(copy ? mover->StartCopyFiles(Request(files, target)) : mover->StartMoveFiles(Request(files, target)),
                      0);
            stream.WaitFor(bfNotificationFileMoved, copy ? 3 : 2);
            mover.reset();
            BcPostRateLabelNotification(bfNotificationRatingSet, 99, 0);
            stream.WaitFor(bfNotificationRatingSet, 1);
            readOnly.reset();
            if (heldLock >= 0) {
                ::unlink((target + "/.TAVLabelInfo.xml.lock").c_str());
                ::close(heldLock);
                BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
            }

            std::vector<std::string> arrived;
            for (const std::string& name : Names(target))
                if (name.rfind("img", 0) == 0) arrived.push_back(name);
            // A copy goes without its entry; a move keeps a picture that carries one.
            EXPECT_EQ(arrived, copy ? (std::vector<std::string>{PictureName(0), PictureName(2), PictureName(4)})
                                    : (std::vector<std::string>{PictureName(2), PictureName(4)}));
            EXPECT_EQ(ReadFile(target + "/TAVLabelInfo.xml"), targetLabels);
            EXPECT_EQ(ReadLabelFile(source)[PictureName(0)], (LabelEntry{2, 2}));
            const char* told = copy   ? "Warnings/FileBrowser/LabelsNotCopied"
                               : held ? "Warnings/FileBrowser/LabelsNotMovedHeld"
                                      : "Warnings/FileBrowser/LabelsNotMovedNotWritable";
            EXPECT_EQ(stream.Messages(),
                      (std::vector<std::string>{BfFormatMessage(told, target.c_str()).GetBuffer()}));
            BcLabelStore::DeleteInstance();
        }
}

// Another program takes the source's lock file while the first file of a
// move is copied, and holds it.
std::string g_lockLaterPath;
int g_lockLaterFd = -1;
bool CopyThenHoldTheLock(int source, int destination)
{
    if (g_lockLaterFd < 0) {
        g_lockLaterFd = ::open(g_lockLaterPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (g_lockLaterFd < 0 || flock(g_lockLaterFd, LOCK_EX) != 0) return false;
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

// Stop while a move waits for a label file: the target's, held by another
// program or by this copy's own write waiting for it, or the source's,
// before the files went (to mark what leaves) or once they went. The wait
// ends at once (it would last an hour), and nothing is told: nothing moved,
// or the pictures moved with their entries.
TEST_F(BcMoveFilesTest, StopWhileALabelFileIsHeldEndsTheWaitAndTellsNothing)
{
    enum Held { kTarget, kTargetBehindOwnWrite, kSource, kSourceOnceTheFilesWent };
    int row = 0;
    for (const Held held : {kTarget, kTargetBehindOwnWrite, kSource, kSourceOnceTheFilesWent}) {
        SCOPED_TRACE(row);
        ++row;
        const auto [source, target, files] = MakeFolders(std::to_string(row), 3, {{0, 4}});
        BcLabelStore::SetLockWaitForTesting(3600 * 1000);
        tavrin::browsertest::LockWaitWatch waits;
        const bool inSource = held == kSource || held == kSourceOnceTheFilesWent;
        const std::string lockPath = (inSource ? source : target) + "/.TAVLabelInfo.xml.lock";
        int heldLock = -1;
        if (held == kSourceOnceTheFilesWent) {
            g_lockLaterPath = lockPath;
            g_lockLaterFd = -1;
            XpFileUtilTesting::SetForceCopyOnMove(true);
            XpFileUtilTesting::SetCopyStep(&CopyThenHoldTheLock);
        } else {
            heldLock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(heldLock, LOCK_EX), 0);
        }
        BcLabelStore* store = BcLabelStore::GetInstance();
        if (held == kTargetBehindOwnWrite) {
            tavrin::browsertest::WriteFile(target + "/other.jpg", "the target's own picture");
            store->Open(target.c_str());
            store->SetAndFlushInBackground("other.jpg", 2, 0, false);
            waits.Await(1);
        }
        stream.Clear();
        mover = std::make_unique<BcMoveFiles>();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
        if (held != kTargetBehindOwnWrite) waits.Await(1);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationAbortRequested, XpSharedPtr<BfObject>(), false, true)));
        stream.WaitFor(bfNotificationFileMovesEnded, 1);
        std::printf("[ figure ] a move stopped while it waited ended in %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count()));
        mover.reset();
        if (held == kSourceOnceTheFilesWent) {
            heldLock = g_lockLaterFd;
            XpFileUtilTesting::SetCopyStep(nullptr);
            XpFileUtilTesting::SetForceCopyOnMove(false);
        }
        ::unlink(lockPath.c_str());
        ::close(heldLock);
        store->WaitForWrites();
        BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
        BcLabelStore::DeleteInstance();
        BcPostRateLabelNotification(bfNotificationRatingSet, 99, 0);
        stream.WaitFor(bfNotificationRatingSet, 1);
        if (held == kSourceOnceTheFilesWent) {
            EXPECT_EQ(stream.Count(bfNotificationFileMoved), 3);
            EXPECT_EQ(ReadLabelFile(target), (std::map<std::string, LabelEntry>{{PictureName(0), {4, 2}}}));
            // What the source still holds of it is the moved picture's, and
            // shows under no other picture of that name.
            tavrin::browsertest::WriteFile(source + "/" + PictureName(0), "another picture");
            EXPECT_TRUE(tavrin::browsertest::ShownLabels(source).empty());
        } else {
            EXPECT_EQ(Names(source).size(), files.size() + 1) << "nothing moved";
            EXPECT_EQ(stream.Count(bfNotificationFileMoved), 0);
        }
        EXPECT_TRUE(stream.Messages().empty());
    }
}

// A target whose label file another program is writing when a move arrives:
// once it has finished, its entries and the moved pictures' stand side by
// side, and nothing is set aside as damaged.
TEST_F(BcMoveFilesTest, AMoveMeetingAHalfWrittenTargetFileKeepsWhatAnotherProgramWrites)
{
    const auto [source, target, files] = MakeFolders("", 3, {{0, 3}, {2, 5}});
    std::map<std::string, LabelEntry> expected;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "other" + std::to_string(i) + ".jpg";
        tavrin::browsertest::WriteFile(target + "/" + name, "another picture");
        AnotherCopySets(target, name, 1 + i % 5, i % 16);
        expected[name] = LabelEntry{1 + i % 5, i % 16};
    }
    const std::string whole = ReadFile(target + "/TAVLabelInfo.xml");
    tavrin::browsertest::WriteFile(target + "/TAVLabelInfo.xml", FirstHalf(whole));
    expected[PictureName(0)] = LabelEntry{3, 2};
    expected[PictureName(2)] = LabelEntry{5, 2};
    SettleHook hook(whole);
    ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMovesEnded, 1);
    mover.reset();
    EXPECT_GE(g_settles, 1);
    EXPECT_EQ(ReadLabelFile(target), expected);
    for (const std::string& name : Names(target)) EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
    EXPECT_TRUE(stream.Messages().empty());
}

// Another program renames an older copy of the target's label file over it
// while a batch runs, which takes away what the batch wrote there ahead of
// its pictures: before the source lets go of them, the entries are written
// there again, and nothing is lost in either folder.
std::string g_olderTarget;
std::string g_olderBytes;
int g_renameOverAt = 0;
int g_renameOverCopies = 0;
bool CopyWhileAnOlderFileIsRenamedOver(int source, int destination)
{
    if (++g_renameOverCopies == g_renameOverAt) {
        tavrin::browsertest::WriteFile(g_olderTarget + ".new", g_olderBytes);
        fs::rename(g_olderTarget + ".new", g_olderTarget);
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

TEST_F(BcMoveFilesTest, ALabelFileRenamedOverDuringABatchGetsTheBatchsEntriesAgain)
{
    const auto [source, target, files] = MakeFolders("", 4, {{0, 3}, {1, 4}, {2, 5}});
    tavrin::browsertest::WriteFile(target + "/own.jpg", "the target's own picture");
    AnotherCopySets(target, "own.jpg", 2, 1);
    g_olderTarget = target + "/TAVLabelInfo.xml";
    g_olderBytes = ReadFile(g_olderTarget);
    g_renameOverAt = 2;
    g_renameOverCopies = 0;
    MoveCopyingWith(&CopyWhileAnOlderFileIsRenamedOver, files, target);
    EXPECT_EQ(g_renameOverCopies, 4);
    EXPECT_EQ(ReadLabelFile(target), (std::map<std::string, LabelEntry>{{"own.jpg", {2, 1}},
                                                                       {PictureName(0), {3, 2}},
                                                                       {PictureName(1), {4, 2}},
                                                                       {PictureName(2), {5, 2}}}));
    EXPECT_TRUE(tavrin::browsertest::MarkedNames(target).empty());
    EXPECT_TRUE(ReadLabelFile(source).empty());
    EXPECT_TRUE(stream.Messages().empty());
}

// Another copy rates a picture in the source after the batch settled its
// entries in the target and before the source let go of them: the source
// lets go only of entries that hold what went over, so the new rating
// follows the picture instead of vanishing with its old entry.
std::string g_rateAfterSettleFolder;
void AnotherCopyRatesAfterTheTargetSettled(const XpStringT<char>&)
{
    AnotherCopySets(g_rateAfterSettleFolder, PictureName(0), 5, 8);
}

TEST_F(BcMoveFilesTest, ARatingSetInTheSourceAfterTheTargetSettledFollowsThePicture)
{
    const auto [source, target, files] = MakeFolders("", 2, {{0, 3}, {1, 4}});
    g_rateAfterSettleFolder = source;
    BcLabelStore::SetTransitHookForTesting(&AnotherCopyRatesAfterTheTargetSettled);
    ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMovesEnded, 1);
    mover.reset();
    BcLabelStore::SetTransitHookForTesting(nullptr);
    EXPECT_EQ(ReadLabelFile(target),
              (std::map<std::string, LabelEntry>{{PictureName(0), {5, 8}}, {PictureName(1), {4, 2}}}));
    EXPECT_TRUE(ReadLabelFile(source).empty());
    EXPECT_TRUE(stream.Messages().empty());
}

// A target whose label file is still half written after the pause another
// program may need (it pauses longer) is never set aside by a move: no
// picture moves, and the user hears that the ratings file cannot be read
// now. A visit of the folder that still cannot read it sets it aside with
// its bytes and says so; then moves work again.
TEST_F(BcMoveFilesTest, AMoveLeavesAnUnreadableTargetFileAloneAndAVisitSetsItAside)
{
    const auto [source, target, files] = MakeFolders("", 3, {{0, 3}});
    tavrin::browsertest::WriteFile(target + "/own.jpg", "the target's own picture");
    const std::string labels = target + "/TAVLabelInfo.xml";
    const std::string half = "<?xml version=\"1.0\"?><plist><dict><key>own.jpg</key><di";
    tavrin::browsertest::WriteFile(labels, half);
    SettleHook stillHalf("");
    MoveToTheEnd(files, target);
    EXPECT_EQ(Names(source).size(), files.size() + 1) << "every picture stayed";
    EXPECT_EQ(Names(target), (std::vector<std::string>{"TAVLabelInfo.xml", "own.jpg"}));
    EXPECT_EQ(ReadFile(labels), half);
    EXPECT_EQ(stream.Messages(),
              (std::vector<std::string>{
                  BfFormatMessage("Warnings/FileBrowser/LabelsNotMovedTargetUnreadableNoneMoved", target.c_str())
                      .GetBuffer()}));

    // The visit.
    stream.Clear();
    BcFolderFileList::Set(target.c_str(), {(target + "/own.jpg").c_str()}, true);
    BcLabelStore* store = BcLabelStore::GetInstance();
    EXPECT_EQ(store->Prune(target.c_str()), kXpIniErrBadDocument);
    store->WaitForWrites();
    std::vector<std::string> aside;
    for (const std::string& name : Names(target))
        if (name.rfind("TAVLabelInfo.xml.damaged-", 0) == 0) aside.push_back(name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(target + "/" + aside[0]), half);
    BcLabelStore::DeleteInstance();
    BcFolderFileList::Clear();

    // And the move.
    MoveToTheEnd(files, target);
    EXPECT_EQ(Names(source), (std::vector<std::string>{"TAVLabelInfo.xml"}));
    EXPECT_EQ(ReadLabelFile(target), (std::map<std::string, LabelEntry>{{PictureName(0), {3, 2}}}));
    EXPECT_EQ(stream.Messages(),
              (std::vector<std::string>{BfFormatMessage("Warnings/FileBrowser/LabelFileSetAside", labels.c_str(),
                                                        (target + "/" + aside[0]).c_str())
                                            .GetBuffer()}));
}

// A killed move left the entry of a picture that went under its name in
// the source, and a new picture took the name. Moved on before any visit of
// the source, the new picture takes nothing of that entry along, and the
// entry, no picture's any more, goes.
TEST_F(BcMoveFilesTest, APictureMovedFromANameAnotherPictureLeftTakesNothingOfItsEntry)
{
    const auto [source, target, files] = MakeFolders("", 2, {{0, 4}, {1, 2}});
    const std::string went = home.Path() + "/went.jpg";
    fs::rename(files[0], went);
    tavrin::browsertest::MarkEntry(source, PictureName(0), went);
    tavrin::browsertest::WriteFile(files[0], "a new picture under the name");
    ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMovesEnded, 1);
    mover.reset();
    EXPECT_EQ(ReadFile(target + "/" + PictureName(0)), "a new picture under the name");
    EXPECT_EQ(ReadLabelFile(target), (std::map<std::string, LabelEntry>{{PictureName(1), {2, 2}}}));
    EXPECT_TRUE(ReadLabelFile(source).empty());
    EXPECT_TRUE(stream.Messages().empty());
}

// Another program holds the source's label file past the wait as a move
// begins, so the entries of the pictures leaving cannot be marked as
// theirs: those pictures stay with their entries, the others go, and the
// user hears why.
TEST_F(BcMoveFilesTest, ASourceHeldByAnotherProgramKeepsThePicturesThatCarryAnEntry)
{
    const auto [source, target, files] = MakeFolders("", 3, {{1, 4}});
    BcLabelStore::SetLockWaitForTesting(0);
    const std::string lockPath = source + "/.TAVLabelInfo.xml.lock";
    const int held = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    MoveToTheEnd(files, target);
    ::unlink(lockPath.c_str());
    ::close(held);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    EXPECT_EQ(Names(source), (std::vector<std::string>{"TAVLabelInfo.xml", PictureName(1)}));
    EXPECT_EQ(ReadLabelFile(source), (std::map<std::string, LabelEntry>{{PictureName(1), {4, 2}}}));
    EXPECT_TRUE(tavrin::browsertest::MarkedNames(source).empty());
    EXPECT_EQ(Names(target), (std::vector<std::string>{"TAVLabelInfo.xml", PictureName(0), PictureName(2)}));
    EXPECT_TRUE(ReadLabelFile(target).empty()) << "nothing written ahead stays for the picture that stayed";
    EXPECT_TRUE(tavrin::browsertest::MarkedNames(target).empty());
    EXPECT_EQ(stream.Messages(),
              (std::vector<std::string>{
                  BfFormatMessage("Warnings/FileBrowser/LabelsNotMovedSourceHeld", source.c_str()).GetBuffer()}));
}

// A target on a disk that is full: the pictures that carry an entry stay,
// the others move, and the user hears that the disk is full (not that the
// folder is read-only).
TEST_F(BcMoveFilesTest, AFullTargetDiskIsToldAsFull)
{
    const auto [source, target, files] = MakeFolders("", 2, {{0, 3}});
    // The target's own pictures make its label file longer than the source's.
    for (int i = 0; i < 60; ++i) {
        const std::string name = "own" + std::to_string(i) + ".jpg";
        tavrin::browsertest::WriteFile(target + "/" + name, "the target's own picture");
        AnotherCopySets(target, name, 1 + i % 5, i % 16);
    }
    const std::map<std::string, LabelEntry> own = ReadLabelFile(target);
    // A disk that takes no file longer than the target's label file is now.
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(fs::file_size(target + "/TAVLabelInfo.xml"));
    ASSERT_GT(tight.rlim_cur, 2 * fs::file_size(source + "/TAVLabelInfo.xml"));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const int32_t started = mover->StartMoveFiles(Request(files, target));
    if (started == 0) stream.WaitFor(bfNotificationFileMovesEnded, 1);
    mover.reset();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(started, 0);
    BcPostRateLabelNotification(bfNotificationRatingSet, 99, 0);
    stream.WaitFor(bfNotificationRatingSet, 1);
    EXPECT_EQ(Names(source), (std::vector<std::string>{"TAVLabelInfo.xml", PictureName(0)}));
    EXPECT_EQ(ReadLabelFile(source), (std::map<std::string, LabelEntry>{{PictureName(0), {3, 2}}}));
    EXPECT_EQ(ReadLabelFile(target), own);
    EXPECT_EQ(stream.Messages(),
              (std::vector<std::string>{
                  BfFormatMessage("Warnings/FileBrowser/LabelsNotMovedFull", target.c_str()).GetBuffer()}));
}

// --- a move stopped anywhere, and another copy of the program looking on

constexpr const char* kRoleVariable = "TAVRIN_MOVE_ROLE";
constexpr int kRatedPictures = 40;

using tavrin::browsertest::RunAgain;
using tavrin::browsertest::Setting;

// Another copy of the program visiting a folder: it reads which pictures
// the folder holds and prunes its label file. It gives up on a lock file
// held by someone else at once, as it would after its wait.
void VisitAsAnotherCopy()
{
    BcLabelStore::SetLockWaitForTesting(0);
    for (const char* name : {"TAVRIN_MOVE_SOURCE", "TAVRIN_MOVE_TARGET"}) {
        const std::string folder = Setting(name);
        std::vector<XpStringT<char>> pictures;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".jpg") pictures.emplace_back(entry.path().string().c_str());
        BcFolderFileList::Set(folder.c_str(), pictures, true);
        (void)BcLabelStore::GetInstance()->Prune(folder.c_str());
    }
}

// The pictures whose entry is not in the folder where the picture is, or
// not as it was before the move.
std::vector<std::string> Misplaced(const std::string& source, const std::string& target,
                                   const std::map<std::string, tavrin::browsertest::LabelEntry>& before)
{
    const auto inSource = tavrin::browsertest::ReadLabelFile(source);
    const auto inTarget = tavrin::browsertest::ReadLabelFile(target);
    std::vector<std::string> wrong;
    for (const auto& [name, entry] : before) {
        const bool there = fs::exists(target + "/" + name) && !fs::exists(source + "/" + name);
        const auto& entries = there ? inTarget : inSource;
        if (!entries.count(name) || !(entries.at(name) == entry)) wrong.push_back(name);
    }
    return wrong;
}

// The temporary files of copies in the folder that carry this program's mark.
std::vector<std::string> MarkedCopies(const std::string& folder)
{
    std::vector<std::string> marked;
    char mark = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".tavrin-copy-", 0) == 0 &&
            getxattr(entry.path().c_str(), "user.tavrin.temporary", &mark, 1) == 1)
            marked.push_back(entry.path().filename().string());
    return marked;
}

class BcMoveFilesStopTest : public BcMoveFilesTest {
protected:
    void SetUp() override
    {
        BcMoveFilesTest::SetUp();
        source = Setting("TAVRIN_MOVE_SOURCE");
        target = Setting("TAVRIN_MOVE_TARGET");
        if (!source.empty()) return;  // a copy started by the test: the folders are there
        source = home.Path() + "/src";
        target = home.Path() + "/dst";
        files = MakeJpegFolder(source, kRatedPictures);
        fs::create_directories(target);
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(source.c_str());
        for (int i = 0; i < kRatedPictures; ++i) {
            store->Set(PictureName(i).c_str(), uint8_t(1 + i % 5), uint8_t(1 + i % 15), false);
            before[PictureName(i)] = {1 + i % 5, BcLabelStore::ToFileBits(uint8_t(1 + i % 15))};
        }
        store->Flush();
        BcLabelStore::DeleteInstance();
    }
    void TearDown() override
    {
        XpFileUtilTesting::SetForceCopyOnMove(false);
        BcLabelStore::SetTransitHookForTesting(nullptr);
        BcFolderFileList::Clear();
        BcLabelStore::DeleteInstance();
        BcMoveFilesTest::TearDown();
    }
    std::map<std::string, std::string> Folders() const
    {
        return {{"TAVRIN_MOVE_SOURCE", source}, {"TAVRIN_MOVE_TARGET", target}};
    }
    void MoveAll()
    {
        std::vector<std::string> all;
        for (int i = 0; i < kRatedPictures; ++i) all.push_back(source + "/" + PictureName(i));
        ASSERT_EQ(mover->StartMoveFiles(Request(all, target)), 0);
        stream.WaitFor(bfNotificationFileMovesEnded, 1);
    }

    std::string source;
    std::string target;
    std::vector<std::string> files;
    std::map<std::string, tavrin::browsertest::LabelEntry> before;
};

int g_copiesBeforeKill = 0;

// Copies the file; the process dies in the copy that makes the count
// zero, with part of the file written.
bool CopyUntilKilled(int source, int destination)
{
    char buffer[4096];
    const bool last = --g_copiesBeforeKill == 0;
    for (;;) {
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (write(destination, buffer, size_t(got)) != got) return false;
        if (last) kill(getpid(), SIGKILL);
    }
}

void KillInTransit(const XpStringT<char>&) { kill(getpid(), SIGKILL); }

// A move across file systems killed in the middle of a file, and between a
// batch's files and the source's label file: every picture has its entry
// in the folder where it is, and keeps it through the next visits.
TEST_F(BcMoveFilesStopTest, AMoveKilledAnywhereLeavesEveryEntryWithItsPicture)
{
    const std::string role = Setting(kRoleVariable);
    if (role == "visitor") {
        VisitAsAnotherCopy();
        return;
    }
    if (role == "mover") {
        XpFileUtilTesting::SetForceCopyOnMove(true);
        const std::string killAt = Setting("TAVRIN_MOVE_KILL_AT");
        if (killAt == "transit") {
            BcLabelStore::SetTransitHookForTesting(&KillInTransit);
        } else {
            g_copiesBeforeKill = std::atoi(killAt.c_str());
            XpFileUtilTesting::SetCopyStep(&CopyUntilKilled);
        }
        MoveAll();
        ADD_FAILURE() << "the move was not killed";
        return;
    }
    const char* const kTest = "BcMoveFilesStopTest.AMoveKilledAnywhereLeavesEveryEntryWithItsPicture";
    // In the first file, in a file of the second batch, and after the
    // first batch's files before the source lets go of their entries.
    for (const std::string killAt : {"1", "35", "transit"}) {
        SCOPED_TRACE("killed at " + killAt);
        std::map<std::string, std::string> settings = Folders();
        settings[kRoleVariable] = "mover";
        settings["TAVRIN_MOVE_KILL_AT"] = killAt;
        const int status = RunAgain(kTest, settings, home.Path() + "/mover.log");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << ReadFile(home.Path() + "/mover.log");
        const size_t arrived = size_t(std::count_if(before.begin(), before.end(), [&](const auto& picture) {
            return !fs::exists(source + "/" + picture.first);
        }));
        EXPECT_LT(arrived, size_t(kRatedPictures)) << "the move stopped midway";
        EXPECT_EQ(Misplaced(source, target, before), std::vector<std::string>{});
        // Whoever visits the folders next drops only what is really gone.
        settings[kRoleVariable] = "visitor";
        ASSERT_EQ(RunAgain(kTest, settings, home.Path() + "/visitor.log"), 0) << ReadFile(home.Path() + "/visitor.log");
        EXPECT_EQ(Misplaced(source, target, before), std::vector<std::string>{});
        // The rest of the move, started again, once the piece of the file
        // that was being copied is gone.
        for (const auto& [name, entry] : before)
            if (fs::exists(source + "/" + name)) fs::remove(target + "/" + name);
        std::vector<std::string> rest;
        for (const auto& [name, entry] : before)
            if (fs::exists(source + "/" + name)) rest.push_back(source + "/" + name);
        stream.Clear();
        ASSERT_EQ(mover->StartMoveFiles(Request(rest, target)), 0);
        stream.WaitFor(bfNotificationFileMovesEnded, 1);
        EXPECT_EQ(Misplaced(source, target, before), std::vector<std::string>{});
        EXPECT_EQ(MarkedCopies(target), std::vector<std::string>{}) << "removed when the move started again";
        // Back to where it started, for the next kill.
        for (const auto& [name, entry] : before) fs::rename(target + "/" + name, source + "/" + name);
        fs::remove(target + "/TAVLabelInfo.xml");
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(source.c_str());
        for (const auto& [name, entry] : before)
            store->Set(name.c_str(), uint8_t(entry.rate), BcLabelStore::FromFileBits(uint8_t(entry.color)), false);
        store->Flush();
        BcLabelStore::DeleteInstance();
        ASSERT_EQ(tavrin::browsertest::ReadLabelFile(source), before);
    }
}

// After a move killed anywhere, new pictures (a camera's import) are written
// under every name for which the move left an entry without its picture:
// in the target, ahead of pictures that never came, and in the source,
// behind pictures that went. None of them shows those entries, in the
// window or through the file; their folders' visits drop them, and every
// picture the move carried or left keeps its own.
TEST_F(BcMoveFilesStopTest, PicturesWrittenUnderTheNamesAKilledMoveLeftShowNothingOfIt)
{
    const char* const kKilled = "BcMoveFilesStopTest.AMoveKilledAnywhereLeavesEveryEntryWithItsPicture";
    int row = 0;
    for (const std::string killAt : {"5", "35", "transit"}) {
        SCOPED_TRACE("killed at " + killAt);
        ++row;
        const std::string from = home.Path() + "/from" + std::to_string(row);
        const std::string to = home.Path() + "/to" + std::to_string(row);
        for (const auto& [name, entry] : before) {
            fs::create_directories(from);
            fs::copy_file(source + "/" + name, from + "/" + name);
            AnotherCopySets(from, name, entry.rate, entry.color);
        }
        fs::create_directories(to);
        const std::map<std::string, std::string> settings = {{"TAVRIN_MOVE_SOURCE", from},
                                                             {"TAVRIN_MOVE_TARGET", to},
                                                             {kRoleVariable, "mover"},
                                                             {"TAVRIN_MOVE_KILL_AT", killAt}};
        const int status = RunAgain(kKilled, settings, home.Path() + "/mover.log");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << ReadFile(home.Path() + "/mover.log");
        // What killed copies left half written goes at the next move there.
        for (const auto& entry : fs::directory_iterator(to))
            if (entry.path().filename().string().rfind(".tavrin-copy-", 0) == 0) fs::remove(entry.path());
        EXPECT_EQ(Misplaced(from, to, before), std::vector<std::string>{});

        std::map<std::string, std::vector<std::string>> written;
        for (const std::string& folder : {from, to})
            for (const auto& [name, entry] : ReadLabelFile(folder))
                if (!fs::exists(folder + "/" + name)) {
                    tavrin::browsertest::WriteFile(folder + "/" + name, "a new picture " + name);
                    written[folder].push_back(name);
                }
        // Killed in a file, the target held entries ahead of pictures that
        // never came; killed after the batch's files, the source those of
        // pictures that went.
        if (killAt == "transit") {
            EXPECT_FALSE(written[from].empty());
        } else {
            EXPECT_FALSE(written[to].empty());
        }
        for (const auto& [folder, names] : written) {
            const std::map<std::string, LabelEntry> shown = tavrin::browsertest::ShownLabels(folder);
            BcLabelStore::DeleteInstance();
            BcLabelStore* store = BcLabelStore::GetInstance();
            store->Open(folder.c_str());
            for (const std::string& name : names) {
                EXPECT_EQ(shown.count(name), 0u) << folder << "/" << name;
                EXPECT_EQ(store->Get(name.c_str(), nullptr, nullptr), BcLabelStore::kStatusNoEntry) << name;
            }
            std::vector<XpStringT<char>> pictures;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().extension() == ".jpg") pictures.emplace_back(entry.path().string().c_str());
            BcFolderFileList::Set(folder.c_str(), pictures, true);
            (void)store->Prune(folder.c_str());
            store->WaitForWrites();
            const std::map<std::string, LabelEntry> after = ReadLabelFile(folder);
            for (const std::string& name : names) EXPECT_EQ(after.count(name), 0u) << folder << "/" << name;
        }
        for (const auto& [folder, names] : written)
            for (const std::string& name : names) fs::remove(folder + "/" + name);
        EXPECT_EQ(Misplaced(from, to, before), std::vector<std::string>{});
        BcLabelStore::DeleteInstance();
    }
}

std::string g_visitTest;
std::map<std::string, std::string> g_visitSettings;
std::string g_visitLog;
std::vector<std::string> g_misplacedDuringMove;
std::string g_source, g_target;
const std::map<std::string, tavrin::browsertest::LabelEntry>* g_before = nullptr;

int g_copiesSeen = 0;

// Before the bytes of some files go (the first, the second, the last of a
// batch, the first and the last of the next), another copy visits both
// folders.
bool VisitThenCopy(int source, int destination)
{
    ++g_copiesSeen;
    if (g_copiesSeen == 1 || g_copiesSeen == 2 || g_copiesSeen == 32 || g_copiesSeen == 33 ||
        g_copiesSeen == kRatedPictures) {
        if (RunAgain(g_visitTest, g_visitSettings, g_visitLog) != 0) g_misplacedDuringMove.push_back("visit failed");
        for (const std::string& name : Misplaced(g_source, g_target, *g_before)) g_misplacedDuringMove.push_back(name);
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

TEST_F(BcMoveFilesStopTest, AnotherCopyVisitingDuringTheMoveTakesNoEntryAway)
{
    const char* const kTest = "BcMoveFilesStopTest.AnotherCopyVisitingDuringTheMoveTakesNoEntryAway";
    if (Setting(kRoleVariable) == "visitor") {
        VisitAsAnotherCopy();
        return;
    }
    g_visitTest = kTest;
    g_visitSettings = Folders();
    g_visitSettings[kRoleVariable] = "visitor";
    g_visitLog = home.Path() + "/visitor.log";
    g_misplacedDuringMove.clear();
    g_copiesSeen = 0;
    g_source = source;
    g_target = target;
    g_before = &before;
    XpFileUtilTesting::SetForceCopyOnMove(true);
    XpFileUtilTesting::SetCopyStep(&VisitThenCopy);
    MoveAll();
    XpFileUtilTesting::SetCopyStep(nullptr);
    EXPECT_EQ(g_copiesSeen, kRatedPictures);
    EXPECT_EQ(g_misplacedDuringMove, std::vector<std::string>{}) << ReadFile(g_visitLog);
    EXPECT_EQ(Misplaced(source, target, before), std::vector<std::string>{});
    EXPECT_EQ(tavrin::browsertest::ReadLabelFile(target), before);
}

// --- a random run of what users, other copies and other programs do

// The label files are checked against a model after every step: each
// picture (known by the number in its bytes) with its folder, its name and
// the value given to it last, as a label file stores it (0, 0 for none).
struct ModelValue {
    int rate = 0;
    int color = 0;
    bool operator==(const ModelValue& other) const = default;
};

struct ModelPicture {
    std::string folder;
    std::string name;
    ModelValue value;
    // Out of the folders (in the Trash, or a folder elsewhere), at this path:
    // its entry waits for it, and shows again once it is back.
    std::string away;
    // A copy of another picture: taken when that one was, with its image
    // (-1: its own moment).
    int takenAs = -1;
    int version = 0;  // its image as an editor last drew it (0: as taken)
    int64_t shift = 0;  // seconds its camera's clock was corrected by since
    // Its clock corrected in place with its file's time kept: its file looks
    // unchanged, so its entry keeps the moment it saw before, and an
    // editor's later save through a new file, telling the new moment, is
    // taken for another picture. The runs save such a picture in place.
    bool shiftedInPlace = false;
    // Another name of that picture's file (a hard link): its bytes, the
    // number in them too, are that picture's (-1: a file of its own).
    int sameFileAs = -1;
};

using tavrin::browsertest::PictureBytes;

using tavrin::browsertest::PictureId;

// Another copy rating a picture of the batch being moved, while one of the
// batch's files is copied: a picture still in the source.
struct RunRatesDuringMove {
    int atCopy = 0;
    int copies = 0;
    std::string folder;
    std::vector<std::string> names;
    ModelValue value;
    int ratedId = -1;
};
RunRatesDuringMove g_runRates;

// Another program renaming an older copy of the target's label file over it
// while one of the batch's files is copied.
struct RunRenamesOver {
    int atCopy = 0;
    int copies = 0;
    std::string labels;
    std::string older;
};
RunRenamesOver g_runRenamesOver;

bool CopyWhileAnOlderLabelFileIsRenamedOver(int source, int destination)
{
    RunRenamesOver& run = g_runRenamesOver;
    if (++run.copies == run.atCopy) {
        tavrin::browsertest::WriteFile(run.labels + ".older", run.older);
        fs::rename(run.labels + ".older", run.labels);
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

// A batch that ended settled its entries in the target and let go of them
// in the source: what the other program renames over it later is a copy
// taken since (a busy machine splits a long move into several batches).
void TakeTheOlderCopyAfterTheBatch(const XpStringT<char>&)
{
    g_runRenamesOver.older = ReadFile(g_runRenamesOver.labels);
}

bool CopyWhileAnotherCopyRatesTheBatch(int source, int destination)
{
    RunRatesDuringMove& run = g_runRates;
    if (++run.copies == run.atCopy)
        for (const std::string& name : run.names) {
            const std::string path = run.folder + "/" + name;
            if (!fs::exists(path)) continue;
            run.ratedId = PictureId(ReadFile(path));
            AnotherCopySets(run.folder, name, run.value.rate, run.value.color);
            break;
        }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

// What the tools of ToolStep do.
constexpr const char* kToolSteps[] = {"clock corrected through a new file",
                                      "clock corrected in place",
                                      "clock corrected, file time kept",
                                      "clock corrected and renamed by date",
                                      "renamed by date and touched",
                                      "a burst's clock corrected, file time kept",
                                      "remounted",
                                      "two names of one file renamed",
                                      "two names of one file out and back"};

class LabelRunTest : public BcMoveFilesTest {
protected:
    void SetUp() override
    {
        BcMoveFilesTest::SetUp();
        keptPath = home.Path() + "/config/" + BcLabelStore::kKeptFileName;
    }
    void TearDown() override
    {
        BcLabelStore::SetSettleHookForTesting(nullptr);
        BcLabelStore::SetTransitHookForTesting(nullptr);
        XpFileUtilTesting::SetForceCopyOnMove(false);
        XpFileUtilTesting::SetCopyStep(nullptr);
        BcLabelStore::GetInstance()->ForgetUnsavedForTesting();
        BcLabelStore::DeleteInstance();
        BcFolderFileList::Clear();
        BcMoveFilesTest::TearDown();
    }

    // One run of `steps` steps from the seed; false, with the reason in
    // `failure`, at the first step after which a label file is wrong. With
    // `more`, further steps drawn from a second generator come between them
    // (the first draws as it did before they were added).
    bool Run(uint32_t seed, int steps, bool more, std::string* failure);
    // One of those further steps; what it did, or a failure.
    std::string MoreStep(std::string* failure);

    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    int PickMore(int count) { return std::uniform_int_distribution<int>(0, count - 1)(more); }
    ModelValue AnyValue() { return {Pick(6), Pick(16)}; }
    std::vector<int> PicturesIn(const std::string& folder) const
    {
        std::vector<int> ids;
        for (const auto& [id, picture] : model)
            if (picture.folder == folder && picture.away.empty()) ids.push_back(id);
        return ids;
    }
    int AnyPicture()
    {
        std::vector<int> present;
        for (const auto& [id, picture] : model)
            if (picture.away.empty()) present.push_back(id);
        return present[size_t(Pick(int(present.size())))];
    }
    std::string Path(int id) const { return model.at(id).folder + "/" + model.at(id).name; }
    // The moment the picture's bytes say it was taken: a copy's is its original's.
    int TakenAs(int id) const { return model.at(id).takenAs >= 0 ? model.at(id).takenAs : id; }
    // Whether another picture has its image (a copy, or its original): an
    // entry that waits for a picture that left is found again by its image,
    // and a twin arriving takes it, as the program says it does. The runs
    // take no such picture out of its folder.
    bool HasTwin(int id) const
    {
        return std::any_of(model.begin(), model.end(),
                           [&](const auto& other) { return other.first != id && SameImage(other.first, id); });
    }
    bool SameImage(int a, int b) const
    {
        return TakenAs(a) == TakenAs(b) && model.at(a).version == model.at(b).version;
    }
    void NewPicture(const std::string& folder, const std::string& name)
    {
        tavrin::browsertest::WriteFile(folder + "/" + name, PictureBytes(nextId));
        model[nextId++] = ModelPicture{folder, name, {}, {}, -1};
    }

    // What the browser does when it shows a folder.
    void Visit(const std::string& folder)
    {
        BcLabelStore::DeleteInstance();
        BcLabelStore* store = BcLabelStore::GetInstance();
        std::vector<XpStringT<char>> pictures;
        for (const int id : PicturesIn(folder)) pictures.emplace_back(Path(id).c_str());
        BcFolderFileList::Set(folder.c_str(), pictures, true);
        (void)store->Prune(folder.c_str());
        (void)store->Open(folder.c_str());
        // Its cleanup, when it could not be done at once, done meanwhile.
        store->WaitForWrites();
        openFolder = folder;
        // The pictures the browser holds, with their files as read.
        shownFiles.clear();
        followListing.clear();
        followMissing.clear();
        std::vector<BcListedFile> listed;
        if (BcListFolderPictures(folder.c_str(), &listed))
            for (const BcListedFile& file : listed)
                if (file.stamp.IsKnown()) shownFiles[XpGetFileName(file.path).GetBuffer()] = BcLookAtPicture(file.path, file.stamp);
    }
    // A picture of the folder shown as the browser read it (looked at now
    // where it holds none), as the browser tells the label store of it.
    BcPictureSeen AsRead(int id)
    {
        const auto held = shownFiles.find(model[id].name);
        return openFolder == model[id].folder && held != shownFiles.end() ? held->second
                                                                           : BcLookAtPicture(Path(id).c_str());
    }
    // The browser following the folder shown, as it does: it looks until a
    // look is settled and tells the label store what each look found.
    void FollowShown();
    // Another program at work on a folder: shown (the browser follows it)
    // or closed (the user comes back to it after the program is done),
    // where each of its pictures was before (a key pressed before the
    // browser heard of the change names it so, with the file it read), and
    // the folders it takes pictures out to.
    struct OtherProgram {
        std::string folder;
        bool shown = false;
        std::map<int, std::pair<std::string, BcPictureSeen>> before;
        std::string aside;
        std::string trash;
        bool keysBefore = true;  // whether a key may be pressed before the browser hears of the change
    };
    OtherProgram BeginOtherProgram();
    // The user comes back to the folder, or the browser follows it (a key
    // pressed now and then before it heard of the change); `what` the
    // program did, or a failure.
    std::string EndOtherProgram(const OtherProgram& run, std::string what, std::string* failure);
    // Another program renames pictures (over a name, swaps, a chain, out of
    // the folders and back, the Trash and back, the whole folder).
    std::string RenameStep(std::string* failure);
    // The tools that correct a camera's clock, rename by date and set the
    // file's time, restore a burst, remount a card or give a picture's file
    // a second name work on a folder.
    std::string ToolStep(std::string* failure);
    // A name no file of the folder has: the stem and a number.
    static std::string FreeName(const std::string& folder, const std::string& stem)
    {
        std::string name;
        for (int n = 0; name.empty() || fs::exists(folder + "/" + name); ++n) name = stem + std::to_string(n) + ".jpg";
        return name;
    }
    // The name a tool that renames by date gives the picture: when it says
    // it was taken, and a number after it where another file has that name.
    std::string DateName(int id) const
    {
        const time_t when = time_t(tavrin::browsertest::PictureTaken(TakenAs(id), model.at(id).shift));
        struct tm parts{};
        gmtime_r(&when, &parts);
        char stem[32];
        std::strftime(stem, sizeof stem, "%Y%m%d_%H%M%S", &parts);
        std::string name = std::string(stem) + ".jpg";
        for (int n = 1; name != model.at(id).name && fs::exists(model.at(id).folder + "/" + name); ++n)
            name = std::string(stem) + "-" + std::to_string(n) + ".jpg";
        return name;
    }
    // The second name of a picture's file a tool step made, once the run
    // checked what became of both: a tool that rewrites its tags writes it
    // through a new file, which parts the two names, so that no other step
    // meets two names with one set of bytes. (Deleted, it would be a twin
    // taken out of the folder, whose entry waits and takes its image's file
    // where that file's own entry never saw it.)
    std::string PartSecondName();
    // Where the step left nothing to tell which of two names of one file is
    // which picture's, the entries they show are the model's from then on.
    void TakeTheLinkedEntries();
    // The entries the window shows for the pictures of the folder shown,
    // against the model: empty when they agree.
    std::string CheckShown();
    // Draws from the generator of the step under way: the renames' or the tools'.
    int PickRename(int count) { return std::uniform_int_distribution<int>(0, count - 1)(*drawing); }
    // The user rates a picture in the folder shown; `asRead`: a key that
    // names the picture as the browser read it, as a key does in the window.
    void Rate(int id, const ModelValue& value, bool asRead = false)
    {
        if (openFolder != model[id].folder) Visit(model[id].folder);
        BcLabelStore* store = BcLabelStore::GetInstance();
        (void)store->Set(model[id].name.c_str(), uint8_t(value.rate), BcLabelStore::FromFileBits(uint8_t(value.color)),
                         false, bcLabelFields::kAll, asRead ? shownFiles[model[id].name] : BcPictureSeen());
        store->FlushInBackground();
        store->WaitForWrites();
        model[id].value = value;
    }
    void Restart()
    {
        BcLabelStore* store = BcLabelStore::GetInstance();
        (void)store->BeginQuit(0);
        store->WaitForWrites();
        BcLabelStore::DeleteInstance();
        (void)store->KeepUnsavedChanges();
        store->ForgetUnsavedForTesting();
        store->TakeKeptChanges(keptPath.c_str());
        store->WaitForWrites();
        openFolder.clear();
    }
    // The label file of the folder with one entry changed, as bytes.
    static std::string WithEntry(const std::string& folder, const std::string& name, const ModelValue& value)
    {
        XpIniDict* dict = XpIniDict::Create();
        const std::string path = folder + "/TAVLabelInfo.xml";
        if (fs::exists(path)) {
            EXPECT_EQ(dict->LoadSkippingMalformedNames(path.c_str()), 0) << path;
        }
        (void)dict->RemoveEntry(name.c_str());
        EXPECT_EQ(dict->AddEntry(name.c_str(), kXpIniTypeDict, 0), 0);
        auto* entry = dynamic_cast<XpIniDict*>(dict->GetEntry(name.c_str()));
        EXPECT_EQ(entry->AddEntry("Rate", kXpIniTypeInt, value.rate), 0);
        EXPECT_EQ(entry->AddEntry("Color", kXpIniTypeInt, value.color), 0);
        XpMemoryFile data;
        EXPECT_EQ(dict->SaveToData(&data), 0);
        XpIniDict::Delete(dict);
        return std::string(static_cast<const char*>(data.GetData()), size_t(data.GetSize()));
    }
    // Moves or copies the pictures and waits until the operation is over.
    void Transfer(const std::vector<int>& ids, const std::string& target, bool copy)
    {
        std::vector<std::string> files;
        for (const int id : ids) files.push_back(Path(id));
        mover = std::make_unique<BcMoveFiles>();
        ASSERT_EQ(copy ? mover->StartCopyFiles(Request(files, target)) : mover->StartMoveFiles(Request(files, target)),
                  0);
        mover.reset();  // waits for the operation
    }
    // Finds every picture by its bytes again after files moved: one found
    // twice (a copy, or a move killed between its copy and its delete) is
    // two pictures from then on, the second given a number of its own.
    std::string Relocate();
    // The label files against the model: empty when they agree.
    std::string Check() const;

    std::mt19937 random;
    std::mt19937 more;
    std::mt19937 renames;
    std::mt19937 tools;
    std::mt19937* drawing = &renames;
    int swaps = 0;   // another program's swaps the runs made
    int chains = 0;  // and its renumbered chains
    std::map<std::pair<int, bool>, int> toolSteps;  // the tools' steps the runs made, by kind and shown
    int inodesHandedOn = 0;  // files a tool wrote or copied given the number another picture's file had
    // Two names of one file a tool step made (the second the link), and
    // whether the step left nothing to tell which entry is which name's.
    std::pair<int, int> linked{-1, -1};
    bool linkedUndecided = false;
    std::map<std::string, BcPictureSeen> shownFiles;  // the folder shown as the browser holds it, as read
    std::vector<BcListedFile> followListing;
    std::vector<BcKnownFile> followMissing;
    std::vector<std::string> folders;
    std::map<int, ModelPicture> model;
    int nextId = 0;
    int edits = 0;  // the images editors drew in the run
    std::string openFolder;
    std::string keptPath;
};

std::string LabelRunTest::Relocate()
{
    std::map<int, std::vector<std::pair<std::string, std::string>>> found;
    for (const std::string& folder : folders)
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.' || entry.path().extension() != ".jpg") continue;
            found[PictureId(ReadFile(entry.path().string()))].emplace_back(folder, name);
        }
    std::string lost;
    struct Copy {
        ModelValue value;
        std::pair<std::string, std::string> place;
        int of;  // the picture it is a copy of
    };
    std::vector<Copy> copies;
    // Each picture keeps its place where its bytes are still there (two
    // names of one file are two pictures with one set of bytes); one that
    // is not takes the first other place of its bytes; places left over
    // are copies.
    std::map<int, std::vector<int>> byBytes;
    for (const auto& [id, picture] : model)
        if (picture.away.empty()) byBytes[picture.sameFileAs >= 0 ? picture.sameFileAs : id].push_back(id);
    for (const auto& [bytes, ids] : byBytes) {
        auto& places = found[bytes];
        std::vector<int> moved;
        for (const int id : ids) {
            const auto stayed = std::find(places.begin(), places.end(), std::make_pair(model[id].folder, model[id].name));
            if (stayed == places.end()) {
                moved.push_back(id);
                continue;
            }
            places.erase(stayed);
        }
        for (const int id : moved) {
            if (places.empty()) {
                lost += " " + std::to_string(id);
                continue;
            }
            model[id].folder = places.front().first;
            model[id].name = places.front().second;
            places.erase(places.begin());
        }
        for (const auto& place : places) copies.push_back({model[ids.front()].value, place, ids.front()});
    }
    for (const auto& [value, place, of] : copies) {
        // The same file as far as its size and time go: the entry it
        // carries belongs to it.
        const std::string path = place.first + "/" + place.second;
        struct stat was{};
        (void)::stat(path.c_str(), &was);
        // Its image is its original's, as a copy's is: only the number in its
        // tags tells it apart.
        tavrin::browsertest::WriteFile(
            path, PictureBytes(nextId, size_t(was.st_size), TakenAs(of), model[of].version, model[of].shift));
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
        model[nextId++] =
            ModelPicture{place.first, place.second, value, {}, TakenAs(of), model[of].version, model[of].shift};
    }
    return lost.empty() ? std::string() : "pictures lost:" + lost;
}

ModelValue StoredValue(const std::map<std::string, tavrin::browsertest::LabelEntry>& entries, const std::string& name)
{
    const auto entry = entries.find(name);
    return entry == entries.end() ? ModelValue{}
                                  : ModelValue{std::max(entry->second.rate, 0), std::max(entry->second.color, 0)};
}

std::string LabelRunTest::Check() const
{
    std::string wrong;
    std::map<std::string, std::map<std::string, tavrin::browsertest::LabelEntry>> files;
    // As the program shows them: an entry under a name another file took
    // is not that picture's.
    for (const std::string& folder : folders) files[folder] = tavrin::browsertest::ShownLabels(folder);
    for (const auto& [id, picture] : model) {
        if (!picture.away.empty()) continue;
        const ModelValue stored = StoredValue(files[picture.folder], picture.name);
        if (!(stored == picture.value))
            wrong += " " + picture.folder.substr(picture.folder.rfind('/') + 1) + "/" + picture.name + " holds " +
                     std::to_string(stored.rate) + "," + std::to_string(stored.color) + " not " +
                     std::to_string(picture.value.rate) + "," + std::to_string(picture.value.color) + ";";
    }
    return wrong;
}

void LabelRunTest::TakeTheLinkedEntries()
{
    if (!linkedUndecided) return;
    linkedUndecided = false;
    const auto [one, other] = linked;
    const std::map<std::string, tavrin::browsertest::LabelEntry> entries =
        tavrin::browsertest::ShownLabels(model[one].folder);
    // Each name keeps an entry of its own; which, nothing told.
    if (StoredValue(entries, model[one].name) == model[other].value &&
        StoredValue(entries, model[other].name) == model[one].value)
        std::swap(model[one].value, model[other].value);
}

bool LabelRunTest::Run(uint32_t seed, int steps, bool withMore, std::string* failure)
{
    random.seed(seed);
    more.seed(seed * 7919u + 1u);
    renames.seed(seed * 104729u + 7u);
    tools.seed(seed * 15485863u + 11u);
    folders.clear();
    model.clear();
    openFolder.clear();
    linked = {-1, -1};
    linkedUndecided = false;
    edits = 0;
    const std::string root = home.Path() + "/run" + std::to_string(seed) + (withMore ? "+" : "");
    for (const char* name : {"a", "b", "c"}) {
        folders.push_back(root + "/" + name);
        fs::create_directories(folders.back());
    }
    // Names shared between the folders, so that moves number them.
    for (const std::string& folder : folders)
        for (int n = 0; n < 4; ++n) NewPicture(folder, "p" + std::to_string(n + Pick(2) * 4) + ".jpg");
    BcLabelStore::GetInstance()->TakeKeptChanges(keptPath.c_str());
    std::string taken;
    // After each step: every picture's entry, as the folder shows it, is
    // the one it was given last, and no name shows one its picture was not given.
    const auto folderFiles = [&] {
        std::string out;
        for (const std::string& folder : folders) {
            out += "\n" + folder + ":";
            for (const auto& entry : fs::directory_iterator(folder)) out += " " + entry.path().filename().string();
            out += "\n" + ReadFile(folder + "/TAVLabelInfo.xml");
        }
        // What each picture is, as the model knows it.
        out += "\nmodel:";
        for (const auto& [id, picture] : model)
            out += "\n  " + std::to_string(id) + " " + (picture.away.empty() ? picture.folder + "/" + picture.name : picture.away) +
                   " " + std::to_string(picture.value.rate) + "," + std::to_string(picture.value.color) +
                   (picture.takenAs >= 0 ? " taken as " + std::to_string(picture.takenAs) : std::string()) +
                   (picture.version != 0 ? " edited " + std::to_string(picture.version) : std::string());
        return out;
    };
    auto checked = [&](int step, const std::string& what) {
        taken += "\n  " + std::to_string(step) + ": " + what;
        std::string wrong = Relocate();
        if (wrong.empty()) wrong = Check();
        if (wrong.empty()) return true;
        wrong += folderFiles();
        *failure = "seed " + std::to_string(seed) + ", after step " + std::to_string(step) + ":" + wrong +
                   "\nsteps:" + taken;
        return false;
    };
    // Another program's step that failed as it went.
    const auto failedIn = [&](int step, const std::string& what) {
        *failure = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + *failure + folderFiles() +
                   "\nsteps:" + taken + "\n  " + std::to_string(step) + ": " + what;
        return false;
    };
    for (int step = 0; step < steps; ++step) {
        if (withMore && PickRename(3) == 0) {
            const std::string what = RenameStep(failure);
            if (!failure->empty()) return failedIn(step, what);
            if (!what.empty() && !checked(step, what)) return false;
        }
        if (withMore && std::uniform_int_distribution<int>(0, 3)(tools) == 0) {
            drawing = &tools;
            const std::string what = ToolStep(failure);
            drawing = &renames;
            if (!failure->empty()) return failedIn(step, what);
            if (!what.empty() && !checked(step, what)) return false;
            if (linked.second >= 0 && !checked(step, PartSecondName())) return false;
        }
        if (withMore && PickMore(3) == 0) {
            const std::string what = MoreStep(failure);
            if (!failure->empty()) {
                *failure = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + *failure +
                           "\nsteps:" + taken + "\n  " + std::to_string(step) + ": " + what;
                return false;
            }
            if (!what.empty() && !checked(step, what)) return false;
        }
        const std::string& any = folders[size_t(Pick(3))];
        std::string what;
        const int kind = Pick(14);
        if (kind <= 2) {  // the user rates
            const int id = AnyPicture();
            const ModelValue value = AnyValue();
            what = "rate " + Path(id);
            Rate(id, value);
        } else if (kind <= 5) {  // a move or a copy, sometimes across disks, another copy rating meanwhile
            const std::vector<int> in = PicturesIn(any);
            std::string target = folders[size_t(Pick(3))];
            if (in.empty() || target == any) continue;
            std::vector<int> ids;
            for (const int id : in)
                if (Pick(3) != 0) ids.push_back(id);
            if (ids.empty()) ids.push_back(in[0]);
            const bool copy = kind == 5;
            const bool acrossDisks = Pick(2) == 0;
            what = std::string(copy ? "copy " : "move ") + std::to_string(ids.size()) + " " + any + " > " + target;
            XpFileUtilTesting::SetForceCopyOnMove(acrossDisks);
            g_runRates = RunRatesDuringMove{};
            if (acrossDisks && !copy && Pick(2) == 0) {
                g_runRates.atCopy = 1 + Pick(int(ids.size()));
                g_runRates.folder = any;
                for (const int id : ids) g_runRates.names.push_back(model[id].name);
                g_runRates.value = AnyValue();
                XpFileUtilTesting::SetCopyStep(&CopyWhileAnotherCopyRatesTheBatch);
                what += ", another copy rating";
            }
            Transfer(ids, target, copy);
            XpFileUtilTesting::SetCopyStep(nullptr);
            XpFileUtilTesting::SetForceCopyOnMove(false);
            if (g_runRates.ratedId >= 0) model[g_runRates.ratedId].value = g_runRates.value;
        } else if (kind == 6) {
            what = "visit " + any;
            Visit(any);
        } else if (kind == 7) {
            what = "restart";
            Restart();
        } else if (kind == 8) {  // another copy rates
            const int id = AnyPicture();
            const ModelValue value = AnyValue();
            what = "another copy rates " + Path(id);
            AnotherCopySets(model[id].folder, model[id].name, value.rate, value.color);
            model[id].value = value;
        } else if (kind == 9) {  // another program writes the whole file, in place or beside and renamed over
            const int id = AnyPicture();
            const ModelValue value = AnyValue();
            const std::string bytes = WithEntry(model[id].folder, model[id].name, value);
            const std::string labels = model[id].folder + "/TAVLabelInfo.xml";
            if (Pick(2) == 0) {
                what = "another program writes " + Path(id);
                tavrin::browsertest::WriteFile(labels, bytes);
            } else {
                what = "another program renames over " + Path(id);
                tavrin::browsertest::WriteFile(labels + ".new", bytes);
                fs::rename(labels + ".new", labels);
            }
            model[id].value = value;
        } else if (kind == 10) {  // another program half way through its write while this copy works there
            const int id = AnyPicture();
            const ModelValue value = AnyValue();
            const std::string folder = model[id].folder;
            const std::string labels = folder + "/TAVLabelInfo.xml";
            const std::string bytes = WithEntry(folder, model[id].name, value);
            tavrin::browsertest::WriteFile(labels, FirstHalf(bytes));
            model[id].value = value;
            const int inner = Pick(3);
            std::string other = folders[size_t(Pick(3))];
            // A target still half written after the pause is left alone by
            // the move (nothing moves in); a visit sets it aside.
            const bool finishesInThePause = inner == 2 ? !withMore || PickMore(2) == 0 : Pick(2) == 0;
            SettleHook hook(finishesInThePause ? bytes : "");
            what = std::string("another program half way through ") + folder + (finishesInThePause ? "" : " (slow)");
            if (inner == 0) {
                what += ", visit";
                Visit(folder);
            } else if (other != folder) {
                const bool out = inner == 1;
                const std::vector<int> from = PicturesIn(out ? folder : other);
                if (!from.empty()) {
                    what += out ? ", move out" : ", move in";
                    Transfer(from, out ? other : folder, false);
                }
            }
            // The other program ends its write, unless it did in the pause.
            if (!(finishesInThePause && g_settles > 0)) tavrin::browsertest::WriteFile(labels, bytes);
        } else if (kind == 11) {  // the user rates while another copy holds the file, and quits
            const int id = AnyPicture();
            const std::string folder = model[id].folder;
            what = "rate while held, restart " + Path(id);
            if (openFolder != folder) Visit(folder);
            const ModelValue first = AnyValue();
            AnotherCopySets(folder, model[id].name, first.rate, first.color);
            BcLabelStore::SetLockWaitForTesting(0);
            const std::string lockPath = folder + "/.TAVLabelInfo.xml.lock";
            const int held = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            EXPECT_EQ(flock(held, LOCK_EX), 0);
            Rate(id, AnyValue());
            ::unlink(lockPath.c_str());
            ::close(held);
            BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
            Restart();
        } else if (kind == 12) {  // another program deletes, renames or writes pictures
            const int what3 = Pick(3);
            if (what3 == 0 && !openFolder.empty() && !PicturesIn(openFolder).empty()) {
                // In the folder shown, which the browser follows.
                const std::vector<int> in = PicturesIn(openFolder);
                const int id = in[size_t(Pick(int(in.size())))];
                const std::string from = Path(id);
                // The browser tells the label store with the pictures it read.
                BcPictureSeen picture = AsRead(id);
                if (Pick(2) == 0 && !HasTwin(id)) {
                    what = "another program deletes " + from;
                    fs::remove(from);
                    model.erase(id);
                    BcLabelStore::GetInstance()->PicturesLeft({from.c_str()}, {}, {picture});
                } else {
                    const std::string to = openFolder + "/r" + std::to_string(nextId++) + ".jpg";
                    what = "another program renames " + from + " to " + to;
                    fs::rename(from, to);
                    model[id].name = to.substr(to.rfind('/') + 1);
                    picture.stamp = BcStampOfFile(to.c_str());
                    BcLabelStore::GetInstance()->PicturesLeft({}, {{from.c_str(), to.c_str()}}, {}, {picture});
                }
                BcLabelStore::GetInstance()->WaitForWrites();
            } else {
                // Under a name a killed move may have left an entry for, too.
                std::string name;
                for (int n = 0; name.empty() || fs::exists(any + "/" + name); ++n)
                    name = "p" + std::to_string(n) + ".jpg";
                what = "another program writes a picture " + any + "/" + name;
                NewPicture(any, name);
            }
        } else {  // a move killed anywhere
            const std::vector<int> in = PicturesIn(any);
            std::string target = folders[size_t(Pick(3))];
            if (in.empty() || target == any) continue;
            std::map<std::string, std::string> settings = {{kRoleVariable, "labelrun"},
                                                           {"TAVRIN_MOVE_RUN_TARGET", target},
                                                           {"TAVRIN_MOVE_RUN_KILL", Pick(3) == 0 ? "transit" : std::to_string(1 + Pick(int(in.size())))}};
            std::string files;
            for (const int id : in) files += Path(id) + "\n";
            settings["TAVRIN_MOVE_RUN_FILES"] = files;
            what = "move killed at " + settings["TAVRIN_MOVE_RUN_KILL"] + " " + any + " > " + target;
            const int status = RunAgain("LabelRunTest.ARandomRunKeepsEveryEntryWithItsPictureAndItsLastValue", settings,
                                        home.Path() + "/killed.log");
            if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                *failure = "the killed move failed otherwise: " + ReadFile(home.Path() + "/killed.log");
                return false;
            }
        }
        if (!checked(step, what)) return false;
    }
    return true;
}

void LabelRunTest::FollowShown()
{
    BcLabelStore* store = BcLabelStore::GetInstance();
    for (int look = 0; look < 8 && !openFolder.empty(); ++look) {
        std::vector<BcListedFile> listed;
        bool still = true;
        if (!BcListFolderPictures(openFolder.c_str(), &listed, &still)) return;
        std::vector<BcKnownFile> known;
        for (const auto& [name, stamp] : shownFiles) known.push_back({(openFolder + "/" + name).c_str(), stamp});
        const BcFolderChange change = BcDiffFolder(known, listed, followListing, followMissing, still);
        followListing = change.differing;
        followMissing = change.missing;
        std::map<std::string, BcFileStamp> listedStamps;
        for (const BcListedFile& file : listed) listedStamps[file.path.GetBuffer()] = file.stamp;
        std::vector<XpStringT<char>> gone;
        std::vector<BcPictureSeen> goneStamps, renamedStamps;
        std::vector<std::pair<XpStringT<char>, XpStringT<char>>> renamed;
        for (const XpStringT<char>& path : change.gone) {
            const std::string name = XpGetFileName(path).GetBuffer();
            gone.push_back(path);
            goneStamps.push_back(shownFiles[name]);
            shownFiles.erase(name);
        }
        std::map<std::string, BcPictureSeen> renamedTo;
        for (const BcFolderChange::Rename& rename : change.renamed) {
            renamed.emplace_back(rename.from, rename.to);
            // Its facts as read hold under its new name where only its name
            // changed; one rewritten too is read again.
            BcPictureSeen picture = shownFiles[XpGetFileName(rename.from).GetBuffer()];
            picture = picture.stamp.SameFile(rename.stamp) ? BcPictureSeen(picture)
                                                           : BcLookAtPicture(rename.to, rename.stamp);
            picture.stamp = rename.stamp;
            renamedStamps.push_back(picture);
            renamedTo[XpGetFileName(rename.to).GetBuffer()] = picture;
            shownFiles.erase(XpGetFileName(rename.from).GetBuffer());
        }
        for (const auto& [name, picture] : renamedTo) shownFiles[name] = picture;
        for (const XpStringT<char>& path : change.arrived)
            shownFiles[XpGetFileName(path).GetBuffer()] = BcLookAtPicture(path, listedStamps[path.GetBuffer()]);
        for (const XpStringT<char>& path : change.rewritten)
            shownFiles[XpGetFileName(path).GetBuffer()] = BcLookAtPicture(path, listedStamps[path.GetBuffer()]);
        if (!gone.empty() || !renamed.empty()) store->PicturesLeft(gone, renamed, goneStamps, renamedStamps);
        if (!change.arrived.empty() || !change.rewritten.empty()) store->PicturesChanged(openFolder.c_str());
        store->SettleNow(openFolder.c_str());
        store->WaitForWrites();
        if (!change.unsettled) return;
    }
}

std::string LabelRunTest::CheckShown()
{
    std::string wrong;
    BcLabelStore* store = BcLabelStore::GetInstance();
    for (const int id : PicturesIn(openFolder)) {
        uint8_t rating = 0, label = 0;
        (void)store->Get(model[id].name.c_str(), &rating, &label);
        const ModelValue shown{rating, BcLabelStore::ToFileBits(label)};
        if (!(shown == model[id].value))
            wrong += " the window shows " + model[id].name + " with " + std::to_string(shown.rate) + "," +
                     std::to_string(shown.color) + " not " + std::to_string(model[id].value.rate) + "," +
                     std::to_string(model[id].value.color) + ";";
    }
    return wrong;
}

LabelRunTest::OtherProgram LabelRunTest::BeginOtherProgram()
{
    OtherProgram run;
    const std::string root = fs::path(folders[0]).parent_path().string();
    run.aside = root + "/aside";
    run.trash = root + "/trash";
    fs::create_directories(run.aside);
    fs::create_directories(run.trash);
    // Shown (the browser follows the folder) or closed (the user comes back
    // to it after the other program is done).
    run.shown = PickRename(2) == 0;
    run.folder = run.shown && !openFolder.empty() ? openFolder : folders[size_t(PickRename(3))];
    Visit(run.folder);  // the browser shows it, its label file open
    if (!run.shown) Visit(run.folder == folders[0] ? folders[1] : folders[0]);  // the user left it
    for (const int id : PicturesIn(run.folder))
        run.before[id] = {model[id].name, shownFiles.count(model[id].name) ? shownFiles[model[id].name] : BcPictureSeen()};
    return run;
}

std::string LabelRunTest::EndOtherProgram(const OtherProgram& run, std::string what, std::string* failure)
{
    if (!run.shown) {
        Visit(run.folder);
        TakeTheLinkedEntries();
        return what;
    }
    // Now and then the user rates a renamed picture before the browser hears of it.
    for (const auto& [id, was] : run.before)
        if (model.count(id) && model[id].away.empty() && model[id].name != was.first && PickRename(3) == 0) {
            const ModelValue value{PickRename(6), PickRename(16)};
            // Not where the step said none may be pressed.
            if (!run.keysBefore) break;
            BcLabelStore* store = BcLabelStore::GetInstance();
            (void)store->Set(was.first.c_str(), uint8_t(value.rate), BcLabelStore::FromFileBits(uint8_t(value.color)),
                             false, bcLabelFields::kAll, was.second);
            store->FlushInBackground();
            store->WaitForWrites();
            model[id].value = value;
            what += ", then the user rates it under " + was.first;
            break;
        }
    FollowShown();
    TakeTheLinkedEntries();
    const std::string wrong = CheckShown();
    if (!wrong.empty()) *failure = wrong;
    return what;
}

std::string LabelRunTest::RenameStep(std::string* failure)
{
    const OtherProgram run = BeginOtherProgram();
    const std::string& folder = run.folder;
    const bool shown = run.shown;
    const std::string& aside = run.aside;
    const std::string& trash = run.trash;
    std::vector<int> in = PicturesIn(folder);
    std::vector<int> out;
    for (const auto& [id, picture] : model)
        if (!picture.away.empty() && picture.folder == folder) out.push_back(id);
    const auto freeName = [&](const std::string& stem) { return FreeName(folder, stem); };
    const auto pickIn = [&] { return in[size_t(PickRename(int(in.size())))]; };
    std::string what = std::string(shown ? "shown: " : "closed: ");
    int kind = PickRename(9);
    if (in.size() < 2 && kind <= 3) kind = 4;
    if (in.empty() && out.empty()) return {};
    if (in.empty()) kind = 5;
    switch (kind) {
    case 0: {  // renamed
        const int id = pickIn();
        const std::string to = freeName("r");
        what += "rename " + model[id].name + " > " + to;
        fs::rename(Path(id), folder + "/" + to);
        model[id].name = to;
        break;
    }
    case 1: {  // moved over another picture's name, which is gone for good
        const int id = pickIn();
        int over = pickIn();
        while (over == id) over = pickIn();
        // A copy of the picture it replaces can be told from an edit of it by
        // nothing (the same bytes, the same moment taken): that name keeps
        // its entry, as the program says it does.
        if (TakenAs(over) == TakenAs(id) || HasTwin(over)) return {};
        what += "move " + model[id].name + " over " + model[over].name;
        fs::rename(Path(id), Path(over));
        model[id].name = model[over].name;
        model.erase(over);
        break;
    }
    case 2: {  // swapped through a temporary name
        const int a = pickIn();
        int b = pickIn();
        while (b == a) b = pickIn();
        what += "swap " + model[a].name + " and " + model[b].name;
        ++swaps;
        fs::rename(Path(a), folder + "/swap.tmp");
        fs::rename(Path(b), Path(a));
        fs::rename(folder + "/swap.tmp", Path(b));
        std::swap(model[a].name, model[b].name);
        break;
    }
    case 3: {  // renumbered after one is deleted: each next takes the name before
        std::vector<int> sorted = in;
        std::sort(sorted.begin(), sorted.end(), [&](int x, int y) { return model[x].name < model[y].name; });
        const size_t first = size_t(PickRename(int(sorted.size()) - 1));
        if (TakenAs(sorted[first]) == TakenAs(sorted[first + 1]) || HasTwin(sorted[first])) return {};  // as above
        what += "delete " + model[sorted[first]].name + " and renumber those after it";
        ++chains;
        std::string name = model[sorted[first]].name;
        fs::remove(Path(sorted[first]));
        model.erase(sorted[first]);
        for (size_t i = first + 1; i < sorted.size(); ++i) {
            const std::string was = model[sorted[i]].name;
            fs::rename(Path(sorted[i]), folder + "/" + name);
            model[sorted[i]].name = name;
            name = was;
        }
        break;
    }
    case 4:
    case 5: {  // out of the folders (another program, or the Trash) and back
        size_t present = 0;
        for (const auto& [id, picture] : model) present += picture.away.empty() ? 1 : 0;
        // Some pictures stay, for the steps that pick one.
        if (!out.empty() && (kind == 5 || in.empty() || present < 4 || PickRename(2) == 0)) {
            const int id = out[size_t(PickRename(int(out.size())))];
            const std::string to = fs::exists(folder + "/" + model[id].name) ? freeName("back") : model[id].name;
            what += "back from " + model[id].away + " as " + to;
            fs::rename(model[id].away, folder + "/" + to);
            model[id].name = to;
            model[id].away.clear();
            break;
        }
        if (present < 4) return {};
        const int id = pickIn();
        if (HasTwin(id)) return {};
        const bool byTheUser = kind == 5 && shown;
        const std::string to = (kind == 5 ? trash : aside) + "/" + std::to_string(id) + ".jpg";
        what += std::string(byTheUser ? "the user deletes " : "moved out ") + model[id].name + " to " + to;
        const BcPictureSeen picture = AsRead(id);
        fs::rename(Path(id), to);
        // The user's Delete tells the label store at once, as the browser does.
        if (byTheUser) BcLabelStore::GetInstance()->PicturesLeft({Path(id).c_str()}, {}, {picture});
        model[id].away = to;
        break;
    }
    case 6: {  // an editor saves it: in place, or through a file renamed over it
        const int id = pickIn();
        // Written anew: other image data (no other edit's, not even a
        // copy's), the same moment taken.
        model[id].version = ++edits;
        const std::string bytes =
            PictureBytes(id, fs::file_size(Path(id)) + 13, TakenAs(id), model[id].version, model[id].shift);
        if (PickRename(2) == 0 || model[id].shiftedInPlace) {
            model[id].shiftedInPlace = false;
            what += "an editor saves " + model[id].name + " in place";
            std::ofstream(Path(id), std::ios::binary | std::ios::trunc) << bytes;
        } else {
            what += "an editor saves " + model[id].name + " through a file renamed over it";
            std::ofstream(folder + "/.edit.tmp", std::ios::binary) << bytes;
            fs::rename(folder + "/.edit.tmp", Path(id));
        }
        break;
    }
    default: {  // the whole folder renamed at once, through names of no picture
        what += "rename every picture";
        for (const int id : in) fs::rename(Path(id), folder + "/" + std::to_string(id) + ".renaming");
        for (const int id : in) {
            const std::string to = "w" + model[id].name;
            fs::rename(folder + "/" + std::to_string(id) + ".renaming", folder + "/" + to);
            model[id].name = to;
        }
        break;
    }
    }
    return EndOtherProgram(run, what, failure);
}

std::string LabelRunTest::ToolStep(std::string* failure)
{
    OtherProgram run = BeginOtherProgram();
    const std::string& folder = run.folder;
    const std::vector<int> in = PicturesIn(folder);
    if (in.empty()) return {};
    const std::string elsewhere = folder == folders[0] ? folders[1] : folders[0];
    // What the program saw of the folder so far: the browser follows it, or
    // the user comes and leaves again.
    const auto seen = [&] {
        if (run.shown) {
            FollowShown();
            const std::string wrong = CheckShown();
            if (!wrong.empty()) *failure = wrong;
        } else {
            Visit(folder);
            Visit(elsewhere);
        }
    };
    const auto inode = [](const std::string& path) {
        struct stat status{};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    const auto setModified = [](const std::string& path, const struct timespec& when) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, when};
        (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    // Some of the pictures (`all`: every one), and of pictures with one
    // image (a copy and its original) one at most: once two of them are both
    // rewritten, renamed or given each other's numbers, nothing tells which
    // is which. `alone`: none with a copy at all, and maybe none (a picture
    // renamed and written anew with another moment, beside an unrated copy
    // of it, is that copy as much as its new file is).
    const auto some = [&](bool all, bool alone) {
        std::vector<int> ids;
        for (const int id : in)
            if ((all || PickRename(2) == 0) && !(alone && HasTwin(id)) &&
                std::none_of(ids.begin(), ids.end(), [&](int other) { return SameImage(id, other); }))
                ids.push_back(id);
        if (ids.empty() && !alone) ids.push_back(in[size_t(PickRename(int(in.size())))]);
        return ids;
    };
    const auto names = [&](const std::vector<int>& ids) {
        std::string out;
        for (const int id : ids) out += " " + model[id].name;
        return out;
    };
    // A camera's clock corrected by `by` seconds: the picture written anew
    // with the moment its tags tell moved and its image as it was, through a
    // new file renamed over it (exiftool's way) or in place; `keepTime`: its
    // file's modification time set back as it was (exiftool -P); `byDate`:
    // its new file named by the moment now told, the old one going.
    const auto correct = [&](int id, int64_t by, bool newFile, bool keepTime, bool byDate) {
        const std::string from = Path(id);
        struct stat was{};
        (void)::stat(from.c_str(), &was);
        model[id].shift += by;
        const std::string bytes =
            PictureBytes(id, size_t(was.st_size), TakenAs(id), model[id].version, model[id].shift);
        model[id].name = byDate ? DateName(id) : model[id].name;
        const std::string path = Path(id);
        if (newFile) {
            tavrin::browsertest::WriteFile(path + "_exiftool_tmp", bytes);
            fs::rename(path + "_exiftool_tmp", path);
            if (path != from) fs::remove(from);
        } else {
            tavrin::browsertest::WriteFile(path, bytes);
        }
        if (keepTime) setModified(path, was.st_mtim);
        model[id].shiftedInPlace = model[id].shiftedInPlace || (keepTime && !newFile);
    };
    // Pictures of one size and one whole second, as a burst copied off a
    // card is: padded in their tags, in place.
    const auto makeBurst = [&](const std::vector<int>& ids) {
        size_t length = 0;
        for (const int id : ids) length = std::max(length, size_t(fs::file_size(Path(id))));
        length += size_t(PickRename(64));
        const struct timespec second = {time(nullptr) - 86400 - PickRename(86400), 0};
        for (const int id : ids) {
            tavrin::browsertest::WriteFile(
                Path(id), PictureBytes(id, length, TakenAs(id), model[id].version, model[id].shift));
            setModified(Path(id), second);
        }
        return length;
    };
    // The pictures whose files now have a number another picture's file had.
    std::map<ino_t, int> numbers;
    const auto handedOn = [&] {
        int count = 0;
        for (const int id : in)
            if (const auto was = numbers.find(inode(Path(id))); was != numbers.end() && was->second != id) ++count;
        inodesHandedOn += count;
        return count;
    };
    const int64_t by = (PickRename(2) == 0 ? 1 : -1) * (PickRename(3) == 0 ? 1800 : 3600);
    const int kind = PickRename(int(std::size(kToolSteps)));
    std::string what = std::string(run.shown ? "shown: " : "closed: ") + kToolSteps[kind];
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3: {
        const std::vector<int> ids = some(false, kind == 3);
        if (ids.empty()) return {};
        const bool newFile = kind == 0 || kind == 3 || (kind == 2 && PickRename(2) == 0);
        what += std::string(newFile ? "" : " (in place)") + " by " + std::to_string(by) + "s:" + names(ids);
        for (const int id : in) numbers[inode(Path(id))] = id;
        for (const int id : ids) correct(id, by, newFile, kind == 2, kind == 3);
        if (kind == 3) what += " >" + names(ids);
        // A key for a picture renamed so, pressed before the browser heard
        // of it, lays its value on the picture that took the number its old
        // file freed: the run presses none then.
        if (const int handed = handedOn(); handed > 0) {
            what += ", " + std::to_string(handed) + " given another's number";
            if (kind == 3) run.keysBefore = false;
        }
        break;
    }
    case 4: {  // the same file under a name and with a time by the moment it was taken
        const std::vector<int> ids = some(false, true);
        if (ids.empty()) return {};
        what += ":" + names(ids);
        for (const int id : ids) {
            const std::string from = Path(id);
            model[id].name = DateName(id);
            if (Path(id) != from) fs::rename(from, Path(id));
            setModified(Path(id), {time_t(tavrin::browsertest::PictureTaken(TakenAs(id), model[id].shift)), 0});
        }
        what += " >" + names(ids);
        break;
    }
    case 5: {  // a burst copied off a card, then its clock corrected with exiftool -P
        std::vector<int> burst = some(true, false);
        if (burst.size() < 2) return {};
        what += " of " + std::to_string(makeBurst(burst)) + " bytes:" + names(burst);
        seen();
        if (!failure->empty()) return what;
        // In the order of their numbers, so that the number one frees is
        // free for the next one's new file (as this machine's file systems
        // hand out the lowest free number).
        std::sort(burst.begin(), burst.end(), [&](int a, int b) { return inode(Path(a)) < inode(Path(b)); });
        for (const int id : in) numbers[inode(Path(id))] = id;
        for (const int id : burst) correct(id, by, true, true, false);
        what += ", " + std::to_string(handedOn()) + " given another's number";
        break;
    }
    case 6: {  // every file of the folder under a new number, its name, size and time kept
        if (PickRename(2) == 0) {
            what += ", a burst of " + std::to_string(makeBurst(some(true, false))) + " bytes before";
            seen();
            if (!failure->empty()) return what;
        }
        for (const int id : in) numbers[inode(Path(id))] = id;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        // As cp -a copies: its bytes, its permissions and its times.
        const auto copyAsIs = [](const std::string& from, const std::string& to) {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
            struct stat was{};
            (void)::stat(from.c_str(), &was);
            const struct timespec times[2] = {was.st_atim, was.st_mtim};
            (void)::utimensat(AT_FDCWD, to.c_str(), times, 0);
        };
        const std::string copy = folder + ".remounting";
        fs::create_directories(copy);
        for (const std::string& name : files) copyAsIs(folder + "/" + name, copy + "/" + name);
        // The numbers handed out anew in another order (the freed ones
        // again, as far as the file system gives them): where two pictures
        // have one image, nothing would tell them apart once their numbers
        // are traded, so only the copy is renamed back.
        bool alike = false;
        for (const int id : in) alike = alike || std::any_of(in.begin(), in.end(), [&](int other) {
                                             return other != id && SameImage(id, other);
                                         });
        if (!alike && PickRename(2) == 0) {
            what += ", numbers handed out anew";
            for (const std::string& name : files) fs::remove(folder + "/" + name);
            for (auto name = files.rbegin(); name != files.rend(); ++name)
                copyAsIs(copy + "/" + *name, folder + "/" + *name);
            fs::remove_all(copy);
        } else {
            fs::remove_all(folder);
            fs::rename(copy, folder);
        }
        what += ", " + std::to_string(handedOn()) + " given another's number";
        break;
    }
    default: {  // a second name of a picture's file, each name rated its own
        std::vector<int> alone;
        for (const int id : in)
            if (!HasTwin(id)) alone.push_back(id);
        if (alone.empty()) return {};
        const int first = alone[size_t(PickRename(int(alone.size())))];
        const int second = nextId++;
        model[second] = model[first];
        model[second].name = FreeName(folder, "link");
        model[second].takenAs = TakenAs(first);
        model[second].sameFileAs = first;
        if (::link(Path(first).c_str(), Path(second).c_str()) != 0) {
            *failure = "cannot link " + Path(first) + " as " + Path(second);
            return what;
        }
        linked = {first, second};
        // A key for one of them under a name it no longer has would name
        // the file of both.
        run.keysBefore = false;
        what += ": " + model[first].name + " and " + model[second].name;
        // The user shows the folder and rates each name its own, with keys.
        if (run.shown)
            FollowShown();
        else
            Visit(folder);
        const ModelValue one{1 + PickRename(5), PickRename(16)};
        ModelValue other = one;
        while (other == one) other = {1 + PickRename(5), PickRename(16)};
        Rate(first, one, true);
        Rate(second, other, true);
        if (const std::string wrong = CheckShown(); !wrong.empty()) {
            *failure = "rated each:" + wrong;
            return what;
        }
        if (!run.shown) Visit(elsewhere);
        if (kind == 7) {
            // At once, or one by one with the browser following each, which
            // tells which name went where.
            const bool oneByOne = run.shown && PickRename(2) == 0;
            what += oneByOne ? ", one by one" : "";
            for (const int id : {first, second}) {
                const std::string from = Path(id);
                model[id].name = FreeName(folder, "r");
                fs::rename(from, Path(id));
                if (oneByOne) FollowShown();
            }
            linkedUndecided = !oneByOne;
        } else {
            // The entries that wait for one file come back to its names in
            // either order: which is which name's, nothing tells.
            for (const int id : {first, second}) {
                model[id].away = run.aside + "/" + std::to_string(id) + ".jpg";
                fs::rename(Path(id), model[id].away);
                if (run.shown && PickRename(2) == 0) FollowShown();
            }
            for (const int id : {first, second}) {
                const std::string to = fs::exists(Path(id)) ? FreeName(folder, "back") : model[id].name;
                fs::rename(model[id].away, folder + "/" + to);
                model[id].name = to;
                model[id].away.clear();
            }
            linkedUndecided = true;
        }
        what += " >" + names({first, second});
        break;
    }
    }
    ++toolSteps[{kind, run.shown}];
    return EndOtherProgram(run, what, failure);
}

std::string LabelRunTest::PartSecondName()
{
    const int id = linked.second;
    linked = {-1, -1};
    linkedUndecided = false;
    const std::string path = Path(id);
    // Its own number in its tags, its image as it was: a copy's bytes.
    model[id].sameFileAs = -1;
    tavrin::browsertest::WriteFile(path + "_exiftool_tmp", PictureBytes(id, size_t(fs::file_size(path)), TakenAs(id),
                                                                        model[id].version, model[id].shift));
    fs::rename(path + "_exiftool_tmp", path);
    if (openFolder == model[id].folder) FollowShown();
    return "another program rewrites the tags of " + path + ", parting it from the other name";
}

std::string LabelRunTest::MoreStep(std::string* failure)
{
    BcLabelStore* store = BcLabelStore::GetInstance();
    auto pickIn = [&](const std::vector<int>& ids) { return ids[size_t(PickMore(int(ids.size())))]; };
    auto write = [&] {
        store->FlushInBackground();
        store->WaitForWrites();
    };
    const int kind = PickMore(4);
    if (kind == 0) {  // the user deletes a picture of the folder shown
        if (openFolder.empty()) Visit(folders[size_t(PickMore(3))]);
        const std::vector<int> in = PicturesIn(openFolder);
        if (in.empty()) return {};
        const int id = pickIn(in);
        if (HasTwin(id)) return {};
        const std::string path = Path(id);
        const BcPictureSeen picture = AsRead(id);
        fs::remove(path);
        store->PicturesLeft({path.c_str()}, {}, {picture});
        store->WaitForWrites();
        model.erase(id);
        return "the user deletes " + path;
    }
    if (kind == 1) {  // another copy changes one field, then a key here names the other
        const std::vector<int> all = [&] {
            std::vector<int> ids;
            for (const auto& [id, picture] : model)
                if (picture.away.empty()) ids.push_back(id);
            return ids;
        }();
        if (all.empty()) return {};
        const int id = pickIn(all);
        ModelPicture& picture = model[id];
        if (openFolder != picture.folder) Visit(picture.folder);
        uint8_t windowRating = 0, windowLabel = 0;
        (void)store->Get(picture.name.c_str(), &windowRating, &windowLabel);
        const bool labelThere = PickMore(2) == 0;
        ModelValue there = picture.value;
        if (labelThere)
            there.color = PickMore(16);
        else
            there.rate = PickMore(6);
        AnotherCopySets(picture.folder, picture.name, there.rate, there.color);
        picture.value = there;
        std::string what = "another copy sets the " + std::string(labelThere ? "label" : "rating") + " of " +
                           Path(id) + ", then a key here sets its ";
        if (labelThere) {
            const int rating = PickMore(6);
            (void)store->Set(picture.name.c_str(), uint8_t(rating), windowLabel, false, bcLabelFields::kRating);
            picture.value.rate = rating;
            what += "rating";
        } else {
            const uint8_t bit = uint8_t(1 << PickMore(4));  // a label, in memory
            const uint8_t shown = uint8_t(windowLabel ^ bit);
            (void)store->Set(picture.name.c_str(), windowRating, shown, false, bit);
            const int fileBit = BcLabelStore::ToFileBits(bit);
            picture.value.color = (picture.value.color & ~fileBit) | (BcLabelStore::ToFileBits(shown) & fileBit);
            what += "label";
        }
        write();
        return what;
    }
    if (kind == 2) {  // another copy moves pictures into the folder shown
        if (openFolder.empty()) Visit(folders[size_t(PickMore(3))]);
        const std::string from = folders[size_t(PickMore(3))];
        const std::vector<int> in = PicturesIn(from);
        if (from == openFolder || in.empty()) return {};
        std::vector<int> ids;
        for (const int id : in)
            if (PickMore(2) == 0) ids.push_back(id);
        if (ids.empty()) ids.push_back(in[0]);
        std::string files;
        for (const int id : ids) files += Path(id) + "\n";
        const int status = RunAgain("LabelRunTest.ARandomRunKeepsEveryEntryWithItsPictureAndItsLastValue",
                                    {{kRoleVariable, "labelrun"},
                                     {"TAVRIN_MOVE_RUN_TARGET", openFolder},
                                     {"TAVRIN_MOVE_RUN_KILL", "none"},
                                     {"TAVRIN_MOVE_RUN_FILES", files}},
                                    home.Path() + "/another.log");
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            *failure = "another copy's move failed: " + ReadFile(home.Path() + "/another.log");
            return "another copy moves";
        }
        const std::string lost = Relocate();
        if (!lost.empty()) {
            *failure = lost;
            return "another copy moves";
        }
        // The window reads what they came with, and a key on one of them
        // changes only its rating.
        store->Reload();
        std::string what = "another copy moves " + std::to_string(ids.size()) + " " + from + " > " + openFolder;
        for (const int id : ids) {
            const ModelPicture& picture = model[id];
            if (picture.folder != openFolder) continue;
            uint8_t rating = 0, label = 0;
            (void)store->Get(picture.name.c_str(), &rating, &label);
            if (!(ModelValue{rating, BcLabelStore::ToFileBits(label)} == picture.value)) {
                *failure = "the window shows " + picture.name + " with " + std::to_string(rating) + "," +
                           std::to_string(BcLabelStore::ToFileBits(label)) + " not " +
                           std::to_string(picture.value.rate) + "," + std::to_string(picture.value.color);
                return what;
            }
        }
        const int id = ids[size_t(PickMore(int(ids.size())))];
        if (model[id].folder == openFolder) {
            uint8_t rating = 0, label = 0;
            (void)store->Get(model[id].name.c_str(), &rating, &label);
            const int newRating = PickMore(6);
            (void)store->Set(model[id].name.c_str(), uint8_t(newRating), label, false, bcLabelFields::kRating);
            model[id].value.rate = newRating;
            write();
            what += ", then a key here rates " + model[id].name;
        }
        return what;
    }
    // A move during which another program renames an older copy of the
    // target's label file over it.
    const std::string from = folders[size_t(PickMore(3))];
    const std::string target = folders[size_t(PickMore(3))];
    const std::vector<int> in = PicturesIn(from);
    const std::string labels = target + "/TAVLabelInfo.xml";
    if (from == target || in.empty() || !fs::exists(labels)) return {};
    std::vector<int> ids;
    for (const int id : in)
        if (PickMore(3) != 0) ids.push_back(id);
    if (ids.empty()) ids.push_back(in[0]);
    g_runRenamesOver = RunRenamesOver{1 + PickMore(int(ids.size())), 0, labels, ReadFile(labels)};
    XpFileUtilTesting::SetForceCopyOnMove(true);
    XpFileUtilTesting::SetCopyStep(&CopyWhileAnOlderLabelFileIsRenamedOver);
    BcLabelStore::SetTransitHookForTesting(&TakeTheOlderCopyAfterTheBatch);
    Transfer(ids, target, false);
    BcLabelStore::SetTransitHookForTesting(nullptr);
    XpFileUtilTesting::SetCopyStep(nullptr);
    XpFileUtilTesting::SetForceCopyOnMove(false);
    return "move " + std::to_string(ids.size()) + " " + from + " > " + target +
           ", another program renaming an older label file over the target's";
}

// The seeds of every run, CI's few and any that once failed; a run of many
// more is asked for with TAVRIN_LABEL_RUN_SEEDS=first-last.
TEST_F(LabelRunTest, ARandomRunKeepsEveryEntryWithItsPictureAndItsLastValue)
{
    if (Setting(kRoleVariable) == "labelrun") {
        // A move that the test kills: at a file's copy or between a batch's
        // files and its source letting go of their entries.
        const std::string killAt = Setting("TAVRIN_MOVE_RUN_KILL");
        XpFileUtilTesting::SetForceCopyOnMove(true);
        if (killAt == "none") {
            // Another copy's move, not killed.
        } else if (killAt == "transit") {
            BcLabelStore::SetTransitHookForTesting(&KillInTransit);
        } else {
            g_copiesBeforeKill = std::atoi(killAt.c_str());
            XpFileUtilTesting::SetCopyStep(&CopyUntilKilled);
        }
        std::vector<std::string> files;
        std::istringstream lines(Setting("TAVRIN_MOVE_RUN_FILES"));
        for (std::string line; std::getline(lines, line);) files.push_back(line);
        ASSERT_EQ(mover->StartMoveFiles(Request(files, Setting("TAVRIN_MOVE_RUN_TARGET"))), 0);
        stream.WaitFor(bfNotificationFileMovesEnded, 1);
        return;  // not killed: its pictures all carried nothing, or it ended before
    }
    // 102 once found entries a killed move wrote ahead for pictures that
    // never came; 897, 3142, 5902 and 7788 pictures written later under the
    // names killed moves left entries for (run without the further steps,
    // as they first did). 24 meets the tools the others do not, shown and
    // closed.
    std::vector<uint32_t> seeds = {1, 2, 3, 102, 24};
    std::vector<std::pair<uint32_t, bool>> runs;
    const std::string asked = Setting("TAVRIN_LABEL_RUN_SEEDS");
    if (!asked.empty()) {
        seeds.clear();
        const size_t dash = asked.find('-');
        const uint32_t first = uint32_t(std::stoul(asked.substr(0, dash)));
        const uint32_t last = dash == std::string::npos ? first : uint32_t(std::stoul(asked.substr(dash + 1)));
        for (uint32_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
    } else {
        for (const uint32_t seed : {897u, 3142u, 5902u, 7788u}) runs.emplace_back(seed, false);
    }
    for (const uint32_t seed : seeds) runs.emplace_back(seed, true);
    int failed = 0;
    for (const auto& [seed, withMore] : runs) {
        std::string failure;
        if (!Run(seed, 40, withMore, &failure)) {
            ADD_FAILURE() << failure;
            if (++failed == 3) break;
        }
        BcLabelStore::GetInstance()->ForgetUnsavedForTesting();
        BcLabelStore::DeleteInstance();
    }
    std::string tooled;
    for (size_t kind = 0; kind < std::size(kToolSteps); ++kind)
        tooled += std::string(kind == 0 ? "" : "; ") + kToolSteps[kind] + " " +
                  std::to_string(toolSteps[{int(kind), true}]) + "/" + std::to_string(toolSteps[{int(kind), false}]);
    std::printf("[ figure ] random label runs: %zu runs, %d failed; another program's swaps %d, chains %d; "
                "tools, shown/closed: %s; files given another picture's number %d\n",
                runs.size(), failed, swaps, chains, tooled.c_str(), inodesHandedOn);
    // The runs CI makes meet the rare orders: a swap and a chain, and each
    // tool, shown and closed.
    if (asked.empty()) {
        EXPECT_GT(swaps, 0);
        EXPECT_GT(chains, 0);
        for (size_t kind = 0; kind < std::size(kToolSteps); ++kind)
            for (const bool shown : {true, false})
                EXPECT_GT(toolSteps[std::make_pair(int(kind), shown)], 0) << kToolSteps[kind] << (shown ? ", shown" : ", closed");
    }
}

}  // namespace
