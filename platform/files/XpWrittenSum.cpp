#include "platform/files/XpWrittenSum.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

namespace {

constexpr uint64_t kPrime = XpWrittenSum::kPrime;

uint64_t MulMod(uint64_t a, uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    // 2^61 is 1 modulo the prime: the high part adds to the low one, twice at most.
    uint64_t folded = (static_cast<uint64_t>(product) & kPrime) + static_cast<uint64_t>(product >> 61);
    folded = (folded & kPrime) + (folded >> 61);
    return folded >= kPrime ? folded - kPrime : folded;
}

// A sum of products of 32-bit words and powers below the prime (each under 2^93, a block's
// under 2^103) brought below the prime: 2^64 is 8 modulo the prime.
uint64_t Reduce(unsigned __int128 x)
{
    const uint64_t low = static_cast<uint64_t>(x);
    const uint64_t high = static_cast<uint64_t>(x >> 64);
    uint64_t r = (low & kPrime) + (low >> 61) + (high << 3);
    r = (r & kPrime) + (r >> 61);
    return r >= kPrime ? r - kPrime : r;
}

uint32_t Word(const uint8_t* bytes)
{
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

// Sum of words[i] x powers[i] for i below count, modulo the prime.
uint64_t Dot(const uint8_t* words, const uint64_t* powers, size_t count)
{
    // Four running sums, so that the multiplications do not wait on one another's additions.
    unsigned __int128 a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        a0 += static_cast<unsigned __int128>(Word(words + 4 * i)) * powers[i];
        a1 += static_cast<unsigned __int128>(Word(words + 4 * i + 4)) * powers[i + 1];
        a2 += static_cast<unsigned __int128>(Word(words + 4 * i + 8)) * powers[i + 2];
        a3 += static_cast<unsigned __int128>(Word(words + 4 * i + 12)) * powers[i + 3];
    }
    // The last words of a count that is not a multiple of four: three at most.
    for (size_t left = count - i; left > 0; --left, ++i)
        a0 += static_cast<unsigned __int128>(Word(words + 4 * i)) * powers[i];
    return Reduce(a0 + a1 + a2 + a3);
}

}  // namespace

XpWrittenSum::XpWrittenSum(uint64_t base) : m_base(base)
{
    uint64_t power = 1;
    for (uint64_t& entry : m_powers) {
        entry = power;
        power = MulMod(power, base);
    }
    m_blockPower = power;
}

uint64_t XpWrittenSum::RandomBase()
{
    std::random_device device;
    const uint64_t bits = (uint64_t{device()} << 32) | device();
    return 2 + bits % (kPrime - 3);
}

uint64_t XpWrittenSum::PowerOf(uint64_t exponent) const
{
    uint64_t result = m_powers[exponent % kBlockWords];
    uint64_t square = m_blockPower;
    for (exponent /= kBlockWords; exponent != 0; exponent >>= 1, square = MulMod(square, square))
        if (exponent & 1) result = MulMod(result, square);
    return result;
}

uint64_t XpWrittenSum::ShareOf(const void* data, uint64_t n, uint64_t at) const
{
    if (n == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Bytes before the first whole word share the word at at / 4 with what stands before them.
    const uint64_t shift = at % 4;
    const uint64_t headBytes = shift == 0 ? 0 : std::min<uint64_t>(4 - shift, n);
    uint64_t head = 0;
    for (uint64_t i = 0; i < headBytes; ++i) head |= uint64_t{bytes[i]} << (8 * (shift + i));

    // The rest from the next word on, as words k = 0, 1, ... of a polynomial in the base, a block
    // of words at a time from the first (in the order memory is best read): block b adds its
    // words against base^0 ... base^(kBlockWords - 1), times base^(b x kBlockWords). A last
    // block shorter than a whole one (its last word perhaps partial, the missing bytes counting
    // as zero) is copied aside.
    const uint8_t* body = bytes + headBytes;
    const uint64_t bodyBytes = n - headBytes;
    constexpr uint64_t kBlockBytes = 4 * kBlockWords;
    const uint64_t blocks = bodyBytes / kBlockBytes;
    const uint64_t rest = bodyBytes % kBlockBytes;
    uint64_t sum = 0;
    uint64_t blockPower = 1;
    for (uint64_t block = 0; block < blocks; ++block) {
        sum = Add(sum, MulMod(Dot(body + block * kBlockBytes, m_powers, kBlockWords), blockPower));
        blockPower = MulMod(blockPower, m_blockPower);
    }
    if (rest != 0) {
        const uint64_t words = (rest + 3) / 4;
        uint8_t last[kBlockBytes];
        std::memcpy(last, body + blocks * kBlockBytes, rest);
        std::memset(last + rest, 0, words * 4 - rest);
        sum = Add(sum, MulMod(Dot(last, m_powers, words), blockPower));
    }

    const uint64_t share = headBytes == 0 ? sum : Add(head, MulMod(sum, m_base));
    return MulMod(share, PowerOf(at / 4));
}
