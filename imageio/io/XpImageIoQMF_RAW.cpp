/*
 * Gets previews and sizes out of camera raw files without developing the raw data. The loaders and
 * size calls that take a path first record the file's type, because GetTagReadMode picks the tag
 * reading mode from it. The loaders then follow an offset in the TIFF tags to an embedded JPEG,
 * let XpImageIoJpeg decode it, and resize, crop or turn the result, which the caller owns. A
 * loader that returns null leaves the reason in m_status.
 */
#include "imageio/io/XpImageIoQMF_RAW.h"

#include <algorithm>
#include <cstring>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"

namespace {

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagPreviewOffset = 513;
constexpr uint16_t kMakerTagCameraCode = 0xB001;
constexpr uint16_t kMakerTagSensorSize = 0xB02B;
constexpr uint16_t kMakerTagImageSize = 0xB02C;

constexpr long kThumbnailWidth = 160;
constexpr long kThumbnailHeight = 120;

// The stream of a by-path read, closed when it goes.
class ReadFile {
public:
    explicit ReadFile(const XpStringT<char>& path) : m_file(path)
    {
        m_status = m_file.Open(kXpOpenRead, true);
    }
    ~ReadFile()
    {
        if (m_status == kXpFileOK) (void)m_file.Close();
    }
    int32_t Status() const { return m_status; }
    XpFile* File() { return &m_file; }

private:
    XpFile m_file;
    int32_t m_status;
};

// Gives 0 both for a tag that cannot be read and for a stored 0, so ReadImageSize needs a single
// test for an unknown side.
unsigned long SizeTag(const XpTiffTagIFD* ifd, uint16_t tag)
{
    unsigned long value = 0;
    return XpImageIo::GetShortOrLongTag(ifd, tag, &value, false) == kXpImageOK ? value : 0;
}

}  // namespace

XpImageIoQMF_RAW::~XpImageIoQMF_RAW() = default;

void XpImageIoQMF_RAW::RecordFileType(const XpStringT<char>& path)
{
    m_fileType = static_cast<uint32_t>(XpGetFileType(path));
}

// ---------------------------------------------------------------------------
// Previews

XpPixmapBase* XpImageIoQMF_RAW::DecodePreview(XpAbstractFile* file, int64_t offset,
                                              unsigned short* orientation, bool convertColour,
                                              long scale)
{
    m_status = kXpImageErrMissing;
    long previewOffset = 0;
    if (orientation) *orientation = 0;
    XpSharedPtr<XpTiffTagManager> tags = GetTagManager(file, offset);
    if (!tags) return nullptr;
    const bool uncalibrated = tags->IsColorSpaceUncalibrated();
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // Set again after the tag read, so that a file without IFD0 leaves at the status check below
    // with this reason, whatever GetTagManager left in m_status.
    m_status = kXpImageErrMissing;
    if (ifd0) {
        uint16_t value = 0;
        if (orientation && GetShortTag(ifd0, kTagOrientation, &value, false) == kXpImageOK) {
            *orientation = value;
        }
        m_status = GetLongTag(ifd0, kTagPreviewOffset, &previewOffset, false);
        // IFD1 is asked when IFD0's tag cannot be read, not when it reads as 0. An offset of 0 in
        // IFD0 ends below as a missing preview.
        if (m_status != kXpImageOK && tags->GetIFD(1)) {
            m_status = GetLongTag(tags->GetIFD(1), kTagPreviewOffset, &previewOffset, false);
        }
    }
    if (m_status != kXpImageOK) return nullptr;
    if (previewOffset == 0) {
        m_status = kXpImageErrMissing;
        return nullptr;
    }
    XpImageIoJpeg jpeg;
    // The stored offset counts from the TIFF header, so the header's own position is added: a
    // header at 1000 and a stored 500 put the JPEG at 1500.
    XpPixmapBase* pixmap =
        jpeg.Load(file, offset + previewOffset, scale, nullptr, convertColour, true);
    m_status = jpeg.GetLastStatus();
    if (pixmap && uncalibrated && convertColour) ConvertAdobeRGBToSRGB(pixmap);
    return pixmap;
}

XpPixmapBase* XpImageIoQMF_RAW::Load(const XpStringT<char>& path, long scale,
                                     XpImageIoProgressCallback*, bool convertColour,
                                     bool applyOrientation)
{
    RecordFileType(path);
    ReadFile f(path);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return nullptr;
    }
    unsigned short orientation = 0;
    XpPixmapBase* pixmap = DecodePreview(f.File(), 0, &orientation, convertColour, scale);
    // Orientation 0 (no tag) and 1 (already upright) need no turning.
    if (pixmap && m_status == kXpImageOK && orientation > 1 && applyOrientation) {
        pixmap = ApplyOrientation(pixmap, orientation);
    }
    return pixmap;
}

XpPixmapBase* XpImageIoQMF_RAW::LoadFitted(const XpStringT<char>& path,
                                           const XpSizeTemplate<long>& box,
                                           XpImageIoProgressCallback* progress,
                                           bool convertColour, bool applyOrientation)
{
    if (box.cx <= 0 || box.cy <= 0) {
        m_status = kXpImageErrOutOfRange;
        return nullptr;
    }
    XpPixmapBase* pixmap = Load(path, 1, progress, convertColour, applyOrientation);
    if (pixmap && m_status == kXpImageOK &&
        (box.cx < pixmap->GetWidth() || box.cy < pixmap->GetHeight())) {
        long w = 0, h = 0;
        XpRectTemplate<long>::GetFitRect(pixmap->GetWidth(), pixmap->GetHeight(), box.cx, box.cy,
                                         &w, &h);
        // A very flat or narrow picture could have its short side fitted down to 0, so both sides
        // are held at 1 or more.
        m_status = XpPixmapTools::ResizePixmap(static_cast<XpPixmapRGBA8*>(pixmap),
                                               std::max(w, 1L), std::max(h, 1L));
    }
    if (m_status != kXpImageOK) {
        delete pixmap;
        return nullptr;
    }
    return pixmap;
}

XpPixmapBase* XpImageIoQMF_RAW::LoadThumbnail(const XpStringT<char>& path)
{
    RecordFileType(path);
    ReadFile f(path);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return nullptr;
    }
    XpSharedPtr<XpTiffTagManager> tags = GetTagManager(f.File(), 0);
    if (!tags) {
        m_status = kXpImageErrMissing;
        return nullptr;
    }
    // The small preview is looked for in IFD1 first, the reverse of DecodePreview, and the
    // orientation is read from the directory chosen here.
    const XpTiffTagIFD* ifd = tags->GetIFD(1) ? tags->GetIFD(1) : tags->GetIFD(0);
    if (!ifd) {
        m_status = kXpImageErrMissing;
        return nullptr;
    }
    long offset = 0;
    m_status = GetLongTag(ifd, kTagPreviewOffset, &offset, false);
    uint16_t orientation = 0;
    (void)GetShortTag(ifd, kTagOrientation, &orientation, false);
    XpPixmapBase* pixmap = nullptr;
    if (m_status == kXpImageOK && offset != 0) {
        XpImageIoJpeg jpeg;
        pixmap = jpeg.Load(f.File(), offset, 1, nullptr, true, true);
        m_status = jpeg.GetLastStatus();
    } else if (m_status == kXpImageOK) {
        // An offset of 0 means there is no preview. The tag itself was read successfully, so
        // without this the null result would carry a status of success.
        m_status = kXpImageErrMissing;
    }
    if (!pixmap) return nullptr;
    auto* rgba = static_cast<XpPixmapRGBA8*>(pixmap);

    if (m_status == kXpImageOK &&
        (pixmap->GetWidth() > kThumbnailWidth || pixmap->GetHeight() > kThumbnailHeight)) {
        // Both sides are forced to 160 x 120 without regard to aspect, which suits a 4:3 preview:
        // 640 x 480 shrinks by 4 both ways. A preview within these limits keeps its size.
        m_status = XpPixmapTools::ResizePixmap(rgba, kThumbnailWidth, kThumbnailHeight);
    }
    // The camera stores a 4:3 thumbnail; the picture's own aspect (from the
    // maker note) tells which black bars to cut away.
    long width = 0, height = 0;
    // Without a maker note, or with a side of 0 in it, the thumbnail stays uncropped and the load
    // still succeeds, as this call's result is not put in m_status.
    if (m_status == kXpImageOK &&
        GetMakerNoteImageSize(tags.get(), &width, &height) == kXpImageOK && width >= 1 &&
        height >= 1) {
        long fw = 0, fh = 0;
        XpRectTemplate<long>::GetFitRect(width, height, pixmap->GetWidth(), pixmap->GetHeight(),
                                         &fw, &fh);
        // Clearing the lowest bit makes both sides even, so the bars cut from opposite sides of a
        // 160 x 120 thumbnail are equal. A 3:2 picture fits as 160 x 106 or 107, depending on
        // rounding, and becomes 106; top is then (120 - 106) / 2 = 7 and rows 7 to 112 remain.
        fw &= ~1L;
        fh &= ~1L;
        // A size too odd to leave even one pair of rows or columns keeps the
        // thumbnail whole.
        if (fw >= 2 && fh >= 2 && (pixmap->GetWidth() > fw || pixmap->GetHeight() > fh)) {
            const long left = (pixmap->GetWidth() - fw) / 2;
            const long top = (pixmap->GetHeight() - fh) / 2;
            m_status =
                XpPixmapTools::CropPixmap(rgba, XpRectTemplate<long>(left, top, left + fw, top + fh));
        }
    }
    // Turning comes after the crop because the rectangle above is measured in the unturned layout.
    if (m_status == kXpImageOK && orientation > 1) pixmap = ApplyOrientation(pixmap, orientation);
    if (m_status != kXpImageOK) {
        delete pixmap;
        return nullptr;
    }
    return pixmap;
}

XpPixmapBase* XpImageIoQMF_RAW::LoadThumbnail(XpAbstractFile*, int64_t)
{
    m_status = kXpImageErrNotSupported;
    return nullptr;
}

int32_t XpImageIoQMF_RAW::GetMakerNoteImageSize(const XpTiffTagManager* tags, long* width,
                                                long* height)
{
    if (!tags) return kXpImageErrOutOfRange;
    const XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
    if (!maker) return kXpImageErrFormat;
    if (height) *height = static_cast<long>(maker->GetLong(kMakerTagImageSize, false, 0));
    if (width) *width = static_cast<long>(maker->GetLong(kMakerTagImageSize, false, 1));
    return kXpImageOK;
}

// ---------------------------------------------------------------------------
// Structure and size

XpSharedPtr<XpTiffTagManager> XpImageIoQMF_RAW::GetTagManager(const XpStringT<char>& path)
{
    RecordFileType(path);
    return XpImageIo::GetTagManager(path);
}

int32_t XpImageIoQMF_RAW::GetSize(const XpStringT<char>& path, XpSizeTemplate<long>* size)
{
    RecordFileType(path);
    return XpImageIo::GetSize(path, size);
}

int32_t XpImageIoQMF_RAW::GetStoredSize(const XpStringT<char>& path, XpSizeTemplate<long>* size)
{
    RecordFileType(path);
    return XpImageIo::GetStoredSize(path, size);
}

// IFD0's size is used when both sides are known, with two models overridden. Otherwise a single
// sub-IFD gives the size, a known camera code replaces that, and a complete sensor size from the
// maker note replaces both. If a side is still 0 after this, the result is a format error and size
// is left untouched.
int32_t XpImageIoQMF_RAW::ReadImageSize(XpAbstractFile* file, int64_t offset,
                                        XpSizeTemplate<long>* size, bool stored)
{
    XpSharedPtr<XpTiffTagManager> tags = GetTagManager(file, offset);
    const XpTiffTagIFD* ifd0 = tags ? tags->GetIFD(0) : nullptr;
    if (!ifd0) return kXpImageErrFormat;
    unsigned long w = SizeTag(ifd0, kTagImageWidth);
    unsigned long h = SizeTag(ifd0, kTagImageLength);
    if (w != 0 && h != 0) {
        // Cameras whose IFD0 names another size than the picture's.
        const char* model = ifd0->GetAscii(kTagModel, false);
        if (std::strcmp(model, "TQ-201") == 0) {
            w = 3264;
            h = 2448;
        } else if (std::strcmp(model, "TQ-202") == 0) {
            w = 3072;
            h = 2304;
        }
    } else {
        const XpTiffTagDataBase* subs = ifd0->Find(kXpTagSubIFDs, false);
        if (subs && subs->IsSubIfdList()) {
            const auto* list = static_cast<const XpTiffTagDataIFD*>(subs);
            // With several sub-IFDs neither their sizes nor the camera code are used, but the
            // sensor size below can still supply the answer.
            if (list->GetIFDCount() == 1) {
                w = SizeTag(list->GetIFD(0), kTagImageWidth);
                h = SizeTag(list->GetIFD(0), kTagImageLength);
            }
            const XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
            uint16_t code = 0;
            if (maker && list->GetIFDCount() == 1 &&
                GetShortTag(maker, kMakerTagCameraCode, &code, false) == kXpImageOK) {
                if (code == 256) {
                    w = 3872;
                    h = 2592;
                } else if (code == 2) {
                    w = 3888;
                    h = 2592;
                }
            }
            const XpTiffTagDataBase* value =
                maker ? maker->Find(kMakerTagSensorSize, false) : nullptr;
            // Type and count are checked before the cast, because two 32-bit numbers are read
            // through it. The height comes first: values 2592, 3872 give a width of 3872.
            if (value && value->GetType() == kXpTiffTypeLong && value->GetCount() >= 2) {
                const uint32_t* v = static_cast<const XpTiffTagDataLong*>(value)->GetValues();
                if (v[0] != 0 && v[1] != 0) {
                    w = v[1];
                    h = v[0];
                }
            }
        }
    }
    if (w == 0 || h == 0) return kXpImageErrFormat;
    uint16_t orientation = 0;
    // Orientations 5 to 8 include a quarter turn, so the upright picture has its sides exchanged:
    // 3872 x 2592 with orientation 6 is reported as 2592 x 3872.
    if (!stored && GetShortTag(ifd0, kTagOrientation, &orientation, true) == kXpImageOK &&
        orientation >= 5 && orientation <= 8) {
        std::swap(w, h);
    }
    if (size) {
        size->cx = static_cast<long>(w);
        size->cy = static_cast<long>(h);
    }
    return kXpImageOK;
}

int32_t XpImageIoQMF_RAW::RotateOrientation(const XpStringT<char>& path, long quarterTurns)
{
    const int32_t type = XpGetFileType(path);
    // The first-generation test opens and parses the file, so it runs last and just for KPX. It
    // answers false for a file it cannot read, which then passes here and is left to the existence
    // check and OpenForEdit below.
    const bool allowed =
        type == kXpFileTypeQm2 || (type == kXpFileTypeKpx && !IsFirstGenerationKpx(path));
    if (!allowed) return kXpImageErrNotSupported;
    if (!XpFileExists(path)) return kXpFileErrNotFound;
    XpFileEditedInPlace file;
    int32_t status = file.OpenForEdit(path);
    if (status != kXpFileOK) return status;
    status = XpTiffTagManager::SetOrientationInFile(&file, 0, quarterTurns, false);
    (void)file.Close();
    return status;
}

int XpImageIoQMF_RAW::GetTagReadMode() const
{
    // Answers for the last recorded path. DecodePreview called directly with an open file records
    // nothing, so it depends on the path of an earlier call.
    return m_fileType == static_cast<uint32_t>(kXpFileTypeQm2) ||
                   m_fileType == static_cast<uint32_t>(kXpFileTypeKpx)
               ? kXpTagReadModeRaw
               : kXpTagReadModeQmf;
}

int32_t XpImageIoQMF_RAW::LocateTiffHeader(XpAbstractFile* file, int64_t offset)
{
    return LocateHeaderAtOffset(file, offset);
}

bool XpImageIoQMF_RAW::IsFirstGenerationKpx(const XpStringT<char>& path)
{
    if (XpGetFileExtension(path).CompareNoCase(".kpx") != 0) return false;
    XpFile file(path);
    if (file.Open(kXpOpenRead, true) != kXpFileOK) return false;
    XpTiffTagManager tags;
    const bool read = tags.Read(&file, kXpTagReadModeQmf);
    (void)file.Close();
    if (!read || !tags.GetIFD(0)) return false;
    // Compares 8 characters, the full length of the prefix, so whatever follows the v does not
    // matter.
    return std::strncmp(tags.GetIFD(0)->GetAscii(305, false), "TK-100 v", 8) == 0;
}
