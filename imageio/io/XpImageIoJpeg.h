// The image reader for JPEG files and for JPEG streams inside other files.
#pragma once

#include "imageio/io/XpImageIo.h"

class XpImageIoJpeg : public XpImageIo {
public:
    XpImageIoJpeg() = default;
    ~XpImageIoJpeg() override;

    XpPixmapBase* LoadThumbnail(XpAbstractFile* file, int64_t offset) override;
    // Positions the file just after "Exif" 00 00 of the first APP1 EXIF
    // segment among the application segments that open the stream; 0x8601
    // when there is none, 0x8602 for a broken segment chain. The structure is
    // then read and edited only inside that segment.
    int32_t LocateTiffHeader(XpAbstractFile* file, int64_t offset) override;
    // The ICC profile carried in APP2 "ICC_PROFILE" chunks before the scan,
    // joined in the order of their sequence numbers (chunks with equal
    // numbers in file order). 0x8601 when there is none, 0x8602 for a broken
    // segment chain or a stream without a scan.
    XpMemoryFile* GetIccProfileData(XpAbstractFile* file, int64_t offset) override;
    using XpImageIo::GetIccProfileData;

    // From the file's position: FF D8, then a chain of application segments
    // whose lengths are sane. 0, 0x8602 or a file status.
    static int32_t CheckJpegHeader(XpAbstractFile* file);
};
