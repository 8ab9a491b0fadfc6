// The reader of the maker's raw files (QMF, QM2, KPX): their TIFF structure
// with the right maker-note handling and in-place orientation edits.
#pragma once

#include "imageio/io/XpImageIo.h"

class XpImageIoQMF_RAW : public XpImageIo {
public:
    XpImageIoQMF_RAW() = default;
    ~XpImageIoQMF_RAW() override;

    // Records the path's file type (which decides the read mode) first.
    XpSharedPtr<XpTiffTagManager> GetTagManager(const XpStringT<char>& path) override;
    using XpImageIo::GetTagManager;
    // Only QM2 files and KPX files that are not first-generation: 0x8605
    // otherwise. DateTime is left as it is.
    int32_t RotateOrientation(const XpStringT<char>& path, long quarterTurns) override;
    using XpImageIo::RotateOrientation;

    // 0x8605: the previews are read by path.
    XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) override;
    using XpImageIo::LoadThumbnail;
    // 2 for QM2 and KPX, 1 for anything else (the type of the last path).
    int GetTagReadMode() const override;
    int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset) override;

    // A ".kpx" file whose IFD0 Software text begins with "TK-100 v".
    static bool IsFirstGenerationKpx(const XpStringT<char>& path);

    uint32_t GetFileType() const { return m_fileType; }

private:
    uint32_t m_fileType = 0;
};
