#include "browser/files/BcMoveFiles.h"

#include <chrono>
#include <set>

#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcLabelStore.h"
#include "document/document/BfDocSummary.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/work/BfThreadManager.h"
#include "output/batch/BcFileState.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"

namespace {

constexpr const char* kMoveName = "MoveFilesThread";
constexpr const char* kCopyName = "CopyFilesThread";
constexpr int32_t kPriority = 8;
// A batch of pictures whose ratings and labels go over together: at most
// this many, and no new file once it has run this long.
constexpr size_t kBatchFiles = 32;
constexpr auto kBatchTime = std::chrono::milliseconds(500);

constexpr bfNotificationType kObservedTypes[] = {bfNotificationTypeInternal, bfNotificationTypeUnused,
                                                 bfNotificationTypeError, bfNotificationTypeWarning,
                                                 bfNotificationTypeInformation};

void PostEvent(const XpSharedPtr<BfDocumentObject>& sender, int32_t code)
{
    BfPostNotification(
        XpSharedPtr<BfNotification>(new BfNotificationInternal(sender, code, XpSharedPtr<BfObject>(), false, true)));
}

void WaitFor(uint32_t task)
{
    if (task == 0 || !BfIsApplicationCreated()) return;
    BfThreadManager* manager = BfGetThreadManager();
    if (manager && manager->IsTaskAlive(task, false)) manager->WaitTask(task, false);
}

}  // namespace

BcMoveFiles::BcMoveFiles() : BfView(false)
{
    BfNotificationManager* notifications = BfGetNotificationManager();
    for (bfNotificationType type : kObservedTypes) notifications->AddObserver(this, type);
}

BcMoveFiles::~BcMoveFiles()
{
    WaitFor(m_copyTask.load());
    WaitFor(m_moveTask.load());
    if (BfIsApplicationCreated())
        for (bfNotificationType type : kObservedTypes) BfGetNotificationManager()->RemoveObserver(this, type);
}

int32_t BcMoveFiles::StartMoveFiles(const bcMoveFileParameters& parameters) { return Start(parameters, false); }

int32_t BcMoveFiles::StartCopyFiles(const bcMoveFileParameters& parameters) { return Start(parameters, true); }

int32_t BcMoveFiles::Start(const bcMoveFileParameters& parameters, bool copy)
{
    // Both kinds share the request and the file in progress: one at a time,
    // and the main thread never waits for the one that runs.
    bool idle = false;
    if (!m_running.compare_exchange_strong(idle, true)) return kNotStarted;
    m_started.store(true);
    m_cancelRequested.store(false);
    m_parameters = parameters;
    const uint32_t task = BfPostWorkCommand(
        XpSharedPtr<BfWorkCommand>(new BcMoveFilesExecutor(kPriority, this, copy ? kCopyName : kMoveName)));
    (copy ? m_copyTask : m_moveTask).store(task);
    if (task == 0) {
        m_running.store(false);
        return kNotStarted;
    }
    return 0;
}

bool BcMoveFiles::IsRunning() { return m_running.load(); }

BcItemRefList BcMoveFiles::GetMovedItems()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_movedItems;
}

XpSharedPtr<BfDocument> BcMoveFiles::CurrentDocument()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_currentDocument;
}

void BcMoveFiles::SetCurrentDocument(const XpSharedPtr<BfDocument>& document)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_currentDocument = document;
    if (!document) m_currentProgress.reset();
}

void BcMoveFiles::MoveFilesThread() { Transfer(false); }

void BcMoveFiles::CopyFilesThread() { Transfer(true); }

void BcMoveFiles::Transfer(bool copy)
{
    const std::vector<XpStringT<char>> files = m_parameters.files;
    const BcItemRefList requestItems = m_parameters.items;
    const XpStringT<char> target = m_parameters.target;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!copy) m_movedItems.clear();
    }
    XpRemoveStaleTemporaryFiles(XpGetNativePath(target).GetBuffer());  // what killed copies left there
    BcLabelStore* store = BcLabelStore::GetInstance();
    // The first failure of this operation only: nothing carries over to the next.
    int32_t firstFailure = 0;
    bool cancelled = false;
    bool labelsFailed = false;
    // What the target's label file answered: once it refused, later batches
    // do not try (nor wait for) it again. A move keeps the pictures that
    // carry a rating or label where they are, and says why once.
    BcLabelStore::Refusal refusal = BcLabelStore::Refusal::kNone;
    bool keptBack = false;
    bool someMoved = false;
    // The first source folder whose label file could not be read: its
    // pictures stayed; and the first whose label file could not take the
    // marks of pictures leaving: those that carry an entry stayed.
    XpStringT<char> unreadableSource;
    XpStringT<char> heldSource;
    // The ratings and labels follow their pictures in small batches of one
    // source folder: written into the target before the batch's files go,
    // dropped from the source after, so that whenever the operation stops
    // every picture has its entry where it is. A batch holds the target's
    // label file for a short time only.
    size_t i = 0;
    while (i < files.size() && !cancelled) {
        const XpStringT<char> folder = XpGetDirectoryPath(files[i]);
        // The batch's names in the target, chosen while its label file's
        // lock is held: another copy of the program moving same-named
        // pictures in waits, and then finds these names taken.
        size_t last = i;
        std::vector<XpStringT<char>> leaving;
        while (last < files.size() && last - i < kBatchFiles && XpGetDirectoryPath(files[last]) == folder)
            leaving.push_back(XpGetFileName(files[last++]));
        std::vector<XpStringT<char>> destinations;
        std::set<XpStringT<char>> reserved;
        auto plan = [&] {
            destinations.clear();
            reserved.clear();
            std::vector<BcLabelStore::NamePair> names;
            for (size_t j = i; j < last; ++j) {
                destinations.push_back(MakeDestination(files[j], target, reserved));
                reserved.insert(destinations.back());
                names.emplace_back(XpGetFileName(files[j]), XpGetFileName(destinations.back()));
            }
            return names;
        };
        BcLabelStore::Transit transit;
        // Stop ends a wait for a label file at once.
        (void)store->BeginTransit(&transit, folder, target, plan, refusal, &m_cancelRequested,
                                  copy ? nullptr : &leaving, heldSource == folder);
        if (transit.Stopped()) {
            (void)store->EndTransit(&transit, {}, !copy);
            cancelled = true;
            break;
        }
        if (transit.Refused() != BcLabelStore::Refusal::kNone) refusal = transit.Refused();
        if (transit.SourceUnreadable() && unreadableSource.IsEmpty()) unreadableSource = folder;
        if (transit.SourceHeld() && heldSource.IsEmpty()) heldSource = folder;
        const std::vector<BcLabelStore::NamePair>& planned = transit.Planned();
        std::vector<BcLabelStore::NamePair> carried;
        bool ended = false;
        auto endBatch = [&] {
            if (ended) return;
            ended = true;
            // Only pictures that went over can miss their entries.
            if (store->EndTransit(&transit, carried, !copy) != 0 && !carried.empty()) labelsFailed = true;
        };
        const auto batchStart = std::chrono::steady_clock::now();
        const size_t batchEnd = i + planned.size();
        for (; i < batchEnd; ++i) {
            const XpStringT<char>& source = files[i];
            XpSharedPtr<BfDocSummary> summary(new BfDocSummary(BfDocumentManager::GetFileType(source), source));
            SetCurrentDocument(BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary)));

            const XpSharedPtr<BcThumbnailItem> item =
                i < requestItems.size() ? requestItems[i].lock() : XpSharedPtr<BcThumbnailItem>();
            if (!copy && BcThumbnailItem::IsValid(item) && item->IsOpenInEditor()) {
                if (firstFailure == 0) firstFailure = kStateOpenInEditor;
                PostEvent({}, bfNotificationFileMoveFailed);
                continue;
            }
            const size_t inBatch = i + planned.size() - batchEnd;
            if (transit.KeepsBack(inBatch, !copy)) {
                if (m_cancelRequested.load()) {
                    cancelled = true;
                    break;
                }
                // Its entry could go nowhere with it: the picture stays.
                keptBack = keptBack || transit.Refused() != BcLabelStore::Refusal::kNone;
                PostEvent({}, bfNotificationFileMoveFailed);
                continue;
            }
            XpStringT<char> destination = destinations[inBatch];
            const int32_t result = FileStep(source, target, copy, reserved, &destination);
            reserved.insert(destination);
            if (result == 0) {
                if (!copy) {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_movedItems.emplace_back(item);
                    someMoved = true;
                }
                carried.emplace_back(XpGetFileName(source), XpGetFileName(destination));
                // The target shows the entries as soon as the operation is
                // reported finished.
                if (i + 1 == files.size()) endBatch();
                PostEvent(XpSharedPtr<BfDocumentObject>(CurrentDocument()), bfNotificationFileMoved);
            } else if (result == kCancelled) {
                cancelled = true;
                break;
            } else {
                if (firstFailure == 0)
                    firstFailure = copy                                ? kStateCopyFailed
                                   : result == kXpFileErrChanged ? kStateChangedWhileMoved
                                                                       : kStateMoveFailed;
                PostEvent({}, bfNotificationFileMoveFailed);
            }
            if (std::chrono::steady_clock::now() - batchStart > kBatchTime) {
                ++i;
                break;
            }
        }
        endBatch();
    }
    const bool report = !cancelled && !m_cancelRequested.load();
    // A stopped operation says only what went wrong with what it did.
    if (labelsFailed || (report && copy && keptBack)) BcLabelStore::TellNotCarried(target, !copy, refusal);
    if (report && !copy && keptBack) BcLabelStore::TellRefused(target, refusal, someMoved);
    if (report && !unreadableSource.IsEmpty()) BcLabelStore::TellSourceUnreadable(unreadableSource, !copy);
    if (report && !heldSource.IsEmpty()) BcLabelStore::TellSourceHeld(heldSource);
    SetCurrentDocument({});
    // Whoever hears the end may start the next operation at once.
    m_running.store(false);
    if (cancelled || !copy) PostEvent({}, bfNotificationFileMovesEnded);
    if (report) BcPostFileStateMessage(firstFailure);
}

XpStringT<char> BcMoveFiles::MakeDestination(const XpStringT<char>& source, const XpStringT<char>& folder)
{
    return MakeDestination(source, folder, {});
}

XpStringT<char> BcMoveFiles::MakeDestination(const XpStringT<char>& source, const XpStringT<char>& folder,
                                             const std::set<XpStringT<char>>& reserved)
{
    auto taken = [&](const XpStringT<char>& path) { return reserved.count(path) != 0 || XpFileExists(path); };
    XpStringT<char> destination = XpJoinPath(folder, XpGetFileName(source));
    const XpStringT<char> title = XpGetFileTitle(source);
    const XpStringT<char> extension = XpGetFileExtension(source);
    for (long n = 1; taken(destination); ++n) {
        XpStringT<char> number;
        number.Format("%ld", n);
        destination = XpJoinPath(folder, title + " (" + number + ")" + extension);
    }
    return destination;
}

int32_t BcMoveFiles::FileStep(const XpStringT<char>& source, const XpStringT<char>& target, bool copy,
                              const std::set<XpStringT<char>>& reserved, XpStringT<char>* destinationOut)
{
    const XpSharedPtr<BfDocument> document = CurrentDocument();
    if (document)
        if (auto* summary = dynamic_cast<BfDocSummary*>(document->GetSummary().get())) summary->SetFilePath(source);
    PostEvent(XpSharedPtr<BfDocumentObject>(document), bfNotificationFileMoveStarts);
    if (m_cancelRequested.load()) return kCancelled;

    // The name planned for it, unless something took that name meanwhile:
    // then the next free one that no other file of the batch was given.
    auto settle = [&](const XpStringT<char>& planned) {
        return XpFileExists(planned) ? MakeDestination(source, target, reserved) : planned;
    };
    XpStringT<char> destination = settle(*destinationOut);
    *destinationOut = destination;
    XpSharedPtr<BfNotificationProgress> progress(new BfNotificationProgress(
        XpSharedPtr<BfDocumentObject>(document), bfNotificationMoveCopyFiles, XpSharedPtr<BfObject>()));
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_currentProgress = progress;
    }
    BfPostNotification(XpSharedPtr<BfNotification>(progress));
    // A move renames the file, or copies, checks and then removes it; an
    // existing file is never replaced. When one took the name between the
    // look and the move, the file goes under the next free name.
    constexpr int kAttempts = 3;
    int32_t status = 0;
    for (int attempt = 1;; ++attempt) {
        status = copy ? XpCopyFile(source, destination, false, nullptr) : XpFileManagerMove(source, destination);
        if (status == 0 || attempt == kAttempts || !XpFileExists(source) || !XpFileExists(destination)) break;
        destination = settle(destination);
        *destinationOut = destination;
    }
    return status;
}

void BcMoveFiles::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!m_started.load() || !notification) return;
    const bfNotificationType type = notification->GetType();
    const XpSharedPtr<BfDocument> current = CurrentDocument();
    const bool fromCurrent = current && notification->GetSender().get() == current.get();
    if (fromCurrent && (type == bfNotificationTypeInformation || type == bfNotificationTypeWarning ||
                        type == bfNotificationTypeError || type == bfNotificationTypeUnused)) {
        // A question about the file in progress never reaches the user.
        notification->SetReply(bfPromptYes);
        notification->SetHandled(true);
    }
    if (notification->GetCode() == bfNotificationAbortRequested) {
        m_cancelRequested.store(true);
        notification->SetHandled(true);
    }
}

int32_t BcMoveFilesExecutor::Execute()
{
    if (!m_owner) return 0;
    if (GetName() == kMoveName)
        m_owner->MoveFilesThread();
    else if (GetName() == kCopyName)
        m_owner->CopyFilesThread();
    return 0;
}
