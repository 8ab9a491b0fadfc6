// The image reader and writer for TIFF files.
#pragma once

#include "imageio/io/XpImageIo.h"

class XpImageIoTiff : public XpImageIo {
public:
    XpImageIoTiff() = default;
    ~XpImageIoTiff() override;

    // TIFF files carry no separate thumbnail here: null, status unchanged.
    XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) override;
    // "II" or "MM" at offset: 0 (the file is left at offset), else 0x8602.
    int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset) override;
};
