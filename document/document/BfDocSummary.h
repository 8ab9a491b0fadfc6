#pragma once
// What the edit window keeps of one open file while it is not the current
// document: where the file is, its kind, the user's undo history, versions,
// selection and view state, the state the document left when it closed, and
// the picture on its tab. Changed on the main thread only; always held by
// XpSharedPtr. The paths, name and type are also read by the document's
// develop and save threads while Save As may point the summary at a new file,
// so they are kept under their own lock and handed out as copies.

#include <cstdint>
#include <mutex>

#include "document/commands/BfCommandHistory.h"
#include "document/document/BfDocSummaryInterface.h"
#include "document/image/BfImageSelection.h"
#include "document/image/BfViewSettings.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "document/versions/BfVersionStack.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocSummary final : public IBfDocSummary {
public:
    // The type is only a first guess: the path's file type decides.
    BfDocSummary(int32_t documentType, const XpStringT<char>& path);
    // A summary that carries a file through a pass that never shows it on a
    // tab (the XMP export): no thumbnail is made, so a large picture is not
    // decoded for nothing.
    struct WithoutThumbnail {};
    BfDocSummary(int32_t documentType, const XpStringT<char>& path, WithoutThumbnail);
    // Deletes the source only when it is a working copy of ours (see
    // SetWorkingCopy), never the user's file.
    ~BfDocSummary() override;
    BfDocSummary(const BfDocSummary&) = delete;
    BfDocSummary& operator=(const BfDocSummary&) = delete;

    // Both paths become path; the name and the type follow it, and the file
    // as read is forgotten (it was another file's).
    void SetFilePath(const XpStringT<char>& path);
    // The file's own thumbnail, else the picture fitted into 160 x 160;
    // nothing changes when the path has no reader.
    void LoadThumbnail(const XpStringT<char>& path);
    // Reads from a copy made in the program's private temporary folder while
    // the document keeps its path. The copy is deleted with the summary; a
    // path outside that folder is refused (false).
    bool SetWorkingCopy(const XpStringT<char>& copyPath);

    // --- the document's view of its summary
    uint64_t GetSerial() const override { return m_serial; }
    int32_t GetDocumentType() const override;
    XpStringT<char> GetSourcePath() const override;
    XpStringT<char> GetDocumentPath() const override;
    XpStringT<char> GetFileName() const override;
    BfCommandHistory* GetCommandHistory() override { return &m_commandHistory; }
    BfVersionStack* GetVersionStack() override { return &m_versionStack; }
    BfViewSettings* GetViewSettings() override { return &m_viewSettings; }
    bool HasSelection() const override { return m_imageSelection.HasSelection(); }
    XpRectTemplate<long> GetSelectionRect() const override { return m_imageSelection.GetRect(); }
    void SetSelectionRect(int32_t resolution, const XpRectTemplate<long>& rect) override;
    bool IsSourceRedefined() const override { return m_sourceRedefined; }
    bool IsEdited() const override { return m_edited; }
    void SetEdited(bool edited) override { m_edited = edited; }
    void SetBackedUp(bool backedUp) override { m_stateSaved = backedUp; }
    void StoreBackup(const BfDocSummaryBackup& backup) override;
    std::optional<XpFileAsRead> GetFileAsRead() const override;
    void SetFileAsRead(const XpFileAsRead& read) override;
    // This program wrote into the file (a rating, a turn): the record becomes `after` when it
    // was `before`, the file as it stood just before that write; true then. A record of another
    // version of the file stays.
    bool TakeOwnWrite(const XpFileAsRead& before, const XpFileAsRead& after);

    // --- the rest of the summary
    BfImageSelection* GetImageSelection() { return &m_imageSelection; }
    XpSharedPtr<XpPixmapBase> GetThumbnail() const { return m_thumbnail; }
    // Why there is no thumbnail: the reader's status (0 while there is one, or when the path
    // has no reader).
    int32_t GetThumbnailStatus() const { return m_thumbnailStatus; }
    bool IsStateSaved() const { return m_stateSaved; }
    void SetSourceRedefined(bool redefined) { m_sourceRedefined = redefined; }
    int32_t GetRotation() const { return m_rotation; }
    int32_t GetFileRotation() const { return m_fileRotation; }
    const XpRectTemplate<long>& GetRectFull() const { return m_rectFull; }
    const XpRectTemplate<long>& GetRectReduced0() const { return m_rectReduced0; }
    const XpRectTemplate<long>& GetRectReduced1() const { return m_rectReduced1; }
    const BfDevelopmentParameters& GetDevelopmentParameters() const { return m_parameters; }
    uint32_t GetAspectClass() const { return m_aspectClass; }
    void SetAspectClass(uint32_t aspectClass) { m_aspectClass = aspectClass; }
    // The answer to the unknown-profile question (1 sRGB, 2 Adobe RGB).
    int32_t GetProfileAnswer() const { return m_profileAnswer; }
    void SetProfileAnswer(int32_t answer) { m_profileAnswer = answer; }
    int32_t GetDisplayColorSpace() const { return m_displayColorSpace; }
    void SetDisplayColorSpace(int32_t space) { m_displayColorSpace = space; }

private:
    const uint64_t m_serial;
    mutable std::mutex m_pathLock;  // guards the type, both paths, the name, m_workingCopy and m_fileAsRead
    int32_t m_documentType;
    XpStringT<char> m_sourcePath;
    XpStringT<char> m_documentPath;
    XpStringT<char> m_fileName;
    std::optional<XpFileAsRead> m_fileAsRead;
    BfVersionStack m_versionStack;
    BfCommandHistory m_commandHistory;
    BfImageSelection m_imageSelection;
    BfViewSettings m_viewSettings;
    XpSharedPtr<XpPixmapBase> m_thumbnail;
    int32_t m_thumbnailStatus = 0;
    bool m_edited = false;
    bool m_stateSaved = false;
    bool m_sourceRedefined = false;
    bool m_workingCopy = false;
    int32_t m_rotation = 0;
    int32_t m_fileRotation = 0;
    XpRectTemplate<long> m_rectFull;
    XpRectTemplate<long> m_rectReduced0;
    XpRectTemplate<long> m_rectReduced1;
    BfDevelopmentParameters m_parameters;
    uint32_t m_aspectClass = 0;
    int32_t m_profileAnswer = 1;
    int32_t m_displayColorSpace = 1;
};
