// The JPEG writer: a developed picture held as 8-bit YCbCr samples becomes a
// baseline JPEG file with 4:2:2 sampling: SOI, the EXIF segment built from
// the source's tags, a Multi-Picture Format segment, the XMP packet and the
// ICC profile when given, the picture, and after its EOI a second,
// monitor-size JPEG (about 1920 x 1080) that the MPF segment declares as a
// large thumbnail.
//
// SaveImage writes into a stream the caller opened; SaveImageToPath writes a
// temporary file beside the target and renames it over the target only when
// everything succeeded, so a cancel or a failure leaves no output and an
// existing file as it was.
#pragma once

#include <cstdint>
#include <optional>

#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFileAsRead.h"

// What had to give way for the EXIF block to fit its one segment (at most
// 65533 bytes); the file is complete either way.
enum : uint32_t {
    kXpExifKept = 0,
    kXpExifThumbnailDropped = 1,  // IFD1 and its thumbnail left out
    kXpExifMakerNoteDropped = 2,  // the maker note left out too
    kXpExifOmitted = 4,           // even the rest did not fit: no EXIF segment
};

class XpImageIoJpegYCbCr : public XpImageIo {
public:
    XpImageIoJpegYCbCr(bool adobeRgbOutput, long quality, const XpStringT<char>& software);
    ~XpImageIoJpegYCbCr() override;

    // pixmap: the picture; tags: the source file's structure (may be empty; it
    // is copied, never changed); out: an empty stream opened for reading and
    // writing; progress may be null (a non-zero answer stops with 0x8607);
    // rect: the part to write, (0, 0, 0, 0) for all, on return the written
    // picture at (0, 0); rotation: quarter turns anticlockwise stored as the
    // orientation; iccProfile: a profile to embed or null; dropFrameTags: the
    // picture was trimmed; resizeTo: a size to resample to, or null.
    // 0 or the first failure; on failure the stream holds an incomplete file.
    int32_t SaveImage(const XpPixmapYCbCr8* pixmap, const XpSharedPtr<XpTiffTagManager>& tags,
                      XpAbstractFile* out, XpImageIoProgressCallback* progress,
                      XpRectTemplate<long>& rect, long rotation, XpAbstractFile* iccProfile,
                      bool dropFrameTags, const XpRectTemplate<long>* resizeTo);

    // SaveImage into a new file at path, atomically: a temporary file in the
    // same folder is written, flushed to disk and renamed over path. On any
    // failure or cancel the temporary file is removed and path is untouched.
    int32_t SaveImageToPath(const XpStringT<char>& path, const XpPixmapYCbCr8* pixmap,
                            const XpSharedPtr<XpTiffTagManager>& tags,
                            XpImageIoProgressCallback* progress, XpRectTemplate<long>& rect,
                            long rotation, XpAbstractFile* iccProfile, bool dropFrameTags,
                            const XpRectTemplate<long>* resizeTo);

    // What the last SaveImage left out of the EXIF block (kXpExif* flags).
    uint32_t GetExifReduction() const { return m_exifReduction; }

    // The XMP packet to embed (not owned; null for none). Set before SaveImage.
    void SetXmpData(XpMemoryFile* xmp) { xmpData = xmp; }

    // The files SaveImageToPath writes can be made again from files that stay (a conversion's
    // output): see XpReplacementFile::SetRemakeable.
    void SetRemakeable(bool remakeable) { m_remakeable = remakeable; }

    // The file at the target as the caller saw it (a name it reserved: the empty file it made):
    // SaveImageToPath replaces it only while it is still so (else kXpFileErrChanged), never
    // what another program saved there since. Without it, the file as it stands when the save
    // begins.
    void SetTargetAsRead(const XpFileAsRead& read) { m_targetAsRead = read; }

    // The size of the monitor image for a picture of width x height.
    static XpSizeTemplate<long> MonitorImageSize(long width, long height);

    // A writer reads nothing: these give nothing and leave the status alone,
    // and the size query answers 0x8602. The TIFF header is found as in the
    // reader, so tag edits work on written files.
    XpPixmapBase* Load(XpAbstractFile* file, int64_t offset, long scale,
                       XpImageIoProgressCallback* progress, bool convertColour,
                       bool applyOrientation) override;
    XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) override;
    XpMemoryFile* GetIccProfileData(XpAbstractFile* file, int64_t offset) override;
    int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset) override;
    int32_t ReadImageSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size,
                          bool stored) override;

    bool adobeRgbOutput;
    int32_t quality;
    XpStringT<char> software;
    XpMemoryFile* xmpData = nullptr;

private:
    // The monitor JPEG into out with its 142-byte APP1 segment announcing n.
    int32_t EncodeMonitorImage(const XpPixmapYCbCr8& pixmap, XpAbstractFile* out, uint32_t n);
    // Builds the EXIF block, shrinking it (thumbnail, then maker note) until
    // it fits one segment; sets m_exifReduction.
    int32_t BuildFittingExifBlock(XpMemoryFile* block, const XpPixmapYCbCr8& source,
                                  const XpRectTemplate<long>& rect,
                                  const XpSharedPtr<XpTiffTagManager>& copy, long rotation,
                                  bool sRGB, bool dropFrameTags);

    uint32_t m_exifReduction = kXpExifKept;
    bool m_remakeable = false;
    std::optional<XpFileAsRead> m_targetAsRead;
};
