#include "imageio/io/XpImageIoQMF_RAW.h"

#include <cstring>

#include "imageio/XpImageStatus.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

XpImageIoQMF_RAW::~XpImageIoQMF_RAW() = default;

XpSharedPtr<XpTiffTagManager> XpImageIoQMF_RAW::GetTagManager(const XpStringT<char>& path)
{
    m_fileType = static_cast<uint32_t>(XpGetFileType(path));
    return XpImageIo::GetTagManager(path);
}

int32_t XpImageIoQMF_RAW::RotateOrientation(const XpStringT<char>& path, long quarterTurns)
{
    const int32_t type = XpGetFileType(path);
    const bool allowed =
        type == kXpFileTypeQm2 || (type == kXpFileTypeKpx && !IsFirstGenerationKpx(path));
    if (!allowed) return kXpImageErrNotSupported;
    if (!XpFileExists(path)) return kXpFileErrNotFound;
    XpFile file(path);
    int32_t status = file.Open(kXpOpenReadWrite, true);
    if (status != kXpFileOK) return status;
    status = XpTiffTagManager::SetOrientationInFile(&file, 0, quarterTurns, false);
    (void)file.Close();
    return status;
}

XpPixmapBase* XpImageIoQMF_RAW::LoadThumbnail(XpAbstractFile*, int64_t)
{
    m_status = kXpImageErrNotSupported;
    return nullptr;
}

int XpImageIoQMF_RAW::GetTagReadMode() const
{
    return m_fileType == static_cast<uint32_t>(kXpFileTypeQm2) ||
                   m_fileType == static_cast<uint32_t>(kXpFileTypeKpx)
               ? kXpTagReadModeRaw
               : kXpTagReadModeQmf;
}

int32_t XpImageIoQMF_RAW::LocateTiffHeader(XpAbstractFile* file, int64_t offset)
{
    return LocateHeaderAtOffset(file, offset);
}

bool XpImageIoQMF_RAW::IsFirstGenerationKpx(const XpStringT<char>& path)
{
    if (XpGetFileExtension(path).CompareNoCase(".kpx") != 0) return false;
    XpFile file(path);
    if (file.Open(kXpOpenRead, true) != kXpFileOK) return false;
    XpTiffTagManager tags;
    const bool read = tags.Read(&file, kXpTagReadModeQmf);
    (void)file.Close();
    if (!read || !tags.GetIFD(0)) return false;
    return std::strncmp(tags.GetIFD(0)->GetAscii(305, false), "TK-100 v", 8) == 0;
}
