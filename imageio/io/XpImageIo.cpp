/*
 * Holds the part of image loading and tag editing that is common to the formats, and picks the
 * format class for a file type. Most calls taking a path open it as a PathFile and hand the stream
 * to the overload of the same name at offset 0. Tag work goes through OnStructure, which has
 * LocateTiffHeader find the header and can confine the edit to one segment through m_structureEnd.
 * Load, LocateTiffHeader and ReadImageSize merely report failure here, yet LoadFitted, GetSize and
 * the tag calls are built on them. Calls that return an object report errors through m_status.
 */
#include "imageio/io/XpImageIo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpBoundedFile.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "imageio/tags/XpTiffTagBytes.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpReplacementFile.h"

XpImageIoProgressCallback::~XpImageIoProgressCallback() = default;

// ---------------------------------------------------------------------------
// Gamma tables

const XpImageIoGammaTables& XpImageIoGammaTables::Get()
{
    // Built on the first call and shared from then on. The language makes this initialisation
    // happen once even when several threads arrive together.
    static const XpImageIoGammaTables tables;
    return tables;
}

namespace {
uint16_t TableValue(double v)
{
    // Written as a negated test so that a NaN gives 0 too.
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(v);  // toward zero
}
}  // namespace

XpImageIoGammaTables::XpImageIoGammaTables()
{
    for (int i = 0; i < 65536; ++i) {
        // Each index is a 16-bit sample, and x is the same sample scaled to the range 0 to 1.
        const double x = i * 1.5259021896696422e-05;  // i / 65535
        // The exponent is 563/256, the gamma of Adobe RGB; the encoding table uses its reciprocal.
        gamma22Decode[i] = TableValue(65535.0 * std::pow(x, 2.19921875));
        gamma22Encode[i] = TableValue(65535.0 * std::pow(x, 0.4547069271758437));
        // The sRGB curve has a straight part near black, where the factor is 1/12.92. Index 2650
        // is 0.0404 of full scale, just under the standard's limit of 0.04045, and decodes to 205.
        sRGBDecode[i] =
            i <= 2650 ? TableValue(i * 0.07739938080495357)
                      : TableValue(65535.0 * std::pow(i * 1.4463527864167225e-05 +
                                                          0.05213270142180095,
                                                      2.4));
        // The reverse curve changes over at 0.0031308 of full scale, which is 205.2, so 205 is the
        // last index on the straight part; it encodes to 2648. The constants 69139.425 and
        // 3604.425 are 1.055 and 0.055 times 65535.
        sRGBEncode[i] = i < 206 ? TableValue(i * 12.92)
                                : TableValue(69139.425 * std::pow(x, 0.4166666666666667) -
                                             3604.425);
    }
}

// ---------------------------------------------------------------------------

namespace {

// The stream of a by-path operation, opened without a lock (readers never
// lock; in-place edits share the file with whoever shows it).
// A file opened by its path. One opened to be edited is a user's file patched in place: it is
// changed only while it is still the file as opened, and never when its user protected it.
class PathFile {
public:
    // The constructor cannot return a status, so it is kept in m_status. Callers must check
    // Status() before using File().
    PathFile(const XpStringT<char>& path, int32_t flags)
    {
        if (flags == kXpOpenReadWrite) {
            m_status = m_file.OpenForEdit(path);
        } else {
            (void)m_file.SetFilePath(path);
            m_status = m_file.Open(flags, true);
        }
    }
    ~PathFile()
    {
        // Only a file that was really opened is closed. The result of Close is dropped, as a
        // destructor has no way to report it.
        if (m_status == kXpFileOK) (void)m_file.Close();
    }
    int32_t Status() const { return m_status; }
    XpFile* File() { return &m_file; }
    // The same object as File(), seen as an edited file, which SetRating needs after its edit.
    XpFileEditedInPlace* Edited() { return &m_file; }

private:
    XpFileEditedInPlace m_file;
    int32_t m_status;
};

// The family is the second-lowest byte of the type: 0x00010203 belongs to family 0x02.
int FileFamily(uint32_t type)
{
    return static_cast<int>((type >> 8) & 0xFF);
}

}  // namespace

// Finds the TIFF header, then runs edit(stream, header) and returns its status. The edit is not
// called when the header is not found.
template <typename Edit>
int32_t XpImageIo::OnStructure(XpAbstractFile* file, int64_t offset, Edit edit)
{
    if (!file) return kXpImageErrFormat;
    // Cleared for each call, since LocateTiffHeader may set it. An end left from an earlier file
    // would cut this one at the wrong place; -1 means no bound.
    m_structureEnd = -1;
    const int32_t status = LocateTiffHeader(file, offset);
    if (status != kXpImageOK) return status;
    // LocateTiffHeader hands back the header's place through the stream position, so an
    // implementation must leave the stream standing on the header.
    const int64_t header = file->Tell();
    if (header < 0) return kXpFileErrBadState;
    if (m_structureEnd >= 0) {
        // The view lives only until the edit returns, so the edit must not keep the pointer it is
        // given. Header positions stay valid in it because it uses the file's own positions.
        XpBoundedFile view(file, m_structureEnd);
        return edit(static_cast<XpAbstractFile*>(&view), header);
    }
    return edit(file, header);
}

XpImageIo::~XpImageIo() = default;

// Returns null on failure with the reason in m_status. The file is closed again before the caller
// receives the pixel map.
XpPixmapBase* XpImageIo::Load(const XpStringT<char>& path, long scale,
                              XpImageIoProgressCallback* progress, bool convertColour,
                              bool applyOrientation)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return nullptr;
    }
    return Load(f.File(), 0, scale, progress, convertColour, applyOrientation);
}

XpPixmapBase* XpImageIo::LoadFitted(const XpStringT<char>& path, const XpSizeTemplate<long>& box,
                                    XpImageIoProgressCallback* progress, bool convertColour,
                                    bool applyOrientation)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return nullptr;
    }
    return LoadFitted(f.File(), 0, box, progress, convertColour, applyOrientation);
}

XpPixmapBase* XpImageIo::LoadThumbnail(const XpStringT<char>& path)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return nullptr;
    }
    return LoadThumbnail(f.File(), 0);
}

// Reports through its return value and leaves m_status alone, unlike the calls that return
// objects.
int32_t XpImageIo::GetSize(const XpStringT<char>& path, XpSizeTemplate<long>* size)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) return f.Status();
    return GetSize(f.File(), 0, size);
}

int32_t XpImageIo::GetSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size)
{
    // GetSize and GetStoredSize share one reader and differ in this last flag alone: false here,
    // true for the stored size.
    return ReadImageSize(file, offset, size, false);
}

int32_t XpImageIo::GetStoredSize(const XpStringT<char>& path, XpSizeTemplate<long>* size)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) return f.Status();
    return GetStoredSize(f.File(), 0, size);
}

int32_t XpImageIo::GetStoredSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size)
{
    return ReadImageSize(file, offset, size, true);
}

XpSharedPtr<XpTiffTagManager> XpImageIo::GetTagManager(const XpStringT<char>& path)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return XpSharedPtr<XpTiffTagManager>();
    }
    return GetTagManager(f.File(), 0);
}

XpSharedPtr<XpTiffTagManager> XpImageIo::GetTagManager(XpAbstractFile* file, int64_t offset)
{
    XpSharedPtr<XpTiffTagManager> result;
    m_status = OnStructure(file, offset, [&](XpAbstractFile* f, int64_t header) -> int32_t {
        XpSharedPtr<XpTiffTagManager> manager(new (std::nothrow) XpTiffTagManager());
        if (!manager) return kXpImageErrNoMemory;
        // Read starts at the current position, so the stream is first put back on the header.
        if (f->Seek(header, 0) != kXpFileOK || !manager->Read(f, GetTagReadMode())) {
            return kXpImageErrFormat;
        }
        // Set only after a complete read, so that the caller gets either a fully read structure or
        // an empty pointer.
        result = manager;
        return kXpImageOK;
    });
    return result;
}

// The caller owns the returned memory file. A picture without a profile gives kXpImageErrMissing,
// which sets it apart from a file whose tags could not be read.
XpMemoryFile* XpImageIo::GetIccProfileData(XpAbstractFile* file, int64_t offset)
{
    XpSharedPtr<XpTiffTagManager> tags = GetTagManager(file, offset);
    if (!tags) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    const XpTiffTagDataBase* profile = ifd0 ? ifd0->Find(kXpTagIccProfile, false) : nullptr;
    if (!profile) {
        m_status = kXpImageErrMissing;
        return nullptr;
    }
    auto* data = new (std::nothrow) XpMemoryFile();
    if (!data) {
        m_status = kXpImageErrNoMemory;
        return nullptr;
    }
    uint64_t done = 0;
    // The profile's bytes are written into a file of their own, because the tag structure they
    // come from is released on return.
    m_status = data->Write(profile->GetData(), profile->GetDataSize(), &done);
    if (m_status != kXpFileOK) {
        delete data;
        return nullptr;
    }
    return data;
}

XpMemoryFile* XpImageIo::GetIccProfileData(const XpStringT<char>& path)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return nullptr;
    }
    return GetIccProfileData(f.File(), 0);
}

icc_profile* XpImageIo::GetIccProfile(XpAbstractFile* file, int64_t offset)
{
    std::unique_ptr<XpMemoryFile> data(GetIccProfileData(file, offset));
    if (!data) return nullptr;
    // The data was just written, which leaves the position at its end; reading has to start again
    // from the front.
    m_status = data->Seek(0, 0);
    if (m_status != kXpFileOK) return nullptr;
    std::unique_ptr<icc_profile> profile(new (std::nothrow) icc_profile());
    if (!profile) {
        m_status = kXpImageErrNoMemory;
        return nullptr;
    }
    m_status = profile->Read(data.get());
    // The profile is released to the caller only after a good read; otherwise the unique_ptr
    // deletes it.
    return m_status == kXpImageOK ? profile.release() : nullptr;
}

icc_profile* XpImageIo::GetIccProfile(const XpStringT<char>& path)
{
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) {
        m_status = f.Status();
        return nullptr;
    }
    return GetIccProfile(f.File(), 0);
}

int32_t XpImageIo::RotateOrientation(const XpStringT<char>& path, long quarterTurns)
{
    // Opening for update would create a missing file.
    if (!XpFileExists(path)) return kXpFileErrNotFound;
    PathFile f(path, kXpOpenReadWrite);
    if (f.Status() != kXpFileOK) return f.Status();
    return RotateOrientation(f.File(), 0, quarterTurns);
}

int32_t XpImageIo::RotateOrientation(XpAbstractFile* file, int64_t offset, long quarterTurns)
{
    return OnStructure(file, offset, [&](XpAbstractFile* f, int64_t header) {
        const int32_t result =
            XpTiffTagManager::SetOrientationInFile(f, header, quarterTurns, false);
        // The orientation is changed first, and the modification date follows only if that worked.
        return RefreshModificationDate(result, f, header);
    });
}

int32_t XpImageIo::SetDateTime(const XpStringT<char>& path, const XpDateTime& date,
                               bool setFileTime)
{
    if (!XpFileExists(path)) return kXpFileErrNotFound;
    PathFile f(path, kXpOpenReadWrite);
    if (f.Status() != kXpFileOK) return f.Status();
    return SetDateTime(f.File(), 0, date, setFileTime);
}

int32_t XpImageIo::SetDateTime(XpAbstractFile* file, int64_t offset, const XpDateTime& date,
                               bool setFileTime)
{
    // Does not go through RefreshModificationDate, which would replace the date just written with
    // the current time.
    return OnStructure(file, offset, [&](XpAbstractFile* f, int64_t header) {
        return XpTiffTagManager::SetDateTimeInFile(f, header, date, setFileTime);
    });
}

int32_t XpImageIo::SetDateTimeOriginal(const XpStringT<char>& path, const XpDateTime& date)
{
    if (!XpFileExists(path)) return kXpFileErrNotFound;
    PathFile f(path, kXpOpenReadWrite);
    if (f.Status() != kXpFileOK) return f.Status();
    return SetDateTimeOriginal(f.File(), 0, date);
}

int32_t XpImageIo::SetDateTimeOriginal(XpAbstractFile* file, int64_t offset,
                                       const XpDateTime& date)
{
    return OnStructure(file, offset, [&](XpAbstractFile* f, int64_t header) {
        // Changes the date of the shot, then stamps the file's modification date with the present
        // time.
        const int32_t result = XpTiffTagManager::SetDateTimeOriginalInFile(f, header, date);
        return RefreshModificationDate(result, f, header);
    });
}

XpPixmapBase* XpImageIo::Load(XpAbstractFile*, int64_t, long, XpImageIoProgressCallback*, bool,
                              bool)
{
    m_status = kXpImageErrNotSupported;
    return nullptr;
}

namespace {

// Resamples a pixel map of any of the kinds the readers hand out.
int32_t ResizeAnyPixmap(XpPixmapBase* pixmap, long width, long height)
{
    // Tries the kinds in turn. A pixel map that is none of these four gives
    // kXpImageErrNotSupported, and LoadFitted then discards it.
    if (auto* p = dynamic_cast<XpPixmapRGBA8*>(pixmap))
        return XpPixmapTools::ResizePixmap(p, width, height);
    if (auto* p = dynamic_cast<XpPixmapRGBA8NonPremultiplied*>(pixmap))
        return XpPixmapTools::ResizePixmap(p, width, height);
    if (auto* p = dynamic_cast<XpPixmapRGBA8Plain*>(pixmap))
        return XpPixmapTools::ResizePixmap(p, width, height);
    if (auto* p = dynamic_cast<XpPixmapRGB16*>(pixmap))
        return XpPixmapTools::ResizePixmap(p, width, height);
    return kXpImageErrNotSupported;
}

}  // namespace

// Loads at the coarsest scale that is still large enough, then resamples to the exact fit. With a
// 6000 x 4000 picture and a 900 x 600 box, the scale is 4; a loader that divides the sides by it
// gives 1500 x 1000, which is then resized to 900 x 600.
XpPixmapBase* XpImageIo::LoadFitted(XpAbstractFile* file, int64_t offset,
                                    const XpSizeTemplate<long>& box,
                                    XpImageIoProgressCallback* progress, bool convertColour,
                                    bool applyOrientation)
{
    if (box.cx <= 0 || box.cy <= 0) {
        m_status = kXpImageErrOutOfRange;
        return nullptr;
    }
    XpSizeTemplate<long> full;
    const int32_t sizeStatus = GetSize(file, offset, &full);
    if (sizeStatus != kXpImageOK) {
        m_status = sizeStatus;
        return nullptr;
    }
    const long scale = ChooseFittedScale(full, box);
    XpPixmapBase* pixmap = Load(file, offset, scale, progress, convertColour, applyOrientation);
    if (!pixmap) return nullptr;
    long w = 0, h = 0;
    // The fit is worked out from the pixel map as loaded, since its sides depend on the scale and
    // the orientation applied.
    XpRectTemplate<long>::GetFitRect(pixmap->GetWidth(), pixmap->GetHeight(), box.cx, box.cy, &w,
                                     &h);
    // A very long, thin picture could otherwise be fitted to a side of zero.
    w = std::max(w, 1L);
    h = std::max(h, 1L);
    if (w == pixmap->GetWidth() && h == pixmap->GetHeight()) return pixmap;
    m_status = ResizeAnyPixmap(pixmap, w, h);
    if (m_status != kXpImageOK) {
        // The map belongs to this method until it is returned, so a failed resize must free it.
        delete pixmap;
        return nullptr;
    }
    return pixmap;
}

int32_t XpImageIo::LocateTiffHeader(XpAbstractFile*, int64_t)
{
    return kXpImageErrFormat;
}

// Accepts the position if "II" or "MM" stands there; the rest of the header is not examined here.
int32_t XpImageIo::LocateHeaderAtOffset(XpAbstractFile* file, int64_t offset)
{
    uint8_t bytes[2];
    int32_t status = XpTiffTagBytes::ReadAt(file, offset, bytes, 2);
    if (status == kXpFileOK) {
        const bool tiff =
            (bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M');
        status = tiff ? kXpImageOK : kXpImageErrFormat;
    }
    // Reading moved the stream by two bytes, and OnStructure takes the position as the header, so
    // the stream goes back to offset. This happens after a failed check too, and the error of the
    // check comes first.
    const int32_t seek = file->Seek(offset, 0);
    return status != kXpImageOK ? status : seek;
}

int32_t XpImageIo::ReadImageSize(XpAbstractFile*, int64_t, XpSizeTemplate<long>*, bool)
{
    return kXpImageErrNotSupported;
}

// Returns the edit's own result unchanged. A failed edit is not stamped, and a failed stamp does
// not turn a good edit into an error.
int32_t XpImageIo::RefreshModificationDate(int32_t result, XpAbstractFile* file,
                                           int64_t headerPosition)
{
    // A file without DateTime keeps its edit; there is just nothing to stamp.
    if (result == kXpImageOK) {
        (void)XpTiffTagManager::SetDateTimeInFile(file, headerPosition,
                                                  XpDateTime::GetCurrentTime(), true);
    }
    return result;
}

int32_t XpImageIo::GetRating(const XpStringT<char>& path, int* rating)
{
    const uint32_t type = static_cast<uint32_t>(XpGetFileType(path));
    // Answered from the file type alone, before the file is opened.
    if (type == static_cast<uint32_t>(kXpFileTypeQmf)) return kXpImageErrMissing;
    PathFile f(path, kXpOpenRead);
    if (f.Status() != kXpFileOK) return f.Status();
    const bool headerRequired = FileFamily(type) == 0x01 || FileFamily(type) == 0x02;
    return OnStructure(f.File(), 0, [&](XpAbstractFile* file, int64_t header) {
        uint32_t value = 0;
        const int32_t status =
            XpTiffTagManager::AccessRatingInFile(file, header, false, &value, headerRequired);
        // The caller's rating is left untouched when the status is not kXpImageOK.
        if (status == kXpImageOK && rating) *rating = static_cast<int>(value);
        return status;
    });
}

int32_t XpImageIo::SetRating(const XpStringT<char>& path, unsigned rating, XpFileAsRead* written)
{
    const uint32_t type = static_cast<uint32_t>(XpGetFileType(path));
    if (type == static_cast<uint32_t>(kXpFileTypeQmf)) return kXpImageErrMissing;
    if (!XpFileExists(path)) return kXpFileErrNotFound;
    PathFile f(path, kXpOpenReadWrite);
    if (f.Status() != kXpFileOK) return f.Status();
    const bool headerRequired = FileFamily(type) == 0x01 || FileFamily(type) == 0x02;
    const int32_t status = OnStructure(f.File(), 0, [&](XpAbstractFile* file, int64_t header) {
        // AccessRatingInFile takes the rating by pointer for reading and writing alike, so it gets
        // a local copy.
        uint32_t value = rating;
        return XpTiffTagManager::AccessRatingInFile(file, header, true, &value, headerRequired);
    });
    // Taken after the edit and while the file is still open, and taken even when the edit failed.
    // It closes only when f goes out of scope.
    if (written) *written = f.Edited()->LookAtEdited();
    return status;
}

// ---------------------------------------------------------------------------
// Tag getters

int32_t XpImageIo::GetShortTag(const XpTiffTagIFD* ifd, uint16_t tag, uint16_t* out,
                               bool recursive)
{
    const XpTiffTagDataBase* value = ifd ? ifd->Find(tag, recursive) : nullptr;
    // The type must be exactly SHORT; a LONG under the same number counts as missing. The type
    // test also protects the cast, and the count test the access to the first value.
    if (!value || value->GetType() != kXpTiffTypeShort || value->GetCount() == 0) {
        return kXpImageErrMissing;
    }
    if (out) *out = static_cast<const XpTiffTagDataShort*>(value)->GetValues()[0];
    return kXpImageOK;
}

int32_t XpImageIo::GetLongTag(const XpTiffTagIFD* ifd, uint16_t tag, long* out, bool recursive)
{
    const XpTiffTagDataBase* value = ifd ? ifd->Find(tag, recursive) : nullptr;
    if (!value || value->GetType() != kXpTiffTypeLong || value->GetCount() == 0) {
        return kXpImageErrMissing;
    }
    if (out) *out = static_cast<long>(static_cast<const XpTiffTagDataLong*>(value)->GetValues()[0]);
    return kXpImageOK;
}

int32_t XpImageIo::GetShortOrLongTag(const XpTiffTagIFD* ifd, uint16_t tag, unsigned long* out,
                                     bool recursive)
{
    std::vector<unsigned long> values;
    const int32_t status = GetShortOrLongTags(ifd, tag, &values, recursive);
    // A tag can be present with no values, for which the call above returns kXpImageOK and adds
    // nothing; here that counts as missing.
    if (status != kXpImageOK || values.empty()) return kXpImageErrMissing;
    if (out) *out = values[0];
    return kXpImageOK;
}

int32_t XpImageIo::GetShortOrLongTags(const XpTiffTagIFD* ifd, uint16_t tag,
                                      std::vector<unsigned long>* out, bool recursive)
{
    const XpTiffTagDataBase* value = ifd ? ifd->Find(tag, recursive) : nullptr;
    if (!value) return kXpImageErrMissing;
    if (value->GetType() == kXpTiffTypeShort) {
        const uint16_t* v = static_cast<const XpTiffTagDataShort*>(value)->GetValues();
        // Values are appended, so anything the caller already has in the vector stays in front of
        // them.
        if (out) out->insert(out->end(), v, v + value->GetCount());
        return kXpImageOK;
    }
    if (value->GetType() == kXpTiffTypeLong) {
        const uint32_t* v = static_cast<const XpTiffTagDataLong*>(value)->GetValues();
        if (out) out->insert(out->end(), v, v + value->GetCount());
        return kXpImageOK;
    }
    return kXpImageErrMissing;
}

// ---------------------------------------------------------------------------
// Colour

namespace {

// The mixes can leave the table's range on either side, so the value is limited before it is used
// as an index. The upper byte of the 16-bit result is the 8-bit sample.
uint8_t EncodeChannel(int32_t v, const uint16_t* encode)
{
    if (v < 0) return 0;
    if (v > 65535) return 255;
    return static_cast<uint8_t>(encode[v] >> 8);
}

// Both source spaces are taken with the same gamma; the mixes are 10-bit
// fixed point, shifted arithmetically (rounding toward minus infinity).
template <typename Mix> void ConvertPixels(uint8_t* rgba, size_t count, Mix mix)
{
    const XpImageIoGammaTables& t = XpImageIoGammaTables::Get();
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = rgba + 4 * i;
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535. The
        // fourth byte of each pixel is not changed.
        const int32_t r = t.gamma22Decode[p[0] * 257];
        const int32_t g = t.gamma22Decode[p[1] * 257];
        const int32_t b = t.gamma22Decode[p[2] * 257];
        int32_t out[3];
        mix(r, g, b, out);
        for (int c = 0; c < 3; ++c) p[c] = EncodeChannel(out[c], t.sRGBEncode);
    }
}

}  // namespace

void XpImageIo::ConvertAdobeRGBPixelsToSRGB(uint8_t* rgba, size_t pixelCount)
{
    ConvertPixels(rgba, pixelCount, [](int32_t r, int32_t g, int32_t b, int32_t* out) {
        // The factors of each row add up to 1024, so greys stay grey. Full green gives a red of
        // -26112, which EncodeChannel turns into 0. The largest product, 1432 x 65535, still fits
        // in 32 bits.
        out[0] = (1432 * r - 408 * g) >> 10;
        out[1] = g;
        out[2] = (1068 * b - 44 * g) >> 10;
    });
}

void XpImageIo::ConvertWideGamutRGBPixelsToSRGB(uint8_t* rgba, size_t pixelCount)
{
    ConvertPixels(rgba, pixelCount, [](int32_t r, int32_t g, int32_t b, int32_t* out) {
        // The first and third rows add up to 1023, so white comes out as 65471 in red and blue,
        // which still encodes to 255.
        out[0] = (1936 * r - 845 * g - 68 * b) >> 10;
        out[1] = (1296 * g - 204 * r - 68 * b) >> 10;
        out[2] = (1110 * b - 14 * r - 73 * g) >> 10;
    });
}

namespace {

// 8-bit RGBA of any allocator: one plane of four 8-bit samples.
bool IsRgba8(const XpPixmapBase* pixmap)
{
    // Looks at the sample layout rather than the class, and also turns away a null map or one
    // without data.
    return pixmap && pixmap->GetData() && pixmap->GetSamplesPerPixel(0) == 4 &&
           pixmap->GetBitsPerSample(0) == 8;
}

}  // namespace

void XpImageIo::ConvertAdobeRGBToSRGB(XpPixmapBase* pixmap)
{
    // A pixel map of another layout is left as it is, and the caller is not told.
    if (!IsRgba8(pixmap)) return;
    ConvertAdobeRGBPixelsToSRGB(pixmap->GetData(),
                                size_t(pixmap->GetWidth()) * size_t(pixmap->GetHeight()));
}

void XpImageIo::ConvertWideGamutRGBToSRGB(XpPixmapBase* pixmap)
{
    if (!IsRgba8(pixmap)) return;
    ConvertWideGamutRGBPixelsToSRGB(pixmap->GetData(),
                                    size_t(pixmap->GetWidth()) * size_t(pixmap->GetHeight()));
}

// ---------------------------------------------------------------------------
// Orientation

namespace {

// The mirrored orientations, as destination-to-source maps like the quarter
// turns of the pixel map tools (source width w, height h).
template <class K> struct MirrorLeftRight {  // 2
    using pixmap_type = K;
    // False means that the result keeps the source's width and height.
    static constexpr bool kSwapsSides = false;
    // With a width of 4, destination column 0 reads source column 3.
    static void Source(long dx, long dy, long w, long, long* sx, long* sy)
    {
        *sx = w - 1 - dx;
        *sy = dy;
    }
};
template <class K> struct MirrorTopBottom {  // 4
    using pixmap_type = K;
    static constexpr bool kSwapsSides = false;
    static void Source(long dx, long dy, long, long h, long* sx, long* sy)
    {
        *sx = dx;
        *sy = h - 1 - dy;
    }
};
template <class K> struct Transpose {  // 5: stored rows are the displayed columns
    using pixmap_type = K;
    // The result of a w x h source is h x w, so dy runs over the source's columns and dx over its
    // rows.
    static constexpr bool kSwapsSides = true;
    static void Source(long dx, long dy, long, long, long* sx, long* sy)
    {
        *sx = dy;
        *sy = dx;
    }
};
template <class K> struct Transverse {  // 7: transposed about the other diagonal
    using pixmap_type = K;
    static constexpr bool kSwapsSides = true;
    // With a 4 x 2 source, destination (0, 0) reads the last pixel, (3, 1), and destination (1, 3)
    // reads (0, 0).
    static void Source(long dx, long dy, long w, long h, long* sx, long* sy)
    {
        *sx = w - 1 - dy;
        *sy = h - 1 - dx;
    }
};

// Builds a new pixel map and leaves the source alone. Null is also the answer for a code outside 2
// to 8, where there is nothing to turn.
template <class K> K* Orient(const K* source, unsigned short orientation)
{
    using namespace XpPixmapTools;
    switch (orientation) {
    case 2: return RotatePixmap<MirrorLeftRight<K>, CopyRGBA>(source);
    case 3: return RotatePixmap<RotateLeft180<K>, CopyRGBA>(source);
    case 4: return RotatePixmap<MirrorTopBottom<K>, CopyRGBA>(source);
    case 5: return RotatePixmap<Transpose<K>, CopyRGBA>(source);
    case 6: return RotatePixmap<RotateRight90<K>, CopyRGBA>(source);
    case 7: return RotatePixmap<Transverse<K>, CopyRGBA>(source);
    case 8: return RotatePixmap<RotateLeft90<K>, CopyRGBA>(source);
    default: return nullptr;
    }
}

XpPixmapBase* OrientAny(const XpPixmapBase* pixmap, unsigned short orientation)
{
    // The template needs the concrete class, so each kind is tried by cast; one not listed gives
    // null.
    if (auto* p = dynamic_cast<const XpPixmapRGBA8*>(pixmap)) return Orient(p, orientation);
    if (auto* p = dynamic_cast<const XpPixmapRGBA8NonPremultiplied*>(pixmap))
        return Orient(p, orientation);
    if (auto* p = dynamic_cast<const XpPixmapRGBA8Plain*>(pixmap)) return Orient(p, orientation);
    if (auto* p = dynamic_cast<const XpPixmapRGB16*>(pixmap)) return Orient(p, orientation);
    if (auto* p = dynamic_cast<const XpPixmapRGB8*>(pixmap)) return Orient(p, orientation);
    return nullptr;
}

}  // namespace

// Takes over the pixel map: when a turned copy is made, the original is deleted. The caller must
// go on with the returned pointer only.
XpPixmapBase* XpImageIo::ApplyOrientation(XpPixmapBase* pixmap, unsigned short orientation)
{
    if (!pixmap) {
        m_status = kXpImageErrNoMemory;
        return nullptr;
    }
    if (orientation < 2 || orientation > 8) return pixmap;
    XpPixmapBase* turned = OrientAny(pixmap, orientation);
    // With no turned copy, the picture is returned as it was rather than lost.
    if (!turned) return pixmap;
    delete pixmap;
    return turned;
}

long XpImageIo::ChooseFittedScale(const XpSizeTemplate<long>& full, const XpSizeTemplate<long>& box)
{
    if (box.cx <= 0 || box.cy <= 0) return 1;
    // Whole-number ratios, of which the larger belongs to the side that must shrink more. The
    // scale picked from 1, 2, 4 and 8 does not exceed a ratio of 1 or more: 7 gives 4 and 3 gives
    // 2. The loaded picture is thus not coarser than the fit needs.
    const long r = std::max(full.cx / box.cx, full.cy / box.cy);
    if (r > 7) return 8;
    if (r > 3) return 4;
    if (r < 2) return 1;
    return 2;
}

// ---------------------------------------------------------------------------
// Factory

XpSharedPtr<XpImageIo> XpImageIo::Create(unsigned long fileType)
{
    const uint32_t type = static_cast<uint32_t>(fileType);
    // These types are compared as a whole, ahead of the family test, so their family byte has no
    // say in the choice.
    if (type == static_cast<uint32_t>(kXpFileTypeQmf) ||
        type == static_cast<uint32_t>(kXpFileTypeQm2) ||
        type == static_cast<uint32_t>(kXpFileTypeKpx)) {
        return XpSharedPtr<XpImageIo>(new (std::nothrow) XpImageIoQMF_RAW());
    }
    if (FileFamily(type) == 0x01) return XpSharedPtr<XpImageIo>(new (std::nothrow) XpImageIoJpeg());
    if (type == static_cast<uint32_t>(kXpFileTypeTiff)) {
        return XpSharedPtr<XpImageIo>(new (std::nothrow) XpImageIoTiff());
    }
    // An unsupported type gives an empty pointer, as does a failed allocation above, so callers
    // have to test the result.
    return XpSharedPtr<XpImageIo>();
}

// The path serves to find the type and is not kept: the object returned has no file open, and the
// path must be given again to its calls.
XpSharedPtr<XpImageIo> XpImageIo::CreateFromPath(const char* path)
{
    if (!path) return XpSharedPtr<XpImageIo>();
    return Create(static_cast<uint32_t>(XpGetFileType(XpStringT<char>(path))));
}
