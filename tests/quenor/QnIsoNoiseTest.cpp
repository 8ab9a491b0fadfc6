/*
 * Tests the ISO noise settings from the table up to the image. The first tests fix the table's
 * layout and its given rows. The lookup tests then check how a group, ISO and mode select one row
 * or blend two, using both a small injected table and the built-in one. The last tests follow a
 * model number to its group and a selected row into the Property records, directly and through an
 * image whose camera record supplies the ISO.
 */
#include "quenor/stages/QnIsoNoise.h"

#include <gtest/gtest.h>

#include "tests/quenor/QnFakeImage.h"

#include <array>
#include <vector>

namespace vexo_quenor {
namespace {

using Row = std::array<int16_t, kQnIsoNoiseColumns>;

// Copies the raw column array into a std::array, so one EXPECT_EQ can compare a whole row by
// value.
Row RowOf(const QnIsoNoiseRow& r) {
    Row out{};
    for (int c = 0; c < kQnIsoNoiseColumns; ++c) out[c] = r.values[c];
    return out;
}

// Matches the mode literally, unlike the lookup under test: a row stored with mode -1 is found
// only by asking for -1. Callers therefore name the stored mode, not the requested one.
const QnIsoNoiseRow* Find(int32_t group, int32_t iso, int32_t mode) {
    const QnIsoNoiseRow* table = QnIsoNoiseTable();
    for (size_t i = 0; i < kQnIsoNoiseTableRows; ++i) {
        if (table[i].group == group && table[i].iso == iso && table[i].mode == mode) {
            return &table[i];
        }
    }
    return nullptr;
}

TEST(QnIsoNoiseTable, ShapeAndInvariants) {
    const QnIsoNoiseRow* table = QnIsoNoiseTable();
    EXPECT_EQ(table[kQnIsoNoiseTableRows - 1].group, kQnIsoNoiseEndGroup);
    int perGroup[6] = {};
    for (size_t i = 0; i + 1 < kQnIsoNoiseTableRows; ++i) {
        const QnIsoNoiseRow& row = table[i];
        // These two must be ASSERTs: a group outside 0 to 5 has to end the test before it indexes
        // perGroup.
        ASSERT_GE(row.group, 0);
        ASSERT_LT(row.group, 6);
        ++perGroup[row.group];
        // ISO restarts with each group, so only neighbours of the same group are compared. Equal
        // values are allowed because one ISO can have several rows that differ by mode.
        if (i > 0 && table[i - 1].group == row.group) {
            EXPECT_LE(table[i - 1].iso, row.iso) << "row " << i;
        }
        EXPECT_EQ(row.values[0], 1);
        EXPECT_EQ(row.values[1], 1);
        for (int c = 22; c <= 25; ++c) EXPECT_EQ(row.values[c], 0) << "row " << i;
        // ISO 400 itself still belongs to the range where column 26 and all later columns are
        // zero; above it, column 26 must be 1.
        if (row.iso <= 400) {
            for (int c = 26; c < kQnIsoNoiseColumns; ++c) EXPECT_EQ(row.values[c], 0);
        } else {
            EXPECT_EQ(row.values[26], 1) << "row " << i;
        }
    }
    EXPECT_EQ(perGroup[0], 16);
    EXPECT_EQ(perGroup[1], 16);
    EXPECT_EQ(perGroup[2], 6);
    EXPECT_EQ(perGroup[3], 6);
    EXPECT_EQ(perGroup[4], 7);
    EXPECT_EQ(perGroup[5], 7);
}

TEST(QnIsoNoiseTable, GivenRowsStandAsMeasured) {
    // Only columns 0 to 21 are listed. Aggregate initialisation zeroes the rest, which is what the
    // table requires at ISO 400 and below.
    const Row g0_100 = {1,   1,     512,   3200,  8,   65,  32,  32, 32, 232, 232,
                        232, 16383, 16383, 16383, 128, 128, 128, 16, 16, 16,  16};
    const Row g0_1600 = {1,   1,    256,  4096, 81,  204, 27,   27,  27,   128, 136,
                         128, 3072, 3072, 3072, 512, 512, 128,  768, 768,  768, 768,
                         0,   0,    0,    0,    1,   0,   8192, -4,  1300, 0,   81,
                         0,   102,  384,  384,  128, 128, 30,   40,  30,   40,  205};
    const Row g2_3200 = {1,   1,     40,    4000,  228,  184,  16,   16,   16,   112,  160,
                         112, 16383, 16383, 16383, 1024, 1024, 2048, 1024, 1280, 1280, 1024,
                         0,   0,     0,     0,     1,    0,    8192, -10,  2590, -2,   235,
                         -1,  291,   205,   205,   128,  128,  30,   50,   30,   50,   205};
    const Row g4_12800 = {1,  1,   0,   6144, 352, 245, 32,   32,   32,   64,   80,
                          64, 224, 256, 224,  256, 256, 64,   3072, 3072, 3072, 3072,
                          0,  0,   0,   0,    1,   1,   8192, -7,   2222, -1,   179,
                          -1, 231, 307, 307,  128, 128, 30,   40,   30,   40,   205};
    ASSERT_NE(Find(0, 100, -1), nullptr);
    EXPECT_EQ(RowOf(*Find(0, 100, -1)), g0_100);
    EXPECT_EQ(RowOf(*Find(0, 1600, 0)), g0_1600);
    EXPECT_EQ(RowOf(*Find(2, 3200, -1)), g2_3200);
    EXPECT_EQ(RowOf(*Find(4, 12800, -1)), g4_12800);
}

// An injected group-2 table with the two rows around ISO 2000.
std::vector<QnIsoNoiseRow> Group2Table() {
    // Keeps the ISO 1600 row from being the table's first row, which the lookup never uses as a
    // lower neighbour. Without this row, ISO 2000 would not be interpolated.
    QnIsoNoiseRow first{2, 100, -1, {}};
    QnIsoNoiseRow lower{2, 1600, -1, {}};
    QnIsoNoiseRow upper{2, 3200, -1, {}};
    // Equal values in both rows give a slope of zero, so a column not overwritten below must come
    // out as 100 plus its index at any ISO between them.
    for (int c = 0; c < kQnIsoNoiseColumns; ++c) {
        lower.values[c] = static_cast<int16_t>(100 + c);
        upper.values[c] = static_cast<int16_t>(100 + c);
    }
    lower.values[4] = 120;
    upper.values[4] = 228;
    lower.values[5] = 0;
    upper.values[5] = 16000;  // slope 10 per ISO
    lower.values[6] = 1000;
    upper.values[6] = -600;  // slope -1 per ISO
    lower.values[26] = 0;
    upper.values[26] = 1;
    return {first, lower, upper, {kQnIsoNoiseEndGroup, 0, 0, {}}};
}

TEST(QnIsoNoiseLookup, Iso2000InterpolatesWithTruncatedSlope) {
    auto table = Group2Table();
    int16_t out[kQnIsoNoiseColumns] = {};
    // The rows carry mode -1 and so match the requested mode 0. ISO 2000 lies 400 above the lower
    // row in a span of 1600. The slope is cut to an integer before it is multiplied by 400: column
    // 4 stays at 120, where exact interpolation would give 147.
    ASSERT_EQ(QnLookupIsoNoiseRowIn(table.data(), table.size(), out, 2, 2000, 0), 0);
    EXPECT_EQ(out[4], 120);   // int(108 / 1600) = 0
    EXPECT_EQ(out[5], 4000);  // 10 x 400
    EXPECT_EQ(out[6], 600);   // -1 x 400
    EXPECT_EQ(out[26], 0);    // switches keep the lower row
    EXPECT_EQ(out[7], 107);
}

TEST(QnIsoNoiseLookup, BuiltInIso2000InGroup2) {
    int16_t out[kQnIsoNoiseColumns] = {};
    ASSERT_EQ(QnLookupIsoNoiseRow(out, 2, 2000, 0), 0);
    // The built-in rows give the same result as the injected ones: column 4 is 120 at ISO 1600 and
    // 228 at 3200, and the slope of 108 / 1600 truncates to zero.
    EXPECT_EQ(out[4], 120);
}

TEST(QnIsoNoiseLookup, Cases) {
    struct Case {
        int32_t group, iso, mode;
        int32_t rowGroup, rowIso, rowMode;  // row copied, or rowIso 0 for none found
    };
    const Case cases[] = {
        {0, 1600, 2, 0, 1600, 2},     // exact, mode-2 row
        {0, 1600, -1, 0, 1600, 1},    // -1 means mode 1
        {4, 50, -1, 4, 200, -1},      // below the group: upper row alone
        {0, 150, 0, 0, 200, -1},      // the table's first row is never the lower row
        {5, 12800, 3, 5, 12800, -1},  // mode -1 rows match every mode
        {0, 12800, 0, 0, 0, 0},       // beyond the group
        {2, 6400, 0, 0, 0, 0},       {7, 800, 0, 0, 0, 0},  // unknown group
    };
    for (const Case& c : cases) {
        int16_t out[kQnIsoNoiseColumns];
        // A marker value that shows whether the lookup wrote to the buffer. When no row is found
        // the result is 1 and the marker must survive, so a caller's earlier values stay in place.
        for (auto& v : out) v = 12345;
        const int result = QnLookupIsoNoiseRow(out, c.group, c.iso, c.mode);
        if (c.rowIso == 0) {
            EXPECT_EQ(result, 1) << c.group << "/" << c.iso;
            EXPECT_EQ(out[3], 12345);
            continue;
        }
        ASSERT_EQ(result, 0) << c.group << "/" << c.iso;
        Row got{};
        for (int i = 0; i < kQnIsoNoiseColumns; ++i) got[i] = out[i];
        // The expected row is named by its stored mode, so the request for group 5 with mode 3 is
        // compared with the row stored under -1.
        EXPECT_EQ(got, RowOf(*Find(c.rowGroup, c.rowIso, c.rowMode))) << c.group << "/" << c.iso;
    }
    // A null output buffer is accepted and reported as 0, the same result as a successful lookup.
    EXPECT_EQ(QnLookupIsoNoiseRow(nullptr, 0, 1600, 0), 0);
}

// Group 1 has several modes at one ISO, so the neighbours of ISO 2400 must be the 1600 and 3200
// rows of mode 3, not simply the adjacent table rows. The expected values come from the
// interpolation function itself, so this checks the choice of rows; the arithmetic is checked with
// literal numbers in the ISO 2000 test.
TEST(QnIsoNoiseLookup, InterpolatesWithinOneMode) {
    int16_t out[kQnIsoNoiseColumns];
    ASSERT_EQ(QnLookupIsoNoiseRow(out, 1, 2400, 3), 0);
    const QnIsoNoiseRow* lo = Find(1, 1600, 3);
    const QnIsoNoiseRow* hi = Find(1, 3200, 3);
    int16_t expected[kQnIsoNoiseColumns];
    QnInterpolateIsoNoiseRow(expected, lo->values, hi->values, 2400, 1600, 3200);
    for (int c = 0; c < kQnIsoNoiseColumns; ++c) EXPECT_EQ(out[c], expected[c]) << c;
}

// With both keys at 800 the span is zero and no slope can be formed. The lower row's zeros must
// come through, with nothing from the upper row's 5000.
TEST(QnIsoNoiseLookup, EqualIsoKeysKeepTheLowerRow) {
    int16_t lower[kQnIsoNoiseColumns] = {};
    int16_t upper[kQnIsoNoiseColumns] = {};
    for (int c = 0; c < kQnIsoNoiseColumns; ++c) upper[c] = 5000;
    int16_t out[kQnIsoNoiseColumns];
    QnInterpolateIsoNoiseRow(out, lower, upper, 800, 800, 800);
    for (int c = 0; c < kQnIsoNoiseColumns; ++c) EXPECT_EQ(out[c], 0);
}

TEST(QnIsoNoiseApply, ModelGroupsAndRecords) {
    EXPECT_EQ(QnIsoNoiseGroupForModel(257), 0);
    EXPECT_EQ(QnIsoNoiseGroupForModel(258), 1);
    EXPECT_EQ(QnIsoNoiseGroupForModel(274), 5);
    // Several of these numbers lie between 258 and 274, so the supported models are not one
    // continuous range. -1 means that no group applies.
    for (int32_t m : {256, 267, 268, 271, 272, 276, 2, 300}) {
        EXPECT_EQ(QnIsoNoiseGroupForModel(m), -1) << m;
    }

    Property base;
    base.isoSpeed = 1600;
    Property style;
    // A value that differs from the expected 1, so the check below proves the field was
    // overwritten.
    style.ccnrCalibration.t7956 = 9;
    // The null entry must be skipped, since the count of 2 includes it. The style record's own
    // isoSpeed is not set: the base record's ISO 1600 selects the row for both.
    Property* styles[] = {&style, nullptr};
    EXPECT_EQ(QnApplyIsoNoiseSettingsToRecords(257, 0, &base, styles, 2), 0);
    const QnIsoNoiseRow* row = Find(0, 1600, 0);
    for (Property* p : {&base, &style}) {
        // The checks take both ends of each run of columns: 2 and 14 for the raw settings, 15 and
        // 25 for the chroma settings. A shift by one column would show at these ends.
        EXPECT_EQ(p->rawNrCalibration.t78C5, row->values[2]);
        EXPECT_EQ(p->rawNrCalibration.t78D1, row->values[14]);
        EXPECT_EQ(p->chromaNrCalibration.t78D5, row->values[15]);
        EXPECT_EQ(p->chromaNrCalibration.t78DF, row->values[25]);
        EXPECT_EQ(p->ccnrCalibration.t794A, 1);
        EXPECT_EQ(p->ccnrCalibration.t794B, 8192);
        EXPECT_EQ(p->ccnrCalibration.t794C, -4);
        EXPECT_EQ(p->ccnrCalibration.t7955, 128);
        EXPECT_EQ(p->ccnrCalibration.t7959, 30);
        EXPECT_EQ(p->ccnrCalibration.t795D, 205);
        EXPECT_EQ(p->ccnrCalibration.t7956, 1);
        EXPECT_EQ(p->ccnrCalibration.t7957, 1);
        // The value 5 occurs nowhere in this row, so this field is not a copy of a column;
        // applying a row sets it separately.
        EXPECT_EQ(p->ccnrCalibration.t7958, 5);
        // Untouched by a row.
        EXPECT_EQ(p->rawNrCalibration.t78C0, 576);
        EXPECT_EQ(p->chromaNrCalibration.t78D2, 0);
    }

    // A model outside the table, or an ISO beyond the group, keeps the file's values.
    Property other;
    other.isoSpeed = 1600;
    QnApplyIsoNoiseSettingsToRecords(267, 0, &other, nullptr, 0);
    // 760 is the value a freshly constructed Property holds. The group 0 row at ISO 1600 would
    // have replaced it with 256.
    EXPECT_EQ(other.rawNrCalibration.t78C5, 760);
    // Group 0 ends below ISO 12800 and the lookup does not extrapolate, so the same record must
    // still be unchanged after this second call.
    other.isoSpeed = 12800;
    QnApplyIsoNoiseSettingsToRecords(257, 0, &other, nullptr, 0);
    EXPECT_EQ(other.rawNrCalibration.t78C5, 760);
    EXPECT_EQ(other.ccnrCalibration.t7958, 0);
}

TEST(QnIsoNoiseApply, SwitchesAreBooleans) {
    Property p;
    int16_t row[kQnIsoNoiseColumns] = {};
    // Any nonzero switch is stored as 1, so 7 must not reach the record as it is.
    row[0] = 7;
    row[1] = 0;
    p.ApplyIsoNoiseRow(row);
    EXPECT_EQ(p.rawNrSwitches[0], 1);
    EXPECT_EQ(p.rawNrSwitches[1], 0);
    p.ApplyIsoNoiseRow(nullptr);  // no effect
    EXPECT_EQ(p.rawNrSwitches[0], 1);
}

// A fake image that owns its Property records and hands out pointers to them, so a test can set
// them up before the call and read the results directly afterwards. Styles without a record return
// null, which the code under test must tolerate.
class ImageWithRecords : public testing::QnFakeImage {
public:
    ImageWithRecords() : QnFakeImage(64, 64) {}
    int32_t model = 258;
    Property camera, standard, vivid;
    int32_t GetModelId() override { return model; }
    Property* GetProperty(color_mode style) override {
        switch (style) {
            case kQnStyleAsShot:
                return &camera;
            case kQnStyleStandard:
                return &standard;
            case kQnStyleVivid:
                return &vivid;
            case kQnStyleSunset:
                return &vivid;  // the same record twice gets one application
            default:
                return nullptr;
        }
    }
};

TEST(QnIsoNoiseApply, ThroughTheImage) {
    ImageWithRecords image;
    // Only the camera record gets an ISO; the standard and vivid records must still receive the
    // row chosen by it.
    image.camera.isoSpeed = 3200;
    image.vivid.ccnrCalibration.t7956 = 9;
    EXPECT_EQ(QnApplyIsoNoiseSettings(&image, -1), 0);
    const QnIsoNoiseRow* row = Find(1, 3200, 1);  // model 258: group 1; mode -1 means 1
    for (Property* p : {&image.camera, &image.standard, &image.vivid}) {
        EXPECT_EQ(p->rawNrCalibration.t78C6, row->values[3]);
        EXPECT_EQ(p->ccnrCalibration.t7956, 1);
    }

    ImageWithRecords other;
    other.model = 300;
    other.camera.isoSpeed = 3200;
    // Model 300 has no group, so the call still returns 0 and the record keeps its initial 3747.
    // The return value does not tell whether a row was applied; a null image also gives 0.
    EXPECT_EQ(QnApplyIsoNoiseSettings(&other, 0), 0);
    EXPECT_EQ(other.standard.rawNrCalibration.t78C6, 3747);
    EXPECT_EQ(QnApplyIsoNoiseSettings(nullptr, 0), 0);
}

}  // namespace
}  // namespace vexo_quenor
