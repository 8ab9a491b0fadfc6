// A JPEG-like picture through the engine's non-raw plan, driven by hand: the
// test plays the dispatcher and the executor.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnPrivateColorGamma.h"
#include "quenor/core/QnExecutor.h"
#include "quenor/core/QnPipelineFactory.h"
#include "quenor/core/QnPlans.h"
#include "quenor/core/QnTaskTileDiv.h"
#include "quenor/core/QnTransaction.h"
#include "tests/quenor/QnEngineFakes.h"
#include "tests/quenor/QnMosaicImage.h"

namespace vexo_quenor {
namespace {

using testing::QnRgbImage;

// The engine's plans; JPEG and TIFF need no parameter or preprocess stage.
class PlanFactory : public QnPipelineFactory {
public:
    // Registration lasts exactly as long as the object, so a test declares the factory first and
    // keeps it in scope for the whole of Develop.
    PlanFactory() { QnSetPipelineFactory(this); }
    ~PlanFactory() override { QnSetPipelineFactory(nullptr); }
    TileDevelopment* CreatePlan(int32_t kind, int32_t quality) override { return QnCreatePlan(kind, quality); }
    QnTask* CreatePreprocessTask(QnTransaction*, TileDevelopment*) override { return nullptr; }
    error CreateParameter(QnTransaction*, QnParameter** parameter) override {
        *parameter = nullptr;
        return kQnErrMissingObject;
    }
    void DestroyParameter(QnParameter*) override {}
};

// Keeps a copy of every delivered tile's three planes.
class TileCopier : public IQnRendererCallback {
public:
    struct Tile {
        QnRectT<int> source, destination;
        int32_t layout = -1;
        int32_t width = 0, height = 0;
        std::vector<uint16_t> samples[3];
        // Samples are stored row after row without padding, so the tile's width serves as the
        // stride: in a tile 12 wide, (3, 2) is entry 2 * 12 + 3 = 27. Neither coordinate is
        // checked against the tile's size.
        uint16_t At(int c, int x, int y) const { return samples[c][static_cast<size_t>(y * width + x)]; }
    };
    // Copying the values lets a test examine a tile after Develop has returned, when its manager
    // and request are gone.
    void TileDone(int, int, QnPlanarSet* planes, QnRectT<int>* source, QnRectT<int>* destination) override {
        Tile t;
        t.source = *source;
        t.destination = *destination;
        t.layout = planes->layout;
        // Plane 0 gives the size used to read the other two planes as well, so the copier suits
        // only layouts whose three planes are equally large.
        t.width = planes->GetPlane(0)->width;
        t.height = planes->GetPlane(0)->height;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < t.height; ++y)
                for (int x = 0; x < t.width; ++x) t.samples[c].push_back(planes->GetPlane(c)->Row(y)[x]);
        tiles.push_back(t);
    }
    void Progress(int, int, double) override {}
    void Error(int, int, int code) override { errors.push_back(code); }
    std::vector<Tile> tiles;
    std::vector<int> errors;
};

// Develops the image through the plan for its kind until nothing is left.
void Develop(QnRgbImage* image, IQnRendererCallback* callback, int32_t kind = kQnKindJPEG) {
    QnUserParameter settings;
    QnTransactionManager manager;
    manager.Attach(nullptr);
    QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = callback;
    request.mode = kind | kQnQualityFull;
    int id = -1;
    ASSERT_EQ(manager.Submit(&request, &id), kQnOk);
    // The pointer leads to a local, so it is dropped once Submit has returned; the loop works with
    // the request that comes in each task record.
    request.userParameter = nullptr;
    for (int steps = 0;; ++steps) {
        // Ten calls to NextTask are allowed, so the plan may run nine tasks and must have none
        // left by the tenth; a plan that never ends fails here instead of hanging. A failed
        // assertion leaves only Develop, and the calling test goes on to its own checks of the
        // tiles.
        ASSERT_LT(steps, 10);
        QnTaskRecord record;
        manager.NextTask(&record);
        if (record.task == nullptr) break;
        record.unit->stage.store(record.task->GetStageId());
        record.unit->ready.store(0);
        QnExecutor::RunStage(record.task, record.unit, record.request);
    }
    EXPECT_FALSE(manager.Contains(id));
}

TEST(QnNonRawPipeline, JpegBecomesFourteenBitRgbWithWhiteAtTheTopAndGreyKeptGrey) {
    PlanFactory factory;
    QnRgbImage image(12, 5);
    // White, a grey ramp, black and a saturated red, as 8-bit data shifted up.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 12; ++x) {
            // The largest value is 11 * 20 + 4 * 3 = 232, which shifted by eight is 59392 and
            // still fits 16 bits. Neighbours in a row differ by 20 steps, so the check for a
            // rising ramp can be strict.
            const uint16_t v = static_cast<uint16_t>((x * 20 + y * 3) << 8);
            image.Set(x, y, v, v, v);
        }
    // These four pixels overwrite the start of row 0, which is why the grey checks begin at x = 4
    // in that row.
    image.Set(0, 0, 0xFF00, 0xFF00, 0xFF00);
    image.Set(1, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    image.Set(2, 0, 0, 0, 0);
    image.Set(3, 0, 0xFF00, 0, 0);
    TileCopier callback;
    Develop(&image, &callback);

    ASSERT_TRUE(callback.errors.empty());
    ASSERT_EQ(callback.tiles.size(), 1u);
    const TileCopier::Tile& t = callback.tiles[0];
    EXPECT_EQ(t.source, QnRectT<int>(0, 0, 12, 5));
    EXPECT_EQ(t.destination, QnRectT<int>(0, 0, 12, 5));
    EXPECT_EQ(t.layout, kQnLayoutRGB);
    ASSERT_EQ(t.width, 12);
    ASSERT_EQ(t.height, 5);
    for (int c = 0; c < 3; ++c) {
        // White from 8-bit data is 0xFF00, a little short of the 0xFFFF at x = 1, so its lower
        // limit is looser: 16300 against 16350. The upper limit 16383 is the largest 14-bit value.
        EXPECT_GE(t.At(c, 0, 0), 16300) << c;
        EXPECT_LE(t.At(c, 0, 0), 16383) << c;
        EXPECT_GE(t.At(c, 1, 0), 16350) << c;
        EXPECT_LE(t.At(c, 1, 0), 16383) << c;
        EXPECT_EQ(t.At(c, 2, 0), 0) << c;
    }
    // Neutral stays neutral and the ramp rises. The conversion's red and
    // green rows weigh to exactly 1.0, its blue row one 8192th less: one
    // linear unit, which the steep encoding near black widens a little.
    for (int y = 0; y < 5; ++y) {
        for (int x = (y == 0 ? 4 : 0); x < 12; ++x) {
            const int g = t.At(1, x, y);
            EXPECT_EQ(t.At(0, x, y), g) << x << "," << y;
            // The tolerance grows with the level: 4 at g = 50, 42 at g = 1000. The next check
            // makes it one-sided, as blue may fall short of green but not exceed it.
            EXPECT_NEAR(t.At(2, x, y), g, 2 + g / 25) << x << "," << y;
            EXPECT_LE(t.At(2, x, y), g) << x << "," << y;
            // The first grey pixel of a row has no grey neighbour on its left: at x = 4 in row 0
            // that is the red patch, and at x = 0 there is none.
            if (x > (y == 0 ? 4 : 0)) {
                EXPECT_GT(t.At(1, x, y), t.At(1, x - 1, y)) << x << "," << y;
            }
        }
    }
    // Saturated red keeps red on top.
    EXPECT_GT(t.At(0, 3, 0), t.At(1, 3, 0));
    EXPECT_GT(t.At(0, 3, 0), t.At(2, 3, 0));
}

// The expected samples come from calling the conversion directly on the same pixels, so the test
// pins the choice of conversion and not its numbers.
TEST(QnNonRawPipeline, ColourSpaceCodeChoosesTheConversion) {
    PlanFactory factory;
    QnPrivateColorGamma& gamma = QnPrivateColorGamma::Instance();
    using Conversion = void (QnPrivateColorGamma::*)(const std::uint16_t*, int, int, std::ptrdiff_t, QnPlanar*,
                                                      QnPlanar*, QnPlanar*);
    struct Case {
        int32_t colorSpace;
        Conversion expected;
    } cases[] = {
        {kQnColorSpaceSRGB, &QnPrivateColorGamma::SrgbImageToPlanes},
        {kQnColorSpaceUncalibrated, &QnPrivateColorGamma::AdobeImageToPlanes},
        {kQnColorSpaceAdobeRGB, &QnPrivateColorGamma::ThirdImageToPlanes},
        {kQnColorSpaceUnusable, &QnPrivateColorGamma::SrgbImageToPlanes},
    };
    for (const Case& c : cases) {
        QnRgbImage image(2, 1);
        image.colorSpace = c.colorSpace;
        image.Set(0, 0, 0xC000, 0x4000, 0x2000);
        image.Set(1, 0, 0x1000, 0x8000, 0xF000);
        QnPlanarSet expected;
        expected.Allocate(kQnLayoutRGB, 2, 1);
        (gamma.*c.expected)(image.plane.Row(0), 2, 1, image.plane.stride, expected.GetPlane(0),
                            expected.GetPlane(1), expected.GetPlane(2));
        TileCopier callback;
        Develop(&image, &callback, kQnKindTIFF);
        ASSERT_EQ(callback.tiles.size(), 1u);
        for (int p = 0; p < 3; ++p)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(callback.tiles[0].At(p, x, 0), expected.GetPlane(p)->Row(0)[x])
                    << "space " << c.colorSpace << " plane " << p << " x " << x;
    }
}

TEST(QnTaskTileDivNonRAW, ConvertsOnlyWhatThePictureHoldsAndNeedsASource) {
    QnRgbImage image(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) image.Set(x, y, 0xFFFF, 0xFFFF, 0xFFFF);
    QnUserParameter settings;
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &settings;
    QnWorkUnit unit;
    unit.source = image.GetPixelPlane();
    // A region larger than the picture: the part past it stays 0.
    unit.region = QnRectT<int>(0, 0, 6, 5);
    QnTaskTileDivNonRAW stage(nullptr, nullptr);
    ASSERT_EQ(stage.Run(&unit, &request), kQnOk);
    // Both rectangles are clipped to the picture's 4 by 3, while the planes below keep the
    // region's full 6 by 5.
    EXPECT_EQ(unit.planeRect, QnRectT<int>(0, 0, 4, 3));
    EXPECT_EQ(unit.dataRect, QnRectT<int>(0, 0, 4, 3));
    const QnPlanar& g = *unit.planes->GetPlane(1);
    ASSERT_EQ(g.width, 6);
    ASSERT_EQ(g.height, 5);
    // (3, 2) is the last pixel of the picture; the next two checks step just past its right and
    // bottom edges.
    EXPECT_GT(g.Row(2)[3], 16000);
    EXPECT_EQ(g.Row(2)[4], 0);
    EXPECT_EQ(g.Row(3)[0], 0);

    unit.source = nullptr;
    EXPECT_EQ(stage.Run(&unit, &request), kQnErrMissingObject);
    // The source is put back so that the missing request is the only cause left for the second
    // error.
    unit.source = image.GetPixelPlane();
    EXPECT_EQ(stage.Run(&unit, nullptr), kQnErrMissingObject);
    request.userParameter = nullptr;
}

}  // namespace
}  // namespace vexo_quenor
