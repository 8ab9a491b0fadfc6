#include "framework/cache/BfEditViewCacheManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

// The cache only holds, compares and hands back documents; this one stands
// for the document layer's.
class BfDocument {
public:
    virtual ~BfDocument() = default;
};

namespace {

using Picture = XpSharedPtr<XpPixmapBase>;

Picture MakePicture(long width = 4, long height = 3)
{
    auto* p = new XpPixmapRGBA8();
    EXPECT_EQ(p->Create(width, height), 0);
    return Picture(static_cast<XpPixmapBase*>(p));
}

// What the callbacks saw. The render callback has no context, so it reports
// to the current recorder.
struct Recorder {
    std::atomic<int> removes{0};
    int redraws = 0;
    int deprecates = 0;
    int grabs = 0;
    Picture nextGrab;
    double nextScale = 0;
    struct Render {
        XpPixmapBase* pixmap;
        double scale;
        BfDocument* document;
    };
    std::vector<Render> renders;
};
Recorder* g_recorder = nullptr;

void OnGrab(Picture* pixmap, double* scale, void* context)
{
    auto* r = static_cast<Recorder*>(context);
    ++r->grabs;
    *pixmap = r->nextGrab;
    *scale = r->nextScale;
}
void OnRedraw(void* context) { ++static_cast<Recorder*>(context)->redraws; }
void OnDeprecate(void* context) { ++static_cast<Recorder*>(context)->deprecates; }
void OnRemove(void* context) { static_cast<Recorder*>(context)->removes.fetch_add(1); }
void OnRender(const Picture& pixmap, double scale, BfDocument* document)
{
    g_recorder->renders.push_back({pixmap.get(), scale, document});
}

class EditViewCache : public testing::Test {
protected:
    void SetUp() override
    {
        g_recorder = &rec;
        cache.SetUIContext(&rec);
        cache.SetGrabScreenCallback(OnGrab);
        cache.SetRedrawCallback(OnRedraw);
        cache.SetDeprecateCallback(OnDeprecate);
        cache.SetRemoveCallback(OnRemove);
        cache.SetDocument(document);
        cache.SetRenderCallback(OnRender);
    }
    void TearDown() override { g_recorder = nullptr; }

    // The next grab gives this picture at this scale.
    Picture Offer(double scale)
    {
        rec.nextGrab = MakePicture();
        rec.nextScale = scale;
        return rec.nextGrab;
    }
    // The picture rendered last, null when none was.
    XpPixmapBase* LastRender() const
    {
        return rec.renders.empty() ? nullptr : rec.renders.back().pixmap;
    }

    Recorder rec;
    XpSharedPtr<BfDocument> document{new BfDocument()};
    BfEditViewCacheManager cache;
    const XpStringT<char> view{"/Photos/IMG_0001.KPX"};
};

// ---- the slots of one view ----

TEST(EditViewCacheItem, StoringInsideDeletesTheLaterSlots)
{
    BfEditViewCacheItem item("/a.kpx");
    std::vector<Picture> pictures;
    for (int32_t position = 0; position < 6; ++position) {
        pictures.push_back(MakePicture());
        item.Store(10 + position, position, pictures.back(), 0.5);
    }
    ASSERT_EQ(item.GetSlotCount(), 6u);

    const Picture two = MakePicture();
    item.Store(99, 2, two, 0.75);
    EXPECT_EQ(item.GetSlotCount(), 3u);
    EXPECT_EQ(item.GetCurrentSlot(), 2);
    ASSERT_NE(item.GetAt(2), nullptr);
    EXPECT_EQ(item.GetAt(2)->pixmap, two);
    EXPECT_EQ(item.GetScale(2), 0.75);
    EXPECT_EQ(item.GetAt(1)->pixmap, pictures[1]);
    EXPECT_EQ(item.GetAt(3), nullptr);
    // Versions whose slots went, or whose slot changed hands, find nothing.
    EXPECT_EQ(item.GetForVersion(14), nullptr);
    EXPECT_EQ(item.GetForVersion(12), nullptr);
    ASSERT_NE(item.GetForVersion(99), nullptr);
    EXPECT_EQ(item.GetForVersion(99)->pixmap, two);

    // A later slot for the version that lost its slot does not get another
    // version's picture dropped.
    item.Store(12, 3, MakePicture(), 0.5);
    EXPECT_NE(item.GetAt(2), nullptr);
}

TEST(EditViewCacheItem, StoringBeyondAppendsEmptySlots)
{
    BfEditViewCacheItem item("/a.kpx");
    const Picture p = MakePicture();
    item.Store(7, 4, p, 0.5);
    ASSERT_EQ(item.GetSlotCount(), 5u);
    for (int32_t position = 0; position < 4; ++position) {
        EXPECT_EQ(item.GetAt(position), nullptr);
        EXPECT_EQ(item.GetScale(position), 0);
    }
    EXPECT_EQ(item.GetAt(4)->pixmap, p);
    EXPECT_EQ(item.GetCurrentSlot(), 4);

    item.Store(7, -1, MakePicture(), 1.0);  // a negative position stores nothing
    EXPECT_EQ(item.GetSlotCount(), 5u);
    EXPECT_EQ(item.GetAt(4)->pixmap, p);
}

TEST(EditViewCacheItem, ARestoredVersionFreesItsEarlierSlot)
{
    BfEditViewCacheItem item("/a.kpx");
    item.Store(3, 0, MakePicture(), 1.0);
    item.Store(3, 1, MakePicture(), 1.0);
    // The earlier slot holds neither picture nor scale, so it may be grabbed again.
    EXPECT_EQ(item.GetAt(0), nullptr);
    EXPECT_EQ(item.GetScale(0), 0);
    EXPECT_EQ(item.GetScale(1), 1.0);
    EXPECT_EQ(item.GetForVersion(3), item.GetAt(1));
}

// ---- the manager ----

TEST_F(EditViewCache, CaptureKeepsTheBetterGrabUntilFullScale)
{
    Offer(0.25);
    cache.CaptureScreen(view, 1, 2);
    EXPECT_EQ(rec.grabs, 1);
    EXPECT_EQ(rec.removes, 1);

    Offer(0.125);  // smaller than the one cached: not kept
    cache.CaptureScreen(view, 1, 2);
    EXPECT_EQ(rec.grabs, 2);
    cache.RestoreView(view, 2);
    ASSERT_EQ(rec.renders.size(), 1u);
    EXPECT_EQ(rec.renders.back().scale, 0.25);

    const Picture full = Offer(1.0);
    cache.CaptureScreen(view, 1, 2);
    EXPECT_EQ(rec.grabs, 3);
    // At full scale the position is never grabbed again.
    Offer(1.0);
    cache.CaptureScreen(view, 1, 2);
    EXPECT_EQ(rec.grabs, 3);
    cache.RestoreView(view, 2);
    EXPECT_EQ(LastRender(), full.get());
    EXPECT_EQ(rec.renders.back().document, document.get());
}

TEST_F(EditViewCache, ARestoredSlotCanBeGrabbedAgain)
{
    Offer(1.0);
    cache.CaptureScreen(view, 5, 0);
    Offer(1.0);
    cache.CaptureScreen(view, 5, 1);  // the version's picture moves to slot 1
    const int grabs = rec.grabs;
    const Picture again = Offer(1.0);
    cache.CaptureScreen(view, 5, 0);
    EXPECT_EQ(rec.grabs, grabs + 1);
    cache.RestoreView(view, 0);
    EXPECT_EQ(LastRender(), again.get());
}

TEST_F(EditViewCache, RestoreViewShowsOnlyWhatIsCached)
{
    cache.RestoreView(view, 0);
    EXPECT_TRUE(rec.renders.empty());
    EXPECT_EQ(rec.redraws, 0);
    EXPECT_EQ(rec.removes, 1);

    const Picture p = Offer(0.5);
    cache.CaptureScreen(view, 1, 0);
    cache.RestoreView("/Photos/other.KPX", 0);
    EXPECT_TRUE(rec.renders.empty());
    cache.RestoreView(view, 0);
    EXPECT_EQ(LastRender(), p.get());
    EXPECT_EQ(rec.redraws, 1);

    // Once the document is gone nothing is rendered, but the view redraws.
    document.reset();
    cache.RestoreView(view, 0);
    EXPECT_EQ(rec.renders.size(), 1u);
    EXPECT_EQ(rec.redraws, 2);
}

TEST_F(EditViewCache, UndoShowsThePictureFromBeforeTheCommand)
{
    // Nothing in the previous snapshot: nothing drawn, no redraw.
    cache.RestoreAfterUndo(view, 1, 4, false);
    EXPECT_TRUE(rec.renders.empty());
    EXPECT_EQ(rec.redraws, 0);

    const Picture before = Offer(0.5);
    cache.StoreCommandSnapshot(view, 1, 3);
    cache.SwapCommandSnapshots(view, 3);
    Offer(0);  // no grab
    rec.nextGrab = Picture();
    cache.RestoreAfterUndo(view, 1, 4, false);
    EXPECT_EQ(LastRender(), before.get());
    EXPECT_EQ(rec.redraws, 1);
}

TEST_F(EditViewCache, SnapshotsBelongToTheirExactViewName)
{
    // Paths compare exactly: another spelling is another file.
    Offer(0.5);
    cache.StoreCommandSnapshot(view, 1, 3);
    cache.SwapCommandSnapshots("/photos/img_0001.kpx", 3);
    cache.RestoreAfterUndo(view, 1, 4, false);
    EXPECT_TRUE(rec.renders.empty());
    // Nor does a snapshot swap without a picture at the position.
    cache.SwapCommandSnapshots(view, 2);
    cache.RestoreAfterUndo(view, 1, 4, false);
    EXPECT_TRUE(rec.renders.empty());
    cache.SwapCommandSnapshots(view, 3);
    cache.RestoreAfterUndo(view, 1, 4, false);
    EXPECT_EQ(rec.renders.size(), 1u);
}

TEST_F(EditViewCache, UndoThenRedoWalksBackAndForth)
{
    // Before the command at position 0 -> 1 the screen shows the old state.
    const Picture old = Offer(0.5);
    cache.StoreCommandSnapshot(view, 1, 0);
    cache.SwapCommandSnapshots(view, 0);

    // First undo: the state after the command is grabbed for the redo, the
    // state before it shown.
    const Picture after = Offer(0.5);
    cache.RestoreAfterUndo(view, 1, 1, true);
    EXPECT_EQ(LastRender(), old.get());

    // Redo to position 1: the picture kept by the undo comes back.
    Offer(0.5);
    cache.RestoreAfterRedo(view, 1, 1);
    EXPECT_EQ(LastRender(), after.get());
    EXPECT_EQ(rec.redraws, 2);
}

TEST_F(EditViewCache, RedoAtTheCurrentSlotRefreshesThePendingSnapshot)
{
    Offer(0.5);
    cache.CaptureScreen(view, 1, 2);  // current slot 2
    const Picture grabbed = Offer(0.5);
    cache.RestoreAfterRedo(view, 1, 2);
    EXPECT_EQ(rec.grabs, 2);
    // The grab became the pending snapshot at position 1.
    cache.SwapCommandSnapshots(view, 1);
    cache.RestoreAfterUndo(view, 1, 2, false);
    EXPECT_EQ(LastRender(), grabbed.get());

    // A redo to a position with nothing cached anywhere shows nothing.
    const size_t shown = rec.renders.size();
    cache.RestoreAfterRedo(view, 1, 7);
    EXPECT_EQ(rec.renders.size(), shown);
}

TEST_F(EditViewCache, VersionViews)
{
    const Picture p = Offer(0.5);
    cache.CaptureVersionView(view, 7, 2);
    cache.RestoreVersionView(view, 8);
    EXPECT_TRUE(rec.renders.empty());
    cache.RestoreVersionView(view, 7);
    EXPECT_EQ(LastRender(), p.get());
    EXPECT_EQ(rec.renders.back().scale, 0.5);
    // The grab is the pending snapshot too.
    cache.SwapCommandSnapshots(view, 2);
    cache.RestoreAfterUndo(view, 7, 3, false);
    EXPECT_EQ(rec.renders.size(), 2u);
    EXPECT_EQ(LastRender(), p.get());
}

TEST_F(EditViewCache, InvalidationDropsPicturesAndDeprecates)
{
    const XpStringT<char> other("/Photos/IMG_0002.KPX");
    auto fill = [&] {
        Offer(0.5);
        cache.CaptureScreen(view, 1, 0);
        Offer(0.5);
        cache.CaptureScreen(other, 1, 0);
        Offer(0.5);
        cache.StoreCommandSnapshot(view, 1, 1);
        cache.SwapCommandSnapshots(view, 1);
    };
    auto shown = [&](const XpStringT<char>& name, bool undo) {
        const size_t before = rec.renders.size();
        if (undo)
            cache.RestoreAfterUndo(name, 1, 2, false);
        else
            cache.RestoreView(name, 0);
        return rec.renders.size() > before;
    };

    fill();
    cache.InvalidateViewOnly(view);
    EXPECT_EQ(rec.deprecates, 1);
    EXPECT_FALSE(shown(view, false));
    EXPECT_TRUE(shown(other, false));
    EXPECT_TRUE(shown(view, true));  // the previous snapshot stays

    fill();
    cache.InvalidateView(view);
    EXPECT_EQ(rec.deprecates, 2);
    EXPECT_FALSE(shown(view, false));
    EXPECT_FALSE(shown(view, true));
    EXPECT_TRUE(shown(other, false));

    fill();
    cache.InvalidateAll();
    EXPECT_EQ(rec.deprecates, 3);
    EXPECT_FALSE(shown(view, false));
    EXPECT_FALSE(shown(other, false));
    EXPECT_FALSE(shown(view, true));
    EXPECT_EQ(cache.GetCachedBytes(), 0u);

    // A dropped position is grabbed again.
    const int grabs = rec.grabs;
    Offer(1.0);
    cache.CaptureScreen(view, 1, 0);
    EXPECT_EQ(rec.grabs, grabs + 1);
}

TEST_F(EditViewCache, RemoveViewAndClear)
{
    const XpStringT<char> other("/Photos/IMG_0002.KPX");
    Offer(0.5);
    cache.CaptureScreen(other, 1, 0);
    Offer(0.5);
    cache.StoreCommandSnapshot(view, 1, 1);
    cache.SwapCommandSnapshots(view, 1);
    Offer(0.5);
    cache.CaptureScreen(view, 1, 0);  // deletes the previous snapshot
    Offer(0.5);
    cache.StoreCommandSnapshot(view, 1, 1);
    cache.SwapCommandSnapshots(view, 1);

    const int removes = rec.removes;
    cache.RemoveView(view);
    EXPECT_EQ(rec.removes, removes + 1);
    const size_t before = rec.renders.size();
    cache.RestoreView(view, 0);
    cache.RestoreAfterUndo(view, 1, 2, false);
    EXPECT_EQ(rec.renders.size(), before);
    cache.RestoreView(other, 0);
    EXPECT_EQ(rec.renders.size(), before + 1);

    cache.Clear();
    cache.RestoreView(other, 0);
    EXPECT_EQ(rec.renders.size(), before + 1);
    EXPECT_EQ(cache.GetCachedBytes(), 0u);
}

TEST_F(EditViewCache, RemoveForDocumentOnlyForTheDocumentSet)
{
    BfDocument stranger;
    cache.RemoveForDocument(&stranger);
    EXPECT_EQ(rec.removes, 0);
    cache.RemoveForDocument(document.get());
    EXPECT_EQ(rec.removes, 1);

    BfDocument* gone = document.get();
    document.reset();
    cache.RemoveForDocument(gone);
    EXPECT_EQ(rec.removes, 1);

    XpSharedPtr<BfDocument> next(new BfDocument());
    cache.SetDocument(next);
    cache.SetRemoveCallback(nullptr);
    cache.RemoveForDocument(next.get());
    EXPECT_EQ(rec.removes, 1);
}

TEST(EditViewCacheBound, LeastRecentlyUsedPicturesGoFirst)
{
    // Room for three 10 x 10 RGBA pictures.
    const size_t picture = 10 * 10 * 4;
    BfEditViewCacheManager cache(3 * picture);
    Recorder rec;
    g_recorder = &rec;
    cache.SetUIContext(&rec);
    cache.SetGrabScreenCallback(OnGrab);
    XpSharedPtr<BfDocument> document(new BfDocument());
    cache.SetDocument(document);
    cache.SetRenderCallback(OnRender);

    const XpStringT<char> names[] = {"/a.kpx", "/b.kpx", "/c.kpx", "/d.kpx"};
    for (int i = 0; i < 3; ++i) {
        rec.nextGrab = MakePicture(10, 10);
        rec.nextScale = 0.5;
        cache.CaptureScreen(names[i], 1, 0);
    }
    EXPECT_EQ(cache.GetCachedBytes(), 3 * picture);
    cache.RestoreView(names[0], 0);  // /a.kpx is used again
    rec.nextGrab = MakePicture(10, 10);
    cache.CaptureScreen(names[3], 1, 0);
    EXPECT_EQ(cache.GetCachedBytes(), 3 * picture);

    auto shows = [&](const XpStringT<char>& name) {
        const size_t before = rec.renders.size();
        cache.RestoreView(name, 0);
        return rec.renders.size() > before;
    };
    EXPECT_TRUE(shows(names[0]));
    EXPECT_FALSE(shows(names[1]));  // the least recently used
    EXPECT_TRUE(shows(names[2]));
    EXPECT_TRUE(shows(names[3]));

    // A picture in an item and in a snapshot at once counts once.
    rec.nextGrab = MakePicture(10, 10);
    cache.CaptureVersionView(names[1], 2, 0);
    EXPECT_EQ(cache.GetCachedBytes(), 3 * picture);
    g_recorder = nullptr;
}

// The development threads take the cached picture off the screen while the
// main thread grabs, shows and drops pictures and replaces the document.
TEST(EditViewCacheThreads, RemovalFromAnotherThreadBesideGrabs)
{
    BfEditViewCacheManager cache;
    Recorder rec;
    g_recorder = &rec;
    cache.SetUIContext(&rec);
    cache.SetGrabScreenCallback(OnGrab);
    cache.SetRedrawCallback(OnRedraw);
    cache.SetDeprecateCallback(OnDeprecate);
    cache.SetRemoveCallback(OnRemove);
    cache.SetRenderCallback(OnRender);
    XpSharedPtr<BfDocument> document(new BfDocument());
    cache.SetDocument(document);

    std::atomic<bool> stop{false};
    std::atomic<int> engineCalls{0};
    std::latch started(1);
    // The engine's view of the document: its own owner, as the render
    // callback of the document layer has.
    XpSharedPtr<BfDocument> engineDocument = document;
    std::thread engine([&] {
        cache.RemoveForDocument(engineDocument.get());
        engineCalls.fetch_add(1);
        started.count_down();
        while (!stop.load()) {
            cache.RemoveForDocument(engineDocument.get());
            engineCalls.fetch_add(1);
        }
    });
    started.wait();

    const XpStringT<char> view("/Photos/IMG_0001.KPX");
    for (int i = 0; i < 2000; ++i) {
        rec.nextGrab = MakePicture(8, 8);
        rec.nextScale = 0.5;
        cache.CaptureScreen(view, 1, i % 5);
        cache.StoreCommandSnapshot(view, 1, i % 5);
        cache.SwapCommandSnapshots(view, i % 5);
        cache.RestoreView(view, i % 5);
        cache.RestoreAfterUndo(view, 1, i % 5 + 1, i % 2 == 0);
        if (i % 50 == 0) {
            cache.SetDocument(i % 100 == 0 ? XpSharedPtr<BfDocument>() : document);
            cache.SetRemoveCallback(i % 100 == 0 ? nullptr : OnRemove);
            cache.InvalidateAll();
        }
        if (i % 300 == 0)
            cache.Clear();
    }
    stop.store(true);
    engine.join();
    EXPECT_GT(engineCalls.load(), 0);
    EXPECT_GT(rec.removes.load(), 0);
    g_recorder = nullptr;
}

}  // namespace
