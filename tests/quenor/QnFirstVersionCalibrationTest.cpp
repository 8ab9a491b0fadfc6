// The calibration worked out for a first-version file: the fixed-point forms, the checks that
// replace impossible settings, the colour matrix, the gains and the values chosen by the codes.

#include "quenor/container/QnFirstVersionCalibration.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexo_quenor {
namespace {

// Checks the calibration at two levels: the fixed-point and logarithm helpers directly, then whole
// results read back by tag. For the latter, Neutral supplies plain settings, a test changes the
// few fields it is about, and Apply turns them into a calibration. Get reads one value of a tag
// and Values the whole list. Expected numbers are the stored integers, so fractions appear in
// their fixed-point form.
struct FixedCase {
    double x;
    int intBits;
    int fracBits;
    uint16_t expected;
};

class QnFirstVersionFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(QnFirstVersionFixedTest, Stores) {
    const FixedCase& c = GetParam();
    EXPECT_EQ(QnFirstVersionFixed(c.x, c.intBits, c.fracBits), c.expected)
        << c.x << " in (" << c.intBits << ", " << c.fracBits << ")";
}

// The number is scaled by 2^fracBits, rounded down, and kept in intBits + fracBits + 1 bits, the
// extra one for the sign. So -17/256 in (4, 10) is -68, stored in 15 bits as 32768 - 68 = 32700.
// In the last case 40 x 256 = 10240 loses 8192, the first bit beyond the 13 kept, and leaves 2048.
INSTANTIATE_TEST_SUITE_P(
    Forms, QnFirstVersionFixedTest,
    ::testing::Values(FixedCase{312 / 256.0, 4, 10, 1248}, FixedCase{-17 / 256.0, 4, 10, 32700},
                      FixedCase{-39 / 256.0, 4, 10, 32612}, FixedCase{1.0, 4, 8, 256},
                      FixedCase{1.0, 2, 7, 128}, FixedCase{0.25, 0, 6, 16},
                      FixedCase{172 / 256.0, 0, 6, 43}, FixedCase{20 / 256.0, 0, 6, 5},
                      FixedCase{1.7421875, 3, 5, 55}, FixedCase{1.3203125, 3, 5, 42},
                      FixedCase{0.57421875, 3, 5, 18}, FixedCase{0.7578125, 3, 5, 24},
                      FixedCase{-0.5, 0, 7, 192},
                      // Rounded down, also below zero.
                      FixedCase{0.999, 0, 7, 127}, FixedCase{-0.001, 0, 7, 255},
                      // A number too large for the form keeps only the form's bits.
                      FixedCase{40.0, 4, 8, 2048}));

TEST(QnFirstVersionLogTest, LogarithmAndItsInverse) {
    // Logarithms carry 10 fractional bits, so 256 = 2^8 gives 8 x 1024. The fraction is cut to a
    // multiple of 16, which is why 599 becomes 592.
    EXPECT_EQ(QnFirstVersionLog2(256), 8 * 1024);
    EXPECT_EQ(QnFirstVersionLog2(384), 8 * 1024 + 592);  // log2(1.5) x 1024 = 599, to 16
    EXPECT_EQ(QnFirstVersionLog2(0), 1024);              // below 2 counts as 2
    EXPECT_EQ(QnFirstVersionLog2(3), 1024 + 592);
    EXPECT_EQ(QnFirstVersionGainFromLog(8 * 1024), 256);
    EXPECT_EQ(QnFirstVersionGainFromLog(9 * 1024), 512);
    EXPECT_EQ(QnFirstVersionGainFromLog(8 * 1024 + 512), 362);  // 256 x sqrt(2)
    // The inverse is held to 16 to 2047. Here 2^11 = 2048 is already one too many, and 2^3 = 8
    // below is raised to 16.
    EXPECT_EQ(QnFirstVersionGainFromLog(11 * 1024), 2047);
    EXPECT_EQ(QnFirstVersionGainFromLog(1 << 20), 2047);
    EXPECT_EQ(QnFirstVersionGainFromLog(3 * 1024), 16);
    EXPECT_EQ(QnFirstVersionGainFromLog(-5000), 16);
}

// Gains of 256 at scale 2 and presets of 256 all stand for 1.0, and k = 48 lies in the first range
// of the k cases. A test's expected values therefore differ from the plain ones only through the
// fields it sets.
QnFirstVersionCameraSettings Neutral() {
    QnFirstVersionCameraSettings s;
    s.gainScale = 2;
    for (uint16_t& g : s.gains) g = 256;
    s.k = 48;
    for (auto& p : s.presets) {
        p[0] = 256;
        p[1] = 256;
    }
    return s;
}

// The defaults go in first and the settings are applied on top. Each call starts from a new
// result, so a test can alter its settings and apply them again without values left over from the
// call before.
QnFirstVersionCalibration Apply(const QnFirstVersionCameraSettings& s) {
    QnFirstVersionCalibration r;
    QnFirstVersionDefaults(r);
    QnApplyFirstVersionSettings(s, r);
    return r;
}

TEST(QnFirstVersionCalibrationTest, EntryListsHaveTheirCounts) {
    EXPECT_EQ(QnFirstVersionSubIfdA().size(), 109u);
    EXPECT_EQ(QnFirstVersionSubIfdB().size(), 132u);
    const QnFirstVersionCalibration r = Apply(Neutral());
    EXPECT_EQ(r.Values(0x74C1), std::vector<uint16_t>(1110, 0));
    ASSERT_EQ(r.Values(0x7320).size(), 80u);
    EXPECT_EQ(r.Get(0x7320, 0), 16);
    // Only the two ends of the 80 values are checked; 1280 is 16 x 80.
    EXPECT_EQ(r.Get(0x7320, 79), 1280);
    EXPECT_EQ(r.Values(0x74C3), (std::vector<uint16_t>{8, 8, 3880, 2600}));
    EXPECT_TRUE(r.Values(0x7770).empty());  // ASCII: written by the converter
}

// The greens are gains[1] and gains[2]. While they differ, here 256 against 250, all four gains
// are replaced, so the 300 and 420 are lost too.
TEST(QnFirstVersionCalibrationTest, UnequalGreenGainsBecomeNeutral) {
    QnFirstVersionCameraSettings s = Neutral();
    s.gains[0] = 300;
    s.gains[1] = 256;
    s.gains[2] = 250;
    s.gains[3] = 420;
    EXPECT_EQ(Apply(s).Values(0x7303), (std::vector<uint16_t>{256, 256, 256, 256}));
    s.gainScale = 0;  // neutral 64 at the scale 2^-6
    // The result is the same as at scale 2, because 64 x 2^-6 is also 1.0, stored as 256.
    EXPECT_EQ(Apply(s).Values(0x7303), (std::vector<uint16_t>{256, 256, 256, 256}));
    // Equal greens keep their gains: g1, g0, g3, g2.
    s.gainScale = 2;
    s.gains[2] = 256;
    EXPECT_EQ(Apply(s).Values(0x7303), (std::vector<uint16_t>{256, 300, 420, 256}));
    s.gainScale = 9;  // an unknown scale is taken as 2
    EXPECT_EQ(Apply(s).Values(0x7303), (std::vector<uint16_t>{256, 300, 420, 256}));
    const QnFirstVersionCalibration r = Apply(s);
    EXPECT_EQ(r.Get(0x7301), 128);
    // The same stored numbers as 0.25, 172/256 and 20/256 in (0, 6) among the fixed cases.
    EXPECT_EQ(r.Values(0x7430), (std::vector<uint16_t>{16, 43, 5}));
}

TEST(QnFirstVersionCalibrationTest, ColourMatrixOfTheStandardLook) {
    QnFirstVersionCameraSettings s = Neutral();
    s.s = 0;
    s.colourByte = 0;
    // Three rows of four in the (4, 10) form, the fourth column 0. Each row adds up to 1.0, so
    // equal inputs come out unchanged: the first is 312 - 17 - 39 = 256 in 256ths. A changed
    // coefficient needs a matching change in its row.
    const std::vector<uint16_t> expected = {1248,  32700, 32612, 0,     32696, 1248,
                                            32616, 0,     0,     32712, 1080,  0};
    EXPECT_EQ(Apply(s).Values(0x7600), expected);
    s.colourByte = 0x0C;  // mode 12 is used as 0
    EXPECT_EQ(Apply(s).Values(0x7600), expected);
    s.s = 9;  // s of 8 or more is used as 0
    EXPECT_EQ(Apply(s).Values(0x7600), expected);
}

TEST(QnFirstVersionCalibrationTest, ValuesOf7308ByLookAndAdjustment) {
    QnFirstVersionCameraSettings s = Neutral();
    s.s = 0;
    // X = -18 / 152, Y = -56 / 152 in (0, 7); C = D = 152 x 256 / 65536 in (1, 7).
    EXPECT_EQ(Apply(s).Values(0x7308), (std::vector<uint16_t>{240, 208, 240, 208, 76, 76, 76, 76}));
    s.adjust[0] = 2;  // f = 321
    // The factor f replaces 256 in C: 152 x 321 / 65536 x 128 = 95.3, rounded down to 95.
    EXPECT_EQ(Apply(s).Get(0x7308, 4), 95);
    s.adjust[0] = 3;  // out of range: 0, f = 256
    EXPECT_EQ(Apply(s).Get(0x7308, 4), 76);
    s.s = 6;
    EXPECT_EQ(Apply(s).Values(0x7308), std::vector<uint16_t>(8, 0));
}

// With s = 1 the value follows adjust[2]; with s = 3 both signs give 42. In the (3, 5) form 55, 18
// and 42 are 1.7421875, 0.57421875 and 1.3203125 x 32, rounded down, as in the fixed cases.
TEST(QnFirstVersionCalibrationTest, GainOf7323) {
    QnFirstVersionCameraSettings s = Neutral();
    s.s = 1;
    s.adjust[2] = 2;
    EXPECT_EQ(Apply(s).Get(0x7323), 55);
    s.adjust[2] = -2;
    EXPECT_EQ(Apply(s).Get(0x7323), 18);
    s.s = 3;
    EXPECT_EQ(Apply(s).Get(0x7323), 42);
    s.adjust[2] = 2;
    EXPECT_EQ(Apply(s).Get(0x7323), 42);
}

struct KCase {
    int8_t k;
    uint8_t s;
    uint16_t v7740, v7749, v7364, v7685, v7687;
};

class QnFirstVersionKTest : public ::testing::TestWithParam<KCase> {};

TEST_P(QnFirstVersionKTest, ChoosesItsRange) {
    QnFirstVersionCameraSettings s = Neutral();
    s.k = GetParam().k;
    s.s = GetParam().s;
    const QnFirstVersionCalibration r = Apply(s);
    EXPECT_EQ(r.Get(0x7740), GetParam().v7740);
    EXPECT_EQ(r.Get(0x7741), GetParam().v7740);
    // This value and the one at 0x76CA are the same in every case, whatever k and s are.
    EXPECT_EQ(r.Get(0x7742), 32);
    EXPECT_EQ(r.Get(0x7749), GetParam().v7749);
    EXPECT_EQ(r.Get(0x7364), GetParam().v7364);
    EXPECT_EQ(r.Get(0x7685), GetParam().v7685);
    EXPECT_EQ(r.Get(0x768A), GetParam().v7687);
    EXPECT_EQ(r.Get(0x76CA), 1);
}

// The k values sit at the edges of the ranges: from 55 to 56 only 0x7749 changes, from 71 to 72
// 0x7740 drops from 8 to 6 and 0x7364 from 64 to 32, and at 88 0x7364 reaches 0. A negative k
// belongs to the first range.
INSTANTIATE_TEST_SUITE_P(
    Codes, QnFirstVersionKTest,
    ::testing::Values(KCase{-10, 0, 8, 1, 64, 12, 15}, KCase{55, 0, 8, 1, 64, 12, 15},
                      KCase{56, 0, 8, 2, 64, 12, 15}, KCase{71, 0, 8, 3, 64, 12, 15},
                      KCase{72, 0, 6, 5, 32, 12, 15}, KCase{80, 0, 1, 15, 32, 1, 31},
                      KCase{88, 0, 1, 15, 0, 1, 31},
                      // 95 is replaced by 48: the first range.
                      KCase{95, 0, 8, 1, 64, 12, 15},
                      // s = 2 raises 0x7749 by one in the first four ranges.
                      KCase{60, 2, 8, 3, 64, 12, 15}, KCase{75, 2, 6, 6, 32, 12, 15},
                      KCase{85, 2, 1, 15, 32, 1, 31}));

TEST(QnFirstVersionCalibrationTest, PresetTriples) {
    QnFirstVersionCameraSettings s = Neutral();  // Q = 256 x 2^-8 = 1.0
    s.presets[1][0] = 256;
    s.presets[1][1] = 512;
    s.presets[9][0] = 128;
    s.presets[9][1] = 384;
    s.presets[3][0] = 0;  // zero among P0 to P5 becomes 256
    s.presets[3][1] = 0;
    s.presets[6][0] = 0;  // not among P0 to P5: stays 0
    const QnFirstVersionCalibration r = Apply(s);
    // A triple is the preset's first gain, 256, and its second gain. As Q is 1.0 the gains are
    // stored unchanged. Tags do not follow the preset order: preset 1 goes to 0x7480, 9 to 0x7489,
    // 3 to 0x7486 and 6 to 0x7485.
    EXPECT_EQ(r.Values(0x7480), (std::vector<uint16_t>{256, 256, 512}));
    EXPECT_EQ(r.Values(0x7489), (std::vector<uint16_t>{128, 256, 384}));
    EXPECT_EQ(r.Values(0x7486), (std::vector<uint16_t>{256, 256, 256}));
    EXPECT_EQ(r.Get(0x7485, 0), 0);
}

TEST(QnFirstVersionCalibrationTest, TemperatureTriplesFollowTheLineThroughTwoPresets) {
    QnFirstVersionCameraSettings s = Neutral();
    // Equal presets: a flat line, every temperature gets their gains.
    s.presets[0][0] = s.presets[5][0] = 256;
    s.presets[0][1] = s.presets[5][1] = 512;
    QnFirstVersionCalibration r = Apply(s);
    for (uint16_t tag : {0x7484, 0x748A, 0x748B, 0x748C, 0x748D})
        EXPECT_EQ(r.Values(tag), (std::vector<uint16_t>{256, 256, 512})) << std::hex << tag;

    // Warm light (357 mired) wants little red and much blue, daylight (149 mired) the reverse.
    s.presets[0][0] = 200;
    s.presets[0][1] = 700;
    s.presets[5][0] = 480;
    s.presets[5][1] = 300;
    r = Apply(s);
    // The line is taken over mired, 1000000 / K. The ends lie outside the two presets, 2500 K at
    // 400 mired and 8500 K at about 118, so the gains there may go past those of the presets; only
    // 0x7484 is checked to lie between them.
    const uint16_t order[5] = {0x748D, 0x748C, 0x7484, 0x748B, 0x748A};  // 2500 K to 8500 K
    for (int i = 1; i < 5; ++i) {
        // The comparisons are strict, so two neighbouring temperatures with the same gain would
        // fail.
        EXPECT_GT(r.Get(order[i], 0), r.Get(order[i - 1], 0));
        EXPECT_LT(r.Get(order[i], 2), r.Get(order[i - 1], 2));
        EXPECT_EQ(r.Get(order[i], 1), 256);
    }
    // Between the presets the gains lie between theirs.
    EXPECT_GT(r.Get(0x7484, 0), 200);
    EXPECT_LT(r.Get(0x7484, 0), 480);
}

TEST(QnFirstVersionCalibrationTest, FurtherValues) {
    QnFirstVersionCameraSettings s = Neutral();
    s.s = 7;
    QnFirstVersionCalibration r = Apply(s);
    EXPECT_EQ(r.Get(0x7771), 1);
    EXPECT_EQ(r.Get(0x7744), 255);
    EXPECT_EQ(r.Get(0x774D), 1);
    EXPECT_EQ(r.Get(0x774E), 1);
    // The three tables must be identical, and their value at index 95 is 4095, the largest 12-bit
    // number.
    EXPECT_EQ(r.Values(0x7631), r.Values(0x7632));
    EXPECT_EQ(r.Values(0x7631), r.Values(0x7630));
    EXPECT_EQ(r.Get(0x7631, 95), 4095);
    s.s = 1;
    EXPECT_EQ(Apply(s).Get(0x7771), 0);
}

}  // namespace
}  // namespace vexo_quenor
