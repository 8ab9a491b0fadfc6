/*
 * Turns a source file's tag structure into the EXIF block of a newly written picture.
 * BuildExifBlock edits the caller's tags in place, working from the maker note through IFD0, the
 * Exif IFD and the interoperability IFD to IFD1, and then writes the bytes to the output. The
 * order matters: the maker note's date is compared before IFD0 gets a new one, and the thumbnail
 * is encoded before its length and offset are entered. The small helpers drop, keep or test single
 * tags and take an absent tag as an ordinary case.
 */
#include "imageio/io/XpExifBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpJpegCompressor.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "imageio/tags/XpTiffTagNumbers.h"

namespace {

using namespace XpTiffTagNumbers;

// Maker-note tags that describe the original shot's pixels or private data.
constexpr uint16_t kMakerTagsDropped[] = {2, 0x80, 0x88, 0x89, kXpMakerTagPreview,
                                          kXpTagPrivateSubIFD, 0xB02B};
// Goes only when the picture was trimmed, unlike the tags listed above, which go either way.
constexpr uint16_t kMakerTagFrameInfo = 0xB02C;

// A maker note held as plain bytes larger than this is not carried over: it
// would crowd the one segment the block must fit.
constexpr uint64_t kLargestByteMakerNote = 32768;

constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;
constexpr int kThumbnailQuality = 80;

// Removes only the first value with that number.
void RemoveFirstTag(XpTiffTagIFD* ifd, uint16_t tag)
{
    for (size_t i = 0; i < ifd->GetCount(); ++i) {
        if (ifd->GetAt(i)->GetTag() == tag) {
            ifd->RemoveAt(i);
            return;
        }
    }
}

// When memory runs out the IFD stays as it was. The value is handed over to SetTag and is not
// deleted here.
void SetRationals(XpTiffTagIFD* ifd, uint16_t tag, std::initializer_list<XpTiffRational> values)
{
    auto* value = new (std::nothrow) XpTiffTagDataRational(tag, static_cast<uint32_t>(values.size()));
    if (!value) return;
    // The copy runs only if the value really holds room for the whole list.
    if (value->GetCount() == values.size()) std::copy(values.begin(), values.end(), value->GetValues());
    ifd->SetTag(value);
}

// ASCII tag set again from its own text when present, else from fallback.
void SetAsciiKeeping(XpTiffTagIFD* ifd, uint16_t tag, const char* fallback)
{
    if (ifd->Has(tag, false)) {
        // The text is held in a local string while the same tag is being set again.
        const XpStringT<char> own = ifd->GetAsciiString(tag, false);
        ifd->AddAscii(tag, own.GetBuffer());
    } else {
        ifd->AddAscii(tag, fallback);
    }
}

// The first IFD behind sub-IFD tag `tag` of ifd; the list and the IFD are
// made when missing. Null only when memory runs out.
XpTiffTagIFD* EnsureSubIfd(XpTiffTagIFD* ifd, uint16_t tag)
{
    XpTiffTagDataBase* value = ifd->Find(tag, false);
    XpTiffTagDataIFD* list = nullptr;
    // A value of another kind under this number cannot be used as a list, so a new list is set
    // under the tag.
    if (value && value->IsSubIfdList()) {
        list = static_cast<XpTiffTagDataIFD*>(value);
    } else {
        list = new (std::nothrow) XpTiffTagDataIFD(tag);
        if (!list) return nullptr;
        ifd->SetTag(list);
    }
    if (list->GetIFDCount() == 0) {
        auto* sub = new (std::nothrow) XpTiffTagIFD();
        if (!sub) return nullptr;
        list->AddIFD(sub);
        list->SyncCount();
    }
    return list->GetIFD(0);
}

const XpTiffTagDataBase* FrameAreaTag(const XpTiffTagManager& tags)
{
    const XpTiffTagIFD* maker = tags.GetMakerNoteIFD();
    return maker ? maker->Find(kXpMakerTagFrameArea, false) : nullptr;
}

// A write that reports success but stores fewer bytes than asked counts as kXpFileErrWrite, so
// callers need to test only the status.
int32_t WriteAll(XpAbstractFile* out, const void* bytes, uint64_t count)
{
    uint64_t done = 0;
    const int32_t status = out->Write(bytes, count, &done);
    if (status != kXpFileOK) return status;
    return done == count ? int32_t{kXpImageOK} : int32_t{kXpFileErrWrite};
}

}  // namespace

void XpRemoveTag(XpTiffTagIFD* ifd, uint16_t tag)
{
    // Runs from the last entry to the first: a removal then moves only entries already looked at.
    // Counting upwards would skip the second of two neighbouring duplicates. An empty IFD ends the
    // loop at once.
    for (size_t i = ifd->GetCount(); i-- > 0;) {
        if (ifd->GetAt(i)->GetTag() == tag) ifd->RemoveAt(i);
    }
}

uint16_t XpOrientationForRotation(long rotation)
{
    static constexpr uint16_t kCodes[4] = {1, 8, 3, 6};
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // modulo: -1 becomes 3 and gives code 6.
    return kCodes[((rotation % 4) + 4) % 4];
}

void UpdateMakerNoteShotDate(const XpSharedPtr<XpTiffTagManager>& tags,
                             const XpStringT<char>& dateText)
{
    if (!tags || !tags->GetRoot()) return;
    bool current = false;
    if (!tags->IsMakerNoteDateCurrent(&current) || !current) return;
    XpTiffTagDataBase* block = tags->GetMakerNoteIFD()->Find(kXpMakerTagDateBlock, false);
    // Only a block of bytes holds the text where it is expected.
    if (!block || block->GetUnitSize() != 1 || block->GetDataSize() < 72) return;
    auto* bytes = static_cast<uint8_t*>(block->GetData());
    // The length is held between 0 and 20. An EXIF date of 19 characters fills bytes 6 to 24, and
    // byte 25 stays zero from the memset.
    const size_t length = std::min<size_t>(static_cast<size_t>(std::max<long>(dateText.Length(), 0)), 20);
    std::memset(bytes + 6, 0, 20);
    std::memcpy(bytes + 6, dateText.GetBuffer(), length);
}

bool IsMakerFrameAreaValid(const XpSizeTemplate<long>& size,
                           const XpSharedPtr<XpTiffTagManager>& tags)
{
    if (!tags) return false;
    const XpTiffTagDataBase* value = FrameAreaTag(*tags);
    // Type and count are checked before the cast, since the test below reads up to the eighth
    // value.
    if (!value || value->GetType() != kXpTiffTypeLong || value->GetCount() < 8) return false;
    const uint32_t* v = static_cast<const XpTiffTagDataLong*>(value)->GetValues();
    const auto cx = static_cast<uint32_t>(size.cx);
    const auto cy = static_cast<uint32_t>(size.cy);
    // For a 6000 x 4000 picture, the values 1, 6000, 4000, 0, 0, 0, 6000, 4000 pass. Once the
    // picture is 5000 wide, v[1] no longer equals cx and the area is rejected.
    return v[0] != 0 && v[1] == cx && v[2] == cy && v[4] < v[1] && v[6] <= v[1] && v[5] < v[2] &&
           v[7] <= v[2];
}

bool IsMakerShotInfoForOtherSize(const XpTiffTagIFD& makerNote, long width, long height)
{
    const XpTiffTagDataBase* block = makerNote.Find(kXpMakerTagDateBlock, false);
    // The last byte read below is byte 29, hence the minimum of 30.
    if (!block || block->GetUnitSize() != 1 || block->GetDataSize() < 30) return false;
    const auto* b = static_cast<const uint8_t*>(block->GetData());
    const bool big = b[0] == 'M' && b[1] == 'M';
    // With "MM", the bytes 0x17 0x70 at 26 give 0x1770, a width of 6000. In the other byte order
    // the same number is stored as 0x70 0x17.
    const auto at26 = static_cast<long>(big ? (b[26] << 8) | b[27] : b[26] | (b[27] << 8));
    const auto at28 = static_cast<long>(big ? (b[28] << 8) | b[29] : b[28] | (b[29] << 8));
    const long recordedWidth = big ? at26 : at28;
    const long recordedHeight = big ? at28 : at26;
    return recordedWidth != width || recordedHeight != height;
}

// Scales the source to its fitted size, then feeds the compressor 120 rows from one row buffer
// that is reused for bars and picture alike. A failure before Open leaves the output unopened;
// after it, the output is closed on each path.
int32_t EncodeExifThumbnail(XpAbstractFile* out, const XpPixmapYCbCr8& source)
{
    if (!out || !source.GetData()) return kXpImageErrNoMemory;
    long fw = 0, fh = 0;
    XpRectTemplate<long>::GetFitRect(source.GetWidth(), source.GetHeight(), kThumbnailWidth,
                                     kThumbnailHeight, &fw, &fh);
    // A picture thinner than one thumbnail pixel still shows as a line.
    fw = std::clamp<long>(fw, 1, kThumbnailWidth);
    fh = std::clamp<long>(fh, 1, kThumbnailHeight);
    XpPixmapYCbCr8 scaled;
    int32_t status = scaled.Create(fw, fh);
    if (status != kXpPixmapOk) return status;
    status = XpPixmapTools::ResizePixmapTo(&scaled, &source);
    if (status != kXpPixmapOk) return status;
    status = out->Open(kXpOpenWrite, true);
    if (status != kXpFileOK) return status;
    (void)out->Seek(0, 0);

    std::vector<uint8_t> row;
    try {
        row.resize(kThumbnailWidth * 4);
    } catch (const std::bad_alloc&) {
        out->Close();
        return kXpImageErrNoMemory;
    }
    XpJpegCompressor compressor(out);
    status = compressor.Start(kThumbnailWidth, kThumbnailHeight, kThumbnailQuality);
    // A 6000 x 3000 source is fitted to 160 x 80, so left is 0 and top is 20: rows 0 to 19 and 100
    // to 119 are black. A 3000 x 4000 source becomes 90 x 120 with 35 black pixels on the left.
    const long left = (kThumbnailWidth - fw) / 2;
    const long top = (kThumbnailHeight - fh) / 2;
    for (long r = 0; status == kXpImageOK && r < kThumbnailHeight; ++r) {
        // The buffer is blackened at the start and again just below the picture, where it still
        // holds the last picture row. In between, the side bars stay black because only the middle
        // is overwritten.
        if (r == 0 || r == top + fh) {
            for (int x = 0; x < kThumbnailWidth; ++x) {
                // Black in YCbCr is zero luma with both chroma samples at their neutral 128; three
                // zeros would not be black.
                row[3 * x] = 0;
                row[3 * x + 1] = 128;
                row[3 * x + 2] = 128;
            }
        }
        if (r >= top && r < top + fh) {
            std::memcpy(row.data() + 3 * left, scaled.GetData() + size_t(r - top) * 3 * fw,
                        size_t(3 * fw));
        }
        status = compressor.WriteRows(row.data(), 1, 0);
    }
    // Finish is skipped after a failure but Close is not. The first error wins, and the result of
    // Close counts only when all before it succeeded.
    if (status == kXpImageOK) status = compressor.Finish();
    const int32_t closed = out->Close();
    return status != kXpImageOK ? status : closed;
}

void RemoveExifTagsNewerThanVersion(XpTiffTagIFD* exif)
{
    if (!exif) return;
    const XpTiffTagDataBase* version = exif->Find(kTagExifVersion, false);
    // The version is four ASCII digits, so comparing bytes also orders the numbers: "0221" is
    // below "0230" and loses the tags, "0232" keeps them. A value shorter than four bytes is
    // treated as old.
    if (version && version->GetDataSize() >= 4 &&
        std::memcmp(version->GetData(), "0230", 4) >= 0) {
        return;
    }
    static constexpr uint16_t kNewer[] = {
        0x8830, 0x8831, 0x8832, 0x8833, 0x8834, 0x8835,  // sensitivity type and values
        0x9010, 0x9011, 0x9012,                          // time offsets
        0x9400, 0x9401, 0x9402, 0x9403, 0x9404, 0x9405,  // ambient values
        0xA430, 0xA431, 0xA432, 0xA433, 0xA434, 0xA435,  // owner, serial, lens
        0xA460, 0xA461, 0xA462};                         // composite image
    for (uint16_t tag : kNewer) XpRemoveTag(exif, tag);
}

// The tags are changed step by step, so a failure part of the way leaves them partly edited. The
// output is opened only after the tag edits are complete.
int32_t BuildExifBlock(const XpStringT<char>& software, XpMemoryFile* out,
                       const XpPixmapYCbCr8& source, const XpRectTemplate<long>& rect,
                       const XpSharedPtr<XpTiffTagManager>& tags, long rotation, bool sRGB,
                       bool dropFrameTags, bool withThumbnail)
{
    if (!out || !tags) return kXpImageErrNoMemory;
    // A structure without a root is started afresh, so a picture whose source had no tags still
    // gets a block.
    if (!tags->GetRoot() && !tags->Reset()) return kXpImageErrNoMemory;
    XpTiffTagManager& t = *tags;
    const XpStringT<char> date = XpTiffTagManager::FormatExifDateNow();
    // Must come before IFD0 receives the new DateTime: afterwards the maker note's copy would no
    // longer match it, and the old date would stay.
    UpdateMakerNoteShotDate(tags, date);

    // The maker's frame area stays only while it still describes this picture.
    if (t.HasMakerTag1003() &&
        (dropFrameTags ||
         !IsMakerFrameAreaValid(XpSizeTemplate<long>(source.GetWidth(), source.GetHeight()),
                                tags))) {
        RemoveFirstTag(t.GetMakerNoteIFD(), kXpMakerTagFrameArea);
    }

    // IFD0 and IFD1 only.
    XpTiffTagDataIFD* chain = t.GetRoot();
    while (chain->GetIFDCount() > 2) chain->RemoveIFD(chain->GetIFDCount() - 1);
    if (chain->GetIFDCount() == 0) {
        auto* ifd0 = new (std::nothrow) XpTiffTagIFD();
        if (!ifd0) return kXpImageErrNoMemory;
        chain->AddIFD(ifd0);
    }
    XpTiffTagIFD* ifd0 = chain->GetIFD(0);

    // IFD0: what described the source's pixels goes.
    static constexpr uint16_t kIfd0Dropped[] = {
        kTagNewSubfileType, kXpTagImageWidth,      kXpTagImageLength,       kTagBitsPerSample,
        kXpTagCompression,  kTagPhotometric,       kTagStripOffsets,        kTagSamplesPerPixel,
        kTagRowsPerStrip,   kTagStripByteCounts,   kTagPlanarConfiguration, kXpTagSubIFDs,
        kXpTagJpegInterchangeFormat, kTagJpegInterchangeFormatLength, kXpTagIccProfile,
        kXpTagDngPrivateData};
    for (uint16_t tag : kIfd0Dropped) XpRemoveTag(ifd0, tag);
    // An sRGB picture must not keep the white point, primaries or coefficients of a source in
    // another colour space. For other pictures they are set further down.
    if (sRGB) {
        XpRemoveTag(ifd0, kTagWhitePoint);
        XpRemoveTag(ifd0, kTagPrimaryChromaticities);
        XpRemoveTag(ifd0, kTagYCbCrCoefficients);
    }

    ifd0->AddAscii(kXpTagDateTime, date.GetBuffer());
    SetAsciiKeeping(ifd0, kTagImageDescription, "                               ");
    SetAsciiKeeping(ifd0, kTagMake, "VEXO");
    SetAsciiKeeping(ifd0, kTagModel, software.GetBuffer());
    // A rotation above 3 leaves the orientation already in IFD0 alone.
    if (rotation <= 3) ifd0->AddShort(kXpTagOrientation, XpOrientationForRotation(rotation));
    ifd0->AddRational(kTagXResolution, 350, 1);
    ifd0->AddRational(kTagYResolution, 350, 1);
    ifd0->AddShort(kTagResolutionUnit, 2);
    ifd0->AddAscii(kTagSoftware, software.GetBuffer());
    if (!sRGB) {
        // These are the D65 white point (0.313, 0.329) and the Adobe RGB primaries, with red at
        // (0.64, 0.33), green at (0.21, 0.71) and blue at (0.15, 0.06).
        SetRationals(ifd0, kTagWhitePoint, {{313, 1000}, {329, 1000}});
        SetRationals(ifd0, kTagPrimaryChromaticities,
                     {{64, 100}, {33, 100}, {21, 100}, {71, 100}, {15, 100}, {6, 100}});
        SetRationals(ifd0, kTagYCbCrCoefficients, {{299, 1000}, {587, 1000}, {114, 1000}});
    }
    ifd0->AddShort(kTagYCbCrPositioning, 2);

    // Exif IFD.
    XpTiffTagIFD* exif = EnsureSubIfd(ifd0, kXpTagExifIFD);
    if (!exif) return kXpImageErrNoMemory;
    XpRemoveTag(exif, kTagFileSource);
    XpRemoveTag(exif, kTagSceneType);
    if (const XpTiffTagDataBase* maker = exif->Find(kXpTagMakerNote, false);
        maker && !maker->IsSubIfdList() && maker->GetType() == kXpTiffTypeUndefined &&
        maker->GetDataSize() > kLargestByteMakerNote) {
        XpRemoveTag(exif, kXpTagMakerNote);
    }
    // Settled before RemoveExifTagsNewerThanVersion reads it. A missing, empty or zero version
    // becomes "0221", so the newer tags then go as well.
    const XpTiffTagDataBase* version = exif->Find(kTagExifVersion, false);
    if (!version || version->GetDataSize() == 0 ||
        static_cast<const uint8_t*>(version->GetData())[0] == 0) {
        exif->AddUndefined(kTagExifVersion, "0221", 4);
    }
    // The two shot dates are filled in only when missing, while IFD0's DateTime is replaced each
    // time.
    if (!exif->Has(kXpTagDateTimeOriginal, false))
        exif->AddAscii(kXpTagDateTimeOriginal, date.GetBuffer());
    if (!exif->Has(kTagDateTimeDigitized, false))
        exif->AddAscii(kTagDateTimeDigitized, date.GetBuffer());
    // The codes 1, 2, 3, 0 stand for Y, Cb, Cr and no fourth component.
    static constexpr uint8_t kComponents[4] = {1, 2, 3, 0};
    exif->AddUndefined(kTagComponentsConfiguration, kComponents, 4);
    RemoveExifTagsNewerThanVersion(exif);
    exif->AddUndefined(kTagFlashpixVersion, "0100", 4);
    // 1 means sRGB and 0xFFFF uncalibrated. The gamma of 22/10 and the interoperability index
    // "R03" below follow the same flag, so the three agree.
    exif->AddShort(kXpTagColorSpace, sRGB ? 1 : 0xFFFF);
    exif->AddLong(kTagPixelXDimension, static_cast<uint32_t>(rect.Width()));
    exif->AddLong(kTagPixelYDimension, static_cast<uint32_t>(rect.Height()));
    if (!sRGB) exif->AddRational(kTagGamma, 22, 10);

    // Interoperability IFD.
    XpTiffTagIFD* interop = EnsureSubIfd(exif, kXpTagInteropIFD);
    if (!interop) return kXpImageErrNoMemory;
    interop->AddAscii(kTagInteropIndex, sRGB ? "R98" : "R03");
    interop->AddUndefined(kTagInteropVersion, "0100", 4);

    // Maker note: what belonged to the shot's own pixels goes. The preview
    // entry (0x2001) is not written: the monitor image follows the picture,
    // outside this segment, where no offset of the segment may point; the
    // multi-picture index names it.
    if (XpTiffTagIFD* maker = t.GetMakerNoteIFD()) {
        for (uint16_t tag : kMakerTagsDropped) XpRemoveTag(maker, tag);
        if (dropFrameTags) XpRemoveTag(maker, kMakerTagFrameInfo);
        if (IsMakerShotInfoForOtherSize(*maker, source.GetWidth(), source.GetHeight()))
            XpRemoveTag(maker, kXpMakerTagDateBlock);
    }

    // IFD1 goes entirely, so that the structure holds no pointer to a thumbnail that is not
    // written.
    if (!withThumbnail) {
        while (chain->GetIFDCount() > 1) chain->RemoveIFD(chain->GetIFDCount() - 1);
        int32_t status = out->Open(kXpOpenWrite, true);
        if (status != kXpFileOK) return status;
        (void)out->Seek(0, 0);
        status = WriteAll(out, "Exif\0\0", 6);
        if (status == kXpImageOK && t.Write(out) == 0) status = kXpFileErrWrite;
        // The fill byte depends on the whole size, prefix included: 6 + 1001 bytes make 1007, and
        // one FF brings it to 1008.
        if (status == kXpImageOK && (out->GetSize() & 1)) status = WriteAll(out, "\xFF", 1);
        const int32_t closed = out->Close();
        return status != kXpImageOK ? status : closed;
    }

    // IFD1: the thumbnail's own description.
    if (chain->GetIFDCount() < 2) {
        auto* ifd1 = new (std::nothrow) XpTiffTagIFD();
        if (!ifd1) return kXpImageErrNoMemory;
        chain->AddIFD(ifd1);
    }
    XpTiffTagIFD* ifd1 = chain->GetIFD(1);
    for (uint16_t tag : std::initializer_list<uint16_t>{kTagNewSubfileType, kTagMake, kTagModel,
                                                        kXpTagDateTime})
        XpRemoveTag(ifd1, tag);
    ifd1->AddShort(kXpTagCompression, 6);
    ifd1->AddShort(kXpTagOrientation, XpOrientationForRotation(rotation % 4));
    ifd1->AddRational(kTagXResolution, 72, 1);
    ifd1->AddRational(kTagYResolution, 72, 1);
    ifd1->AddShort(kTagResolutionUnit, 2);

    XpMemoryFile thumbnail;
    // Encoded ahead of the writing because IFD1 stands before the JPEG bytes and must already give
    // their length.
    int32_t status = EncodeExifThumbnail(&thumbnail, source);
    if (status != kXpImageOK) return status;
    ifd1->AddLong(kTagJpegInterchangeFormatLength, static_cast<uint32_t>(thumbnail.GetSize()));
    // The thumbnail follows the structure; its pointer is there before the
    // sizes are taken, so that its own entry is counted.
    ifd1->AddLong(kXpTagJpegInterchangeFormat, 0);
    // The 8 is the TIFF header. The offset counts from that header, not from the six bytes of
    // "Exif" in front: with IFD sizes of 900 and 100 it is 1008, and the JPEG starts at byte 1014
    // of the output. It holds only while Write produces exactly the size counted here.
    const uint64_t structure = ifd0->GetByteSize(true) + ifd1->GetByteSize(true) + 8;
    ifd1->AddLong(kXpTagJpegInterchangeFormat, static_cast<uint32_t>(structure));

    status = out->Open(kXpOpenWrite, true);
    if (status != kXpFileOK) return status;
    (void)out->Seek(0, 0);
    status = WriteAll(out, "Exif\0\0", 6);
    if (status == kXpImageOK && t.Write(out) == 0) status = kXpFileErrWrite;
    // Must directly follow the structure, since the offset entered in IFD1 points at this place.
    if (status == kXpImageOK) status = WriteAll(out, thumbnail.GetData(), uint64_t(thumbnail.GetSize()));
    if (status == kXpImageOK && (out->GetSize() & 1)) status = WriteAll(out, "\xFF", 1);
    const int32_t closed = out->Close();
    return status != kXpImageOK ? status : closed;
}
