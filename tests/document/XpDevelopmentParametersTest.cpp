/*
 * Checks the settings block that drives a development: its defaults, what each way of copying
 * carries over, and that copying holds up against another thread. The tests write through
 * GetUserParameter, which hands out the live block, or through setters such as SetUserParameter,
 * which also derives a value. They then compare the target field by field or with operator==.
 * Plain assignment and Clone carry everything, while CopyFrom leaves the name and the colour mode
 * list of the target alone and treats distortion specially.
 */
#include "document/parameters/XpDevelopmentParameters.h"

#include <gtest/gtest.h>

#include <thread>

#include "document/parameters/BfDevelopmentParameters.h"
#include "tests/document/DevelopmentTestSupport.h"

using vexo_quenor::QnUserParameter;

namespace {

TEST(XpDevelopmentParametersTest, DefaultSetHasStandardLookAndNeutralExtras) {
    BfDevelopmentParameters set;
    ASSERT_NE(set.GetUserParameter(), nullptr);
    EXPECT_EQ(set.GetUserParameter()->ColorModeByNum, 2);
    EXPECT_EQ(set.GetUserParameter()->ColorTemperature, 6000);
    EXPECT_TRUE(set.GetUserParameter()->AllCurvesIdentity());
    EXPECT_EQ(set.NrOption, 0);
    EXPECT_TRUE(set.GetName().IsEmpty());
    EXPECT_TRUE(set.GetColorModeList().empty());
    // The outputs start at values other than the expected ones, so a getter that wrote nothing
    // would fail the checks.
    int32_t mode = -1, level = -1, shoulder = -1, shadow = -1;
    set.GetAsShotHvk(&mode, &level, &shoulder, &shadow);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(shoulder, 50);
    EXPECT_EQ(shadow, 50);
    int32_t r = 0, c = -1, p = -1;
    set.GetShadingCorrection(&r, &c, &p);
    EXPECT_EQ(r, 80);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(p, 0);
}

// Storing never changes the number; only GetColorMode filters it. From -1 to 30 the value is
// returned as stored, while -2 and 31 lie just outside and read as 0.
TEST(XpDevelopmentParametersTest, ColorModeReadsOutOfRangeAsZero) {
    const struct {
        int32_t stored;
        int32_t read;
    } cases[] = {{-2, 0}, {-1, -1}, {0, 0}, {17, 17}, {30, 30}, {31, 0}, {INT32_MIN, 0}};
    for (const auto& c : cases) {
        XpDevelopmentParameters set;
        set.SetColorMode(c.stored);
        EXPECT_EQ(set.GetUserParameter()->ColorModeByNum, c.stored);
        EXPECT_EQ(set.GetColorMode(), c.read) << c.stored;
    }
}

// Only 1 and 2 count as a choice. The source value is taken when both sides hold one of them, as
// with 2 onto 1; in the other cases the target keeps its own, so 2 onto 0 stays 0 and 3 onto 1
// stays 1.
TEST(XpDevelopmentParametersTest, CopyFromCarriesDistortionOnlyBetweenRealChoices) {
    const struct {
        int32_t source;
        int32_t target;
        int32_t result;
    } cases[] = {{2, 1, 2}, {1, 2, 1}, {2, 0, 0}, {0, 1, 1}, {-1, 2, 2}, {3, 1, 1}};
    for (const auto& c : cases) {
        BfDevelopmentParameters source, target;
        source.GetUserParameter()->DistortionCorrection = c.source;
        source.GetUserParameter()->Exposure = 300;
        source.GetToneCurve(3)->AddPoint(0.5, 0.7);
        source.SetShadingCorrection(50, 10, 20);
        source.NrOption = 2;
        target.GetUserParameter()->DistortionCorrection = c.target;
        target.SetName("mine");
        target.AddColorModeData(4, 0);

        target.CopyFrom(source);
        EXPECT_EQ(target.GetDistortionCorrection(), c.result) << c.source << " onto " << c.target;
        EXPECT_EQ(target.GetUserParameter()->Exposure, 300);
        EXPECT_EQ(target.GetToneCurve(3)->GetPointCount(), 3);
        int32_t r = 0, s = 0, p = 0;
        target.GetShadingCorrection(&r, &s, &p);
        EXPECT_EQ(r, 50);
        EXPECT_EQ(p, 20);
        EXPECT_EQ(target.NrOption, 2);
        // What belongs to the image stays.
        EXPECT_EQ(target.GetName(), "mine");
        EXPECT_EQ(target.GetColorModeList(), std::vector<int32_t>{4});
    }
}

TEST(XpDevelopmentParametersTest, ColorModeDataKeepsDuplicatesInOrder) {
    XpDevelopmentParameters set;
    set.AddColorModeData(5, 0);
    set.AddColorModeData(3, 7);
    set.AddColorModeData(5, 9);
    EXPECT_EQ(set.GetColorModeData(5), 0);  // the first entry answers
    EXPECT_EQ(set.GetColorModeData(3), 7);
    EXPECT_EQ(set.GetColorModeData(9), -1);
    // The list repeats 5 because adding a mode again appends an entry instead of replacing the
    // first; a mode that was not added, such as 9, gives -1.
    EXPECT_EQ(set.GetColorModeList(), (std::vector<int32_t>{5, 3, 5}));
}

// The option comes from the noise reduction fields alone: 0 when enableNR is 0, whatever the
// others hold, 1 when it is on and gain, edge and chroma are all 0, and 2 as soon as one of them
// differs from 0. A negative value counts, as edge -2 shows, and enableNR 5 counts as on.
TEST(XpDevelopmentParametersTest, SetUserParameterDerivesNrOption) {
    const struct {
        int32_t enable, gain, edge, chroma;
        int32_t option;
    } cases[] = {
        {1, 0, 0, 0, 1}, {1, 4, 0, 0, 2}, {1, 0, -2, 0, 2},
        {1, 0, 0, 2, 2}, {0, 4, 6, 8, 0}, {5, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        QnUserParameter block;
        block.enableNR = c.enable;
        block.nrGain = c.gain;
        block.nrEdge = c.edge;
        block.nrChroma = c.chroma;
        block.Contrast = 11;
        BfDevelopmentParameters set;
        // A value that no case expects, so a leftover option cannot pass.
        set.NrOption = 7;
        set.SetUserParameter(block, 2, 40, 60, 70);
        EXPECT_EQ(set.NrOption, c.option) << c.enable << c.gain << c.edge << c.chroma;
        EXPECT_EQ(set.GetUserParameter()->Contrast, 11);
        int32_t mode = 0, level = 0, shoulder = 0, shadow = 0;
        set.GetAsShotHvk(&mode, &level, &shoulder, &shadow);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(level, 40);
        EXPECT_EQ(shoulder, 60);
        EXPECT_EQ(shadow, 70);
    }
}

TEST(XpDevelopmentParametersTest, CopiesCarryEverything) {
    BfDevelopmentParameters source;
    devtest::FillEveryField(&source);
    source.AddColorModeData(2, 0);
    source.AddColorModeData(9, 0);
    QnUserParameter block = *source.GetUserParameter();
    block.CropEnable = 1;
    block.RotationAngle = 1500;
    source.SetUserParameter(block, 1, 2, 3, 4);
    source.NrOption = 2;  // SetUserParameter derived it; keep it explicit

    const BfDevelopmentParameters copied(source);
    EXPECT_TRUE(copied == source);
    EXPECT_EQ(copied.GetUserParameter()->RotationAngle, 1500);
    EXPECT_NE(copied.GetUserParameter(), source.GetUserParameter());  // a block of its own

    BfDevelopmentParameters assigned;
    assigned = source;
    EXPECT_TRUE(assigned == source);

    const std::unique_ptr<BfDevelopmentParameters> clone = source.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(*clone == source);

    // Changing the copy leaves the source alone.
    assigned.GetToneCurve(0)->SetPoint(0, 0.0, 0.5);
    assigned.NrOption = 1;
    EXPECT_FALSE(assigned == source);
    EXPECT_EQ(source.GetToneCurve(0)->GetPoint(0).y, 0.0);
}

TEST(XpDevelopmentParametersTest, SelfAssignmentChangesNothing) {
    BfDevelopmentParameters set;
    devtest::FillEveryField(&set);
    const BfDevelopmentParameters before(set);
    const BfDevelopmentParameters& alias = set;
    // The reference names the same object, so source and target coincide in each of the three
    // copies below.
    set = alias;
    // The cast selects the assignment operator of the base class.
    static_cast<XpDevelopmentParameters&>(set) = alias;
    set.CopyFrom(alias);
    EXPECT_TRUE(set == before);
}

TEST(XpDevelopmentParametersTest, CurveAccessorsCheckTheIndex) {
    XpDevelopmentParameters set;
    EXPECT_EQ(set.GetToneCurve(-1), nullptr);
    EXPECT_EQ(set.GetToneCurve(4), nullptr);
    vexo_quenor::QnToneCurve curve;
    curve.AddPoint(0.25, 0.5);
    set.SetToneCurve(4, curve);  // ignored
    set.SetToneCurve(2, curve);
    EXPECT_EQ(set.GetToneCurve(2)->GetPoints(), curve.GetPoints());
    // The accessor returns the address inside the parameter block, not a copy, so writing through
    // it changes the set.
    EXPECT_EQ(set.GetToneCurve(2), &set.GetUserParameter()->ToneCurve_B);
    EXPECT_TRUE(set.GetToneCurve(1)->IsIdentity());
}

// Readers copying a set while another thread assigns it see either the old or
// the new settings, never a mix.
TEST(XpDevelopmentParametersTest, CloneUnderConcurrentAssignmentIsConsistent) {
    // Sets a and b each hold one number in both exposure and contrast, so a clone where the two
    // differ, say 100 and -200, was taken halfway through an assignment.
    BfDevelopmentParameters shared, a, b;
    a.GetUserParameter()->Exposure = 100;
    a.GetUserParameter()->Contrast = 100;
    b.GetUserParameter()->Exposure = -200;
    b.GetUserParameter()->Contrast = -200;
    shared = a;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) shared = (i % 2) ? a : b;
    });
    int mixed = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::unique_ptr<BfDevelopmentParameters> copy = shared.Clone();
        if (copy->GetUserParameter()->Exposure != copy->GetUserParameter()->Contrast) ++mixed;
    }
    writer.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
