/*
 * Tests the thumbnail item of a picture browser: its placement in a cell, its stars and label
 * boxes, its rating, label and rotation, and the caption made from its facts. Most tests share a
 * fixture that writes a file, puts an item on it and then looks at three places: the item itself,
 * the label store or the file, and the notifications an observer recorded. Pictures come from a
 * cache the tests control, so most files need not be real images. An item generally needs its cell
 * origin, placed buttons and a loaded thumbnail, in that order, before a click has an effect. The
 * editor and caption tests at the end do without the fixture.
 */
#include "browser/items/BcThumbnailItem.h"

#include <gtest/gtest.h>

#include "browser/items/BcOrientation.h"
#include "browser/items/BcThumbnailCaption.h"
#include "browser/items/BcThumbnailGeometry.h"
#include "document/manager/BfDocumentManager.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/JpegFixtureWriter.h"

namespace {

using browser_test::BrowserTest;
using browser_test::Hub;

// A small real JPEG carrying the EXIF block of the recipe.
std::vector<uint8_t> ExifJpeg(const imageio_fixture::ExifRecipe& recipe)
{
    // An EXIF block in a JPEG starts with "Exif" and two zero bytes; the TIFF data follows
    // directly.
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(recipe);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    vexo_quenor::fixture::JpegFixtureRecipe jpeg;
    // 0xE1 is the APP1 marker, the segment in which JPEG files carry EXIF.
    jpeg.segments.push_back({0xE1, app1});
    return vexo_quenor::fixture::EncodeJpeg(jpeg);
}

class BcThumbnailItemTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // The compact metrics: cells of 162 x 162.
        BcSetThumbnailMetrics(BfGetApplication()->GetThumbnailLayout(), false);
        // Reads back the set just chosen. Tests that place buttons pass this copy, so it has to
        // match the layout in use.
        BcGetThumbnailMetrics(metrics);
    }

    // An item on a readable file of the temporary folder.
    XpSharedPtr<BcThumbnailItem> MakeItem(const std::string& name, const std::vector<uint8_t>& bytes = {1, 2, 3})
    {
        const std::string path = folder.File(name);
        // The file is written before the item gets its path, so the item does not meet a missing
        // one. The default three bytes are no image; the picture comes from the cache.
        imageio_fixture::WriteFileBytes(path, bytes);
        XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(&labels, &stars, 3));
        item->SetPath(path.c_str());
        return item;
    }

    tavrin::fixture::TempFolder folder;
    // The items hold pointers to these two managers. Items local to a test are gone before the
    // fixture's members are destroyed.
    BcPixmapButtonManager labels{BcPixmapButtonManager::kModeLabel};
    BcPixmapButtonManager stars{BcPixmapButtonManager::kModeRating};
    int32_t metrics[20];
};

TEST_F(BcThumbnailItemTest, NameRatingAndFactsDefaults)
{
    XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(&labels, &stars, 0));
    item->SetPath("/nowhere/a:b.jpg");
    EXPECT_EQ(item->GetDisplayName(), "a:b.jpg");  // shown as named, never as "a/b.jpg"
    EXPECT_TRUE(item->IsUnreadable());
    // A missing date is one blank here, not an empty string, so a test for emptiness would take it
    // for a date.
    EXPECT_EQ(item->GetDateTaken(), " ");

    // Ratings are clamped to 0 to 5: 7 becomes 5, and -2 below becomes 0.
    item->SetRating(7, false, false, false);
    EXPECT_EQ(item->GetStoredRating(), 5);
    EXPECT_EQ(item->GetRating(), 5);
    item->SetRating(-2, false, false, false);
    EXPECT_EQ(item->GetStoredRating(), 0);
    // Label n is bit n + 1, so red is 2, yellow 4 and green 8. 8 | 2 is 10, red and green, which
    // is the number the store holds below.
    item->SetLabel(8 | 2, false, false);
    EXPECT_TRUE(item->IsLabelOn(0));
    EXPECT_FALSE(item->IsLabelOn(1));
    EXPECT_TRUE(item->IsLabelOn(2));
    // The store keeps it under the file name, which holds no path separator.
    const auto entries = services.labelStore.Entries();
    ASSERT_EQ(entries.count("a:b.jpg"), 1u);
    EXPECT_EQ(entries.at("a:b.jpg").rating, 0);
    EXPECT_EQ(entries.at("a:b.jpg").label, 10);

    EXPECT_FALSE(BcThumbnailItem::IsValid(XpSharedPtr<BcThumbnailItem>()));
    EXPECT_TRUE(BcThumbnailItem::IsValid(item));
    // An item can still be referenced after its removal; IsValid is false then, just as for a null
    // pointer.
    item->SetRemoved(true);
    EXPECT_FALSE(BcThumbnailItem::IsValid(item.get()));
}

TEST_F(BcThumbnailItemTest, ThumbnailIsFittedCentredAndAnnounced)
{
    struct Case {
        long width, height;
        bool full;
        long drawnWidth, drawnHeight;
    };
    // The picture is scaled by the smaller of the two ratios and the other side is cut to a whole
    // number. 2000 x 3000 in a 204 x 152 cell is limited by the height: 152 / 3000 * 2000 is
    // 101.3, so 101. Small pictures are enlarged too: 160 x 120 fills the 162 wide cell and gets
    // 121.5, so 121, in height.
    const Case cases[] = {
        {3000, 2000, true, 204, 136},
        {2000, 3000, true, 101, 152},
        {160, 120, false, 162, 121},
        {120, 160, false, 121, 162},
    };
    for (const Case& c : cases) {
        BcSetThumbnailMetrics(BfGetApplication()->GetThumbnailLayout(), c.full);
        services.cache.SetPictureSize(c.width, c.height);
        XpSharedPtr<BcThumbnailItem> item = MakeItem("p.jpg");
        item->SetCellOrigin(XpPointTemplate<long>(30, 10));
        // The recorder keeps the notifications of earlier cases, so the wait below looks for a
        // rise over this count, not for a fixed number.
        const int before = observer.recorder.Count(bfNotificationThumbnailLoaded);
        item->LoadThumbnail();
        ASSERT_TRUE(item->HasThumbnail());
        const long cellWidth = c.full ? 204 : 162, cellHeight = c.full ? 152 : 162;
        // Centring uses whole numbers as well. For 2000 x 3000 the left edge is 30 + (204 - 101) /
        // 2 = 81, with the odd unit going to the right side.
        EXPECT_EQ(item->GetThumbnailRect(),
                  XpRectTemplate<long>(30 + (cellWidth - c.drawnWidth) / 2, 10 + (cellHeight - c.drawnHeight) / 2,
                                       30 + (cellWidth - c.drawnWidth) / 2 + c.drawnWidth,
                                       10 + (cellHeight - c.drawnHeight) / 2 + c.drawnHeight))
            << c.width << "x" << c.height;
        ASSERT_TRUE(Hub().WaitUntil([&] { return observer.recorder.Count(bfNotificationThumbnailLoaded) > before; }));
        const browser_test::Seen seen = observer.recorder.WithCode(bfNotificationThumbnailLoaded).back();
        EXPECT_EQ(seen.type, bfNotificationTypeThumbnail);
        EXPECT_TRUE(seen.synchronous);
        EXPECT_FALSE(seen.broadcast);
        EXPECT_EQ(seen.value, 3u);  // the display index
    }
}

TEST_F(BcThumbnailItemTest, ThumbnailRectangleEdgesAndDroppedPictures)
{
    XpSharedPtr<BcThumbnailItem> item = MakeItem("q.jpg");
    item->SetCellOrigin(XpPointTemplate<long>(0, 0));
    item->SetThumbnailSize(100, 50);
    const XpRectTemplate<long> r = item->GetThumbnailRect();
    // Centred in the 162 x 162 cell: (162 - 100) / 2 is 31 and (162 - 50) / 2 is 56.
    EXPECT_EQ(r, XpRectTemplate<long>(31, 56, 131, 106));
    // All four corners count as inside, so the right and bottom edges belong to the thumbnail.
    // This differs from CBcPixmapButton::HitTest, which leaves them out.
    for (const XpPointTemplate<long>& p : {XpPointTemplate<long>(31, 56), XpPointTemplate<long>(131, 56),
                                           XpPointTemplate<long>(31, 106), XpPointTemplate<long>(131, 106)})
        EXPECT_TRUE(item->PtInThumbnail(p)) << p.x << "," << p.y;
    EXPECT_FALSE(item->PtInThumbnail({30, 56}));
    EXPECT_FALSE(item->PtInThumbnail({131, 107}));

    // A picture the cache has dropped is forgotten before drawing.
    item->LoadThumbnail();
    ASSERT_TRUE(item->GetThumbnailPixmap());
    services.cache.Drop(item->GetCacheId());
    // The item does not learn of the drop by itself; this call finds the picture gone and resets
    // the cache id to 0.
    item->UpdateThumbnailRect();
    EXPECT_FALSE(item->HasThumbnail());
    EXPECT_EQ(item->GetCacheId(), 0);
    EXPECT_FALSE(item->GetThumbnailPixmap());

    // A file the cache cannot make a picture of stays unreadable.
    XpSharedPtr<BcThumbnailItem> broken = MakeItem("broken.jpg");
    services.cache.Refuse(broken->GetPath().GetBuffer());
    broken->LoadThumbnail();
    EXPECT_TRUE(broken->IsUnreadable());
    EXPECT_FALSE(broken->HasThumbnail());
}

TEST_F(BcThumbnailItemTest, GridAndButtonGeometry)
{
    // Compact: cell (30, 10) puts the first star at (40, 197), the red box at (125, 197).
    EXPECT_EQ(BcRatingButtonOrigin(kBcThumbnailMetricsCompact, {30, 10}, 0, false).x, 40);
    // Origins are the cell's corner plus a fixed offset, here 10 + 187. The label boxes start at
    // 30 + 95 = 125 in the same row.
    EXPECT_EQ(BcRatingButtonOrigin(kBcThumbnailMetricsCompact, {30, 10}, 0, false).y, 197);
    EXPECT_EQ(BcLabelButtonOrigin(kBcThumbnailMetricsCompact, {30, 10}, 0, false).x, 125);
    // Full set: cell (30, 30) gives (40, 276) and (145, 276); then 15 apart.
    EXPECT_EQ(BcRatingButtonOrigin(kBcThumbnailMetricsFull, {30, 30}, 0, true).y, 276);
    EXPECT_EQ(BcLabelButtonOrigin(kBcThumbnailMetricsFull, {30, 30}, 0, true).x, 145);
    // The fourth box: 145 + 3 * 15 = 190. The fifth star below is 40 + 4 * 15 = 100.
    EXPECT_EQ(BcLabelButtonOrigin(kBcThumbnailMetricsFull, {30, 30}, 3, true).x, 190);
    EXPECT_EQ(BcRatingButtonOrigin(kBcThumbnailMetricsFull, {30, 30}, 4, true).x, 100);

    // Cells are 204 wide and start 242 apart from 30, so the fourth ends at 960 and a fifth,
    // starting at 998, would not fit into 1000. A width of 200 holds no full cell but still gives
    // 1 column, which keeps a division by the column count valid.
    EXPECT_EQ(BcThumbnailGridColumns(kBcThumbnailMetricsFull, 1000), 4);
    EXPECT_EQ(BcThumbnailGridColumns(kBcThumbnailMetricsFull, 200), 1);
    // Index 9 counts from 0: with 4 columns it lies in column 9 % 4 = 1 and row 9 / 4 = 2. That
    // gives x = 30 + 242 and y = 30 + 2 * 302.
    const XpPointTemplate<long> ninth = BcThumbnailCellOrigin(kBcThumbnailMetricsFull, 9, 4, true);
    EXPECT_EQ(ninth.x, 272);
    EXPECT_EQ(ninth.y, 634);
    const XpPointTemplate<long> strip = BcThumbnailCellOrigin(kBcThumbnailMetricsCompact, 2, 4, false);
    EXPECT_EQ(strip.x, 30 + 2 * 192);
    EXPECT_EQ(strip.y, 10);

    // Setting a set writes all twenty entries.
    BfThumbnailLayout layout{};
    // The layout starts zeroed, so a nonzero entry left unwritten would fail the comparison.
    BcSetThumbnailMetrics(&layout, true);
    EXPECT_TRUE(std::equal(layout.values, layout.values + 20, kBcThumbnailMetricsFull));
}

TEST_F(BcThumbnailItemTest, StarAndLabelBoxClicks)
{
    struct Case {
        const char* name;
        int rating;
        int labels;
        bool star;  // else a label box
        int index;
        int ratingAfter;
        int labelsAfter;
        int32_t code;  // 0: nothing posted
        int32_t value, isSet;
    };
    // Clicking star i gives the rating i + 1, unless that is the rating already; then it drops to
    // i. So the third star turns 2 into 3 and 3 into 2, and the first star can take the rating to
    // 0. A label box flips its own bit and leaves the others: yellow is 4, so 10 becomes 14 and 14
    // becomes 10. A rating notification carries the new rating, a label notification the box's
    // index and whether it is now set.
    const Case cases[] = {
        {"third star of 2 stars", 2, 0, true, 2, 3, 0, bfNotificationRatingSet, 3, 0},
        {"third star of 3 stars", 3, 0, true, 2, 2, 0, bfNotificationRatingSet, 2, 0},
        {"first star of 1 star", 1, 0, true, 0, 0, 0, bfNotificationRatingSet, 0, 0},
        {"yellow box on red and green", 0, 8 | 2, false, 1, 0, 14, bfNotificationLabelSet, 1, 1},
        {"yellow box on red, yellow, green", 0, 14, false, 1, 0, 10, bfNotificationLabelSet, 1, 0},
    };
    for (const Case& c : cases) {
        XpSharedPtr<BcThumbnailItem> item = MakeItem("click.jpg");
        item->SetCellOrigin(XpPointTemplate<long>(30, 10));
        // The buttons are placed from the cell origin set above. The starting marks are then given
        // as read ones, not as the user's, and the thumbnail is loaded because a click without one
        // is ignored.
        item->PlaceButtons(metrics, false);
        item->SetRating(c.rating, false, true, false);
        item->SetLabel(c.labels, true, false);
        item->LoadThumbnail();
        // A copy taken before the click; the item's own button changes state during it.
        const CBcPixmapButton button = c.star ? item->GetRatingButton(c.index) : item->GetLabelButton(c.index);
        // A button without a size could not be hit, and the click one unit inside its corner would
        // test nothing.
        ASSERT_GT(button.GetSize().cx, 0) << c.name;
        const int posted = observer.recorder.Count(c.code);
        const int32_t counter = c.star ? kStatViewClickRating : kStatViewClickLabel;
        const int32_t clicks = BfGetApplication()->GetStatisticsManager()->GetCount(counter);
        item->ClickRateLabel(XpPointTemplate<long>(button.GetPosition().x + 1, button.GetPosition().y + 1));
        EXPECT_EQ(item->GetStoredRating(), c.ratingAfter) << c.name;
        EXPECT_EQ(item->GetLabelBits(), c.labelsAfter) << c.name;
        EXPECT_EQ(BfGetApplication()->GetStatisticsManager()->GetCount(counter), clicks + 1) << c.name;
        // A label click is written into the store at once.
        EXPECT_EQ(services.labelStore.Entries().at("click.jpg").label, c.labelsAfter) << c.name;
        // These notifications are posted asynchronously, so the item already has its new value
        // while the observer may still be waiting for the news.
        ASSERT_TRUE(Hub().WaitUntil([&] { return observer.recorder.Count(c.code) > posted; })) << c.name;
        const browser_test::Seen seen = observer.recorder.WithCode(c.code).back();
        EXPECT_EQ(seen.rateLabelValue, c.value) << c.name;
        EXPECT_EQ(seen.rateLabelIsSet, c.isSet) << c.name;
        EXPECT_EQ(seen.type, bfNotificationTypeInternal) << c.name;
        EXPECT_FALSE(seen.synchronous) << c.name;
        EXPECT_TRUE(seen.broadcast) << c.name;
        // A star still held down may be left out of GetRating, so the buttons are released before
        // the two ratings are compared.
        item->ReleaseButtons();
        EXPECT_EQ(item->GetRating(), c.ratingAfter) << c.name;
    }

    // Without a thumbnail a click changes nothing.
    XpSharedPtr<BcThumbnailItem> bare = MakeItem("bare.jpg");
    bare->SetCellOrigin(XpPointTemplate<long>(30, 10));
    bare->PlaceButtons(metrics, false);
    bare->SetRating(2, false, true, false);
    const CBcPixmapButton star = bare->GetRatingButton(4);
    // Had this click counted, the fifth star would have made the rating 5.
    bare->ClickRateLabel(star.GetPosition());
    EXPECT_EQ(bare->GetStoredRating(), 2);
}

TEST_F(BcThumbnailItemTest, HeldStarDoesNotCountUntilReleased)
{
    XpSharedPtr<BcThumbnailItem> item = MakeItem("held.jpg");
    item->PlaceButtons(metrics, false);
    item->LoadThumbnail();
    item->SetRating(3, false, true, false);
    const CBcPixmapButton third = item->GetRatingButton(2);
    item->ClickRateLabel(third.GetPosition());
    // The third star was the last one lit, so clicking it takes the rating from 3 to 2. The button
    // stays pressed until it is released or cancelled.
    EXPECT_EQ(item->GetStoredRating(), 2);
    EXPECT_TRUE(item->GetRatingButton(2).IsPressed());
    // A star held below the rating does not count while the click lasts.
    item->SetRating(4, false, true, false);
    // GetRating counts the lit stars and leaves out the held one: 4 - 1 = 3. GetStoredRating does
    // not depend on the buttons, so use that one while a click is under way.
    EXPECT_EQ(item->GetRating(), 3);
    item->CancelButtons();
    EXPECT_EQ(item->GetRating(), 4);
}

TEST_F(BcThumbnailItemTest, RatingGoesIntoTheFileAndTheStore)
{
    imageio_fixture::ExifRecipe recipe;
    recipe.rating = 1;
    XpSharedPtr<BcThumbnailItem> item =
        MakeItem("rated.jpg", imageio_fixture::WrapInJpeg(imageio_fixture::BuildExifTiff(recipe), false));
    // The file already holds the rating 1, so reading 4 below shows that it was replaced.
    item->SetCurrent(true);
    item->SetRating(4, true, false, true);
    int rating = -1;
    // Read through a new XpImageIo, so the value comes from the file and not from the item's
    // memory. The -1 above would remain if nothing were read.
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(item->GetPath());
    ASSERT_EQ(io->GetRating(item->GetPath(), &rating), 0);
    EXPECT_EQ(rating, 4);
    // The lightbox is told once that its data is stale, and the store is written once for the
    // whole change.
    EXPECT_EQ(services.lightbox.staleMarks.load(), 1);
    EXPECT_EQ(services.labelStore.Entries().at("rated.jpg").rating, 4);
    EXPECT_EQ(services.labelStore.Writes(), 1);

    // A file that cannot take it still has it in the store.
    XpSharedPtr<BcThumbnailItem> plain = MakeItem("plain.jpg");
    plain->SetRating(2, true, false, false);
    EXPECT_EQ(services.labelStore.Entries().at("plain.jpg").rating, 2);
}

// A reading of the label store and the file started before the user rated
// or labelled the picture does not put the older values back.
TEST_F(BcThumbnailItemTest, AReadingLeavesTheMarksTheUserGaveMeanwhile)
{
    XpSharedPtr<BcThumbnailItem> item = MakeItem("read.jpg");
    // A mark of the user's last change. A reading takes it when it starts and hands it back with
    // its results, so the item can tell whether the user acted in between.
    uint64_t since = item->GetMarksChanged();
    item->SetRating(3, false, true, false);  // another reading's: not the user's
    EXPECT_EQ(item->GetMarksChanged(), since);
    item->SetRating(4, true, false, false);  // the user's key
    // The reading offers label 2 and rating 1. The user changed only the rating, yet the label is
    // refused as well: an outdated reading is dropped as a whole.
    item->TakeReadMarks(true, 2, true, 1, since);
    EXPECT_EQ(item->GetStoredRating(), 4);
    EXPECT_EQ(item->GetLabelBits(), 0);
    since = item->GetMarksChanged();
    item->SetLabel(8, false, false);  // the user's label
    // The same the other way round: now a label change alone makes the reading outdated, and the
    // store keeps the user's 8.
    item->TakeReadMarks(true, 2, true, 1, since);
    EXPECT_EQ(item->GetLabelBits(), 8);
    EXPECT_EQ(services.labelStore.Entries().at("read.jpg").label, 8);
    // Read after the user's last change: taken.
    item->TakeReadMarks(true, 2, true, 1, item->GetMarksChanged());
    EXPECT_EQ(item->GetStoredRating(), 1);
    EXPECT_EQ(item->GetLabelBits(), 2);
}

TEST_F(BcThumbnailItemTest, RotationFollowsTheFilesOrientation)
{
    // The result counts quarter turns to the left: EXIF 8 is one, 3 is two and 6 is three.
    EXPECT_EQ(BcOrientationToRotation(1), 0);
    EXPECT_EQ(BcOrientationToRotation(3), 2);
    EXPECT_EQ(BcOrientationToRotation(6), 3);
    EXPECT_EQ(BcOrientationToRotation(8), 1);
    // 4 stands for no plain rotation. It covers the mirrored EXIF values 2, 4, 5 and 7 and also 0
    // and 9, which lie outside the EXIF range of 1 to 8.
    for (int mirrored : {0, 2, 4, 5, 7, 9}) EXPECT_EQ(BcOrientationToRotation(mirrored), 4);

    struct Case {
        const char* name;
        int exif;
        bool right;
        int orientationAfter;
        int exifAfter;
    };
    // Turning right takes one from the rotation and turning left adds one. EXIF 6 is rotation 3,
    // so a right turn gives 2, which is EXIF 3; EXIF 1 is rotation 0, so a left turn gives 1,
    // which is EXIF 8. A mirrored picture keeps both its value and its file.
    const Case cases[] = {
        {"right from 6", 6, true, 2, 3},
        {"left from 1", 1, false, 1, 8},
        {"mirrored stays", 2, true, 4, 2},
    };
    for (const Case& c : cases) {
        imageio_fixture::ExifRecipe recipe;
        recipe.orientation = c.exif;
        // IFD1 describes the thumbnail embedded in the EXIF block; it starts with the same
        // orientation as the main image.
        recipe.ifd1Orientation = c.exif;
        XpSharedPtr<BcThumbnailItem> item = MakeItem(std::string("turn") + std::to_string(c.exif) + ".jpg", ExifJpeg(recipe));
        item->LoadThumbnail();
        ASSERT_TRUE(item->HasThumbnail());
        if (c.right)
            item->RotateRight();
        else
            item->RotateLeft();
        EXPECT_EQ(item->GetOrientation(), c.orientationAfter) << c.name;
        // Opened after the turn, so it shows what was written to the file.
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(item->GetPath())) << c.name;
        EXPECT_EQ(reader.GetOrientation(), c.exifAfter) << c.name;
        // A turned file's thumbnail is fetched again.
        EXPECT_EQ(item->HasThumbnail(), c.orientationAfter == 4) << c.name;
    }
}

TEST_F(BcThumbnailItemTest, LabelMessages)
{
    EXPECT_EQ(BcGetLabelMessage(false, 0), "Red label set");
    EXPECT_EQ(BcGetLabelMessage(true, 3), "Blue label removed");
    // 4 and -1 are the first indexes outside the four colours and give an empty text.
    EXPECT_TRUE(BcGetLabelMessage(false, 4).IsEmpty());
    EXPECT_TRUE(BcGetLabelMessage(true, -1).IsEmpty());
}

}  // namespace

namespace {

// Supplies a real document manager to the application, which asks for it through this interface.
class DocumentParts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentManager> CreateDocumentManager() override
    {
        return XpSharedPtr<IBfDocumentManager>(new BfDocumentManager);
    }
};

TEST(BcThumbnailItemEditorTest, OpenInTheEditorComparesPathsExactly)
{
    DocumentParts parts;
    BfCreateApplication(&parts);
    BfDocumentManager* documents = BfDocumentManager::Get();
    ASSERT_NE(documents, nullptr);
    int32_t status = 0;
    ASSERT_TRUE(documents->OpenDocument("/p/a.jpg", &status, false));
    // Mode 1 has no images, which is enough here: the test compares paths and draws nothing.
    BcPixmapButtonManager none(1);
    BcThumbnailItem open(&none, &none, 0), other(&none, &none, 0);
    open.SetPath("/p/a.jpg");
    other.SetPath("/p/A.jpg");
    // Only the case of one letter differs between the two paths; they count as different files, so
    // just the first is open.
    EXPECT_TRUE(open.IsOpenInEditor());
    EXPECT_FALSE(other.IsOpenInEditor());
    // Ends the application while parts, which it was created from, still exists.
    BfDestroyApplication();
}

// The caption below a picture's name, one rule for the grid and the printed
// index sheet: a fact the picture lacks takes no line and no place, whether
// the item never got it or the loader kept it as an empty text (as it does
// for a file without it); the date is shown in the user's form, and a date
// that does not read as one is no date.
TEST(BcThumbnailCaptionTest, CaptionsLeaveOutWhatThePictureLacks)
{
    const BcPropertyMap full = {
        {bcPropertyKey::kDateTaken, "2020:01:02  03:04:05"}, {bcPropertyKey::kModelName, "Vexo QX-7"},
        {bcPropertyKey::kLensName, "Vexo 24-70mm F2.8"},     {bcPropertyKey::kShutterSpeed, "1/55 s"},
        {bcPropertyKey::kAperture, "F5.6"},                  {bcPropertyKey::kExposureBias, "+0.3 EV"},
        {bcPropertyKey::kIsoSpeedRating, "100"},
    };
    // The expected text is made with the same localized formatting, so the test holds whatever
    // date form the user's settings give.
    XpDateTime taken;
    ASSERT_TRUE(taken.ParseDateTime("2020:01:02 03:04:05", "%04d:%02d:%02d %02d:%02d:%02d"));
    const std::string date = taken.FormatLocalized().GetBuffer();
    ASSERT_FALSE(date.empty());
    ASSERT_EQ(date.find("2020:01:02"), std::string::npos) << "the user's form, not the file's";
    struct Case {
        const char* what;
        std::vector<const char*> emptied;  // facts held as empty texts
        std::vector<const char*> erased;   // facts the item never got
        std::vector<std::string> lines;
        std::vector<std::string> exposure;
    };
    // The order is fixed: shutter speed, aperture, bias, ISO. The ISO fact is stored as the bare
    // "100" and gets its prefix in the caption.
    const std::vector<std::string> allExposure = {"1/55 s", "F5.6", "+0.3 EV", "ISO100"};
    const Case cases[] = {
        {"every fact", {}, {}, {date, "Vexo QX-7", "Vexo 24-70mm F2.8"}, allExposure},
        {"no date", {}, {bcPropertyKey::kDateTaken}, {"Vexo QX-7", "Vexo 24-70mm F2.8"}, allExposure},
        {"an empty date", {bcPropertyKey::kDateTaken}, {}, {"Vexo QX-7", "Vexo 24-70mm F2.8"}, allExposure},
        {"no lens", {bcPropertyKey::kLensName}, {}, {date, "Vexo QX-7"}, allExposure},
        {"no model", {}, {bcPropertyKey::kModelName}, {date, "Vexo 24-70mm F2.8"}, allExposure},
        {"no date, model or lens", {bcPropertyKey::kModelName, bcPropertyKey::kLensName}, {bcPropertyKey::kDateTaken},
         {}, allExposure},
        {"no aperture and no bias", {bcPropertyKey::kAperture}, {bcPropertyKey::kExposureBias},
         {date, "Vexo QX-7", "Vexo 24-70mm F2.8"}, {"1/55 s", "ISO100"}},
        {"no shutter speed", {bcPropertyKey::kShutterSpeed}, {}, {date, "Vexo QX-7", "Vexo 24-70mm F2.8"},
         {"F5.6", "+0.3 EV", "ISO100"}},
        {"no ISO speed", {bcPropertyKey::kIsoSpeedRating}, {}, {date, "Vexo QX-7", "Vexo 24-70mm F2.8"},
         {"1/55 s", "F5.6", "+0.3 EV"}},
        {"no exposure facts",
         {bcPropertyKey::kShutterSpeed, bcPropertyKey::kAperture},
         {bcPropertyKey::kExposureBias, bcPropertyKey::kIsoSpeedRating},
         {date, "Vexo QX-7", "Vexo 24-70mm F2.8"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A caption needs only the item's facts, so no button managers are given.
        BcThumbnailItem item(nullptr, nullptr, 0);
        item.SetPath("/photos/IMG_0042.JPG");
        BcPropertyMap facts = full;
        // The two ways a fact can be missing: held as an empty text, or not in the map at all.
        // Both must give the same caption.
        for (const char* key : c.emptied) facts[key] = "";
        for (const char* key : c.erased) facts.erase(key);
        item.SetProperties(facts);
        BcDateTextCache dates;
        // The date cache is optional: with null and with a real cache the caption has to come out
        // the same.
        for (BcDateTextCache* cache : {static_cast<BcDateTextCache*>(nullptr), &dates}) {
            const BcThumbnailCaption caption = BcCaptionOf(item, cache);
            EXPECT_EQ(caption.lines, c.lines);
            EXPECT_EQ(caption.exposure, c.exposure);
        }
    }
    // Dates: the loader's two blanks, one blank, a trailing zone letter; texts that are no date.
    const struct {
        const char* text;
        bool shown;
    } dates[] = {{"2020:01:02  03:04:05", true}, {"2020:01:02 03:04:05", true}, {"2020:01:02 03:04:05Z", true},
                 {" ", false}, {"unknown", false}, {"2020:13:02 03:04:05", false}};
    // Each accepted form gives the same localized date, and a refused one gives an empty string.
    // Month 13 has the right shape but is no real date, so the shape alone does not pass.
    for (const auto& d : dates) EXPECT_EQ(BcDateTakenText(d.text), d.shown ? date : std::string()) << d.text;
    // The exposure facts as one line.
    EXPECT_EQ(BcExposureText({{}, allExposure}), "1/55 s F5.6 +0.3 EV ISO100");
    // Without exposure facts the line is empty, with no stray blanks.
    EXPECT_EQ(BcExposureText({}), "");
}

}  // namespace
