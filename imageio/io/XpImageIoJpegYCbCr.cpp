/*
 * Turns a YCbCr picture into a JPEG file followed by a second, monitor-size JPEG. SaveImage crops,
 * then resamples, builds an EXIF block from its own copy of the tags, and streams the segments and
 * rows through a compressor. Some values are known only after the encoding: the length of each of
 * the two pictures and the place of the second. They are patched afterwards at fixed distances
 * from the segment starts, so the layout constants, the two Build functions and the patch
 * positions must change together. The stream therefore has to be seekable and start at position 0.
 * SaveImageToPath wraps this in a temporary file that replaces the target only after a successful
 * save and close.
 */
#include "imageio/io/XpImageIoJpegYCbCr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpExifBlock.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpJpegCompressor.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpReplacementFile.h"

namespace {

// The largest payload of one marker segment (a 16-bit length that counts itself).
constexpr uint32_t kSegmentPayloadMax = 65533;
// Profile bytes per APP2 chunk: the payload less "ICC_PROFILE" 00, sequence and count.
constexpr uint32_t kIccChunkBytes = 65519;
// The sequence number and the chunk count take one byte each in the chunk header and numbering
// starts at 1, so 255 is the last that fits.
constexpr uint32_t kIccChunksMax = 255;
constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and a zero
// sizeof counts the closing zero, which is part of the identifier in the segment: 29 bytes,
// leaving 65533 - 29 = 65504 for the packet.
constexpr uint32_t kXmpIdentifierSize = sizeof kXmpIdentifier;
// Fixed, so the monitor image does not follow the quality chosen for the main picture.
constexpr int kMonitorQuality = 93;
// SOI, the APP1 marker and length, and the 136 payload bytes before 00 D8.
constexpr uint32_t kMonitorHeadBytes = 142;
// The 136 bytes of EXIF structure and screen-nail record, plus the two bytes 00 D8.
constexpr uint32_t kMonitorExifBytes = 138;
// Identifier 4, TIFF header 8, entry count 2, three entries 36, next-IFD offset 4 and two image
// entries of 16 bytes each: 86.
constexpr uint32_t kMpfBytes = 86;
constexpr int kProgressStep = 5;

// Writes byte by byte, low byte first, so the result matches the "II" byte order of the structures
// whatever the host's own order is.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// One 12-byte IFD entry: tag, type, count, value. Where the data is longer than four bytes, value
// holds its offset instead, counted from the "II" mark and not from the start of the payload.
void PutEntry(uint8_t* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    Put16(p, tag);
    Put16(p + 2, type);
    Put32(p + 4, count);
    Put32(p + 8, value);
}

// The Multi-Picture Format segment: an index IFD declaring two images, the
// primary (entry 1) and the monitor-size large thumbnail (entry 2). Sizes and
// the second offset are patched in once known.
void BuildMpfSection(uint8_t (&s)[kMpfBytes])
{
    // Zeroing first gives the fields not set below a defined value: both sizes and the second
    // offset until they are patched, and the first image's offset, which stays 0.
    std::memset(s, 0, sizeof s);
    std::memcpy(s, "MPF", 4);
    std::memcpy(s + 4, "II\x2A\x00", 4);
    // The IFD lies 8 bytes after the "II" mark at s + 4, hence at s + 12.
    Put32(s + 8, 8);
    Put16(s + 12, 3);
    PutEntry(s + 14, 0xB000, 7, 4, 0);
    // Overwrites the value field of the entry just written (14 + 8 = 22), because this value is
    // four characters and not a number.
    std::memcpy(s + 22, "0100", 4);
    PutEntry(s + 26, 0xB001, 4, 1, 2);
    // Two image entries of 16 bytes make 32. They lie at offset 50 from the "II" mark, which is s
    // + 54.
    PutEntry(s + 38, 0xB002, 7, 32, 50);
    Put32(s + 50, 0);
    // Entry 1: dependent parent, representative, baseline primary image.
    Put32(s + 54, 0xA0030000u);
    Put16(s + 66, 2);  // first dependent image: entry 2
    // Entry 2: dependent child, large thumbnail of the full-HD class.
    Put32(s + 70, 0x40010002u);
}

// The monitor image's APP1 payload: a small EXIF structure whose maker note
// entry 0x2001 describes the monitor image itself (covering its screen-nail
// record and everything from payload byte 136 to the end of the JPEG).
void BuildMonitorExif(uint8_t (&s)[kMonitorExifBytes], uint32_t width, uint32_t height, uint32_t n)
{
    // Offsets in this structure count from the "II" mark at s + 6, so offset 26 is s + 32, 68 is s
    // + 74 and 98 is s + 104. The bytes left at zero are part of the layout and must not be
    // squeezed out.
    std::memset(s, 0, sizeof s);
    std::memcpy(s, "Exif\0\0", 6);
    std::memcpy(s + 6, "II\x2A\x00", 4);
    Put32(s + 10, 8);
    Put16(s + 14, 1);
    PutEntry(s + 16, 0x8769, 4, 1, 26);
    Put32(s + 28, 0);
    Put16(s + 32, 3);
    // The maker note's 30 bytes are its 12-byte header, a 2-byte entry count, one 12-byte entry
    // and the 4-byte next-IFD offset; they end at s + 104, where the record begins.
    PutEntry(s + 34, 0x927C, 7, 30, 68);
    PutEntry(s + 46, 0xA002, 4, 1, width);
    PutEntry(s + 58, 0xA003, 4, 1, height);
    Put32(s + 70, 0);
    std::memcpy(s + 74, "VEXO DSC \0\0\0", 12);
    Put16(s + 86, 1);
    // The count is the 32 bytes of the record (s + 104 to s + 135) plus the n bytes that follow it
    // up to the end of the JPEG, far beyond this segment.
    PutEntry(s + 88, 0x2001, 7, n + 32, 98);
    Put32(s + 100, 0);
    Put32(s + 104, n);
    Put32(s + 108, width);
    Put32(s + 112, height);
    Put32(s + 124, width);
    Put32(s + 128, height);
    s[136] = 0x00;
    s[137] = 0xD8;
}

// A write that reports success but stores fewer bytes than asked counts as a write error, so
// callers need to check only the status.
int32_t WriteAll(XpAbstractFile* out, const void* bytes, uint64_t count)
{
    uint64_t done = 0;
    const int32_t status = out->Write(bytes, count, &done);
    if (status != kXpFileOK) return status;
    return done == count ? int32_t{kXpImageOK} : int32_t{kXpFileErrWrite};
}

// Overwrites consecutive 32-bit fields from an absolute position and stops at the first failure.
// The stream position is left behind the last value, so a caller that appends afterwards has to
// seek to the end.
int32_t WriteLittle32At(XpAbstractFile* out, int64_t position, std::initializer_list<uint32_t> values)
{
    int32_t status = out->Seek(position, 0);
    for (uint32_t v : values) {
        if (status != kXpFileOK) break;
        uint8_t bytes[4];
        Put32(bytes, v);
        status = WriteAll(out, bytes, 4);
    }
    return status;
}

// The rows of a pixel map's rectangle as a new pixel map.
int32_t CopyRect(const XpPixmapYCbCr8& source, const XpRectTemplate<long>& rect,
                 std::unique_ptr<XpPixmapYCbCr8>* out)
{
    // The rectangle is not checked here: it must lie inside the source, as SaveImage makes sure.
    // Rows are packed at 3 bytes a pixel, so in a picture 100 wide, left 10 and top 2 start at
    // byte 2 * 300 + 30 = 630.
    auto copy = std::unique_ptr<XpPixmapYCbCr8>(new (std::nothrow) XpPixmapYCbCr8());
    if (!copy) return kXpImageErrNoMemory;
    int32_t status = copy->Create(rect.Width(), rect.Height());
    if (status != kXpPixmapOk) return status;
    const size_t sourceRow = size_t(source.GetWidth()) * 3;
    const size_t row = size_t(rect.Width()) * 3;
    for (long y = 0; y < rect.Height(); ++y) {
        std::memcpy(copy->GetData() + size_t(y) * row,
                    source.GetData() + size_t(rect.top + y) * sourceRow + size_t(rect.left) * 3, row);
    }
    *out = std::move(copy);
    return kXpImageOK;
}

// Scales the whole source to exactly width x height, with no regard to aspect ratio. The result is
// handed over only on success; on failure *out keeps what it had.
int32_t Resample(const XpPixmapYCbCr8& source, long width, long height,
                 std::unique_ptr<XpPixmapYCbCr8>* out)
{
    auto copy = std::unique_ptr<XpPixmapYCbCr8>(new (std::nothrow) XpPixmapYCbCr8());
    if (!copy) return kXpImageErrNoMemory;
    int32_t status = copy->Create(width, height);
    if (status == kXpPixmapOk) status = XpPixmapTools::ResizePixmapTo(copy.get(), &source);
    if (status != kXpPixmapOk) return status;
    *out = std::move(copy);
    return kXpImageOK;
}

}  // namespace

XpImageIoJpegYCbCr::XpImageIoJpegYCbCr(bool adobeRgbOutput_, long quality_,
                                       const XpStringT<char>& software_)
    : adobeRgbOutput(adobeRgbOutput_), quality(static_cast<int32_t>(quality_)), software(software_)
{
}

XpImageIoJpegYCbCr::~XpImageIoJpegYCbCr() = default;

XpPixmapBase* XpImageIoJpegYCbCr::Load(XpAbstractFile*, int64_t, long, XpImageIoProgressCallback*,
                                       bool, bool)
{
    return nullptr;
}

XpPixmapBase* XpImageIoJpegYCbCr::LoadThumbnail(XpAbstractFile*, int64_t)
{
    return nullptr;
}

XpMemoryFile* XpImageIoJpegYCbCr::GetIccProfileData(XpAbstractFile*, int64_t)
{
    return nullptr;
}

int32_t XpImageIoJpegYCbCr::ReadImageSize(XpAbstractFile*, int64_t, XpSizeTemplate<long>*, bool)
{
    return kXpImageErrFormat;
}

// Borrows the JPEG reader for the search. The reader is a local object, so the end of the
// structure it found is copied into this one; a failed search stores -1 so that the bound of an
// earlier file does not linger.
int32_t XpImageIoJpegYCbCr::LocateTiffHeader(XpAbstractFile* file, int64_t offset)
{
    XpImageIoJpeg reader;
    const int32_t status = reader.LocateTiffHeader(file, offset);
    m_structureEnd = status == kXpImageOK ? reader.GetStructureEnd() : -1;
    return status;
}

XpSizeTemplate<long> XpImageIoJpegYCbCr::MonitorImageSize(long width, long height)
{
    long w = 0, h = 0;
    XpRectTemplate<long>::GetFitRect(width, height, 1920, 1080, &w, &h);
    // Heights from 1071 to 1089 snap to 1080, and only then is the width adjusted. A flatter
    // picture, such as a panorama limited by its width, keeps the fitted size as it is.
    if (std::labs(h - 1080) < 10) {
        h = 1080;
        // Two common widths are pinned and others are rounded up to a multiple of 16: a fit of
        // 1620 x 1080 gives 1616, 1910 gives 1920, and 1350 gives (1350 + 15) / 16 * 16 = 1360.
        if (w >= 1600 && w <= 1632)
            w = 1616;
        else if (w >= 1900 && w <= 1940)
            w = 1920;
        else
            w = w < 1 ? 16 : (w + 15) / 16 * 16;
    }
    // A picture thinner than one monitor pixel still shows as a line.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    return XpSizeTemplate<long>(w, h);
}

// Encodes in one pass with the EXIF segment directly behind SOI, which puts its payload at byte 6
// of the output. SaveImage relies on that position when it fills in n afterwards.
int32_t XpImageIoJpegYCbCr::EncodeMonitorImage(const XpPixmapYCbCr8& pixmap, XpAbstractFile* out,
                                               uint32_t n)
{
    uint8_t exif[kMonitorExifBytes];
    BuildMonitorExif(exif, static_cast<uint32_t>(pixmap.GetWidth()),
                     static_cast<uint32_t>(pixmap.GetHeight()), n);
    XpJpegCompressor compressor(out);
    int32_t status = compressor.Start(pixmap.GetWidth(), pixmap.GetHeight(), kMonitorQuality);
    if (status == kXpImageOK) status = compressor.WriteMarker(0xE1, exif, sizeof exif);
    if (status == kXpImageOK) {
        status = compressor.WriteRows(pixmap.GetData(), pixmap.GetHeight(), pixmap.GetWidth() * 3);
    }
    if (status == kXpImageOK) status = compressor.Finish();
    return status;
}

int32_t XpImageIoJpegYCbCr::BuildFittingExifBlock(XpMemoryFile* block,
                                                  const XpPixmapYCbCr8& source,
                                                  const XpRectTemplate<long>& rect,
                                                  const XpSharedPtr<XpTiffTagManager>& copy,
                                                  long rotation, bool sRGB, bool dropFrameTags)
{
    // Makes up to three attempts, each with less in the block, and returns at the first that fits
    // or fails. The flags add up: 1 without the thumbnail, 3 without the maker note too, 7 when
    // nothing fitted.
    m_exifReduction = kXpExifKept;
    int32_t status = BuildExifBlock(software, block, source, rect, copy, rotation, sRGB,
                                    dropFrameTags, true);
    if (status != kXpImageOK || block->GetSize() <= kSegmentPayloadMax) return status;
    // Too large for one segment: the thumbnail goes first, then the maker
    // note; the caller learns it from GetExifReduction.
    m_exifReduction |= kXpExifThumbnailDropped;
    status = BuildExifBlock(software, block, source, rect, copy, rotation, sRGB, dropFrameTags,
                            false);
    if (status != kXpImageOK || block->GetSize() <= kSegmentPayloadMax) return status;
    if (XpTiffTagIFD* exif = copy->GetExifIFD()) {
        // Walks backwards because removing an entry shifts the ones after it. The removal changes
        // the tag copy itself, which SaveImage goes on using after this call.
        for (size_t i = exif->GetCount(); i-- > 0;) {
            if (exif->GetAt(i)->GetTag() == kXpTagMakerNote) exif->RemoveAt(i);
        }
    }
    m_exifReduction |= kXpExifMakerNoteDropped;
    status = BuildExifBlock(software, block, source, rect, copy, rotation, sRGB, dropFrameTags,
                            false);
    if (status != kXpImageOK || block->GetSize() <= kSegmentPayloadMax) return status;
    // Still a success, although the block is too large for a segment: the caller must look at this
    // flag before writing the block.
    m_exifReduction |= kXpExifOmitted;
    return kXpImageOK;
}

int32_t XpImageIoJpegYCbCr::SaveImage(const XpPixmapYCbCr8* pixmap,
                                      const XpSharedPtr<XpTiffTagManager>& tags,
                                      XpAbstractFile* out, XpImageIoProgressCallback* progress,
                                      XpRectTemplate<long>& rect, long rotation,
                                      XpAbstractFile* iccProfile, bool dropFrameTags,
                                      const XpRectTemplate<long>* resizeTo)
{
    // Reset before the argument checks, so that a save refused early does not report the reduction
    // of the one before.
    m_exifReduction = kXpExifKept;
    if (software.IsEmpty()) return kXpImageErrNoSoftware;
    if (!pixmap || !pixmap->GetData()) return kXpImageErrNoMemory;
    if (!out) return kXpFileErrInvalidArgument;
    if (rotation < 0) return kXpImageErrOutOfRange;

    // The part to write.
    const XpPixmapYCbCr8* source = pixmap;
    std::unique_ptr<XpPixmapYCbCr8> owned;
    const XpRectTemplate<long> whole(0, 0, pixmap->GetWidth(), pixmap->GetHeight());
    // Has to come before the range check, which would reject the all-zero rectangle as empty.
    if (rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0) rect = whole;
    if (rect.IsEmpty() || rect.left < 0 || rect.top < 0 || rect.right > pixmap->GetWidth() ||
        rect.bottom > pixmap->GetHeight()) {
        return kXpImageErrOutOfRange;
    }
    int32_t status = kXpImageOK;
    // Only a real crop costs a copy; for the whole picture source keeps pointing at the caller's
    // pixels.
    if (!(rect == whole)) {
        status = CopyRect(*pixmap, rect, &owned);
        if (status != kXpImageOK) return status;
        source = owned.get();
        rect = XpRectTemplate<long>(0, 0, source->GetWidth(), source->GetHeight());
    }
    // The wanted size is compared with the picture after cropping, so resizeTo describes the final
    // output and not a scale of the full picture.
    if (resizeTo && (resizeTo->Width() != source->GetWidth() ||
                     resizeTo->Height() != source->GetHeight())) {
        if (resizeTo->Width() < 1 || resizeTo->Height() < 1) return kXpImageErrOutOfRange;
        std::unique_ptr<XpPixmapYCbCr8> resized;
        status = Resample(*source, resizeTo->Width(), resizeTo->Height(), &resized);
        if (status != kXpImageOK) return status;
        // source may still point into the cropped picture that this assignment frees, so it is
        // re-aimed at once, and only after Resample has finished reading from it.
        owned = std::move(resized);
        source = owned.get();
        rect = XpRectTemplate<long>(0, 0, source->GetWidth(), source->GetHeight());
    }
    const long width = source->GetWidth();
    const long height = source->GetHeight();

    // The profile must fit the 255 chunks a sequence number can count.
    const int64_t iccSize = iccProfile ? iccProfile->GetSize() : 0;
    if (iccSize < 0) return kXpFileErrRead;
    // Rounds up: 65519 bytes need one chunk, 65520 need two, and no profile gives 0, which skips
    // the ICC segments below.
    const uint32_t iccChunks =
        static_cast<uint32_t>((iccSize + kIccChunkBytes - 1) / kIccChunkBytes);
    if (iccChunks > kIccChunksMax) return kXpImageErrOutOfRange;
    const int64_t xmpSize = xmpData ? xmpData->GetSize() : 0;
    if (xmpSize > int64_t{kSegmentPayloadMax - kXmpIdentifierSize}) return kXpImageErrCompressor;

    // The writer's own copy of the tags; the source's structure is never changed.
    XpSharedPtr<XpTiffTagManager> copy;
    if (tags && tags->GetRoot()) {
        XpTiffTagManager* cloned = tags->Clone();
        if (!cloned) return kXpImageErrNoMemory;  // never a file without the source's tags
        copy = XpSharedPtr<XpTiffTagManager>(cloned);
    } else {
        auto* fresh = new (std::nothrow) XpTiffTagManager();
        if (!fresh) return kXpImageErrNoMemory;
        copy = XpSharedPtr<XpTiffTagManager>(fresh);
        copy->SetByteOrder(0);
        if (!copy->Reset()) return kXpImageErrNoMemory;
    }
    // The EXIF block is built as sRGB only when neither Adobe RGB output was asked for nor a
    // profile is embedded, since a profile speaks for its own colour space.
    const bool sRGB = !adobeRgbOutput && iccSize == 0;
    XpMemoryFile exifBlock;
    status = BuildFittingExifBlock(&exifBlock, *source, rect, copy, rotation, sRGB, dropFrameTags);
    if (status != kXpImageOK) return status;

    std::vector<uint8_t> row;
    try {
        // Allocated before anything is written, so running out of memory here leaves the stream as
        // it was.
        row.resize(size_t(width) * 4);
    } catch (const std::bad_alloc&) {
        return kXpImageErrNoMemory;
    }

    const int64_t start = out->Tell();
    if (start != 0) return kXpFileErrBadState;  // the MPF offsets count from the file's start
    int64_t f = 2;  // where the MPF segment starts
    {
        // The compressor lives only inside this block; it is gone before the code below measures,
        // patches and extends the stream directly.
        XpJpegCompressor compressor(out);
        status = compressor.Start(width, height, quality);
        if (status == kXpImageOK && !(m_exifReduction & kXpExifOmitted)) {
            status = compressor.WriteMarker(0xE1, static_cast<const uint8_t*>(exifBlock.GetData()),
                                            static_cast<uint32_t>(exifBlock.GetSize()));
            // SOI takes 2 bytes and the EXIF marker with its length 4, so a block of 1000 bytes
            // puts the MPF segment at 1006. Without an EXIF segment it stays at 2, right behind
            // SOI.
            f = exifBlock.GetSize() + 6;
        }
        uint8_t mpf[kMpfBytes];
        BuildMpfSection(mpf);
        // Must directly follow the EXIF segment, because f accounts for nothing else. The XMP and
        // ICC segments come later, where their varying sizes cannot move it.
        if (status == kXpImageOK) status = compressor.WriteMarker(0xE2, mpf, sizeof mpf);
        if (status == kXpImageOK && xmpSize > 0) {
            std::vector<uint8_t> segment;
            try {
                segment.resize(kXmpIdentifierSize + size_t(xmpSize));
            } catch (const std::bad_alloc&) {
                status = kXpImageErrNoMemory;
            }
            if (status == kXpImageOK) {
                std::memcpy(segment.data(), kXmpIdentifier, kXmpIdentifierSize);
                std::memcpy(segment.data() + kXmpIdentifierSize, xmpData->GetData(), size_t(xmpSize));
                status = compressor.WriteMarker(0xE1, segment.data(), uint32_t(segment.size()));
            }
        }
        if (status == kXpImageOK && iccChunks > 0) {
            // The caller may have left the profile at another position, while the size covers it
            // from its start.
            status = iccProfile->Seek(0, 0);
            std::vector<uint8_t> chunk;
            try {
                chunk.resize(14 + kIccChunkBytes);
            } catch (const std::bad_alloc&) {
                status = kXpImageErrNoMemory;
            }
            int64_t remaining = iccSize;
            for (uint32_t sequence = 1; status == kXpImageOK && sequence <= iccChunks; ++sequence) {
                // Every chunk is full except possibly the last: a profile of 70000 bytes goes out
                // as 65519 and 4481, numbered 1 and 2 of 2.
                const uint64_t wanted = std::min<int64_t>(remaining, kIccChunkBytes);
                uint64_t got = 0;
                const int32_t read = iccProfile->Read(chunk.data() + 14, wanted, &got);
                // A profile that ends before its size would embed a broken profile.
                if (read != kXpFileOK || got != wanted) {
                    status = read != kXpFileOK ? read : kXpFileErrEndOfFile;
                    break;
                }
                // Twelve bytes include the closing zero of the name; sequence and count follow at
                // 12 and 13, and the profile data at 14.
                std::memcpy(chunk.data(), "ICC_PROFILE", 12);
                chunk[12] = static_cast<uint8_t>(sequence);
                chunk[13] = static_cast<uint8_t>(iccChunks);
                status = compressor.WriteMarker(0xE2, chunk.data(), uint32_t(14 + wanted));
                remaining -= int64_t(wanted);
            }
        }

        // The picture, row by row, with progress every 5 percent.
        long reported = 0;
        const size_t sourceRow = size_t(source->GetWidth()) * 3;
        // At this point rect is (0, 0, width, height) in every case, since cropping and resampling
        // both reset it.
        for (long y = rect.top; status == kXpImageOK && y < rect.bottom; ++y) {
            const uint8_t* from = source->GetData() + size_t(y) * sourceRow + size_t(rect.left) * 3;
            std::memcpy(row.data(), from, size_t(width) * 3);
            status = compressor.WriteRows(row.data(), 1, 0);
            if (status != kXpImageOK) break;
            // Counts the rows before this one, so it stays below 100 even on the last row. With
            // 4000 rows the first report comes at row 200 with 5, the next at row 400 with 10.
            const long percent = (y - rect.top) * 100 / height;
            if (progress && percent - reported >= kProgressStep) {
                reported = percent;
                // Stopping leaves the loop with an error status, which skips Finish and the
                // monitor image; the stream then holds an incomplete file.
                if (progress->OnProgress(percent) != 0) status = kXpImageErrStopped;
            }
        }
        if (status == kXpImageOK) status = compressor.Finish();
    }
    if (status == kXpImageOK) status = out->Flush();
    if (status != kXpImageOK) return status;

    // Multi-picture completion: the primary's size, then the monitor image
    // after the primary's EOI, and its size and place in entry 2.
    const int64_t m = out->GetSize();
    if (m < 0) return kXpFileErrBadState;
    // The segment's marker and length take 4 bytes and the size field of entry 1 is at payload
    // byte 58, hence f + 62. The narrowing cannot lose bits in a save that succeeds, because the
    // 32-bit check further down rejects a larger file.
    status = WriteLittle32At(out, f + 62, {static_cast<uint32_t>(m)});
    if (status != kXpImageOK) return status;
    const XpTiffTagIFD* maker = copy->GetMakerNoteIFD();
    const bool pointPreview = !(m_exifReduction & kXpExifOmitted) && maker &&
                              maker->Has(kXpMakerTagPreview, false);

    const XpSizeTemplate<long> monitorSize = MonitorImageSize(width, height);
    std::unique_ptr<XpPixmapYCbCr8> monitor;
    // Made from the cropped and resampled picture, so the monitor image shows the same part as the
    // main one.
    status = Resample(*source, monitorSize.cx, monitorSize.cy, &monitor);
    if (status != kXpImageOK) return status;
    XpMemoryFile encoded;
    // The length is not known before encoding, so 0 goes in as a placeholder and is replaced
    // below, in memory, before the bytes reach the stream.
    status = EncodeMonitorImage(*monitor, &encoded, 0);
    if (status != kXpImageOK) return status;
    const int64_t measured = encoded.GetSize();
    // The lower bound keeps the subtraction for n from going negative and wrapping when it is
    // narrowed to 32 bits.
    if (measured < kMonitorHeadBytes || measured > int64_t{UINT32_MAX}) return kXpImageErrCompressor;
    // The length the segment announces changes no other byte of the
    // encoding, so it is written into the one encoding where it lies (the
    // payload starts at byte 6) instead of encoding the picture again.
    const auto n = uint32_t(measured - kMonitorHeadBytes);
    auto* monitorBytes = static_cast<uint8_t*>(encoded.GetData());
    // Byte 92 of the payload is the count field of entry 0x2001 (88 + 4) and byte 104 the first
    // word of the record. Both depend on n and must agree.
    Put32(monitorBytes + 6 + 92, n + 32);
    Put32(monitorBytes + 6 + 104, n);
    const int64_t S = encoded.GetSize();

    int64_t p = out->GetSize();
    if (p < 0) return kXpFileErrBadState;
    // Offsets of the MPF and maker-note entries are 32 bits.
    if (p + 1 + S > int64_t{UINT32_MAX}) return kXpImageErrOutOfRange;
    status = out->Seek(p, 0);
    // One fill byte brings the second JPEG to an even position. It lies after the primary's EOI
    // and is not counted in the size already stored for the primary; the range check above allows
    // for it with its + 1.
    if (status == kXpFileOK && (p & 1)) {
        status = WriteAll(out, "\xFF", 1);
        ++p;
    }
    if (status == kXpFileOK) status = WriteAll(out, encoded.GetData(), uint64_t(S));
    if (status == kXpFileOK) {
        // Payload byte 74 holds the size of entry 2 and byte 78 its offset, so both go out in one
        // write. The offset counts from the MPF segment's own "II" mark at f + 8: with f = 1006
        // and p = 500000 it is 498986.
        status = WriteLittle32At(out, f + 78, {uint32_t(S), uint32_t(p - f - 8)});
    }
    if (status == kXpFileOK && pointPreview) {
        // The main file's TIFF header is at 12: SOI 2, marker and length 4, "Exif" 00 00 6. Offset
        // p + 98 from there is byte p + 110, the record inside the monitor image's EXIF segment (6
        // + 104), and S - 110 equals n + 32, the same stretch that entry 0x2001 describes.
        status = XpTiffTagManager::SetPreviewInFile(out, 12, uint32_t(p + 98), uint32_t(S - 110));
    }
    if (status == kXpFileOK) status = out->Flush();
    return status;
}

int32_t XpImageIoJpegYCbCr::SaveImageToPath(const XpStringT<char>& path,
                                            const XpPixmapYCbCr8* pixmap,
                                            const XpSharedPtr<XpTiffTagManager>& tags,
                                            XpImageIoProgressCallback* progress,
                                            XpRectTemplate<long>& rect, long rotation,
                                            XpAbstractFile* iccProfile, bool dropFrameTags,
                                            const XpRectTemplate<long>* resizeTo)
{
    // Repeated from SaveImage because creating or opening the temporary file can fail before that
    // is reached.
    m_exifReduction = kXpExifKept;
    if (software.IsEmpty()) return kXpImageErrNoSoftware;
    const std::string target(path.GetBuffer());
    XpReplacementFile temporary;
    temporary.SetRemakeable(m_remakeable);
    int32_t status = m_targetAsRead ? temporary.Create(target, *m_targetAsRead, 0644) : temporary.Create(target, 0644);
    if (status != kXpFileOK) return status;
    XpFile* out = nullptr;
    status = temporary.OpenStream(&out);
    if (status != kXpFileOK) return status;
    status = SaveImage(pixmap, tags, out, progress, rect, rotation, iccProfile, dropFrameTags,
                       resizeTo);
    // Closes the stream even after a failed save, but keeps the earlier error. A failing close
    // counts as a failed save, since the data may not have been written in full.
    const int32_t closed = out->Close();
    if (status == kXpImageOK) status = closed;
    // The only step that touches the target. Each return before it leaves the file at path alone.
    if (status == kXpImageOK) status = temporary.Commit();
    return status;
}
