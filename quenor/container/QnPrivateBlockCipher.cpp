/*
 * XORs data with a stream of 32-bit words drawn from a ring that is seeded from a key. Init must
 * come before Apply, and each Apply continues the stream where the last one stopped, so a state
 * serves one pass over the data. Transform does both steps for a buffer of any length. Running it
 * again with the same key restores the data. The shared key is only stored here; Init and
 * Transform use the key they are passed.
 */
#include "quenor/container/QnPrivateBlockCipher.h"

namespace vexo_quenor {

namespace {

// Initialisation constants: the first kSeedWords words come from a multiply-and-add recurrence
// over the key, the rest of the ring from shifts and XORs of earlier words.
constexpr int kSeedWords = 4;
constexpr uint32_t kSeedMultiplier = 0x2C9277B5u;
constexpr uint32_t kSeedAddend = 0xAC564B05u;
constexpr int kMixShiftLeft = 11;
constexpr int kMixShiftRight = 19;
constexpr int kMixShiftThird = 7;

static_assert(kQnPrivateBlockLagLong == kQnPrivateBlockStateWords,
              "the ring holds exactly the long lag");
static_assert(kQnPrivateBlockLagShort > 0 && kQnPrivateBlockLagShort < kQnPrivateBlockLagLong);

// Atomic, so threads may read and replace the key at the same time without seeing a half-written
// value.
std::atomic<uint32_t> gPrivateBlockKey{kQnPrivateBlockDefaultKey};

// The slot at position holds the word made the long lag ago, and the other slot the one made the
// short lag ago. Their XOR replaces the oldest word, so the ring always keeps the latest words.
uint32_t NextWord(QnPrivateBlockCipherState* s) {
    const int oldest = s->position;
    int other = oldest + (kQnPrivateBlockLagLong - kQnPrivateBlockLagShort);
    // Both terms are below the ring size, so one subtraction is enough to wrap.
    if (other >= kQnPrivateBlockStateWords) other -= kQnPrivateBlockStateWords;
    const uint32_t word = s->words[oldest] ^ s->words[other];
    s->words[oldest] = word;
    s->position = oldest + 1 == kQnPrivateBlockStateWords ? 0 : oldest + 1;
    return word;
}

}  // namespace

void QnPrivateBlockCipherInit(QnPrivateBlockCipherState* state, uint32_t key) {
    if (!state) return;
    uint32_t* w = state->words;
    uint32_t value = key;
    for (int i = 0; i < kSeedWords; ++i) {
        value = value * kSeedMultiplier + kSeedAddend;
        w[i] = value;
    }
    // Each word needs the four before it, hence the separate seeding: w[4] is built from w[0],
    // w[1] and w[3].
    for (int i = kSeedWords; i < kQnPrivateBlockStateWords; ++i) {
        const uint32_t a = w[i - 4];
        const uint32_t b = w[i - 1];
        w[i] = a ^ (a << kMixShiftLeft) ^ b ^ (b >> kMixShiftRight) ^ (w[i - 3] >> kMixShiftThird);
    }
    state->position = 0;
}

// Works in whole words: a 6-byte range changes 8 bytes, so the buffer must extend to the next
// multiple of 4 from first.
void QnPrivateBlockCipherApply(QnPrivateBlockCipherState* state, uint8_t* first,
                               const uint8_t* end) {
    if (!state || !first || !end) return;
    for (uint8_t* p = first; p < end; p += 4) {
        const uint32_t k = NextWord(state);
        // Shifts take the high byte first, giving the same result on hosts of either byte order.
        p[0] ^= static_cast<uint8_t>(k >> 24);
        p[1] ^= static_cast<uint8_t>(k >> 16);
        p[2] ^= static_cast<uint8_t>(k >> 8);
        p[3] ^= static_cast<uint8_t>(k);
        if (end - p <= 4) break;
    }
}

void QnPrivateBlockCipherTransform(uint32_t key, uint8_t* data, size_t size) {
    if (!data || size == 0) return;
    QnPrivateBlockCipherState state;
    QnPrivateBlockCipherInit(&state, key);
    const size_t whole = size & ~size_t{3};
    if (whole) QnPrivateBlockCipherApply(&state, data, data + whole);
    if (whole < size) {
        // The leftover bytes go through a padded copy so nothing past the buffer is touched. For
        // 10 bytes, 8 are done in place and 2 here, with the next word of the same stream.
        uint8_t tail[4] = {0, 0, 0, 0};
        for (size_t i = whole; i < size; ++i) tail[i - whole] = data[i];
        QnPrivateBlockCipherApply(&state, tail, tail + 4);
        for (size_t i = whole; i < size; ++i) data[i] = tail[i - whole];
    }
}

uint32_t QnGetPrivateBlockKey() {
    // Relaxed order covers the key value alone; it does not make other data written before the
    // store visible.
    return gPrivateBlockKey.load(std::memory_order_relaxed);
}

void QnSetPrivateBlockKey(uint32_t key) {
    gPrivateBlockKey.store(key, std::memory_order_relaxed);
}

}  // namespace vexo_quenor
