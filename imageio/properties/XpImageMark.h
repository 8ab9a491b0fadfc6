// A mark of a picture's image as its file stores it: the length of the image
// data (a JPEG's scan, a TIFF's strips or tiles, a raw file's sensor data)
// and a digest of a few fixed blocks of it. Programs that rewrite tags (a
// clock correction, a rename by date, a rating) leave these bytes as they
// were, so the mark stays with the picture through them, while two pictures
// of one burst, of one size and one second, have marks of their own. It is
// read with a few small reads, never the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct XpImageMark {
    uint64_t length = 0;  // bytes of image data; 0: the file gives no mark
    uint64_t digest = 0;
    bool Known() const { return length != 0; }
    bool operator==(const XpImageMark& other) const = default;
};

// A run of image data in a file, in the order the image reads it.
struct XpImageSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Bytes of the file: exactly `count` at `offset`, false when they cannot be read.
using XpImageBytes = std::function<bool(uint64_t offset, void* buffer, size_t count)>;

// The mark of the image data the spans hold: the first, middle and last
// kXpImageMarkBlock bytes of their joined data (all of it when shorter).
// Unknown when there is no data or a block cannot be read.
constexpr size_t kXpImageMarkBlock = 4096;
XpImageMark XpMarkImageData(const std::vector<XpImageSpan>& spans, const XpImageBytes& read);
