// A baseline JPEG compressor over libjpeg that writes to an abstract stream
// through a 64 KiB buffer, for the writers of this layer: 8-bit YCbCr input,
// 4:2:2 sampling, no JFIF and no Adobe marker, integer DCT.
//
// Library errors never leave the library through exit() or a C++ exception:
// every call that reaches libjpeg sets a jump point and turns a fatal error
// into 0x8600. The first failing write of the stream is kept and returned by
// the operation that ran into it (and by every later one).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/files/XpAbstractFile.h"

class XpJpegCompressor {
public:
    // out stays the caller's and must be open for writing at the position
    // where the JPEG is to start.
    explicit XpJpegCompressor(XpAbstractFile* out);
    ~XpJpegCompressor();
    XpJpegCompressor(const XpJpegCompressor&) = delete;
    XpJpegCompressor& operator=(const XpJpegCompressor&) = delete;

    // Sets the parameters and writes SOI. 0, 0x8600, 0x8604 for a size the
    // format cannot hold, or a stream status.
    int32_t Start(long width, long height, int quality);
    // One application segment (marker 0xE0 to 0xEF); at most 65533 payload
    // bytes. Only between Start and the first row.
    int32_t WriteMarker(int marker, const uint8_t* payload, uint32_t length);
    // rowCount rows of width x 3 bytes (Y, Cb, Cr), rowBytes apart.
    int32_t WriteRows(const uint8_t* rows, long rowCount, long rowBytes);
    // Writes EOI and empties the buffer into the stream.
    int32_t Finish();

    // The first failing write of the stream, or 0.
    int32_t GetStreamStatus() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
