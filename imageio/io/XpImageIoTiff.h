// The image reader and writer for TIFF files.
//
// Reading takes uncompressed, strip-organised, chunky images of 8 or 16 bits
// per sample: grey (either polarity), RGB and CMYK. Any other layout (palette,
// bilevel, compressed, tiled, planar, floating point, extra samples) is
// refused with 0x8603. Pixels come out as 8-bit RGBA for display and
// thumbnails or as 16-bit RGB for the document reader. A file whose last strip
// is a few bytes short can be repaired, with the user's consent, by appending
// zero bytes.
//
// Writing produces uncompressed 8- or 16-bit RGB files whose IFD0 and Exif IFD
// are derived from the source file's tags; the pixel data follow the tag
// structure directly in strips of at most 64 KiB.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFileAsRead.h"

class XpImageIoTiff : public XpImageIo {
public:
    // Asked with the file's path whether the file may be repaired.
    using ConfirmRepair = std::function<bool(const XpStringT<char>& path)>;
    // Told the path of a file after its repair succeeded.
    using NotifyRepaired = std::function<void(const XpStringT<char>& path)>;

    // For reading (the factory makes this one): sRGB, 8 bits, no software text.
    XpImageIoTiff() = default;
    // For writing: the output's colour space, 8 or 16 bits per sample and the
    // application name written into Software (and Model when the source has none).
    XpImageIoTiff(bool adobeRgbOutput, long bitsPerSample, const XpStringT<char>& software);
    ~XpImageIoTiff() override;

    using XpImageIo::Load;
    using XpImageIo::LoadFitted;
    using XpImageIo::LoadThumbnail;

    // A new 8-bit RGBA pixel map of the file at path, or null with the reason
    // in the last status. applyOrientation turns it upright; convertColour
    // (honoured together with applyOrientation) takes an Adobe RGB or Wide
    // Gamut RGB picture to sRGB; scale divides both extents.
    XpPixmapBase* Load(const XpStringT<char>& path, long scale,
                       XpImageIoProgressCallback* progress, bool convertColour,
                       bool applyOrientation) override;
    // The same, resampled to the largest size of its aspect inside box
    // (smaller pictures are enlarged).
    XpPixmapBase* LoadFitted(const XpStringT<char>& path, const XpSizeTemplate<long>& box,
                             XpImageIoProgressCallback* progress, bool convertColour,
                             bool applyOrientation) override;
    // TIFF files carry no separate thumbnail here: null, status unchanged.
    XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) override;
    // "II" or "MM" at offset: 0 (the file is left at offset), else 0x8602.
    int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset) override;
    int32_t ReadImageSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size,
                          bool stored) override;

    // The document reader's entry: a new 16-bit RGB pixel map of the TIFF
    // structure at offset, as stored (no orientation, no colour conversion).
    // When the last strip lacks 1 to 19 bytes and both functions are given,
    // confirmRepair is asked; on consent zero bytes are appended to the file,
    // and notifyRepaired is told once the file loads.
    XpPixmapBase* LoadRetrySpecifiedPixmapType(XpAbstractFile* file, int64_t offset,
                                               XpImageIoProgressCallback* progress,
                                               const ConfirmRepair& confirmRepair,
                                               const NotifyRepaired& notifyRepaired);

    // Whether IFD0 describes a layout this reader takes, with its strips
    // inside the first available bytes after the TIFF header. 0; 0x8601 for a
    // missing tag; 0x8603 for an unsupported layout; 0x8602 for inconsistent
    // strip tags or strips that cannot fill the declared picture; 0x8110 when
    // a strip reaches beyond the data (GetShortfall then tells by how many
    // bytes).
    int32_t CheckLoadable(const XpTiffTagIFD* ifd, int64_t available);

    // The XMP packet (tag 700) of the TIFF file, a new memory stream, or null.
    XpMemoryFile* GetXmpData(XpAbstractFile* file);

    // Writes pixmap (16-bit RGB for 16 bits per sample, 8-bit RGB for 8) as a
    // TIFF file to out: the part rect of it ((0, 0, 0, 0): all of it; rect
    // becomes (0, 0, width, height) of what is written), resampled to resizeTo
    // when given, with the tags derived from tags and the ICC profile when
    // given. rotation (quarter turns anticlockwise, 0 to 3) only sets the
    // orientation tag. 0; 0x8606 without a software text; 0x8604 for a bad
    // rectangle or pixel map; 0x8401; 0x8607 when progress asked to stop; the
    // output's statuses.
    int32_t SaveImage(const XpPixmapBase* pixmap, const XpSharedPtr<XpTiffTagManager>& tags,
                      XpAbstractFile* out, XpImageIoProgressCallback* progress,
                      XpRectTemplate<long>& rect, long rotation, XpAbstractFile* iccProfile,
                      const XpRectTemplate<long>* resizeTo);
    // SaveImage into a new file beside path that then replaces path; on any
    // failure path is left as it was and the new file is removed.
    int32_t SaveImageToPath(const XpPixmapBase* pixmap, const XpSharedPtr<XpTiffTagManager>& tags,
                            const XpStringT<char>& path, XpImageIoProgressCallback* progress,
                            XpRectTemplate<long>& rect, long rotation, XpAbstractFile* iccProfile,
                            const XpRectTemplate<long>* resizeTo);
    // Where a picture's rows go in a file SaveRowsToPath writes. PutRow may be called from
    // several threads at a time.
    class Rows {
    public:
        // n pixels of row y from column x, as the pixel maps of the bits written hold them
        // (XpPixmapRGB16's samples for 16 bits, XpPixmapRGB8's for 8), written at their place
        // in the file. Pixels outside the picture are refused; a failed write fails the save.
        virtual void PutRow(long x, long y, long n, const uint8_t* pixels) = 0;

    protected:
        ~Rows() = default;
    };
    // Writes a new TIFF file of width x height at path as SaveImageToPath does, without a
    // pixel map that holds the whole picture: once the file's structure is written, fill is
    // given the place for the rows and puts every pixel of the picture once, from any thread,
    // in any order, as they come (0 when it did; its status otherwise). progress is told 100 at
    // the end and may still stop the save. remakeable: the file can be made again from files
    // that stay (XpReplacementFile::SetRemakeable).
    int32_t SaveRowsToPath(const XpStringT<char>& path, long width, long height,
                           const XpSharedPtr<XpTiffTagManager>& tags, long rotation,
                           XpAbstractFile* iccProfile, XpImageIoProgressCallback* progress,
                           bool remakeable, const std::function<int32_t(Rows& rows)>& fill);
    // Adapts the tag structure in tags (changed in place) to a picture of
    // width x height and writes it to out: "II", 42, IFD0 at 8 and its
    // sub-IFDs, the strip offsets pointing right after the structure.
    int32_t BuildTiffStructure(XpMemoryFile* out, long width, long height, long bits, bool sRGB,
                               const XpSharedPtr<XpTiffTagManager>& tags, long rotation,
                               XpAbstractFile* iccProfile);

    // An XMP packet to embed in the next written file (tag 700); not owned.
    void SetXmpData(XpMemoryFile* xmp) { m_xmpData = xmp; }

    // The file at the target as the caller saw it (a name it reserved: the empty file it made):
    // SaveImageToPath and SaveRowsToPath replace it only while it is still so (else
    // kXpFileErrChanged), never what another program saved there since. Without it, the file as
    // it stands when the save begins.
    void SetTargetAsRead(const XpFileAsRead& read) { m_targetAsRead = read; }

    // Of the most recent load: the EXIF orientation (274, 0 when absent),
    // the bytes the last strip lacked, and whether the Exif colour space is
    // uncalibrated (0xFFFF).
    unsigned short GetOrientation() const { return m_orientation; }
    int64_t GetShortfall() const { return m_shortfall; }
    bool IsUncalibrated() const { return m_uncalibrated; }

private:
    // Loads the TIFF structure whose header lies at headerPosition.
    template <class Pixmap>
    Pixmap* loadImpl(XpAbstractFile* file, int64_t headerPosition,
                     XpImageIoProgressCallback* progress, long scale,
                     const ConfirmRepair& confirmRepair, const NotifyRepaired& notifyRepaired);
    template <class Pixmap>
    Pixmap* loadBy0thIFD(const XpTiffTagIFD* ifd, XpAbstractFile* file, int64_t headerPosition,
                         bool bigEndian, XpImageIoProgressCallback* progress, long scale);
    // Opens path, loads its 8-bit RGBA pixels and, when asked, turns them
    // upright; *colourTags receives the structure for the colour step.
    XpPixmapBase* loadDisplay(const XpStringT<char>& path, bool applyOrientation,
                              XpSharedPtr<XpTiffTagManager>* colourTags);
    // Converts an Adobe RGB or Wide Gamut RGB picture to sRGB when the
    // structure marks it uncalibrated and path carries a profile.
    void convertToSRGB(XpPixmapBase* pixmap, const XpSharedPtr<XpTiffTagManager>& tags,
                       const XpStringT<char>& path);
    // Appends the missing bytes to the file at path; 0 or a file status.
    int32_t appendShortfall(const XpStringT<char>& path);
    // The structure of a file holding a picture of width x height (a copy of tags adapted to
    // it): what precedes the pixel rows.
    int32_t makeStructure(long width, long height, const XpSharedPtr<XpTiffTagManager>& tags,
                          long rotation, XpAbstractFile* iccProfile, XpMemoryFile* structure);

    bool m_adobeRgbOutput = false;
    long m_bitsPerSample = 8;
    XpStringT<char> m_software;
    unsigned short m_orientation = 0;
    int64_t m_shortfall = 0;
    bool m_uncalibrated = false;
    XpMemoryFile* m_xmpData = nullptr;
    std::optional<XpFileAsRead> m_targetAsRead;
};
