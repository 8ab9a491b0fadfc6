#pragma once

// Reading the enciphered private block of a KPX file: the block that holds the camera's
// private sub-IFD (calibration tags and style blocks). The private IFD (IFD0 tag 0xC634) says
// where the block lies, how long it is, which cipher it uses and with which key.

#include <cstdint>
#include <memory>

#include "quenor/container/TIFFTagParser.h"

namespace vexo_quenor {

// Tags of the private IFD that locate and key the block.
enum : uint16_t {
    kQnTagPrivateBlockOffset = 0x7200,
    kQnTagPrivateBlockSize = 0x7201,
    kQnTagPrivateBlockCipherKind = 0x7220,
    kQnTagPrivateBlockKey = 0x7221,
};

// The only cipher kind there is.
constexpr int32_t kQnPrivateBlockCipherKind = 1;

// Reads the block through the file accessor and deciphers it. The buffer has the block's size
// rounded up to a multiple of 4 bytes; the caller owns it. Null when there is no private IFD,
// when the offset or the size is 0, when the block does not lie inside the file or cannot be
// read, when the cipher kind is not 1, or when memory runs out.
std::unique_ptr<uint8_t[]> ReadPrivateBlock(const TIFFTagParser::ITIFFIFD* privateIFD,
                                            TIFFTagParser::ITIFFSourceAccessor* file,
                                            uint32_t* outSize, uint32_t* outOffset);

// The byte source for reading the private sub-IFD: the deciphered block for reads that start
// inside [offset, offset + size), the file for every other read. The block and the file
// accessor are not owned and must outlive this object.
class QnPrivateBlockSource {
public:
    QnPrivateBlockSource(TIFFTagParser::ITIFFSourceAccessor* file, const uint8_t* block,
                         uint32_t size, uint32_t offset)
        : memory_(block, size), decrypted_(file, &memory_, offset, size) {}
    QnPrivateBlockSource(const QnPrivateBlockSource&) = delete;
    QnPrivateBlockSource& operator=(const QnPrivateBlockSource&) = delete;

    TIFFTagParser::ITIFFSourceAccessor* Get() { return &decrypted_; }

private:
    TIFFTagParser::TIFFSourceAccessorMemory memory_;
    TIFFSourceAccessorDecrypted decrypted_;
};

}  // namespace vexo_quenor
