/*
 * Runs the per-pixel colour stages of development, from highlight desaturation on RGB through
 * matrix, tone tables and a 3D table on luminance and colour differences, back to 14-bit RGB. Each
 * task's Run checks its inputs, then calls a function that rewrites the unit's planes; where a row
 * kernel from colour_rows applies, it takes the start of a row and the scalar loop finishes it.
 * The stages share a sample convention: matrix output is signed 16-bit data held in uint16_t, and
 * QnApplyRGB2YCC stores colour differences offset by 32768. Chroma suppression, the 3D table and
 * the RGB conversion rely on that offset, so they must run after it.
 */
#include "quenor/stages/QnTaskColour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnLut.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnColourKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QN_COLOUR_SSE2 1
#else
#define QN_COLOUR_SSE2 0
#endif

namespace vexo_quenor {

namespace {

// The three planes of a set and the area they all cover.
struct Planes3 {
    QnPlanar* p[3] = {nullptr, nullptr, nullptr};
    int32_t width = 0;
    int32_t height = 0;
};

// Fails on a missing plane, a missing buffer or an empty common area. On failure out may be partly
// filled, so callers must not use it. Planes of different sizes are accepted: the smallest width
// and height bound the loops, which keeps every row access inside all three.
bool GetPlanes(const QnPlanarSet* set, Planes3* out) {
    if (set == nullptr) return false;
    for (int i = 0; i < 3; ++i) {
        out->p[i] = set->GetPlane(i);
        if (out->p[i] == nullptr || out->p[i]->buffer == nullptr) return false;
    }
    out->width = std::min({out->p[0]->width, out->p[1]->width, out->p[2]->width});
    out->height = std::min({out->p[0]->height, out->p[1]->height, out->p[2]->height});
    return out->width > 0 && out->height > 0;
}

// A non-null result also proves that request, its image and its userParameter are non-null;
// QnTaskChromaSuppres::Run depends on this when it reads the exposure.
const Property* RecordOf(const QnDevelopRequest* request) {
    if (request == nullptr || request->image == nullptr || request->userParameter == nullptr)
        return nullptr;
    return request->image->GetProperty(request->userParameter->ColorModeByNum);
}

// What every stage checks before it touches a pixel.
error CheckPlanes(const QnWorkUnit* unit, error missing) {
    // The QnApply functions return silently when a plane is missing, so this check is what turns
    // that case into an error. The caller picks the code: QnTaskRGB2YCC reports kQnErrBadArgument,
    // the other stages kQnErrNoSource.
    Planes3 planes;
    if (unit == nullptr || !GetPlanes(unit->planes, &planes)) return missing;
    return kQnOk;
}

int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
}

// A table with a signed index read at a 16-bit sample taken as signed.
int16_t SignedLookup(const int16_t* table, uint16_t sample) {
    // The table needs 65536 entries with index 32768 standing for sample 0. A stored 65535 is read
    // as -1 and takes entry 32767.
    return table[32768 + static_cast<int16_t>(sample)];
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixel work

void QnApplySSCS(QnPlanarSet& set, const Property& record) {
    Planes3 planes;
    if (!GetPlanes(&set, &planes)) return;
    const int32_t C = record.sscsCalibration[0];
    const int32_t TR = record.sscsCalibration[1];
    const int32_t TG = record.sscsCalibration[2];
    const int32_t TB = record.sscsCalibration[3];
    // Sums the four pattern positions' weights by colour, so a colour that occurs twice gets both
    // of its weights. Pattern values outside 0..2 add nothing.
    int64_t W[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const int32_t colour = record.cfaPattern[i];
        if (colour >= 0 && colour <= 2) W[colour] += record.hvkCalibration.t78F7[i];
    }
    const int64_t WR = W[0], WG = W[1], WB = W[2];

    for (int32_t y = 0; y < planes.height; ++y) {
        uint16_t* rowR = planes.p[0]->Row(y);
        uint16_t* rowG = planes.p[1]->Row(y);
        uint16_t* rowB = planes.p[2]->Row(y);
        for (int32_t x = 0; x < planes.width; ++x) {
            const int64_t R = rowR[x], G = rowG[x], B = rowB[x];
            if (!(R > TR && G > TG && B > TB)) continue;
            // A clip level equal to a threshold (a calibration that gives no
            // range to fade over) leaves the pixel as it is.
            if (C == TG) continue;
            // kG rises from 0 at the green threshold to 128 at the clip level. All three samples
            // already exceed their thresholds here, so the numerator is positive.
            const int64_t kG = std::min<int64_t>(128, ((G - TG) << 7) / (C - TG));
            int64_t kRB;
            // The smaller of red and blue decides the second factor, so a pixel loses all its
            // colour only when both of them, as well as green, are near or above the clip level.
            if (R > B) {
                if (B > C) {
                    kRB = 128;
                } else {
                    if (C == TB) continue;
                    kRB = ((B - TB) << 7) / (C - TB);
                }
            } else {
                if (R > C) {
                    kRB = 128;
                } else {
                    if (C == TR) continue;
                    kRB = ((R - TR) << 7) / (C - TR);
                }
            }
            // v is the share of colour kept, out of 128. With thresholds of 8000, a clip level of
            // 12000 and both green and the smaller of red and blue at 10000, kG and kRB are 64, so
            // v = 128 - 32 = 96 and three quarters of the colour difference stays.
            const int64_t v = 128 - ((kRB * kG) >> 7);
            // The shift by 14 removes 7 bits for v and 7 for the weights, so the weights have to
            // sum to 128 to keep the level. Then v = 128 returns green unchanged, and v = 0 gives
            // the weighted mean, which red and blue below also become.
            const int64_t g2 =
                ((WR * R + WG * G + WB * B) * 128 - v * (WR * (R - G) + WB * (B - G))) >> 14;
            const int64_t r2 = ((R - G) * v + 128 * g2) >> 7;
            const int64_t b2 = ((B - G) * v + 128 * g2) >> 7;
            rowR[x] = static_cast<uint16_t>(r2);
            rowG[x] = static_cast<uint16_t>(g2);
            rowB[x] = static_cast<uint16_t>(b2);
        }
    }
}

void QnApplyLinearMatrix(QnPlanarSet& set, const int16_t m[9], int32_t colourCompensation) {
    QnApplyLinearMatrix(set, m, colourCompensation, QnColourHasVectorPath());
}

// Coefficients are in units of 1/1024. Results may be negative and are stored as two's complement:
// the row 2048, -512, -512 on samples 1000, 3000, 3000 gives -1000, stored as 64536, which the
// tone lookup reads as signed again. A colourCompensation of 0 selects the narrower output range.
void QnApplyLinearMatrix(QnPlanarSet& set, const int16_t m[9], int32_t colourCompensation, bool vector) {
    Planes3 planes;
    if (!GetPlanes(&set, &planes)) return;
    const int32_t lo = colourCompensation == 0 ? -4096 : -32767;
    const int32_t hi = colourCompensation == 0 ? 8184 : 32767;
    // A matrix whose rows' magnitudes sum to less than 2^31 / 65536 keeps
    // every sum of 16-bit samples inside 32 bits (real matrices sum to a few
    // thousand); it runs in 32 bits, where the compiler can vectorise it.
    int32_t widest = 0;
    for (int c = 0; c < 3; ++c)
        widest = std::max(widest, std::abs(int32_t{m[3 * c]}) + std::abs(int32_t{m[3 * c + 1]}) +
                                      std::abs(int32_t{m[3 * c + 2]}));
    // At the limit, 32767 * 65535 = 2147385345, still below 2^31, so neither the sum nor a partial
    // sum can overflow.
    if (widest < 32768) {
        const int32_t m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6], m7 = m[7],
                      m8 = m[8];
        for (int32_t y = 0; y < planes.height; ++y) {
            // __restrict promises the compiler that the three rows do not overlap, so a set whose
            // planes share memory must not be passed here.
            uint16_t* __restrict pr = planes.p[0]->Row(y);
            uint16_t* __restrict pg = planes.p[1]->Row(y);
            uint16_t* __restrict pb = planes.p[2]->Row(y);
            // The kernel returns how many leading pixels it has finished. The scalar loop must
            // start exactly there, since running the matrix twice on a pixel would change it
            // again.
            const int32_t done = vector ? colour_rows::LinearMatrix(pr, pg, pb, planes.width, m, lo, hi) : 0;
            for (int32_t x = done; x < planes.width; ++x) {
                const int32_t R = pr[x], G = pg[x], B = pb[x];
                pr[x] = static_cast<uint16_t>(std::clamp((m0 * R + m1 * G + m2 * B) >> 10, lo, hi));
                pg[x] = static_cast<uint16_t>(std::clamp((m3 * R + m4 * G + m5 * B) >> 10, lo, hi));
                pb[x] = static_cast<uint16_t>(std::clamp((m6 * R + m7 * G + m8 * B) >> 10, lo, hi));
            }
        }
        return;
    }
    for (int32_t y = 0; y < planes.height; ++y) {
        uint16_t* rows[3] = {planes.p[0]->Row(y), planes.p[1]->Row(y), planes.p[2]->Row(y)};
        for (int32_t x = 0; x < planes.width; ++x) {
            // All three inputs are read before the inner loop, because each pass overwrites one of
            // them.
            const int64_t R = rows[0][x], G = rows[1][x], B = rows[2][x];
            for (int c = 0; c < 3; ++c) {
                const int64_t sum = m[3 * c] * R + m[3 * c + 1] * G + m[3 * c + 2] * B;
                rows[c][x] = static_cast<uint16_t>(static_cast<int16_t>(Clamp(sum >> 10, lo, hi)));
            }
        }
    }
}

// The same table serves all three planes. A null table leaves the set unchanged without an error.
void QnApplyMainGamma(QnPlanarSet& set, const int16_t* table) {
    Planes3 planes;
    if (table == nullptr || !GetPlanes(&set, &planes)) return;
    for (int c = 0; c < 3; ++c)
        for (int32_t y = 0; y < planes.height; ++y) {
            uint16_t* row = planes.p[c]->Row(y);
            for (int32_t x = 0; x < planes.width; ++x)
                row[x] = static_cast<uint16_t>(SignedLookup(table, row[x]));
        }
}

void QnApplyRGB2YCC(QnPlanarSet& set, const QnRectT<int>& area, const int16_t toning[3]) {
    QnApplyRGB2YCC(set, area, toning, QnColourHasVectorPath());
}

// Converts only the part of area that lies on the planes, yet marks the whole set as YCC; samples
// outside area keep their former values. Inputs are read as signed, so negative matrix or tone
// results keep their meaning.
void QnApplyRGB2YCC(QnPlanarSet& set, const QnRectT<int>& area, const int16_t toning[3], bool vector) {
    Planes3 planes;
    if (!GetPlanes(&set, &planes)) return;
    const int32_t left = std::max(area.left, 0), top = std::max(area.top, 0);
    const int32_t right = std::min(area.right, planes.width),
                  bottom = std::min(area.bottom, planes.height);
    const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(toning[0]));
    const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(toning[1]));
    const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(toning[2]));
    for (int32_t y = top; y < bottom; ++y) {
        uint16_t* r0 = planes.p[0]->Row(y);
        uint16_t* r1 = planes.p[1]->Row(y);
        uint16_t* r2 = planes.p[2]->Row(y);
        const int32_t done =
            vector && right > left ? colour_rows::RGB2YCC(r0 + left, r1 + left, r2 + left, right - left, toning) : 0;
        for (int32_t x = left + done; x < right; ++x) {
            const int32_t R = static_cast<int16_t>(r0[x]);
            const int32_t G = static_cast<int16_t>(r1[x]);
            const int32_t B = static_cast<int16_t>(r2[x]);
            // The weighted sum wraps as an unsigned 32-bit value.
            const uint32_t sum = a * static_cast<uint32_t>(R) + b * static_cast<uint32_t>(G) +
                                 c * static_cast<uint32_t>(B);
            // Two luminances are in play: plane 0 gets the one weighted by toning, while the
            // differences use this fixed one, whose weights sum to 8192. For R = 3000, G = B =
            // 1000, L is 1597, so the planes store 3000 - 1597 + 32768 = 34171 and 1000 - 1597 +
            // 32768 = 32171.
            const int32_t L = (2449 * R + 4809 * G + 934 * B) >> 13;
            // The unsigned shift still leaves the right low 16 bits for a negative sum: -8192
            // wraps to 4294959104, shifts to 524287 and is stored as 65535, which is -1 when read
            // as signed.
            r0[x] = static_cast<uint16_t>(sum >> 13);
            r1[x] = static_cast<uint16_t>(Clamp(static_cast<int64_t>(R) + 32768 - L, 0, 65535));
            r2[x] = static_cast<uint16_t>(Clamp(static_cast<int64_t>(B) + 32768 - L, 0, 65535));
        }
    }
    set.SetLayout(kQnLayoutYCC);
}

// Replaces the record's anchors for certain model ids and returns false, leaving anchors alone,
// for the rest. A null anchors only asks whether the id is listed.
bool QnChromaSuppressModelAnchors(int32_t modelId, QnChromaSuppressAnchors* anchors) {
    static constexpr int16_t kS1[22] = {109, 112, 128, 89,  80,  89,  112, 80,  89,  89,  80,
                                        109, 109, 112, 112, 109, 109, 112, 112, 112, 109, 109};
    static constexpr int16_t kS2[22] = {109, 128, 144, 106, 92,  106, 128, 92,  106, 106, 92,
                                        109, 109, 128, 128, 109, 109, 128, 128, 128, 109, 109};
    static constexpr int16_t kH2[22] = {14080, 15360, 15360, 15360, 15360, 15360, 15360, 15360,
                                        15360, 15360, 15360, 14080, 14080, 15360, 15360, 14080,
                                        14080, 15360, 15360, 15360, 14080, 15360};
    // This test must pass before the arrays are indexed, as they hold just ids 256 to 277. Ids
    // inside that span but missing here, such as 267, have a slot that is never read. Id 269 uses
    // index 13 and gets s1 = 112, s2 = 128 and h2 = 15360.
    const bool listed = (modelId >= 256 && modelId <= 266) || modelId == 269 || modelId == 270 ||
                        modelId == 273 || modelId == 274 || modelId == 275 || modelId == 277;
    if (!listed) return false;
    const int index = modelId - 256;
    if (anchors != nullptr) *anchors = {kS1[index], kS2[index], 15360, kH2[index]};
    return true;
}

// Works out slopes and thresholds in three steps: interpolate them by exposure, carry the
// highlight threshold through the tone tables with the exposure gain applied, then add a
// correction that peaks at e = -1.
QnChromaSuppressParams QnComputeChromaSuppress(const Property& record, const QnParameter& parameter,
                                               int32_t exposure) {
    const QnChromaSuppressCalibration& cal = record.chromaSuppressCalibration;
    const int32_t S0 = cal.t787E[0];
    int32_t S1 = cal.t787E[1], S2 = cal.t787E[2];
    const int32_t H0 = cal.t787F[0];
    int32_t H1 = cal.t787F[1], H2 = cal.t787F[2];
    const int32_t K = cal.t7880, D = cal.t7881;
    const int32_t M = record.modelId;

    QnChromaSuppressAnchors anchors;
    if (QnChromaSuppressModelAnchors(M, &anchors)) {
        S1 = anchors.s1;
        S2 = anchors.s2;
        H1 = anchors.h1;
        H2 = anchors.h2;
    }
    // Only the interpolation between e = -1 and 0 uses this value; elsewhere the slope comes from
    // S0 or the anchors.
    const int32_t S0x = (M == 256 || M == 258 || M == 259 || M == 260 || M == 261) ? 512 : S0;

    // Highlight slope and threshold at this exposure.
    const double e = exposure / 300.0;
    // The anchors sit at e = -2 (S2, H2), -1 (S1, H1) and 0. Exposure -450 gives e = -1.5, so with
    // S2 = 128 and S1 = 112 the slope is 128 - 16 * 0.5 = 120. Outside -2 to 0 the unmodified S0
    // and H0 stay.
    int32_t s = S0, h = H0;
    if (e >= -2.0 && e < -1.0) {
        s = static_cast<int32_t>(S2 + (S1 - S2) * (2.0 + e));
        h = static_cast<int32_t>(H2 + (H1 - H2) * (2.0 + e));
    } else if (e >= -1.0 && e < 0.0) {
        s = static_cast<int32_t>(S1 + (S0x - S1) * (1.0 + e));
        h = static_cast<int32_t>(H1 + (H0 - H1) * (1.0 + e));
    }

    // The threshold carried through the camera tone tables at this exposure.
    // Every index is held inside its table.
    const double g = std::max<int32_t>(parameter.exposureGain, 1) / 64.0;
    // The path goes back through both inverse tables, applies the gain, then goes forward through
    // toneTableA and toneTableB, the tables the two gamma stages use. toneBInverse is indexed from
    // 0, while the other three are centred on 32768. The gain was held to at least 1/64, which
    // also keeps the divisions by g below defined.
    const int32_t t1 = parameter.toneBInverse[std::clamp(h, 0, QnParameter::kLevelTableSize - 1)];
    const int32_t t2 = parameter.toneAInverse[32768 + std::clamp(t1, -32768, 32767)];
    const int32_t t3 = Clamp(static_cast<int64_t>(t2 * g), -32768, 32767);
    const int32_t t4 = parameter.toneTableA[32768 + t3];
    const int32_t A = parameter.toneTableB[32768 + std::clamp(t4, -32768, 32767)];

    // Moves the shadow threshold in the same proportion as the highlight threshold moved from h to
    // A. A zero h would divide by zero, so it gives 0.
    const int32_t B = h != 0 ? static_cast<int32_t>((static_cast<int64_t>(D) * A) / h) : 0;
    // r is a triangle over exposure: 0 at e = -2, 1 at -1 and 0 again at 0. At e = -0.5 it is 0.5,
    // which adds 75 to the highlight slope and lowers its threshold by 600.
    double r = 0.0;
    if (e >= -2.0 && e <= -1.0)
        r = 2.0 + e;
    else if (e >= -1.0 && e <= 0.0)
        r = -e;

    QnChromaSuppressParams p;
    p.shadowThreshold = B;
    p.shadowSlope = static_cast<int32_t>(K / g);
    p.highlightSlope = static_cast<int32_t>(s / g) + static_cast<int32_t>(150.0 * r);
    p.highlightThreshold = A + static_cast<int32_t>(-1200.0 * r);
    return p;
}

void QnApplyChromaSuppress(QnPlanarSet& set, const QnChromaSuppressParams& p) {
    QnApplyChromaSuppress(set, p, QnColourHasVectorPath());
}

// Scales both colour differences toward neutral when luminance is below the shadow threshold or
// above the highlight one. Slopes are in units of 1/4096 per luminance step.
void QnApplyChromaSuppress(QnPlanarSet& set, const QnChromaSuppressParams& p, bool vector) {
    Planes3 planes;
    if (!GetPlanes(&set, &planes)) return;
    const int64_t B = p.shadowThreshold, kLo = p.shadowSlope;
    const int64_t Ahi = p.highlightThreshold, kHi = p.highlightSlope;
    // The vector form keeps its products in 32 bits: slopes of 0..32767 and
    // thresholds inside 16 bits (any real calibration).
    auto in16 = [](int64_t v) { return v >= -32768 && v <= 32767; };
    // Values outside these ranges go to the scalar loop below, whose products are 64-bit.
    const bool fits = vector && kLo >= 0 && kLo <= 32767 && kHi >= 0 && kHi <= 32767 && in16(B) && in16(Ahi);
    for (int32_t y = 0; y < planes.height; ++y) {
        uint16_t* r0 = planes.p[0]->Row(y);
        uint16_t* r1 = planes.p[1]->Row(y);
        uint16_t* r2 = planes.p[2]->Row(y);
        const int32_t done = fits ? colour_rows::ChromaSuppress(r0, r1, r2, planes.width, static_cast<int32_t>(B),
                                                                static_cast<int32_t>(kLo), static_cast<int32_t>(Ahi),
                                                                static_cast<int32_t>(kHi))
                                  : 0;
        for (int32_t x = done; x < planes.width; ++x) {
            const int64_t Y = static_cast<int16_t>(r0[x]);
            int64_t f = 255;
            // The shadow test comes first, so it wins if the thresholds cross. For a highlight
            // threshold of 12000 and slope 256, Y = 14000 gives f = 255 - 125 = 130. Y is still
            // signed here; negative values are raised to 0 only when stored.
            if (Y < B)
                f = 255 - (((B - Y) * kLo) >> 12);
            else if (Y > Ahi)
                f = 255 - (((Y - Ahi) * kHi) >> 12);
            f = std::clamp<int64_t>(f, 0, 255);
            r0[x] = static_cast<uint16_t>(std::max<int64_t>(Y, 0));
            // Even the full factor is 255/256, so a difference of 1000 becomes 996. Division
            // rather than a shift truncates toward zero, which treats -1000 the same way and adds
            // no colour cast.
            r1[x] =
                static_cast<uint16_t>(((static_cast<int64_t>(r1[x]) - 32768) * f) / 256 + 32768);
            r2[x] =
                static_cast<uint16_t>(((static_cast<int64_t>(r2[x]) - 32768) * f) / 256 + 32768);
        }
    }
}

// Touches only plane 0 and uses its own size, so the colour-difference planes need not exist for
// this call.
void QnApplyYGamma(QnPlanarSet& set, const int16_t* table) {
    QnPlanar* plane = set.GetPlane(0);
    if (table == nullptr || plane == nullptr || plane->buffer == nullptr) return;
    for (int32_t y = 0; y < plane->height; ++y) {
        uint16_t* row = plane->Row(y);
        for (int32_t x = 0; x < plane->width; ++x)
            row[x] = static_cast<uint16_t>(SignedLookup(table, row[x]));
    }
}

// Needs both a build with SSE2 and a positive answer from Available at run time. The overloads
// without a vector argument use this result.
bool QnColourHasVectorPath() { return QN_COLOUR_SSE2 != 0 && colour_rows::Available(); }

void QnApplyLut3D(QnPlanarSet& set, const QnLut3D& lut) { QnApplyLut3D(set, lut, QnColourHasVectorPath()); }

// Interpolates between the eight corners of the grid cell that holds each pixel. The high bits of
// a coordinate choose the cell and the low bits give the position inside it; chroma first passes
// through the compress table.
void QnApplyLut3D(QnPlanarSet& set, const QnLut3D& lut, bool vector) {
    Planes3 planes;
    const int16_t* cubes = lut.PlanarCubes();
    const int16_t* compress = lut.CompressTable();
    if (!GetPlanes(&set, &planes) || cubes == nullptr || compress == nullptr) return;
    const int32_t NY = lut.LumaSize(), NB = lut.ThirdSize();
    // An axis with fewer than two nodes has no cell to interpolate in, so the samples stay as they
    // are.
    if (NY < 2 || lut.SecondSize() < 2 || NB < 2) return;
    const int32_t lumaShift = 14 - lut.LumaCellBits();
    const int32_t chromaShift = 16 - lut.ChromaCellBits();
    const int32_t lumaMask = lut.LumaFractionMask(), chromaMask = lut.ChromaFractionMask();
    const int32_t lumaCell = lumaMask + 1, chromaCell = chromaMask + 1;
    // Luminance above the grid's last node would leave the table: it is held
    // to the last cell.
    const int32_t maxY = ((NY - 1) << lumaShift) - 1;
    // Unlike maxY, these two limits are one past the last usable coordinate; the loop subtracts
    // the 1, and the geometry passes them on as they are. With 33 luminance nodes and a shift of
    // 9, maxY is 16383.
    const int32_t maxCr = (lut.SecondSize() - 1) << chromaShift;
    const int32_t maxCb = (NB - 1) << chromaShift;
    // With a luma cell times two chroma cells of at most 2^31 (512 x 2048 x
    // 2048 for the main LUT) every weight product stays inside 32 bits and
    // every weight is at most 512, so the corner sums stay inside 32 bits
    // too; other geometries take the 64-bit form.
    const bool narrow = int64_t{lumaCell} * chromaCell * chromaCell <= (int64_t{1} << 31);
    auto round64 = [](int64_t v) { return static_cast<int32_t>((v + 262144) >> 19); };
    auto round32 = [](int32_t v) { return (v + 262144) >> 19; };
    const colour_rows::Lut3DGeometry geometry{cubes,      compress,    NY,       NB,    lumaShift, chromaShift,
                                              lumaMask,   chromaMask,  maxY,     maxCr, maxCb};
    const bool fits = vector && narrow && colour_rows::Lut3DFits(geometry);

    for (int32_t y = 0; y < planes.height; ++y) {
        uint16_t* r0 = planes.p[0]->Row(y);
        uint16_t* r1 = planes.p[1]->Row(y);
        uint16_t* r2 = planes.p[2]->Row(y);
        const int32_t done = fits ? colour_rows::Lut3D(r0, r1, r2, planes.width, geometry) : 0;
        for (int32_t x = done; x < planes.width; ++x) {
            const int32_t Y = std::min<int32_t>(r0[x], maxY);
            const int32_t Cr = std::min<int32_t>(compress[r1[x]] + 32768, maxCr - 1);
            const int32_t Cb = std::min<int32_t>(compress[r2[x]] + 32768, maxCb - 1);
            // Cubes are ordered with luminance changing fastest, then Cb, then Cr. Each cube holds
            // its own eight corners for all three outputs, so no neighbouring cube is read.
            const int64_t n =
                (Y >> lumaShift) +
                static_cast<int64_t>(NY) * ((Cr >> chromaShift) * NB + (Cb >> chromaShift));
            const int16_t* cube = cubes + n * QnLut3D::kCubeValues;
            int32_t w[8];
            if (narrow) {
                const int32_t fy = Y & lumaMask, fr = Cr & chromaMask, fb = Cb & chromaMask;
                const int32_t gy = lumaCell - fy, gr = chromaCell - fr, gb = chromaCell - fb;
                // Corner 1 is the next luminance node, 3 the next Cr node and 2 both; 4 to 7
                // repeat corners 0, 1, 2 and 3 at the next Cb node. The shift by 3 before the last
                // factor is what keeps a product of up to 2^31 inside a signed 32-bit value.
                w[1] = round32(((fy * gr) >> 3) * gb);
                w[2] = round32(((fr * fy) >> 3) * gb);
                w[3] = round32(((fr * gy) >> 3) * gb);
                w[4] = round32(((gr * gy) >> 3) * fb);
                w[5] = round32(((fy * gr) >> 3) * fb);
                w[6] = round32(((fr * fy) >> 3) * fb);
                w[7] = round32(((fr * gy) >> 3) * fb);
            } else {
                const int64_t fy = Y & lumaMask, fr = Cr & chromaMask, fb = Cb & chromaMask;
                const int64_t gy = lumaCell - fy, gr = chromaCell - fr, gb = chromaCell - fb;
                w[1] = round64(((fy * gr) >> 3) * gb);
                w[2] = round64(((fr * fy) >> 3) * gb);
                w[3] = round64(((fr * gy) >> 3) * gb);
                w[4] = round64(((gr * gy) >> 3) * fb);
                w[5] = round64(((fy * gr) >> 3) * fb);
                w[6] = round64(((fr * fy) >> 3) * fb);
                w[7] = round64(((fr * gy) >> 3) * fb);
            }
            // Taking the first weight as the remainder makes the eight sum to exactly 512 whatever
            // the rounding did, so a cube of equal corners returns that value unchanged after the
            // shift by 9. Halfway along luminance and on a node in both chroma axes, w[1] and w[0]
            // are 256 each.
            w[0] = 512 - (w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7]);
            int64_t sum[3] = {0, 0, 0};
            if (narrow) {
                int32_t s32[3] = {0, 0, 0};
                for (int k = 0; k < 8; ++k) {
                    s32[0] += w[k] * cube[k];
                    s32[1] += w[k] * cube[8 + k];
                    s32[2] += w[k] * cube[16 + k];
                }
                for (int c = 0; c < 3; ++c) sum[c] = s32[c];
            } else {
                for (int k = 0; k < 8; ++k) {
                    sum[0] += static_cast<int64_t>(w[k]) * cube[k];
                    sum[1] += static_cast<int64_t>(w[k]) * cube[8 + k];
                    sum[2] += static_cast<int64_t>(w[k]) * cube[16 + k];
                }
            }
            r0[x] = static_cast<uint16_t>(std::max<int64_t>(sum[0] >> 9, 0));
            for (int c = 1; c <= 2; ++c) {
                // The table yields signed differences, so the 32768 offset is added back and the
                // result held to 16 bits.
                const int64_t d = sum[c] >> 9;
                const uint16_t out =
                    d < -32768 ? 0 : static_cast<uint16_t>(std::min<int64_t>(d + 32768, 65535));
                (c == 1 ? r1 : r2)[x] = out;
            }
        }
    }
}

namespace {

// One row of luminance and colour differences to 14-bit RGB; the outputs may
// be the inputs (each sample depends only on its own pixel).
void YccRowToRgb(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* oR, uint16_t* oG,
                 uint16_t* oB, int32_t width, bool vector) {
    const int32_t done = vector ? colour_rows::YccToRgb(r0, r1, r2, oR, oG, oB, width) : 0;
    for (int32_t x = done; x < width; ++x) {
        // Luminance is read as unsigned, so a negative value left in plane 0 would turn into a
        // very large one and clip to white.
        const int32_t Y = r0[x];
        const int32_t Cr = static_cast<int32_t>(r1[x]) - 32768;
        const int32_t Cb = static_cast<int32_t>(r2[x]) - 32768;
        oR[x] = static_cast<uint16_t>(std::clamp(Y + Cr, 0, 16383));
        // The two factors are close to 2449/4809 and 934/4809 in units of 1/8192, which solves the
        // luminance formula of QnApplyRGB2YCC for green. Its example, 1597 with differences 1403
        // and -597, returns R = 3000, G = 999 and B = 1000.
        oG[x] = static_cast<uint16_t>(std::clamp(Y - ((4172 * Cr + 1590 * Cb) >> 13), 0, 16383));
        oB[x] = static_cast<uint16_t>(std::clamp(Y + Cb, 0, 16383));
    }
}

}  // namespace

// Returns a new set that the caller owns, or nullptr when a plane is missing or allocation fails.
// The source set is not changed.
QnPlanarSet* QnConvertYCCToRGB(const QnPlanarSet& set) {
    const bool vector = QnColourHasVectorPath();
    Planes3 planes;
    if (!GetPlanes(&set, &planes)) return nullptr;
    QnPlanarSet* out = new (std::nothrow) QnPlanarSet;
    if (out == nullptr) return nullptr;
    // Where the three planes cover the first one whole, every sample of the
    // new planes is written below.
    const QnPlanar* p0 = planes.p[0];
    // If a second or third plane is smaller, the loop leaves part of the new planes unwritten, so
    // the overwrite-only allocation would not do there.
    const bool whole = planes.width == p0->width && planes.height == p0->height;
    const error allocated = whole ? out->AllocateForOverwrite(kQnLayoutRGB, p0->width, p0->height)
                                  : out->Allocate(kQnLayoutRGB, p0->width, p0->height);
    if (allocated != kQnOk) {
        delete out;
        return nullptr;
    }
    QnPlanar* o[3] = {out->GetPlane(0), out->GetPlane(1), out->GetPlane(2)};
    for (int32_t y = 0; y < planes.height; ++y)
        YccRowToRgb(planes.p[0]->Row(y), planes.p[1]->Row(y), planes.p[2]->Row(y), o[0]->Row(y), o[1]->Row(y),
                    o[2]->Row(y), planes.width, vector);
    return out;
}

bool QnConvertYCCToRGBInPlace(QnPlanarSet& set) { return QnConvertYCCToRGBInPlace(set, QnColourHasVectorPath()); }

bool QnConvertYCCToRGBInPlace(QnPlanarSet& set, bool vector) {
    Planes3 planes;
    if (!GetPlanes(&set, &planes)) return false;
    // Refuses unequal planes before changing any sample, so after false the caller can still
    // convert the untouched set another way.
    for (int i = 0; i < 3; ++i)
        if (planes.p[i]->width != planes.width || planes.p[i]->height != planes.height) return false;
    for (int32_t y = 0; y < planes.height; ++y) {
        uint16_t* r0 = planes.p[0]->Row(y);
        uint16_t* r1 = planes.p[1]->Row(y);
        uint16_t* r2 = planes.p[2]->Row(y);
        YccRowToRgb(r0, r1, r2, r0, r1, r2, planes.width, vector);
    }
    set.SetLayout(kQnLayoutRGB);
    return true;
}

// ---------------------------------------------------------------------------
// Stages

QnTaskSSCS::QnTaskSSCS(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageSSCS, 0) {}

// Takes its settings from the image's calibration record, so it needs the request; the stages that
// work from unit->parameter alone ignore theirs.
error QnTaskSSCS::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (const error code = CheckPlanes(unit, kQnErrNoSource); code != kQnOk) return code;
    const Property* record = RecordOf(request);
    if (record == nullptr) return kQnErrMissingObject;
    QnApplySSCS(*unit->planes, *record);
    return kQnOk;
}

// The last argument is 0 for the stages here because every output pixel depends on its own
// position alone. QnTaskSharpness, with its 3 x 3 filter, passes 2.
QnTaskLinearMatrix::QnTaskLinearMatrix(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageLinearMatrix, 0) {}

error QnTaskLinearMatrix::Run(QnWorkUnit* unit, QnDevelopRequest*) {
    if (const error code = CheckPlanes(unit, kQnErrNoSource); code != kQnOk) return code;
    const QnParameter* parameter = unit->parameter;
    if (parameter == nullptr) return kQnErrMissingObject;
    // FlagHueTurnBlock acts as the colourCompensation switch: 0 limits results to -4096..8184.
    QnApplyLinearMatrix(*unit->planes, parameter->cameraMatrix,
                        parameter->settings.FlagHueTurnBlock);
    return kQnOk;
}

QnTaskMainGamma::QnTaskMainGamma(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageMainGamma, 0) {}

error QnTaskMainGamma::Run(QnWorkUnit* unit, QnDevelopRequest*) {
    if (const error code = CheckPlanes(unit, kQnErrNoSource); code != kQnOk) return code;
    if (unit->parameter == nullptr) return kQnErrMissingObject;
    QnApplyMainGamma(*unit->planes, unit->parameter->toneTableA);
    return kQnOk;
}

QnTaskRGB2YCC::QnTaskRGB2YCC(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageRGB2YCC, 0) {}

error QnTaskRGB2YCC::Run(QnWorkUnit* unit, QnDevelopRequest*) {
    if (const error code = CheckPlanes(unit, kQnErrBadArgument); code != kQnOk) return code;
    if (unit->parameter == nullptr) return kQnErrMissingObject;
    // dataRect decides which pixels are converted, while the other stages here work on the planes'
    // whole common area or, for the Y gamma, all of plane 0.
    QnApplyRGB2YCC(*unit->planes, unit->dataRect, unit->parameter->toningScaled);
    return kQnOk;
}

QnTaskChromaSuppres::QnTaskChromaSuppres(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageChromaSuppres, 0) {}

error QnTaskChromaSuppres::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (const error code = CheckPlanes(unit, kQnErrNoSource); code != kQnOk) return code;
    const Property* record = RecordOf(request);
    if (record == nullptr || unit->parameter == nullptr) return kQnErrMissingObject;
    // Computed anew for each unit from its own parameter, because the thresholds depend on that
    // parameter's tone tables and exposure gain.
    const QnChromaSuppressParams params =
        QnComputeChromaSuppress(*record, *unit->parameter, request->userParameter->Exposure);
    QnApplyChromaSuppress(*unit->planes, params);
    return kQnOk;
}

QnTaskYGamma::QnTaskYGamma(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageYGamma, 0) {}

error QnTaskYGamma::Run(QnWorkUnit* unit, QnDevelopRequest*) {
    if (const error code = CheckPlanes(unit, kQnErrNoSource); code != kQnOk) return code;
    if (unit->parameter == nullptr) return kQnErrMissingObject;
    QnApplyYGamma(*unit->planes, unit->parameter->toneTableB);
    return kQnOk;
}

QnTask3DLut::QnTask3DLut(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStage3DLut, 0) {}

error QnTask3DLut::Run(QnWorkUnit* unit, QnDevelopRequest*) {
    if (const error code = CheckPlanes(unit, kQnErrNoSource); code != kQnOk) return code;
    const QnParameter* parameter = unit->parameter;
    // QnApplyLut3D would skip the work silently without these tables, so their absence has to be
    // reported here.
    if (parameter == nullptr || parameter->mainLut == nullptr ||
        parameter->mainLut->PlanarCubes() == nullptr ||
        parameter->mainLut->CompressTable() == nullptr)
        return kQnErrMissingObject;
    QnApplyLut3D(*unit->planes, *parameter->mainLut);
    return kQnOk;
}

QnTaskRGBConversion::QnTaskRGBConversion(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageRGBConversion, 0) {}

error QnTaskRGBConversion::Run(QnWorkUnit* unit, QnDevelopRequest*) {
    if (const error code = CheckPlanes(unit, kQnErrNoSource); code != kQnOk) return code;
    // Three planes of one size convert where they are (the samples of a new
    // set would be the same); any other set gets a new one of plane 0's size.
    if (QnConvertYCCToRGBInPlace(*unit->planes)) return kQnOk;
    QnPlanarSet* converted = QnConvertYCCToRGB(*unit->planes);
    // The planes were checked above, so a null result here can only mean that memory ran out.
    if (converted == nullptr) return kQnErrNoMemory;
    unit->SetPlanes(converted);
    return kQnOk;
}

// The caller owns the returned task. These creators use plain new, so they do not report a failed
// allocation with nullptr as QnConvertYCCToRGB does.
QnTask* QnCreateTaskSSCS(QnTransaction* t, TileDevelopment* p) {
    return new QnTaskSSCS(t, p);
}
QnTask* QnCreateTaskLinearMatrix(QnTransaction* t, TileDevelopment* p) {
    return new QnTaskLinearMatrix(t, p);
}
QnTask* QnCreateTaskMainGamma(QnTransaction* t, TileDevelopment* p) {
    return new QnTaskMainGamma(t, p);
}
QnTask* QnCreateTaskRGB2YCC(QnTransaction* t, TileDevelopment* p) {
    return new QnTaskRGB2YCC(t, p);
}
QnTask* QnCreateTaskChromaSuppres(QnTransaction* t, TileDevelopment* p) {
    return new QnTaskChromaSuppres(t, p);
}
QnTask* QnCreateTaskYGamma(QnTransaction* t, TileDevelopment* p) {
    return new QnTaskYGamma(t, p);
}
QnTask* QnCreateTask3DLut(QnTransaction* t, TileDevelopment* p) {
    return new QnTask3DLut(t, p);
}
QnTask* QnCreateTaskRGBConversion(QnTransaction* t, TileDevelopment* p) {
    return new QnTaskRGBConversion(t, p);
}

}  // namespace vexo_quenor
