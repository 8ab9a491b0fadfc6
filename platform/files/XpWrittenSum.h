#pragma once

#include <cstddef>
#include <cstdint>

// A sum over a file's bytes, each weighted by its position, modulo the prime 2^61 - 1: the byte
// at i counts b * 256^(i % 4) * base^(i / 4) (the file read as little-endian 32-bit words, the
// coefficients of a polynomial in base), with a base drawn at random for each file. Unlike a
// running hash of the stream it follows a writer that seeks back and writes over what it wrote
// (a header patched at the end), and writers that put pieces anywhere in any order: the old
// bytes' share leaves the sum, the new one enters it, and a zero byte counts nothing. Two
// contents of n bytes give the same sum for at most n/4 of the 2^61 bases.
class XpWrittenSum {
public:
    static constexpr uint64_t kPrime = (uint64_t{1} << 61) - 1;

    // base: 2 to kPrime - 2.
    explicit XpWrittenSum(uint64_t base);
    // A base drawn from the system's random device.
    static uint64_t RandomBase();

    uint64_t Base() const { return m_base; }

    // The share of n bytes that stand at position at. Runs at memory speed: whole words are
    // taken a block at a time against the powers of the base kept here.
    uint64_t ShareOf(const void* bytes, uint64_t n, uint64_t at) const;

    static uint64_t Add(uint64_t a, uint64_t b)
    {
        const uint64_t s = a + b;
        return s >= kPrime ? s - kPrime : s;
    }
    static uint64_t Subtract(uint64_t a, uint64_t b) { return a >= b ? a - b : a + kPrime - b; }

    // Words a block holds.
    static constexpr size_t kBlockWords = 512;

private:
    uint64_t PowerOf(uint64_t exponent) const;

    uint64_t m_base;
    // base^0 ... base^(kBlockWords - 1), then base^kBlockWords.
    uint64_t m_powers[kBlockWords];
    uint64_t m_blockPower;
};

// What a file should hold: the sum of its bytes for a base, and its size.
struct XpWrittenTotal {
    uint64_t base = 2;
    uint64_t sum = 0;
    uint64_t size = 0;
};
