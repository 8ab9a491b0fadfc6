/*
 * Answers a few questions about an image file through a helper picked by the kind of file. Open
 * drops what belonged to the last file, stores the path and chooses the helper, which the getters
 * then ask; without a helper they return zero or default values. The full tag tree takes a
 * separate path: GetTagManager builds it on demand from the stored path with an image reader and
 * does not need the helper.
 */
#include "imageio/properties/XpImagePropertyReader.h"

#include <new>

#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFileUtil.h"

XpImagePropertyReader::XpImagePropertyReader() = default;

XpImagePropertyReader::~XpImagePropertyReader() = default;

bool XpImagePropertyReader::Open(const XpStringT<char>& path)
{
    // Dropping the old helper first means that the early return for an unknown type leaves none,
    // so the getters cannot answer with the previous file's facts.
    m_helper.reset();
    // The tree belongs to the file it was read from.
    m_tagManager = XpSharedPtr<XpTiffTagManager>();
    m_path = path;
    if (XpIsJpegFileName(path)) {
        m_helper.reset(new (std::nothrow) XpImagePropertyHelperJpeg());
    } else {
        switch (XpGetFileType(path)) {
            case kXpFileTypeTiff:
                m_helper.reset(new (std::nothrow) XpImagePropertyHelperTiff());
                break;
            case kXpFileTypeQmf:
            case kXpFileTypeQm2:
            case kXpFileTypeKpx:
                m_helper.reset(new (std::nothrow) XpImagePropertyHelperRAW());
                break;
            default: return false;
        }
    }
    // A failed nothrow allocation leaves the helper null and ends here as false.
    return m_helper && m_helper->Open(path);
}

int32_t XpImagePropertyReader::GetFileType() const
{
    return m_helper ? m_helper->GetFileType() : 0;
}

int XpImagePropertyReader::GetOrientation() const
{
    return m_helper ? m_helper->GetOrientation() : 0;
}

XpSizeTemplate<long> XpImagePropertyReader::GetSize(bool displayed) const
{
    if (!m_helper) return XpSizeTemplate<long>();
    const XpSizeTemplate<long>& stored = m_helper->GetStoredSize();
    const int orientation = m_helper->GetOrientation();
    // Orientations 5 to 8 turn the picture by a quarter (5 and 7 mirrored too).
    if (displayed && orientation >= 5 && orientation <= 8) {
        // Stored 4000 x 3000 with orientation 6 is returned as 3000 x 4000.
        return XpSizeTemplate<long>(stored.cy, stored.cx);
    }
    return stored;
}

XpStringT<char> XpImagePropertyReader::GetModelName() const
{
    return m_helper ? m_helper->GetModel() : XpStringT<char>();
}

XpStringT<char> XpImagePropertyReader::GetLensName() const
{
    return m_helper ? m_helper->GetLens() : XpStringT<char>();
}

XpDateTime XpImagePropertyReader::GetDateTimeOriginal() const
{
    return m_helper ? m_helper->GetDateTaken() : XpDateTime();
}

XpDateTime XpImagePropertyReader::GetDateTime() const
{
    return m_helper ? m_helper->GetDateTime() : XpDateTime();
}

XpSharedPtr<XpTiffTagManager> XpImagePropertyReader::GetTagManager()
{
    if (!m_tagManager) {
        XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(m_path.GetBuffer());
        // The member is still empty here, so the next call tries again.
        if (!reader) return m_tagManager;
        m_tagManager = reader->GetTagManager(m_path);
    }
    return m_tagManager;
}
