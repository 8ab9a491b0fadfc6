#include "imageio/properties/XpImageMark.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>

namespace {

// Rows sampled down a picture: at least one in every band of 1/32 of its
// height, two where the budget reads that many rows whole.
constexpr uint64_t kLeastRows = 32;
constexpr uint64_t kRows = 64;
// Data no longer than the budget is read whole, when it lies in no more
// than this many spans.
constexpr size_t kMaxWholeSpans = 128;
// A picture with more tile columns than sampled rows reads a few tiles a row.
constexpr uint64_t kMaxTilesPerRow = 4;
constexpr size_t kChunk = 64 * 1024;

using Pieces = std::vector<XpImageSpan>;

// Adds a run of the file to read. A run that starts inside or at the end of
// the one before is cut or joined to it: the bytes digested stay the same
// for every file that holds the same picture, the reads fewer.
void Add(Pieces* pieces, uint64_t offset, uint64_t length)
{
    if (!pieces->empty()) {
        XpImageSpan& last = pieces->back();
        const uint64_t end = last.offset + last.length;
        if (offset >= last.offset && offset <= end) {
            if (offset + length > end) last.length = offset + length - last.offset;
            return;
        }
    }
    if (length != 0) pieces->push_back({offset, length});
}

// Where a run of `piece` bytes starts in a row of `row` bytes for the i-th
// sampled row: across the row and back, so that every part of it is read
// within a few sampled rows.
uint64_t Sweep(uint64_t i, uint64_t row, uint64_t piece)
{
    const uint64_t runs = (row + piece - 1) / piece;
    return (i % runs) * (row - piece) / (runs - 1);
}

// The runs of a picture whose spans hold its rows as the layout says; false
// when they do not.
bool PlanRows(const std::vector<XpImageSpan>& spans, const XpImageLayout& layout, size_t budget, Pieces* pieces)
{
    const uint64_t width = layout.width, height = layout.height, planes = layout.planes;
    if (width == 0 || height == 0 || planes == 0 || planes > spans.size()) return false;
    const bool tiled = layout.tileWidth != 0 || layout.tileHeight != 0;
    if (tiled && (layout.tileWidth == 0 || layout.tileHeight == 0)) return false;
    const uint64_t rowsPer = tiled ? layout.tileHeight
                             : layout.rowsPerStrip == 0 ? height
                                                        : std::min<uint64_t>(layout.rowsPerStrip, height);
    const uint64_t across = tiled ? (width + layout.tileWidth - 1) / layout.tileWidth : 1;
    const uint64_t down = (height + rowsPer - 1) / rowsPer;
    if (across > spans.size() || down > spans.size() || across * down * planes != spans.size()) return false;
    const uint64_t perPlane = across * down;

    // Uncompressed strips: as many rows as the budget reads whole, within
    // the least and the most; each row its share of the budget.
    uint64_t rows = kRows;
    if (!tiled && layout.rowBytes != 0)
        rows = std::clamp<uint64_t>(budget / planes / layout.rowBytes, kLeastRows, kRows);
    rows = std::min(rows, height);
    const uint64_t tiles = tiled ? std::min((across + rows - 1) / rows, kMaxTilesPerRow) : 1;
    const uint64_t piece = std::max<uint64_t>(1, budget / (rows * planes * tiles));
    for (uint64_t plane = 0; plane < planes; ++plane) {
        for (uint64_t i = 0; i < rows; ++i) {
            const uint64_t y = (2 * i + 1) * height / (2 * rows);
            const uint64_t band = y / rowsPer, r = y % rowsPer;
            const uint64_t rowsIn = tiled ? rowsPer : std::min(rowsPer, height - band * rowsPer);
            for (uint64_t t = 0; t < tiles; ++t) {
                const uint64_t column = tiled ? (i * tiles + t) % across : 0;
                const XpImageSpan& span = spans[plane * perPlane + band * across + column];
                uint64_t start = 0;
                if (const uint64_t row = layout.rowBytes; row != 0) {
                    // Samples as they are: the row where it lies.
                    if (row > span.length || r > span.length / row) return false;
                    start = r * row + (row > piece ? Sweep(i, row, piece) : 0);
                    if (start >= span.length) return false;
                } else if (span.length > piece) {
                    // Compressed: where the row's share of the strip or tile puts it.
                    start = static_cast<uint64_t>(static_cast<unsigned __int128>(span.length) * r / rowsIn);
                    start = std::min(start, span.length - piece);
                }
                Add(pieces, span.offset + start, std::min(piece, span.length - start));
            }
        }
    }
    return true;
}

// Runs spread evenly over the spans joined, the first at their start and
// the last at their end.
void PlanStream(const std::vector<XpImageSpan>& spans, uint64_t total, size_t budget, Pieces* pieces)
{
    const uint64_t piece = std::min<uint64_t>(total, std::max<uint64_t>(1, budget / kRows));
    size_t index = 0;
    uint64_t spanStart = 0;  // where spans[index] starts in the joined data
    for (uint64_t j = 0; j < kRows; ++j) {
        uint64_t at = j * (total - piece) / (kRows - 1);
        uint64_t left = piece;
        while (left > 0 && index < spans.size()) {
            const XpImageSpan& span = spans[index];
            if (at >= spanStart + span.length) {
                spanStart += span.length;
                ++index;
                continue;
            }
            const uint64_t within = at - spanStart;
            const uint64_t n = std::min(left, span.length - within);
            Add(pieces, span.offset + within, n);
            at += n;
            left -= n;
        }
    }
}

struct StateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

bool Update(XXH3_state_t* state, uint64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    return XXH3_64bits_update(state, bytes, sizeof bytes) == XXH_OK;
}

}  // namespace

XpImageMark XpMarkImageData(const std::vector<XpImageSpan>& spans, const XpImageLayout& layout,
                            const XpImageBytes& read, size_t budget, const XpImageAhead& ahead)
{
    uint64_t total = 0;
    for (const XpImageSpan& span : spans) {
        if (span.length > UINT64_MAX - total || span.length > UINT64_MAX - span.offset) return {};
        total += span.length;
    }
    if (total == 0) return {};

    // What is read follows from the spans' lengths and the layout alone,
    // never from where the spans lie, which a tag editor may change.
    Pieces pieces;
    if (total <= budget && spans.size() <= kMaxWholeSpans) {
        for (const XpImageSpan& span : spans) Add(&pieces, span.offset, span.length);
    } else if (layout.width == 0 || !PlanRows(spans, layout, budget, &pieces)) {
        pieces.clear();
        PlanStream(spans, total, budget, &pieces);
    }
    const bool compressed = layout.rowBytes == 0;
    if (ahead && pieces.size() > 1) ahead(pieces);

    const std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK || !Update(state.get(), total)) return {};
    // The byte count of each compressed strip or tile, which its content sets.
    if (compressed && spans.size() > 1)
        for (const XpImageSpan& span : spans)
            if (!Update(state.get(), span.length)) return {};
    uint64_t longest = 0;
    for (const XpImageSpan& p : pieces) longest = std::max(longest, p.length);
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(longest, kChunk)));
    for (const XpImageSpan& p : pieces) {
        for (uint64_t done = 0; done < p.length;) {
            const size_t n = size_t(std::min<uint64_t>(p.length - done, buffer.size()));
            if (!read(p.offset + done, buffer.data(), n) || XXH3_64bits_update(state.get(), buffer.data(), n) != XXH_OK)
                return {};
            done += n;
        }
    }
    XpImageMark mark;
    mark.length = total;
    mark.digest = XXH3_64bits_digest(state.get());
    return mark;
}
