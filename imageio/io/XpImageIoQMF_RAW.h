// The reader of the maker's raw files (QMF, QM2, KPX) without developing
// them: their TIFF structure with the right maker-note handling, the embedded
// JPEG previews (through the JPEG reader), the picture's size (fixed sizes for
// certain cameras) and in-place orientation edits where the format allows.
#pragma once

#include "imageio/io/XpImageIo.h"

class XpImageIoQMF_RAW : public XpImageIo {
public:
    XpImageIoQMF_RAW() = default;
    ~XpImageIoQMF_RAW() override;

    // The main embedded preview (IFD0's JPEG, else IFD1's) as a new 8-bit
    // RGBA pixel map, reduced by scale (1, 2, 4 or 8), converted to sRGB when
    // the EXIF colour space is uncalibrated and convertColour is set, turned
    // upright when applyOrientation is set.
    XpPixmapBase* Load(const XpStringT<char>& path, long scale,
                       XpImageIoProgressCallback* progress, bool convertColour,
                       bool applyOrientation) override;
    using XpImageIo::Load;
    // The same preview, shrunk (never enlarged) to fit box.
    XpPixmapBase* LoadFitted(const XpStringT<char>& path, const XpSizeTemplate<long>& box,
                             XpImageIoProgressCallback* progress, bool convertColour,
                             bool applyOrientation) override;
    using XpImageIo::LoadFitted;
    // The small preview (IFD1's JPEG, else IFD0's) at 160 x 120, with the
    // black bars of a picture of another aspect cut away, turned upright.
    XpPixmapBase* LoadThumbnail(const XpStringT<char>& path) override;
    // 0x8605: the previews are read by path.
    XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) override;

    // These record the path's file type (which decides the read mode) first.
    XpSharedPtr<XpTiffTagManager> GetTagManager(const XpStringT<char>& path) override;
    using XpImageIo::GetTagManager;
    int32_t GetSize(const XpStringT<char>& path, XpSizeTemplate<long>* size) override;
    using XpImageIo::GetSize;
    int32_t GetStoredSize(const XpStringT<char>& path, XpSizeTemplate<long>* size) override;
    using XpImageIo::GetStoredSize;

    // Only QM2 files and KPX files that are not first-generation: 0x8605
    // otherwise. DateTime is left as it is.
    int32_t RotateOrientation(const XpStringT<char>& path, long quarterTurns) override;
    using XpImageIo::RotateOrientation;

    // 2 for QM2 and KPX, 1 for anything else (the type of the last path).
    int GetTagReadMode() const override;
    // "II" or "MM" at offset; the file is left there.
    int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset) override;
    // IFD0's size, the camera's fixed size, or the raw sub-image's size.
    int32_t ReadImageSize(XpAbstractFile* file, int64_t offset, XpSizeTemplate<long>* size,
                          bool stored) override;

    // A ".kpx" file whose IFD0 Software text begins with "TK-100 v".
    static bool IsFirstGenerationKpx(const XpStringT<char>& path);

    // The preview whose JPEG stream IFD0 (else IFD1) points at, and IFD0's
    // orientation (0 when none). Null with the reason in the last status;
    // 0x8601 when the file has no preview.
    XpPixmapBase* DecodePreview(XpAbstractFile* file, int64_t offset, unsigned short* orientation,
                                bool convertColour, long scale);
    // The full picture's size from maker-note tag 0xB02C (height, width; 0
    // when missing): 0, 0x8604 without tags, 0x8602 without a maker note.
    static int32_t GetMakerNoteImageSize(const XpTiffTagManager* tags, long* width, long* height);

    uint32_t GetFileType() const { return m_fileType; }

private:
    void RecordFileType(const XpStringT<char>& path);

    uint32_t m_fileType = 0;
};
