// The browser's operations on the files themselves: deleting the selected
// files, turning them in place, and dropping the items whose files a move
// carried away.

#include <algorithm>

#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

constexpr int32_t kButtonsYesNo = 12;
constexpr int32_t kButtonOk = 1;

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

// Why the picture's orientation cannot be turned; null when it can. A JPEG
// without a usable orientation (no entry, or a value outside 1 to 8) stands
// as 1, the format's default, and is turned when its EXIF block can take
// the entry.
const char* RotationRefusal(const XpStringT<char>& path)
{
    XpImagePropertyReader reader;
    if (!reader.Open(path)) return "Warnings/FileBrowser/RotateReason/Unreadable";
    const int orientation = reader.GetOrientation();
    if (IsHandledOrientation(orientation)) return nullptr;
    if (orientation >= 2 && orientation <= 7) return "Warnings/FileBrowser/RotateReason/Mirrored";
    const XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path);
    if (!dynamic_cast<XpImageIoJpeg*>(io.get())) return "Warnings/FileBrowser/RotateReason/NoEntry";
    switch (XpImageIoJpeg::CanAddOrientation(path)) {
    case 0: return nullptr;
    case kXpImageErrMissing: return "Warnings/FileBrowser/RotateReason/NoExif";
    case kXpImageErrOutOfRange: return "Warnings/FileBrowser/RotateReason/NoRoom";
    default: return "Warnings/FileBrowser/RotateReason/Unreadable";
    }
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

int32_t CBcThumbnailBrowser::RenumberShownLocked()
{
    int32_t current = -1;
    for (size_t i = 0; i < m_displayItems.size(); ++i) {
        const XpSharedPtr<BcThumbnailItem> item = m_displayItems[i].lock();
        if (!item) continue;
        item->SetDisplayIndex(int32_t(i));
        if (current < 0 && item->IsCurrent()) current = int32_t(i);
    }
    return current;
}

int32_t CBcThumbnailBrowser::ChooseNewCurrentLocked(int32_t currentPosition, int32_t oldCurrent,
                                                     int32_t removedBefore, bool preferSelected)
{
    int32_t position = currentPosition >= 0 ? currentPosition : oldCurrent - removedBefore;
    if (preferSelected && !m_displayItems.empty()) {
        for (size_t i = 0; i < m_displayItems.size(); ++i) {
            const XpSharedPtr<BcThumbnailItem> item = m_displayItems[i].lock();
            if (item && item->IsSelected()) {
                position = int32_t(i);
                break;
            }
        }
    }
    if (position < 0 || size_t(position) >= m_displayItems.size()) return -1;
    return position;
}

void CBcThumbnailBrowser::DeleteSelectedFiles()
{
    BcItemRefList work;
    int32_t oldCurrent;
    {
        XpSingleLock lock(&browserLock);
        work = m_operationItems;
        oldCurrent = m_currentIndex.load();
    }
    // Nothing is deleted without a Yes (a dialog that cannot be shown answers Cancel).
    if (!m_skipDeleteConfirmation.load() &&
        BfShowMessageDialog(kButtonsYesNo, BfGetString("Warnings/Contents/Remove")) != bfPromptYes)
        return;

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
    int32_t removedBefore = 0;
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
        const int32_t shownAt = item->GetDisplayIndex();
        if (shownAt == oldCurrent)
            OnCurrentItemRemoved(1);
        else if (shownAt < oldCurrent)
            ++removedBefore;
        m_allItems.erase(std::remove_if(m_allItems.begin(), m_allItems.end(),
                                        [&](const XpSharedPtr<BcThumbnailItem>& owned) { return owned.get() == item.get(); }),
                         m_allItems.end());
        if (database) database->DeleteItem(item->GetListIndex());
        MarkItemRemoved(item.get());
    }

    {
        XpSingleLock lock(&browserLock);
        m_displayItems.erase(std::remove_if(m_displayItems.begin(), m_displayItems.end(),
                                            [](const XpWeakPtr<BcThumbnailItem>& weak) {
                                                return !BcThumbnailItem::IsValid(weak.lock());
                                            }),
                             m_displayItems.end());
    }

    if (deleted > 0) {
        int32_t position;
        {
            XpSingleLock lock(&browserLock);
            m_selection.clear();
            const int32_t current = RenumberShownLocked();
            position = ChooseNewCurrentLocked(current, oldCurrent, removedBefore, !failed.empty());
        }
        SetCurrentItem(position);
        PostItemsRenumbered();
        RestartThumbnailLoading();
    }
    if (!problem.IsEmpty()) PostWarning(problem);
    OnItemsDeleted();
    if (deleted > 0 && !failed.empty()) {
        // Later operations apply to the files that could not be deleted
        // (after the refresh, which selects the current item alone).
        XpSingleLock lock(&browserLock);
        m_selection.clear();
        for (const XpSharedPtr<BcThumbnailItem>& item : failed)
            if (BcThumbnailItem::IsValid(item)) m_selection.emplace_back(item);
        m_operationItems = m_selection;
    }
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

void CBcThumbnailBrowser::RotateSelectedItems(int32_t quarterTurns)
{
    m_rotating.store(true);
    XpStringT<char> problem;
    // Every picture whose orientation cannot be turned, by name and why.
    XpStringT<char> refused;
    bool missing = false;
    std::vector<XpSharedPtr<BcThumbnailItem>> rotated;
    {
        XpSingleLock lock(&browserLock);
        const BcItemRefList selected = m_selection;
        const bool single = selected.size() == 1;
        for (const XpWeakPtr<BcThumbnailItem>& weak : selected) {
            const XpSharedPtr<BcThumbnailItem> item = weak.lock();
            if (!item) continue;
            XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
            const XpStringT<char>& path = item->GetPath();
            XpStringT<char> found;
            if (!XpFileExists(path)) {
                found = BfGetString("Errors/DeleteFile/NotExist");
                missing = true;
            } else if (!XpIsReadableFile(path)) {
                found = BfFormatMessage("Warnings/FileBrowser/CantOperateOnNotAccess", XpGetFileName(path));
            } else if (!XpCanWriteFile(path)) {
                found = single ? BfFormatMessage("Errors/File/12", XpGetFinderFileName(path))
                               : BfGetString("Warnings/FileBrowser/CantOperateOnReadOnly");
            } else if (const char* reason = RotationRefusal(path)) {
                if (!refused.IsEmpty()) refused.Append("\n");
                refused.Append(BfFormatMessage("Warnings/FileBrowser/CannotRotate", XpGetFileName(path),
                                               BfGetString(reason))
                                   .GetBuffer());
            } else if (item->IsOpenInEditor()) {
                found = BfGetString(single ? "Errors/File/TheFileOpenInEdit" : "Errors/File/FilesOpenInEdit");
            }
            if (missing) {
                problem = found;
                break;
            }
            if (problem.IsEmpty()) problem = found;
        }
        if (!missing && !refused.IsEmpty()) {
            if (!problem.IsEmpty()) problem.Append("\n");
            problem.Append(refused.GetBuffer());
        }
        if (!missing) {
            for (const XpWeakPtr<BcThumbnailItem>& weak : selected) {
                const XpSharedPtr<BcThumbnailItem> item = weak.lock();
                if (!BcThumbnailItem::IsValid(item) || item->IsOpenInEditor()) continue;
                if (!item->IsSelected() && !item->IsCurrent()) continue;
                if (quarterTurns == 1)
                    item->RotateLeft();
                else if (quarterTurns == 3)
                    item->RotateRight();
                else
                    continue;
                rotated.push_back(item);
            }
        }
    }
    // Messages and file reads happen without the browser lock.
    if (missing) {
        BfShowMessageDialog(kButtonOk, problem);
        m_rotating.store(false);
        return;
    }
    // The turned files' facts (and their database rows) follow the files.
    if (IBcPropertyLoader* loader = BcGetBrowserServices().GetPropertyLoader())
        for (const XpSharedPtr<BcThumbnailItem>& item : rotated) loader->LoadItemNow(item);
    BfUIPlug::UpdateUI();
    if (!problem.IsEmpty()) BfShowMessageDialog(kButtonOk, problem);
    BcPostLightboxNotification(bfNotificationItemsRotated);
    m_rotating.store(false);
}

void CBcThumbnailBrowser::RemoveMovedItems(int32_t movedCount, const BcItemRefList& items)
{
    int32_t position;
    {
        XpSingleLock lock(&browserLock);
        m_operationItems = items;
        const int32_t oldCurrent = m_currentIndex.load();
        int32_t removedBefore = 0;
        const size_t count = std::min(items.size(), size_t(std::max(movedCount, 0)));
        for (size_t i = 0; i < count; ++i) {
            const XpSharedPtr<BcThumbnailItem> item = items[i].lock();
            if (!item) continue;
            const int32_t shownAt = item->GetDisplayIndex();
            if (shownAt == oldCurrent)
                OnCurrentItemRemoved(1);
            else if (shownAt < oldCurrent)
                ++removedBefore;
            m_allItems.erase(std::remove_if(m_allItems.begin(), m_allItems.end(),
                                            [&](const XpSharedPtr<BcThumbnailItem>& owned) {
                                                return owned.get() == item.get();
                                            }),
                             m_allItems.end());
            MarkItemRemoved(item.get());
        }
        m_displayItems.erase(std::remove_if(m_displayItems.begin(), m_displayItems.end(),
                                            [](const XpWeakPtr<BcThumbnailItem>& weak) {
                                                return !BcThumbnailItem::IsValid(weak.lock());
                                            }),
                             m_displayItems.end());
        m_selection.clear();
        const int32_t current = RenumberShownLocked();
        position = ChooseNewCurrentLocked(current, oldCurrent, removedBefore, false);
    }
    PostItemsRenumbered();
    RestartThumbnailLoading();
    SetCurrentItem(position);
    OnItemsDeleted();
}
