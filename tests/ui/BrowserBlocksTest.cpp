// The browser window's small blocks: the folder tree's icon-and-text cell,
// the preview's information bar, the filter bar, the split bar, the zoom-ratio
// box and the preview's histogram panel. Their rules are driven as tables
// without widgets; the widgets are clicked offscreen and photographed.

#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "browser/items/BcThumbnailItem.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "document/view/BfViewHistogram.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "imageio/pixmap/XpPixmap.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/browser/BcHistogramView.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/browser/FilterBarView.h"
#include "ui/browser/ImageAndTextCell.h"
#include "ui/browser/LightboxInforBar.h"
#include "ui/browser/LightboxSpliterBar.h"
#include "ui/browser/ToolbarMagniRatioView.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMainThread.h"

// Qt's raster engine splits the drawing of larger pictures among the threads
// of its own pool and waits for them inside Qt, which is not built for
// ThreadSanitizer: it would see Qt's copies on both sides but not the wait
// between them. As in the end-to-end test, what happens wholly inside
// uninstrumented libraries is left out; the program's own code is checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

using tavrin::uitest::SaveArtefact;
using tavrin::uitest::SpinUntil;

namespace {

// --- fixtures shared by the tests

struct Seen {
    // The code a notification carried. OfCode picks by it, which is how the tests look at one kind
    // of notification without depending on how the kinds interleave.
    int32_t code;
    // The payload's value, or -100 when the notification carried no rate-and-label payload. In the
    // information bar test it is the box index for a label and the new rating for a star.
    int32_t value;
    int32_t isSet;
};

// Stores what the notification manager delivers. Deliveries come on other threads than the one
// running the test, so m_lock guards each access to m_seen.
class Recorder : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        // The -100 marks stay when the data is absent or of another type, because dynamic_cast
        // then yields null. Such a notification is still recorded, so counts include it.
        Seen seen{notification->GetCode(), -100, -100};
        if (auto* payload = dynamic_cast<BfRateLabelNotificationObject*>(notification->GetData().get())) {
            seen.value = payload->GetValue();
            seen.isSet = payload->GetIsSet();
        }
        // The lock is taken only after the payload has been read, so it covers just the append to
        // the shared list.
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back(seen);
    }
    // Swaps the list out under the lock, so a notification is handed over once and Count starts
    // again from zero. Each later wait therefore counts only what arrived since the previous Take.
    std::vector<Seen> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Seen> seen;
        seen.swap(m_seen);
        return seen;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen.size();
    }

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};

// The application and a recorder of the internal and thumbnail notifications.
class BrowserBlocksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application comes first because the notification manager that the recorder registers
        // with is reached through it. The parts object is a fixture member and so lives until
        // TearDown has destroyed the application.
        BfCreateApplication(&parts);
        for (int32_t type : {bfNotificationTypeInternal, bfNotificationTypeThumbnail})
            BfGetNotificationManager()->AddObserver(&recorder, type);
        // The violation count runs on from test to test in one process, so the value at the start
        // is kept and TearDown compares against it rather than against zero.
        m_violations = KitMainThreadViolations();
    }
    void TearDown() override
    {
        // The recorder leaves the manager before the application is destroyed.
        // RemoveObserverFromAll takes no type, so it also covers a type that a single test added
        // later, as the histogram test does with the lightbox type.
        EXPECT_EQ(KitMainThreadViolations(), m_violations);
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
        BfDestroyApplication();
    }
    // Waits until `count` notifications arrived and hands them over.
    std::vector<Seen> Expect(size_t count)
    {
        // The wait ends at `count` or more, and a timeout is recorded without leaving the
        // function, so whatever came is still returned. Callers assert the exact size before they
        // index into the result, which catches both too few and extra notifications.
        EXPECT_TRUE(SpinUntil([&] { return recorder.Count() >= count; }));
        return recorder.Take();
    }
    // The notifications of one code, in the order they came (the two
    // delivery threads do not keep order between each other).
    static std::vector<Seen> OfCode(const std::vector<Seen>& seen, int32_t code)
    {
        std::vector<Seen> of;
        for (const Seen& each : seen)
            if (each.code == code) of.push_back(each);
        return of;
    }
    int32_t Counted(int32_t key) { return BfGetApplication()->GetStatisticsManager()->GetCount(key); }

    IBfApplicationParts parts;
    Recorder recorder;

private:
    int m_violations = 0;
};

// An item that records the rating writes it is given.
class RecordingItem : public BcThumbnailItem {
public:
    // The two button managers are passed on as pointers. The tests declare them before the item,
    // so they are destroyed after it.
    RecordingItem(BcPixmapButtonManager* labels, BcPixmapButtonManager* stars) : BcThumbnailItem(labels, stars, 0) {}
    void SetRating(int32_t rating, bool writeToFile, bool keepStoreClean, bool saveStoreNow) override
    {
        // The write is noted with the flag the caller asked for, but the base class gets false
        // instead. A test can thus check that a click wants the file written while nothing touches
        // the path /nowhere/IMG_0042.JPG, and the stored rating still changes.
        writes.push_back({rating, writeToFile});
        BcThumbnailItem::SetRating(rating, false, keepStoreClean, saveStoreNow);
    }
    struct Write {
        int32_t rating;
        bool toFile;
    };
    std::vector<Write> writes;
};

// A full set of facts for one invented picture. The lens is optional here, and tests change or
// erase single entries of the returned map, which is a fresh copy on each call.
BcPropertyMap SampleFacts(bool withLens)
{
    BcPropertyMap facts;
    facts[bcPropertyKey::kDateTaken] = "2026:03:14 15:09:26";
    facts[bcPropertyKey::kShutterSpeed] = "1/250";
    facts[bcPropertyKey::kAperture] = "F5.6";
    facts[bcPropertyKey::kExposureBias] = "+0.3";
    facts[bcPropertyKey::kIsoSpeedRating] = "100";
    facts[bcPropertyKey::kModelName] = "Vexo QX-7";
    if (withLens) facts[bcPropertyKey::kLensName] = "Vexo 24-70mm F2.8";
    return facts;
}

// --- image and text cell

TEST(ImageAndTextCellTest, IconColumnTable)
{
    // The icon starts 3 right of the row, at 10 + 3 = 13. A 20-high row has 4 points to spare
    // around a 16-high icon, so its top is at 40 + 2 = 42. In the unflipped case the result is one
    // icon height less, 42 - 16 = 26.
    const QRect row(10, 40, 200, 20);
    const QSize icon(16, 16);
    // In a flipped view with 20-point rows a 16-point icon sits 2 below the row's top.
    EXPECT_EQ(ImageAndTextCellGeometry::DrawnImageRect(row, icon, true), QRect(13, 42, 16, 16));
    EXPECT_EQ(ImageAndTextCellGeometry::DrawnImageRect(row, icon, false), QRect(13, 26, 16, 16));
    EXPECT_EQ(ImageAndTextCellGeometry::ImageFrameForCellFrame(row, icon), QRect(13, 42, 16, 16));
    // An odd remainder rounds up: a 21-high row leaves 5 points, and half of that, 2.5, becomes 3.
    // Rounding down would put the icon at 2.
    EXPECT_EQ(ImageAndTextCellGeometry::ImageFrameForCellFrame(QRect(0, 0, 50, 21), icon), QRect(3, 3, 16, 16));
    EXPECT_TRUE(ImageAndTextCellGeometry::ImageFrameForCellFrame(row, QSize()).isNull());
    // Editing and selecting keep clear of the icon column (icon width + 3).
    EXPECT_EQ(ImageAndTextCellGeometry::TextFrame(row, icon), QRect(29, 40, 181, 20));
    EXPECT_EQ(ImageAndTextCellGeometry::TextFrame(row, QSize()), row);
    // The width grows by the icon and the 3-point gap: 80 + 16 + 3 = 99. Without an icon the 3 is
    // still added, giving 83, although TextFrame then returns the row unchanged. The height stays
    // that of the text.
    EXPECT_EQ(ImageAndTextCellGeometry::CellSize(QSize(80, 17), icon), QSize(99, 17));
    EXPECT_EQ(ImageAndTextCellGeometry::CellSize(QSize(80, 17), QSize()), QSize(83, 17));
}

TEST(ImageAndTextCellTest, TreeRowsDrawTheIconBesideTheText)
{
    // The model is declared before the tree view, so it is destroyed after it and the view does
    // not outlive the data it shows.
    QStandardItemModel model;
    QPixmap folder(16, 16);
    folder.fill(QColor(70, 130, 200));
    auto* pictures = new QStandardItem(QIcon(folder), QStringLiteral("Pictures"));
    pictures->appendRow(new QStandardItem(QIcon(folder), QStringLiteral("2026 Holiday")));
    model.appendRow(pictures);
    model.appendRow(new QStandardItem(QStringLiteral("No icon")));

    QTreeView tree;
    tree.setHeaderHidden(true);
    tree.setModel(&model);
    auto* cell = new ImageAndTextCell(&tree);
    tree.setItemDelegate(cell);
    tree.expandAll();
    tree.resize(240, 120);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));

    // The option is filled by hand because the sizes are asked of the delegate directly, outside
    // the view's own painting. decorationSize is what bounds the icon, so it is set to the
    // pixmap's 16 by 16.
    QStyleOptionViewItem option;
    option.initFrom(&tree);
    option.decorationSize = QSize(16, 16);
    const QModelIndex withIcon = model.index(0, 0);
    const QModelIndex without = model.index(1, 0);
    EXPECT_EQ(ImageAndTextCell::IconSize(option, withIcon), QSize(16, 16));
    EXPECT_TRUE(ImageAndTextCell::IconSize(option, without).isEmpty());
    // Without an icon the cell is 3 wider than the plain text cell.
    QStyledItemDelegate plain;
    QStyleOptionViewItem plainOption(option);
    EXPECT_EQ(cell->sizeHint(option, without).width(), plain.sizeHint(plainOption, without).width() + 3);

    const QImage picture = tree.viewport()->grab().toImage();
    SaveArtefact(tree.viewport(), QStringLiteral("browser-image-text-cell"));
    // The icon is drawn 2 below the top of the first row, 3 in from its left.
    const QRect first = tree.visualRect(withIcon);
    // Samples the middle of the icon, 8 in from its left and top. The middle term follows rows
    // taller than 20, whose height depends on the style and font: a 24-high row gives 2 + 2 = 4,
    // the same as (24 - 16) / 2.
    EXPECT_EQ(picture.pixelColor(first.x() + 3 + 8, first.y() + 2 + (first.height() - 20) / 2 + 8),
              QColor(70, 130, 200));
}

// --- information bar

TEST(LightboxInfoBarRulesTest, PositionsOfTextsAndButtons)
{
    // Texts 60, 100 and 0 wide: each starts 10 after the previous one ends.
    const std::vector<QRect> rects = LightboxInfoBarRules::TextRects({60, 100, 0, 40});
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0], QRect(5, 0, 60, 20));
    EXPECT_EQ(rects[1], QRect(75, 0, 100, 20));
    EXPECT_EQ(rects[2], QRect(185, 0, 0, 20));
    EXPECT_EQ(rects[3], QRect(195, 0, 40, 20));

    // Positions are counted from the right end, so the buttons keep their place there when the bar
    // is resized. At 800 the button area starts 190 before the end and stops 3 short of it, labels
    // start at 800 - 80 = 720 and stars at 800 - 180 = 620, both in steps of 20.
    const int w = 800;
    EXPECT_EQ(LightboxInfoBarRules::ButtonArea(w, 24), QRect(610, 3, 187, 18));
    const int labels[] = {720, 740, 760, 780};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LightboxInfoBarRules::LabelX(w, i), labels[i]);
    const int stars[] = {620, 640, 660, 680, 700};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(LightboxInfoBarRules::StarX(w, j), stars[j]);

    // The hit test is given the button sizes rather than assuming them. With 12 by 12 images the
    // first label covers x 720 to 731 and y 6 to 17, so the rows below probe the last point inside
    // and the first one outside on each axis.
    const std::vector<QSize> twelve(5, QSize(12, 12));
    const struct {
        QPoint point;
        LightboxInfoBarRules::Hit::Kind kind;
        int index;
    } hits[] = {
        {{720, 6}, LightboxInfoBarRules::Hit::kLabel, 0},
        {{731, 17}, LightboxInfoBarRules::Hit::kLabel, 0},
        {{732, 6}, LightboxInfoBarRules::Hit::kNone, -1},
        {{780, 10}, LightboxInfoBarRules::Hit::kLabel, 3},
        {{700, 6}, LightboxInfoBarRules::Hit::kStar, 4},
        {{620, 5}, LightboxInfoBarRules::Hit::kNone, -1},
        {{620, 18}, LightboxInfoBarRules::Hit::kNone, -1},
        {{100, 10}, LightboxInfoBarRules::Hit::kNone, -1},
    };
    for (const auto& hit : hits) {
        SCOPED_TRACE(hit.point.x());
        const LightboxInfoBarRules::Hit found = LightboxInfoBarRules::HitTest(hit.point, w, twelve, twelve);
        EXPECT_EQ(found.kind, hit.kind);
        EXPECT_EQ(found.index, hit.index);
    }
}

TEST(LightboxInfoBarRulesTest, StarAndLabelClicks)
{
    // Stars are numbered from 0, so a click on star s gives rating s + 1. The exception is the
    // highest lit star, which takes one away: rating 3 and star 2 gives 2, and rating 1 with star
    // 0 goes to 0, the only way here to remove a rating.
    const struct {
        int rating, star, expected;
    } ratings[] = {{3, 2, 2}, {3, 4, 5}, {3, 0, 1}, {1, 0, 0}, {0, 0, 1}, {5, 4, 4}};
    for (const auto& row : ratings)
        EXPECT_EQ(LightboxInfoBarRules::RatingAfterStarClick(row.rating, row.star), row.expected)
            << row.rating << " star " << row.star;
    // Receives whether the clicked box ended up on. Boxes count from the left while bits count
    // down from 3, so box 0 is bit 3 and 9 becomes 9 - 8 = 1, and box 2 is bit 1 and 9 becomes 9 +
    // 2 = 11.
    bool on = true;
    // Red (bit 3) and blue (bit 0): clicking red clears red and keeps blue.
    EXPECT_EQ(LightboxInfoBarRules::LabelBitsAfterBoxClick(9, 0, &on), 1);
    EXPECT_FALSE(on);
    EXPECT_EQ(LightboxInfoBarRules::LabelBitsAfterBoxClick(9, 2, &on), 11);
    EXPECT_TRUE(on);
}

TEST(LightboxInfoBarRulesTest, LineTextsLeaveOutWhatTheItemLacks)
{
    BcPixmapButtonManager labels(BcPixmapButtonManager::kModeLabel);
    BcPixmapButtonManager stars(BcPixmapButtonManager::kModeRating);
    BcThumbnailItem item(&labels, &stars, 0);
    item.SetPath("/nowhere/IMG_0042.JPG");
    item.SetProperties(SampleFacts(true));
    // The C locale is passed explicitly so that the date text does not change with the settings of
    // the machine running the test.
    const QLocale c(QLocale::C);
    const std::vector<QString> texts = LightboxInfoBarRules::LineTexts(item, c);
    // Laid out in the bar's font, each text starts 10 points after the previous one.
    const QFontMetrics metrics(BrowserFont(11));
    // Widths are measured here with the same font rather than written as numbers, because they
    // differ between systems. Only the 5-point start and the 10-point gaps are fixed.
    std::vector<int> widths;
    for (const QString& text : texts) widths.push_back(metrics.horizontalAdvance(text));
    const std::vector<QRect> rects = LightboxInfoBarRules::TextRects(widths);
    ASSERT_EQ(rects.size(), texts.size());
    EXPECT_EQ(rects[0], QRect(5, 0, widths[0], 20));
    for (size_t i = 1; i < rects.size(); ++i) EXPECT_EQ(rects[i].x(), rects[i - 1].x() + widths[i - 1] + 10);
    // The expected date comes from DateText itself, so the list checks where the date stands and
    // not its wording. The non-empty check keeps the comparison from passing with two empty texts.
    const QString date = LightboxInfoBarRules::DateText(QStringLiteral("2026:03:14 15:09:26"), c);
    EXPECT_FALSE(date.isEmpty());
    // The order matters to the cases below, which remove entries by index: 1 is the date, 2 the
    // shutter speed, 3 the aperture, 4 the bias, 5 the ISO value, 6 the lens and 7 the model. Only
    // the ISO value gains a prefix, from 100 to ISO100.
    const std::vector<QString> all{QStringLiteral("IMG_0042.JPG"), date,
                                   QStringLiteral("1/250"),        QStringLiteral("F5.6"),
                                   QStringLiteral("+0.3"),         QStringLiteral("ISO100"),
                                   QStringLiteral("Vexo 24-70mm F2.8"), QStringLiteral("Vexo QX-7")};
    EXPECT_EQ(texts, all);

    // A fact the picture lacks takes neither a text nor a gap, whether the
    // item never got it or the loader kept it as an empty text (as it does
    // for a file without it); only a date that does not read as one keeps
    // its place as an empty text.
    struct Case {
        const char* what;
        const char* key;
        bool erase;  // else the fact is an empty text
        std::vector<QString> expected;
    };
    // Expects the entry to vanish and the later ones to move up. Leaving an empty text in its
    // place would produce a second gap, since a text of width 0 still takes 10 points.
    const auto without = [&](size_t index) {
        std::vector<QString> left = all;
        left.erase(left.begin() + long(index));
        return left;
    };
    std::vector<QString> badDate = all;
    badDate[1].clear();
    const Case cases[] = {
        {"no lens", bcPropertyKey::kLensName, true, without(6)},
        {"empty lens", bcPropertyKey::kLensName, false, without(6)},
        {"empty model", bcPropertyKey::kModelName, false, without(7)},
        {"empty aperture", bcPropertyKey::kAperture, false, without(3)},
        {"empty bias", bcPropertyKey::kExposureBias, false, without(4)},
        {"empty ISO", bcPropertyKey::kIsoSpeedRating, false, without(5)},
        {"empty shutter", bcPropertyKey::kShutterSpeed, false, without(2)},
        {"empty date", bcPropertyKey::kDateTaken, false, without(1)},
        {"no date", bcPropertyKey::kDateTaken, true, without(1)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        BcPropertyMap facts = SampleFacts(true);
        // Both ways of lacking a fact have to give the same line. Assigning the empty string keeps
        // the key in the map, while erase removes it.
        if (row.erase)
            facts.erase(row.key);
        else
            facts[row.key] = "";
        item.SetProperties(facts);
        EXPECT_EQ(LightboxInfoBarRules::LineTexts(item, c), row.expected);
    }
    BcPropertyMap odd = SampleFacts(true);
    odd[bcPropertyKey::kDateTaken] = "sometime";
    item.SetProperties(odd);
    EXPECT_EQ(LightboxInfoBarRules::LineTexts(item, c), badDate);
    // The zone letter some cameras and tools write after the time is read.
    EXPECT_EQ(LightboxInfoBarRules::DateText(QStringLiteral("2026:03:14 15:09:26Z"), c), date);
    // Each text breaks one rule: a month of 13, a 30 February, an hour of 25, a blank, words after
    // the time, a date without a time, and a character after the zone letter. Values out of range
    // are refused and not carried over into the next month or day.
    for (const char* bad : {"2026:13:01 10:00:00", "2026:02:30 10:00:00", "2026:03:14 25:00:00", " ",
                            "2026:03:14 10:00:00 extra", "2026:03:14", "2026:03:14 10:00:00Zx"})
        EXPECT_TRUE(LightboxInfoBarRules::DateText(QString::fromLatin1(bad), c).isEmpty()) << bad;
}

TEST_F(BrowserBlocksTest, InformationBarClicksRateAndLabelTheItem)
{
    BcPixmapButtonManager labels(BcPixmapButtonManager::kModeLabel);
    BcPixmapButtonManager stars(BcPixmapButtonManager::kModeRating);
    // The shared pointer owns the item. The plain pointer exists only to read the recorded writes,
    // and must not be used once the last owner has let go.
    auto* raw = new RecordingItem(&labels, &stars);
    XpSharedPtr<BcThumbnailItem> item(raw);
    item->SetPath("/nowhere/IMG_0042.JPG");
    item->SetProperties(SampleFacts(true));
    // Starts with rating 3 and with red (bit 3) and blue (bit 0) set. The setup call goes through
    // the recording override as well, so the list is cleared afterwards and the writes counted
    // below come from clicks alone.
    item->SetRating(3, false, false, false);
    item->SetLabel(8 | 1, false, false);
    raw->writes.clear();
    ASSERT_EQ(item->GetLabelButton(0).GetSize().cx, 12);  // the images are there

    LightboxInforBar bar;
    bar.resize(800, LightboxInforBar::kHeight);
    bar.setCurrentThumbnailItem(item);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    SaveArtefact(&bar, QStringLiteral("browser-information-bar"));
    const QImage picture = bar.grab().toImage();
    EXPECT_GT(tavrin::uitest::ColourCount(picture), 8);

    const int h = bar.height();
    // A y-up point of the bar as a click in Qt's coordinates.
    const auto click = [&](int x, int y) {
        // The bar's rules work with y growing upwards, while Qt's mouse events count it from the
        // top. The conversion needs the bar's height, which is why h is read after the bar has
        // been resized.
        QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, KitPixelFromYUp(QPoint(x, y), h));
    };

    // The red box clears red and keeps blue.
    click(720 + 5, 6 + 5);
    EXPECT_EQ(item->GetLabelBits(), 1);
    // One label click sends two notifications: the label that was set or cleared, and the request
    // to apply rate and label. Their relative order is not fixed, so they are looked up by code
    // and not by position.
    std::vector<Seen> seen = Expect(2);
    ASSERT_EQ(seen.size(), 2u);
    std::vector<Seen> labelled = OfCode(seen, bfNotificationLabelSet);
    ASSERT_EQ(labelled.size(), 1u);
    // The value is the index of the clicked box, not the label bits, and isSet is 0 because the
    // click turned red off.
    EXPECT_EQ(labelled[0].value, 0);
    EXPECT_EQ(labelled[0].isSet, 0);
    EXPECT_EQ(OfCode(seen, bfNotificationRateLabelRequested).size(), 1u);
    EXPECT_EQ(Counted(kStatViewClickLabel), 1);
    EXPECT_TRUE(raw->writes.empty());

    // The third (highest lit) star rates 2, the fifth 5: each written into the file.
    click(660 + 5, 6 + 5);
    EXPECT_EQ(item->GetStoredRating(), 2);
    click(700 + 5, 6 + 5);
    EXPECT_EQ(item->GetStoredRating(), 5);
    // Two star clicks with two notifications each. The list was emptied by the previous Expect, so
    // the label click no longer counts.
    seen = Expect(4);
    ASSERT_EQ(seen.size(), 4u);
    const std::vector<Seen> rated = OfCode(seen, bfNotificationRatingSet);
    ASSERT_EQ(rated.size(), 2u);
    EXPECT_EQ(rated[0].value, 2);
    EXPECT_EQ(rated[1].value, 5);
    EXPECT_EQ(OfCode(seen, bfNotificationRateLabelRequested).size(), 2u);
    ASSERT_EQ(raw->writes.size(), 2u);
    EXPECT_TRUE(raw->writes[0].toFile);
    EXPECT_EQ(raw->writes[1].rating, 5);
    EXPECT_EQ(Counted(kStatViewClickRating), 2);

    // A click on the texts re-applies the rating without writing the file.
    click(30, 10);
    seen = Expect(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, bfNotificationRateLabelRequested);
    ASSERT_EQ(raw->writes.size(), 3u);
    EXPECT_EQ(raw->writes[2].rating, 5);
    EXPECT_FALSE(raw->writes[2].toFile);

    // An item that has gone draws nothing and ignores clicks.
    raw = nullptr;
    item = XpSharedPtr<BcThumbnailItem>();
    click(720 + 5, 6 + 5);
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_FALSE(bar.getCurrentThumbnailItem().lock());
}

TEST_F(BrowserBlocksTest, InformationBarRedrawsOnlyForClockChanges)
{
    BcLbViewItemInfoBar infoBar;
    // The callbacks can run on a delivery thread while the test thread reads the counters, so both
    // are atomic.
    std::atomic<int> updates{0};
    std::atomic<int> posts{0};
    struct Counters {
        std::atomic<int>* updates;
        std::atomic<int>* posts;
    } counters{&updates, &posts};
    // The callbacks are plain functions with a context pointer, so the lambdas capture nothing and
    // reach the counters through that pointer. The first one counts a notification the bar wants
    // handled, and after its false the second one still runs.
    infoBar.SetCallbacks(
        [](XpSharedPtr<BfNotification>*, void* context) {
            ++*static_cast<Counters*>(context)->posts;
            return false;
        },
        [](void* context) { ++*static_cast<Counters*>(context)->updates; }, &counters);
    for (int32_t code : {bfNotificationLabelSet, bfNotificationTimePreferencesChanged})
        BfGetNotificationManager()->Post(XpSharedPtr<BfNotification>(
            new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), false, true)));
    // Waits until the recorder has got both notifications. Two were posted, but only the changed
    // time preferences lead to a callback, hence 1 and 1: the label notification gives neither a
    // post nor a redraw.
    EXPECT_TRUE(SpinUntil([&] { return recorder.Count() >= 2; }));
    EXPECT_EQ(updates.load(), 1);
    EXPECT_EQ(posts.load(), 1);
    // The counters are declared after infoBar and so are destroyed before it. Taking the callbacks
    // away first keeps a late notification from writing to them.
    infoBar.SetCallbacks(nullptr, nullptr, nullptr);
}

// --- filter bar

class FakeFilterBrowser : public IFilterBarBrowser {
public:
    // Commands go into one list in the order they are sent. ClearFilter adds -16 to the same list,
    // so a test can see it among the numbered commands.
    void SetFilter(int32_t command) override { commands.push_back(command); }
    void ClearFilter() override { commands.push_back(-16); }
    void SetModelFilterName(const XpStringT<char>& name) override { model = name.GetBuffer(); }
    void SetLensFilterName(const XpStringT<char>& name) override { lens = name.GetBuffer(); }
    int32_t GetShownCount() override { return shown; }
    int32_t GetTotalCount() override { return total; }
    int32_t GetSelectedCount() override { return selected; }
    bool IsFiltered() override { return filtered; }
    int32_t GetWaitingCount() override { return waiting; }
    void LetWaitingIn() override { ++letIn; }
    std::vector<XpStringT<char>> GetModelNames() override { return models; }
    std::vector<XpStringT<char>> GetLensNames() override { return lenses; }

    std::vector<int32_t> commands;
    // Starts as "unset" so that a name sent as empty, which the entries for a missing model or
    // lens name do, can be told from a name that was never sent.
    std::string model = "unset";
    std::string lens = "unset";
    int32_t shown = 0, total = 0, selected = 0, waiting = 0, letIn = 0;
    bool filtered = false;
    std::vector<XpStringT<char>> models;
    std::vector<XpStringT<char>> lenses;
};

TEST_F(BrowserBlocksTest, FilterComboEntriesFromTheFolder)
{
    FakeFilterBrowser browser;
    browser.models = {"Vexo QX-7", "Vexo QX-9"};
    FilterBarModel model;
    EXPECT_FALSE(model.RebuildModelLensEntries());  // no browser yet
    model.SetBrowser(&browser);
    ASSERT_TRUE(model.RebuildModelLensEntries());
    EXPECT_FALSE(model.RebuildModelLensEntries());  // until the lists change again

    const std::string separator = "-------------------------";
    // The entries in combo order with the action behind each. The action numbers do not follow the
    // positions: position 3 has action 11 and position 7 has action 6. All model names share
    // action 16, so the name itself has to tell them apart.
    const struct {
        std::string text;
        int32_t action;
    } expected[] = {
        {BfGetString("MenuThumbnail/Tool/NoFilter").GetBuffer(), 4},
        {separator, FilterBarModel::kNoAction},
        {BfGetString("MenuThumbnail/Tool/FindUnrated").GetBuffer(), 5},
        {BfGetString("MenuThumbnail/Tool/FindOneStarOrMore").GetBuffer(), 11},
        {BfGetString("MenuThumbnail/Tool/FindTwoStarOrMore").GetBuffer(), 12},
        {BfGetString("MenuThumbnail/Tool/FindThreeStarOrMore").GetBuffer(), 13},
        {BfGetString("MenuThumbnail/Tool/FindFourStarOrMore").GetBuffer(), 14},
        {BfGetString("MenuThumbnail/Tool/FindOneStar").GetBuffer(), 6},
        {BfGetString("MenuThumbnail/Tool/FindTwoStars").GetBuffer(), 7},
        {BfGetString("MenuThumbnail/Tool/FindThreeStars").GetBuffer(), 8},
        {BfGetString("MenuThumbnail/Tool/FindFourStars").GetBuffer(), 9},
        {BfGetString("MenuThumbnail/Tool/FindFiveStars").GetBuffer(), 10},
        {separator, FilterBarModel::kNoAction},
        {BfGetString("MenuThumbnail/Tool/FindNoModelName").GetBuffer(), 15},
        {"Vexo QX-7", 16},
        {"Vexo QX-9", 16},
        {separator, FilterBarModel::kNoAction},
        {BfGetString("MenuThumbnail/Tool/FindNoLensName").GetBuffer(), 17},
    };
    const auto& entries = model.Entries();
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(expected[i].text.empty());
        EXPECT_EQ(entries[i].text.GetBuffer(), expected[i].text);
        EXPECT_EQ(entries[i].action, expected[i].action);
        EXPECT_EQ(model.ActionOf(int32_t(i)), expected[i].action);
    }
    // Separators do not count: 18 entries less 3 separators leave 15 actions.
    EXPECT_EQ(model.ActionCount(), 15);

    // A lens found later: the dynamic part is built anew.
    browser.lenses = {"Vexo 24-70mm F2.8"};
    // Marks the name lists as changed. Without it RebuildModelLensEntries would return false, as
    // it did on the second call above, and the new lens would not appear. The lens entry goes to
    // the end, at position 18 with action 18.
    model.SetDrawModelLensName(true);
    ASSERT_TRUE(model.RebuildModelLensEntries());
    EXPECT_EQ(model.Entries().size(), 19u);
    EXPECT_EQ(model.ActionOf(18), 18);
    EXPECT_EQ(model.ActionCount(), 16);
}

TEST_F(BrowserBlocksTest, FilterComboChoicesSendTheirCommands)
{
    FakeFilterBrowser browser;
    browser.models = {"Vexo QX-7", "Vexo QX-9"};
    browser.lenses = {"Vexo 24-70mm F2.8"};
    FilterBarModel model;
    model.SetBrowser(&browser);
    model.RebuildModelLensEntries();

    // The rows run in order on one model and build on each other, because a separator gives back
    // whatever was chosen before it: choosing 1 after 4 shows 4, choosing 12 after 8 shows 8.
    // Neither sends a command.
    const struct {
        int32_t index;
        int32_t shown;                  // the index the combo shows afterwards
        std::vector<int32_t> commands;  // sent
        bool other;
    } choices[] = {
        {4, 4, {12}, true},   // at least two stars
        {1, 4, {}, true},     // a separator gives back the last choice
        {8, 8, {7}, true},    // exactly two stars
        {12, 8, {}, true},
        {0, 0, {4}, false},   // no filter clears the other-filter mark
        {14, 14, {16}, true},
        {13, 13, {16}, true},
        {17, 17, {18}, true},
        {18, 18, {18}, true},
    };
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.index);
        browser.commands.clear();
        EXPECT_EQ(model.ChooseComboIndex(choice.index), choice.shown);
        EXPECT_EQ(model.SelectedIndex(), choice.shown);
        EXPECT_EQ(browser.commands, choice.commands);
        EXPECT_EQ(model.IsFilterOther(), choice.other);
        // The entries for a missing name send the same command as a named entry, 16 for models and
        // 18 for lenses, with an empty name in place of a real one. Names are checked only on
        // these four rows, since the others leave them as they were.
        if (choice.index == 14) {
            EXPECT_EQ(browser.model, "Vexo QX-7");
        } else if (choice.index == 13) {
            EXPECT_EQ(browser.model, "");
        } else if (choice.index == 17) {
            EXPECT_EQ(browser.lens, "");
        } else if (choice.index == 18) {
            EXPECT_EQ(browser.lens, "Vexo 24-70mm F2.8");
        }
    }

    int32_t kind = -1, index = -2;
    // Kind 1 is a model entry and kind 2 a lens entry, and the index counts from the entry for the
    // missing name. With two models, position 13 is model index 0 and 15 is index 2, while 17 is
    // lens index 0. Other entries give kind 0 and index -1.
    const struct {
        int32_t selected, kind, index;
    } kinds[] = {{5, 0, -1}, {13, 1, 0}, {15, 1, 2}, {17, 2, 0}, {18, 2, 1}};
    for (const auto& row : kinds) {
        model.SelectIndex(row.selected);
        model.ValidateFilter(&kind, &index);
        EXPECT_EQ(kind, row.kind) << row.selected;
        EXPECT_EQ(index, row.index) << row.selected;
    }
    // FindAction turns an action back into its position, so action 12 gives 4, and an unknown
    // action gives -1. FindName ignores upper and lower case.
    EXPECT_EQ(model.FindAction(12), 4);
    EXPECT_EQ(model.FindAction(99), -1);
    EXPECT_EQ(model.FindName("vexo qx-9"), 15);

    // Without a browser the combo still changes, but nothing is sent.
    FilterBarModel alone;
    EXPECT_EQ(alone.ChooseComboIndex(1), 1);
    alone.UpdateControl(2, 0);
    EXPECT_TRUE(alone.ButtonState(0));
    alone.Clear();
    EXPECT_FALSE(alone.ButtonState(0));
}

TEST_F(BrowserBlocksTest, FilterTogglesCommitOnReleaseInside)
{
    FakeFilterBrowser browser;
    FilterBarModel model;
    model.SetBrowser(&browser);
    // The buttons have no usable frames for the clicks until they are placed and laid out. The RAW
    // toggle follows the bar's right end, at 1000 - 60 = 940.
    model.PlaceButtons(4);
    model.LayOut(1000, 4);
    const auto centre = [&](int32_t which) {
        const XpRectTemplate<long> r = model.Button(which).GetRect();
        return XpPointTemplate<long>((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    EXPECT_EQ(model.Button(FilterBarModel::kRed).GetRect().left, 344);
    EXPECT_EQ(model.Button(FilterBarModel::kBlue).GetRect().left, 464);
    EXPECT_EQ(model.Button(FilterBarModel::kRaw).GetRect().left, 940);
    EXPECT_EQ(model.Button(FilterBarModel::kRed).GetRect().top, 5);
    EXPECT_EQ(model.CountTextY(), 9);

    // Pressing red and letting go elsewhere changes nothing.
    EXPECT_EQ(model.MouseDown(centre(FilterBarModel::kRed)), FilterBarModel::kRed);
    EXPECT_EQ(model.Button(FilterBarModel::kRed).GetState(), 2);
    model.MouseUp(XpPointTemplate<long>(10, 10));
    EXPECT_TRUE(browser.commands.empty());
    EXPECT_FALSE(model.ButtonState(0));
    EXPECT_EQ(model.Button(FilterBarModel::kRed).GetState(), 0);

    // Switching off sends -(on) - 1, not the plain negative, because red's command is 0 and has
    // none. So 0 gives -1, 3 gives -4 and 19 gives -20.
    const struct {
        int32_t which;
        int32_t on, off;
    } toggles[] = {{FilterBarModel::kRed, 0, -1},
                   {FilterBarModel::kYellow, 1, -2},
                   {FilterBarModel::kGreen, 2, -3},
                   {FilterBarModel::kBlue, 3, -4},
                   {FilterBarModel::kRaw, 19, -20}};
    for (const auto& toggle : toggles) {
        SCOPED_TRACE(toggle.which);
        browser.commands.clear();
        model.MouseDown(centre(toggle.which));
        model.MouseUp(centre(toggle.which));
        EXPECT_TRUE(model.Button(toggle.which).IsOn());
        EXPECT_EQ(model.Button(toggle.which).GetState(), 1);
        model.MouseDown(centre(toggle.which));
        model.MouseUp(centre(toggle.which));
        EXPECT_EQ(browser.commands, (std::vector<int32_t>{toggle.on, toggle.off}));
        EXPECT_TRUE(model.IsFilterOther());
    }
    // Clicks are counted when the button is pressed: four colours pressed twice make 8, and the
    // red press that was let go elsewhere is the ninth. RAW was pressed twice.
    EXPECT_EQ(Counted(kStatViewClickFilterLabel), 9);
    EXPECT_EQ(Counted(kStatViewClickFilterRaw), 2);

    // The menu's side: a colour flips, reset leaves the RAW toggle alone.
    model.SetRawButtonState(true);
    model.UpdateControl(3, 0);
    EXPECT_TRUE(model.ButtonState(1));
    model.UpdateControl(1, 3);
    EXPECT_EQ(model.SelectedIndex(), 4);
    model.ResetControls();
    EXPECT_FALSE(model.ButtonState(1));
    EXPECT_EQ(model.SelectedIndex(), 0);
    EXPECT_FALSE(model.IsFilterOther());
    EXPECT_TRUE(model.Button(FilterBarModel::kRaw).IsOn());
    // Show All, from the bar's button or the menu, leaves no filter: RAW
    // only goes too (the browser's ClearFilter takes it off).
    model.SetShowRawOnly(true);
    browser.commands.clear();
    model.Clear();
    EXPECT_EQ(browser.commands, std::vector<int32_t>{-16});
    EXPECT_FALSE(model.IsShowRawOnly());
    EXPECT_FALSE(model.Button(FilterBarModel::kRaw).IsOn());
    EXPECT_EQ(model.Button(FilterBarModel::kRaw).GetState(), 0);
    // Sets up the same state again, now with red on as well, and clears it through
    // UpdateControl(0, 0). It has to end exactly where Clear does, RAW included, unlike
    // ResetControls.
    model.SetShowRawOnly(true);
    model.SetRawButtonState(true);
    model.UpdateControl(2, 0);
    model.UpdateControl(0, 0);
    EXPECT_FALSE(model.ButtonState(0));
    EXPECT_FALSE(model.IsShowRawOnly());
    EXPECT_FALSE(model.Button(FilterBarModel::kRaw).IsOn());
}

TEST_F(BrowserBlocksTest, FilterCountTexts)
{
    FakeFilterBrowser browser;
    FilterBarModel model;
    EXPECT_TRUE(model.FilesText().IsEmpty());  // no browser
    model.SetBrowser(&browser);
    EXPECT_TRUE(model.FilesText().IsEmpty());  // no items
    EXPECT_TRUE(model.SelectedText().IsEmpty());
    browser.total = 12;
    browser.shown = 5;
    browser.selected = 2;
    // Five of twelve are shown, yet the text gives only the total. The shown-of-total form depends
    // on a filter being on, not on the two numbers differing.
    EXPECT_STREQ(model.FilesText().GetBuffer(), "12 files");
    model.SetShowRawOnly(true);
    EXPECT_STREQ(model.FilesText().GetBuffer(), "5 of 12 files");
    EXPECT_STREQ(model.SelectedText().GetBuffer(), "2 selected");
    EXPECT_EQ(model.GetSelectedNum(), 2);
    // The text counts what the grid shows: any filter the grid applied (a
    // rating, label, model or lens filter, set from the bar or the menus)
    // gives the shown-of-total form. One file is one "file".
    const struct {
        int32_t total, shown;
        bool raw, filtered;
        const char* text;
    } counts[] = {{12, 12, false, false, "12 files"}, {657, 3, false, true, "3 of 657 files"},
                  {12, 0, false, true, "0 of 12 files"}, {12, 5, true, true, "5 of 12 files"},
                  {1, 1, false, false, "1 file"},     {1, 0, true, false, "0 of 1 file"},
                  {1, 1, false, true, "1 of 1 file"}, {2, 1, true, false, "1 of 2 files"},
                  {2, 2, false, false, "2 files"}};
    for (const auto& count : counts) {
        SCOPED_TRACE(count.text);
        browser.total = count.total;
        browser.shown = count.shown;
        browser.filtered = count.filtered;
        model.SetShowRawOnly(count.raw);
        EXPECT_STREQ(model.FilesText().GetBuffer(), count.text);
    }
    browser.filtered = false;
    browser.total = 12;
    browser.shown = 5;
    model.SetShowRawOnly(true);

    // The file count ends 70 before the right end: 1000 - 50 - 70 = 880. The selected count, 40
    // wide, stands 10 to the left of it: 880 - 40 - 10 = 830.
    int32_t x = 0;
    EXPECT_FALSE(model.FilesTextX(1000, 50, &x));  // no count height yet
    model.LayOut(1000, 4);
    ASSERT_TRUE(model.FilesTextX(1000, 50, &x));
    EXPECT_EQ(x, 880);
    ASSERT_TRUE(model.SelectedTextX(1000, 40, 50, &x));
    EXPECT_EQ(x, 830);
    // Too narrow: not drawn.
    EXPECT_FALSE(model.FilesTextX(70, 50, &x));
    EXPECT_FALSE(model.SelectedTextX(60, 40, 50, &x));
    EXPECT_TRUE(model.FilesTextX(71, 50, &x));
    // Nor left of where the controls end.
    model.SetCountsLeft(830);
    EXPECT_TRUE(model.FilesTextX(1000, 50, &x));
    EXPECT_TRUE(model.SelectedTextX(1000, 40, 50, &x));
    EXPECT_FALSE(model.SelectedTextX(1000, 41, 50, &x));
    EXPECT_FALSE(model.FilesTextX(1000, 101, &x));
}

// A folder of 1301 pictures, all shown and selected: the widest counts.
FakeFilterBrowser LargeCounts()
{
    FakeFilterBrowser browser;
    browser.total = 1301;
    browser.shown = 1301;
    browser.selected = 1301;
    return browser;
}

// The RAW toggle's frame in the bar, from its top left.
QRect RawToggleFrame(FilterBarView& bar)
{
    // The model keeps its frames with y growing upwards, and the widgets' frames are measured from
    // the top. Converting here lets the tests compare the toggle with count and link frames
    // directly.
    const XpRectTemplate<long> raw = bar.Model().Button(FilterBarModel::kRaw).GetRect();
    return KitFromYUp(QRect(int(raw.left), int(raw.top), int(raw.right - raw.left), int(raw.bottom - raw.top)),
                      bar.height());
}

TEST_F(BrowserBlocksTest, FilterCountsNeverRunUnderTheControls)
{
    // Large counts with the RAW-only filter on, from a wide bar down to the
    // bar of a main window at its narrowest (819 points) and below.
    FakeFilterBrowser browser = LargeCounts();
    FilterBarView bar;
    bar.SetBrowserLink(&browser);
    bar.setShowRawOnly(true);
    bar.SetRawButtonState(true);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Bounds and not exact numbers, because text widths depend on the font of the system. At 819
    // the file count must always be there, and at 500 nothing fits.
    const struct {
        int width;
        size_t least, most;  // count texts drawn
    } widths[] = {{1000, 2, 2}, {819, 1, 2}, {700, 0, 2}, {500, 0, 0}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.width);
        bar.resize(w.width, FilterBarView::kHeight);
        // Lets Qt handle the events that the resize has queued before the texts are asked for.
        QCoreApplication::processEvents();
        const std::vector<FilterBarView::CountText> texts = bar.CountTexts();
        EXPECT_GE(texts.size(), w.least);
        EXPECT_LE(texts.size(), w.most);
        const QRect rawFrame = RawToggleFrame(bar);
        for (const FilterBarView::CountText& count : texts) {
            SCOPED_TRACE(count.text.toStdString());
            EXPECT_FALSE(count.frame.intersects(bar.ClearButton()->geometry())) << "under Show All";
            EXPECT_FALSE(count.frame.intersects(rawFrame)) << "under the RAW toggle";
            EXPECT_TRUE(bar.rect().contains(count.frame));
        }
        // The file count goes last.
        if (!texts.empty()) {
            // Both numbers appear although no picture is hidden, because the RAW-only filter is
            // on. When only one text is left it is this one, so it stands first in the list.
            EXPECT_EQ(texts.front().text, QStringLiteral("1301 of 1301 files"));
        }
        if (w.width == 819) SaveArtefact(&bar, QStringLiteral("browser-filter-bar-narrowest"));
    }
}

// Pictures that wait for the user's hand are told in the bar as a link,
// right after the controls and before the counts, which give way to it; a
// click on it (press and release there) lets them in.
TEST_F(BrowserBlocksTest, TheFilterBarTellsWhatWaitsAndItsLinkLetsItIn)
{
    FakeFilterBrowser browser = LargeCounts();
    FilterBarView bar;
    bar.SetBrowserLink(&browser);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_TRUE(bar.WaitingLink().text.isEmpty()) << "nothing waits";
    // The same 1301 counts as above, but here they have to make room for the link: at 819 the link
    // is drawn and both counts are gone. At 700 the link does not fit either, and the counts stay
    // away all the same.
    const struct {
        int32_t waiting;
        int width;
        const char* text;  // drawn; empty: not
        size_t counts;     // count texts drawn beside it
    } cases[] = {
        {1, 1000, "1 new picture waits", 2},        {12, 1000, "12 new pictures wait", 2},
        {12, 819, "12 new pictures wait", 0},       {1301, 819, "1301 new pictures wait", 0},
        {12, 700, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.waiting) + " at " + std::to_string(c.width));
        browser.waiting = c.waiting;
        bar.resize(c.width, FilterBarView::kHeight);
        QCoreApplication::processEvents();
        const FilterBarView::CountText link = bar.WaitingLink();
        EXPECT_EQ(link.text.toStdString(), c.text);
        const std::vector<FilterBarView::CountText> counts = bar.CountTexts();
        EXPECT_EQ(counts.size(), c.counts);
        if (link.text.isEmpty()) continue;
        EXPECT_FALSE(link.frame.intersects(bar.ClearButton()->geometry())) << "under Show All";
        EXPECT_FALSE(link.frame.intersects(RawToggleFrame(bar))) << "under the RAW toggle";
        EXPECT_TRUE(bar.rect().contains(link.frame));
        for (const FilterBarView::CountText& count : counts) EXPECT_FALSE(count.frame.intersects(link.frame));
        if (c.waiting == 12 && c.width == 1000) SaveArtefact(&bar, QStringLiteral("browser-filter-bar-waiting"));
    }
    bar.resize(1000, FilterBarView::kHeight);
    QCoreApplication::processEvents();
    // The last row left the bar at 700 without a link, so it is widened again to give the link a
    // frame. Twelve pictures are still waiting from that row.
    const QPoint on = bar.WaitingLink().frame.center();
    // Pressed there and let go elsewhere: nothing.
    QTest::mousePress(&bar, Qt::LeftButton, {}, on);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(browser.letIn, 0);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, on);
    EXPECT_EQ(browser.letIn, 1);
    EXPECT_TRUE(browser.commands.empty()) << "no filter changed";
}

TEST_F(BrowserBlocksTest, FilterBarViewDrivesTheBrowser)
{
    FakeFilterBrowser browser;
    browser.models = {"Vexo QX-7", "Vexo QX-9"};
    browser.total = 12;
    browser.shown = 5;
    browser.selected = 2;
    FilterBarView bar;
    bar.resize(1000, FilterBarView::kHeight);
    bar.SetBrowserLink(&browser);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Linking the browser has already filled the combo: two models and no lens make the 18 entries
    // listed in the entries test.
    EXPECT_EQ(bar.Combo()->count(), 18);
    EXPECT_EQ(bar.Combo()->maxVisibleItems(), 15);

    // The user picks exactly two stars, then a separator.
    Q_EMIT bar.Combo()->activated(8);
    Q_EMIT bar.Combo()->activated(12);
    EXPECT_EQ(browser.commands, std::vector<int32_t>{7});
    EXPECT_EQ(bar.Combo()->currentIndex(), 8);
    EXPECT_EQ(bar.indexFilterRate(), 8);
    EXPECT_EQ(Counted(kStatViewClickFilterComboBox), 2);

    // A click on the red toggle and on RAW (y-up frames in the bar).
    const int h = bar.height();
    const auto click = [&](int32_t which) {
        const XpRectTemplate<long> r = bar.Model().Button(which).GetRect();
        // A point 4 inside the frame's corner. The frame is read anew at each click, as the model
        // places its buttons by the bar's size.
        const QPoint yUp(int(r.left + 4), int(r.top + 4));
        QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, KitPixelFromYUp(yUp, h));
    };
    browser.commands.clear();
    click(FilterBarModel::kRed);
    click(FilterBarModel::kRaw);
    EXPECT_EQ(browser.commands, (std::vector<int32_t>{0, 19}));
    EXPECT_TRUE(bar.buttonState(0));
    EXPECT_TRUE(bar.isShowRawOnly());
    SaveArtefact(&bar, QStringLiteral("browser-filter-bar"));
    EXPECT_GT(tavrin::uitest::ColourCount(bar.grab().toImage()), 8);

    browser.commands.clear();
    QTest::mouseClick(bar.ClearButton(), Qt::LeftButton);
    EXPECT_EQ(browser.commands, std::vector<int32_t>{-16});
    EXPECT_FALSE(bar.buttonState(0));
    EXPECT_EQ(bar.Combo()->currentIndex(), 0);
    // Show All takes RAW only off as well: the toggle is drawn off and the
    // count tells the folder's total again.
    EXPECT_FALSE(bar.isShowRawOnly());
    EXPECT_FALSE(bar.Model().Button(FilterBarModel::kRaw).IsOn());
    // The fake still reports 5 shown of 12. The text falls back to the total because the RAW-only
    // flag is off and the fake says that nothing is filtered.
    EXPECT_STREQ(bar.Model().FilesText().GetBuffer(), "12 files");
    bar.repaint();
    SaveArtefact(&bar, QStringLiteral("browser-filter-bar-show-all"));
    bar.SetBrowserLink(nullptr);
}

// --- split bar

TEST(SplitBarRulesTest, WorkingAreaKeepsItsMinimum)
{
    // The folder pane keeps its width while width - left - 1 is at least 720. At 1021 that is
    // exactly 720 and nothing changes; at 1000 it is 699, so the folder pane shrinks to 1000 - 720
    // = 280. The divider is not taken off there, so the right pane runs from 281 to 1001.
    const struct {
        int width, left, windowWidth;
        QRect leftPane, rightPane;
    } rows[] = {
        // 1000 wide, a 300 folder pane and a 1 divider leave 699: 720 and 280.
        {1000, 300, 1000, QRect(0, 0, 280, 600), QRect(281, 0, 720, 600)},
        {1200, 300, 1200, QRect(0, 0, 300, 600), QRect(301, 0, 899, 600)},
        {1021, 300, 1021, QRect(0, 0, 300, 600), QRect(301, 0, 720, 600)},
        // A window narrower than the minimum leaves the folder pane nothing.
        {600, 300, 600, QRect(0, 0, 0, 600), QRect(1, 0, 720, 600)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        const SplitBarRules::Panes panes = SplitBarRules::ResizeSubviews(row.width, 600, row.left, 1, row.windowWidth, 0);
        EXPECT_EQ(panes.left, row.leftPane);
        EXPECT_EQ(panes.right, row.rightPane);
    }
    // Moving the divider leaves the folder pane at the asked 400, unlike a resize. The right side
    // would get 1000 - 401 = 599 and is widened to 720, past the end of the window.
    const SplitBarRules::Panes moved = SplitBarRules::MoveDivider(1000, 600, 400, 1);
    EXPECT_EQ(moved.left, QRect(0, 0, 400, 600));
    EXPECT_EQ(moved.right, QRect(401, 0, 720, 600));  // widened to the minimum
}

TEST(SplitBarTest, HidingAndShowingTheFolderPane)
{
    LightboxSpliterBar split;
    split.resize(1200, 400);
    split.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
    // The folder pane starts at 300 without any width having been set, and the rest after the
    // 1-point divider goes to the working area: 1200 - 301 = 899.
    split.SetPanes(new QWidget(), new QWidget());
    EXPECT_EQ(split.FolderPane()->width(), 300);
    EXPECT_EQ(split.getRightSplitRect(), QRect(301, 0, 899, 400));
    split.setHideFolder(true);
    EXPECT_EQ(split.FolderPane()->width(), 0);
    EXPECT_EQ(split.getRightSplitRect().x(), 1);
    // Shown again at the last width given (300 before any).
    split.setHideFolder(false);
    EXPECT_EQ(split.FolderPane()->width(), 300);
    // The width is remembered apart from the pane's current one, which is 0 while hidden. Hiding
    // and showing again therefore returns to 350 and not to the first 300.
    split.setFolderViewWidth(350);
    split.setHideFolder(true);
    split.setHideFolder(false);
    EXPECT_EQ(split.FolderPane()->width(), 350);
    // A drag stops where the working area reaches its minimum.
    split.MoveDivider(1000);
    EXPECT_EQ(split.FolderPane()->width(), 1200 - 1 - 720);
    EXPECT_EQ(split.getRightSplitRect().width(), 720);
    // A narrower window: the working area keeps 720.
    split.resize(1000, 400);
    EXPECT_EQ(split.getRightSplitRect().width(), 720);
    EXPECT_EQ(split.FolderPane()->width(), 280);
}

// --- zoom-ratio box

class FakeMagniTargets : public IMagniRatioTargets {
public:
    // Each call is written down as text in one list, so a test compares which calls were made,
    // their arguments and their order in a single step.
    int ViewMode() override { return mode; }
    bool HasCurrentBrowserItem() override { return currentItem; }
    void ShowActualImageIfCache() override { calls.push_back("cache"); }
    bool HasEditDocument() override { return document; }
    void InvalidateEditDocumentViews() override { calls.push_back("invalidate"); }
    void SetLightboxZoomPercent(int percent) override { calls.push_back("lightbox " + std::to_string(percent)); }
    void SetEditZoomRatio(double ratio) override { calls.push_back("edit " + std::to_string(ratio)); }
    int mode = 1;
    bool currentItem = false;
    bool document = false;
    std::vector<std::string> calls;
};

TEST(MagniRatioTest, ChoicesGoToTheViewOfTheMode)
{
    // Mode 2 zooms the lightbox with a percentage and mode 3 the edit view with a ratio, 33 / 100,
    // which std::to_string writes with six decimals. The cached image is asked for first in each
    // row, and the edit views are invalidated only when a document is open, before the zoom is
    // set.
    const struct {
        int mode;
        bool document;
        const char* text;
        std::vector<std::string> calls;
    } rows[] = {
        {2, false, "33%", {"cache", "lightbox 33"}},
        {2, true, "400%", {"cache", "invalidate", "lightbox 400"}},
        {3, true, "33%", {"cache", "invalidate", "edit 0.330000"}},
        {3, false, "33%", {"cache"}},  // no picture open: no zoom changes
        {1, false, "50%", {"cache"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        FakeMagniTargets targets;
        targets.mode = row.mode;
        targets.document = row.document;
        MagniRatioRules::Choose(QString::fromLatin1(row.text), targets);
        EXPECT_EQ(targets.calls, row.calls);
    }
    // A text without digits gives 0. Eleven nines do not fit into a 32-bit int, so the result
    // stays at nine digits, 999999999, and does not overflow.
    EXPECT_EQ(MagniRatioRules::PercentOf(QStringLiteral("33%")), 33);
    EXPECT_EQ(MagniRatioRules::PercentOf(QStringLiteral("%")), 0);
    EXPECT_EQ(MagniRatioRules::PercentOf(QStringLiteral("99999999999%")), 999999999);
    // The box needs both a mode other than the full thumbnails and a current item: mode 1 is
    // refused even with an item, and mode 2 without one.
    EXPECT_FALSE(MagniRatioRules::IsEnabled(1, true));
    EXPECT_FALSE(MagniRatioRules::IsEnabled(2, false));
    EXPECT_TRUE(MagniRatioRules::IsEnabled(3, true));
}

TEST_F(BrowserBlocksTest, ZoomBoxShowsAndSetsTheZoom)
{
    FakeMagniTargets targets;
    ToolbarMagniRatioView box(nullptr, &targets);
    box.resize(90, 26);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QComboBox* combo = box.Combo();
    EXPECT_EQ(combo->count(), 6);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("33%"));
    // Grabbing paints the box, and painting is where it asks the targets whether the combo should
    // be enabled. The later change of mode shows only after another grab for the same reason.
    box.grab();
    EXPECT_FALSE(combo->isEnabled());  // full thumbnails

    targets.mode = 2;
    targets.currentItem = true;
    box.grab();
    EXPECT_TRUE(combo->isEnabled());
    Q_EMIT combo->activated(1);
    EXPECT_EQ(targets.calls, (std::vector<std::string>{"cache", "lightbox 33"}));
    box.setPercentValue(37);
    EXPECT_EQ(combo->currentText(), QStringLiteral("37%"));
    // In the thumbnail mode a new percentage is ignored, so the text stays at the 37% set while
    // mode 2 was on.
    targets.mode = 1;
    box.setPercentValue(50);
    EXPECT_EQ(combo->currentText(), QStringLiteral("37%"));

    // The application's targets: the hooks, and no edit document.
    MagniRatioAppTargets app;
    EXPECT_EQ(app.ViewMode(), BfGetViewMode());
    EXPECT_FALSE(app.HasEditDocument());
    EXPECT_FALSE(app.HasCurrentBrowserItem());
    app.SetLightboxZoomPercent(33);  // no lightbox controller: nothing
    app.InvalidateEditDocumentViews();
    int shown = 0;
    // The application's targets reach the cached image through a replaceable function, so a
    // counting lambda is enough to see the call arrive.
    app.showActualImageIfCache = [&] { ++shown; };
    app.ShowActualImageIfCache();
    EXPECT_EQ(shown, 1);
}

// --- histogram panel

class FakeHistogramSources : public IBfViewHistogramSources {
public:
    XpSharedPtr<BfDocumentObject> GetCurrentDocument() override { return {}; }
    bool GetActiveLightboxPicture(XpSharedPtr<BfPixmap>* picture, XpRectTemplate<long>* rect) override
    {
        (void)picture;
        (void)rect;
        // Answers only whether a lightbox picture is active and leaves both out parameters
        // untouched. The pixmap is handed to the panel's view directly instead.
        return active.load();
    }
    std::atomic<bool> active{false};
};

TEST_F(BrowserBlocksTest, HistogramPanelDrawsOnlyWithALightboxDocument)
{
    FakeHistogramSources sources;
    // Only the address is handed over, and it points to a local object. It is set before the panel
    // exists and taken back at the end, after the panel is gone.
    BfSetViewHistogramSources(&sources);
    // The preview mode, its notification delivered before the panel exists.
    BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeLightbox);
    BfChangeViewMode(2);
    ASSERT_EQ(Expect(1).size(), 1u);
    QWidget lightbox;
    // A grey of 64 differs from the white frame and the black inside that the panel draws, so a
    // grey pixel proves that nothing was drawn there.
    lightbox.setAutoFillBackground(true);
    QPalette grey = lightbox.palette();
    grey.setColor(QPalette::Window, QColor(64, 64, 64));
    lightbox.setPalette(grey);
    lightbox.resize(300, 200);
    auto* panel = new BcHistogramView(&lightbox);
    std::atomic<bool> showHistogram{false};
    panel->SetShowHistogramSource([&] { return showHistogram.load(); });
    panel->Initialize();
    // The parent window is not shown yet, so isVisible would be false in any case. isVisibleTo
    // tells whether the panel itself is hidden inside its parent.
    EXPECT_FALSE(panel->isVisibleTo(&lightbox));
    EXPECT_EQ(KitFrame(panel), QRect(20, 20, 130, 120));
    lightbox.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lightbox));

    // The switch shows it; without a lightbox document it draws nothing.
    showHistogram = true;
    panel->UpdateUI();
    EXPECT_TRUE(panel->isVisible());
    QImage picture = lightbox.grab().toImage();
    // The panel's geometry is given in the lightbox's coordinates, the same as those of the
    // grabbed picture, so no conversion is needed.
    const QPoint corner = panel->geometry().topLeft();
    EXPECT_EQ(picture.pixelColor(corner), QColor(64, 64, 64));
    EXPECT_EQ(picture.pixelColor(corner + QPoint(2, 2)), QColor(64, 64, 64));

    // A picture with every grey level.
    XpPixmapRGBA8 pixmap;
    ASSERT_EQ(pixmap.Create(256, 64), 0);
    for (long y = 0; y < 64; ++y)
        for (long x = 0; x < 256; ++x) {
            // The row offset uses the plane's own row length and not 256 * 4, since rows may be
            // longer than their pixels.
            uint8_t* p = pixmap.GetData() + size_t(y) * size_t(pixmap.GetPlane(0)->GetRowBytes()) + size_t(x) * 4;
            // The three channels get different spreads so that their curves do not cover each
            // other: one rises, one falls and the last stops at 127. At x = 200 the pixel is 200,
            // 55, 100.
            p[0] = uint8_t(x);
            p[1] = uint8_t(255 - x);
            p[2] = uint8_t(x / 2);
            p[3] = 255;
        }
    // The source has to report an active picture before the panel is painted again, otherwise it
    // would go on drawing nothing.
    sources.active = true;
    ASSERT_EQ(panel->FrameworkView()->UpdateFromPixmap(&pixmap, nullptr), 0);
    // A return of 0 does not yet mean that the histogram image exists, so the test waits for it
    // before asking for a repaint.
    EXPECT_TRUE(SpinUntil([&] { return panel->FrameworkView()->IsImageReady(); }));
    panel->update();
    picture = lightbox.grab().toImage();
    SaveArtefact(&lightbox, QStringLiteral("browser-histogram-panel"));
    // The panel is 130 by 120, so its last point is (129, 119). The white frame is 2 wide at the
    // left and top, and the black inside reaches from (2, 2) to (127, 117).
    EXPECT_EQ(picture.pixelColor(corner), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(corner + QPoint(1, 60)), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(corner + QPoint(2, 2)), QColor(Qt::black));
    EXPECT_EQ(picture.pixelColor(corner + QPoint(127, 117)), QColor(Qt::black));
    EXPECT_EQ(picture.pixelColor(corner + QPoint(129, 119)), QColor(Qt::white));
    // The cut-out starts 4 in and is 122 by 112, so it stays 2 clear of the white frame on each
    // side. The colours counted there can only come from the inside of the panel.
    EXPECT_GT(tavrin::uitest::ColourCount(picture.copy(QRect(corner + QPoint(4, 4), QSize(122, 112)))), 4);

    // The switch off hides it again.
    showHistogram = false;
    panel->UpdateUI();
    EXPECT_FALSE(panel->isVisible());
    // The lightbox would delete its child too, but only after showHistogram, which is declared
    // later and destroyed sooner. Deleting the panel here ends its use of the lambda and of the
    // sources while both still exist.
    delete panel;
    BfSetViewHistogramSources(nullptr);
}

}  // namespace
