#include "imageio/io/XpImageIoJpeg.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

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

XpMemoryFile* XpImageIoJpeg::GetIccProfileData(XpAbstractFile* file, int64_t offset)
{
    struct Chunk {
        uint8_t sequence;
        int64_t position;  // of the profile bytes
        uint32_t size;
    };
    std::vector<Chunk> chunks;
    auto fail = [this](int32_t status) -> XpMemoryFile* {
        m_status = status;
        return nullptr;
    };
    if (!file || offset < 0) return fail(kXpImageErrFormat);
    const int64_t fileSize = file->GetSize();
    uint8_t bytes[14];
    if (ReadAt(file, offset, bytes, 2) != kXpFileOK || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return fail(kXpImageErrFormat);
    // The markers up to the scan; every segment must lie inside the file.
    int64_t position = offset + 2;
    for (;;) {
        if (ReadAt(file, position, bytes, 2) != kXpFileOK || bytes[0] != 0xFF)
            return fail(kXpImageErrFormat);
        const uint8_t marker = bytes[1];
        if (marker == 0xFF) {  // fill byte
            ++position;
            continue;
        }
        if (marker == 0xD9) return fail(kXpImageErrFormat);  // no scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            position += 2;  // markers without a segment
            continue;
        }
        if (ReadAt(file, position + 2, bytes, 2) != kXpFileOK) return fail(kXpImageErrFormat);
        const uint32_t length = (uint32_t{bytes[0]} << 8) | bytes[1];
        const int64_t end = position + 2 + length;
        if (length < 2 || (fileSize >= 0 && end > fileSize)) return fail(kXpImageErrFormat);
        if (marker == 0xDA) break;
        if (marker == 0xE2 && length >= 16 &&
            ReadAt(file, position + 4, bytes, 14) == kXpFileOK &&
            std::memcmp(bytes, "ICC_PROFILE", 12) == 0) {
            chunks.push_back(Chunk{bytes[12], position + 18, length - 16});
        }
        position = end;
    }
    if (chunks.empty()) return fail(kXpImageErrMissing);
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const Chunk& a, const Chunk& b) { return a.sequence < b.sequence; });

    auto* data = new (std::nothrow) XpMemoryFile();
    if (!data) return fail(kXpImageErrNoMemory);
    std::vector<uint8_t> buffer;
    int32_t status = kXpFileOK;
    for (const Chunk& chunk : chunks) {
        if (chunk.size == 0) continue;
        buffer.resize(chunk.size);
        status = ReadAt(file, chunk.position, buffer.data(), chunk.size);
        uint64_t done = 0;
        if (status == kXpFileOK) status = data->Write(buffer.data(), chunk.size, &done);
        if (status != kXpFileOK) break;
    }
    m_status = status;
    if (status != kXpFileOK) {
        delete data;
        return nullptr;
    }
    return data;
}
