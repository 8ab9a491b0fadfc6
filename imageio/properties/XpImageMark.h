// A mark of a picture's image as its file stores it: the length of the image
// data (a JPEG's scans, a TIFF's strips or tiles, a raw file's sensor data)
// and a 64-bit digest of samples of it: all of it up to 1 MiB (in at most
// 128 strips or tiles), else runs of at most 1 MiB in all, a few dozen
// reads, never the whole file.
//
// What keeps it: programs that rewrite only tags (a clock corrected, a
// rename by date, a rating or a date written in) leave the image data's
// bytes as they were; where they move the data within the file, the runs
// move with it, for they are found from the data's layout alone.
//
// What it tells apart. The runs follow rows spread evenly down the picture,
// at least one in every band of 1/32 of its height:
// - Samples stored as they are (an uncompressed TIFF, chunky or planar, in
//   strips, of any depth; a raw file's sensor rows): as many rows as 1 MiB
//   holds whole, from 32 to 64, each read whole with the rows after it up
//   to its share (where rows are short), in every plane. Two pictures that
//   differ in any part of a band of rows 1/32 of the height tall (a product
//   on a white ground, a line of a page, the inside of a mount), get marks
//   of their own, up to rows of 32 KiB (8-bit RGB 10,922 pixels wide, 16-bit
//   RGB 5,461). A wider row is read in a part that moves across the width
//   from one sampled row to the next: a band of rows that differs across
//   the width, or of columns 1/32 wide that differs down the picture, tells.
// - Tiles: from 64 rows, the part of the row and the rows after it in one
//   tile, the tile columns taken in turn: a band of rows that differs
//   across the width, or of columns that differs down the picture, tells.
// - Compressed strips or tiles (LZW, deflate, PackBits, JPEG): the byte
//   count of each, which a change of its content all but always changes
//   (the codes after a change shift), and from each of 64 rows a run where
//   its share of its strip or tile puts it.
// - A JPEG's scans, and data of a layout the reader does not take: 64 runs
//   spread evenly from its start to its end. A change in a band recodes the
//   band, all but always to another number of bits: what follows moves
//   (without restart markers to another bit alignment, up to the end; with
//   them whole intervals move to other places, the last ones ending where
//   they did) or the length changes. A change coded in the very same length
//   is seen where a run lies on it, one each 1/64 of the data.
//
// What it cannot tell: pictures that differ only between the runs (a few
// pixels, a band thinner than 1/32 of the picture, in rows wider than their
// share or in tiles a patch the moving parts pass by, a change a compressed
// picture codes in the very same length in every strip, tile or restart
// interval it touches and that no run lies on), and, once in 2^64, two
// images whose runs digest alike. Copies of one image data have one mark
// whatever their tags: that is its purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct XpImageMark {
    // The form of the marks this reader gives. A mark kept in a file in
    // another form was read another way and is never compared with these.
    static constexpr int kForm = 2;

    uint64_t length = 0;  // bytes of image data; 0: the file gives no mark
    uint64_t digest = 0;
    bool Known() const { return length != 0; }
    bool operator==(const XpImageMark& other) const = default;
};

// A run of image data in a file: one strip or tile, or a JPEG's scans.
struct XpImageSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// How the picture lies in its spans, as far as the samples need to know.
// A layout without a size (the default) reads the spans as one stream.
struct XpImageLayout {
    uint32_t width = 0;  // pixels
    uint32_t height = 0;
    uint32_t planes = 1;        // planes stored apart, each in its own spans, one after the other
    uint32_t rowsPerStrip = 0;  // strips: rows each holds (the last may hold fewer); 0: all
    uint32_t tileWidth = 0;     // tiles, in pixels (0: strips)
    uint32_t tileHeight = 0;
    // Bytes of one row of a strip, or of a tile, in one plane, where the
    // samples are stored as they are; 0: compressed.
    uint64_t rowBytes = 0;
};

// Bytes of the file: exactly `count` at `offset`, false when they cannot be read.
using XpImageBytes = std::function<bool(uint64_t offset, void* buffer, size_t count)>;

// Told the runs of the file a mark is about to read, in the order it reads
// them, before it reads any: a file that is not in memory may fetch them all
// at once rather than one after the other.
using XpImageAhead = std::function<void(const std::vector<XpImageSpan>& runs)>;

// The mark of the image data the spans hold, laid out as `layout` says,
// reading at most `budget` bytes of it. Spans that do not hold the layout's
// picture are read as one stream. Unknown when there is no data or a sample
// cannot be read.
constexpr size_t kXpImageMarkBudget = size_t{1} << 20;
XpImageMark XpMarkImageData(const std::vector<XpImageSpan>& spans, const XpImageLayout& layout,
                            const XpImageBytes& read, size_t budget = kXpImageMarkBudget,
                            const XpImageAhead& ahead = {});
