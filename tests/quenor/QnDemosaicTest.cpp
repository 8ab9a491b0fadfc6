#include "quenor/stages/QnDemosaic.h"

#include <gtest/gtest.h>

using namespace vexo_quenor;
using vexo_ostrelin::DemoTuning;

namespace {

QnPlanarSet* GreyMosaicSet(int w, int h, uint16_t v) {
    auto* set = new QnPlanarSet;
    EXPECT_EQ(set->Allocate(kQnLayoutRaw, w, h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) set->GetPlane(0)->Row(y)[x] = v;
    }
    return set;
}

DemoTuning Rggb() {
    DemoTuning t;
    const int32_t rggb[4] = {0, 1, 1, 2};
    t.SetCfaPattern(rggb);
    return t;
}

}  // namespace

TEST(QnDemosaicStage, VectorFlagNeedsOneWholeTileAndTheFastPath) {
    struct Case {
        QnRect region;
        int32_t selector;
        bool allow, expected;
    };
    const Case cases[] = {
        {QnRect(0, 0, 2048, 2048), 0, true, true},
        {QnRect(2048, 4096, 4096, 6144), 2, true, true},
        {QnRect(0, 0, 2048, 2048), 1, true, false},
        {QnRect(0, 0, 1024, 1024), 1, true, true},
        {QnRect(0, 0, 2048, 2048), 0, false, false},
        {QnRect(0, 0, 2048, 1024), 0, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QnDemosaicVectorFlag(c.region, c.selector, c.allow), c.expected)
            << c.region.Width() << "x" << c.region.Height() << " selector " << c.selector;
    }
}

TEST(QnDemosaicStage, ScalesDemosaicsAndShrinksTheData) {
    for (bool vec : {false, true}) {
        QnPlanarSet* planes = GreyMosaicSet(70, 60, 1000);
        QnRect dataRect(0, 0, 70, 60);
        QnRect scaledOver;
        const DemoTuning tuning = Rggb();
        auto doubler = [&](QnPlanar* mosaic, const QnRect& rect) {
            scaledOver = rect;
            for (int y = rect.top; y < rect.bottom; ++y) {
                for (int x = rect.left; x < rect.right; ++x) mosaic->Row(y)[x] *= 2;
            }
        };
        ASSERT_EQ(QnDemosaicPlanes(planes, &dataRect, &tuning, vec, doubler), 0);
        EXPECT_EQ(scaledOver, QnRect(0, 0, 70, 60));
        EXPECT_EQ(dataRect, QnRect(16, 16, 54, 44));
        ASSERT_NE(planes, nullptr);
        EXPECT_EQ(planes->layout, kQnLayoutRGB);
        for (int p = 0; p < 3; ++p) {
            ASSERT_NE(planes->GetPlane(p), nullptr);
            EXPECT_EQ(planes->GetPlane(p)->width, 70);
            for (int y = dataRect.top; y < dataRect.bottom; ++y) {
                for (int x = dataRect.left; x < dataRect.right; ++x) ASSERT_EQ(planes->GetPlane(p)->Row(y)[x], 2000);
            }
        }
        delete planes;
    }
}

TEST(QnDemosaicStage, WithoutTuningThePlanesStayBlack) {
    QnPlanarSet* planes = GreyMosaicSet(40, 40, 1000);
    QnRect dataRect(0, 0, 40, 40);
    ASSERT_EQ(QnDemosaicPlanes(planes, &dataRect, nullptr, false, nullptr), 0);
    EXPECT_EQ(planes->layout, kQnLayoutRGB);
    EXPECT_EQ(planes->GetPlane(1)->Row(20)[20], 0);
    EXPECT_EQ(dataRect, QnRect(16, 16, 24, 24));
    delete planes;
}

TEST(QnDemosaicStage, MissingPlanesAreReported) {
    QnRect dataRect(0, 0, 40, 40);
    const DemoTuning tuning = Rggb();
    QnPlanarSet* none = nullptr;
    EXPECT_EQ(QnDemosaicPlanes(none, &dataRect, &tuning, false, nullptr), kQnErrMissingObject);
    QnPlanarSet* empty = new QnPlanarSet;
    EXPECT_EQ(QnDemosaicPlanes(empty, &dataRect, &tuning, false, nullptr), kQnErrMissingObject);
    EXPECT_EQ(empty->layout, kQnLayoutNone);
    EXPECT_EQ(dataRect, QnRect(0, 0, 40, 40));
    delete empty;
}
