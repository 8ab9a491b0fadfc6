/*
 * Decodes a stream of prefix-coded differences into a full 16-bit image. Every difference is added
 * to one running predictor that carries over from column to column, so values must be taken
 * strictly in stream order. The bit reader looks ahead in a 64-bit window and returns false at the
 * end, which stops the decoding loops. The border is copied from the active area, so that step
 * comes last.
 */
#include "quenor/container/QnFirstVersionDecoder.h"

#include <algorithm>
#include <bit>

namespace vexo_quenor {

namespace {

constexpr int32_t kBorder = 4;
constexpr int32_t kActiveTop = kBorder;
constexpr int32_t kActiveBottom = kQnFirstVersionRawHeight - kBorder;  // exclusive
constexpr int32_t kActiveLeft = kBorder;
constexpr int32_t kActiveRight = kQnFirstVersionRawWidth - kBorder;  // exclusive
// Differences that only prime the predictor.
constexpr int32_t kLeadIn = kQnFirstVersionRawHeight;
// Each column is coded as two runs (even rows, odd rows) of 1304, of which 1300 are stored.
constexpr int32_t kRunLength = 1304;
constexpr int32_t kRunStored = (kActiveBottom - kActiveTop) / 2;
constexpr int32_t kPairLength = 4 * kRunLength;
// The longest valid code has 14 leading zeros: 15 prefix bits plus 16 extra bits, 31 in all,
// within the 57 or more bits Fill provides before the file ends.
constexpr int32_t kEndZeros = 15;

}  // namespace

void QnFirstVersionBitReader::Fill() {
    // A whole byte fits only while at most 56 bits are held. Bits below the held ones stay zero,
    // so after the last byte the window is padded with zeros.
    while (bits_ <= 56 && !end_) {
        const int c = std::getc(source_);
        if (c == EOF) {
            end_ = true;
            break;
        }
        window_ |= static_cast<uint64_t>(c) << (56 - bits_);
        bits_ += 8;
    }
}

bool QnFirstVersionBitReader::Next(int32_t* difference) {
    Fill();
    const int32_t zeros = std::min(std::countl_zero(window_), 64);
    // An exhausted window is all zeros and ends here just as the marker does. Nothing is consumed,
    // so a further call returns false again.
    if (zeros >= kEndZeros) return false;
    int32_t prefix;
    int32_t extra;
    if (zeros == 0) {
        // 10 + 2 bits, or 11x.
        if ((window_ >> 62) == 0b10) {
            prefix = 2;
            extra = 2;
        } else {
            prefix = 3;
            extra = 0;
        }
    } else if (zeros == 1) {
        // 011, or 010 + 3 bits.
        prefix = 3;
        extra = (window_ >> 61) == 0b011 ? 0 : 3;
    } else {
        prefix = zeros + 1;
        extra = zeros + 2;
    }
    const int32_t length = prefix + extra;
    if (length > bits_) return false;  // the file ends inside this code
    const uint32_t code = static_cast<uint32_t>(window_ >> (64 - length));
    window_ <<= length;
    bits_ -= length;
    if (extra == 0) {
        // 011 -> 0, 111 -> +1, 110 -> -1.
        *difference = code == 0b011 ? 0 : (code == 0b111 ? 1 : -1);
        return true;
    }
    // With extra = 3, the code 010 100 gives v = 4 and the difference 4, while 010 011 gives v = 3
    // and the difference 3 - 7 = -4.
    const int32_t v = static_cast<int32_t>(code & ((1u << extra) - 1));
    *difference = (v >> (extra - 1)) != 0 ? v : v - ((1 << extra) - 1);
    return true;
}

error QnDecodeFirstVersionRaw(FILE* source, uint32_t offset, uint16_t* samples) {
    if (source == nullptr || samples == nullptr) return kQnErrMissingObject;
    // Done before the source is examined, so the samples are defined even when a later check
    // fails.
    std::fill(samples, samples + kQnFirstVersionRawSamples, kQnFirstVersionFillSample);
    if (std::fseek(source, 0, SEEK_END) != 0) return kQnErrMissingObject;
    const long size = std::ftell(source);
    if (size < 0 || static_cast<uint64_t>(size) < offset) return kQnErrMissingObject;
    if (std::fseek(source, static_cast<long>(offset), SEEK_SET) != 0) return kQnErrMissingObject;

    QnFirstVersionBitReader reader(source);
    uint16_t predictor = 0;
    int32_t d = 0;
    bool more = true;
    for (int32_t i = 0; i < kLeadIn && more; ++i) {
        more = reader.Next(&d);
        if (more) predictor = static_cast<uint16_t>(predictor + d);
    }
    // Pairs of columns from the right edge of the active area down to columns 1 and 0; the
    // border columns they reach are replaced by the replication below.
    for (int32_t column = kActiveRight - 1; column >= 1 && more; column -= 2) {
        for (int32_t k = 0; k < kPairLength && more; ++k) {
            more = reader.Next(&d);
            if (!more) break;
            // Added before the skip below, because the last 4 values of a run still move the
            // predictor for what follows. The sum wraps at 16 bits: one just below zero becomes a
            // value near 65535 and is stored as 16384.
            predictor = static_cast<uint16_t>(predictor + d);
            const int32_t run = k / kRunLength;
            const int32_t j = k % kRunLength;
            if (j >= kRunStored) continue;
            const int32_t x = column - run / 2;
            // For k = 1309, run is 1 and j is 5, so x = column and y = 4 + 10 + 1 = 15.
            const int32_t y = kActiveTop + 2 * j + run % 2;
            samples[static_cast<size_t>(y) * kQnFirstVersionRawWidth + x] =
                predictor <= 4096 ? static_cast<uint16_t>(4 * predictor) : uint16_t{16384};
        }
    }
    // Whatever follows is read and dropped; the loop ends with the file.
    while (more) more = reader.Next(&d);

    // The border repeats the nearest active sample of the same row and column parity.
    for (int32_t y = kActiveTop; y < kActiveBottom; ++y) {
        uint16_t* row = samples + static_cast<size_t>(y) * kQnFirstVersionRawWidth;
        // The sides go first so that the whole-row copies below also fill the corners.
        for (int32_t x = 0; x < kActiveLeft; ++x) row[x] = row[kActiveLeft + x % 2];
        for (int32_t x = kActiveRight; x < kQnFirstVersionRawWidth; ++x)
            row[x] = row[kActiveRight - 2 + x % 2];
    }
    for (int32_t y = 0; y < kActiveTop; ++y) {
        std::copy_n(samples + static_cast<size_t>(kActiveTop + y % 2) * kQnFirstVersionRawWidth,
                    kQnFirstVersionRawWidth,
                    samples + static_cast<size_t>(y) * kQnFirstVersionRawWidth);
    }
    for (int32_t y = kActiveBottom; y < kQnFirstVersionRawHeight; ++y) {
        std::copy_n(
            samples + static_cast<size_t>(kActiveBottom - 2 + y % 2) * kQnFirstVersionRawWidth,
            kQnFirstVersionRawWidth, samples + static_cast<size_t>(y) * kQnFirstVersionRawWidth);
    }
    return kQnOk;
}

}  // namespace vexo_quenor
