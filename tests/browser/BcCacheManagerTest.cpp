/*
 * Exercises the picture cache from both ends: with entries built by hand from a known fill byte,
 * and with thumbnails decoded from files under the test's home. Pictures are pushed out of memory
 * into spill files and fetched back, and the tests compare pixels, identities and the files left
 * in the folder. A spill may still be under way after Add, so WaitForIdle comes before the counts.
 * An entry in use stops a spill, so tests that want a thumbnail on disk call ClearInUseFlags and
 * then add 86 fillers of 1 MiB. The damage and deletion tests store straight into the disk cache
 * instead.
 */
#include "browser/cache/BcCacheManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "browser/core/BcBrowserServices.h"
#include "browser/items/BcThumbnailItem.h"
#include "framework/app/BfApplication.h"
#include "platform/data/XpSetAside.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace {

using tavrin::browsertest::ApplicationFixture;
namespace fs = std::filesystem;

// 512 * 512 * 4 is 1048576 bytes, so a number of such pictures is also their size in MiB and can
// be compared with a byte total as n << 20.
constexpr long kMiBSide = 512;  // 512 x 512 RGBA: 1 MiB

// An entry of a picture whose every byte is `fill`.
BcCacheEntry Picture(const std::string& path, long width, long height, uint8_t fill, bool inUse = false)
{
    // The raw pixmap is handed to the cache item below and is not deleted here; later access goes
    // through the item's shared pointer.
    auto* pixmap = new XpPixmapRGBA8();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(pixmap->Create(width, height), 0);
    std::memset(pixmap->GetData(), fill, pixmap->GetDataSize());
    BcCacheEntry entry(new BcCacheItem(path.c_str(), pixmap, 0));
    entry->SetInUse(inUse);
    return entry;
}

bool Holds(const BcCacheEntry& entry, uint8_t fill)
{
    // The shared pointer keeps the pixels alive for the whole comparison, even if the entry lets
    // go of them meanwhile. A null entry, or one whose pixels are gone, counts as not holding the
    // fill.
    const XpSharedPtr<XpPixmapBase> pixmap = entry ? entry->GetPixmap() : XpSharedPtr<XpPixmapBase>();
    if (!pixmap) return false;
    const uint8_t* data = pixmap->GetData();
    // The whole buffer is compared, so one wrong byte is enough for false.
    for (size_t i = 0; i < pixmap->GetDataSize(); ++i)
        if (data[i] != fill) return false;
    return true;
}

void WriteJpeg(const std::string& path, int width, int height)
{
    // The recipe sets no picture content, so callers can rely on the dimensions but not on
    // particular pixels.
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = 80;
    const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
    tavrin::browsertest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

class BcCacheManagerTest : public ApplicationFixture {
protected:
    std::string CacheFolder() const { return Home() + "/cache/Tavrin/Cache"; }
    std::string Sample(const std::string& name)
    {
        // copy_file throws when the target exists, so a test must use a name once; that is why the
        // samples are called a.jpg, b.jpg and so on.
        const std::string path = Home() + "/" + name;
        fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Canon_40D.jpg", path);
        return path;
    }
};

TEST_F(BcCacheManagerTest, CacheFolderIsPrivateAndStartsWithoutOurOldFiles)
{
    // Everything is planted before the cache directory is first asked for, since that request does
    // the cleaning. The names cover one case each: a stale file, a foreign file, a subfolder, a
    // link, and a file one level too high.
    const std::string cache = CacheFolder();
    fs::create_directories(cache + "/ab");
    // Starting from 0755 makes the later 0700 check meaningful: an existing folder has to be
    // tightened, not just a new one created privately.
    chmod(cache.c_str(), 0755);
    tavrin::browsertest::WriteFile(cache + "/1a", "stale picture");
    tavrin::browsertest::WriteFile(cache + "/notes.txt", "not ours");
    tavrin::browsertest::WriteFile(Home() + "/cache/Tavrin/1b", "outside the cache folder");
    tavrin::browsertest::WriteFile(Home() + "/kept.txt", "a link's target");
    fs::create_symlink(Home() + "/kept.txt", cache + "/2c");

    // This copy's own folder inside it.
    const std::string own = cache + "/" + std::to_string(getpid());
    ASSERT_EQ(std::string(XpGetCacheDirectory().GetBuffer()), own);
    BcCacheManager manager;
    EXPECT_EQ(std::string(manager.GetDiskCache().GetDirectory().GetBuffer()), own);
    struct stat st;
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(cache + "/1a"));
    // is_symlink looks at the link itself; exists would follow it to kept.txt and say nothing
    // about whether the link was removed. The next check shows that the link's target was left
    // alone.
    EXPECT_FALSE(fs::is_symlink(cache + "/2c"));
    EXPECT_TRUE(fs::exists(Home() + "/kept.txt"));
    EXPECT_TRUE(fs::exists(cache + "/notes.txt"));
    EXPECT_TRUE(fs::is_directory(cache + "/ab"));
    EXPECT_TRUE(fs::exists(Home() + "/cache/Tavrin/1b"));
}

// Another copy stopped while it held the cache folder's lock: this copy
// waits only so long, spills nothing (its thumbnails stay in memory) and
// tells which folder was held, through which lock file; with the lock free
// it takes its own folder.
TEST_F(BcCacheManagerTest, ACacheLockHeldTooLongLeavesThisCopyWithoutAFolderAndIsTold)
{
    const std::string cache = XpGetCacheBaseDirectory().GetBuffer();
    ASSERT_EQ(cache, CacheFolder());
    const std::string lockPath = cache + "/.lock";
    // flock belongs to the open file description, so a second open of the same file conflicts even
    // within one process. That lets the test play the other copy without starting one.
    const int held = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // With no waiting time the held lock is reported at once. Errors kept from earlier are then
    // drained, so that the count below covers this failure alone.
    XpSetSettingsLockWait(0);
    (void)BfGetApplication()->TakeKeptErrors();
    EXPECT_STREQ(XpGetCacheDirectory().GetBuffer(), "");
    // The manager must still be constructible without a folder; its disk cache then has an empty
    // directory.
    BcCacheManager manager;
    EXPECT_STREQ(manager.GetDiskCache().GetDirectory().GetBuffer(), "");
    const std::vector<XpStringT<char>> told = BfGetApplication()->TakeKeptErrors();
    // The folder was asked for directly and a manager was built, yet one message is expected, so
    // the failure must not be reported again at each attempt.
    ASSERT_EQ(told.size(), 1u);
    const std::string message = told[0].GetBuffer();
    EXPECT_NE(message.find("“" + cache + "”"), std::string::npos) << message;
    EXPECT_NE(message.find("“" + lockPath + "”"), std::string::npos) << message;

    // Closing the descriptor releases the lock. The next request has to try again and succeed, so
    // the earlier failure must not be remembered as final.
    close(held);
    EXPECT_EQ(std::string(XpGetCacheDirectory().GetBuffer()), cache + "/" + std::to_string(getpid()));
    // The zero wait is a process-wide setting; put back here, it does not reach the tests that
    // follow.
    XpSetSettingsLockWait(-1);
    EXPECT_TRUE(BfGetApplication()->TakeKeptErrors().empty());
}

TEST_F(BcCacheManagerTest, ThumbnailIsDecodedAgainOnlyWhenTheFileChanged)
{
    BcCacheManager manager;
    const std::string path = Sample("a.jpg");
    // The 4 asks for no particular rotation. The returned entry is already marked in use, which is
    // what keeps it from being spilled while it is shown.
    const BcCacheEntry first = manager.GetThumbnail(path.c_str(), 4);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsInUse());
    EXPECT_LE(first->GetSize().cx, 160);
    EXPECT_LE(first->GetSize().cy, 160);
    EXPECT_EQ(manager.GetThumbnail(path.c_str(), 4).get(), first.get()) << "decoded once";

    // A change within the same second is a change too.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Adds a microsecond and wraps inside the second: 999999500 ns becomes 500, still a different
    // time with the same tv_sec. A comparison of whole seconds would miss the change.
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec, (st.st_mtim.tv_nsec + 1000) % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const BcCacheEntry second = manager.GetThumbnail(path.c_str(), 4);
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_FALSE(manager.Contains(first->GetId())) << "the stale entry was replaced";
    EXPECT_TRUE(manager.Contains(second->GetId()));
    // A count of one shows that the new decode took the old entry's place instead of being added
    // beside it.
    EXPECT_EQ(manager.GetMemoryEntryCount(), 1u);

    // A missing file and an undecodable one both give an empty entry. Identity 0 belongs to no
    // entry, so Contains(0) must be false as well.
    EXPECT_FALSE(manager.GetThumbnail((Home() + "/missing.jpg").c_str(), 4));
    tavrin::browsertest::WriteFile(Home() + "/broken.jpg", "not a picture");
    EXPECT_FALSE(manager.GetThumbnail((Home() + "/broken.jpg").c_str(), 4));
    EXPECT_FALSE(manager.Contains(0));
}

// A raw file whose embedded preview is all zeros still shows a picture: its small thumbnail.
TEST_F(BcCacheManagerTest, RawFileWhosePreviewDoesNotDecodeShowsItsThumbnail)
{
    vexo_quenor::fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64), built, &why))
        << why;
    std::vector<uint8_t>& b = built.bytes;
    // The bytes are put together by hand in little-endian order, so the walk does not depend on
    // the machine's byte order or on alignment.
    const auto le16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
    const auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    // The fixture is walked as a little-endian TIFF: bytes 4 to 7 give the position of the first
    // directory.
    const uint32_t ifd0 = le32(4);
    uint32_t offset = 0, length = 0;
    for (uint32_t i = 0; i < le16(ifd0); ++i) {
        // A directory is a two-byte count followed by 12-byte entries whose value lies 8 bytes in.
        // With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22 and its value at 30.
        const size_t e = ifd0 + 2 + size_t{i} * 12;
        if (le16(e) == 0x0201) offset = le32(e + 8);
        if (le16(e) == 0x0202) length = le32(e + 8);
    }
    // Guards the test itself: had the tags not been found, nothing would be zeroed and the test
    // would pass on an intact preview.
    ASSERT_GT(length, 0u);
    // The sum is made in 64 bits, because offset + length could wrap in 32 and slip past the bound
    // before the fill writes there.
    ASSERT_LE(uint64_t{offset} + length, b.size());
    std::fill(b.begin() + offset, b.begin() + offset + length, uint8_t{0});
    const std::string path = Home() + "/zeroed.KPX";
    tavrin::browsertest::WriteFile(path, std::string(b.begin(), b.end()));

    BcCacheManager manager;
    const BcCacheEntry entry = manager.GetThumbnail(path.c_str(), 4);
    ASSERT_TRUE(entry);
    EXPECT_GT(entry->GetSize().cx, 0);
    EXPECT_LE(entry->GetSize().cx, 160);
}

TEST_F(BcCacheManagerTest, RotationTurnsTheCachedPixels)
{
    // 3 x 2 pixels numbered 0..5 in their first byte.
    auto* pixmap = new XpPixmapRGBA8();
    // The rows are 0 1 2 and 3 4 5. The number goes into the first of the four bytes of a pixel,
    // hence the step of 4 here and in the reader below.
    ASSERT_EQ(pixmap->Create(3, 2), 0);
    for (int i = 0; i < 6; ++i) pixmap->GetData()[i * 4] = uint8_t(i);
    BcCacheItem item("/x.jpg", pixmap, 0);
    auto first = [&](long x, long y) {
        const XpSharedPtr<XpPixmapBase> p = item.GetPixmap();
        return int(p->GetData()[(y * p->GetWidth() + x) * 4]);
    };
    EXPECT_EQ(item.Rotate(4), 0);
    EXPECT_EQ(first(2, 0), 2) << "rotation 4 leaves the pixels";
    // The rows become 2 5, 1 4 and 0 3, so width and height change places and the old top right
    // pixel comes to the top left.
    ASSERT_EQ(item.Rotate(1), 0);  // a quarter turn anticlockwise
    EXPECT_EQ(item.GetSize().cx, 2);
    EXPECT_EQ(item.GetSize().cy, 3);
    EXPECT_EQ(first(0, 0), 2);
    EXPECT_EQ(first(1, 0), 5);
    EXPECT_EQ(first(0, 2), 0);
    // The argument is the orientation to reach, not a turn to add. The rows are now 3 0, 4 1 and 5
    // 2.
    ASSERT_EQ(item.Rotate(3), 0);  // from 1 to 3: a half turn
    EXPECT_EQ(first(0, 0), 3);
    EXPECT_EQ(first(1, 0), 0);
    // Going back to 0 must restore the first and last pixels exactly, which shows that turns do
    // not pile up errors.
    ASSERT_EQ(item.Rotate(0), 0);
    EXPECT_EQ(first(0, 0), 0);
    EXPECT_EQ(first(2, 1), 5);

    // Through the cache: the entry is turned, not decoded again.
    BcCacheManager manager;
    const std::string path = Sample("b.jpg");
    const BcCacheEntry upright = manager.GetThumbnail(path.c_str(), 4);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->GetRotation(), 0);
    const XpSizeTemplate<long> size = upright->GetSize();
    // The same pointer with width and height exchanged: the cached entry is turned in place, so a
    // holder of the earlier pointer sees the turned picture too.
    const BcCacheEntry turned = manager.GetThumbnail(path.c_str(), 1);
    EXPECT_EQ(turned.get(), upright.get());
    EXPECT_EQ(turned->GetSize().cx, size.cy);
    EXPECT_EQ(turned->GetSize().cy, size.cx);
}

TEST_F(BcCacheManagerTest, WideImagesAreDecodedAtOneEighth)
{
    BcCacheManager manager;
    // The two widths lie on either side of the limit: 1500 is still fitted to the 160 pixel box,
    // 1501 is not.
    WriteJpeg(Home() + "/w1500.jpg", 1500, 24);
    WriteJpeg(Home() + "/w1501.jpg", 1501, 24);
    const BcCacheEntry fitted = manager.GetThumbnail((Home() + "/w1500.jpg").c_str(), 4);
    const BcCacheEntry eighth = manager.GetThumbnail((Home() + "/w1501.jpg").c_str(), 4);
    ASSERT_TRUE(fitted && eighth);
    // Fitting 1500 to 160 makes the height 24 * 160 / 1500 = 2.56, which is cut to 2.
    EXPECT_EQ(fitted->GetSize().cx, 160);
    EXPECT_EQ(fitted->GetSize().cy, 2);
    // An eighth of 1501 is 187.6, rounded up to 188, and 24 / 8 is 3. This result is wider than
    // 160, so callers cannot take 160 as a bound for every thumbnail.
    EXPECT_EQ(eighth->GetSize().cx, 188);
    EXPECT_EQ(eighth->GetSize().cy, 3);
}

TEST_F(BcCacheManagerTest, SpillMovesTheOldEntriesUpToTheFirstInUse)
{
    BcCacheManager manager;
    // The fills are 1, 2 and 3, so a picture read back can be told from its neighbours.
    for (int i = 0; i < 3; ++i) manager.Add(Picture("/old" + std::to_string(i), kMiBSide, kMiBSide, uint8_t(i + 1)));
    manager.Add(Picture("/shown", kMiBSide, kMiBSide, 9, true));
    // Makes 3 + 1 + 82 = 86 MiB in all. The three old entries go to disk, the fourth is in use and
    // ends the spill, and 83 MiB stay in memory although newer entries could have gone.
    for (int i = 0; i < 82; ++i) manager.Add(Picture("/new" + std::to_string(i), kMiBSide, kMiBSide, 0x40));
    manager.WaitForIdle();
    EXPECT_EQ(manager.GetDiskCache().GetEntryCount(), 3u);
    EXPECT_EQ(manager.GetDiskCache().GetDiskBytes(), 3u << 20);
    EXPECT_EQ(manager.GetMemoryBytes(), 83u << 20);

    // Find fetches a spilled picture back into memory under the same path. Once read, its file is
    // deleted and the disk count falls from 3 to 2, so a picture is not kept in both places.
    const BcCacheEntry back = manager.Find("/old1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(Holds(back, 2));
    EXPECT_TRUE(manager.Contains(back->GetId()));
    EXPECT_FALSE(fs::exists(manager.GetDiskCache().GetFilePath(back->GetId()).GetBuffer())) << "its file goes";
    EXPECT_EQ(manager.GetDiskCache().GetEntryCount(), 2u);
}

TEST_F(BcCacheManagerTest, IdentitiesWrapWithoutMixingSpilledPictures)
{
    BcCacheManager manager;
    // The early pictures carry fills 0 to 89 and the late ones 100 to 189. The ranges do not meet,
    // so a picture returned for the wrong entry is noticed.
    for (int i = 0; i < 90; ++i) manager.Add(Picture("/early" + std::to_string(i), kMiBSide, kMiBSide, uint8_t(i)));
    manager.WaitForIdle();
    EXPECT_LE(manager.GetMemoryBytes(), BcCacheManager::kLimitBytes);
    ASSERT_GE(manager.GetDiskCache().GetEntryCount(), 5u);

    // More stores than there are identities: the counter starts again.
    int wraps = 0;
    int32_t last = 0;
    for (int i = 0; i < 65600; ++i) {
        // The identity is given when the item is made, before Add, so it can be watched here. The
        // paths repeat after 16, and the pictures are one pixel each, so the loop uses up
        // identities without filling memory.
        const BcCacheEntry tiny = Picture("/tiny" + std::to_string(i % 16), 1, 1, 7);
        ASSERT_NE(tiny->GetId(), 0);
        // An identity lower than the one before marks a restart of the counter; exactly one is
        // expected over the loop.
        if (tiny->GetId() < last) ++wraps;
        last = tiny->GetId();
        manager.Add(tiny);
    }
    EXPECT_EQ(wraps, 1);

    // Spill files are found by identity. A second round of large pictures after the restart would
    // overwrite an early picture's file if an identity still in use were given out again.
    for (int i = 0; i < 90; ++i)
        manager.Add(Picture("/late" + std::to_string(i), kMiBSide, kMiBSide, uint8_t(100 + i)));
    manager.WaitForIdle();
    EXPECT_LE(manager.GetMemoryBytes(), BcCacheManager::kLimitBytes);

    // Each Find may bring a picture back and push others out, so all 180 are fetched while the
    // spill files keep changing. The limit is checked once more after that.
    for (int i = 0; i < 90; ++i) {
        const BcCacheEntry early = manager.Find(("/early" + std::to_string(i)).c_str());
        ASSERT_TRUE(early) << i;
        EXPECT_TRUE(Holds(early, uint8_t(i))) << "early " << i;
        const BcCacheEntry late = manager.Find(("/late" + std::to_string(i)).c_str());
        ASSERT_TRUE(late) << i;
        EXPECT_TRUE(Holds(late, uint8_t(100 + i))) << "late " << i;
    }
    manager.WaitForIdle();
    EXPECT_LE(manager.GetMemoryBytes(), BcCacheManager::kLimitBytes);
}

TEST_F(BcCacheManagerTest, LostDiskFileMeansDecodingAgain)
{
    BcCacheManager manager;
    const std::string path = Sample("c.jpg");
    const BcCacheEntry first = manager.GetThumbnail(path.c_str(), 4);
    ASSERT_TRUE(first);
    const XpSizeTemplate<long> size = first->GetSize();
    // GetThumbnail marked the entry as in use, and it is the oldest one. Without this call it
    // would hold up the spill and stay in memory.
    manager.ClearInUseFlags();
    for (int i = 0; i < 86; ++i) manager.Add(Picture("/fill" + std::to_string(i), kMiBSide, kMiBSide, 1));
    manager.WaitForIdle();
    ASSERT_FALSE(manager.Contains(first->GetId())) << "the thumbnail went to disk";
    const std::string file = manager.GetDiskCache().GetFilePath(first->GetId()).GetBuffer();
    ASSERT_TRUE(fs::exists(file));
    // The cache still has the entry on record, but its file is gone. GetThumbnail must then fall
    // back to the picture file and not return an entry without pixels.
    fs::remove(file);

    const BcCacheEntry again = manager.GetThumbnail(path.c_str(), 4);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->HasPixmap());
    EXPECT_EQ(again->GetSize().cx, size.cx);
    EXPECT_EQ(again->GetSize().cy, size.cy);
}

// A spill file damaged or replaced without a change of length is never read
// back as the entry's picture.
TEST_F(BcCacheManagerTest, ADamagedSpillFileIsNotReadBack)
{
    BcCacheManager manager;
    BcDiskCache& disk = manager.GetDiskCache();
    // Stored first and left alone, to serve as the source of a well-formed file with the wrong
    // identity and, at the end, as proof that intact files are still read.
    const BcCacheEntry other = Picture("/other", 64, 64, 0x11);
    ASSERT_TRUE(disk.Store(other));
    const std::string otherFile = disk.GetFilePath(other->GetId()).GetBuffer();
    const size_t header = BcDiskCache::kFileHeaderBytes;
    const size_t length = header + 64 * 64 * 4;
    // Writes over bytes without truncating, so the file length stays the same and a check of the
    // length alone could not notice the damage.
    auto patch = [](const std::string& file, size_t offset, const std::string& bytes) {
        const int fd = open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
        close(fd);
    };
    // Inverts bytes in place.
    auto flip = [&](const std::string& file, size_t offset, size_t count) {
        // Inverting changes a byte whatever its value was; writing a fixed value might happen to
        // match what is there.
        std::string bytes = tavrin::browsertest::ReadFile(file).substr(offset, count);
        for (char& c : bytes) c = char(~c);
        patch(file, offset, bytes);
    };
    // 32 * 128 and 64 * 64 are both 4096 pixels, so the file would still have the right size for
    // the false shape.
    uint32_t wide = 32, tall = 128;  // the same byte length in another shape
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"a pixel", [&](const std::string& f) { flip(f, header + 1000, 1); }},
        {"the last pixel byte", [&](const std::string& f) { flip(f, length - 1, 1); }},
        {"the mark", [&](const std::string& f) { flip(f, 0, 1); }},
        {"the identity", [&](const std::string& f) { flip(f, 8, 1); }},
        {"the shape", [&](const std::string& f) {
             patch(f, 12, std::string(reinterpret_cast<const char*>(&wide), 4));
             patch(f, 16, std::string(reinterpret_cast<const char*>(&tall), 4));
         }},
        {"the digest", [&](const std::string& f) { flip(f, 40, 2); }},
        {"another entry's file", [&](const std::string& f) { fs::copy_file(otherFile, f, fs::copy_options::overwrite_existing); }},
        {"cut short", [&](const std::string& f) { fs::resize_file(f, length - 4); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/damaged" + std::to_string(n++);
        const BcCacheEntry entry = Picture(path, 64, 64, 0x22);
        // Store is called directly, without Add, so the picture exists only in its file and Find
        // has to read it.
        ASSERT_TRUE(disk.Store(entry)) << c.name;
        const std::string file = disk.GetFilePath(entry->GetId()).GetBuffer();
        // Header plus 64 * 64 * 4 = 16384 pixel bytes. The offsets used by the damage cases rest
        // on this layout.
        ASSERT_EQ(fs::file_size(file), length) << c.name;
        c.damage(file);
        // A rejected file is also deleted, so the same damage is not met again on the next
        // request.
        EXPECT_FALSE(manager.Find(path.c_str())) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    EXPECT_TRUE(Holds(manager.Find("/other"), 0x11)) << "an intact file reads back";

    // A thumbnail whose spill file was damaged is decoded again, not shown.
    const std::string sample = Sample("d.jpg");
    const BcCacheEntry first = manager.GetThumbnail(sample.c_str(), 4);
    ASSERT_TRUE(first);
    const XpSharedPtr<XpPixmapBase> decoded = first->GetPixmap();
    // A copy of the bytes is taken now, because the entry gives up its pixels when it is spilled.
    const std::string pixels(reinterpret_cast<const char*>(decoded->GetData()), decoded->GetDataSize());
    manager.ClearInUseFlags();
    for (int i = 0; i < 86; ++i) manager.Add(Picture("/fill" + std::to_string(i), kMiBSide, kMiBSide, 1));
    manager.WaitForIdle();
    ASSERT_FALSE(manager.Contains(first->GetId())) << "the thumbnail went to disk";
    // Three pixel bytes are changed behind the header. Equal pixels at the end can then only come
    // from decoding the sample again.
    flip(disk.GetFilePath(first->GetId()).GetBuffer(), header + 8, 3);
    const BcCacheEntry again = manager.GetThumbnail(sample.c_str(), 4);
    ASSERT_TRUE(again);
    const XpSharedPtr<XpPixmapBase> shown = again->GetPixmap();
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown->GetData()), shown->GetDataSize()), pixels);
}

TEST_F(BcCacheManagerTest, DeletionPassAndDestructionRemoveOnlyTheirFiles)
{
    const std::string cache = CacheFolder();
    std::vector<std::string> files;
    {
        auto manager = std::make_unique<BcCacheManager>();
        // Lies in the shared cache folder, one level above this copy's own, and must outlive both
        // the deletion pass and the manager.
        tavrin::browsertest::WriteFile(cache + "/notes.txt", "not ours");
        BcDiskCache& disk = manager->GetDiskCache();
        for (int i = 0; i < 3; ++i) {
            const BcCacheEntry entry = Picture("/d" + std::to_string(i), 64, 64, 3);
            ASSERT_TRUE(disk.Store(entry));
            // Storing moves the picture: after a successful Store the entry has no pixels in
            // memory.
            EXPECT_FALSE(entry->HasPixmap());
            files.push_back(disk.GetFilePath(entry->GetId()).GetBuffer());
            EXPECT_EQ(fs::file_size(files.back()), BcDiskCache::kFileHeaderBytes + 64u * 64u * 4u);
        }
        // Less than one pass's worth: every file goes.
        disk.DeleteCacheThread();
        EXPECT_EQ(disk.GetEntryCount(), 0u);
        for (const std::string& file : files) EXPECT_FALSE(fs::exists(file));

        files.clear();
        // A second batch is left on disk on purpose, so that the manager's destructor has files to
        // remove. The list of paths lives outside the block and can be checked after the manager
        // is gone.
        for (int i = 0; i < 2; ++i) {
            const BcCacheEntry entry = Picture("/e" + std::to_string(i), 64, 64, 4);
            ASSERT_TRUE(disk.Store(entry));
            files.push_back(disk.GetFilePath(entry->GetId()).GetBuffer());
        }
    }
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::exists(cache + "/notes.txt"));
}

// The item names the cache's picture without owning it: once the entry moves
// to disk its pixels are freed, and the item fetches them back when asked.
TEST_F(BcCacheManagerTest, AnItemDoesNotKeepAPictureThatMovedToDiskAlive)
{
    struct Services : IBcBrowserServices {
        IBcThumbnailCache* GetThumbnailCache() override { return cache; }
        IBcThumbnailCache* cache = nullptr;
    } services;
    BcCacheManager manager;
    services.cache = &manager;
    // The item reaches the cache through this global, which points at locals of the test; it is
    // therefore set back to null before they go out of scope.
    BcSetBrowserServices(&services);
    XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, 0));
    item->SetPath(Sample("shown.jpg").c_str());
    item->LoadThumbnail();
    // Only a weak pointer is kept, since a shared one held by the test would itself keep the
    // pixels alive and hide the result. The temporaries from lock() end with their statements.
    XpWeakPtr<XpPixmapBase> picture = item->GetThumbnailPixmap();
    ASSERT_TRUE(picture.lock());
    const long width = picture.lock()->GetWidth();

    manager.ClearInUseFlags();
    for (int i = 0; i < 86; ++i) manager.Add(Picture("/later" + std::to_string(i), kMiBSide, kMiBSide, 5));
    manager.WaitForIdle();
    EXPECT_FALSE(picture.lock()) << "the spilled pixels are freed";
    // Asking for the pixmap does not load it. After a spill the item reports no thumbnail until
    // LoadThumbnail is called again.
    EXPECT_FALSE(item->GetThumbnailPixmap());
    EXPECT_FALSE(item->HasThumbnail());

    item->LoadThumbnail();
    const XpSharedPtr<XpPixmapBase> back = item->GetThumbnailPixmap();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetWidth(), width);
    BcSetBrowserServices(nullptr);
}

}  // namespace
