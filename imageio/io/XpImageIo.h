// The one interface through which the system reads image files, reads and
// edits their TIFF/EXIF structure in place, and writes images. Every
// operation exists by path (the file is opened and closed here) and by stream
// plus the byte offset at which the image starts (so that an image embedded in
// another file is read where it lies). A factory picks the class from the
// file type. Failures are status codes (imageio/XpImageStatus.h and the file
// statuses), returned or kept as the last status; nothing is thrown.
//
// One object is used by one thread at a time and holds no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "imageio/colour/XpIccProfile.h"
#include "imageio/pixmap/XpPixmap.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "platform/data/XpDateTime.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

// Progress of readers and writers. A non-zero answer asks a writer to stop
// (it then ends with 0x8607); readers ignore the answer.
class XpImageIoProgressCallback {
public:
    virtual ~XpImageIoProgressCallback();
    virtual int OnProgress(long percent) = 0;
};

// The four 16-bit transfer tables every reader's colour conversion uses (and
// the document renderer reads): gamma-2.2 decode and encode, sRGB decode and
// encode, 65536 entries each. Built on first use, never changed afterwards,
// so any thread reads them without a lock.
class XpImageIoGammaTables {
public:
    static const XpImageIoGammaTables& Get();

    uint16_t gamma22Decode[65536];
    uint16_t gamma22Encode[65536];
    uint16_t sRGBDecode[65536];
    uint16_t sRGBEncode[65536];

private:
    XpImageIoGammaTables();
};

class XpImageIo {
public:
    XpImageIo() = default;
    XpImageIo(const XpImageIo&) = delete;
    XpImageIo& operator=(const XpImageIo&) = delete;
    virtual ~XpImageIo();

    // Loading. scale is the decoder's reduction (1, 2, 4 or 8); the result is
    // a new pixel map owned by the caller, or null with the reason in the
    // last status.
    virtual XpPixmapBase* Load(const XpStringT<char>& path, long scale,
                               XpImageIoProgressCallback* progress, bool convertColour,
                               bool applyOrientation);
    // Loads at the decoder reduction that suits box (both extents positive),
    // then resamples to the largest size of the picture's aspect inside box.
    virtual XpPixmapBase* LoadFitted(const XpStringT<char>& path, const XpSizeTemplate<long>& box,
                                     XpImageIoProgressCallback* progress, bool convertColour,
                                     bool applyOrientation);
    virtual XpPixmapBase* LoadFitted(XpAbstractFile* file, int64_t offset,
                                     const XpSizeTemplate<long>& box,
                                     XpImageIoProgressCallback* progress, bool convertColour,
                                     bool applyOrientation);
    virtual XpPixmapBase* LoadThumbnail(const XpStringT<char>& path);

    // Width and height as displayed (swapped for orientations 5 to 8).
    virtual int32_t GetSize(const XpStringT<char>& path, XpSizeTemplate<long>* size);
    virtual int32_t GetSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size);
    // As stored, never swapped.
    virtual int32_t GetStoredSize(const XpStringT<char>& path, XpSizeTemplate<long>* size);
    virtual int32_t GetStoredSize(XpAbstractFile* file, int64_t offset,
                                  XpSizeTemplate<long>* size);

    // The file's TIFF/EXIF structure; empty with the reason in the last status.
    virtual XpSharedPtr<XpTiffTagManager> GetTagManager(const XpStringT<char>& path);
    virtual XpSharedPtr<XpTiffTagManager> GetTagManager(XpAbstractFile* file, int64_t offset);

    // The embedded ICC profile's bytes (tag 34675 of IFD0 here; readers of
    // other formats have their own), a new memory stream or null.
    virtual XpMemoryFile* GetIccProfileData(XpAbstractFile* file, int64_t offset);
    virtual XpMemoryFile* GetIccProfileData(const XpStringT<char>& path);
    // The embedded ICC profile, read: a new profile owned by the caller, or
    // null with the reason in the last status (that of GetIccProfileData,
    // or of reading the profile).
    virtual icc_profile* GetIccProfile(XpAbstractFile* file, int64_t offset);
    virtual icc_profile* GetIccProfile(const XpStringT<char>& path);

    // In-place edits; nothing else in the file moves. The rotation and the
    // DateTimeOriginal edit then stamp DateTime with the time of the change.
    virtual int32_t RotateOrientation(const XpStringT<char>& path, long quarterTurns);
    virtual int32_t RotateOrientation(XpAbstractFile* file, int64_t offset, long quarterTurns);
    virtual int32_t SetDateTime(const XpStringT<char>& path, const XpDateTime& date,
                                bool setFileTime);
    virtual int32_t SetDateTime(XpAbstractFile* file, int64_t offset, const XpDateTime& date,
                                bool setFileTime);
    virtual int32_t SetDateTimeOriginal(const XpStringT<char>& path, const XpDateTime& date);
    virtual int32_t SetDateTimeOriginal(XpAbstractFile* file, int64_t offset,
                                        const XpDateTime& date);

    // The class's own operations.
    virtual XpPixmapBase* Load(XpAbstractFile* file, int64_t offset, long scale,
                               XpImageIoProgressCallback* progress, bool convertColour,
                               bool applyOrientation);
    virtual XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) = 0;
    // The maker-note handling handed to XpTiffTagManager::Read.
    virtual int GetTagReadMode() const { return kXpTagReadModeStandard; }
    // Positions the file at the TIFF header ("II" or "MM") describing the
    // image: 0 or a status.
    virtual int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset);
    virtual int32_t ReadImageSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size,
                                  bool stored);

    // The maker-note rating (0 to 15) of the file at path.
    int32_t GetRating(const XpStringT<char>& path, int* rating);
    // `written`, when given, is the file as this write left it, looked at
    // through the write's own descriptor: true of that file even where
    // another program renames it the moment after.
    int32_t SetRating(const XpStringT<char>& path, unsigned rating, XpFileAsRead* written = nullptr);

    int32_t GetLastStatus() const { return m_status; }
    // Where the structure found by the last LocateTiffHeader ends (-1: the
    // whole file), for writers that locate it through a reader.
    int64_t GetStructureEnd() const { return m_structureEnd; }

    // Tag getters for the readers: 0 with the first value (or every value)
    // of a tag of the named type(s), else 0x8601.
    static int32_t GetShortTag(const XpTiffTagIFD* ifd, uint16_t tag, uint16_t* out,
                               bool recursive);
    static int32_t GetLongTag(const XpTiffTagIFD* ifd, uint16_t tag, long* out, bool recursive);
    static int32_t GetShortOrLongTag(const XpTiffTagIFD* ifd, uint16_t tag, unsigned long* out,
                                     bool recursive);
    static int32_t GetShortOrLongTags(const XpTiffTagIFD* ifd, uint16_t tag,
                                      std::vector<unsigned long>* out, bool recursive);

    // Adobe RGB or Wide Gamut RGB to sRGB, in place, on 8-bit RGBA pixels
    // (alpha untouched).
    static void ConvertAdobeRGBPixelsToSRGB(uint8_t* rgba, size_t pixelCount);
    static void ConvertWideGamutRGBPixelsToSRGB(uint8_t* rgba, size_t pixelCount);
    // The same on a whole 8-bit RGBA pixel map; other kinds are left alone.
    static void ConvertAdobeRGBToSRGB(XpPixmapBase* pixmap);
    static void ConvertWideGamutRGBToSRGB(XpPixmapBase* pixmap);

    // Turns pixmap upright for the EXIF orientation (1 to 8, mirrors
    // included). Returns the pixel map to use from then on: pixmap itself for
    // 1 and unknown values or when the turned copy cannot be made, else the
    // turned copy (pixmap is deleted). Null pixmap: null, 0x8401 in status.
    XpPixmapBase* ApplyOrientation(XpPixmapBase* pixmap, unsigned short orientation);

    // The decoder reduction that LoadFitted uses for an image of full size
    // shown in box: 8, 4, 2 or 1.
    static long ChooseFittedScale(const XpSizeTemplate<long>& full,
                                  const XpSizeTemplate<long>& box);

    // JPEG types (".thm" too) give a JPEG reader, QMF, QM2 and KPX the raw
    // reader, TIFF the TIFF reader; anything else an empty pointer.
    static XpSharedPtr<XpImageIo> Create(unsigned long fileType);
    // Create for the type the path's extension names (the file is not opened).
    static XpSharedPtr<XpImageIo> CreateFromPath(const char* path);

protected:
    // For files that are a TIFF structure from offset on: "II" or "MM" there
    // gives 0, anything else 0x8602 (a read error as it is); the file is left
    // at offset.
    static int32_t LocateHeaderAtOffset(XpAbstractFile* file, int64_t offset);

    // After a successful edit (result 0) stamps DateTime with the current
    // local time; result is returned as it is.
    int32_t RefreshModificationDate(int32_t result, XpAbstractFile* file, int64_t headerPosition);

    // LocateTiffHeader, then edit (stream, header position) on the structure:
    // through a view that ends where the class says the structure must end
    // (the EXIF segment of a JPEG). A failed location is returned as it is.
    template <typename Edit>
    int32_t OnStructure(XpAbstractFile* file, int64_t offset, Edit edit);
    // Set by LocateTiffHeader of classes whose structure lies in a bounded
    // part of the file: the end of that part; -1 for the whole file.
    int64_t m_structureEnd = -1;

    int32_t m_status = 0;
};
