/*
 * Scales 32-bit pixel maps by nearest neighbour, optionally with a quarter or half turn, or around
 * pixels that a byte mask protects. The whole-map functions first check both maps and return
 * without writing if either is unfit. They then walk the destination top to bottom, with one
 * stepper choosing the source row or column for each destination row and a second one choosing the
 * pixel within it. When enlarging, neighbouring destination rows often select the same source
 * line, so the finished row above is reused; rows must therefore be produced in order.
 */
#include "document/document/BfNearestResize.h"

#include <cstring>

#include "document/document/BfDocument.h"

namespace {

// destination k of n takes source floor(k x m / n), without a division per step.
class Stepper {
public:
    // n must be positive, since both the quotient and the remainder divide by it; callers reject
    // empty sizes first.
    Stepper(long m, long n) : m_step(m / n), m_remainder(m % n), m_n(n) {}
    long Position() const { return m_position; }
    void Next() {
        m_position += m_step;
        m_accumulated += m_remainder;
        // Both the running remainder and the added one are below n, so their sum is below 2n and
        // one subtraction is enough. With m = 5 and n = 3 the step is 1 and the remainder 2:
        // positions run 0, 1, 3, matching floor(5k / 3).
        if (m_accumulated >= m_n) {
            m_accumulated -= m_n;
            ++m_position;
        }
    }

private:
    long m_step, m_remainder, m_n;
    long m_position = 0;
    long m_accumulated = 0;
};

bool Usable(const XpPixmapBase* pixmap) {
    if (!pixmap || !pixmap->GetData() || pixmap->GetWidth() <= 0 || pixmap->GetHeight() <= 0)
        return false;
    // The size is multiplied as size_t so that large dimensions do not overflow a long. Row
    // arithmetic relies on this check, because it takes width x 4 bytes as the distance between
    // rows.
    return pixmap->GetDataSize() >= size_t(pixmap->GetWidth()) * size_t(pixmap->GetHeight()) * 4 &&
           pixmap->GetBitsPerPixel(0) == 32;
}

uint32_t* Row(XpPixmapBase* pixmap, long y) {
    return reinterpret_cast<uint32_t*>(pixmap->GetData()) + size_t(y) * size_t(pixmap->GetWidth());
}
const uint32_t* Row(const XpPixmapBase* pixmap, long y) {
    return reinterpret_cast<const uint32_t*>(pixmap->GetData()) +
           size_t(y) * size_t(pixmap->GetWidth());
}

// Destination row y takes source column `column` (of sw x sh), read along
// its length forward (x maps to source row floor(x sh / dw)) or backward.
void SampleColumn(uint32_t* to, long dw, const XpPixmapBase* source, long column, bool backward) {
    const long sw = source->GetWidth(), sh = source->GetHeight();
    const uint32_t* base = reinterpret_cast<const uint32_t*>(source->GetData());
    Stepper s(sh, dw);
    for (long x = 0; x < dw; ++x, s.Next()) {
        // With sh = 4 and dw = 2 the stepper gives 0, 2, so a backward read takes rows 3, 1.
        const long row = backward ? sh - 1 - s.Position() : s.Position();
        to[x] = base[size_t(row) * size_t(sw) + size_t(column)];
    }
}

bool Ready(XpPixmapBase* destination, const XpPixmapBase* source) {
    return Usable(destination) && Usable(source);
}

}  // namespace

void BfResizeRowNearest(const uint8_t* filled, int64_t filledLength,
                        const uint32_t* destinationStart, uint32_t* destinationRow,
                        const uint32_t* sourceRow, long sourceWidth, long destinationWidth,
                        bool honour) {
    if (destinationWidth <= 0 || sourceWidth <= 0) return;
    Stepper s(sourceWidth, destinationWidth);
    const bool masked = honour && filled != nullptr;
    // Pointer subtraction already counts pixels, so this is the mask index of the row's first
    // pixel. Both pointers must lie in the same pixel buffer.
    int64_t index = int64_t(destinationRow - destinationStart);
    for (long x = 0; x < destinationWidth; ++x, ++index, s.Next()) {
        // Only the value 1 protects a pixel; other values, and indices past the end of the mask,
        // are overwritten. Skipping still advances the stepper, so later pixels keep their proper
        // source positions.
        if (masked && index >= 0 && index < filledLength && filled[index] == 1) continue;
        destinationRow[x] = sourceRow[s.Position()];
    }
}

void BfResizePixmapNearest(XpPixmapBase* destination, const XpPixmapBase* source, bool repeat) {
    if (!Ready(destination, source)) return;
    const long dw = destination->GetWidth(), dh = destination->GetHeight();
    const long sw = source->GetWidth(), sh = source->GetHeight();
    Stepper rows(sh, dh);
    // No position is negative, so the first row is always sampled and to - dw never points before
    // the buffer.
    long previous = -1;
    for (long y = 0; y < dh; ++y, rows.Next()) {
        uint32_t* to = Row(destination, y);
        if (rows.Position() == previous) {
            // Equal widths give a step of 1 with no remainder, so this copies the row above pixel
            // by pixel, with the same result as the memcpy branch.
            if (repeat)
                BfResizeRowNearest(nullptr, 0, to, to, to - dw, dw, dw, false);
            else
                std::memcpy(to, to - dw, size_t(dw) * 4);
            continue;
        }
        previous = rows.Position();
        BfResizeRowNearest(nullptr, 0, to, to, Row(source, previous), sw, dw, false);
    }
}

void BfResizePixmapNearestRight90(XpPixmapBase* destination, const XpPixmapBase* source) {
    if (!Ready(destination, source)) return;
    const long dw = destination->GetWidth(), dh = destination->GetHeight();
    // A quarter turn swaps the axes: destination height spans source width, and destination width
    // spans source height.
    Stepper columns(source->GetWidth(), dh);
    long previous = -1;
    for (long y = 0; y < dh; ++y, columns.Next()) {
        uint32_t* to = Row(destination, y);
        if (columns.Position() == previous) {
            std::memcpy(to, to - dw, size_t(dw) * 4);
            continue;
        }
        previous = columns.Position();
        // Clockwise, the leftmost source column becomes the top row, read from the bottom up so
        // that the source's bottom-left pixel lands at top left.
        SampleColumn(to, dw, source, previous, true);
    }
}

void BfResizePixmapNearestLeft90(XpPixmapBase* destination, const XpPixmapBase* source) {
    if (!Ready(destination, source)) return;
    const long dw = destination->GetWidth(), dh = destination->GetHeight();
    const long sw = source->GetWidth();
    Stepper columns(sw, dh);
    long previous = -1;
    for (long y = 0; y < dh; ++y, columns.Next()) {
        uint32_t* to = Row(destination, y);
        if (columns.Position() == previous) {
            std::memcpy(to, to - dw, size_t(dw) * 4);
            continue;
        }
        previous = columns.Position();
        // Anticlockwise, columns are taken from the right edge and read top down. With sw = 4 and
        // dh = 2 the stepper gives 0, 2, which selects columns 3, 1.
        SampleColumn(to, dw, source, sw - 1 - previous, false);
    }
}

void BfResizePixmapNearest180(XpPixmapBase* destination, const XpPixmapBase* source) {
    if (!Ready(destination, source)) return;
    const long dw = destination->GetWidth(), dh = destination->GetHeight();
    const long sw = source->GetWidth(), sh = source->GetHeight();
    Stepper rows(sh, dh);
    long previous = -1;
    for (long y = 0; y < dh; ++y, rows.Next()) {
        uint32_t* to = Row(destination, y);
        if (rows.Position() == previous) {
            std::memcpy(to, to - dw, size_t(dw) * 4);
            continue;
        }
        previous = rows.Position();
        // A half turn mirrors both axes: the row is counted from the bottom here, and the column
        // from the right in the loop below.
        const uint32_t* from = Row(source, sh - 1 - previous);
        Stepper s(sw, dw);
        for (long x = 0; x < dw; ++x, s.Next()) to[x] = from[sw - 1 - s.Position()];
    }
}

void BfResizePixmapNearestRotated(XpPixmapBase* destination, const XpPixmapBase* source,
                                  int32_t rotation, bool repeat) {
    // The repeat flag matters only for the unturned case; the turned forms always copy repeated
    // rows with memcpy.
    switch (rotation) {
        case 1:
            BfResizePixmapNearestLeft90(destination, source);
            break;
        case 2:
            BfResizePixmapNearest180(destination, source);
            break;
        case 3:
            BfResizePixmapNearestRight90(destination, source);
            break;
        default:
            BfResizePixmapNearest(destination, source, repeat);
            break;
    }
}

void BfResizePixmapNearestMasked(const uint8_t* filled, int64_t filledLength,
                                 XpPixmapBase* destination, const XpPixmapBase* source,
                                 bool honour) {
    if (!Ready(destination, source)) return;
    const long dw = destination->GetWidth(), dh = destination->GetHeight();
    const long sw = source->GetWidth(), sh = source->GetHeight();
    const uint32_t* start = Row(destination, 0);
    Stepper rows(sh, dh);
    long previous = -1;
    for (long y = 0; y < dh; ++y, rows.Next()) {
        uint32_t* to = Row(destination, y);
        if (rows.Position() == previous) {
            // The row above holds the enlargement wherever it was not filled;
            // where it was, its pixel is a tile's, so sample afresh there.
            if (honour) {
                const uint32_t* above = to - dw;
                const int64_t base = int64_t(to - start);
                Stepper s(sw, dw);
                const uint32_t* from = Row(source, previous);
                for (long x = 0; x < dw; ++x, s.Next()) {
                    const int64_t index = base + x;
                    if (filled && index < filledLength && filled[index] == 1) continue;
                    // Not negative, because a repeated row is never the first. With dw = 4, the
                    // pixel at x = 1, y = 1 has index 5 and the one above it index 1.
                    const int64_t indexAbove = index - dw;
                    const bool aboveFilled =
                        filled && indexAbove < filledLength && filled[indexAbove] == 1;
                    // The mask test here must match the one in BfResizeRowNearest, or a pixel left
                    // untouched above would be copied down as if it were enlarged source.
                    to[x] = aboveFilled ? from[s.Position()] : above[x];
                }
            } else {
                std::memcpy(to, to - dw, size_t(dw) * 4);
            }
            continue;
        }
        previous = rows.Position();
        BfResizeRowNearest(filled, filledLength, start, to, Row(source, previous), sw, dw, honour);
    }
}

void BfResizePixmapNearestMasked(BfDocument* document, XpPixmapBase* destination,
                                 const XpPixmapBase* source, bool honour) {
    // Without a document there is no mask, so every destination pixel is written even when honour
    // is set.
    if (!document) {
        BfResizePixmapNearestMasked(nullptr, 0, destination, source, honour);
        return;
    }
    // The resize runs inside the callback, so the map pointer and its length are used only there
    // and not kept.
    document->WithFilledMap([&](const uint8_t* filled, int64_t length) {
        BfResizePixmapNearestMasked(filled, length, destination, source, honour);
    });
}
