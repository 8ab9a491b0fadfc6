/*
 * Checks the engine through its public calls, from start-up to shutdown, with fake stages in place
 * of real development. A typical test starts the engine, submits a request, waits for or cancels
 * the id it gets, then reads the shared journal for the tiles, stages and progress recorded there.
 * The engine is shared by the whole process, so a test that starts it has to leave it terminated
 * for the next one. The last test installs no fake factory and so meets the engine's own pipeline;
 * request copying is tested without an engine.
 */
#include "quenor/api/QnEngine.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "tests/quenor/QnEngineFakes.h"
#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor {
namespace {

using testing::FakeFactory;
using testing::FakeSettings;
using testing::Gate;
using testing::Journal;
using testing::QnFakeImage;
using testing::RecordingCallback;
using testing::DevelopRig;

class QnEngineTest : public ::testing::Test, protected DevelopRig {
protected:
    // Runs before the fixture's journal, callback and settings are destroyed, so no engine thread
    // is left that could still write to them. A test may have terminated the engine already, since
    // a second QnTerminate answers kQnOk.
    void TearDown() override { QnTerminate(); }

};

TEST_F(QnEngineTest, NothingWorksBeforeInitialize) {
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = 4242;
    EXPECT_EQ(QnDevelop(&r, &id), kQnErrBadArgument);
    // A refused develop leaves the caller's id alone; the odd start value makes a stray write
    // visible.
    EXPECT_EQ(id, 4242);
    r.mode = kQnKindRaw | kQnQualityFull;
    EXPECT_EQ(QnDevelopRegion(&r, QnRectT<int>(1, 2, 3, 4), &id), kQnErrBadArgument);
    EXPECT_EQ(r.mode, kQnKindRaw | kQnQualityRegion);  // changed even though the call failed
    EXPECT_EQ(r.region, QnRectT<int>(1, 2, 3, 4));
    EXPECT_EQ(id, 4242);
    EXPECT_EQ(QnCancel(3), kQnErrBadArgument);
    EXPECT_EQ(QnCancelNoWait(3), kQnErrBadArgument);
    EXPECT_EQ(QnWait(3), kQnErrBadArgument);
    EXPECT_EQ(QnGetResourceManager(), nullptr);
    EXPECT_EQ(QnTerminate(), kQnOk);
    EXPECT_EQ(QnTerminate(), kQnOk);
}

TEST_F(QnEngineTest, TerminateTwiceIsHarmless) {
    ASSERT_EQ(QnInitialize(), kQnOk);
    EXPECT_NE(QnGetResourceManager(), nullptr);
    EXPECT_EQ(QnInitialize(), kQnOk);  // a second start-up keeps the running engine
    EXPECT_EQ(QnTerminate(), kQnOk);
    EXPECT_EQ(QnGetResourceManager(), nullptr);
    EXPECT_EQ(QnTerminate(), kQnOk);
    // And the engine starts again afterwards.
    ASSERT_EQ(QnInitialize(), kQnOk);
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    ASSERT_EQ(QnDevelop(&r, &id), kQnOk);
    // A newly started engine numbers its transactions from 0 again, although another engine ran
    // before it.
    EXPECT_EQ(id, 0);
    QnWait(id);
    EXPECT_EQ(journal_.Count('T', id), 1);
}

TEST_F(QnEngineTest, FullDevelopDeliversTwelveTiles) {
    ASSERT_EQ(QnInitialize(), kQnOk);
    QnFakeImage image(4000, 3000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    r.focusX = 0;
    r.focusY = 0;
    int id = -1;
    ASSERT_EQ(QnDevelop(&r, &id), kQnOk);
    EXPECT_EQ(QnWait(id), kQnOk);
    const auto tiles = journal_.Of('T', id);
    // Tiles lie on a 1024 grid: a width of 4000 gives 4 columns, the last 928 wide, and a height
    // of 3000 gives 3 rows, the last 952 high, so 4 * 3 = 12.
    ASSERT_EQ(tiles.size(), 12u);
    std::set<std::tuple<int, int, int, int>> distinct;
    int64_t area = 0;
    for (const auto& t : tiles) {
        distinct.insert({t.b.left, t.b.top, t.b.right, t.b.bottom});
        area += static_cast<int64_t>(t.b.Width()) * t.b.Height();
        EXPECT_EQ(t.a, QnRectT<int>(0, 0, t.b.Width(), t.b.Height()));  // source in plane coordinates
    }
    // A tile delivered twice in place of another would leave fewer than 12 distinct rectangles,
    // and one cut to the wrong size would move the sum away from 12,000,000.
    EXPECT_EQ(distinct.size(), 12u);
    EXPECT_EQ(area, 4000 * 3000);
    // The tile nearest the focus was handed out first: it carried the
    // preprocess. (The order of the others over several executors is the
    // dispatch order, pinned on one executor elsewhere.)
    const auto preprocess = journal_.Of('P', id);
    ASSERT_EQ(preprocess.size(), 1u);
    EXPECT_EQ(preprocess[0].a, QnRectT<int>(0, 0, 1024, 1024));
    EXPECT_EQ(journal_.Count('S', id), 12);
    const auto progress = journal_.Of('G', id);
    ASSERT_EQ(progress.size(), 12u);
    double highest = 0;
    // Several executors may record their progress out of order, so the highest fraction is
    // checked, not the last one.
    for (const auto& p : progress) highest = std::max(highest, p.fraction);
    EXPECT_DOUBLE_EQ(highest, 1.0);
    EXPECT_FALSE(callback_.sawMissingPlanes);
}

TEST_F(QnEngineTest, RegionDevelopIsOneUnitOfExactlyTheRectangle) {
    ASSERT_EQ(QnInitialize(), kQnOk);
    QnFakeImage image(400, 300);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(QnDevelopRegion(&r, QnRectT<int>(10, 20, 110, 70), &id), kQnOk);
    EXPECT_EQ(r.mode, kQnKindRaw | kQnQualityRegion);
    QnWait(id);
    const auto tiles = journal_.Of('T', id);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].b, QnRectT<int>(10, 20, 110, 70));
}

TEST_F(QnEngineTest, CancelFromAnotherThreadReturnsOnceTheTransactionIsGone) {
    ASSERT_EQ(QnInitialize(), kQnOk);
    Gate gate;
    settings_.gate = &gate;
    gate.Close();
    QnFakeImage image(4000, 3000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(QnDevelop(&r, &id), kQnOk);
    gate.WaitArrivals(1);  // a stage is running and held
    QnCancelNoWait(id);    // the stop is asked before anything is let through

    int stagesAtReturn = -1, tilesAtReturn = -1;
    std::thread canceller([&] {
        QnCancel(id);
        // Counted as soon as QnCancel returns. The counts taken after QnTerminate must be equal,
        // which shows that no stage started and no tile arrived once the cancel had returned.
        stagesAtReturn = journal_.Count('S', id);
        tilesAtReturn = journal_.Count('T', id);
    });
    gate.Open();
    canceller.join();
    EXPECT_EQ(QnWait(id), kQnOk);  // already gone
    QnTerminate();                 // joins every engine thread: nothing can follow now
    EXPECT_EQ(tilesAtReturn, 0);
    EXPECT_EQ(journal_.Count('T', id), 0);
    EXPECT_EQ(journal_.Count('S', id), stagesAtReturn);
    // A stage logs itself before it reaches the gate, so fewer than 12 entries means that some of
    // the 12 units were dropped without being developed.
    EXPECT_LT(stagesAtReturn, 12);
}

TEST_F(QnEngineTest, TerminateWithWorkInFlightFreesEverything) {
    ASSERT_EQ(QnInitialize(), kQnOk);
    Gate gate;
    settings_.gate = &gate;
    gate.Close();
    QnFakeImage image(4000, 3000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int a = -1, b = -1;
    ASSERT_EQ(QnDevelop(&r, &a), kQnOk);
    ASSERT_EQ(QnDevelop(&r, &b), kQnOk);
    EXPECT_EQ(b, a + 1);
    gate.WaitArrivals(1);
    // QnTerminate blocks until the held stage ends, so the gate has to be opened from another
    // thread. Whether it opens before or during the shutdown is left to chance, and both must
    // work.
    std::thread opener([&] { gate.Open(); });
    EXPECT_EQ(QnTerminate(), kQnOk);
    opener.join();
    EXPECT_EQ(QnGetResourceManager(), nullptr);
}

TEST_F(QnEngineTest, EntriesWhoseModulesAreMissingRefuse) {
    EXPECT_EQ(QnReadSettings(nullptr), nullptr);
    EXPECT_NE(QnSaveKPX("/nonexistent/a.kpx", "/nonexistent/b.kpx", "Tavrin Ver. 5.1", nullptr, nullptr), kQnOk);
    EXPECT_EQ(QnLoadCameraDataTable("/nonexistent/vexotava.tava"), kQnErrBadArgument);
}

TEST(QnDevelopRequestTest, CopiesOwnADuplicateOfTheSettings) {
    QnUserParameter user;
    user.Contrast = 17;
    QnDevelopRequest a;
    a.userParameter = &user;
    a.mode = kQnKindJPEG | kQnQualityFull;
    a.focusX = 5;
    QnDevelopRequest b = a;
    ASSERT_NE(b.userParameter, nullptr);
    EXPECT_NE(b.userParameter, &user);
    EXPECT_EQ(b.userParameter->Contrast, 17);
    // The copy holds a duplicate that it must free itself, while the original goes on pointing at
    // the caller's settings and owns nothing.
    EXPECT_EQ(b.ownsParameter, 1);
    EXPECT_EQ(b.focusX, 5);
    EXPECT_EQ(a.ownsParameter, 0);
    QnDevelopRequest c;
    c = b;  // overwriting an owning request frees nothing it still needs
    // c already holds settings taken from b, so this assignment has to replace them and still
    // leave a readable 17.
    c = a;
    EXPECT_EQ(c.userParameter->Contrast, 17);
    // Self-assignment: freeing the old settings before duplicating them would read freed memory
    // here.
    c = c;
    EXPECT_EQ(c.userParameter->Contrast, 17);
    EXPECT_EQ(a.allowFastPath, 1);
}

}  // namespace
}  // namespace vexo_quenor

namespace vexo_quenor {
namespace {

// The engine's own pipeline refuses a raw image that has no calibration record
// for the requested look: there is nothing to build its parameter from.
TEST(QnEngineDefaultPipelineTest, RawDevelopWithoutRecordIsRefused) {
    // No FakeFactory exists in this test, so the request goes to the engine's own pipeline.
    ASSERT_EQ(QnInitialize(), kQnOk);
    testing::QnFakeImage image(64, 64);
    QnUserParameter user;
    QnDevelopRequest r;
    r.image = &image;
    r.userParameter = &user;
    r.mode = kQnKindRaw | kQnQualityFull;
    int id = -1;
    EXPECT_EQ(QnDevelop(&r, &id), kQnErrMissingObject);
    EXPECT_EQ(id, 0);  // written before preparing; names no live transaction
    // With an engine running, an id that names no live transaction answers kQnOk at once; without
    // one the same calls answer kQnErrBadArgument.
    EXPECT_EQ(QnWait(id), kQnOk);
    EXPECT_EQ(QnCancel(id), kQnOk);
    EXPECT_EQ(QnTerminate(), kQnOk);
}

}  // namespace
}  // namespace vexo_quenor
