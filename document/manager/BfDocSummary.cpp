/*
 * Keeps the record of one opened file: its paths, type, thumbnail, selection and the settings
 * copied in from a backup. SetFilePath makes the document path and the source path equal, and
 * SetWorkingCopy then moves only the source path. Such a copy belongs to the summary, whose
 * destructor deletes it.
 */
#include "document/manager/BfDocSummary.h"

#include <memory>

#include "document/commands/BfCommand.h"
#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

BfDocSummary::BfDocSummary(int32_t documentType, const XpStringT<char>& path)
    : m_serial(BfNewSummarySerial()), m_documentType(documentType) {
    // Must come before SetOwner: it replaces the type passed in with the one derived from the
    // file.
    SetFilePath(path);
    m_versionStack.SetOwner(m_documentType);
    LoadThumbnail(path);
}

BfDocSummary::~BfDocSummary() {
    // Only a working copy we made ourselves may go; the user's file never does.
    if (m_workingCopy && m_sourcePath != m_documentPath) XpDeleteFile(m_sourcePath, false);
    m_commandHistory.Clear();
}

void BfDocSummary::SetFilePath(const XpStringT<char>& path) {
    m_sourcePath = path;
    m_documentPath = path;
    m_workingCopy = false;
    // Named whether or not the file is there: a message about a missing
    // file must say which one.
    m_fileName = XpGetFileName(path);
    // Bits 8-15 decide: 0x0200 gives 2, a TIFF. Any value but 1 and 2 counts as raw.
    switch ((uint32_t(XpGetFileType(path)) >> 8) & 0xFF) {
        case 1:
            m_documentType = kBfDocumentTypeJpeg;
            break;
        case 2:
            m_documentType = kBfDocumentTypeTiff;
            break;
        default:
            m_documentType = kBfDocumentTypeRaw;
            break;
    }
}

bool BfDocSummary::SetWorkingCopy(const XpStringT<char>& copyPath) {
    XpStringT<char> temporary = XpGetSpecialFolder(kXpFolderTemporary, false);
    XpAddTrailingSeparator(temporary);
    // The destructor deletes an accepted path, so it must continue past the temporary folder's
    // name. With the separator added, /tmp2/a does not match /tmp/. A refusal changes nothing.
    if (temporary.IsEmpty() || copyPath.Length() <= temporary.Length() ||
        copyPath.Left(temporary.Length()) != temporary)
        return false;
    m_sourcePath = copyPath;
    m_workingCopy = true;
    return true;
}

void BfDocSummary::LoadThumbnail(const XpStringT<char>& path) {
    const XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.GetBuffer());
    if (!reader) return;
    XpPixmapBase* picture = reader->LoadThumbnail(path);
    if (!picture)
        picture = reader->LoadFitted(path, XpSizeTemplate<long>(160, 160), nullptr, true, true);
    // Takes ownership of the picture; empty when both attempts gave null.
    m_thumbnail = XpSharedPtr<XpPixmapBase>(picture);
}

void BfDocSummary::SetSelectionRect(int32_t resolution, const XpRectTemplate<long>& rect) {
    (void)resolution;
    // Without a selection the index may still be kNoImage, so the main image is used.
    const int32_t index = m_imageSelection.HasSelection() ? m_imageSelection.GetImageIndex() : 0;
    m_imageSelection.SetRect(index, rect);
}

// Leaves paths, selection and command history untouched.
void BfDocSummary::StoreBackup(const BfDocSummaryBackup& backup) {
    m_rotation = backup.rotation;
    m_aspectClass = backup.aspectClass;
    m_rectFull = backup.rect2;
    m_rectReduced0 = backup.rect0;
    m_rectReduced1 = backup.rect1;
    m_parameters = backup.parameters;
}
