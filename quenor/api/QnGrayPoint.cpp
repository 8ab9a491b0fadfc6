// Gray-point white balance: the raw colour of a region the user says is
// neutral, turned into red and blue gains.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

namespace vexo_quenor {

namespace {

using Point = QnPointT<int>;

// Sums of (sample - black) and counts per CFA position.
struct Accumulator {
    int64_t sum[4] = {0, 0, 0, 0};
    int64_t count[4] = {0, 0, 0, 0};

    void AddRow(const QnPlanar& plane, const uint16_t black[4], int32_t y, int32_t x0, int32_t x1) {
        const uint16_t* row = plane.Row(y);
        const int32_t rowBit = (y & 1) << 1;
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t position = (x & 1) | rowBit;
            sum[position] += static_cast<int64_t>(row[x]) - black[position];
            ++count[position];
        }
    }

    void Store(QnGrayAverages* out) const {
        for (int i = 0; i < 4; ++i) {
            out->count[i] = count[i];
            out->value[i] =
                count[i] > 0 ? static_cast<float>(static_cast<double>(sum[i]) / count[i]) : 0.0f;
        }
    }
};

// The raw plane when it can be read safely; null otherwise.
const QnPlanar* RawPlane(IQnImage* image) {
    if (image == nullptr) return nullptr;
    const QnPlanar* plane = image->GetPixelPlane();
    if (plane == nullptr || plane->buffer == nullptr || plane->IsDiscarded() || plane->width <= 0 ||
        plane->height <= 0)
        return nullptr;
    if (static_cast<int64_t>(plane->stride) < 2 * static_cast<int64_t>(plane->width))
        return nullptr;
    if (static_cast<int64_t>(plane->stride) * plane->height > plane->length) return nullptr;
    return plane;
}

// y on the edge from a to b at column i. An edge with both ends in one column
// has no single y there: the upper boundary takes its higher end and the lower
// boundary its lower end, so the whole vertical edge belongs to the region.
int64_t EdgeY(const Point& a, const Point& b, int64_t i, bool upper) {
    const int64_t dx = static_cast<int64_t>(b.x) - a.x;
    if (dx == 0) return upper ? std::min(a.y, b.y) : std::max(a.y, b.y);
    return (static_cast<int64_t>(a.y) * (b.x - i) + static_cast<int64_t>(b.y) * (i - a.x)) / dx;
}

}  // namespace

void QnUserParameter::GetGrayPointCorners(QnPointT<int> points[4]) const {
    int32_t x2 = GrayPointX2, y2 = GrayPointY2, x3 = GrayPointX3, y3 = GrayPointY3;
    // Only two corners set: the other two are those of the rectangle they span,
    // as a file with two stored corners gives them.
    if (x2 == -1 && y2 == -1 && x3 == -1 && y3 == -1) {
        x2 = GrayPointX1;
        y2 = GrayPointY0;
        x3 = GrayPointX0;
        y3 = GrayPointY1;
    }
    points[0] = {GrayPointX0, GrayPointY0};
    points[1] = {x3, y3};
    points[2] = {GrayPointX1, GrayPointY1};
    points[3] = {x2, y2};
}

void QnUserParameter::AverageRectangle(QnGrayAverages* averages, IQnImage* image,
                                       const uint16_t black[4], const QnPointT<int> points[4]) {
    *averages = QnGrayAverages{};
    const QnPlanar* plane = RawPlane(image);
    if (plane == nullptr) return;
    int64_t x0 = std::min(points[0].x, points[2].x), x1 = std::max(points[0].x, points[2].x);
    int64_t y0 = std::min(points[0].y, points[2].y), y1 = std::max(points[0].y, points[2].y);
    if (x1 - x0 < 3) {
        x0 -= 1;
        x1 += 2;
    }
    if (y1 - y0 < 3) {
        y0 -= 1;
        y1 += 2;
    }
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, plane->width - 1);
    y1 = std::min<int64_t>(y1, plane->height - 1);
    Accumulator acc;
    if (x0 <= x1)
        for (int64_t y = y0; y <= y1; ++y)
            acc.AddRow(*plane, black, static_cast<int32_t>(y), static_cast<int32_t>(x0),
                       static_cast<int32_t>(x1));
    acc.Store(averages);
}

bool QnUserParameter::AverageQuadrilateral(QnGrayAverages* averages, IQnImage* image,
                                           const uint16_t black[4], const QnPointT<int> points[4]) {
    *averages = QnGrayAverages{};
    const Point* P = points;
    // 1. The top corner d and the corner e found by the x scan.
    int d = 0, e = 0;
    if (P[1].y < P[0].y) {
        d = 1;
        e = 0;
    } else {
        e = P[1].x < P[0].x ? 1 : 0;
    }
    for (int k = 2; k <= 3; ++k) {
        if (P[k].y < P[d].y)
            d = k;
        else if (P[k].x < P[e].x)
            e = k;
    }
    // 2. They must be neighbours on the outline.
    if (e == d || ((e - d) & 1) == 0) return false;
    const QnPlanar* plane = RawPlane(image);
    if (plane == nullptr) return true;  // nothing to average: no sample anywhere

    // 3.
    const Point T = P[d];
    const Point A = P[e];
    const Point Bo = P[(d + 2) & 3];
    const Point C = P[(e + 2) & 3];

    // 4. Rows and columns, kept on the plane.
    const int64_t rowFirst = std::max<int64_t>(T.y, 0);
    const int64_t rowLast = std::min<int64_t>(Bo.y, plane->height - 1);
    const int64_t columnFirst = std::max<int64_t>(A.x, 0);
    const int64_t columnLast = std::min<int64_t>(C.x, plane->width - 1);

    // 5. Each column between the upper and the lower boundary.
    Accumulator acc;
    if (rowFirst <= rowLast) {
        for (int64_t i = columnFirst; i <= columnLast; ++i) {
            const int64_t yU = i < T.x ? EdgeY(A, T, i, true) : EdgeY(T, C, i, true);
            const int64_t yL = i < Bo.x ? EdgeY(A, Bo, i, false) : EdgeY(Bo, C, i, false);
            const int64_t from = std::max(rowFirst, yU);
            const int64_t to = std::min(rowLast, yL);
            for (int64_t r = from; r <= to; ++r)
                acc.AddRow(*plane, black, static_cast<int32_t>(r), static_cast<int32_t>(i),
                           static_cast<int32_t>(i));
        }
    }
    acc.Store(averages);
    return true;
}

void QnUserParameter::AverageGrayRegion(QnGrayAverages* averages, IQnImage* image,
                                        const uint16_t black[4], const QnPointT<int> points[4]) {
    // The quadrilateral is worth trying only when the corners are not those of
    // an axis-aligned rectangle walked from corner 0: its first edge not
    // vertical or its last edge not horizontal.
    const bool tilted = std::llabs(static_cast<long long>(points[0].x) - points[1].x) > 5 ||
                        std::llabs(static_cast<long long>(points[0].y) - points[3].y) > 5;
    if (tilted && AverageQuadrilateral(averages, image, black, points)) return;
    AverageRectangle(averages, image, black, points);
}

void QnUserParameter::ComputeGrayPointGains(IQnImage* image, const Property* record, float* red,
                                            float* blue, const QnPointT<int> points[4]) {
    float redGain = 1.0f, blueGain = 1.0f;
    if (record != nullptr && points != nullptr) {
        const int32_t* c = record->cfaPattern;

        // 7. The camera's as-shot gains.
        float fR = 1.0f, fB = 1.0f;
        if (record->modelId != 0) {
            for (int k = 0; k < 4; ++k) {
                if (c[k] == 0) fR = static_cast<float>(record->wbLevelsPrimary[k]) / 1024.0f;
                if (c[k] == 2) fB = static_cast<float>(record->wbLevelsPrimary[k]) / 1024.0f;
            }
        } else {
            fR = static_cast<float>(record->wbLevelsPrimaryRgb[0]) / 1024.0f;
            fB = static_cast<float>(record->wbLevelsPrimaryRgb[2]) / 1024.0f;
        }

        // 1 to 3. The region's averages.
        QnGrayAverages averages;
        AverageGrayRegion(&averages, image, record->channelLevels, points);
        const float* a = averages.value;
        // A position without a sample has no average: nothing was measured, so
        // the camera's own balance stays.
        bool measured = true;
        for (int i = 0; i < 4; ++i) measured = measured && averages.count[i] > 0;

        // 4. Red, green and blue by the filter pattern.
        float R = 1.0f, G = 1.0f, B = 1.0f;
        if (c[0] == 1 && c[1] == 0 && c[2] == 2 && c[3] == 1) {
            R = a[1];
            G = (a[0] + a[3]) * 0.5f;
            B = a[2];
        } else if (c[0] == 0 && c[1] == 1 && c[2] == 1 && c[3] == 2) {
            R = a[0];
            G = (a[1] + a[2]) * 0.5f;
            B = a[3];
        } else if (c[0] == 11 && c[1] == 0 && c[2] == 2 && c[3] == 1) {
            int32_t m[12];
            for (int i = 0; i < 9; ++i) m[i] = record->colorMatrix[i];
            for (int i = 0; i < 3; ++i) m[9 + i] = record->matrixColumn[i];
            R = (m[0] * a[1] + m[1] * a[3] + m[2] * a[2] + m[9] * a[0]) / 1024.0f;
            G = (m[3] * a[1] + m[4] * a[3] + m[5] * a[2] + m[10] * a[0]) / 1024.0f;
            B = (m[6] * a[1] + m[7] * a[3] + m[8] * a[2] + m[11] * a[0]) / 1024.0f;
        }

        // 5. Candidate gains.
        float gR = R != 0.0f ? G / R : 32.0f;
        float gB = B != 0.0f ? G / B : 32.0f;
        gR = std::clamp(gR, 0.1f, 32.0f);
        gB = std::clamp(gB, 0.1f, 32.0f);

        // 6. How far the region's brightness can be trusted.
        const float Y = 0.3f * R + 0.6f * G + 0.1f * B;
        float w;
        if (Y < 300.0f)
            w = Y * 0.0033333334f;
        else if (Y <= 7000.0f)
            w = 1.0f;
        else
            w = (7000.0f - Y) * 0.00011272686f + 1.0f;
        w = std::clamp(w, 0.0f, 1.0f);
        if (!measured) w = 0.0f;

        // 8.
        redGain = std::clamp(fR * (1.0f - w) + gR * w, 0.2f, 5.0f);
        blueGain = std::clamp(fB * (1.0f - w) + gB * w, 0.2f, 5.0f);
    }
    if (red != nullptr) *red = redGain;
    if (blue != nullptr) *blue = blueGain;
}

}  // namespace vexo_quenor
