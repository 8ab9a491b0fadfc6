// The TIFF writer of XpImageIoTiff: the tag structure derived from the source
// file's tags, then the pixel rows, uncompressed, in strips of at most 64 KiB.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/io/XpExifBlock.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "imageio/tags/XpTiffTagNumbers.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpReplacementFile.h"

namespace {

using namespace XpTiffTagNumbers;

// The largest strip the writer makes.
constexpr long kStripBytes = 65536;

void RemoveTags(XpTiffTagIFD* ifd, std::initializer_list<uint16_t> tags)
{
    for (uint16_t tag : tags) XpRemoveTag(ifd, tag);
}

// The first IFD below tag of ifd, made (with the tag) when missing. A value
// of that number that is no IFD list is replaced.
XpTiffTagIFD* FirstSubIfd(XpTiffTagIFD* ifd, uint16_t tag)
{
    // A found value is cast to XpTiffTagDataIFD below, so the kind is tested first. After SetTag
    // the tag is looked up again instead of keeping the pointer just made, so the list used is the
    // one ifd really holds.
    XpTiffTagDataBase* value = ifd->Find(tag, false);
    if (!value || !value->IsSubIfdList()) {
        ifd->SetTag(new XpTiffTagDataIFD(tag));
        value = ifd->Find(tag, false);
    }
    auto* list = static_cast<XpTiffTagDataIFD*>(value);
    // A list that exists but is empty gets a first IFD, so callers can use the returned pointer
    // without testing for an empty list.
    if (list->GetIFDCount() == 0) list->AddIFD(new XpTiffTagIFD());
    return list->GetIFD(0);
}

// Sets tag to an array of 16-bit values, one per listed entry: {8, 8, 8} gives a count of 3, the
// form BitsPerSample needs for RGB.
void SetShorts(XpTiffTagIFD* ifd, uint16_t tag, std::initializer_list<uint16_t> values)
{
    auto* value = new XpTiffTagDataShort(tag, static_cast<uint32_t>(values.size()));
    std::copy(values.begin(), values.end(), value->GetValues());
    ifd->SetTag(value);
}

// Sets tag to count 32-bit values, entry i being first + i * step, so a step of 0 repeats first
// throughout. The returned pointer lets BuildTiffStructure change entries after the tag is in
// place: the last strip's byte count, and the strip offsets once the structure's size is known.
XpTiffTagDataLong* SetLongs(XpTiffTagIFD* ifd, uint16_t tag, size_t count, uint32_t first,
                            uint32_t step)
{
    auto* value = new XpTiffTagDataLong(tag, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) value->GetValues()[i] = first + static_cast<uint32_t>(i) * step;
    ifd->SetTag(value);
    return value;
}

// Sets tag to fractions taken from a flat list of numerator and denominator pairs. The list must
// have an even length, since the loop steps by two until it meets the end exactly. {313, 1000,
// 329, 1000} gives two values, 313/1000 and 329/1000.
void SetRationals(XpTiffTagIFD* ifd, uint16_t tag, std::initializer_list<uint32_t> numDen)
{
    auto* value = new XpTiffTagDataRational(tag, static_cast<uint32_t>(numDen.size() / 2));
    size_t i = 0;
    for (auto it = numDen.begin(); it != numDen.end(); it += 2, ++i) {
        value->GetValues()[i] = XpTiffRational{it[0], it[1]};
    }
    ifd->SetTag(value);
}

// A text tag set again from its own text, or to fallback when missing.
void SetTextOrDefault(XpTiffTagIFD* ifd, uint16_t tag, const char* fallback)
{
    if (ifd->Has(tag, false)) {
        // The text is held in a local string while the tag is being set again under the same
        // number.
        const XpStringT<char> own = ifd->GetAsciiString(tag, false);
        ifd->AddAscii(tag, own.GetBuffer());
    } else {
        ifd->AddAscii(tag, fallback);
    }
}

// The whole content of a profile stream: a memory stream's own bytes, any
// other stream read from its start. False when fewer bytes than its size
// could be had.
bool ProfileBytes(XpAbstractFile* profile, std::vector<uint8_t>* bytes)
{
    if (auto* memory = dynamic_cast<XpMemoryFile*>(profile)) {
        const auto* data = static_cast<const uint8_t*>(memory->GetData());
        // A null buffer is a failure only when the stream claims to have bytes. An empty memory
        // stream succeeds with no bytes, which is why the caller also tests for an empty profile.
        if (!data && memory->GetSize() > 0) return false;
        bytes->assign(data, data + memory->GetSize());
        return true;
    }
    const int64_t size = profile->GetSize();
    // The upper bound of 2^31 - 1 keeps the size within the 32-bit count the profile tag is given
    // later.
    if (size < 0 || size > 0x7FFFFFFF || profile->Seek(0, 0) != kXpFileOK) return false;
    try {
        bytes->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t done = 0;
    if (size > 0 && profile->Read(bytes->data(), static_cast<uint64_t>(size), &done) != kXpFileOK) {
        return false;
    }
    // Read may report success and yet deliver less than asked, so the number of bytes decides.
    return done == static_cast<uint64_t>(size);
}

// Sorts ifd and everything below it as the tag writer will, so that sizes
// computed now hold when it writes (sorting also settles the counts of the
// sub-IFD lists).
void SortTree(XpTiffTagIFD* ifd, int depth)
{
    ifd->Sort();
    // Bounds the recursion for deeply nested or looping structures: an IFD at depth 16 is still
    // sorted itself, but the lists below it are not entered.
    if (depth >= 16) return;
    for (size_t i = 0; i < ifd->GetCount(); ++i) {
        XpTiffTagDataBase* value = ifd->GetAt(i);
        if (!value->IsSubIfdList()) continue;
        auto* list = static_cast<XpTiffTagDataIFD*>(value);
        for (size_t k = 0; k < list->GetIFDCount(); ++k) SortTree(list->GetIFD(k), depth + 1);
    }
}

// Writes the pixels of source row by row at the current position of out, which must be the end of
// the tag structure. Strips lie directly after one another, so the loop needs no notion of where
// one ends. A failed write or a stop request returns at once and leaves the rows written so far in
// out.
template <class Pixmap>
int32_t WriteRows(const Pixmap* source, long bits, XpAbstractFile* out,
                  XpImageIoProgressCallback* progress)
{
    using T = typename Pixmap::sample_type;
    const long width = source->GetWidth();
    const long height = source->GetHeight();
    // Three samples per pixel without padding: 100 pixels take 300 bytes at 8 bits and 600 at 16.
    // This must agree with the row size BuildTiffStructure computes, or the strip offsets miss
    // their rows.
    const size_t rowBytes = size_t(width) * size_t(bits / 8) * 3;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (!row) return kXpImageErrNoMemory;
    const T* samples = reinterpret_cast<const T*>(source->GetData());
    long lastPercent = 0;
    for (long y = 0; y < height; ++y) {
        const T* in = samples + size_t(y) * size_t(width) * 3;
        // 16-bit samples go out low byte first, whatever the machine's own order, to match the
        // "II" header: 0x1234 becomes 34 12.
        if constexpr (sizeof(T) == 2) {
            for (size_t i = 0; i < size_t(width) * 3; ++i) {
                row[2 * i] = static_cast<uint8_t>(in[i] & 0xFF);
                row[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
            }
        } else {
            std::memcpy(row.get(), in, rowBytes);
        }
        uint64_t done = 0;
        int32_t status = out->Write(row.get(), rowBytes, &done);
        // A write that succeeds but takes fewer bytes would shift all later rows, so it counts as
        // a failure.
        if (status == kXpFileOK && done != rowBytes) status = kXpFileErrWrite;
        if (status != kXpFileOK) return status;
        // Progress is told in steps of at least five percent. With 1000 rows the first call comes
        // at row 50 with 5 and the last at row 950 with 95; 100 is not reached here because y
        // stays below height. The 64-bit product avoids overflow where long has 32 bits.
        const long percent = static_cast<long>(int64_t{y} * 100 / height);
        if (progress && std::abs(percent - lastPercent) > 4) {
            lastPercent = percent;
            if (progress->OnProgress(percent) != 0) return kXpImageErrStopped;
        }
    }
    return out->Flush();
}

// The part rect of source, resampled to resizeTo when given: source itself
// or a new pixel map in *owned. 0 or a status.
template <class Pixmap>
int32_t PrepareSource(const Pixmap* source, XpRectTemplate<long>& rect,
                      const XpRectTemplate<long>* resizeTo, std::unique_ptr<Pixmap>* owned,
                      const Pixmap** result)
{
    const long width = source->GetWidth();
    const long height = source->GetHeight();
    *result = source;
    // An all-zero rectangle stands for the whole picture and is replaced by the real extent, which
    // the caller sees through the reference.
    if (rect == XpRectTemplate<long>(0, 0, 0, 0)) rect = XpRectTemplate<long>(0, 0, width, height);
    // A rectangle that is empty or reaches outside the picture is refused, not clipped.
    if (rect.IsEmpty() || rect.left < 0 || rect.top < 0 || rect.right > width ||
        rect.bottom > height) {
        return kXpImageErrOutOfRange;
    }
    // Only a true part is copied; for the whole picture *result stays the caller's own pixel map
    // and *owned stays empty.
    if (rect != XpRectTemplate<long>(0, 0, width, height)) {
        std::unique_ptr<Pixmap> part(new (std::nothrow) Pixmap());
        if (!part) return kXpImageErrNoMemory;
        int32_t status = part->Create(rect.Width(), rect.Height());
        if (status != kXpImageOK) return status;
        const size_t sourceRow = size_t(width) * Pixmap::kBytesPerPixel;
        const size_t partRow = size_t(rect.Width()) * Pixmap::kBytesPerPixel;
        for (long y = 0; y < rect.Height(); ++y) {
            // The source address skips whole rows, then pixels within the row. With 3 bytes per
            // pixel, a width of 10 and a part starting at left 2, top 1, the first row is copied
            // from byte 1 * 30 + 2 * 3 = 36.
            std::memcpy(part->GetData() + size_t(y) * partRow,
                        source->GetData() + size_t(rect.top + y) * sourceRow +
                            size_t(rect.left) * Pixmap::kBytesPerPixel,
                        partRow);
        }
        *owned = std::move(part);
        *result = owned->get();
        // From here rect describes the cut-out pixel map, so its origin moves to (0, 0) and only
        // its size carries over.
        rect = XpRectTemplate<long>(0, 0, rect.Width(), rect.Height());
    }
    // Only the size of resizeTo matters, not its position. When it equals the size already at
    // hand, no resampling takes place.
    if (resizeTo && (resizeTo->Width() != rect.Width() || resizeTo->Height() != rect.Height())) {
        if (resizeTo->Width() < 1 || resizeTo->Height() < 1) return kXpImageErrOutOfRange;
        std::unique_ptr<Pixmap> resized(new (std::nothrow) Pixmap());
        if (!resized) return kXpImageErrNoMemory;
        int32_t status = resized->Create(resizeTo->Width(), resizeTo->Height());
        // *result may point to the part held in *owned, so *owned is replaced only after the
        // resampling has read from it.
        if (status == kXpImageOK) status = XpPixmapTools::ResizePixmapTo(resized.get(), *result);
        if (status != kXpImageOK) return status;
        *owned = std::move(resized);
        *result = owned->get();
        rect = XpRectTemplate<long>(0, 0, resizeTo->Width(), resizeTo->Height());
    }
    return kXpImageOK;
}

}  // namespace

// Works in three steps: it fixes the strip layout from the picture's size, edits the tags to
// describe that picture, then measures the finished structure to place the strips behind it. Tags
// must not be added, removed or resized after the measuring. Since tags is edited in place,
// makeStructure passes a copy.
int32_t XpImageIoTiff::BuildTiffStructure(XpMemoryFile* out, long width, long height, long bits,
                                          bool sRGB, const XpSharedPtr<XpTiffTagManager>& tags,
                                          long rotation, XpAbstractFile* iccProfile)
{
    if (!out || !tags || !tags->GetRoot()) return kXpImageErrNoMemory;
    if (width < 1 || height < 1 || (bits != 8 && bits != 16)) return kXpImageErrOutOfRange;
    // For 1000 pixels at 8 bits a row has 3000 bytes, so a strip holds 65536 / 3000 = 21 rows. A
    // height of 100 then gives 4 full strips and a last one of 16 rows, 5 in all. A row longer
    // than 65536 bytes would give 0 rows, so the minimum of 1 gives it a strip of its own.
    const int64_t rowBytes = int64_t{width} * bits * 3 / 8;
    const long rowsPerStrip = static_cast<long>(std::max<int64_t>(1, kStripBytes / rowBytes));
    const long fullStrips = height / rowsPerStrip;
    const long lastRows = height % rowsPerStrip;
    const size_t strips = size_t(fullStrips) + (lastRows ? 1 : 0);

    // One date text serves the maker note, DateTime and any missing Exif dates, so they cannot
    // differ by a second within one file.
    const XpStringT<char> date = XpTiffTagManager::FormatExifDateNow();
    UpdateMakerNoteShotDate(tags, date);

    // Only IFD0 describes the written picture.
    XpTiffTagDataIFD* root = tags->GetRoot();
    while (root->GetIFDCount() > 1) root->RemoveIFD(root->GetIFDCount() - 1);
    // A structure without IFDs, such as one made for a source without tags, gets the one
    // everything below is written into.
    if (root->GetIFDCount() == 0) root->AddIFD(new XpTiffTagIFD());
    root->SyncCount();
    XpTiffTagIFD* ifd0 = root->GetIFD(0);

    // These tags describe image data of the source file: further sub-images, an embedded JPEG
    // stream and YCbCr encoding. None of it is carried over into an RGB file, and the JPEG offset
    // would point to unrelated bytes.
    RemoveTags(ifd0, {kXpTagSubIFDs, kXpTagJpegInterchangeFormat, kTagJpegInterchangeFormatLength,
                      kTagYCbCrCoefficients, kTagYCbCrPositioning, kXpTagDngPrivateData});
    ifd0->AddLong(kTagNewSubfileType, 0);
    ifd0->AddLong(kXpTagImageWidth, static_cast<uint32_t>(width));
    ifd0->AddLong(kXpTagImageLength, static_cast<uint32_t>(height));
    const auto b = static_cast<uint16_t>(bits);
    SetShorts(ifd0, kTagBitsPerSample, {b, b, b});
    // Compression 1 means uncompressed and, on the next line, photometric interpretation 2 means
    // RGB, which is what the row writers produce.
    ifd0->AddShort(kXpTagCompression, 1);
    ifd0->AddShort(kTagPhotometric, 2);
    SetTextOrDefault(ifd0, kTagImageDescription, "                               ");
    SetTextOrDefault(ifd0, kTagMake, "VEXO");
    SetTextOrDefault(ifd0, kTagModel, m_software.GetBuffer());
    // Any other rotation leaves the orientation tag as the source had it. The pixels themselves
    // are not turned in either case.
    if (rotation >= 0 && rotation <= 3) {
        ifd0->AddShort(kXpTagOrientation, XpOrientationForRotation(rotation));
    }
    ifd0->AddShort(kTagSamplesPerPixel, 3);
    ifd0->AddLong(kTagRowsPerStrip, static_cast<uint32_t>(rowsPerStrip));
    XpTiffTagDataLong* counts = SetLongs(ifd0, kTagStripByteCounts, strips,
                                         static_cast<uint32_t>(rowsPerStrip * rowBytes), 0);
    // All strips were entered as full ones; a shorter last strip gets its own count. With 16
    // remaining rows of 3000 bytes that is 48000 instead of 63000.
    if (lastRows) counts->GetValues()[strips - 1] = static_cast<uint32_t>(lastRows * rowBytes);
    SetRationals(ifd0, kTagXResolution, {350, 1});
    SetRationals(ifd0, kTagYResolution, {350, 1});
    // Planar configuration 1 means that the three samples of a pixel lie together, as the rows are
    // stored. Resolution unit 2 makes the 350/1 above pixels per inch.
    ifd0->AddShort(kTagPlanarConfiguration, 1);
    ifd0->AddShort(kTagResolutionUnit, 2);
    ifd0->AddAscii(kTagSoftware, m_software.GetBuffer());
    ifd0->AddAscii(kXpTagDateTime, date.GetBuffer());

    if (iccProfile) {
        std::vector<uint8_t> profile;
        // A profile that is empty or cannot be read does not fail the save; the tag is just not
        // set from it.
        if (ProfileBytes(iccProfile, &profile) && !profile.empty()) {
            ifd0->AddUndefined(kXpTagIccProfile, profile.data(),
                               static_cast<uint32_t>(profile.size()));
        }
    }
    if (m_xmpData && m_xmpData->GetData() && m_xmpData->GetSize() > 0) {
        ifd0->AddUndefined(kTagXmp, m_xmpData->GetData(),
                           static_cast<uint32_t>(m_xmpData->GetSize()));
    }
    if (!sRGB) {
        // White point (0.313, 0.329) and the red, green and blue primaries (0.64, 0.33), (0.21,
        // 0.71) and (0.15, 0.06) are those of Adobe RGB.
        SetRationals(ifd0, kTagWhitePoint, {313, 1000, 329, 1000});
        SetRationals(ifd0, kTagPrimaryChromaticities,
                     {64, 100, 33, 100, 21, 100, 71, 100, 15, 100, 6, 100});
    }

    XpTiffTagIFD* exif = FirstSubIfd(ifd0, kXpTagExifIFD);
    // These entries state how the source was compressed, its size and its origin, and would be
    // wrong or unfounded for the new file. The interoperability IFD also goes, so that an sRGB
    // file has none and any other gets a fresh one below.
    RemoveTags(exif, {kTagComponentsConfiguration, kTagCompressedBitsPerPixel, kTagPixelXDimension,
                      kTagPixelYDimension, kXpTagInteropIFD, kTagFileSource, kTagSceneType});
    // Exif versions are four characters without a terminating zero, hence the explicit length of
    // 4.
    exif->AddUndefined(kTagExifVersion, "0221", 4);
    RemoveExifTagsNewerThanVersion(exif);
    // Dates the source carries are kept as the time of the shot; only missing ones are filled with
    // the time of writing.
    if (!exif->Has(kXpTagDateTimeOriginal, false)) {
        exif->AddAscii(kXpTagDateTimeOriginal, date.GetBuffer());
    }
    if (!exif->Has(kTagDateTimeDigitized, false)) exif->AddAscii(kTagDateTimeDigitized, date.GetBuffer());
    exif->AddUndefined(kTagFlashpixVersion, "0100", 4);
    // In Exif, 1 stands for sRGB and 0xFFFF for uncalibrated, the mark the reader's IsUncalibrated
    // tells of.
    exif->AddShort(kXpTagColorSpace, sRGB ? 1 : 0xFFFF);
    if (!sRGB) {
        // 22/10 is a gamma of 2.2. Together with the interoperability index "R03" it marks the
        // file as Adobe RGB for readers that ignore profiles.
        SetRationals(exif, kTagGamma, {22, 10});
        XpTiffTagIFD* interop = FirstSubIfd(exif, kXpTagInteropIFD);
        interop->AddAscii(kTagInteropIndex, "R03");
        interop->AddUndefined(kTagInteropVersion, "0100", 4);
    }

    if (XpTiffTagIFD* maker = tags->GetMakerNoteIFD()) {
        // The preview entry would point into the source file, not into this one.
        RemoveTags(maker, {0x0002, 0x0080, 0x0088, 0x0089, kXpTagPrivateSubIFD, kXpMakerTagPreview});
        // The shot information is dropped when it belongs to a picture of another size, for
        // instance after cropping or resizing.
        if (IsMakerShotInfoForOtherSize(*maker, width, height)) XpRemoveTag(maker, kXpMakerTagDateBlock);
    }

    // The pixel data follow the structure directly.
    XpTiffTagDataLong* offsets = SetLongs(ifd0, kTagStripOffsets, strips, 0, 0);
    // The offsets are entered as zeros first because their own entries count towards the size
    // being measured. Filling them in later changes values but not the size.
    SortTree(ifd0, 0);
    // The 8 bytes added are the TIFF header: two for the byte order, two for the number 42 and
    // four for the offset of IFD0.
    const uint64_t structure = ifd0->GetByteSize(true) + 8;
    // Every offset of the file is 32 bits.
    if (structure + uint64_t(rowBytes) * uint64_t(height) > 0xFFFFFFFFull) {
        return kXpImageErrOutOfRange;
    }
    // Each strip starts one full strip after the previous one. With a structure of 2000 bytes and
    // strips of 63000, the offsets are 2000, 65000, 128000 and so on.
    for (size_t i = 0; i < strips; ++i) {
        offsets->GetValues()[i] =
            static_cast<uint32_t>(structure + i * uint64_t(rowsPerStrip) * uint64_t(rowBytes));
    }

    int32_t status = out->Open(kXpOpenWrite, true);
    if (status != kXpFileOK) return status;
    // A structure that could not be written is a failure, not an empty header.
    const int32_t written = tags->Write(out);
    // The size written must equal the size measured, since the strip offsets rest on it; a
    // difference of one byte would misplace all the pixels.
    status = written > 0 && uint64_t(written) == structure ? int32_t{kXpImageOK} : int32_t{kXpFileErrWrite};
    const int32_t closed = out->Close();
    // The first failure is the one reported; the status of closing counts only when writing went
    // well.
    return status != kXpImageOK ? status : closed;
}

int32_t XpImageIoTiff::makeStructure(long width, long height,
                                     const XpSharedPtr<XpTiffTagManager>& tags, long rotation,
                                     XpAbstractFile* iccProfile, XpMemoryFile* structure)
{
    XpSharedPtr<XpTiffTagManager> copy;
    {
        XpTiffTagManager* made = nullptr;
        // The caller's tags are cloned because BuildTiffStructure edits them in place, and they
        // must survive for further saves. Without usable tags an empty manager takes their place.
        if (tags && tags->GetRoot()) {
            made = tags->Clone();
        } else {
            made = new (std::nothrow) XpTiffTagManager();
            if (made) made->Reset();
        }
        if (!made) return kXpImageErrNoMemory;
        copy = XpSharedPtr<XpTiffTagManager>(made);
        if (!copy) return kXpImageErrNoMemory;
    }
    // The source may have been big-endian, but the output is not: both row writers store 16-bit
    // samples low byte first, and header and tags must follow the same order.
    copy->SetByteOrder(0);
    // The file is marked as sRGB only when neither Adobe RGB output was chosen nor a profile
    // given.
    return BuildTiffStructure(structure, width, height, m_bitsPerSample,
                              !m_adobeRgbOutput && !iccProfile, copy, rotation, iccProfile);
}

// The source is cut and resampled first, because the structure depends on the final size; then the
// structure and the rows go to out one after the other. Strip offsets count from the start of the
// file, so out must be positioned there.
int32_t XpImageIoTiff::SaveImage(const XpPixmapBase* pixmap,
                                 const XpSharedPtr<XpTiffTagManager>& tags, XpAbstractFile* out,
                                 XpImageIoProgressCallback* progress, XpRectTemplate<long>& rect,
                                 long rotation, XpAbstractFile* iccProfile,
                                 const XpRectTemplate<long>* resizeTo)
{
    if (m_software.IsEmpty()) return kXpImageErrNoSoftware;
    if (!pixmap || !pixmap->GetData()) return kXpImageErrNoMemory;
    if (!out) return kXpImageErrOutOfRange;

    // The source in the kind that matches the bits written.
    std::unique_ptr<XpPixmapRGB16> owned16;
    // These two own any cut or resampled pixel map that source points to, so they must live until
    // the rows are written.
    std::unique_ptr<XpPixmapRGB8> owned8;
    const XpPixmapBase* source = nullptr;
    // This status stands unless a branch below replaces it, so a pixel map of the wrong kind, or a
    // bit depth other than 8 or 16, is refused.
    int32_t status = kXpImageErrOutOfRange;
    if (m_bitsPerSample == 16) {
        if (const auto* p = dynamic_cast<const XpPixmapRGB16*>(pixmap)) {
            const XpPixmapRGB16* result = nullptr;
            status = PrepareSource(p, rect, resizeTo, &owned16, &result);
            source = result;
        }
    } else if (m_bitsPerSample == 8) {
        if (const auto* p = dynamic_cast<const XpPixmapRGB8*>(pixmap)) {
            const XpPixmapRGB8* result = nullptr;
            status = PrepareSource(p, rect, resizeTo, &owned8, &result);
            source = result;
        }
    }
    if (status != kXpImageOK) return status;

    // The structure is completed in memory first, so a failure in building it leaves out
    // untouched.
    XpMemoryFile structure;
    status = makeStructure(rect.Width(), rect.Height(), tags, rotation, iccProfile, &structure);
    if (status != kXpImageOK) return status;
    uint64_t done = 0;
    status = out->Write(structure.GetData(), static_cast<uint64_t>(structure.GetSize()), &done);
    if (status == kXpFileOK && done != static_cast<uint64_t>(structure.GetSize())) {
        status = kXpFileErrWrite;
    }
    if (status != kXpFileOK) return status;

    if (m_bitsPerSample == 16) {
        return WriteRows(static_cast<const XpPixmapRGB16*>(source), 16, out, progress);
    }
    return WriteRows(static_cast<const XpPixmapRGB8*>(source), 8, out, progress);
}

int32_t XpImageIoTiff::SaveImageToPath(const XpPixmapBase* pixmap,
                                       const XpSharedPtr<XpTiffTagManager>& tags,
                                       const XpStringT<char>& path,
                                       XpImageIoProgressCallback* progress,
                                       XpRectTemplate<long>& rect, long rotation,
                                       XpAbstractFile* iccProfile,
                                       const XpRectTemplate<long>* resizeTo)
{
    const std::string target(XpGetNativePath(path).GetBuffer());
    // The new file is made beside the target and renamed over it only once
    // complete; a replaced file keeps its permissions, a new one gets the
    // usual ones (0666 less the umask).
    XpReplacementFile temporary;
    int32_t status = m_targetAsRead ? temporary.Create(target, *m_targetAsRead) : temporary.Create(target);
    if (status != kXpFileOK) return status;

    XpFile* file = nullptr;
    status = temporary.OpenStream(&file);
    if (status == kXpFileOK) {
        status = SaveImage(pixmap, tags, file, progress, rect, rotation, iccProfile, resizeTo);
        // The stream is closed after a failed save too. Closing can itself report a write error,
        // which must prevent the commit, but it does not hide an earlier failure.
        const int32_t closed = file->Close();
        if (status == kXpImageOK) status = closed;
    }
    // The target is replaced only here, so every return before this point leaves it as it was.
    if (status == kXpImageOK) status = temporary.Commit();
    if (status != kXpImageOK) return status;
    return kXpImageOK;
}

namespace {

// The rows of a picture put straight into their places in the file: the pixel data follow the
// structure row after row, little-endian.
class FileRows final : public XpImageIoTiff::Rows {
public:
    // start is the size of the tag structure, hence the place of the first pixel. The file is
    // borrowed and must outlive this object.
    FileRows(XpReplacementFile* file, uint64_t start, long width, long height, long bits)
        : m_file(file), m_start(start), m_width(width), m_height(height),
          m_pixelBytes(size_t(bits / 8) * 3), m_sixteen(bits == 16)
    {
    }

    // Calls from several threads share no buffer and no file position: each computes its own
    // place, and the only member changed is the atomic status. Errors are remembered there because
    // the method returns nothing.
    void PutRow(long x, long y, long n, const uint8_t* pixels) override
    {
        if (n <= 0) return;
        // The width test is written as n > m_width - x because x + n could overflow for large
        // arguments.
        if (x < 0 || y < 0 || y >= m_height || n > m_width - x) {
            Fail(kXpImageErrOutOfRange);
            return;
        }
        const size_t bytes = size_t(n) * m_pixelBytes;
        // Strips follow each other without gaps, so the place depends only on the pixel's number.
        // With a start of 2000, a width of 100 and 3 bytes per pixel, x 10 and y 2 give 2000 +
        // (200 + 10) * 3 = 2630.
        const uint64_t at = m_start + (uint64_t(y) * uint64_t(m_width) + uint64_t(x)) * m_pixelBytes;
        std::vector<uint8_t> little;
        // Only a big-endian machine needs its 16-bit samples swapped; elsewhere the caller's bytes
        // are written as they are.
        if (m_sixteen && std::endian::native == std::endian::big) {
            little.resize(bytes);
            for (size_t i = 0; i < bytes; i += 2) {
                little[i] = pixels[i + 1];
                little[i + 1] = pixels[i];
            }
            // The swapped copy lives until the end of the call, so the pointer stays valid for the
            // write below.
            pixels = little.data();
        }
        const int32_t status = m_file->WriteAt(at, pixels, bytes);
        if (status != kXpFileOK) Fail(status);
    }

    // Final only once all threads that call PutRow have finished.
    int32_t Status() const { return m_status.load(); }

private:
    void Fail(int32_t status)
    {
        int32_t none = kXpImageOK;
        // The status is stored only while it is still kXpImageOK, so the first failure is kept and
        // later ones from other threads do not overwrite it.
        m_status.compare_exchange_strong(none, status);
    }

    XpReplacementFile* m_file;
    uint64_t m_start;
    long m_width;
    long m_height;
    size_t m_pixelBytes;
    bool m_sixteen;
    std::atomic<int32_t> m_status{kXpImageOK};
};

}  // namespace

int32_t XpImageIoTiff::SaveRowsToPath(const XpStringT<char>& path, long width, long height,
                                      const XpSharedPtr<XpTiffTagManager>& tags, long rotation,
                                      XpAbstractFile* iccProfile,
                                      XpImageIoProgressCallback* progress, bool remakeable,
                                      const std::function<int32_t(Rows& rows)>& fill)
{
    if (m_software.IsEmpty()) return kXpImageErrNoSoftware;
    if (width < 1 || height < 1 || (m_bitsPerSample != 8 && m_bitsPerSample != 16) || !fill)
        return kXpImageErrOutOfRange;
    // The structure is built before the replacement file is created, so unsuitable tags or sizes
    // fail without touching the disk.
    XpMemoryFile structure;
    int32_t status = makeStructure(width, height, tags, rotation, iccProfile, &structure);
    if (status != kXpImageOK) return status;

    const std::string target(XpGetNativePath(path).GetBuffer());
    XpReplacementFile temporary;
    temporary.SetRemakeable(remakeable);
    status = m_targetAsRead ? temporary.Create(target, *m_targetAsRead) : temporary.Create(target);
    if (status != kXpFileOK) return status;
    // The structure goes to offset 0 and its size becomes the start of the rows, in agreement with
    // the strip offsets inside it.
    status = temporary.WriteAt(0, structure.GetData(), static_cast<size_t>(structure.GetSize()));
    if (status != kXpFileOK) return status;
    FileRows rows(&temporary, static_cast<uint64_t>(structure.GetSize()), width, height,
                  m_bitsPerSample);
    status = fill(rows);
    // fill may report success although a row was refused or failed to be written, so the status
    // collected by the rows is asked as well. It is read after fill returns, so fill must not
    // leave threads still writing.
    if (status == kXpImageOK) status = rows.Status();
    // This is the last chance to stop: it comes after all rows but before the commit, so the
    // target is still unchanged. After a failure progress is not told 100.
    if (status == kXpImageOK && progress && progress->OnProgress(100) != 0)
        status = kXpImageErrStopped;
    if (status == kXpImageOK) status = temporary.Commit();
    return status;
}
