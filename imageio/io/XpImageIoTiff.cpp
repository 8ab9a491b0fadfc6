#include "imageio/io/XpImageIoTiff.h"

#include "imageio/XpImageStatus.h"

XpImageIoTiff::~XpImageIoTiff() = default;

XpPixmapBase* XpImageIoTiff::LoadThumbnail(XpAbstractFile*, int64_t)
{
    return nullptr;
}

int32_t XpImageIoTiff::LocateTiffHeader(XpAbstractFile* file, int64_t offset)
{
    return LocateHeaderAtOffset(file, offset);
}
