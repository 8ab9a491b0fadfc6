/*
 * Copies numbers from private tags of a TIFF directory into a Property record, choosing tags,
 * layouts and fixed values by format code and model. Small helpers fetch a tag and narrow it to
 * the field's type; group readers such as ReadDetail and ReadCcnr build on them and serve both the
 * base read and the look-block read. The look-block read lays its tags over what the base read
 * stored, so their order decides which value stays. The first-version read takes older tags,
 * rescales them for the same fields and expands two sparse curves to 512 entries.
 */
#include "quenor/colour/QnPropertyRead.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace vexo_quenor {

using TIFFTagParser::ITIFFIFD;

namespace {

template <class T>
T Narrow(int32_t v) {
    return static_cast<T>(v);  // 16- and 8-bit fields keep the low bits, as stored
}

// A scalar tag; a missing tag keeps the field's value.
template <class T>
void Scalar(const ITIFFIFD* ifd, uint16_t tag, T& out) {
    if (ifd->HasTag(tag)) out = Narrow<T>(ifd->GetInteger(tag, 0));
}

// A boolean tag: nonzero gives 1.
void Flag(const ITIFFIFD* ifd, uint16_t tag, uint8_t& out) {
    if (ifd->HasTag(tag)) out = ifd->GetInteger(tag, 0) != 0 ? 1 : 0;
}

// The first min(n, count) elements of an array tag; the others keep their values.
template <class T>
uint32_t Array(const ITIFFIFD* ifd, uint16_t tag, T* out, uint32_t n) {
    // The smaller length bounds the loop, so a long tag cannot write past the field and a short
    // one is not read past its end. There is no HasTag test: a missing tag is skipped through a
    // count of 0.
    const uint32_t k = std::min(n, ifd->GetCount(tag));
    for (uint32_t i = 0; i < k; ++i) out[i] = Narrow<T>(ifd->GetInteger(tag, i));
    return k;
}

// Takes the length from the array's own type, so a call cannot pass a wrong one. Two-dimensional
// or partly filled fields go through the pointer overload with an explicit count.
template <class T, size_t N>
uint32_t Array(const ITIFFIFD* ifd, uint16_t tag, T (&out)[N]) {
    return Array(ifd, tag, out, static_cast<uint32_t>(N));
}

// Element `index` of a tag when the tag holds it.
bool Element(const ITIFFIFD* ifd, uint16_t tag, uint32_t index, int32_t* out) {
    // On false `*out` is not written. Callers leave their variable uninitialised and may read it
    // only after a true result.
    if (index >= ifd->GetCount(tag)) return false;
    *out = ifd->GetInteger(tag, index);
    return true;
}

// Element 0 stored into all three entries (the older layouts hold one value).
void SpreadFirst(const ITIFFIFD* ifd, uint16_t tag, int16_t (&out)[3]) {
    int32_t v;
    if (Element(ifd, tag, 0, &v)) out[0] = out[1] = out[2] = Narrow<int16_t>(v);
}

// A file value times a small factor, kept to its 16 low bits (no overflow on wild values).
int16_t Times(int32_t v, int64_t factor) {
    // The product is formed in 64 bits because overflow of a signed 32-bit product is undefined.
    // For example 20000 times 4 is 80000, which is stored as 80000 - 65536 = 14464.
    return static_cast<int16_t>(static_cast<int64_t>(v) * factor);
}

// Bits above the low eight are dropped and bit 7 becomes the sign: 0x01F0 gives 0xF0, which is
// -16. The result lies in -128..127, so the later factors 8 and 64 stay within 16 bits (at most
// -8192..8128).
int16_t LowByteSigned(int32_t v) {
    return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF));
}

// Rows of `wbPresetGains` by tag, in tag order 0x7820..0x782D.
struct WbRowTag {
    uint16_t tag;
    int row;
};
// The rows do not follow the tags in step: 0x7824 goes to row 11 and 0x7825 to row 4, so the row
// cannot be computed from the tag. Rows 12 and 14 have no tag here and keep what the record held.
constexpr WbRowTag kWbRowTags[] = {
    {0x7820, 0}, {0x7821, 1}, {0x7822, 2}, {0x7823, 3},  {0x7824, 11}, {0x7825, 4},  {0x7826, 5},
    {0x7827, 6}, {0x7828, 7}, {0x7829, 8}, {0x782A, 15}, {0x782B, 13}, {0x782C, 10}, {0x782D, 9},
};

void ReadDetail(const ITIFFIFD* ifd, QnDetailCalibration& d) {
    // Position in this list is the tag offset: entry i receives tag 0x78B0 + i, up to 0x78BC for
    // entry 12. Moving an entry moves its tag, and the loop bound must stay equal to the list's
    // length.
    int16_t* scalars[] = {&d.t78B0, &d.t78B1, &d.t78B2, &d.t78B3, &d.t78B4, &d.t78B5, &d.t78B6,
                          &d.t78B7, &d.t78B8, &d.t78B9, &d.t78BA, &d.t78BB, &d.t78BC};
    for (uint16_t i = 0; i < 13; ++i) Scalar(ifd, static_cast<uint16_t>(0x78B0 + i), *scalars[i]);
    Array(ifd, 0x78BD, d.t78BD);
    Array(ifd, 0x78BE, d.t78BE);
    Scalar(ifd, 0x78BF, d.t78BF);
}

void ReadNoise(const ITIFFIFD* ifd, Property* r) {
    Flag(ifd, 0x78A0, r->rawNrSwitches[0]);
    Flag(ifd, 0x78A1, r->rawNrSwitches[1]);
    QnRawNrCalibration& raw = r->rawNrCalibration;
    // Two adjoining tag runs, addressed by position as in ReadDetail: 18 fields for 0x78C0..0x78D1
    // here, then 14 for 0x78D2..0x78DF. These fields are 32 bits wide, so narrowing loses nothing.
    int32_t* rawFields[] = {&raw.t78C0, &raw.t78C1, &raw.t78C2, &raw.t78C3, &raw.t78C4, &raw.t78C5,
                            &raw.t78C6, &raw.t78C7, &raw.t78C8, &raw.t78C9, &raw.t78CA, &raw.t78CB,
                            &raw.t78CC, &raw.t78CD, &raw.t78CE, &raw.t78CF, &raw.t78D0, &raw.t78D1};
    for (uint16_t i = 0; i < 18; ++i) Scalar(ifd, static_cast<uint16_t>(0x78C0 + i), *rawFields[i]);
    QnChromaNrCalibration& c = r->chromaNrCalibration;
    int32_t* chromaFields[] = {&c.t78D2, &c.t78D3, &c.t78D4, &c.t78D5, &c.t78D6,
                               &c.t78D7, &c.t78D8, &c.t78D9, &c.t78DA, &c.t78DB,
                               &c.t78DC, &c.t78DD, &c.t78DE, &c.t78DF};
    for (uint16_t i = 0; i < 14; ++i) {
        Scalar(ifd, static_cast<uint16_t>(0x78D2 + i), *chromaFields[i]);
    }
}

// Colour noise reduction: 0x794A..0x795D, and 0x795E from format 0x3230 on; formats before
// 0x3220 carry none and leave the stage off.
void ReadCcnr(const ITIFFIFD* ifd, int32_t format, QnCcnrCalibration& c) {
    // Clearing t794A is a real write, unlike a missing tag: both the base and the look-block read
    // pass here, so an older format ends with 0 whatever the record held. The other fields keep
    // their values.
    if (format < kQnFormatKPX32) {
        c.t794A = 0;
        return;
    }
    int16_t* fields[] = {&c.t794A, &c.t794B, &c.t794C, &c.t794D, &c.t794E, &c.t794F, &c.t7950,
                         &c.t7951, &c.t7952, &c.t7953, &c.t7954, &c.t7955, &c.t7956, &c.t7957,
                         &c.t7958, &c.t7959, &c.t795A, &c.t795B, &c.t795C, &c.t795D};
    for (uint16_t i = 0; i < 20; ++i) Scalar(ifd, static_cast<uint16_t>(0x794A + i), *fields[i]);
    if (format >= kQnFormatKPX330) Scalar(ifd, 0x795E, c.t795E);
}

void ReadHvk(const ITIFFIFD* ifd, QnHvkCalibration& h) {
    Scalar(ifd, 0x78EC, h.t78EC);
    Scalar(ifd, 0x78ED, h.t78ED);
    Scalar(ifd, 0x78EE, h.t78EE);
    Scalar(ifd, 0x78EF, h.t78EF);
    Array(ifd, 0x78F0, h.t78F0);
    Array(ifd, 0x78F1, h.t78F1);
    Array(ifd, 0x78F2, h.t78F2);
    Array(ifd, 0x78F3, h.t78F3);
    Array(ifd, 0x78F4, h.t78F4);
    Array(ifd, 0x78F5, h.t78F5);
    Array(ifd, 0x78F6, h.t78F6);
    Array(ifd, 0x78F7, h.t78F7);
    Scalar(ifd, 0x78F8, h.t78F8);
    Scalar(ifd, 0x78F9, h.t78F9);
    Scalar(ifd, 0x78FA, h.t78FA);
    Scalar(ifd, 0x78FB, h.t78FB);
    // The grid of ((w + 1) / 2) x ((h + 1) / 2) bytes must fit its 64 places: a larger grid is
    // refused and the previous size and grid stay, so that nobody walks past the array.
    uint8_t size[2] = {h.t78FC[0], h.t78FC[1]};
    // Read into a local copy, so the record stays untouched until the check below has passed. A
    // tag with a single element leaves the second dimension at its present value.
    Array(ifd, 0x78FC, size);
    // Odd sizes round up. A size of 16 x 16 gives 8 * 8 = 64 cells and is accepted; 17 x 16 gives
    // 9 * 8 = 72 and is refused. Byte-sized inputs keep the product far from overflow.
    const uint32_t cells = ((size[0] + 1u) / 2u) * ((size[1] + 1u) / 2u);
    if (cells <= std::size(h.t78FD)) {
        h.t78FC[0] = size[0];
        h.t78FC[1] = size[1];
        // At most `cells` entries are filled, not the whole array; places beyond them, or beyond a
        // shorter tag, keep their old bytes.
        Array(ifd, 0x78FD, h.t78FD, cells);
    }
    Scalar(ifd, 0x78FE, h.t78FE);
    Scalar(ifd, 0x7901, h.t7901);
    Scalar(ifd, 0x7902, h.t7902);
    Scalar(ifd, 0x7903, h.t7903);
    Scalar(ifd, 0x7908, h.t7908);
    // Entry i receives tag 0x7909 + i, ending at 0x791A, so the order of this list has to follow
    // the tags.
    int16_t* run[] = {&h.t7909, &h.t790A, &h.t790B, &h.t790C, &h.t790D, &h.t790E,
                      &h.t790F, &h.t7910, &h.t7911, &h.t7912, &h.t7913, &h.t7914,
                      &h.t7915, &h.t7916, &h.t7917, &h.t7918, &h.t7919, &h.t791A};
    for (uint16_t i = 0; i < 18; ++i) Scalar(ifd, static_cast<uint16_t>(0x7909 + i), *run[i]);
    Scalar(ifd, 0x791B, h.t791B);
    Scalar(ifd, 0x791C, h.t791C);
    Scalar(ifd, 0x791D, h.t791D);
    Scalar(ifd, 0x791E, h.t791E);
    Scalar(ifd, 0x791F, h.t791F);
    Scalar(ifd, 0x7920, h.t7920);
}

// The lens-correction profile: n distortion points from 0x7982, m aberration values from
// 0x7980 (red first, then blue). A count that is not positive, or larger than its tag holds,
// gives no profile.
void ReadLensProfile(const ITIFFIFD* ifd, Property* r) {
    // Element 0 of each tag is a count and the values follow from element 1. The cast makes counts
    // above 32767 negative, and the next test refuses those.
    const int32_t n = static_cast<int16_t>(ifd->GetInteger(0x7982, 0));
    const int32_t m = static_cast<int16_t>(ifd->GetInteger(0x7980, 0));
    // With the count itself in element 0, a tag needs n + 1 elements, hence `>=`: n = 11 needs at
    // least 12. The sign tests come first, so only positive counts are converted to unsigned.
    if (n <= 0 || m <= 0 || static_cast<uint32_t>(n) >= ifd->GetCount(0x7982) ||
        static_cast<uint32_t>(m) >= ifd->GetCount(0x7980)) {
        r->SetLensProfile(0, nullptr, 0, nullptr, nullptr, 0);
        return;
    }
    // The trailing parentheses zero the arrays. Red and blue get room for m entries although only
    // the first half is read from the file, so the rest stays 0.
    std::unique_ptr<int16_t[]> distortion(new int16_t[static_cast<size_t>(n)]());
    std::unique_ptr<int16_t[]> red(new int16_t[static_cast<size_t>(m)]());
    std::unique_ptr<int16_t[]> blue(new int16_t[static_cast<size_t>(m)]());
    for (int32_t i = 0; i < n; ++i) {
        distortion[i] = Narrow<int16_t>(ifd->GetInteger(0x7982, static_cast<uint32_t>(1 + i)));
    }
    // m counts both colours together: m = 22 gives h = 11, with red in elements 1..11 and blue in
    // 12..22. When m is odd its last value is not read.
    const int32_t h = m / 2;
    for (int32_t i = 0; i < h; ++i) {
        red[i] = Narrow<int16_t>(ifd->GetInteger(0x7980, static_cast<uint32_t>(1 + i)));
        blue[i] = Narrow<int16_t>(ifd->GetInteger(0x7980, static_cast<uint32_t>(h + 1 + i)));
    }
    // Stays 0 when there are more distortion points than aberration points per colour; the arrays
    // are handed over even then. With n = 11 and m = 32, h is 16, so both colours go through the
    // resampling from 16 to 11 points and the count becomes 11.
    int32_t count = 0;
    if (n == h) {
        count = n;
    } else if (n < h) {
        QnResampleLensPoints(red.get(), blue.get(), h, n);
        count = n;
    }
    // release() gives up ownership, so nothing here frees the three arrays after this call; the
    // record has to take them over. They come from new[] and need delete[].
    r->SetLensProfile(count, distortion.release(), n, red.release(), blue.release(), m);
}

void LegacyWhiteBalancePresets(Property* r, const ITIFFIFD* ifd, int32_t modelId) {
    // Rows 12 and 14 are never set.
    static constexpr int16_t kModel2[16][3] = {
        {0, 0, 0},          {0, 0, 0},          {0, 0, 0},          {0, 0, 0},
        {2304, 1024, 1340}, {0, 0, 0},          {1904, 1024, 1768}, {2304, 1024, 1468},
        {1228, 1024, 2812}, {1036, 1024, 2716}, {1252, 1024, 2420}, {0, 0, 0},
        {0, 0, 0},          {2080, 1024, 1324}, {0, 0, 0},          {2732, 1024, 776},
    };
    static constexpr int16_t kModel256[16][3] = {
        {1760, 1024, 1736}, {1868, 1024, 1536}, {1100, 1024, 3740}, {1876, 1024, 1644},
        {2084, 1024, 1516}, {1744, 1024, 2912}, {1940, 1024, 2184}, {2256, 1024, 1836},
        {1180, 1024, 3376}, {976, 1024, 4512},  {1252, 1024, 3088}, {1624, 1024, 2080},
        {0, 0, 0},          {1900, 1024, 1632}, {0, 0, 0},          {2184, 1024, 1320},
    };
    // The tables are 16 rows of 3, copied as 48 consecutive values. The copy replaces every row,
    // so rows 12 and 14 become zeros for these models.
    if (modelId == 256) {
        std::copy(&kModel256[0][0], &kModel256[0][0] + 48, &r->wbPresetGains[0][0]);
        return;
    }
    if (modelId != 2) return;
    std::copy(&kModel2[0][0], &kModel2[0][0] + 48, &r->wbPresetGains[0][0]);
    // Without a directory model 2 still gets its fixed rows. The rows listed below are zero in
    // kModel2, so a measured tag that is absent leaves its row at 0.
    if (ifd == nullptr) return;
    // Rows measured per camera, in quarter units.
    const struct {
        uint16_t tag;
        int row;
    } measured[] = {{0x7480, 0}, {0x7481, 1}, {0x7482, 2}, {0x7483, 3}, {0x7484, 11}, {0x7486, 5}};
    for (const auto& m : measured) {
        for (uint32_t e = 0; e < 3; ++e) {
            int32_t v;
            // A file value of 256 becomes 1024, the scale of the fixed tables. Elements are tested
            // one by one, so a short tag fills only its leading entries.
            if (Element(ifd, m.tag, e, &v)) r->wbPresetGains[m.row][e] = Times(v, 4);
        }
    }
}

}  // namespace

int32_t ReadTagInts(const ITIFFIFD* ifd, uint16_t tag, int32_t n, int32_t* out) {
    // Entries past the returned count keep what the caller put there. Callers in this document
    // rely on that and preset their buffers, with 256 for levels and 0 for weights and curve
    // points.
    if (ifd == nullptr || out == nullptr || n <= 0) return 0;
    return static_cast<int32_t>(Array(ifd, tag, out, static_cast<uint32_t>(n)));
}

void QnReadCalibrationWithCorrection(const ITIFFIFD* ifd, int32_t format, int32_t modelId,
                                     Property* r, const int16_t* matrixCorrection) {
    if (ifd == nullptr || r == nullptr) return;

    // 1. Sepia toning offsets.
    if (format >= kQnFormatKPX31) {
        Array(ifd, 0x74C5, r->toningOffsets);
    } else if (format == kQnFormatKPX30) {
        // This one layout takes constants instead of the tag; formats below it match neither
        // branch and keep the record's offsets.
        r->toningOffsets[0] = -37;
        r->toningOffsets[1] = 16;
    }
    // 2. Matrix, luminance weights and the two camera tone curves.
    Array(ifd, 0x7800, r->colorMatrix);
    Array(ifd, 0x7801, r->toningParams);
    Array(ifd, 0x7802, r->gammaTableA);
    Array(ifd, 0x7803, r->gammaTableB);
    Array(ifd, 0x7804, r->matrixColumn);
    // 3. The camera table's correction, kept beside the matrix.
    for (int i = 0; i < 9; ++i) {
        // Here absence does write: without a correction all nine entries become 0, so a reused
        // record cannot carry over those of another model.
        r->colorMatrixCorrection[i] = matrixCorrection != nullptr ? matrixCorrection[i] : 0;
    }
    // 4. White-balance presets.
    if (modelId == 2 || modelId == 256) {
        // For these two models tags 0x7820..0x782D are not consulted; the fixed tables and the
        // 0x748x tags take their place.
        LegacyWhiteBalancePresets(r, ifd, modelId);
    } else {
        for (const WbRowTag& row : kWbRowTags) Array(ifd, row.tag, r->wbPresetGains[row.row]);
    }
    // 5. Chroma gain sets and the chroma pull.
    Array(ifd, 0x7841, r->hueGainsAsShot);
    Array(ifd, 0x7842, r->hueGainsBase);
    Array(ifd, 0x7843, r->hueGainsSetA);
    Array(ifd, 0x7844, r->hueGainsSetB);
    Array(ifd, 0x7845, r->hueGainsSetC);
    Array(ifd, 0x7846, r->hueGainsSetD);
    Array(ifd, 0x7847, r->hueGainWeightsCustom);
    Array(ifd, 0x7848, r->hueGainWeightsAsShot);
    Scalar(ifd, 0x7849, r->pullWeightAt32);
    Scalar(ifd, 0x784A, r->pullWeightAt16);
    Scalar(ifd, 0x784B, r->pullWeightAt0);
    Array(ifd, 0x784C, r->pullQuadrantStrength);
    Array(ifd, 0x784D, r->pullQuadrantScale);
    // The field is four rows of two, read as one run of eight: elements 2i and 2i + 1 fill row i.
    Array(ifd, 0x784E, &r->pullQuadrantCentre[0][0], 8);
    // 6. Colour-compensation matrices.
    QnCompCalibration& comp = r->compCalibration;
    Array(ifd, 0x7861, comp.t7861);
    Array(ifd, 0x7862, comp.t7862);
    Array(ifd, 0x7863, comp.t7863);
    Array(ifd, 0x7864, comp.t7864);
    Array(ifd, 0x7865, comp.t7865);
    Array(ifd, 0x7866, comp.t7866);
    Array(ifd, 0x7867, comp.t7867);
    Array(ifd, 0x7868, comp.t7868);
    // 7. Carried tone values and the start of the compensation curve.
    Scalar(ifd, 0x7870, r->toneCarriedA);
    Scalar(ifd, 0x7871, r->toneCarriedB);
    Scalar(ifd, 0x787D, r->toneSwitch);
    // Only the first two entries of the curve are read for every format; entries 2..5 come from
    // 0x788D..0x7890 in the next step, and older formats leave them as they were.
    Scalar(ifd, 0x787A, r->compCurve[0]);
    Scalar(ifd, 0x787B, r->compCurve[1]);
    // 8. Values of the 0x3210 layout on.
    if (format >= kQnFormatKPX31) {
        for (uint16_t i = 0; i < 4; ++i)
            Scalar(ifd, static_cast<uint16_t>(0x788D + i), r->compCurve[2 + i]);
        for (uint16_t i = 0; i < 4; ++i)
            Scalar(ifd, static_cast<uint16_t>(0x7882 + i), r->sscsCalibration[i]);
        for (uint16_t i = 0; i < 3; ++i)
            Scalar(ifd, static_cast<uint16_t>(0x7886 + i), r->toneTableParams[i]);
        Scalar(ifd, 0x7889, r->ycCompMode);
        Array(ifd, 0x788A, r->ycCompPoints);
        Array(ifd, 0x788B, r->ycCompCurveA);
        Array(ifd, 0x788C, r->ycCompCurveB);
    }
    // 9. Chroma suppression.
    QnChromaSuppressCalibration& cs = r->chromaSuppressCalibration;
    if (format >= kQnFormatKPX32) {
        Array(ifd, 0x787E, cs.t787E);
        Array(ifd, 0x787F, cs.t787F);
    } else {
        // Older layouts hold one value per tag. Spreading it gives readers of these fields three
        // usable entries whichever layout the file had.
        SpreadFirst(ifd, 0x787E, cs.t787E);
        SpreadFirst(ifd, 0x787F, cs.t787F);
    }
    Scalar(ifd, 0x7880, cs.t7880);
    Scalar(ifd, 0x7881, cs.t7881);
    // 10. Black levels, raw gain and the as-shot white-balance levels.
    Array(ifd, 0x7310, r->channelLevels);
    Scalar(ifd, 0x7311, r->rawGain);
    Array(ifd, 0x7312, r->wbLevelsSecondary);
    Array(ifd, 0x7313, r->wbLevelsPrimary);
    Array(ifd, 0x7314, r->wbLevelsSecondaryRgb);
    Array(ifd, 0x7315, r->wbLevelsPrimaryRgb);
    // 11, 12. Detail and noise reduction.
    ReadDetail(ifd, r->detailCalibration);
    ReadNoise(ifd, r);
    // 13, 14. HVK.
    Array(ifd, 0x78E1, r->hvkCalibration.t78E1);
    Flag(ifd, 0x78EB, r->hvkCalibration.t78EB);
    if (format >= kQnFormatKPX31) ReadHvk(ifd, r->hvkCalibration);
    // 15. Colour noise reduction.
    ReadCcnr(ifd, format, r->ccnrCalibration);
    // 16. Carried pairs and the camera's lens-correction settings.
    Array(ifd, 0x74A5, r->auxPairA);
    Array(ifd, 0x74A6, r->auxPairB);
    Scalar(ifd, 0x7981, r->lensDistortionSetting);
    Scalar(ifd, 0x797F, r->lensAberrationSetting);
    // 17. The lens-correction profile (the 0x3220 layout carries none).
    if (format == kQnFormatKPX32) {
        // An explicit clear, so no profile from an earlier read survives. The test is for
        // equality: formats above this one read the profile again.
        r->SetLensProfile(0, nullptr, 0, nullptr, nullptr, 0);
    } else {
        ReadLensProfile(ifd, r);
    }
}

void QnReadCalibration(const ITIFFIFD* ifd, int32_t format, int32_t modelId, Property* r,
                       const QnCameraDataTable* table) {
    // A null table and a model without a record both end as a null correction, which the callee
    // turns into nine zeros.
    const QnCameraDataRecord* entry = table != nullptr ? table->Find(modelId) : nullptr;
    QnReadCalibrationWithCorrection(ifd, format, modelId, r,
                                    entry != nullptr ? entry->values : nullptr);
}

void QnReadStyleBlockTags(const ITIFFIFD* block, int32_t format, Property* r) {
    // Only part of the base fields are read again. Presets, black levels, raw gain, HVK, lens data
    // and the matrix correction stay as the base read left them, which is why that read has to
    // come first.
    if (block == nullptr || r == nullptr) return;
    // effectiveLook must already be set in the record, since it selects the fixed values and
    // cleared gains below.
    const bool monochrome = r->effectiveLook == 16 || r->effectiveLook == 17;

    Array(block, 0x7800, r->colorMatrix);
    if (format == kQnFormatKPX30 && r->effectiveLook == 17) {
        // These constants replace the -37 and 16 of the base read for look 17. Tag 0x7801 is then
        // not read at all, so it cannot override the three parameters.
        r->toningOffsets[0] = -33;
        r->toningOffsets[1] = 18;
        r->toningParams[0] = 24;
        r->toningParams[1] = 34;
        r->toningParams[2] = 6;
    } else {
        Array(block, 0x7801, r->toningParams);
    }
    Array(block, 0x7802, r->gammaTableA);
    Array(block, 0x7803, r->gammaTableB);
    Array(block, 0x7804, r->matrixColumn);

    if (format <= kQnFormatKPX30 && monochrome) {
        // The gains are cleared rather than skipped; otherwise the sets stored by the base read
        // would remain in a monochrome look. Tags 0x7842..0x7846 are ignored in this case.
        for (int16_t* set : {r->hueGainsBase, r->hueGainsSetA, r->hueGainsSetB, r->hueGainsSetC,
                             r->hueGainsSetD}) {
            std::fill(set, set + 8, int16_t{0});
        }
    } else {
        Array(block, 0x7842, r->hueGainsBase);
        Array(block, 0x7843, r->hueGainsSetA);
        Array(block, 0x7844, r->hueGainsSetB);
        Array(block, 0x7845, r->hueGainsSetC);
        Array(block, 0x7846, r->hueGainsSetD);
    }
    Scalar(block, 0x7849, r->pullWeightAt32);
    Scalar(block, 0x784A, r->pullWeightAt16);
    Scalar(block, 0x784B, r->pullWeightAt0);
    Array(block, 0x784C, r->pullQuadrantStrength);
    Array(block, 0x784D, r->pullQuadrantScale);
    Array(block, 0x784E, &r->pullQuadrantCentre[0][0], 8);

    QnCompCalibration& comp = r->compCalibration;
    Array(block, 0x7862, comp.t7862);
    Array(block, 0x7863, comp.t7863);
    Array(block, 0x7864, comp.t7864);
    Array(block, 0x7865, comp.t7865);
    Array(block, 0x7866, comp.t7866);

    Scalar(block, 0x7870, r->toneCarriedA);
    Scalar(block, 0x7871, r->toneCarriedB);
    Scalar(block, 0x787A, r->compCurve[0]);
    Scalar(block, 0x787B, r->compCurve[1]);

    QnChromaSuppressCalibration& cs = r->chromaSuppressCalibration;
    if (format < kQnFormatKPX31) {
        // From the next layout on, the block does not change this switch and the value of the base
        // read stands.
        Scalar(block, 0x787D, r->toneSwitch);
    } else {
        for (uint16_t i = 0; i < 4; ++i)
            Scalar(block, static_cast<uint16_t>(0x788D + i), r->compCurve[2 + i]);
        for (uint16_t i = 0; i < 4; ++i)
            Scalar(block, static_cast<uint16_t>(0x7882 + i), r->sscsCalibration[i]);
        for (uint16_t i = 0; i < 3; ++i)
            Scalar(block, static_cast<uint16_t>(0x7886 + i), r->toneTableParams[i]);
        Scalar(block, 0x7889, r->ycCompMode);
        Array(block, 0x788A, r->ycCompPoints);
        Array(block, 0x788B, r->ycCompCurveA);
        Array(block, 0x788C, r->ycCompCurveB);
        if (format > kQnFormatKPX31) {
            Array(block, 0x787E, cs.t787E);
            Array(block, 0x787F, cs.t787F);
        }
    }
    if (format <= kQnFormatKPX31) {
        // Complements the three-element read above: for a given format exactly one of the two
        // forms runs, so neither overwrites the other.
        SpreadFirst(block, 0x787E, cs.t787E);
        SpreadFirst(block, 0x787F, cs.t787F);
    }
    Scalar(block, 0x7880, cs.t7880);
    Scalar(block, 0x7881, cs.t7881);

    if (format >= kQnFormatKPX31) {
        // Older formats skip these, so their looks share the white-balance levels of the base
        // read.
        Array(block, 0x7312, r->wbLevelsSecondary);
        Array(block, 0x7313, r->wbLevelsPrimary);
        Array(block, 0x7314, r->wbLevelsSecondaryRgb);
        Array(block, 0x7315, r->wbLevelsPrimaryRgb);
    }
    ReadDetail(block, r->detailCalibration);
    ReadNoise(block, r);
    ReadCcnr(block, format, r->ccnrCalibration);
}

void QnApplySunsetLevels(const ITIFFIFD* makerNote, Property* r) {
    // Has to run after the base and look-block reads, because both can store tags 0x7312 and
    // 0x7313 over the levels set here.
    if (makerNote == nullptr || r == nullptr || r->styleId != 13) return;
    int16_t c;
    int16_t d;
    switch (r->modelId) {
        case 258:
            c = 2700;
            d = 1312;
            break;
        case 260:
            c = 3064;
            d = 1416;
            break;
        case 259:
        case 261:
            c = 2120;
            d = 1408;
            break;
        default:
            return;
    }
    // The two middle levels are fixed at 1024 and only the outer ones depend on the model: 258
    // gives 2700, 1024, 1024, 1312.
    const int16_t levels[4] = {c, 1024, 1024, d};
    std::copy(levels, levels + 4, r->wbLevelsSecondary);
    // The secondary levels are replaced in every case, the primary ones only when element 0 of
    // this tag reads 0. Any other value keeps the primary levels already in the record.
    if (makerNote->GetInteger(0x0115, 0) == 0) std::copy(levels, levels + 4, r->wbLevelsPrimary);
}

void SetLegacyWhiteBalancePresets(Property* r, const ITIFFIFD* ifd) {
    if (r != nullptr) LegacyWhiteBalancePresets(r, ifd, r->modelId);
}

namespace {

// The first-version tone curve A: 96 points whose spacing doubles from 8 to 128 input codes,
// interpolated with rounding onto the 512 entries.
void ExpandSegments(const int32_t (&T)[97], int16_t (&out)[512]) {
    // For each entry, d is the point at or below input code x = 8k and u the position between d
    // and d + 1 in 128ths. Point spacing is 8 codes up to 256, then 16, 32, 64 and 128. Entry 33
    // has x = 264, d = 32 and u = 64, halfway to point 33.
    for (int k = 0; k < 512; ++k) {
        const int x = 8 * k;
        int d;
        int u;
        if (x < 256) {
            d = k;
            u = 0;
        } else if (x < 512) {
            d = 32 + (x / 16) % 16;
            u = (k % 2) * 64;
        } else if (x < 1024) {
            d = 48 + (x / 32) % 16;
            u = (k % 4) * 32;
        } else if (x < 2048) {
            d = 64 + (x / 64) % 16;
            u = (k % 8) * 16;
        } else {
            // The last entry, k = 511, has x = 4088 and d = 80 + 15 = 95. Its upper neighbour is
            // T[96], the reason the array has 97 places.
            d = 80 + (x / 128) % 16;
            u = x % 128;
        }
        const int64_t step = (static_cast<int64_t>(T[d + 1]) - T[d]) * u;
        // Works in half units so that adding 1 before the division rounds to nearest. With T[d] =
        // 100, T[d + 1] = 111 and u = 64, step is 704, the shift gives 11, and (11 + 200 + 1) / 2
        // = 106 for an exact 105.5. Results above 4095 are cut to 4095.
        const int64_t v = ((step >> 6) + 2 * static_cast<int64_t>(T[d]) + 1) / 2;
        out[k] = Narrow<int16_t>(static_cast<int32_t>(std::min<int64_t>(4095, v)));
    }
}

// The first-version tone curve B: 80 points four entries apart, then flat.
void ExpandLinear(const int32_t (&S)[80], int16_t (&out)[512]) {
    // The curve starts at 0, so the first three steps climb towards S[0] in quarters. Point S[i]
    // lands on entry 4(i + 1): S[0] = 40 and S[1] = 60 give 0, 10, 20, 30, 40, 45, 50, 55 and then
    // 60.
    const int64_t v = S[0] >> 2;
    out[0] = 0;
    for (int j = 1; j < 4; ++j) out[j] = static_cast<int16_t>(j * v);
    for (int i = 1; i < 80; ++i) {
        // The division drops any remainder, but each group starts again from its exact point, so
        // the error does not build up along the curve.
        const int64_t step = (static_cast<int64_t>(S[i]) - S[i - 1]) / 4;
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<int16_t>(S[i - 1] + j * step);
    }
    for (int e = 320; e < 512; ++e) out[e] = Narrow<int16_t>(S[79]);
}

}  // namespace

void QnReadLegacyChromaPull(Property* r, const ITIFFIFD* L) {
    if (r == nullptr || L == nullptr) return;
    int32_t v;
    // Only element 0 belongs to the switch; the first-version read takes elements 1 and 2 of the
    // same tag as pull weights.
    if (Element(L, 0x76CA, 0, &v)) r->chromaPullOff = Narrow<int16_t>(v);
    // The split is a signed byte in the file: 0xF0 is -16 and becomes -1024.
    if (Element(L, 0x76C3, 0, &v)) r->chromaPullSplit[0] = Narrow<int16_t>(LowByteSigned(v) * 64);
    if (Element(L, 0x76C4, 0, &v)) r->chromaPullSplit[1] = Narrow<int16_t>(LowByteSigned(v) * 64);
}

error QnReadFirstVersionCalibration(Property* r, int32_t defaultStyle, const ITIFFIFD* P,
                                    const ITIFFIFD* L) {
    // Checked before anything is written, so a refused call leaves the record unchanged.
    if (r == nullptr || P == nullptr || L == nullptr) return kQnErrBadArgument;
    // Model 2 takes several secondary and custom values from tags of their own (0x7302, 0x7304,
    // 0x7306); otherwise the neighbouring tag 0x7303, 0x7305 or 0x7307 is used.
    const bool m2 = r->modelId == 2;
    int32_t v;

    // 1, 2. Black levels (elements 2 and 3 exchanged) and the raw gain.
    const uint32_t levelOrder[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i) {
        if (Element(P, 0x7300, levelOrder[i], &v)) r->channelLevels[i] = Narrow<uint16_t>(v);
    }
    if (Element(P, 0x7301, 0, &v)) r->rawGain = Times(v, 2);

    // 3..6. White-balance levels in quarter units.
    int32_t secondary[4] = {256, 256, 256, 256};
    ReadTagInts(P, m2 ? 0x7302 : 0x7303, 4, secondary);
    // The record's cfaPattern must be filled before this call. For the pattern 0, 1, 1, 2 the
    // entries of each pair are exchanged: 400, 256, 256, 500 in the file is stored as 1024, 1600,
    // 2000, 1024.
    const bool rggb = r->cfaPattern[0] == 0 && r->cfaPattern[1] == 1 && r->cfaPattern[2] == 1 &&
                      r->cfaPattern[3] == 2;
    const int swap[4] = {1, 0, 3, 2};
    for (int i = 0; i < 4; ++i) {
        r->wbLevelsSecondary[i] = Times(secondary[rggb ? swap[i] : i], 4);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (Element(P, 0x7303, i, &v)) r->wbLevelsPrimary[i] = Times(v, 4);
    }
    int32_t secondaryRgb[3] = {256, 256, 256};
    ReadTagInts(P, m2 ? 0x7304 : 0x7305, 3, secondaryRgb);
    for (int i = 0; i < 3; ++i) r->wbLevelsSecondaryRgb[i] = Times(secondaryRgb[i], 4);
    // Fixed for this version; no tag is read for these three levels.
    for (int16_t& level : r->wbLevelsPrimaryRgb) level = 1024;

    // 7. Fixed detail tuning by model.
    static constexpr int16_t kDetail256[13] = {0, 0, 128, 10, 90, 64, 256, 0, 512, 128, 0, 2, 1};
    static constexpr int16_t kDetail2[13] = {0, 0, 64, 0, 256, 32, 512, 0, 512, 64, 0, 0, 1};
    static constexpr int16_t kDetailOther[13] = {0, 0, 64, 0, 256, 0, 512, 0, 512, 64, 0, 0, 0};
    const int16_t* detail = r->modelId == 256 ? kDetail256 : m2 ? kDetail2 : kDetailOther;
    QnDetailCalibration& dc = r->detailCalibration;
    // The same field order as in ReadDetail, so column i of the tables above stands for tag 0x78B0
    // + i.
    int16_t* detailFields[] = {&dc.t78B0, &dc.t78B1, &dc.t78B2, &dc.t78B3, &dc.t78B4,
                               &dc.t78B5, &dc.t78B6, &dc.t78B7, &dc.t78B8, &dc.t78B9,
                               &dc.t78BA, &dc.t78BB, &dc.t78BC};
    for (int i = 0; i < 13; ++i) *detailFields[i] = detail[i];
    dc.t78BD[0] = dc.t78BD[1] = 256;
    dc.t78BE[0] = dc.t78BE[1] = 256;
    dc.t78BF = 160;

    // 8. The 3 x 4 matrix, 15-bit signed values. This layout carries no camera-table
    //    correction.
    if (L->HasTag(0x7600)) {
        for (uint32_t i = 0; i < 12; ++i) {
            if (!Element(L, 0x7600, i, &v)) continue;
            // Bit 14 is the sign of a 15-bit value and bit 15 is discarded: 0x7F00 has bit 14 set
            // and becomes 0x7F00 - 0x8000 = -256.
            int32_t low = v & 0x7FFF;
            if (low & 0x4000) low -= 0x8000;
            const auto value = static_cast<int16_t>(low);
            // The file stores rows of four, with the fourth value going to the separate column.
            // Element 6 lands in colorMatrix[5] and element 7 in matrixColumn[1].
            if (i % 4 == 3) {
                r->matrixColumn[i / 4] = value;
            } else {
                r->colorMatrix[(i / 4) * 3 + i % 4] = value;
            }
        }
        // Cleared together with the new matrix, so a correction left in the record is not paired
        // with it.
        std::fill(r->colorMatrixCorrection, r->colorMatrixCorrection + 9, int16_t{0});
    }

    // 9..11. Luminance weights and the two tone curves.
    Array(P, 0x7430, r->toningParams);
    if (L->HasTag(0x7631)) {
        int32_t T[97] = {};
        // Reading starts at T + 1, so T[0] stays 0 as the curve's origin and the 96 stored points
        // become 1..96.
        ReadTagInts(L, 0x7631, 96, T + 1);
        ExpandSegments(T, r->gammaTableA);
    }
    if (L->HasTag(0x7633)) {
        int32_t S[80] = {};
        ReadTagInts(L, 0x7633, 80, S);
        ExpandLinear(S, r->gammaTableB);
    }

    // 12. The as-shot gain set: stored for the default look, else mixed from the look's sets.
    if (defaultStyle == r->styleId) {
        Array(P, 0x7308, r->hueGainsAsShot);
    } else {
        // Weights the tag does not hold stay 0 and drop their set from the mix.
        int32_t K[4] = {};
        ReadTagInts(P, 0x7307, 4, K);
        for (uint32_t j = 0; j < 8; ++j) {
            double s[5];
            for (uint16_t t = 0; t < 5; ++t) {
                const int32_t raw = L->GetInteger(static_cast<uint16_t>(0x7609 + t), j);
                // The first four gains are signed bytes, the last four signed 16-bit values.
                s[t] = j < 4 ? LowByteSigned(raw) : static_cast<int16_t>(raw);
            }
            // Multiplied out, this is s[0] plus the weighted sum divided by 16384, so a weight of
            // 16384 counts fully. With s[0] = 10, s[1] = 8, K[0] = 8192 and the other weights 0,
            // the result is 10 + 4 = 14.
            const double mixed =
                ((s[1] * K[0] + s[2] * K[1] + s[3] * K[2] + s[4] * K[3]) * std::ldexp(1.0, -21) +
                 s[0] / 128.0) *
                128.0;
            // Clamped before the cast because converting a double outside the 32-bit range to an
            // integer is undefined.
            r->hueGainsAsShot[j] = Narrow<int16_t>(
                static_cast<int32_t>(std::clamp(std::trunc(mixed), -2147483648.0, 2147483647.0)));
        }
    }
    // Values stored by either branch above are still in file units, so the factor 8 is applied
    // here for both: the 14 of the example becomes 112.
    for (int j = 0; j < 4; ++j)
        r->hueGainsAsShot[j] = Narrow<int16_t>(LowByteSigned(r->hueGainsAsShot[j]) * 8);
    for (int j = 4; j < 8; ++j) r->hueGainsAsShot[j] = Times(r->hueGainsAsShot[j], 8);

    // 13. The look's gain sets.
    int16_t* sets[] = {r->hueGainsBase, r->hueGainsSetA, r->hueGainsSetB, r->hueGainsSetC,
                       r->hueGainsSetD};
    for (uint16_t t = 0; t < 5; ++t) {
        const uint16_t tag = static_cast<uint16_t>(0x7609 + t);
        for (uint32_t j = 0; j < 8; ++j) {
            if (Element(L, tag, j, &v)) sets[t][j] = Narrow<int16_t>(LowByteSigned(v) * 8);
        }
    }

    // 14, 15. Blend weights.
    for (uint32_t i = 0; i < 4; ++i) {
        // Dividing by 16 turns a full weight of 16384 into 1024; fractions are dropped towards
        // zero.
        if (Element(L, m2 ? 0x7306 : 0x7307, i, &v))
            r->hueGainWeightsCustom[i] = Narrow<int16_t>(v / 16);
        if (Element(L, 0x7307, i, &v)) r->hueGainWeightsAsShot[i] = Narrow<int16_t>(v / 16);
    }

    // 16..18. The chroma pull.
    QnReadLegacyChromaPull(r, L);
    // The three pull weights are spread over two tags: one in 0x76C0, the others behind the switch
    // in 0x76CA.
    if (Element(L, 0x76C0, 0, &v)) r->pullWeightAt32 = Times(v, 4);
    if (Element(L, 0x76CA, 1, &v)) r->pullWeightAt16 = Times(v, 4);
    if (Element(L, 0x76CA, 2, &v)) r->pullWeightAt0 = Times(v, 4);
    for (uint32_t i = 0; i < 4; ++i) {
        if (Element(L, 0x76C5, i, &v)) r->pullQuadrantStrength[i] = Times(v, 16);
        if (Element(L, 0x76C6, i, &v)) r->pullQuadrantScale[i] = Times(v, 32);
        if (Element(L, 0x76C7, i, &v))
            r->pullQuadrantCentre[i][0] = Narrow<int16_t>(LowByteSigned(v) * 64);
        if (Element(L, 0x76C8, i, &v))
            r->pullQuadrantCentre[i][1] = Narrow<int16_t>(LowByteSigned(v) * 64);
    }

    // 19, 20. Chroma suppression.
    QnChromaSuppressCalibration& cs = r->chromaSuppressCalibration;
    if (Element(L, 0x7651, 0, &v)) {
        static constexpr int16_t kStrength[8] = {0, 16, 32, 64, 128, 256, 512, 1024};
        // The file holds a code, not a strength: 5 gives 256. Codes outside 0..7 give 0, and the
        // range test also keeps the table index valid.
        const int16_t s = (v >= 0 && v <= 7) ? kStrength[v] : int16_t{0};
        cs.t787E[0] = cs.t787E[1] = cs.t787E[2] = s;
    }
    if (Element(L, 0x7652, 0, &v)) cs.t787F[0] = cs.t787F[1] = cs.t787F[2] = Times(v, 64);
    if (Element(L, 0x7653, 0, &v)) cs.t7880 = Times(v, 128);
    if (Element(L, 0x7654, 0, &v)) cs.t7881 = Times(v, 64);

    // 21..23. Presets, fixed tone values and raw noise reduction.
    SetLegacyWhiteBalancePresets(r, P);
    // Set outright for this version, as are the switches and the default raw noise values below,
    // replacing anything read earlier.
    r->toneSwitch = 1;
    r->SetFormat3200Tone();
    r->rawNrSwitches[0] = r->rawNrSwitches[1] = 1;
    r->rawNrCalibration = QnRawNrCalibration{};

    // 24. Colour noise tables, three of them from the black levels.
    QnChromaNrCalibration& c = r->chromaNrCalibration;
    c.t78D8 = c.t78D9 = c.t78DA = c.t78DB = 2046;
    c.t78DC = c.t78DD = c.t78DE = c.t78DF = 0;
    // Elements are taken in file order 1, 0, 2, without the exchange applied to channelLevels, and
    // are kept at full 32-bit width. Reading channelLevels here instead would give t78D4 the wrong
    // element.
    if (Element(P, 0x7300, 1, &v)) c.t78D2 = v;
    if (Element(P, 0x7300, 0, &v)) c.t78D3 = v;
    if (Element(P, 0x7300, 2, &v)) c.t78D4 = v;
    c.t78D5 = 500;
    c.t78D6 = 500;
    c.t78D7 = 512;
    return kQnOk;
}

}  // namespace vexo_quenor
