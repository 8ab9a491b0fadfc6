// The browser's operations on the files themselves: deleting the selected
// files, turning them in place, and dropping the items whose files a move
// carried away.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/document/BfDocSummary.h"
#include "document/document/BfDocument.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "framework/work/BfThreadManager.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

constexpr int32_t kButtonsYesNo = 12;

// A warning the user is shown without the poster waiting for the answer.
void PostWarning(const XpStringT<char>& message)
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), bfNotificationDocumentRead,
                                              XpSharedPtr<BfObject>());
    warning->SetMessage(message);
    warning->SetPromptType(bfPromptYes);
    BfPostNotification(XpSharedPtr<BfNotification>(warning));
}

void KeepFirst(XpStringT<char>* kept, const XpStringT<char>& text)
{
    if (kept->IsEmpty()) *kept = text;
}

bool IsHandledOrientation(int orientation)
{
    return orientation == 1 || orientation == 3 || orientation == 6 || orientation == 8;
}

// Why the picture's orientation cannot be turned; null when it can, as far
// as its tags tell. A JPEG without a usable orientation (no entry, or a
// value outside 1 to 8) stands as 1, the format's default, and is turned
// when its EXIF block can take the entry: the rotation itself finds out
// (RotationFailure), so the file is read whole once only.
const char* RotationRefusal(const XpStringT<char>& path)
{
    XpImagePropertyReader reader;
    if (!reader.Open(path)) return "Warnings/FileBrowser/RotateReason/Unreadable";
    const int orientation = reader.GetOrientation();
    if (IsHandledOrientation(orientation)) return nullptr;
    if (orientation >= 2 && orientation <= 7) return "Warnings/FileBrowser/RotateReason/Mirrored";
    const XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path);
    if (!dynamic_cast<XpImageIoJpeg*>(io.get())) return "Warnings/FileBrowser/RotateReason/NoEntry";
    return nullptr;
}

// Why a rotation that was tried left the file as it was.
const char* RotationFailure(int32_t status)
{
    switch (status) {
    case kXpImageErrMissing: return "Warnings/FileBrowser/RotateReason/NoExif";
    case kXpImageErrOutOfRange: return "Warnings/FileBrowser/RotateReason/NoRoom";
    case kXpImageErrNotSupported: return "Warnings/FileBrowser/RotateReason/NoEntry";
    case kXpFileErrNotFound: return "Warnings/FileBrowser/RotateReason/Gone";
    case kXpFileErrAccessDenied: return "Warnings/FileBrowser/RotateReason/NotWritable";
    case kXpFileErrChanged: return "Warnings/FileBrowser/RotateReason/Changed";
    case kXpFileErrProtected: return "Warnings/FileBrowser/RotateReason/Protected";
    case kXpFileErrNoSpace: return "Warnings/FileBrowser/RotateReason/NoSpace";
    case kXpImageErrFormat:
    case kXpImageErrUnsupportedLayout: return "Warnings/FileBrowser/RotateReason/Unreadable";
    default: return "Warnings/FileBrowser/RotateReason/WriteFailed";
    }
}

// The question before a deletion names what goes: the picture, or how many
// pictures and the first few of them in the grid's order, so that a
// selection that is not what the user meant is seen before anything moves.
// Empty when none is left.
XpStringT<char> DeleteQuestion(const BcItemRefList& work)
{
    std::vector<std::pair<int32_t, XpStringT<char>>> named;
    for (const XpWeakPtr<BcThumbnailItem>& weak : work)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) {
            const int32_t index = item->GetDisplayIndex();
            named.emplace_back(index < 0 ? INT32_MAX : index, XpGetFileName(item->GetPath()));
        }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (named.size() <= 1)
        return named.empty() ? XpStringT<char>() : BfFormatMessage("Warnings/Contents/Remove", named[0].second);
    return BfFormatMessage("Warnings/Contents/RemoveSeveral", static_cast<int>(named.size()),
                           BfListNames(named.size(), [&named](size_t i) { return named[i].second; }));
}

void PostFileEvent(const XpSharedPtr<BfDocumentObject>& sender, int32_t code)
{
    BfPostNotification(
        XpSharedPtr<BfNotification>(new BfNotificationInternal(sender, code, XpSharedPtr<BfObject>(), false, true)));
}

}  // namespace

void CBcThumbnailBrowser::SetOperationItems(const BcItemRefList& items)
{
    XpSingleLock lock(&browserLock);
    m_operationItems = items;
}

void CBcThumbnailBrowser::DeleteItems(bool toTrash)
{
    m_deleteToTrash.store(toTrash);
    bool any;
    {
        XpSingleLock lock(&browserLock);
        any = !m_operationItems.empty();
    }
    if (any) DeleteSelectedFiles();
}

void CBcThumbnailBrowser::RenumberShownLocked()
{
    const BcItemRefList& shown = *m_displayItems;
    for (size_t i = 0; i < shown.size(); ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = shown[i].lock()) item->SetDisplayIndex(int32_t(i));
}

bool CBcThumbnailBrowser::DropRemovedShownLocked(const std::vector<XpSharedPtr<BcThumbnailItem>>& failed,
                                                 std::shared_ptr<const BcItemRefList> before)
{
    const std::shared_ptr<const BcItemRefList> shown = m_displayItems.Share();
    if (!before) before = shown;
    BcItemRefList staying;
    staying.reserve(shown->size());
    for (const XpWeakPtr<BcThumbnailItem>& weak : *shown)
        if (BcThumbnailItem::IsValid(weak.lock())) staying.push_back(weak);
    m_displayItems.Assign(std::move(staying));
    RenumberShownLocked();
    // Later operations apply to the files that could not be deleted: when
    // the current one went, the first of them shown takes its place, and no
    // other picture is chosen on the way.
    XpSharedPtr<BcThumbnailItem> heir;
    for (const XpWeakPtr<BcThumbnailItem>& weak : *m_displayItems) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (std::find(failed.begin(), failed.end(), item) == failed.end()) continue;
        heir = item;
        break;
    }
    return AfterDepartureLocked(*before, [](const BcThumbnailItem&) { return false; }, heir);
}

void CBcThumbnailBrowser::DeleteSelectedFiles()
{
    BcItemRefList work;
    {
        XpSingleLock lock(&browserLock);
        work = m_operationItems;
    }
    // Nothing is deleted without a Yes (a dialog that cannot be shown answers Cancel).
    if (!m_skipDeleteConfirmation.load()) {
        const XpStringT<char> question = DeleteQuestion(work);
        if (question.IsEmpty() || BfShowMessageDialog(kButtonsYesNo, question) != bfPromptYes) return;
    }

    if (!work.empty()) {
        if (const XpSharedPtr<BcThumbnailItem> first = work.front().lock()) {
            XpStringT<char> folder = XpGetDirectoryPath(first->GetPath());
            XpRemoveTrailingSeparator(folder);
            if (XpDirectoryExists(folder) && !XpIsWritableDirectory(folder)) {
                PostWarning(BfFormatMessage("Errors/DeleteFile/ReadOnly", folder));
                return;
            }
        }
    }

    const bool single = work.size() == 1;
    XpStringT<char> problem;
    std::vector<XpSharedPtr<BcThumbnailItem>> deletable, failed;
    for (const XpWeakPtr<BcThumbnailItem>& weak : work) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (!item) continue;
        const XpStringT<char>& path = item->GetPath();
        const XpStringT<char> name = XpGetFileName(path);
        if (!XpFileExists(path)) {
            KeepFirst(&problem, BfGetString("Errors/DeleteFile/NotExist"));
        } else if (!XpIsReadableFile(path)) {
            KeepFirst(&problem, BfFormatMessage("Warnings/FileBrowser/CantOperateOnNotAccess", name));
        } else if (XpIsImmutable(path)) {
            KeepFirst(&problem, single ? BfFormatMessage("Errors/DeleteFile/ReadOnly", name)
                                       : BfGetString("Warnings/FileBrowser/CantOperateOnReadOnly"));
        } else if (item->IsOpenInEditor()) {
            KeepFirst(&problem, BfGetString(single ? "Errors/File/TheFileOpenInEdit" : "Errors/File/FilesOpenInEdit"));
        } else {
            deletable.push_back(item);
            continue;
        }
        failed.push_back(item);
    }

    IBcFolderDatabase* database = BcGetBrowserServices().GetFolderDatabase();
    const bool toTrash = m_deleteToTrash.load();
    int32_t deleted = 0;
    // Their entries go, as those of pictures another program deletes.
    std::vector<XpStringT<char>> deletedFiles;
    std::vector<BcPictureSeen> deletedStamps;
    // The current mark's successor is judged on the list as the deletion
    // began: a sort pass meanwhile drops the deleted items from the shown
    // list without moving the mark.
    std::shared_ptr<const BcItemRefList> shownBefore;
    {
        XpSingleLock lock(&browserLock);
        shownBefore = m_displayItems.Share();
    }
    for (const XpSharedPtr<BcThumbnailItem>& item : deletable) {
        XpSingleLock lock(&browserLock);
        if (!BcThumbnailItem::IsValid(item)) continue;
        if (!item->DeleteFile(toTrash)) {
            // The file stays where it is (nothing is unlinked in place of the
            // Trash), and the user hears of it.
            KeepFirst(&problem, BfFormatMessage("Errors/File/15", XpGetFinderFileName(item->GetPath())));
            failed.push_back(item);
            continue;
        }
        ++deleted;
        deletedFiles.push_back(item->GetPath());
        deletedStamps.push_back(item->GetReadPicture());
        if (m_current.lock() == item) OnCurrentItemRemoved(1);
        m_allItems.erase(std::remove_if(m_allItems.begin(), m_allItems.end(),
                                        [&](const XpSharedPtr<BcThumbnailItem>& owned) { return owned.get() == item.get(); }),
                         m_allItems.end());
        if (database) database->DeleteItem(item->GetListIndex());
        MarkItemRemoved(item.get());
    }

    bool currentChanged;
    {
        XpSingleLock lock(&browserLock);
        currentChanged = DropRemovedShownLocked(failed, shownBefore);
    }
    if (currentChanged) CurrentItemChanged();
    if (deleted > 0) {
        PostItemsRenumbered();
        RestartThumbnailLoading();
    }
    if (!deletedFiles.empty())
        if (IBcLabelStore* store = BcGetBrowserServices().GetLabelStore()) store->PicturesLeft(deletedFiles, {}, deletedStamps);
    if (!problem.IsEmpty()) PostWarning(problem);
    OnItemsDeleted();
}

void CBcThumbnailBrowser::OnItemsDeleted()
{
    Refresh();
    std::vector<XpSharedPtr<BcThumbnailItem>> living;
    {
        XpSingleLock lock(&browserLock);
        for (const XpSharedPtr<BcThumbnailItem>& item : m_allItems)
            if (BcThumbnailItem::IsValid(item)) living.push_back(item);
    }
    CBcThumbnailPropertyLoader::ClearNameLists();
    bool raw = false;
    for (const XpSharedPtr<BcThumbnailItem>& item : living) {
        CBcThumbnailPropertyLoader::AddNames(item.get());
        raw = raw || item->IsRawFile();
    }
    selectionHasRaw.store(raw);
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationItemsRemoved, XpSharedPtr<BfObject>(), true, true)));
}

bool CBcThumbnailBrowser::RotateSelectedItems(int32_t quarterTurns)
{
    if (quarterTurns != 1 && quarterTurns != 3) return false;
    // One rotation at a time; the main thread never waits for the one that runs.
    bool idle = false;
    if (!m_rotating.compare_exchange_strong(idle, true)) return false;
    RotationJob job;
    job.quarterTurns = quarterTurns;
    {
        XpSingleLock lock(&browserLock);
        for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) job.items.push_back(item);
    }
    // Which files the edit window has open is known on the main thread only.
    for (const XpSharedPtr<BcThumbnailItem>& item : job.items) job.openInEditor.push_back(item->IsOpenInEditor());
    {
        std::lock_guard<std::mutex> lock(m_rotationLock);
        m_rotationJob = std::move(job);
    }
    m_stopRotation.store(false);
    const uint32_t task =
        BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BcThumbnailBrowserExecutor(1, this, "RotateFilesThread")));
    m_rotateTask.store(task);
    if (task == 0) {
        m_rotating.store(false);
        return false;
    }
    return true;
}

void CBcThumbnailBrowser::RunRotateFiles()
{
    RotationJob job;
    {
        std::lock_guard<std::mutex> lock(m_rotationLock);
        job = std::move(m_rotationJob);
        m_rotationJob = RotationJob();
    }
    BfThreadManager* manager = BfGetThreadManager();
    const auto stopping = [&] { return m_stopRotation.load() || (manager && manager->IsStopping()); };
    // Every picture left as it was, by name and why.
    XpStringT<char> told;
    auto tell = [&](const XpStringT<char>& path, const char* reason) {
        if (!told.IsEmpty()) told.Append("\n");
        told.Append(
            BfFormatMessage("Warnings/FileBrowser/CannotRotate", XpGetFileName(path), BfGetString(reason)).GetBuffer());
    };
    // A file missing before anything is turned cancels the whole rotation.
    bool missing = false;
    for (const XpSharedPtr<BcThumbnailItem>& item : job.items) {
        XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
        if (BcThumbnailItem::IsValid(item) && !XpFileExists(item->GetPath())) {
            missing = true;
            break;
        }
    }
    IBcPropertyLoader* loader = BcGetBrowserServices().GetPropertyLoader();
    for (size_t i = 0; !missing && i < job.items.size(); ++i) {
        if (stopping()) break;
        const XpSharedPtr<BcThumbnailItem>& item = job.items[i];
        const XpStringT<char> path = item->GetPath();
        // A document of its own per file: the progress dialog names the file
        // by it and counts the file done by it.
        const XpSharedPtr<BfDocumentObject> document(BfDocument::Create(XpSharedPtr<IBfDocSummary>(
            new BfDocSummary(BfDocumentManager::GetFileType(path), path))));
        PostFileEvent(document, bfNotificationFileMoveStarts);
        // Items that left the grid or the selection meanwhile are let be.
        if (!BcThumbnailItem::IsValid(item) || (!item->IsSelected() && !item->IsCurrent())) {
            PostFileEvent({}, bfNotificationFileMoveFailed);
            continue;
        }
        const char* reason = nullptr;
        {
            XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
            if (!XpFileExists(path))
                reason = "Warnings/FileBrowser/RotateReason/Gone";
            else if (!XpIsReadableFile(path))
                reason = "Warnings/FileBrowser/RotateReason/NoAccess";
            else if (!XpCanWriteFile(path))
                reason = "Warnings/FileBrowser/RotateReason/NotWritable";
            else if (const char* refusal = RotationRefusal(path))
                reason = refusal;
            else if (job.openInEditor[i])
                reason = "Warnings/FileBrowser/RotateReason/OpenInEdit";
        }
        // The turn takes the file lock itself, and the preview's locks after
        // it has let go of it.
        if (!reason) {
            const int32_t status = job.quarterTurns == 1 ? item->RotateLeft() : item->RotateRight();
            if (status != 0) reason = RotationFailure(status);
        }
        if (reason) {
            tell(path, reason);
            PostFileEvent({}, bfNotificationFileMoveFailed);
            continue;
        }
        // The turned file's facts (and its database row) follow the file.
        if (loader) loader->LoadItemNow(item);
        PostFileEvent(document, bfNotificationFileMoved);
    }
    if (!missing) BfUIPlug::UpdateUI();
    // Whoever hears the end may start the next rotation at once; nothing
    // below touches the browser.
    m_rotating.store(false);
    PostFileEvent({}, bfNotificationFileMovesEnded);
    if (missing) {
        PostWarning(BfGetString("Errors/DeleteFile/NotExist"));
        return;
    }
    if (!told.IsEmpty()) PostWarning(told);
    BcPostLightboxNotification(bfNotificationItemsRotated);
}

void CBcThumbnailBrowser::StopRotating()
{
    m_stopRotation.store(true);
    const uint32_t task = m_rotateTask.load();
    BfApplication* application = BfGetApplication();
    BfThreadManager* manager = application ? application->GetThreadManager() : nullptr;
    if (task != 0 && manager && manager->IsTaskAlive(task, false)) manager->WaitTask(task, false);
}

void CBcThumbnailBrowser::RemoveMovedItems(int32_t movedCount, const BcItemRefList& items)
{
    bool currentChanged;
    {
        XpSingleLock lock(&browserLock);
        m_operationItems = items;
        const size_t count = std::min(items.size(), size_t(std::max(movedCount, 0)));
        for (size_t i = 0; i < count; ++i) {
            const XpSharedPtr<BcThumbnailItem> item = items[i].lock();
            if (!item) continue;
            if (m_current.lock() == item) OnCurrentItemRemoved(1);
            m_allItems.erase(std::remove_if(m_allItems.begin(), m_allItems.end(),
                                            [&](const XpSharedPtr<BcThumbnailItem>& owned) {
                                                return owned.get() == item.get();
                                            }),
                             m_allItems.end());
            MarkItemRemoved(item.get());
        }
        currentChanged = DropRemovedShownLocked({});
    }
    PostItemsRenumbered();
    RestartThumbnailLoading();
    if (currentChanged) CurrentItemChanged();
    OnItemsDeleted();
}
