// The transaction manager driven by hand on the test's thread: the test plays
// the dispatcher (NextTask, stamping) and the executor (RunStage), so every
// step is deterministic.

#include "quenor/core/QnTransaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnExecutor.h"
#include "tests/quenor/QnEngineFakes.h"
#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor {
namespace {

using testing::FakeFactory;
using testing::FakeSettings;
using testing::Journal;
using testing::QnFakeImage;
using testing::RecordingCallback;
using R = QnRectT<int>;

// The settings fake and the recording callback write to one journal, so stages and deliveries can
// be compared in the order they happened. gtest builds a new fixture for each test, so ids start
// at 0.
class QnTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.journal = &journal_;
        manager_.Attach(nullptr);
    }

    // The request points at the fixture's own settings and callback, so changing user_ before
    // submitting changes what the request sees. Tile selector 1 gives 1024-pixel tiles in the
    // tests below, and 0 gives 2048.
    QnDevelopRequest Request(IQnImage* image, int32_t quality, int32_t kind = kQnKindRaw) {
        QnDevelopRequest r;
        r.image = image;
        r.userParameter = &user_;
        r.callback = &callback_;
        r.mode = kind | quality;
        r.tileSelector = 1;
        return r;
    }

    // One dispatcher pass and the stage it hands out, run to its end. False
    // when there was nothing to run.
    bool Step() {
        QnTaskRecord record;
        manager_.NextTask(&record);
        if (record.task == nullptr) return false;
        // Stamping the stage and clearing ready must come before RunStage, as the dispatcher marks
        // a unit taken before an executor gets it. RunStage then runs on this thread and returns
        // when the stage has ended, so the next pass sees its result.
        record.unit->stage.store(record.task->GetStageId());
        record.unit->ready.store(0);
        QnExecutor::RunStage(record.task, record.unit, record.request);
        return true;
    }
    void RunAll() {
        // Step returns false when nothing is ready, which is not the same as nothing being left: a
        // unit that a test has stamped by hand and not run does not keep the loop going.
        while (Step()) {
        }
        QnTaskRecord record;
        manager_.NextTask(&record);  // removes what finished
    }

    // manager_ is declared last and so destroyed first, while the callback, the journal and the
    // settings that its transactions may point to still exist.
    FakeSettings settings_;
    FakeFactory factory_{&settings_};
    Journal journal_;
    RecordingCallback callback_{&journal_};
    QnUserParameter user_;
    QnTransactionManager manager_;
};

TEST_F(QnTransactionTest, IdsIncreaseAndSkipLiveIds) {
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(manager_.Submit(&r, &a), kQnOk);
    ASSERT_EQ(manager_.Submit(&r, &b), kQnOk);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    RunAll();
    EXPECT_EQ(manager_.GetCount(), 0);
    // Both earlier transactions are gone by now, yet the counter goes on to 2 and does not reuse
    // the free ids 0 and 1.
    ASSERT_EQ(manager_.Submit(&r, &c), kQnOk);
    EXPECT_EQ(c, 2);
}

TEST_F(QnTransactionTest, IdSearchSkipsLiveIdsWhileTheCounterGrowsByOne) {
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    for (int expected = 0; expected < 3; ++expected) {
        ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
        EXPECT_EQ(id, expected);
    }
    // The counter points at live id 1: the search moves past 1 and 2, the
    // counter itself only to 2.
    manager_.SetNextId(1);
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    EXPECT_EQ(id, 3);
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    EXPECT_EQ(id, 4);
    // After the largest id the search starts again at 0, skipping live ones.
    manager_.SetNextId(0x7FFFFFFF);
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    EXPECT_EQ(id, 0x7FFFFFFF);
    // Live ids are now 0 to 4 and the largest one, so the search from 0 stops at 5.
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    EXPECT_EQ(id, 5);
}

TEST_F(QnTransactionTest, AFailedPreparationConsumesItsId) {
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    QnFakeImage noPlane(64, 64);
    // Without a plane the preparation fails after the id has been chosen: the caller gets id 1
    // along with the error, but no transaction of that id exists, and the next submit gets 2.
    noPlane.withPlane = false;
    QnDevelopRequest bad = Request(&noPlane, kQnQualityRough);
    int failed = -1;
    EXPECT_EQ(manager_.Submit(&bad, &failed), kQnErrBadArgument);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(manager_.Contains(1));
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    EXPECT_EQ(id, 2);
}

TEST_F(QnTransactionTest, The33rdLiveTransactionIsRefusedWithCode3) {
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    for (int i = 0; i < 32; ++i) {
        int id = -1;
        ASSERT_EQ(manager_.Submit(&r, &id), kQnOk) << i;
    }
    // The odd start value shows that a refusal for lack of room leaves the caller's id untouched.
    // It consumes none either: the accepted transactions used 0 to 31, and the next one gets 32. A
    // failed preparation does both.
    int id = 12345;
    EXPECT_EQ(manager_.Submit(&r, &id), kQnErrNoMemory);
    EXPECT_EQ(id, 12345);
    EXPECT_EQ(manager_.GetCount(), 32);
    RunAll();
    EXPECT_EQ(manager_.GetCount(), 0);
    EXPECT_EQ(manager_.Submit(&r, &id), kQnOk);
    EXPECT_EQ(id, 32);
}

TEST_F(QnTransactionTest, PrepareFailuresLeaveNothingBehind) {
    QnFakeImage image(64, 64);
    // A quality or kind without a plan yields kQnErrMissingObject, while the missing settings
    // further down yield kQnErrBadArgument. The journal stays empty, so the caller learns of these
    // failures from the return value and not from a callback.
    const struct {
        int32_t mode;
        error expected;
    } cases[] = {
        {kQnKindRaw | 5, kQnErrMissingObject},  // no plan for the quality
        {0x4000 | 4, kQnErrMissingObject},      // no plan for the kind
        {kQnKindRaw | 0, kQnErrMissingObject},
    };
    for (const auto& c : cases) {
        QnDevelopRequest r = Request(&image, 0);
        r.mode = c.mode;
        int id = -1;
        EXPECT_EQ(manager_.Submit(&r, &id), c.expected) << std::hex << c.mode;
    }
    QnDevelopRequest noSettings = Request(&image, kQnQualityFull);
    noSettings.userParameter = nullptr;
    int id = -1;
    EXPECT_EQ(manager_.Submit(&noSettings, &id), kQnErrBadArgument);
    EXPECT_EQ(manager_.GetCount(), 0);
    EXPECT_EQ(journal_.All().size(), 0u);
}

TEST_F(QnTransactionTest, FullSplitOf4000x3000GivesTwelveUnitsNearestTheFocusFirst) {
    QnFakeImage image(4000, 3000);
    QnTransaction t(0, kQnQualityFull, nullptr);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    // With 1024-pixel tiles, 4000 x 3000 splits into 4 columns and 3 rows, the last column 928
    // wide and the last row 952 high. The focus is the last pixel, so the smallest tile must come
    // first.
    r.focusX = 3999;
    r.focusY = 2999;
    ASSERT_EQ(t.Prepare(r), kQnOk);
    ASSERT_EQ(t.units.size(), 12u);
    EXPECT_EQ(t.units[0]->region, R(3072, 2048, 4000, 3000));  // the bottom-right tile first
    std::set<std::tuple<int, int, int, int>> seen;
    for (size_t i = 0; i < t.units.size(); ++i) {
        const R& g = t.units[i]->region;
        seen.insert({g.left, g.top, g.right, g.bottom});
        EXPECT_EQ(t.units[i]->stage.load(), kQnStageReady);
        if (i > 0) {
            EXPECT_LE(QnTransaction::FocusDistance(t.units[i - 1]->region, 3999, 2999),
                      QnTransaction::FocusDistance(g, 3999, 2999));
        }
    }
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_TRUE(seen.count({3072, 0, 4000, 1024}));
    // The total is units times plan stages, here 12 x 1; the preprocess is not counted.
    EXPECT_EQ(t.totalSteps, 12);
}

// Large tiles are halved while executors would idle, never below 512: a
// 24-megapixel picture keeps its six large tiles at full size, and its half
// size (two large tiles) is cut into six.
TEST(QnTransactionTileSide, LargeTilesAreCutWhileExecutorsWouldIdle) {
    // The side starts at 2048 and halves while the grid has fewer tiles than executors. For 3000 x
    // 2000 and six executors, 2048 gives 2 x 1 tiles and 1024 gives 3 x 2 = 6, so it stops. With
    // 64 executors, 512 gives just 24 tiles, but the floor ends the halving.
    const struct {
        int32_t width, height, executors, side;
    } cases[] = {
        {6000, 4000, 6, 2048}, {3000, 2000, 6, 1024}, {3000, 2000, 2, 2048},
        {3000, 2000, 1, 2048}, {3000, 2000, 64, 512}, {300, 200, 8, 512},
        {2200, 240, 3, 1024},  {2048, 2048, 4, 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QnTransaction::TileSideFor(c.width, c.height, QnTransaction::kLargeTile, c.executors),
                  c.side)
            << c.width << "x" << c.height << " on " << c.executors;

    // The one-eighth picture of 24 megapixels (750 x 500) is one tile for one executor and six
    // for six; its tiles stop at 128.
    const struct {
        int32_t width, height, executors, side;
    } rough[] = {{750, 500, 1, 2048}, {750, 500, 2, 512}, {750, 500, 6, 256}, {750, 500, 64, 128}, {40, 30, 6, 128}};
    // The lower floor is passed as an extra argument. For 750 x 500 and six executors, 512 gives 2
    // x 1 tiles and 256 gives 3 x 2 = 6; for 64 executors it stops at 128 with 24 tiles.
    for (const auto& c : rough)
        EXPECT_EQ(QnTransaction::TileSideFor(c.width, c.height, QnTransaction::kLargeTile, c.executors,
                                             QnTransaction::kMinimumRoughTile),
                  c.side)
            << c.width << "x" << c.height << " on " << c.executors;
}

TEST_F(QnTransactionTest, HalfSplitCoversEveryColumnAndRow) {
    const struct {
        int32_t fullWidth, fullHeight, tileSelector;
        std::vector<R> expected;
    } cases[] = {
        // A 3000 x 1000 half image in 2048-pixel tiles.
        {6000, 2000, 0, {R(0, 0, 2048, 1000), R(2048, 0, 3000, 1000)}},
        // 2049 x 1000: the last column gets its own tile.
        {4098, 2000, 0, {R(0, 0, 2048, 1000), R(2048, 0, 2049, 1000)}},
        // Odd full sizes: the half size truncates (1500 x 500).
        {3001, 1001, 1, {R(0, 0, 1024, 500), R(1024, 0, 1500, 500)}},
    };
    for (const auto& c : cases) {
        QnFakeImage image(c.fullWidth, c.fullHeight);
        QnTransaction t(0, kQnQualityHalf, nullptr);
        QnDevelopRequest r = Request(&image, kQnQualityHalf);
        r.tileSelector = c.tileSelector;
        ASSERT_EQ(t.Prepare(r), kQnOk);
        std::vector<R> got;
        for (QnWorkUnit* u : t.units) got.push_back(u->region);
        // Units come out in order of distance from the focus, so they are sorted by their left
        // edge before the comparison; that is enough because every expected split here has a
        // single row.
        std::sort(got.begin(), got.end(), [](const R& a, const R& b) { return a.left < b.left; });
        EXPECT_EQ(got, c.expected) << c.fullWidth;
        // Every column and row of the half image lies in exactly one unit.
        const QnSizeT<int> half = image.GetHalfSizeOfCurrentVersion();
        // The equal area alone would not rule out an overlap paired with a gap; it does so
        // together with the exact rectangles compared above.
        int64_t area = 0;
        for (const R& g : got) area += static_cast<int64_t>(g.Width()) * g.Height();
        EXPECT_EQ(area, static_cast<int64_t>(half.width) * half.height);
    }
}

TEST_F(QnTransactionTest, RegionRoughAndNonRawMakeOneUnit) {
    QnFakeImage image(801, 603);
    {
        QnTransaction t(0, kQnQualityRegion, nullptr);
        QnDevelopRequest r = Request(&image, kQnQualityRegion);
        r.region = R(10, 20, 110, 220);
        ASSERT_EQ(t.Prepare(r), kQnOk);
        ASSERT_EQ(t.units.size(), 1u);
        EXPECT_EQ(t.units[0]->region, R(10, 20, 110, 220));
    }
    {
        QnTransaction t(0, kQnQualityRough, nullptr);
        ASSERT_EQ(t.Prepare(Request(&image, kQnQualityRough)), kQnOk);
        ASSERT_EQ(t.units.size(), 1u);
        // One eighth of 801 x 603 is 100.125 x 75.375, and the fractions are dropped.
        EXPECT_EQ(t.units[0]->region, R(0, 0, 100, 75));
    }
    {
        QnTransaction t(0, kQnQualityFull, nullptr);
        ASSERT_EQ(t.Prepare(Request(&image, kQnQualityFull, kQnKindTIFF)), kQnOk);
        ASSERT_EQ(t.units.size(), 1u);
        EXPECT_EQ(t.units[0]->region, R(0, 0, 801, 603));
        EXPECT_EQ(t.parameter, nullptr);  // no development parameter outside raw
    }
}

TEST_F(QnTransactionTest, PrepareCopiesSettingsAndFallsBackToTheDefaultStyle) {
    QnFakeImage image(64, 64);
    // The image offers two styles. Sepia is not among them, so the transaction falls back to the
    // image's default style.
    image.styleMask = (1u << kQnStyleStandard) | (1u << kQnStyleVivid);
    image.defaultStyle = kQnStyleStandard;
    user_.nrChroma = 7;
    user_.nrGain = 9;
    const struct {
        color_mode asked, used;
    } cases[] = {{kQnStyleVivid, kQnStyleVivid}, {kQnStyleSepia, kQnStyleStandard}};
    for (const auto& c : cases) {
        user_.ColorModeByNum = c.asked;
        QnTransaction t(0, kQnQualityRough, nullptr);
        ASSERT_EQ(t.Prepare(Request(&image, kQnQualityRough)), kQnOk);
        // Prepare replaces the pointer by a copy that belongs to the transaction. The style
        // fallback and the Applied values, taken from nrChroma = 7 and nrGain = 9, are written
        // there, which is why AppliedNrGain in user_ stays 0.
        ASSERT_NE(t.request.userParameter, &user_);
        EXPECT_EQ(t.request.ownsParameter, 1);
        EXPECT_EQ(t.request.userParameter->ColorModeByNum, c.used);
        EXPECT_EQ(t.request.userParameter->AppliedNrChroma, 7);
        EXPECT_EQ(t.request.userParameter->AppliedNrGain, 9);
        EXPECT_EQ(user_.ColorModeByNum, c.asked);  // the caller's settings are untouched
        EXPECT_EQ(user_.AppliedNrGain, 0);
    }
}

TEST_F(QnTransactionTest, SubmitBuildsTheToneCurveTables) {
    QnFakeImage image(64, 64);
    user_.ToneCurve_Y.AddPoint(0.5, 0.7);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    // Unlike the style, the tables are built in the caller's own curves, so Submit does alter
    // user_ in this respect. The red curve gets a table although no point was added to it here.
    EXPECT_TRUE(user_.ToneCurve_Y.HasTable());
    EXPECT_EQ(user_.ToneCurve_Y.GetEntryCount(), QnToneCurve::kTableEntries);
    EXPECT_TRUE(user_.ToneCurve_R.HasTable());
}

TEST_F(QnTransactionTest, PreprocessHoldsEveryUnitUntilItHasRun) {
    QnFakeImage image(3000, 1000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);  // 3 x 1 tiles of 1024
    int id = -1;
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);

    QnTaskRecord first;
    manager_.NextTask(&first);
    ASSERT_NE(first.task, nullptr);
    EXPECT_EQ(first.task->GetStageId(), kQnStagePreprocess);
    // Stamping without running leaves the preprocess pending, as it would be on a busy executor.
    // The two other tiles are untouched at this point, so the empty answer below comes from the
    // transaction waiting for its preprocess.
    first.unit->stage.store(kQnStagePreprocess);
    first.unit->ready.store(0);
    // While it runs, nothing else of the transaction is handed out.
    QnTaskRecord none;
    manager_.NextTask(&none);
    EXPECT_EQ(none.task, nullptr);
    QnExecutor::RunStage(first.task, first.unit, first.request);
    // The unit that carried it enters the plan first, its steps untouched.
    EXPECT_EQ(first.unit->stepsDone.load(), 0);
    QnTaskRecord next;
    manager_.NextTask(&next);
    ASSERT_NE(next.task, nullptr);
    EXPECT_EQ(next.unit, first.unit);
    EXPECT_EQ(next.task->GetStageId(), kQnStageTileDiv);
    next.unit->stage.store(next.task->GetStageId());
    next.unit->ready.store(0);
    QnExecutor::RunStage(next.task, next.unit, next.request);
    RunAll();
    EXPECT_EQ(journal_.Count('P'), 1);
    EXPECT_EQ(journal_.Count('S'), 3);
    EXPECT_EQ(journal_.Count('T'), 3);
    EXPECT_FALSE(manager_.Contains(id));
}

TEST_F(QnTransactionTest, LowerClassesWaitWhileAHigherClassIsRunnable) {
    QnFakeImage image(3000, 2000);
    int full = -1, rough = -1;
    QnDevelopRequest f = Request(&image, kQnQualityFull);
    QnDevelopRequest g = Request(&image, kQnQualityRough);
    // The full-size request goes in first, so submission order alone would run it first; the rough
    // one overtaking it shows that the class decides.
    ASSERT_EQ(manager_.Submit(&f, &full), kQnOk);
    ASSERT_EQ(manager_.Submit(&g, &rough), kQnOk);
    RunAll();
    // Every stage of the class-2 transaction ran before any of class 4.
    const auto events = journal_.All();
    int lastRough = -1, firstFull = -1;
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
        if (events[i].kind != 'S' && events[i].kind != 'P') continue;
        if (events[i].transaction == rough) lastRough = i;
        if (events[i].transaction == full && firstFull < 0) firstFull = i;
    }
    // Without these two guards a missing rough run would leave -1, and the comparison below would
    // pass for nothing.
    ASSERT_GE(lastRough, 0);
    ASSERT_GE(firstFull, 0);
    EXPECT_LT(lastRough, firstFull);
}

TEST_F(QnTransactionTest, DeliveryClipsToTheBoundsAndScalesThemBelowFullSize) {
    // The bounds are the crop, or the whole picture, multiplied by the scale with fractions
    // dropped: 51 x 0.5 = 25.5 becomes 25. The source is the tile clipped to the bounds, and the
    // destination is the source minus the bounds' origin: (25, 20, 125, 75) gives (0, 0, 100, 55).
    const struct {
        int32_t quality, width, height;
        bool crop;
        R cropRect;
        R region;
        R source, destination;  // expected; destination relative to the bounds
    } cases[] = {
        // Full size, wholly inside.
        {kQnQualityFull, 300, 200, false, {}, R(0, 0, 300, 200), R(0, 0, 300, 200), R(0, 0, 300, 200)},
        // Crop: clipped on all sides and made relative to the crop origin.
        {kQnQualityFull, 300, 200, true, R(50, 40, 250, 150), R(0, 0, 300, 200), R(50, 40, 250, 150),
         R(0, 0, 200, 110)},
        // Half: bounds (0, 0, 150, 100).
        {kQnQualityHalf, 301, 201, false, {}, R(0, 0, 150, 100), R(0, 0, 150, 100), R(0, 0, 150, 100)},
        // Half with a crop: (51, 41, 251, 151) x 0.5 = (25, 20, 125, 75).
        {kQnQualityHalf, 300, 200, true, R(51, 41, 251, 151), R(0, 0, 150, 100), R(25, 20, 125, 75),
         R(0, 0, 100, 55)},
        // Rough: (0, 0, 800, 600) x 0.125 = (0, 0, 100, 75).
        {kQnQualityRough, 800, 600, false, {}, R(0, 0, 100, 75), R(0, 0, 100, 75), R(0, 0, 100, 75)},
    };
    for (const auto& c : cases) {
        QnFakeImage image(c.width, c.height);
        user_.CropEnable = c.crop ? 1 : 0;
        user_.CropRect = c.cropRect;
        QnTransaction t(7, c.quality, nullptr);
        QnDevelopRequest r = Request(&image, c.quality);
        r.tileSelector = 0;
        ASSERT_EQ(t.Prepare(r), kQnOk);
        // The unit is made by hand, so a chosen region can be delivered without running a stage.
        // Planes of 2 x 2 are enough because the rectangles are compared, not the pixels.
        QnWorkUnit unit;
        unit.region = c.region;
        unit.planeRect = c.region;
        auto* planes = new QnPlanarSet;
        planes->Allocate(kQnLayoutRGB, 2, 2);
        unit.SetPlanes(planes);
        const size_t before = journal_.Of('T').size();
        t.DeliverTile(&unit);
        const auto tiles = journal_.Of('T');
        ASSERT_EQ(tiles.size(), before + 1) << c.quality;
        EXPECT_EQ(tiles.back().a, c.source) << c.quality << " crop " << c.crop;
        EXPECT_EQ(tiles.back().b, c.destination) << c.quality << " crop " << c.crop;
    }
    user_.CropEnable = 0;
}

TEST_F(QnTransactionTest, NothingIsDeliveredOutsideTheBoundsAfterAFailureOrACancel) {
    QnFakeImage image(100, 100);
    QnTransaction t(1, kQnQualityFull, nullptr);
    ASSERT_EQ(t.Prepare(Request(&image, kQnQualityFull)), kQnOk);
    QnWorkUnit unit;
    auto* planes = new QnPlanarSet;
    planes->Allocate(kQnLayoutRGB, 2, 2);
    unit.SetPlanes(planes);
    unit.region = R(100, 0, 200, 100);  // beside the image
    t.DeliverTile(&unit);
    // From here the region is valid, and failed is cleared again before the cancel, so the three
    // reasons for not delivering are tested one at a time.
    unit.region = R(0, 0, 50, 50);
    unit.failed.store(true);
    t.DeliverTile(&unit);
    unit.failed.store(false);
    t.cancelRequested.store(1);
    t.DeliverTile(&unit);
    EXPECT_EQ(journal_.Count('T'), 0);
}

TEST_F(QnTransactionTest, AFailingStageReportsItsCodeAndDeliversNoTile) {
    // A failing unit still counts as finished: its error is reported once, progress follows, and
    // the transaction is removed like a successful one.
    settings_.stageResult = kQnErrBadArgument;
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    RunAll();
    const auto errors = journal_.Of('E');
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, kQnErrBadArgument);
    EXPECT_EQ(journal_.Count('T'), 0);
    EXPECT_EQ(journal_.Count('G'), 1);  // progress still reports the finished unit
    EXPECT_FALSE(manager_.Contains(id));
}

TEST_F(QnTransactionTest, AFailedStageStopsItsUnit) {
    settings_.stageCount = 2;
    settings_.stageResult = kQnErrBadArgument;
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    RunAll();
    // No later stage runs on what the failed stage left.
    EXPECT_EQ(journal_.Count('S'), 1);
    EXPECT_EQ(journal_.Count('E'), 1);
    EXPECT_EQ(journal_.Count('T'), 0);
    EXPECT_FALSE(manager_.Contains(id));
}

TEST_F(QnTransactionTest, ProgressCountsStageSteps) {
    settings_.stageCount = 2;
    QnFakeImage image(2048, 1024);  // two tiles of 1024, two stages each: 4 steps
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    RunAll();
    // Progress is reported when a unit finishes, not after each stage, hence two events for four
    // steps. The first fraction also fixes the order: if the stages of the two tiles alternated,
    // three steps would be done when the first tile finished, giving 0.75.
    const auto progress = journal_.Of('G');
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_DOUBLE_EQ(progress[0].fraction, 2.0 / 4);
    EXPECT_DOUBLE_EQ(progress[1].fraction, 4.0 / 4);

    QnDevelopRequest j = Request(&image, kQnQualityFull, kQnKindJPEG);
    ASSERT_EQ(manager_.Submit(&j, &id), kQnOk);
    RunAll();
    const auto jpeg = journal_.Of('G', id);
    ASSERT_EQ(jpeg.size(), 1u);
    EXPECT_DOUBLE_EQ(jpeg[0].fraction, 1.0);
    EXPECT_EQ(journal_.Count('P', id), 0);  // no preprocess outside raw
}

TEST_F(QnTransactionTest, CancelMarksUnitsCancelledWithoutDelivery) {
    QnFakeImage image(3000, 1000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(manager_.Submit(&r, &id), kQnOk);
    ASSERT_TRUE(Step());  // the preprocess
    ASSERT_TRUE(Step());  // one tile delivered
    // One of three tiles is done at this point. The other two must end without running their
    // stage, so the counts of S and T both stay at 1.
    manager_.Cancel(id, true);
    manager_.Cancel(999, false);  // unknown id: nothing, no wait
    RunAll();
    EXPECT_FALSE(manager_.Contains(id));
    EXPECT_EQ(journal_.Count('T'), 1);
    EXPECT_EQ(journal_.Count('S'), 1);
}

// A develop with nothing to deliver (no pixel at the asked size) would end without a tile and
// without an error: it is refused at once, and leaves nothing behind.
TEST_F(QnTransactionTest, ATransactionWithoutUnitsIsRefusedWithoutCallbacks) {
    QnFakeImage image(0, 0);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    EXPECT_EQ(manager_.Submit(&r, &id), kQnErrBadArgument);
    EXPECT_FALSE(manager_.Contains(id));
    // A later dispatcher pass must not find remains of the refused transaction or send a late
    // callback for it.
    RunAll();
    EXPECT_FALSE(manager_.Contains(id));
    EXPECT_TRUE(journal_.All().empty());
}

}  // namespace
}  // namespace vexo_quenor
