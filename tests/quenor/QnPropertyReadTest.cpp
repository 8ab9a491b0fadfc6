/*
 * Builds small TIFF images in memory and checks how their calibration tags end up in the fields of
 * a Property record. A test fills a TiffIfdWriter, opens the result through MemoryIfd and hands
 * that IFD to a reader, together with the format number, model or look that steers it. The record
 * carries state from call to call, so some tests preset a field, or run the base read before the
 * style block, to see which values survive. Tag values are picked so that a wrong element, sign or
 * scale gives a different number.
 */
#include "quenor/colour/QnPropertyRead.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor {
namespace {

using fixture::TiffIfdWriter;
using TIFFTagParser::ITIFFIFD;

// One IFD written into a tiny in-memory TIFF and opened through the engine's reader.
class MemoryIfd {
public:
    // Lays down the 8-byte TIFF header by hand: the byte-order mark twice, the number 42, then 8
    // as the offset of the first IFD, which is where the writer starts. The writer is used only
    // during construction, so a temporary can be passed in.
    explicit MemoryIfd(const TiffIfdWriter& writer, bool bigEndian = false)
        : bytes_(8, 0), source_(nullptr, 0) {
        bytes_[0] = bytes_[1] = bigEndian ? 'M' : 'I';
        fixture::ByteWriter header(bytes_, bigEndian);
        header.Put16(2, 42);
        header.Put32(4, 8);
        writer.WriteAt(bytes_, 8, 0);
        // The accessor gets a raw pointer and a size, so it has to be made after WriteAt, which
        // grows the vector past the 8 header bytes and may move its storage.
        source_ = TIFFTagParser::TIFFSourceAccessorMemory(bytes_.data(),
                                                          static_cast<uint32_t>(bytes_.size()));
        // tiff_ is given the address of a member, so the accessor must already hold the real
        // buffer here, and a MemoryIfd shouldn't be copied or moved once built.
        tiff_.SetAccessor(&source_);
        ifd_ = tiff_.GetFirstIFD();
    }
    const ITIFFIFD* get() const { return ifd_.get(); }

private:
    // Declared first so that it is destroyed last: source_ points into these bytes, tiff_ points
    // at source_, and the IFD read from tiff_ goes away before them.
    std::vector<uint8_t> bytes_;
    TIFFTagParser::TIFFSourceAccessorMemory source_;
    TIFFTagParser::TIFF tiff_;
    std::unique_ptr<ITIFFIFD> ifd_;
};

// Makes n evenly spaced values, so that an expected element can be worked out from its index:
// Range(9, 1000, 10) runs from 1000 to 1080. Values are narrowed to 16 bits.
std::vector<int16_t> Range(int n, int first, int step = 1) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(first + i * step);
    return v;
}

TEST(QnReadCalibration, MissingTagsKeepTheDefaults) {
    TiffIfdWriter w;
    w.AddShorts(0x0001, {1});  // an IFD without any calibration tag
    MemoryIfd ifd(w);
    ASSERT_NE(ifd.get(), nullptr);
    // The defaults have to hold for each format, since the reader picks different tags by format
    // number and none of those branches may overwrite a field when its tag is missing.
    for (int32_t format : {0x3100, 0x3200, 0x3210, 0x3220, 0x3230}) {
        Property r;
        QnReadCalibration(ifd.get(), format, 300, &r);
        EXPECT_EQ(r.toneCarriedA, 166) << format;
        EXPECT_EQ(r.toneCarriedB, 9600);
        EXPECT_EQ(r.toneSwitch, 1);
        EXPECT_EQ(r.compCurve[0], 25600);
        EXPECT_EQ(r.toneTableParams[0], 9728);
        EXPECT_EQ(r.ycCompMode, 128);
        EXPECT_EQ(r.rawNrSwitches[0], 1);
        EXPECT_EQ(r.rawNrCalibration.t78C0, 576);
        EXPECT_EQ(r.rawNrCalibration.t78C6, 3747);
        EXPECT_EQ(r.chromaNrCalibration.t78DC, 8184);
        EXPECT_EQ(r.hvkCalibration.t78FD[0], 128);
        EXPECT_EQ(r.hvkCalibration.t78F8, 4095);
        EXPECT_EQ(r.hvkCalibration.t7910, 16384);
        EXPECT_EQ(r.lensPointCount, 0);
        EXPECT_EQ(r.lensDistortion, nullptr);
    }
    // A null IFD or record reads nothing.
    Property r;
    // Both calls must return without touching r or dereferencing the null argument; the tone
    // default of 166 afterwards shows that r is unchanged.
    QnReadCalibration(nullptr, 0x3230, 300, &r);
    QnReadCalibration(ifd.get(), 0x3230, 300, nullptr);
    EXPECT_EQ(r.toneCarriedA, 166);
}

TEST(QnReadCalibration, ReadsTagsIntoFieldsAndBoundsArrays) {
    TiffIfdWriter w;
    w.AddSShorts(0x7800, Range(9, 100));
    // Three values for a longer table: only entries 0 to 2 may change. Entry 3 is preset to 77
    // below, so a reader that cleared or filled the rest of the table would show up.
    w.AddSShorts(0x7802, {10, 20, 30});   // shorter than the table
    // 600 values for a table whose last index is 511. The copy has to stop at the array's end, and
    // because each value equals its index, entry 511 must read 511.
    w.AddSShorts(0x7803, Range(600, 0));  // longer than the table
    w.AddSShorts(0x7820, {2000, 1024, 1500});
    // Tag numbers and preset rows don't run in step: 0x7820 fills row 0, while 0x782A, ten tags
    // later, fills row 15. Row 12 gets nothing from these two tags and stays 0.
    w.AddSShorts(0x782A, {2700, 1024, 800});
    // Eight values in a row, -4 to 3, fill four pairs in order, so the first lands in [0][0] and
    // the last in [3][1].
    w.AddSShorts(0x784E, Range(8, -4));
    w.AddSShorts(0x7870, {-5});
    w.AddShorts(0x7311, {512});
    w.AddShorts(0x7310, {1, 2, 3, 4});
    w.AddLongs(0x78C5, {1234});
    w.AddShorts(0x78A1, {0});
    w.AddShorts(0x78BD, {7, 8});
    w.AddShorts(0x78E1, std::vector<uint16_t>(20, 9));
    w.AddLongs(0x74A5, {0xDEADBEEF, 5});
    MemoryIfd ifd(w);
    Property r;
    r.gammaTableA[3] = 77;
    const int16_t correction[9] = {1, -1, 0, 0, 2, 0, 0, 0, -3};
    QnReadCalibrationWithCorrection(ifd.get(), 0x3230, 300, &r, correction);

    EXPECT_EQ(r.colorMatrix[0], 100);
    EXPECT_EQ(r.colorMatrix[8], 108);
    // The correction is stored in its own array and summed only in GetCorrectedColorMatrix: 100 +
    // 1 = 101 for element 0 and 108 - 3 = 105 for element 8, while colorMatrix keeps the tag
    // values.
    EXPECT_EQ(r.colorMatrixCorrection[8], -3);
    int16_t corrected[9];
    r.GetCorrectedColorMatrix(corrected);
    EXPECT_EQ(corrected[0], 101);
    EXPECT_EQ(corrected[8], 105);
    EXPECT_EQ(r.gammaTableA[2], 30);
    EXPECT_EQ(r.gammaTableA[3], 77);
    EXPECT_EQ(r.gammaTableB[511], 511);
    EXPECT_EQ(r.wbPresetGains[0][0], 2000);
    EXPECT_EQ(r.wbPresetGains[15][2], 800);
    EXPECT_EQ(r.wbPresetGains[12][0], 0);
    EXPECT_EQ(r.pullQuadrantCentre[0][0], -4);
    EXPECT_EQ(r.pullQuadrantCentre[3][1], 3);
    EXPECT_EQ(r.toneCarriedA, -5);
    EXPECT_EQ(r.rawGain, 512);
    EXPECT_EQ(r.channelLevels[3], 4);
    EXPECT_EQ(r.rawNrCalibration.t78C5, 1234);
    EXPECT_EQ(r.rawNrSwitches[1], 0);
    EXPECT_EQ(r.detailCalibration.t78BD[1], 8);
    EXPECT_EQ(r.hvkCalibration.t78E1[19], 9);
    // The u suffix keeps the comparison unsigned; this value has its top bit set and would be
    // negative in a signed 32-bit field.
    EXPECT_EQ(r.auxPairA[0], 0xDEADBEEFu);
}

TEST(QnReadCalibration, CameraTableCorrectionIsKeptBesideTheMatrix) {
    TiffIfdWriter w;
    w.AddSShorts(0x7800, Range(9, 1000, 10));
    MemoryIfd ifd(w);
    QnCameraDataTable table;
    ASSERT_TRUE(table.Resize(2));
    QnCameraDataRecord other;
    // A record for another model sits in front of the matching one, so the lookup must go by
    // modelId. Taking the first record would add 99 to element 0 instead of -4.
    other.modelId = 301;
    other.values[0] = 99;
    QnCameraDataRecord ours;
    ours.modelId = 300;
    for (int i = 0; i < 9; ++i) ours.values[i] = static_cast<int16_t>(i - 4);
    ASSERT_TRUE(table.SetRecord(0, other));
    ASSERT_TRUE(table.SetRecord(1, ours));

    Property r;
    QnReadCalibration(ifd.get(), 0x3230, 300, &r, &table);
    int16_t corrected[9];
    r.GetCorrectedColorMatrix(corrected);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(r.colorMatrix[i], 1000 + 10 * i);  // as stored in the file
        EXPECT_EQ(corrected[i], 1000 + 10 * i + i - 4);
    }
    // Read again (as after saving the record back): the correction is not added twice.
    Property again;
    QnReadCalibration(ifd.get(), 0x3230, 300, &again, &table);
    again.GetCorrectedColorMatrix(corrected);
    // Element 8 is 1080 from the tag plus 8 - 4 = 4 from the table. A correction folded into the
    // stored matrix and applied once more would give 1088.
    EXPECT_EQ(corrected[8], 1084);

    Property none;
    // No record in the table has model 302, so the correction stays zero and the corrected matrix
    // equals the stored one.
    QnReadCalibration(ifd.get(), 0x3230, 302, &none, &table);
    none.GetCorrectedColorMatrix(corrected);
    EXPECT_EQ(corrected[0], 1000);
    QnReadCalibration(ifd.get(), 0x3230, 300, &none);
    EXPECT_EQ(none.colorMatrixCorrection[0], 0);
}

TEST(QnReadCalibration, FormatGates) {
    TiffIfdWriter w;
    w.AddSShorts(0x74C5, {-40, 20});
    w.AddSShorts(0x7886, {10000});
    w.AddSShorts(0x787E, {5, 6, 7});
    w.AddSShorts(0x787F, {8, 9, 10});
    w.AddSShorts(0x794A, {1});
    w.AddSShorts(0x795E, {1});
    w.AddSShorts(0x78F8, {100});
    w.AddSShorts(0x78EB, {3});
    MemoryIfd ifd(w);
    struct Case {
        int32_t format;
        int16_t offset0, params0, suppress2, ccnr, ccnrLast, hvk;
    };
    // One set of tags is read under five formats. 0x74C5 and 0x7886 take effect from 0x3210, as
    // does 0x78F8; 0x794A counts from 0x3220 and 0x795E only at 0x3230. Format 0x3200 gives a
    // toning offset of -37 although the tag holds -40, so that value doesn't come from the tag.
    // For 0x787E the older formats spread the first value, 5, over the array, and the newer ones
    // store 5, 6, 7.
    const Case cases[] = {
        {0x3100, 0, 9728, 5, 0, 0, 4095},   {0x3200, -37, 9728, 5, 0, 0, 4095},
        {0x3210, -40, 10000, 5, 0, 0, 100}, {0x3220, -40, 10000, 7, 1, 0, 100},
        {0x3230, -40, 10000, 7, 1, 1, 100},
    };
    for (const Case& c : cases) {
        Property r;
        // Preset to a value that neither the tag nor the default holds. Formats before 0x3220 are
        // expected to end at 0, so the reader must clear this field rather than just skip its tag.
        r.ccnrCalibration.t794A = 9;
        QnReadCalibration(ifd.get(), c.format, 300, &r);
        EXPECT_EQ(r.toningOffsets[0], c.offset0) << std::hex << c.format;
        EXPECT_EQ(r.toneTableParams[0], c.params0) << std::hex << c.format;
        EXPECT_EQ(r.chromaSuppressCalibration.t787E[2], c.suppress2) << std::hex << c.format;
        EXPECT_EQ(r.chromaSuppressCalibration.t787F[0], 8);
        EXPECT_EQ(r.ccnrCalibration.t794A, c.ccnr) << std::hex << c.format;
        EXPECT_EQ(r.ccnrCalibration.t795E, c.ccnrLast) << std::hex << c.format;
        EXPECT_EQ(r.hvkCalibration.t78F8, c.hvk) << std::hex << c.format;
        // The tag stores 3, yet the field must read 1 in each of the five formats.
        EXPECT_EQ(r.hvkCalibration.t78EB, 1);
    }
}

TEST(QnReadCalibration, HvkGridIsBoundedByItsArray) {
    // The array has 64 cells and the grid takes half of each dimension, rounded up. 15 x 15 gives
    // 8 x 8 = 64 and just fits, 3 x 5 gives 2 x 3 = 6, and 17 x 15 gives 9 x 8 = 72 and must be
    // refused, though the tag has 200 bytes to offer.
    for (const auto& [w, h, accepted] : {std::tuple{15, 15, true}, std::tuple{3, 5, true},
                                         std::tuple{17, 15, false}, std::tuple{255, 255, false}}) {
        TiffIfdWriter tw;
        tw.AddBytes(0x78FC, fixture::kTypeByte, {static_cast<uint8_t>(w), static_cast<uint8_t>(h)});
        tw.AddBytes(0x78FD, fixture::kTypeByte, std::vector<uint8_t>(200, 7));
        MemoryIfd ifd(tw);
        Property r;
        QnReadCalibration(ifd.get(), 0x3230, 300, &r);
        const int cells = ((w + 1) / 2) * ((h + 1) / 2);
        if (accepted) {
            EXPECT_EQ(r.hvkCalibration.t78FC[0], w);
            EXPECT_EQ(r.hvkCalibration.t78FD[cells - 1], 7);
            // A grid that fills the array has no cell after its last one, so this check runs only
            // for the smaller grid. There, cell 6 must keep its default of 128 although the tag
            // holds more bytes.
            if (cells < 64) {
                EXPECT_EQ(r.hvkCalibration.t78FD[cells], 128);
            }
        } else {
            // A refused grid leaves both the dimensions and the cells at their defaults. Storing
            // the size without the cells would leave the two out of step.
            EXPECT_EQ(r.hvkCalibration.t78FC[0], 9);
            EXPECT_EQ(r.hvkCalibration.t78FC[1], 9);
            EXPECT_EQ(r.hvkCalibration.t78FD[0], 128);
        }
    }
}

// 0x7982: n then n distortion values; 0x7980: m then m aberration values (red, then blue).
TiffIfdWriter LensTags(int n, int distortionValues, int m, int aberrationValues) {
    TiffIfdWriter w;
    std::vector<int16_t> d = {static_cast<int16_t>(n)};
    for (int i = 0; i < distortionValues; ++i) d.push_back(static_cast<int16_t>(1000 + i));
    std::vector<int16_t> a = {static_cast<int16_t>(m)};
    for (int i = 0; i < aberrationValues; ++i) {
        a.push_back(static_cast<int16_t>(i < m / 2 ? 10 * i : -10 * (i - m / 2)));
    }
    w.AddSShorts(0x7982, d);
    w.AddSShorts(0x7980, a);
    return w;
}

TEST(QnReadCalibration, LensProfile) {
    struct Case {
        int n, nValues, m, mValues, format;
        int32_t count;
        bool arrays;
    };
    // The aberration count covers both colours, so 40 values mean 20 points each. With 30
    // distortion points the arrays are still expected but the usable count is 0, whereas a bad
    // count or a short tag leaves no arrays at all. 0x3220 and 0x3221 sit on either side of the
    // format limit.
    const Case cases[] = {
        {10, 10, 40, 40, 0x3230, 10, true},  // 20 points resampled to 10
        {20, 20, 40, 40, 0x3221, 20, true},  // equal counts
        {30, 30, 40, 40, 0x3230, 0, true},   // more distortion points than aberration points
        {10, 10, 40, 40, 0x3220, 0, false},  // the 0x3220 layout carries none
        {-5, 10, 40, 40, 0x3230, 0, false},  // negative count
        {10, 4, 40, 40, 0x3230, 0, false},   // count beyond the tag
        {10, 10, 40, 12, 0x3230, 0, false}, {0, 10, 40, 40, 0x3230, 0, false},
    };
    for (const Case& c : cases) {
        MemoryIfd ifd(LensTags(c.n, c.nValues, c.m, c.mValues));
        Property r;
        QnReadCalibration(ifd.get(), c.format, 300, &r);
        EXPECT_EQ(r.lensPointCount, c.count) << c.n << "/" << c.m;
        EXPECT_EQ(r.lensDistortion != nullptr, c.arrays) << c.n << "/" << c.m;
        if (c.count == 10) {
            for (int j = 0; j < 10; ++j) {
                EXPECT_EQ(r.lensDistortion[j], 1000 + j);
                // Going from 20 points to 10 reads every second one: output j comes from point 2j,
                // whose red value is 10 x 2j = 20j, with blue the negative of that.
                EXPECT_EQ(r.lensRedAberration[j], 20 * j) << j;
                EXPECT_EQ(r.lensBlueAberration[j], -20 * j) << j;
            }
        }
        if (c.count == 20) {
            EXPECT_EQ(r.lensBlueAberration[19], -190);
        }
    }
}

TEST(QnReadCalibration, LegacyWhiteBalanceRows) {
    TiffIfdWriter w;
    // This row of 1, 2, 3 is a decoy for models 256 and 2, which must not take row 0 from 0x7820
    // in format 0x3100. Model 300 does take it, as the last check shows.
    w.AddSShorts(0x7820, {1, 2, 3});
    w.AddSShorts(0x7480, {400, 256, 300});
    w.AddSShorts(0x7484, {100, 256, 500});
    MemoryIfd ifd(w);
    Property r256;
    QnReadCalibration(ifd.get(), 0x3100, 256, &r256);
    EXPECT_EQ(r256.wbPresetGains[0][0], 1760);
    EXPECT_EQ(r256.wbPresetGains[9][2], 4512);
    EXPECT_EQ(r256.wbPresetGains[12][0], 0);
    EXPECT_EQ(r256.wbPresetGains[14][2], 0);

    Property r2;
    QnReadCalibration(ifd.get(), 0x3100, 2, &r2);
    // Model 2 scales the old tags by 4: 400 becomes 1600 and 256 becomes 1024. 0x7484 goes to row
    // 11, not row 4, and its 500 becomes 2000.
    EXPECT_EQ(r2.wbPresetGains[0][0], 1600);
    EXPECT_EQ(r2.wbPresetGains[0][1], 1024);
    EXPECT_EQ(r2.wbPresetGains[11][2], 2000);
    EXPECT_EQ(r2.wbPresetGains[4][0], 2304);
    EXPECT_EQ(r2.wbPresetGains[15][2], 776);
    EXPECT_EQ(r2.wbPresetGains[12][0], 0);
    EXPECT_EQ(r2.wbPresetGains[1][0], 0);  // tag 0x7481 missing

    Property other;
    QnReadCalibration(ifd.get(), 0x3100, 300, &other);
    EXPECT_EQ(other.wbPresetGains[0][2], 3);
}

TEST(QnReadStyleBlockTags, SepiaOf3200AndWhatALookKeeps) {
    TiffIfdWriter base;
    base.AddSShorts(0x7801, {20, 40, 4});
    base.AddSShorts(0x7841, Range(8, 1));
    base.AddSShorts(0x7842, Range(8, 50));
    base.AddShorts(0x7310, {64, 64, 64, 64});
    base.AddSShorts(0x78F8, {100});
    MemoryIfd baseIfd(base);
    TiffIfdWriter block;
    block.AddSShorts(0x7801, {1, 2, 3});
    block.AddSShorts(0x7841, Range(8, 900));
    block.AddSShorts(0x7843, Range(8, 70));
    block.AddShorts(0x7310, {1, 1, 1, 1});
    block.AddSShorts(0x787E, {5, 6, 7});
    MemoryIfd blockIfd(block);

    Property sepia;
    // The look has to be set before the reads, since the outcome for format 0x3200 with look 17 is
    // what these checks pin down.
    sepia.effectiveLook = 17;
    QnReadCalibration(baseIfd.get(), 0x3200, 300, &sepia);
    EXPECT_EQ(sepia.toningOffsets[0], -37);
    QnReadStyleBlockTags(blockIfd.get(), 0x3200, &sepia);
    // The style block moves the offset from -37 to -33, and toningParams[0] ends at 24 where the
    // block's own tag starts with 1, so the block's 0x7801 isn't simply copied. The hue gains read
    // 0 even though both IFDs carry some.
    EXPECT_EQ(sepia.toningOffsets[0], -33);
    EXPECT_EQ(sepia.toningOffsets[1], 18);
    EXPECT_EQ(sepia.toningParams[0], 24);
    EXPECT_EQ(sepia.toningParams[2], 6);
    EXPECT_EQ(sepia.hueGainsBase[0], 0);
    EXPECT_EQ(sepia.hueGainsSetA[0], 0);
    EXPECT_EQ(sepia.ccnrCalibration.t794A, 0);

    Property look;
    look.effectiveLook = 2;
    QnReadCalibration(baseIfd.get(), 0x3210, 300, &look);
    // The block goes on top of the base read, so the order matters. It replaces the toning values
    // and fills set A, but its 0x7841 and 0x7310 must be ignored: the as-shot gains stay at 1, not
    // 900, and the channel levels at 64, not 1.
    QnReadStyleBlockTags(blockIfd.get(), 0x3210, &look);
    EXPECT_EQ(look.toningParams[0], 1);
    EXPECT_EQ(look.hueGainsAsShot[0], 1);  // base value kept
    EXPECT_EQ(look.hueGainsBase[0], 50);   // missing in the block: base value kept
    EXPECT_EQ(look.hueGainsSetA[7], 77);
    EXPECT_EQ(look.channelLevels[0], 64);
    EXPECT_EQ(look.hvkCalibration.t78F8, 100);
    EXPECT_EQ(look.chromaSuppressCalibration.t787E[2], 5);  // spread up to 0x3210

    Property later;
    QnReadCalibration(baseIfd.get(), 0x3211, 300, &later);
    QnReadStyleBlockTags(blockIfd.get(), 0x3211, &later);
    // The same tag as in the 0x3210 case gives 7 instead of 5 here, which puts the change of
    // layout between 0x3210 and 0x3211.
    EXPECT_EQ(later.chromaSuppressCalibration.t787E[2], 7);  // arrays from 0x3211
}

TEST(QnApplySunsetLevels, ModelsAndMakerNote) {
    TiffIfdWriter none;
    none.AddShorts(0x0001, {0});
    MemoryIfd noFlag(none);
    TiffIfdWriter flagged;
    flagged.AddShorts(0x0115, {1});
    MemoryIfd withFlag(flagged);

    Property r;
    r.styleId = 13;
    r.modelId = 260;
    // Without tag 0x0115 the levels go into both the secondary and the primary set. With that tag
    // set to 1, as in the next case, only the secondary set is filled and the primary stays 0.
    QnApplySunsetLevels(noFlag.get(), &r);
    EXPECT_EQ(r.wbLevelsSecondary[0], 3064);
    EXPECT_EQ(r.wbLevelsSecondary[3], 1416);
    EXPECT_EQ(r.wbLevelsPrimary[0], 3064);

    Property f;
    f.styleId = 13;
    f.modelId = 261;
    QnApplySunsetLevels(withFlag.get(), &f);
    EXPECT_EQ(f.wbLevelsSecondary[0], 2120);
    EXPECT_EQ(f.wbLevelsPrimary[0], 0);

    // Three reasons to do nothing: model 262 with the sunset style, style 2 instead of 13, and a
    // null IFD.
    Property untouched[3];
    untouched[0].styleId = 13;
    untouched[0].modelId = 262;
    untouched[1].styleId = 2;
    untouched[1].modelId = 258;
    untouched[2].styleId = 13;
    untouched[2].modelId = 258;
    QnApplySunsetLevels(noFlag.get(), &untouched[0]);
    QnApplySunsetLevels(noFlag.get(), &untouched[1]);
    QnApplySunsetLevels(nullptr, &untouched[2]);
    for (const Property& p : untouched) EXPECT_EQ(p.wbLevelsSecondary[0], 0);
}

TEST(QnReadFirstVersionCalibration, ConvertsTheOldLayout) {
    TiffIfdWriter p;
    p.AddLongs(0x7300, {100, 200, 300, 400});
    p.AddLongs(0x7301, {300});
    p.AddLongs(0x7302, {10, 20, 30, 40});
    p.AddLongs(0x7303, {50, 60, 70, 80});
    p.AddSShorts(0x7430, {19, 38, 7});
    p.AddSShorts(0x7308, {0x01FF, 5, 0x80, 3, 100, -3, 0, 1});
    p.AddLongs(0x7307, {1u << 21, 0, 0, 0});
    p.AddSShorts(0x7480, {400, 256, 300});
    MemoryIfd pIfd(p);
    TiffIfdWriter l;
    // Twelve values in three rows of four: three matrix cells, then one for matrixColumn. The low
    // 15 bits count as a signed number, so 0x4001 becomes 16385 - 32768 = -16383, and 0x8005 loses
    // its top bit and becomes 5.
    l.AddShorts(0x7600, {0x4001, 2, 3, 0x8005, 5, 6, 7, 8, 9, 10, 11, 12});
    std::vector<uint32_t> segments;
    for (int i = 1; i <= 96; ++i) segments.push_back(16u * i);
    l.AddLongs(0x7631, segments);
    std::vector<uint32_t> linear;
    for (int i = 0; i < 80; ++i) linear.push_back(10u * (i + 1));
    l.AddLongs(0x7633, linear);
    l.AddSShorts(0x7609, {3, 0, 0, 0, 256, 0, 0, 0});
    l.AddSShorts(0x760A, {0x01FE, 0, 0, 0, 1, 0, 0, 0});
    // Divided by 16 for the as-shot weights, dropping the fraction towards zero: 160 gives 10, and
    // -40 gives -2.5 and then -2, not -3.
    l.AddSShorts(0x7307, {160, -40, 0, 0});
    l.AddShorts(0x7651, {3});
    l.AddShorts(0x7652, {2});
    l.AddSShorts(0x76C3, {0xFF});
    MemoryIfd lIfd(l);

    EXPECT_EQ(QnReadFirstVersionCalibration(nullptr, 1, pIfd.get(), lIfd.get()), kQnErrBadArgument);
    Property r;
    r.modelId = 2;
    r.styleId = 1;
    // The pattern must be in the record before the call, because the order of the level values
    // depends on it. With 0, 1, 1, 2 the last two channel levels swap, so 300, 400 becomes 400,
    // 300.
    r.cfaPattern[0] = 0;
    r.cfaPattern[1] = 1;
    r.cfaPattern[2] = 1;
    r.cfaPattern[3] = 2;
    // Preset so that the 0 expected later proves that the reader clears an old correction.
    r.colorMatrixCorrection[0] = 5;
    EXPECT_EQ(QnReadFirstVersionCalibration(&r, 1, nullptr, lIfd.get()), kQnErrBadArgument);
    ASSERT_EQ(QnReadFirstVersionCalibration(&r, 1, pIfd.get(), lIfd.get()), kQnOk);

    const uint16_t levels[4] = {100, 200, 400, 300};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.channelLevels[i], levels[i]);
    // Tag 0x7301 holds 300, and the converted gain is twice that.
    EXPECT_EQ(r.rawGain, 600);
    const int16_t secondary[4] = {80, 40, 160, 120};  // pairs swapped for red, green, green, blue
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.wbLevelsSecondary[i], secondary[i]);
    // The white-balance levels are scaled by 4: 80, the last value of 0x7303, gives 320, just as
    // 10 and 20 of 0x7302 give 40 and 80 in the secondary set.
    EXPECT_EQ(r.wbLevelsPrimary[3], 320);
    EXPECT_EQ(r.wbLevelsSecondaryRgb[0], 1024);  // tag missing: 256 x 4
    EXPECT_EQ(r.wbLevelsPrimaryRgb[2], 1024);
    EXPECT_EQ(r.detailCalibration.t78B5, 32);
    EXPECT_EQ(r.detailCalibration.t78BF, 160);

    EXPECT_EQ(r.colorMatrix[0], -16383);
    EXPECT_EQ(r.matrixColumn[0], 5);
    EXPECT_EQ(r.colorMatrix[3], 5);
    EXPECT_EQ(r.matrixColumn[2], 12);
    EXPECT_EQ(r.colorMatrixCorrection[0], 0);
    EXPECT_EQ(r.toningParams[1], 38);

    EXPECT_EQ(r.gammaTableA[0], 0);
    // The first 32 entries step by a whole segment, 16 x 31 = 496. From there segments cover more
    // entries: entry 33 lies halfway between 512 and 528. Entries 300 and 511 both equal their
    // index plus 1024, a slope of 1, so the table ends one short of the last segment value, 1536.
    EXPECT_EQ(r.gammaTableA[31], 496);
    EXPECT_EQ(r.gammaTableA[32], 512);
    EXPECT_EQ(r.gammaTableA[33], 520);
    EXPECT_EQ(r.gammaTableA[300], 1324);
    EXPECT_EQ(r.gammaTableA[511], 1535);
    // Each stored value covers four entries, and the step between values is cut to a whole number
    // before use: 10 / 4 gives 2, hence 0, 2, 4, 6 and then a jump to 10. Entry 319 is 790 + 3 x 2
    // = 796, and from 320 on the last value, 800, is held.
    const int16_t b[8] = {0, 2, 4, 6, 10, 12, 14, 16};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.gammaTableB[i], b[i]) << i;
    EXPECT_EQ(r.gammaTableB[319], 796);
    EXPECT_EQ(r.gammaTableB[320], 800);
    EXPECT_EQ(r.gammaTableB[511], 800);

    // Default look: the stored as-shot set, low bytes signed x 8, then x 8.
    const int16_t asShot[8] = {-8, 40, -1024, 24, 800, -24, 0, 8};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.hueGainsAsShot[i], asShot[i]) << i;
    EXPECT_EQ(r.hueGainsBase[0], 24);
    EXPECT_EQ(r.hueGainsBase[4], 0);  // 256: low byte 0
    EXPECT_EQ(r.hueGainsSetA[0], -16);
    EXPECT_EQ(r.hueGainWeightsCustom[0], 0);  // 0x7306 missing
    EXPECT_EQ(r.hueGainWeightsAsShot[0], 10);
    EXPECT_EQ(r.hueGainWeightsAsShot[1], -2);
    EXPECT_EQ(r.chromaPullSplit[0], -64);
    EXPECT_EQ(r.chromaSuppressCalibration.t787E[2], 64);
    EXPECT_EQ(r.chromaSuppressCalibration.t787F[1], 128);
    EXPECT_EQ(r.wbPresetGains[0][0], 1600);
    // The same tone value that SetFormat3200Tone sets, instead of the default 166.
    EXPECT_EQ(r.toneCarriedA, 102);
    EXPECT_EQ(r.chromaNrCalibration.t78D8, 2046);
    EXPECT_EQ(r.chromaNrCalibration.t78DC, 0);
    EXPECT_EQ(r.chromaNrCalibration.t78D2, 200);
    EXPECT_EQ(r.chromaNrCalibration.t78D3, 100);
    EXPECT_EQ(r.chromaNrCalibration.t78D4, 300);

    // Another look: the as-shot set mixed from the look's sets, 128 b + a before the scaling.
    Property other;
    other.modelId = 256;
    other.styleId = 4;
    ASSERT_EQ(QnReadFirstVersionCalibration(&other, 1, pIfd.get(), lIfd.get()), kQnOk);
    // Element 0: 128 x -2 + 3 = -253, whose low byte is 3.
    EXPECT_EQ(other.hueGainsAsShot[0], 24);
    EXPECT_EQ(other.hueGainsAsShot[4], (128 + 256) * 8);
    EXPECT_EQ(other.wbLevelsSecondary[0], 200);  // 0x7303 for model 256, red, green, green, blue
    EXPECT_EQ(other.detailCalibration.t78B2, 128);
    EXPECT_EQ(other.wbPresetGains[0][0], 1760);
}

}  // namespace
}  // namespace vexo_quenor
