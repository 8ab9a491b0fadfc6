// The image reader for JPEG files and for JPEG streams inside other files
// (the previews of raw files): the main image at full size or reduced by the
// decoder (1/2, 1/4, 1/8), the EXIF thumbnail, the size without decoding, the
// EXIF TIFF header for the tag manager, the ICC profile and the XMP packet.
//
// Decoding goes through libjpeg-turbo with a source manager over the abstract
// file and an error manager that turns every library error into a status:
// a damaged or unsupported stream (12-bit samples, arithmetic coding the
// library lacks, a broken header) never ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/io/XpImageIo.h"

// Whether a marker opens one of the segments that come before a JPEG stream's frame and carry
// facts about the picture rather than its pixels: the application segments (APP0-APP15, EXIF
// and XMP among them) and comments. Writers put them in any order (a comment before EXIF is
// common), so a walk for the EXIF block passes over all of them.
inline bool XpIsJpegMetadataMarker(uint8_t marker)
{
    return (marker & 0xF0) == 0xE0 || marker == 0xFE;
}

class XpImageIoJpeg : public XpImageIo {
public:
    XpImageIoJpeg() = default;
    ~XpImageIoJpeg() override;

    // The main image, reduced by scale (1, 2, 4 or 8; else 0x8604), as a new
    // 8-bit RGBA pixel map. It is always turned upright for its EXIF
    // orientation and, when its EXIF colour space is uncalibrated, converted
    // to sRGB (Wide Gamut RGB when its ICC profile says so, else Adobe RGB):
    // convertColour and applyOrientation are not consulted. A stream cut off
    // inside its scan data loads in full size with what the library puts in
    // place of the missing data, unless that data is far too little for the
    // size its frame declares (0x8602).
    XpPixmapBase* Load(XpAbstractFile* file, int64_t offset, long scale,
                       XpImageIoProgressCallback* progress, bool convertColour,
                       bool applyOrientation) override;
    using XpImageIo::Load;
    // The EXIF thumbnail (IFD1's JPEG stream) as a new 8-bit RGBA pixel map:
    // black bars of a 160 x 120 thumbnail of a picture of another aspect
    // are cut away, then it is turned upright and converted like Load.
    // Null with 0x8601 when the file has none, 0x8602 when its frame is
    // larger than a thumbnail can be.
    XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) override;
    using XpImageIo::LoadThumbnail;
    // Positions the file just after "Exif" 00 00 of the first APP1 EXIF
    // segment among the application segments that open the stream; 0x8601
    // when there is none, 0x8602 for a broken segment chain. The structure is
    // then read and edited only inside that segment.
    int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset) override;
    // Turns the picture by quarter turns anticlockwise through its EXIF
    // orientation. Where IFD0 has no orientation entry (it reads as 1, the
    // format's default), the file is rewritten with a copy of IFD0 that has
    // one, appended to the EXIF block (nothing else in the block moves), into
    // a new file beside it that is read back whole and checked before it
    // replaces the original; the scan data is never touched.
    int32_t RotateOrientation(const XpStringT<char>& path, long quarterTurns) override;
    using XpImageIo::RotateOrientation;
    // Whether such an orientation entry can be added to the file: 0; 0x8601
    // when it has no EXIF block, 0x8604 when the block has no room left for
    // it, 0x8602 when the block cannot be read, or a file status.
    static int32_t CanAddOrientation(const XpStringT<char>& path);
    // The EXIF segment (from its APP1 marker to its end, size bytes) with
    // such an entry, of value 1: 0; 0x8602 when IFD0 already has an
    // orientation entry or the segment cannot be read, 0x8604 when it has no
    // room left.
    static int32_t AddOrientationEntry(const uint8_t* segment, size_t size, std::vector<uint8_t>* out);
    // The frame's size, swapped for EXIF orientations 5 to 8 unless stored.
    int32_t ReadImageSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size,
                          bool stored) override;
    // The profile carried by the "ICC_PROFILE" APP2 chunks, joined in the
    // order of their sequence numbers; null with 0x8601 when there is none,
    // 0x8602 when a chunk is too short for its own header.
    XpMemoryFile* GetIccProfileData(XpAbstractFile* file, int64_t offset) override;
    using XpImageIo::GetIccProfileData;

    // The XMP packet of the APP1 segments that carry the XMP namespace
    // identifier, joined in file order, read from the start of the file; null
    // with 0x8601 when there is none. Extended XMP is not read.
    XpMemoryFile* GetXmpData(XpAbstractFile* file);

    // From the file's position: FF D8, then a chain of application segments
    // whose lengths are sane. 0, 0x8602 or a file status.
    static int32_t CheckJpegHeader(XpAbstractFile* file);

    // What the last Load or LoadThumbnail found. The size is the frame's,
    // recorded only for an image with an EXIF IFD0 (else 0).
    uint16_t GetOrientation() const { return m_orientation; }
    int32_t GetImageWidth() const { return m_imageWidth; }
    int32_t GetImageHeight() const { return m_imageHeight; }
    // The EXIF colour space was uncalibrated, so the pixels handed out were
    // converted to sRGB. A flag beside the status, never an error.
    bool IsUncalibrated() const { return m_uncalibrated; }
    // The library's last message (error or warning) of the last decode;
    // empty when it had none.
    const std::string& GetLibraryMessage() const { return m_libraryMessage; }

private:
    XpPixmapBase* DecodeJpeg(bool thumbnailOnly, XpAbstractFile* file,
                             XpImageIoProgressCallback* progress, long scale);
    // The bytes after a header of headerSize of every saved marker whose data
    // begins with the identifier of idSize bytes, as a new memory stream.
    XpMemoryFile* ReadMarkerPayload(XpAbstractFile* file, int64_t offset, int marker,
                                    const char* identifier, size_t idSize, size_t headerSize,
                                    bool bySequence);

    uint16_t m_orientation = 0;
    int32_t m_imageWidth = 0;
    int32_t m_imageHeight = 0;
    bool m_uncalibrated = false;
    std::string m_libraryMessage;
};
