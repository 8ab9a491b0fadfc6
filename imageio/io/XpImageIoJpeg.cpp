#include "imageio/io/XpImageIoJpeg.h"

#include <algorithm>
#include <cstring>

#include "imageio/XpImageStatus.h"
#include "imageio/tags/XpTiffTagBytes.h"

using XpTiffTagBytes::ReadAt;

XpImageIoJpeg::~XpImageIoJpeg() = default;

XpPixmapBase* XpImageIoJpeg::LoadThumbnail(XpAbstractFile*, int64_t)
{
    m_status = kXpImageErrNotSupported;
    return nullptr;
}

int32_t XpImageIoJpeg::CheckJpegHeader(XpAbstractFile* file)
{
    const int64_t start = file->Tell();
    if (start < 0) return kXpFileErrBadState;
    uint8_t bytes[2];
    int32_t status = ReadAt(file, start, bytes, 2);
    if (status != kXpFileOK) return status;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) return kXpImageErrFormat;
    int64_t position = start + 2;
    for (;;) {
        status = ReadAt(file, position, bytes, 2);
        if (status != kXpFileOK) return status;
        if (bytes[0] != 0xFF) return kXpImageErrFormat;
        if ((bytes[1] & 0xF0) != 0xE0) return kXpImageOK;
        status = ReadAt(file, position + 2, bytes, 2);
        if (status != kXpFileOK) return status;
        const uint32_t length = (uint32_t{bytes[0]} << 8) | bytes[1];
        if (length < 2) return kXpImageErrFormat;
        position += 2 + length;
    }
}

int32_t XpImageIoJpeg::LocateTiffHeader(XpAbstractFile* file, int64_t offset)
{
    m_structureEnd = -1;
    int32_t status = file->Seek(offset, 0);
    if (status != kXpFileOK) return status;
    status = CheckJpegHeader(file);
    if (status != kXpImageOK) return status;
    const int64_t size = file->GetSize();
    int64_t position = offset + 2;
    for (;;) {
        uint8_t bytes[6];
        status = ReadAt(file, position, bytes, 4);
        if (status != kXpFileOK) return status;
        if (bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xE0) return kXpImageErrMissing;
        const uint32_t length = (uint32_t{bytes[2]} << 8) | bytes[3];
        if (length < 2) return kXpImageErrFormat;
        const int64_t end = position + 2 + length;
        if (bytes[1] == 0xE1 && length >= 8) {
            status = ReadAt(file, position + 4, bytes, 6);
            if (status != kXpFileOK) return status;
            if (std::memcmp(bytes, "Exif", 4) == 0) {
                // The file is now at the TIFF header; the structure ends with the segment.
                m_structureEnd = std::min(end, size);
                return kXpImageOK;
            }
        }
        position = end;
    }
}
