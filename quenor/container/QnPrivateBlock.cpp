/*
 * Turns the location, cipher kind and key entries of an IFD into a deciphered buffer. The bytes
 * are read once and deciphered in place, and the out parameters are written only on success.
 */
#include "quenor/container/QnPrivateBlock.h"

#include <new>

#include "quenor/container/QnPrivateBlockCipher.h"

namespace vexo_quenor {

std::unique_ptr<uint8_t[]> ReadPrivateBlock(const TIFFTagParser::ITIFFIFD* privateIFD,
                                            TIFFTagParser::ITIFFSourceAccessor* file,
                                            uint32_t* outSize, uint32_t* outOffset) {
    if (!privateIFD || !file) return nullptr;
    const uint32_t size = static_cast<uint32_t>(privateIFD->GetInteger(kQnTagPrivateBlockSize, 0));
    const uint32_t offset =
        static_cast<uint32_t>(privateIFD->GetInteger(kQnTagPrivateBlockOffset, 0));
    if (size == 0 || offset == 0) return nullptr;
    // A block that does not lie inside the file cannot be read: refuse it before allocating.
    const uint64_t fileSize = file->GetSize();
    // The offset is tested first so that the subtraction cannot wrap.
    if (offset > fileSize || size > fileSize - offset) return nullptr;
    // The cipher changes whole 4-byte words, so a 5-byte block needs 8 bytes of room. Adding in 64
    // bits keeps sizes near the 32-bit limit from wrapping.
    const uint64_t rounded = (static_cast<uint64_t>(size) + 3) & ~uint64_t{3};
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[rounded]());
    if (!block) return nullptr;
    if (!file->Read(block.get(), offset, size)) return nullptr;
    if (privateIFD->GetInteger(kQnTagPrivateBlockCipherKind, 0) != kQnPrivateBlockCipherKind) {
        return nullptr;
    }
    QnPrivateBlockCipherState state;
    QnPrivateBlockCipherInit(&state, privateIFD->GetLong(kQnTagPrivateBlockKey, 0));
    // When the size is not a multiple of 4, the last word also changes the padding, which then no
    // longer holds zeros.
    QnPrivateBlockCipherApply(&state, block.get(), block.get() + size);
    if (outSize) *outSize = size;
    if (outOffset) *outOffset = offset;
    return block;
}

}  // namespace vexo_quenor
