/*
 * Loads uncompressed strip TIFFs, grey, RGB or CMYK with 8 or 16 bits a sample, and also gives
 * their size and XMP packet. A load runs from loadImpl through CheckLoadable, which vets the tags
 * of IFD0, to loadBy0thIFD and ReadStrips, which rely on those checks. Display loads build 8-bit
 * RGBA and may then be turned, resized and converted to sRGB; LoadRetrySpecifiedPixmapType builds
 * 16-bit RGB and can first pad a slightly short file. m_shortfall carries the lack of bytes from
 * the check to the repair, and m_status the outcome.
 */
#include "imageio/io/XpImageIoTiff.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/colour/XpIccProfile.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpReplacementFile.h"

namespace {

enum : uint16_t {
    kTagBitsPerSample = 258,
    kTagPhotometric = 262,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagPlanarConfiguration = 284,
    kTagTileWidth = 322,
    kTagTileOffsets = 324,
    kTagSampleFormat = 339,
    kTagXmp = 700,
};

// The most bytes a repair may append: a file short by more than this is not
// the "last few bytes lost" case the repair is made for.
constexpr int64_t kMaxRepairBytes = 19;

// Joins two bytes in the file's own byte order, whatever the machine's: 0x12 0x34 gives 0x1234
// when bigEndian is set and 0x3412 otherwise.
uint32_t ReadSample16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

// One stored row to pixels. Every layout is first taken to 16-bit RGB; the
// 8-bit pixel maps keep the high byte (which is exactly the stored byte for
// 8-bit files) with an opaque alpha.
template <int Samples, int Bits, class Pixmap>
void ConvertRow(const uint8_t* in, bool bigEndian, bool invert, uint8_t* outRow, long width)
{
    using T = typename Pixmap::sample_type;
    constexpr int kOut = Pixmap::kSamplesPerPixel;
    constexpr int kBytes = Bits / 8;
    T* out = reinterpret_cast<T*>(outRow);
    for (long x = 0; x < width; ++x, in += Samples * kBytes, out += kOut) {
        uint32_t s[Samples];
        for (int c = 0; c < Samples; ++c) {
            // Multiplying by 257 repeats the byte in both halves, so 0 to 255 spreads over the
            // full 0 to 65535. A stored 200 becomes 51400, and 51400 >> 8 is 200 again.
            s[c] = Bits == 8 ? 257u * in[c] : ReadSample16(in + 2 * c, bigEndian);
        }
        uint32_t rgb[3];
        if constexpr (Samples == 1) {
            // Inversion is for grey files that store white as 0; the RGB and CMYK branches do not
            // look at the flag.
            rgb[0] = rgb[1] = rgb[2] = invert ? 65535u - s[0] : s[0];
        } else if constexpr (Samples == 3) {
            rgb[0] = s[0];
            rgb[1] = s[1];
            rgb[2] = s[2];
        } else {  // CMYK
            // Black is added to each colour ink and the sum taken from full white. Cyan 10000 with
            // black 5000 leaves red at 50535; cyan 40000 with black 30000 passes 65535 and is held
            // at 0, where the unsigned subtraction would otherwise wrap round.
            for (int c = 0; c < 3; ++c) {
                const uint32_t ink = s[c] + s[3];
                rgb[c] = ink >= 65535u ? 0u : 65535u - ink;
            }
        }
        for (int c = 0; c < 3; ++c) {
            out[c] = sizeof(T) == 1 ? static_cast<T>(rgb[c] >> 8) : static_cast<T>(rgb[c]);
        }
        if constexpr (kOut == 4) out[3] = static_cast<T>(sizeof(T) == 1 ? 0xFF : 0xFFFF);
    }
}

// Reads the strips row by row into the pixel map, in strip order, until the
// pixel map is full. 0, the status of a failed seek or read, or 0x8602 when
// the strips ran out before the last row.
template <int Samples, int Bits, class Pixmap>
int32_t ReadStrips(XpAbstractFile* file, bool bigEndian, uint16_t photometric, Pixmap* pixmap,
                   const std::vector<int64_t>& offsets, const std::vector<unsigned long>& counts,
                   uint8_t* buffer, long rowBytes, XpImageIoProgressCallback* progress)
{
    const long width = pixmap->GetWidth();
    const long height = pixmap->GetHeight();
    // Rows lie in the pixel map without padding between them, so row n starts at n times this
    // size.
    const size_t pixmapRow = size_t(width) * Pixmap::kBytesPerPixel;
    // True for RGB and CMYK files as well, which does no harm because ConvertRow uses it for
    // single-sample files alone.
    const bool invert = photometric != 1;
    long row = 0;
    long lastPercent = 0;
    // offsets and counts are indexed together, so they must be equally long, and rowBytes must not
    // be 0. CheckLoadable makes sure of both.
    for (size_t strip = 0; strip < offsets.size() && row < height; ++strip) {
        int32_t status = file->Seek(offsets[strip], 0);
        if (status != kXpFileOK) return status;
        // Whole rows are taken from a strip and a remainder at its end is left unread: 1000 bytes
        // with rows of 300 give 3 rows. The next strip starts with its own seek, so the 100 bytes
        // left over do not shift it.
        const unsigned long rows = counts[strip] / static_cast<unsigned long>(rowBytes);
        for (unsigned long r = 0; r < rows && row < height; ++r) {
            uint64_t done = 0;
            status = file->Read(buffer, static_cast<uint64_t>(rowBytes), &done);
            if (status != kXpFileOK) return status;
            // A read can succeed and still deliver less than a row at the end of the file.
            // Converting it would put bytes of the previous row into the picture.
            if (done != static_cast<uint64_t>(rowBytes)) return kXpFileErrRead;
            ConvertRow<Samples, Bits, Pixmap>(buffer, bigEndian, invert,
                                              pixmap->GetData() + size_t(row) * pixmapRow, width);
            ++row;
            // The product is formed in 64 bits, since row * 100 would overflow a 32-bit long
            // beyond about 21 million rows.
            const long percent = static_cast<long>(int64_t{row} * 100 / height);
            // Reports once the percentage has moved by at least 5 since the last report, to keep
            // calls few. A final 100 is not promised: with 25 rows the steps are 4, so reports
            // come at 8, 16 and so on to 96, and 100 is too near to follow.
            if (progress && std::abs(percent - lastPercent) > 4) {
                (void)progress->OnProgress(percent);
                lastPercent = percent;
            }
        }
    }
    // The layout check makes the strips fill the picture; a picture they did
    // not fill after all is not shown half made.
    return row == height ? int32_t{kXpImageOK} : int32_t{kXpImageErrFormat};
}

}  // namespace

XpImageIoTiff::XpImageIoTiff(bool adobeRgbOutput, long bitsPerSample,
                             const XpStringT<char>& software)
    : m_adobeRgbOutput(adobeRgbOutput), m_bitsPerSample(bitsPerSample), m_software(software)
{
}

XpImageIoTiff::~XpImageIoTiff() = default;

XpPixmapBase* XpImageIoTiff::LoadThumbnail(XpAbstractFile*, int64_t)
{
    return nullptr;
}

int32_t XpImageIoTiff::LocateTiffHeader(XpAbstractFile* file, int64_t offset)
{
    return LocateHeaderAtOffset(file, offset);
}

int32_t XpImageIoTiff::ReadImageSize(XpAbstractFile* file, int64_t offset,
                                     XpSizeTemplate<long>* size, bool stored)
{
    XpSharedPtr<XpTiffTagManager> tags = GetTagManager(file, offset);
    if (!tags) return kXpImageErrFormat;
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    if (!ifd0) return kXpImageErrMissing;
    unsigned long width = 0, height = 0;
    if (GetShortOrLongTag(ifd0, kXpTagImageWidth, &width, false) != kXpImageOK ||
        GetShortOrLongTag(ifd0, kXpTagImageLength, &height, false) != kXpImageOK) {
        return kXpImageErrMissing;
    }
    // A missing orientation tag leaves 0, which counts as not turned and does not fail the call.
    uint16_t orientation = 0;
    (void)GetShortTag(ifd0, kXpTagOrientation, &orientation, true);
    // Orientations 5 to 8 include a quarter turn: a stored 3000 x 2000 with orientation 6 is
    // reported as 2000 x 3000 unless the stored size was asked for.
    const bool swap = !stored && orientation >= 5 && orientation <= 8;
    if (size) {
        size->cx = static_cast<long>(swap ? height : width);
        size->cy = static_cast<long>(swap ? width : height);
    }
    return kXpImageOK;
}

// Decides from the tags and the byte count whether the strips can be read, before memory for the
// picture is taken. available counts from the TIFF header to the end of the file, as strip offsets
// do. The layout is tested before the strip ends, so a non-zero m_shortfall means that the layout
// is readable and bytes are lacking at the end.
int32_t XpImageIoTiff::CheckLoadable(const XpTiffTagIFD* ifd, int64_t available)
{
    // Cleared first, so that an early return cannot leave an older file's shortfall behind and
    // invite a repair.
    m_shortfall = 0;
    unsigned long width = 0, height = 0;
    uint16_t bits = 0;
    if (GetShortOrLongTag(ifd, kXpTagImageWidth, &width, false) != kXpImageOK ||
        GetShortOrLongTag(ifd, kXpTagImageLength, &height, false) != kXpImageOK ||
        GetShortTag(ifd, kTagBitsPerSample, &bits, false) != kXpImageOK) {
        return kXpImageErrMissing;
    }
    if (bits != 8 && bits != 16) return kXpImageErrUnsupportedLayout;

    // Samples stored pixel by pixel are the TIFF default, so a missing tag passes. The other
    // arrangement keeps each channel in its own plane, which ConvertRow cannot walk.
    uint16_t planar = 1;
    (void)GetShortTag(ifd, kTagPlanarConfiguration, &planar, false);
    if (planar != 1) return kXpImageErrUnsupportedLayout;
    uint16_t compression = 0;
    if (GetShortTag(ifd, kXpTagCompression, &compression, false) != kXpImageOK) {
        return kXpImageErrMissing;
    }
    // 1 is the TIFF code for no compression; ReadStrips takes the bytes as they lie in the file.
    if (compression != 1) return kXpImageErrUnsupportedLayout;
    uint16_t samples = 0;
    if (GetShortTag(ifd, kTagSamplesPerPixel, &samples, false) != kXpImageOK) {
        return kXpImageErrMissing;
    }
    if (samples != 1 && samples != 3 && samples != 4) return kXpImageErrUnsupportedLayout;
    uint16_t photometric = 0;
    if (GetShortTag(ifd, kTagPhotometric, &photometric, false) != kXpImageOK) {
        return kXpImageErrMissing;
    }
    // The sample count must match the colour model exactly: 5 is CMYK, 2 is RGB, 0 and 1 are grey.
    // RGB with a fourth alpha sample is therefore refused, and samples == 4 can be read as CMYK
    // from here on.
    const bool layoutOk = (photometric == 5 && samples == 4) || (photometric == 2 && samples == 3) ||
                          (photometric <= 1 && samples == 1);
    if (!layoutOk) return kXpImageErrUnsupportedLayout;
    // Tiles and sample formats other than unsigned integers are layouts too:
    // reading them as strips of integers would give garbage.
    if (ifd->Has(kTagTileWidth, false) || ifd->Has(kTagTileOffsets, false)) {
        return kXpImageErrUnsupportedLayout;
    }
    std::vector<unsigned long> formats;
    (void)GetShortOrLongTags(ifd, kTagSampleFormat, &formats, false);
    // Without the tag the list stays empty and the loop passes, since unsigned integers are the
    // TIFF default.
    for (unsigned long format : formats) {
        if (format != 1) return kXpImageErrUnsupportedLayout;
    }
    if (width == 0 || height == 0) return kXpImageErrFormat;

    // Without RowsPerStrip the whole picture is one strip.
    uint64_t strips = 1;
    if (ifd->Has(kTagRowsPerStrip, false)) {
        unsigned long rowsPerStrip = 0;
        if (GetShortOrLongTag(ifd, kTagRowsPerStrip, &rowsPerStrip, false) != kXpImageOK) {
            return kXpImageErrMissing;
        }
        if (rowsPerStrip == 0) return kXpImageErrFormat;
        // Rounds up so that a shorter last strip counts: 100 rows at 32 a strip give (100 + 31) /
        // 32 = 4. The sum is made in 64 bits because files with a single strip may store
        // 4294967295 here, which would wrap round in 32 bits.
        strips = (uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip;
    }
    std::vector<unsigned long> offsets, counts;
    if (GetShortOrLongTags(ifd, kTagStripOffsets, &offsets, false) != kXpImageOK ||
        GetShortOrLongTags(ifd, kTagStripByteCounts, &counts, false) != kXpImageOK) {
        return kXpImageErrMissing;
    }
    if (offsets.size() != strips || counts.size() != strips) return kXpImageErrFormat;

    // Strips may be stored in any order, so every strip is checked and the
    // largest lack counts: a repair must make the whole picture readable.
    int32_t status = kXpImageOK;
    for (size_t i = 0; i < offsets.size(); ++i) {
        const int64_t end = static_cast<int64_t>(offsets[i]) + static_cast<int64_t>(counts[i]);
        if (end > available) {
            // Padding goes at the end of the file, so one append serves the strips together: with
            // 1000 bytes available and strips ending at 1004 and 1010, the shortfall is 10.
            m_shortfall = std::max(m_shortfall, end - available);
            status = kXpFileErrRead;
        }
    }
    // Returned before the row count below, so that a short file is reported as a read error with
    // m_shortfall set, which loadImpl needs for its repair.
    if (status != kXpImageOK) return status;

    // Every row of the picture comes from the file: the strips together must
    // hold the declared height, and the file must be large enough to hold that
    // many rows side by side (strips that share their bytes fill nothing).
    // Otherwise a few bytes could ask for a picture of gigabytes.
    const uint64_t rowBytes = uint64_t{bits} / 8 * samples * width;
    uint64_t rows = 0;
    for (unsigned long count : counts) {
        // Counts whole rows for each strip, just as ReadStrips does, so both agree on whether the
        // picture gets filled.
        rows += count / rowBytes;
        if (rows >= height) break;
    }
    if (rows < height || available <= 0 ||
        height > static_cast<uint64_t>(available) / rowBytes) {
        return kXpImageErrFormat;
    }
    return kXpImageOK;
}

// Adds m_shortfall zero bytes at the end of the file and changes no byte already there.
// m_shortfall must still be the value CheckLoadable found for this same file.
int32_t XpImageIoTiff::appendShortfall(const XpStringT<char>& path)
{
    if (!XpFileExists(path)) return kXpFileErrNotFound;
    XpFileEditedInPlace repair;
    int32_t status = repair.OpenForEdit(path);
    if (status != kXpFileOK) return status;
    status = repair.Seek(0, 2);
    for (int64_t i = 0; status == kXpFileOK && i < m_shortfall; ++i) {
        const uint8_t zero = 0;
        uint64_t done = 0;
        status = repair.Write(&zero, 1, &done);
        // A write that succeeds without taking the byte would leave the file short, so it counts
        // as a failure and ends the loop.
        if (status == kXpFileOK && done != 1) status = kXpFileErrWrite;
    }
    if (status == kXpFileOK) status = repair.Flush();
    // The file is closed whether or not the writes worked. The first error is the one returned,
    // and a failed close counts when nothing failed before it.
    const int32_t closed = repair.Close();
    return status != kXpFileOK ? status : closed;
}

// Loads the picture whose TIFF header lies at p: reads the tags, checks them, offers a repair
// where one could help, then decodes. Pixmap sets the output format. Null comes with the reason in
// m_status, and the caller owns the pixel map otherwise.
template <class Pixmap>
Pixmap* XpImageIoTiff::loadImpl(XpAbstractFile* file, int64_t p,
                                XpImageIoProgressCallback* progress, long scale,
                                const ConfirmRepair& confirmRepair,
                                const NotifyRepaired& notifyRepaired)
{
    if (!file) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    XpSharedPtr<XpTiffTagManager> tags = GetTagManager(file, p);
    if (!tags) return nullptr;
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    if (!ifd0) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    // Reset so that a file without the tag does not keep the orientation of the picture loaded
    // before it.
    m_orientation = 0;
    (void)GetShortTag(ifd0, kXpTagOrientation, &m_orientation, true);
    uint16_t colourSpace = 0;
    m_uncalibrated = GetShortTag(ifd0, kXpTagColorSpace, &colourSpace, true) == kXpImageOK &&
                     colourSpace == 0xFFFF;
    m_shortfall = 0;

    m_status = CheckLoadable(ifd0, file->GetSize() - p);
    // Both callbacks are needed for a repair, so loadDisplay, which passes empty ones, never
    // changes the file. A shortfall of 0 means the check failed for another reason that padding
    // cannot cure.
    if (m_status != kXpImageOK && confirmRepair && notifyRepaired && m_shortfall >= 1 &&
        m_shortfall <= kMaxRepairBytes) {
        const XpStringT<char> path = file->GetPath();
        // Only by appending, and only after the user agreed.
        if (!path.IsEmpty() && confirmRepair(path) && appendShortfall(path) == kXpFileOK) {
            // The size is asked for again because the file has grown. The padded file has to pass
            // the whole check before notifyRepaired is told; after a refusal or a failed append,
            // the first error stays in m_status.
            m_status = CheckLoadable(ifd0, file->GetSize() - p);
            if (m_status == kXpImageOK) notifyRepaired(path);
        }
    }

    Pixmap* pixmap = nullptr;
    if (m_status == kXpImageOK) {
        pixmap = loadBy0thIFD<Pixmap>(ifd0, file, p, tags->IsBigEndian(), progress, scale);
    }
    // Callers see a picture lacking a required tag as a format error.
    if (m_status == kXpImageErrMissing) m_status = kXpImageErrFormat;
    return pixmap;
}

template <class Pixmap>
Pixmap* XpImageIoTiff::loadBy0thIFD(const XpTiffTagIFD* ifd, XpAbstractFile* file,
                                    int64_t headerPosition, bool bigEndian,
                                    XpImageIoProgressCallback* progress, long)
{
    // CheckLoadable has already read these tags successfully, so the results are not tested again.
    // Calling this without that check would go on with zeros.
    unsigned long width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    (void)GetShortOrLongTag(ifd, kXpTagImageWidth, &width, false);
    (void)GetShortOrLongTag(ifd, kXpTagImageLength, &height, false);
    (void)GetShortTag(ifd, kTagBitsPerSample, &bits, false);
    (void)GetShortTag(ifd, kTagSamplesPerPixel, &samples, false);
    (void)GetShortTag(ifd, kTagPhotometric, &photometric, false);
    std::vector<unsigned long> stripOffsets, counts;
    (void)GetShortOrLongTags(ifd, kTagStripOffsets, &stripOffsets, false);
    (void)GetShortOrLongTags(ifd, kTagStripByteCounts, &counts, false);
    std::vector<int64_t> offsets;
    offsets.reserve(stripOffsets.size());
    // Strip offsets count from the TIFF header, while ReadStrips seeks from the start of the file.
    for (unsigned long o : stripOffsets) offsets.push_back(headerPosition + static_cast<int64_t>(o));

    // Set in advance for the early returns below; CreateForOverwrite replaces it with its own
    // result.
    m_status = kXpImageErrNoMemory;
    const uint64_t rowBytes = uint64_t{bits} / 8 * samples * width;
    // A pixel takes at most 4 samples of 2 bytes, which is 8 bytes. A width within an eighth of
    // the largest long therefore keeps rowBytes within a long for the cast further down.
    if (width > static_cast<unsigned long>(std::numeric_limits<long>::max() / 8) ||
        height > static_cast<unsigned long>(std::numeric_limits<long>::max())) {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rowBytes]);
    if (!buffer) return nullptr;
    std::unique_ptr<Pixmap> pixmap(new (std::nothrow) Pixmap());
    if (!pixmap) return nullptr;
    // The strips fill every row (or the load fails).
    m_status = pixmap->CreateForOverwrite(static_cast<long>(width), static_cast<long>(height));
    if (m_status != kXpImageOK) return nullptr;

    const long rb = static_cast<long>(rowBytes);
    uint8_t* row = buffer.get();
    Pixmap* pm = pixmap.get();
    // Packs both numbers into one switch key: 3 samples of 16 bits give 316. Bits stay below 100,
    // so no two layouts share a key, and each case picks a ReadStrips compiled for that layout.
    const int layout = samples * 100 + bits;
    switch (layout) {
    case 108:
        m_status = ReadStrips<1, 8>(file, bigEndian, photometric, pm, offsets, counts, row, rb,
                                    progress);
        break;
    case 116:
        m_status = ReadStrips<1, 16>(file, bigEndian, photometric, pm, offsets, counts, row, rb,
                                     progress);
        break;
    case 308:
        m_status = ReadStrips<3, 8>(file, bigEndian, photometric, pm, offsets, counts, row, rb,
                                    progress);
        break;
    case 316:
        m_status = ReadStrips<3, 16>(file, bigEndian, photometric, pm, offsets, counts, row, rb,
                                     progress);
        break;
    case 408:
        m_status = ReadStrips<4, 8>(file, bigEndian, photometric, pm, offsets, counts, row, rb,
                                    progress);
        break;
    case 416:
        m_status = ReadStrips<4, 16>(file, bigEndian, photometric, pm, offsets, counts, row, rb,
                                     progress);
        break;
    // CheckLoadable lets through just the six pairs above. A layout added there needs a case here
    // too.
    default: m_status = kXpImageErrUnsupportedLayout; break;
    }
    // On failure the unique_ptr frees the partly filled pixel map; on success release hands it to
    // the caller.
    if (m_status != kXpImageOK) return nullptr;
    return pixmap.release();
}

XpPixmapBase* XpImageIoTiff::LoadRetrySpecifiedPixmapType(XpAbstractFile* file, int64_t offset,
                                                          XpImageIoProgressCallback* progress,
                                                          const ConfirmRepair& confirmRepair,
                                                          const NotifyRepaired& notifyRepaired)
{
    if (!file) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    // The null test has to come before this seek, although loadImpl repeats it.
    m_status = file->Seek(offset, 0);
    if (m_status != kXpFileOK) return nullptr;
    // The header's place is handed down rather than taken from the file's
    // position, which every other operation on the file moves.
    return loadImpl<XpPixmapRGB16>(file, offset, progress, 1, confirmRepair, notifyRepaired);
}

XpPixmapBase* XpImageIoTiff::loadDisplay(const XpStringT<char>& path, bool applyOrientation,
                                         XpSharedPtr<XpTiffTagManager>* colourTags)
{
    XpFile file(path);
    m_status = file.Open(kXpOpenRead, true);
    if (m_status != kXpFileOK) return nullptr;
    // Without the two callbacks a short file simply fails to load.
    XpPixmapBase* pixmap = loadImpl<XpPixmapRGBA8>(&file, 0, nullptr, 1, {}, {});
    // The structure is only needed (and only read) for a picture that loaded.
    if (pixmap && applyOrientation) {
        XpSharedPtr<XpTiffTagManager> tags = GetTagManager(&file, 0);
        // The picture has already loaded, so trouble in reading the tags a second time must not
        // turn it into a failure.
        m_status = kXpImageOK;
        if (tags && tags->GetIFD(0)) {
            // 1 means upright, so a file without the tag is left as it is.
            uint16_t orientation = 1;
            (void)GetShortTag(tags->GetIFD(0), kXpTagOrientation, &orientation, false);
            pixmap = ApplyOrientation(pixmap, orientation);
            *colourTags = tags;
        }
    }
    (void)file.Close();
    return pixmap;
}

// Whether a profile describes itself as Wide Gamut RGB (in any letter case);
// any other profile is taken for Adobe RGB.
static bool IsWideGamutProfile(const icc_profile* profile)
{
    if (!profile) return false;
    const XpStringT<char> description = profile->FindTag("desc").GetTextDescription().GetAscii();
    return description.GetBuffer() && strcasecmp(description.GetBuffer(), "Wide Gamut RGB") == 0;
}

// Converts in place, and just for pictures whose EXIF colour space says uncalibrated (0xFFFF) and
// which carry an ICC profile. Others are left as they are, and m_status does not change.
void XpImageIoTiff::convertToSRGB(XpPixmapBase* pixmap, const XpSharedPtr<XpTiffTagManager>& tags,
                                  const XpStringT<char>& path)
{
    if (!pixmap || !tags) return;
    const XpTiffTagIFD* exif = tags->GetExifIFD();
    uint16_t colourSpace = 0;
    if (GetShortTag(exif, kXpTagColorSpace, &colourSpace, false) != kXpImageOK ||
        colourSpace != 0xFFFF) {
        return;
    }
    // The profile calls can set m_status, but the picture is already loaded and a missing profile
    // is no error, so the earlier status is put back.
    const int32_t status = m_status;
    std::unique_ptr<XpMemoryFile> profile(GetIccProfileData(path));
    const std::unique_ptr<icc_profile> parsed(profile ? GetIccProfile(path) : nullptr);
    m_status = status;
    if (!profile) return;
    // A profile that is present but could not be parsed arrives here as null and is treated as
    // Adobe RGB.
    if (IsWideGamutProfile(parsed.get())) {
        ConvertWideGamutRGBToSRGB(pixmap);
    } else {
        ConvertAdobeRGBToSRGB(pixmap);
    }
}

XpPixmapBase* XpImageIoTiff::Load(const XpStringT<char>& path, long scale,
                                  XpImageIoProgressCallback*, bool convertColour,
                                  bool applyOrientation)
{
    XpSharedPtr<XpTiffTagManager> tags;
    XpPixmapBase* pixmap = loadDisplay(path, applyOrientation, &tags);
    if (!pixmap) return nullptr;
    if (scale > 1) {
        auto* rgba = static_cast<XpPixmapRGBA8*>(pixmap);
        // Scaling happens after the full decode. Division rounds down, so 1001 pixels at scale 4
        // become 250, and a side smaller than scale is kept at 1.
        m_status = XpPixmapTools::ResizePixmap(rgba, std::max(1L, rgba->GetWidth() / scale),
                                               std::max(1L, rgba->GetHeight() / scale));
        if (m_status != kXpImageOK) {
            delete pixmap;
            return nullptr;
        }
    }
    // Conversion comes after shrinking, so fewer pixels have to be converted.
    if (convertColour) convertToSRGB(pixmap, tags, path);
    return pixmap;
}

XpPixmapBase* XpImageIoTiff::LoadFitted(const XpStringT<char>& path,
                                        const XpSizeTemplate<long>& box,
                                        XpImageIoProgressCallback*, bool convertColour,
                                        bool applyOrientation)
{
    if (box.cx <= 0 || box.cy <= 0) {
        m_status = kXpImageErrOutOfRange;
        return nullptr;
    }
    XpSharedPtr<XpTiffTagManager> tags;
    XpPixmapBase* pixmap = loadDisplay(path, applyOrientation, &tags);
    if (!pixmap) return nullptr;
    // A picture that differs from the box either way goes through the fit, so smaller ones are
    // passed to the resize as well, unlike in the raw reader.
    if (pixmap->GetWidth() != box.cx || pixmap->GetHeight() != box.cy) {
        long w = 0, h = 0;
        XpRectTemplate<long>::GetFitRect(pixmap->GetWidth(), pixmap->GetHeight(), box.cx, box.cy,
                                         &w, &h);
        m_status = XpPixmapTools::ResizePixmap(static_cast<XpPixmapRGBA8*>(pixmap),
                                               std::max(w, 1L), std::max(h, 1L));
        if (m_status != kXpImageOK) {
            delete pixmap;
            return nullptr;
        }
    }
    if (convertColour) convertToSRGB(pixmap, tags, path);
    return pixmap;
}

// Copies the XMP packet into a new memory file that the caller owns. Null means that the tags
// could not be read, no packet exists, or the copy failed.
XpMemoryFile* XpImageIoTiff::GetXmpData(XpAbstractFile* file)
{
    XpSharedPtr<XpTiffTagManager> tags = GetTagManager(file, 0);
    if (!tags) return nullptr;
    auto* xmp = new (std::nothrow) XpMemoryFile();
    if (!xmp) {
        m_status = kXpImageErrNoMemory;
        return nullptr;
    }
    if (tags->GetIFD(0)) {
        const XpTiffTagDataBase* packet = tags->FindTag(kTagXmp, false);
        if (!packet) {
            delete xmp;
            return nullptr;
        }
        uint64_t done = 0;
        m_status = kXpImageOK;
        // An empty packet skips the write and gives an empty memory file, which the caller can
        // tell from the null of a missing packet.
        if (packet->GetDataSize() > 0) {
            m_status = xmp->Write(packet->GetData(), packet->GetDataSize(), &done);
            if (m_status == kXpFileOK && done != packet->GetDataSize()) m_status = kXpFileErrWrite;
        }
    }
    if (m_status != kXpImageOK) {
        delete xmp;
        return nullptr;
    }
    return xmp;
}
