#pragma once

// The raw stream of a first-version KPX file: sample differences in a prefix code, written
// column by column, decoded into an uncompressed 3888 x 2608 image of 16-bit samples whose
// active area (3880 x 2600) is surrounded by a border of 4 replicated samples on every side.

#include <cstdint>
#include <cstdio>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

constexpr int32_t kQnFirstVersionRawWidth = 3888;
constexpr int32_t kQnFirstVersionRawHeight = 2608;
constexpr size_t kQnFirstVersionRawSamples =
    static_cast<size_t>(kQnFirstVersionRawWidth) * kQnFirstVersionRawHeight;
// What a sample holds where the stream gave nothing.
constexpr uint16_t kQnFirstVersionFillSample = 16380;

// Reads the prefix-coded differences from a stream, most significant bit first.
//
//   011 -> 0, 111 -> +1, 110 -> -1; 10 + 2 bits, 010 + 3 bits, then k zeros and a one
//   (k = 2 to 14) + k + 2 bits.
//
// With n extra bits v, the difference is v when v's top bit is set, else v - (2^n - 1).
class QnFirstVersionBitReader {
public:
    explicit QnFirstVersionBitReader(FILE* source) : source_(source) {}
    // The next difference; false at the end of the stream: fifteen zero bits in a row, or a
    // code the file ends inside of.
    bool Next(int32_t* difference);

private:
    void Fill();

    FILE* source_;
    uint64_t window_ = 0;  // the next bits, most significant first
    int32_t bits_ = 0;     // how many of them came from the file
    bool end_ = false;     // the file has no more bytes
};

// Decodes the stream that starts `offset` bytes into the source into `samples`
// (kQnFirstVersionRawSamples values, row-major). 0, or 1 when the source ends before the offset.
// The end of the stream is not an error: what it did not reach keeps kQnFirstVersionFillSample.
error QnDecodeFirstVersionRaw(FILE* source, uint32_t offset, uint16_t* samples);

}  // namespace vexo_quenor
