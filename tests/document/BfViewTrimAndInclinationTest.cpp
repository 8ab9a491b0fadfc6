/*
 * Checks the crop rectangle and tilt angle that BfViewTrimAndInclination keeps while a user picks
 * presets, drags handles or types sizes. The rectangle is held in image pixels and drawn in canvas
 * pixels, and the scale between the two is image size over preview size. TrimView sets up a view
 * without a document for the geometry tests, while the last test runs Initialize on a real
 * document. FakeHost stands on the other side: it supplies the starting status and records what
 * Apply passes back. Most tables build a new view per row, so a row's result does not depend on
 * the row before it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

#include "document/info/BfImageInformation.h"
#include "document/pixmap/BfPixmap.h"
#include "document/view/BfViewTrimAndInclination.h"
#include "quenor/api/QnUserParameter.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

using Rect = XpRectTemplate<long>;

// Changes the locale of the whole process, and the setting stays in force after the object is
// gone.
struct CLocale {
    CLocale() { std::setlocale(LC_ALL, "C"); }
};

// A view over an image of the size, on the 600 x 400 canvas.
struct TrimView {
    TrimView(long width, long height, float ratio = 0.0f)
    {
        view.SetImageSize(width, height);
        view.SetViewSize(600, 400);
        // Comes after the sizes because the rectangle is fitted into the image: ratio 1.0 on 6000
        // x 4000 gives (1000, 0, 5000, 4000). Zero means a free ratio.
        view.SetAspectRatio(ratio);
    }
    // Declared before the view so that the locale is set when the view's constructor runs.
    CLocale locale;
    BfViewTrimAndInclination view;
};

// Records what the dialogue hands on.
class FakeHost : public IBfTrimAndInclinationHost {
public:
    bool CopyUserParameter(vexo_quenor::QnUserParameter* out) override
    {
        // Without a parameter block the call fails and leaves the caller's block untouched.
        if (!parameter) return false;
        *out = *parameter;
        return true;
    }
    XpSizeTemplate<long> GetImageSize() override { return size; }
    _tagTrimmingInclinationStatus GetTrimAndInclination() override { return status; }
    void SetTrimAndInclination(const _tagTrimmingInclinationStatus& s) override
    {
        // Only the list grows; `status` keeps its old value, so asking this host again would not
        // reveal what was handed on.
        handed.push_back(s);
    }
    void EndTwoPane() override { ++twoPaneEnded; }

    // Borrowed, not owned: the block must live as long as the host may be asked for it.
    const vexo_quenor::QnUserParameter* parameter = nullptr;
    XpSizeTemplate<long> size{6000, 4000};
    _tagTrimmingInclinationStatus status;
    std::vector<_tagTrimmingInclinationStatus> handed;
    int twoPaneEnded = 0;
};

TEST(BfViewTrimAndInclination, PresetsOnASixThousandByFourThousandImage)
{
    struct Case {
        uint32_t preset;
        Rect expected;
    };
    // A preset takes the largest centred rectangle of its ratio. For 16:9 the height is 6000 * 9 /
    // 16 = 3375, which leaves 625 rows; half of that, cut to 312, lies above, and the bottom is
    // 312 + 3375 = 3687.
    const Case cases[] = {
        {4, Rect(0, 0, 6000, 4000)},        // 3:2 is the whole image
        {5, Rect(0, 312, 6000, 3687)},      // 16:9
        {1, Rect(1000, 0, 5000, 4000)},     // 1:1
        {0, Rect(1500, 1000, 4500, 3000)},  // free: half of each side
        {7, Rect(1500, 0, 4500, 4000)},     // 3:4
    };
    for (const Case& c : cases) {
        TrimView t(6000, 4000);
        EXPECT_TRUE(t.view.SelectAspectPreset(c.preset)) << c.preset;
        EXPECT_EQ(t.view.GetRealTrimRect(), c.expected) << c.preset;
    }
}

TEST(BfViewTrimAndInclination, PreviewRectangleAndScalesFollowTheCanvas)
{
    TrimView t(6000, 4000);
    EXPECT_EQ(t.view.GetPreviewRect(), Rect(0, 0, 600, 400));
    // 6000 image pixels over 600 canvas pixels make 10 image pixels for each canvas pixel.
    EXPECT_FLOAT_EQ(t.view.GetScaleX(), 10.0f);
    EXPECT_FLOAT_EQ(t.view.GetScaleY(), 10.0f);
    // The arguments are added to the canvas size: 600 x 400 becomes 600 x 500, and the 400 rows of
    // preview are centred with 50 above them.
    t.view.AdjustViewSize(0, 100);
    EXPECT_EQ(t.view.GetPreviewRect(), Rect(0, 50, 600, 450));
    // A tall image is centred horizontally.
    TrimView tall(4000, 6000);
    // Height is the limit here: 400 * 4000 / 6000 gives a width of 266, and (600 - 266) / 2 = 167
    // on the left.
    EXPECT_EQ(tall.view.GetPreviewRect(), Rect(167, 0, 433, 400));
}

TEST(BfViewTrimAndInclination, ViewTrimRectangleAndHandles)
{
    TrimView t(6000, 4000, 1.0f);  // (1000, 0, 5000, 4000)
    t.view.UpdateViewTrimRect();
    EXPECT_EQ(t.view.GetTrimRect(), Rect(100, 0, 500, 400));
    // Handles are 8 x 8 squares centred on their point; the left edge's middle is (100, 200), so
    // its square runs from 96 to 104 and from 196 to 204.
    EXPECT_EQ(t.view.GetHandleRect(0), Rect(96, 196, 104, 204));
    EXPECT_EQ(t.view.GetHandleRect(1), Rect(296, 396, 304, 404));
    EXPECT_EQ(t.view.GetHandleRect(6), Rect(496, 396, 504, 404));
    // Handles run from 0 to 7, and an index outside that range yields an empty rectangle instead
    // of a wrong one.
    EXPECT_TRUE(t.view.GetHandleRect(8).IsEmpty());
    EXPECT_TRUE(t.view.GetHandleRect(-1).IsEmpty());
}

TEST(BfViewTrimAndInclination, TooSmallOrFlatImagesKeepTheRectangle)
{
    TrimView small(150, 150);
    // An empty rectangle does not stick: the view reports the whole image afterwards.
    small.view.SetRealTrimRect(Rect());
    EXPECT_EQ(small.view.GetRealTrimRect(), Rect(0, 0, 150, 150));
    // Free gives 75 x 75: below the minimum, nothing changes.
    EXPECT_FALSE(small.view.SetAspectRatio(0.0f));
    EXPECT_EQ(small.view.GetRealTrimRect(), Rect(0, 0, 150, 150));
    EXPECT_FLOAT_EQ(small.view.GetAspectRatio(), 0.0f);

    TrimView flat(6000, 0);
    EXPECT_FALSE(flat.view.SetAspectRatio(1.5f));
}

TEST(BfViewTrimAndInclination, InclinationIsRoundedAndBounded)
{
    struct Case {
        double typed;
        double stored;
    };
    // Angles are kept to one decimal and within -10 to 10. NaN needs its own treatment, since
    // comparisons with it are false and a plain range check would let it through; it becomes 0.
    const Case cases[] = {
        {3.14159, 3.1}, {-12.0, -10.0}, {0.04, 0.0}, {0.05, 0.1}, {-0.06, -0.1},
        {1e9, 10.0},    {-1e300, -10.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 10.0},
    };
    for (const Case& c : cases) {
        TrimView t(6000, 4000);
        t.view.SetInclination(c.typed);
        EXPECT_DOUBLE_EQ(t.view.GetInclination(), c.stored) << c.typed;
    }
}

TEST(BfViewTrimAndInclination, DragRoundsHalvesAwayFromZero)
{
    struct Case {
        double x;
        long left;
    };
    // Scale 1.0: a 600 x 400 image on the 600 x 400 canvas.
    const Case cases[] = {{-0.3, 150}, {-0.5, 149}, {-1.7, 148}, {0.5, 151}, {2.4, 152}};
    // -0.5 has to give 149: truncation, or adding 0.5 and taking the floor, would both leave the
    // edge at 150.
    for (const Case& c : cases) {
        TrimView t(600, 400);
        t.view.SetRealTrimRect(Rect(150, 100, 450, 300));
        // Handle 8 with the flag set moves the whole rectangle, so its 300 x 200 size must survive
        // the drag.
        t.view.SetDragState(8, true);
        t.view.Drag(c.x, 0.0);
        EXPECT_EQ(t.view.GetRealTrimRect(), Rect(c.left, 100, c.left + 300, 300)) << c.x;
    }
}

TEST(BfViewTrimAndInclination, WholeRectangleDragStaysInsideTheImage)
{
    TrimView t(6000, 4000);
    t.view.SetRealTrimRect(Rect(1000, 1000, 3000, 2000));
    t.view.SetDragState(8, true);
    // At scale 10 the move is 1e13 image pixels, more than a 32-bit long holds, and converting
    // such a double is undefined in C++. The limit therefore has to apply before the conversion.
    // The size stays 2000 x 1000.
    t.view.Drag(-1000.0, 1e12);  // far beyond any edge
    EXPECT_EQ(t.view.GetRealTrimRect(), Rect(0, 3000, 2000, 4000));
    t.view.Drag(1e12, -1e12);
    EXPECT_EQ(t.view.GetRealTrimRect(), Rect(4000, 0, 6000, 1000));
    // Mouse up: handle 8 and no whole drag move nothing.
    t.view.SetDragState(8, false);
    t.view.Drag(-50.0, 50.0);
    EXPECT_EQ(t.view.GetRealTrimRect(), Rect(4000, 0, 6000, 1000));
    // The canvas rectangle is already up to date, though this test never calls UpdateViewTrimRect:
    // 4000 / 10 = 400.
    EXPECT_EQ(t.view.GetTrimRect(), Rect(400, 0, 600, 100));
}

TEST(BfViewTrimAndInclination, FreeHandleDrags)
{
    struct Case {
        // 0 is the left edge, 1 bottom, 2 top, 3 right, 4 top left, 5 bottom left, 6 bottom right
        // and 7 top right.
        int32_t handle;
        double x, y;
        Rect expected;
    };
    // Scale 1.0 on a 600 x 400 image; start (100, 100, 400, 300).
    const Case cases[] = {
        {0, -20, 99, Rect(80, 100, 400, 300)},
        {1, 7, 50, Rect(100, 100, 400, 350)},
        {1, 0, 500, Rect(100, 100, 400, 400)},     // kept inside
        {2, 0, -500, Rect(100, 0, 400, 300)},
        {3, 250, 0, Rect(100, 100, 600, 300)},     // kept inside
        {3, -250, 0, Rect(100, 100, 200, 300)},    // minimum width from the left edge
        {4, 1000, 1000, Rect(300, 200, 400, 300)}, // past the far corner: 100 x 100, far corner kept
        {5, -200, 200, Rect(0, 100, 400, 400)},
        {6, 10, 10, Rect(100, 100, 410, 310)},
        {7, -400, 400, Rect(100, 200, 200, 300)},
    };
    // An edge handle ignores movement along its edge, so y = 99 has no effect on handle 0. For
    // handle 7 the right edge would land on 0 and the top on 500; both stop 100 short of the
    // opposite edge, at 200 and 200.
    for (const Case& c : cases) {
        TrimView t(600, 400);
        t.view.SetRealTrimRect(Rect(100, 100, 400, 300));
        t.view.SetDragState(c.handle, false);
        t.view.Drag(c.x, c.y);
        EXPECT_EQ(t.view.GetRealTrimRect(), c.expected) << "handle " << c.handle;
    }
}

TEST(BfViewTrimAndInclination, FixedRatioHandleDrags)
{
    struct Case {
        int32_t handle;
        double x, y;
        Rect expected;
    };
    // Ratio 1.5 on a 600 x 400 image at scale 1.0; start (150, 100, 450, 300).
    const Case cases[] = {
        // Right edge beyond the image: stops there, bottom = top + trunc(width / 1.5).
        {3, 500, 0, Rect(150, 100, 600, 400)},
        {6, 30, 77, Rect(150, 100, 480, 320)},
        // Left edge to the image's left side; the bottom then leaves the image
        // and is brought back, which refits the width from the left.
        {0, -200, 0, Rect(0, 100, 450, 400)},
        {0, 250, 0, Rect(300, 100, 450, 200)},  // 150 x 100: still fine
        {0, 300, 0, Rect(300, 100, 450, 200)},  // minimum height, width refit to 150
        {4, -30, 0, Rect(120, 80, 450, 300)},
        {7, 60, 0, Rect(150, 60, 510, 300)},
        {1, 0, 40, Rect(150, 100, 510, 340)},
        {2, 0, -250, Rect(150, 0, 600, 300)},
    };
    // With a fixed ratio one side leads and the other follows. For handle 6 only x counts: width
    // 330, height 330 / 1.5 = 220, bottom 320, and y = 77 is ignored. The upper corners 4 and 7
    // keep the bottom at 300 and move the top instead.
    for (const Case& c : cases) {
        TrimView t(600, 400, 1.5f);
        // Set after the ratio, because choosing a ratio refits the rectangle. 300 x 200 already is
        // 1.5.
        t.view.SetRealTrimRect(Rect(150, 100, 450, 300));
        t.view.SetDragState(c.handle, false);
        t.view.Drag(c.x, c.y);
        EXPECT_EQ(t.view.GetRealTrimRect(), c.expected) << "handle " << c.handle;
        const Rect r = t.view.GetRealTrimRect();
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, 600);
        EXPECT_LE(r.bottom, 400);
    }
}

TEST(BfViewTrimAndInclination, TypedSizes)
{
    struct Case {
        float ratio;
        double size;
        // True when `size` is a width, false when it is a height; a fixed ratio derives the other
        // side, a free one leaves it alone.
        bool width;
        Rect expected;
    };
    // 6000 x 4000 image; start (1500, 1000, 4500, 3000).
    const Case cases[] = {
        {1.5f, 50, true, Rect(1500, 1000, 4500, 3000)},  // 100 wide, 66 high: refused
        {1.5f, 1500, true, Rect(2250, 1500, 3750, 2500)},
        {1.5f, 1e9, true, Rect(0, 0, 6000, 4000)},
        {1.5f, -1e9, false, Rect(2925, 1950, 3075, 2050)},  // raised to 100 high, 150 wide
        {0.0f, 1e9, false, Rect(1500, 0, 4500, 4000)},
        {0.0f, std::numeric_limits<double>::quiet_NaN(), true, Rect(2950, 1000, 3050, 3000)},
        {1.0f, 5000, true, Rect(1000, 0, 5000, 4000)},  // the height limits a square
        {2.0f, 3000, false, Rect(0, 500, 6000, 3500)},  // the width limits 2:1
    };
    // The centre (3000, 2000) is kept: width 1500 at ratio 1.5 gives height 1000, hence 2250 to
    // 3750 and 1500 to 2500. NaN counts as the minimum of 100.
    for (const Case& c : cases) {
        TrimView t(6000, 4000);
        t.view.SetRealTrimRect(Rect(1500, 1000, 4500, 3000));
        t.view.SetAspectRatio(c.ratio);
        // SetAspectRatio has refitted the rectangle, so the start is put back. For ratios 1.0 and
        // 2.0 it then does not match the ratio, which shows that the typed size uses the ratio and
        // not the current shape.
        t.view.SetRealTrimRect(Rect(1500, 1000, 4500, 3000));
        t.view.SetTrimSize(c.size, c.width);
        EXPECT_EQ(t.view.GetRealTrimRect(), c.expected) << c.size << (c.width ? " wide" : " high");
    }
}

TEST(BfViewTrimAndInclination, ApplyHandsOnOnlyAChange)
{
    FakeHost host;
    TrimView t(6000, 4000);
    // The view keeps this pointer for Apply; the host is declared first and so outlives the view.
    t.view.SetHost(&host);
    // Off before and after, same angle: a moved rectangle is not handed on.
    t.view.SetRealTrimRect(Rect(10, 10, 500, 500));
    t.view.Apply(false, 0);
    EXPECT_TRUE(host.handed.empty());
    EXPECT_EQ(host.twoPaneEnded, 0);

    t.view.Apply(true, 3);
    // A fatal check, because the next lines index the list.
    ASSERT_EQ(host.handed.size(), 1u);
    EXPECT_TRUE(host.handed[0].trimming);
    EXPECT_EQ(host.handed[0].rect, Rect(10, 10, 500, 500));
    EXPECT_EQ(host.handed[0].preset, 3);
    EXPECT_EQ(host.twoPaneEnded, 1);

    // The host's status was never updated, so the view itself has to remember what it last handed
    // on.
    t.view.Apply(true, 3);  // unchanged now
    EXPECT_EQ(host.handed.size(), 1u);
    t.view.SetInclination(2.0);
    t.view.Apply(true, 3);
    ASSERT_EQ(host.handed.size(), 2u);
    EXPECT_DOUBLE_EQ(host.handed[1].angle, 2.0);
}

TEST(BfViewTrimAndInclination, InitializeChoosesTheFirstRectangle)
{
    tavrin::fixture::DocumentRig rig(96, 64);
    ASSERT_NE(rig.Image(), nullptr);
    // A copy, so the changes below do not reach the document's own parameters.
    vexo_quenor::QnUserParameter parameter(*rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    parameter.RotationEnable = 1;
    parameter.RotationAngle = 5000;

    struct Case {
        bool trimming;
        uint32_t aspect;
        int32_t rotation;
        int32_t preset;
        Rect rect;
    };
    const Case cases[] = {
        // A 4:3 camera picture turned once starts at 3:4 (active area 6000 x 4000, shown 4000 x 6000).
        {false, kBfAspectClass4x3, 1, 7, Rect(0, 333, 4000, 5666)},
        {false, kBfAspectClass16x9, 0, 5, Rect(0, 312, 6000, 3687)},
        {false, kBfAspectClass3x2, 0, 4, Rect(0, 0, 6000, 4000)},
        {false, 0, 0, 4, Rect(0, 0, 6000, 4000)},  // no class: the whole image
        {true, kBfAspectClass1x1, 0, 2, Rect(100, 200, 1350, 1200)},  // the host's own crop
    };
    // Without a crop from the host, the aspect class and rotation choose the preset. 3:4 on 4000 x
    // 6000 is 5333 high; half of the remaining 667, cut to 333, lies above. With a crop, the
    // host's rectangle and preset stay as they are.
    for (const Case& c : cases) {
        FakeHost host;
        host.parameter = &parameter;
        host.status.trimming = c.trimming;
        host.status.rect = Rect(100, 200, 1350, 1200);
        host.status.preset = 2;
        host.status.angle = 1.26;
        rig.document->GetImageInformation()->SetAspectClass(c.aspect);
        // Set before Initialize, which reads them; the document is shared by the rows, so each row
        // sets both values.
        rig.document->GetImageInformation()->SetRotation(c.rotation);
        BfViewTrimAndInclination view;
        view.Initialize(rig.document, &host);
        EXPECT_EQ(view.GetStatus().preset, c.preset) << c.aspect;
        EXPECT_EQ(view.GetRealTrimRect(), c.rect) << c.aspect;
        // This is the host's 1.26 rounded to one decimal, not the angle in the parameter block.
        EXPECT_DOUBLE_EQ(view.GetInclination(), 1.3);
        // The preview of a raw document is the rough one-eighth development,
        // upright and uncropped, turned by the rotation.
        XpSharedPtr<BfPixmap> preview = view.GetPreviewPixmap();
        ASSERT_TRUE(preview);
        const bool odd = (c.rotation & 1) != 0;
        // 96 x 64 over eight is 12 x 8, and an odd number of quarter turns swaps the sides.
        EXPECT_EQ(preview->GetWidth(), odd ? 8 : 12);
        EXPECT_EQ(preview->GetHeight(), odd ? 12 : 8);
    }
}

}  // namespace
