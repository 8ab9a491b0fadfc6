#include "browser/files/BcMoveFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/ReadOnlyPath.h"

namespace {

namespace fs = std::filesystem;
using tavrin::browsertest::MakeJpegFolder;
using tavrin::browsertest::PictureName;
using tavrin::browsertest::ReadFile;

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
    void WaitFor(int32_t code, int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return std::count(codes.begin(), codes.end(), code) >= count; });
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
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int32_t> codes;
    std::vector<std::string> messages;
};

class BcMoveFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    }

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
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (write(destination, buffer, size_t(got)) != got) return false;
    }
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
    using tavrin::browsertest::LabelEntry;
    using tavrin::browsertest::ReadLabelFile;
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
            store->Set("img0000.jpg", 3, 2, false);         // the target's own picture
            store->Set("img0001 (1).jpg", 4, 0, false);     // a picture long gone
            store->Set(PictureName(10).c_str(), 2, 2, false);      // another
            store->Flush();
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

TEST_F(BcMoveFilesTest, ATargetWhoseLabelsCannotBeWrittenLeavesThemInTheSourceAndSaysSo)
{
    using tavrin::browsertest::ReadLabelFile;
    const std::string source = home.Path() + "/src";
    const std::string target = home.Path() + "/dst";
    const std::vector<std::string> files = MakeJpegFolder(source, 3);
    fs::create_directories(target);
    // The target's label file belongs to something that is not this program.
    const std::string foreign = "<?xml version=\"1.0\"?><plist><dict><key>a.jpg</key><dict>\x01 broken";
    tavrin::browsertest::WriteFile(target + "/TAVLabelInfo.xml", foreign);
    {
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(source.c_str());
        for (int i = 0; i < 3; ++i) store->Set(PictureName(i).c_str(), uint8_t(i + 1), 8, false);
        store->Flush();
        BcLabelStore::DeleteInstance();
    }
    const auto before = ReadLabelFile(source);
    ASSERT_EQ(before.size(), 3u);

    ASSERT_EQ(mover->StartMoveFiles(Request(files, target)), 0);
    stream.WaitFor(bfNotificationFileMovesEnded, 1);
    mover.reset();
    // What was posted before this has been delivered once this arrives.
    BcPostRateLabelNotification(bfNotificationRatingSet, 99, 0);
    stream.WaitFor(bfNotificationRatingSet, 1);
    EXPECT_EQ(Names(source), (std::vector<std::string>{"TAVLabelInfo.xml"})) << "the pictures moved";
    EXPECT_EQ(ReadFile(target + "/TAVLabelInfo.xml"), foreign);
    EXPECT_EQ(ReadLabelFile(source), before);
    ASSERT_EQ(stream.Messages().size(), 1u);
    EXPECT_EQ(stream.Messages()[0],
              BfFormatMessage("Warnings/FileBrowser/LabelsNotMoved", target.c_str()).GetBuffer());
    BcLabelStore::DeleteInstance();
}

}  // namespace
