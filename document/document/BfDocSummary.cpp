/*
 * Holds the state of one open file between openings and answers for its paths. Both constructors
 * go through SetFilePath, which derives name and type from the path and resets the record of the
 * file as read; SetWorkingCopy can then redirect the source path alone. m_pathLock is held only
 * for short copies, comparisons and assignments, with file and folder lookups done before it is
 * taken. Selection, thumbnail and backup state are changed without it.
 */
#include "document/document/BfDocSummary.h"

#include <memory>

#include "document/commands/BfCommand.h"
#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

BfDocSummary::BfDocSummary(int32_t documentType, const XpStringT<char>& path)
    : BfDocSummary(documentType, path, WithoutThumbnail()) {
    LoadThumbnail(path);
}

BfDocSummary::BfDocSummary(int32_t documentType, const XpStringT<char>& path, WithoutThumbnail)
    : m_serial(BfNewSummarySerial()), m_documentType(documentType) {
    SetFilePath(path);
    // Comes after SetFilePath because the owner must be the type found from the file, not the
    // caller's first guess.
    m_versionStack.SetOwner(GetDocumentType());
}

BfDocSummary::~BfDocSummary() {
    // Only a working copy we made ourselves may go; the user's file never does.
    if (m_workingCopy && m_sourcePath != m_documentPath) XpDeleteFile(m_sourcePath, false);
    m_commandHistory.Clear();
}

int32_t BfDocSummary::GetDocumentType() const {
    const std::lock_guard<std::mutex> hold(m_pathLock);
    return m_documentType;
}

XpStringT<char> BfDocSummary::GetSourcePath() const {
    const std::lock_guard<std::mutex> hold(m_pathLock);
    return m_sourcePath;
}

XpStringT<char> BfDocSummary::GetDocumentPath() const {
    const std::lock_guard<std::mutex> hold(m_pathLock);
    return m_documentPath;
}

XpStringT<char> BfDocSummary::GetFileName() const {
    const std::lock_guard<std::mutex> hold(m_pathLock);
    return m_fileName;
}

void BfDocSummary::SetFilePath(const XpStringT<char>& path) {
    // Named whether or not the file is there: a message about a missing
    // file must say which one. The file is looked at before the lock is taken.
    const XpStringT<char> name = XpGetFileName(path);
    int32_t type = kBfDocumentTypeRaw;
    // The second byte of the file type selects the kind: 0x0100 gives 1 and so JPEG, 0x0200 gives
    // 2 and so TIFF. Any other value counts as raw.
    switch ((uint32_t(XpGetFileType(path)) >> 8) & 0xFF) {
        case 1:
            type = kBfDocumentTypeJpeg;
            break;
        case 2:
            type = kBfDocumentTypeTiff;
            break;
        default:
            break;
    }
    const std::lock_guard<std::mutex> hold(m_pathLock);
    m_sourcePath = path;
    m_documentPath = path;
    m_workingCopy = false;
    m_fileName = name;
    m_documentType = type;
    // Another file: what was known of the old one says nothing of it.
    m_fileAsRead.reset();
}

std::optional<XpFileAsRead> BfDocSummary::GetFileAsRead() const {
    const std::lock_guard<std::mutex> hold(m_pathLock);
    return m_fileAsRead;
}

void BfDocSummary::SetFileAsRead(const XpFileAsRead& read) {
    const std::lock_guard<std::mutex> hold(m_pathLock);
    m_fileAsRead = read;
}

bool BfDocSummary::TakeOwnWrite(const XpFileAsRead& before, const XpFileAsRead& after) {
    const std::lock_guard<std::mutex> hold(m_pathLock);
    // Comparison and replacement share one lock, so no other thread can change the record in
    // between. A record that differs from before stays, so a later save can still notice the
    // foreign version.
    if (!m_fileAsRead || !m_fileAsRead->exists || !before.exists ||
        !XpIsSameFileAsRead(m_fileAsRead->status, before.status))
        return false;
    m_fileAsRead = after;
    return true;
}

bool BfDocSummary::SetWorkingCopy(const XpStringT<char>& copyPath) {
    XpStringT<char> temporary = XpGetSpecialFolder(kXpFolderTemporary, false);
    XpAddTrailingSeparator(temporary);
    if (temporary.IsEmpty() || copyPath.Length() <= temporary.Length() ||
        copyPath.Left(temporary.Length()) != temporary)
        return false;
    const std::lock_guard<std::mutex> hold(m_pathLock);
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
    // The shared pointer takes over the raw picture; a null one clears an earlier thumbnail.
    m_thumbnail = XpSharedPtr<XpPixmapBase>(picture);
    m_thumbnailStatus = picture ? 0 : reader->GetLastStatus();
}

void BfDocSummary::SetSelectionRect(int32_t resolution, const XpRectTemplate<long>& rect) {
    (void)resolution;
    // An existing selection keeps its image index; without one the rectangle goes to image 0.
    const int32_t index = m_imageSelection.HasSelection() ? m_imageSelection.GetImageIndex() : 0;
    m_imageSelection.SetRect(index, rect);
}

void BfDocSummary::StoreBackup(const BfDocSummaryBackup& backup) {
    m_rotation = backup.rotation;
    m_fileRotation = backup.fileRotation;
    m_aspectClass = backup.aspectClass;
    // The full rectangle is that of resolution 2; resolutions 0 and 1 fill the reduced ones.
    m_rectFull = backup.rect2;
    m_rectReduced0 = backup.rect0;
    m_rectReduced1 = backup.rect1;
    m_parameters = backup.parameters;
}
