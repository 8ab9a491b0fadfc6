#pragma once

// Keystream cipher of the KPX private block (the camera calibration sub-IFD and its style
// blocks). The KPX reader, the KPX writer and the first-version converter all use this one
// module, so that every file this program writes can be read back.
//
// This is obfuscation, not security: the key is stored in the file next to the block it keys,
// and the generator is a plain linear lagged-XOR sequence.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vexo_quenor {

// Size of the keystream ring in 32-bit words and the two lags of the generator: keystream word
// n is word n - kQnPrivateBlockLagLong XOR word n - kQnPrivateBlockLagShort.
constexpr int kQnPrivateBlockStateWords = 17;
constexpr int kQnPrivateBlockLagLong = 17;
constexpr int kQnPrivateBlockLagShort = 5;

// The key the writer stores in private tag 0x7221 unless the engine setting says otherwise.
constexpr uint32_t kQnPrivateBlockDefaultKey = 0x5A17C3E9u;

struct QnPrivateBlockCipherState {
    uint32_t words[kQnPrivateBlockStateWords];
    int position;  // ring index of the oldest word
};

// Fills the keystream state from a 32-bit key value.
void QnPrivateBlockCipherInit(QnPrivateBlockCipherState* state, uint32_t key);

// XORs the keystream into the data word by word from first up to end. Each word is read as
// big-endian: byte 4k gets the most significant byte of keystream word k. The last word is
// processed whole even when end lies inside it, so the buffer must extend to the next multiple
// of 4 bytes from first. Enciphering and deciphering are the same operation.
void QnPrivateBlockCipherApply(QnPrivateBlockCipherState* state, uint8_t* first,
                               const uint8_t* end);

// The same transformation for exactly size bytes: a last partial word changes only its own
// bytes, so the data may end anywhere inside a larger buffer.
void QnPrivateBlockCipherTransform(uint32_t key, uint8_t* data, size_t size);

// The engine setting for the key the writer stores: kQnPrivateBlockDefaultKey until changed.
uint32_t QnGetPrivateBlockKey();
void QnSetPrivateBlockKey(uint32_t key);

}  // namespace vexo_quenor
