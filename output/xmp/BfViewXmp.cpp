/*
 * Writes the ratings and colour labels of a list of image files as XMP, one file after another on
 * a work command. The main thread filters the request and queues the command; the worker waits for
 * a pacing notification before each file, wraps the path in a document, calls the sidecar or
 * in-file writer and posts the outcome as a progress line. Notifications steer the worker
 * meanwhile through atomic flags and through a counter and current document under m_lock. The
 * request has no lock of its own: it is replaced only when no earlier task is alive, before the
 * next is posted.
 */
#include "output/xmp/BfViewXmp.h"

#include <chrono>
#include <new>
#include <string>

#include "document/document/BfDocSummary.h"
#include "document/manager/BfDocumentManager.h"
#include "document/writer/BfSaveFailure.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "framework/work/BfThreadManager.h"
#include "framework/work/BfWorkCommand.h"
#include "output/xmp/BfXmpWriter.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

constexpr const char* kWorkName = "xmpProcessThread";
constexpr int32_t kPriority = 17;
// Positive as an int32_t (32768), so a caller has to compare with 0 or with this value, not test
// for a negative result.
constexpr int32_t kNothingLeft = static_cast<int32_t>(0x8000);
constexpr int32_t kMessagePrompt = 0x2001;

// The command works on the view that queued it, so the view has to outlive it; the view's
// destructor waits for the task for that reason.
class BfViewXmpExecutor : public BfWorkCommand {
public:
    BfViewXmpExecutor(int32_t priority, BfViewXmp* owner) : BfWorkCommand(priority, owner, kWorkName) {}
    int32_t Execute() override
    {
        if (GetName() == kWorkName) static_cast<BfViewXmp*>(GetTarget())->XmpProcessThread();
        return 0;
    }
};

void PostInternal(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                  const XpSharedPtr<BfObject>& data = XpSharedPtr<BfObject>())
{
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(sender, code, data, false, true)));
}

// What the toolkit said, its messages on one line.
std::string OneLine(const std::string& messages)
{
    // Empty messages vanish and trailing blanks go: "a\r\n\nb \n" becomes "a; b". A last message
    // without a line break counts too, since its end is then the end of the text.
    std::string line;
    size_t from = 0;
    while (from < messages.size()) {
        size_t end = messages.find('\n', from);
        if (end == std::string::npos) end = messages.size();
        std::string message = messages.substr(from, end - from);
        while (!message.empty() && (message.back() == '\r' || message.back() == ' ')) message.pop_back();
        if (!message.empty()) line += (line.empty() ? "" : "; ") + message;
        from = end + 1;
    }
    return line;
}

// Why the values of a file were not written, in a few words; with what the
// toolkit said when it could not read the packet.
XpStringT<char> FailureReason(int32_t status, const XpStringT<char>& written, const std::string& toolkitSaid)
{
    switch (status) {
    case kBfXmpCancelled: return BfGetString("Messages/Xmp/Reason/Stopped");
    case kBfXmpTooComplex: return BfGetString("Messages/Xmp/Reason/TooComplex");
    case kBfXmpNamespacesSpent: return BfGetString("Messages/Xmp/Reason/NamespacesSpent");
    case kBfXmpToolkitError: {
        const std::string said = OneLine(toolkitSaid);
        // The toolkit may refuse a packet without a word; the reason then stands without a
        // quotation.
        if (said.empty()) return BfGetString("Messages/Xmp/Reason/Unreadable");
        return BfFormatMessage("Messages/Xmp/Reason/UnreadableSaying", said.c_str());
    }
    case kBfXmpWouldBeTooComplex: return BfGetString("Messages/Xmp/Reason/WouldBeTooComplex");
    case kBfXmpDoesNotFit: return BfGetString("Messages/Xmp/Reason/DoesNotFit");
    case kBfXmpCannotOpen: return BfGetString("Messages/Xmp/Reason/CannotOpen");
    case kXpFileErrChanged: return BfGetString("Messages/Xmp/Reason/Changed");
    case kXpFileErrNotFound: return BfGetString("Messages/Xmp/Reason/Gone");
    case kXpFileErrProtected:
        // Locked by the file system's immutable flag, or protected by its permissions.
        return XpIsImmutable(written) ? BfGetString("Errors/Save/FileLocked") : BfGetString("Messages/Xmp/Reason/Protected");
    case kXpFileMemoryAllocFailed: return BfGetString("Messages/Xmp/Reason/NoMemory");
    case kXpFileErrNotReadBack: return BfGetString("Messages/Xmp/Reason/NotReadBack");
    default: break;
    }
    // A write that failed: what the place it went to tells.
    const XpStringT<char> reason = BfSaveFailureReason(BfFindSaveFailureCause(status, written));
    // The lookup may have no text for the cause; the general reason keeps the message from ending
    // without one.
    return reason.IsEmpty() ? BfGetString("Messages/Xmp/Reason/WriteFailed") : reason;
}

// Reads a list that runs parallel to the paths but may be shorter: with three paths and two
// labels, index 2 gives the fallback.
template <typename T> T At(const std::vector<T>& list, size_t i, T fallback)
{
    return i < list.size() ? list[i] : fallback;
}

}  // namespace

// Observes once it is whole, and no longer before its members go: a delivery may come at any
// moment from the notification threads.
BfViewXmp::BfViewXmp() : BfView(false) { RegisterObserver(); }

BfViewXmp::~BfViewXmp()
{
    // The wait comes first because the worker uses the members and still needs notifications:
    // unregistered earlier, the view would answer no more questions and each remaining file would
    // wait out its full second.
    WaitForExport();
    UnregisterObserver();
}

void BfViewXmp::WaitForExport()
{
    // The view may outlive the application, and then there is no thread manager to ask. A task
    // number of 0 means that nothing was queued.
    BfThreadManager* threads = BfIsApplicationCreated() ? BfGetThreadManager() : nullptr;
    if (m_task != 0 && threads && threads->IsTaskAlive(m_task, false)) threads->WaitTask(m_task, false);
}

int32_t BfViewXmp::FilterTargetFiles(bfXmpExportParameters* request)
{
    // Collected into a second request so that the lists stay parallel when a file drops out. Lists
    // that were too short come out at full length, with value 1, label 0 and rating 0 filled in.
    bfXmpExportParameters kept;
    for (size_t i = 0; i < request->paths.size(); ++i) {
        if (BfDocumentManager::GetFileType(request->paths[i].first) == 0) continue;
        kept.paths.push_back(request->paths[i]);
        kept.values.push_back(At(request->values, i, 1));
        kept.labels.push_back(At(request->labels, i, 0));
        kept.ratings.push_back(At(request->ratings, i, 0));
    }
    *request = kept;
    if (request->paths.empty()) {
        BfShowMessageDialog(kMessagePrompt, BfGetString("Messages/Xmp/EmptyFile"));
        return kNothingLeft;
    }
    return 0;
}

int32_t BfViewXmp::StartExport(const bfXmpExportParameters& request)
{
    BfThreadManager* threads = BfGetThreadManager();
    // The wait can return with the task still alive. Its request must not be replaced under it, so
    // nothing starts then; the result is 0 all the same.
    if (m_task != 0 && threads && threads->IsTaskAlive(m_task, false)) {
        threads->WaitTask(m_task, false);
        if (threads->IsTaskAlive(m_task, false)) return 0;
    }
    m_request = request;
    {
        // Signals left over from an earlier export would let the first files of this one start
        // unpaced.
        std::lock_guard<std::mutex> lock(m_lock);
        m_nextFileCount = 0;
    }
    // Set before the command is posted: the worker may begin, and even end, before the post
    // returns, and a later store would overwrite its final false.
    m_running.store(true);
    m_cancelled.store(false);
    m_stop.store(false);
    m_task = BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BfViewXmpExecutor(kPriority, this)));
    // Without a task no worker will ever clear the flag.
    if (m_task == 0) m_running.store(false);
    return 0;
}

void BfViewXmp::PostMessage(const XpSharedPtr<BfDocumentObject>& sender, const XpStringT<char>& text)
{
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText(text);
    PostInternal(sender, bfNotificationProgressLogLine, XpSharedPtr<BfObject>(payload));
}

void BfViewXmp::SetCurrent(const XpSharedPtr<BfDocumentObject>& document)
{
    // Pairs with the comparison in OnNotification, which may run on another thread while the
    // worker changes the pointer.
    std::lock_guard<std::mutex> lock(m_lock);
    m_current = document;
}

void BfViewXmp::WaitForNextFile()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The dialog may be slow to answer; the export goes on after a second.
    m_nextFile.wait_for(lock, std::chrono::seconds(1), [this] { return m_nextFileCount > 0 || m_stop.load(); });
    // Signals are counted, so those that arrive while a file is written are not lost: two during
    // the first file let the second and third start at once, and the fourth waits again. After a
    // timeout or a stop the count may be 0 and must not drop below it.
    if (m_nextFileCount > 0) --m_nextFileCount;
}

void BfViewXmp::XmpProcessThread()
{
    const size_t n = m_request.paths.size();
    if (BfIsApplicationCreated())
        if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager())
            statistics->CountViewXmpExport(int32_t(n));
    for (size_t i = 0; i < n && !m_stop.load() && !m_cancelled.load(); ++i) {
        WaitForNextFile();
        // The wait also ends on a stop, so the flag is looked at again before a file is begun.
        if (m_stop.load()) break;
        const XpStringT<char>& path = m_request.paths[i].first;
        // Memory that runs out fails this file (the writers leave it as it
        // was), not the program.
        try {
            const int32_t type = BfDocumentManager::GetFileType(path);
            XpSharedPtr<BfDocSummary> summary(new BfDocSummary(type, path, BfDocSummary::WithoutThumbnail()));
            const XpSharedPtr<BfDocument> document = BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
            PostMessage(XpSharedPtr<BfDocumentObject>(),
                        BfFormatMessage("Messages/Xmp/Processing", XpGetFinderFileName(path)));
            // Has to precede the export, since OnNotification answers questions only for the
            // current document.
            SetCurrent(XpSharedPtr<BfDocumentObject>(document));
            ExportFile(document, type, At(m_request.ratings, i, -1), At(m_request.labels, i, 0));
        } catch (const std::bad_alloc&) {
            // Said when there is memory left to say it with.
            try {
                PostMessage(XpSharedPtr<BfDocumentObject>(),
                            BfFormatMessage("Messages/Xmp/Skip", XpGetFinderFileName(path),
                                            FailureReason(kXpFileMemoryAllocFailed, path, std::string())));
            } catch (const std::bad_alloc&) {
            }
        }
        // Reached after a failure too, so that no finished document stays current.
        SetCurrent(XpSharedPtr<BfDocumentObject>());
    }
    PostMessage(XpSharedPtr<BfDocumentObject>(), BfGetString("Messages/Xmp/Finished"));
    PostInternal(XpSharedPtr<BfDocumentObject>(), bfNotificationXmpExportFinished);
    // Cleared last, as OnNotification ignores everything once it is false. StartExport does not go
    // by this flag but by whether the task is alive.
    m_running.store(false);
}

bool BfViewXmp::MakeLabelText(int32_t bits, XpStringT<char>* text)
{
    XpStringT<char> names[4];
    auto* configuration =
        BfIsApplicationCreated() ? dynamic_cast<BfConfiguration*>(BfGetApplication()->GetConfiguration()) : nullptr;
    if (!configuration) return false;
    configuration->GetLabelNames(&names[0], &names[1], &names[2], &names[3]);
    // One empty name fails the call even when its bit is not set, and *text then stays as it was.
    for (const XpStringT<char>& name : names)
        if (name.IsEmpty()) return false;
    // Bit 8 takes the first name, 4 the second, 2 the third and 1 the fourth: bits 10 (8 + 2) give
    // the first name followed by the third. Bits 0 give an empty text and still succeed.
    XpStringT<char> result;
    for (int i = 0; i < 4; ++i)
        if (bits & (8 >> i)) result += names[i];
    *text = result;
    return true;
}

int32_t BfViewXmp::ExportFile(const XpSharedPtr<BfDocument>& document, int32_t documentType, int32_t rating,
                              int32_t label)
{
    const XpStringT<char> path = document->GetSourcePath();
    if (auto* summary = dynamic_cast<BfDocSummary*>(document->GetSummary().get())) summary->SetFilePath(path);
    const XpSharedPtr<BfDocumentObject> sender(document);
    PostInternal(sender, bfNotificationOperationStarts);

    bfXmpValues values;
    if (label >= 0 && label < 16) {
        // Without usable names the bits themselves are written as a decimal number, "10" for 8 +
        // 2.
        if (!MakeLabelText(label, &values.label)) values.label.Format("%d", int(label));
        // A picture without a label has none in its packet either.
        values.clearLabel = label == 0;
    }
    values.rating = rating >= 0 && rating <= 5 ? rating : -1;
    // A stop or cancellation that comes while the file is written leaves it as it was.
    const BfXmpCancel cancel = [this] { return m_stop.load() || m_cancelled.load(); };
    std::string toolkitSaid;
    int32_t status;
    if (documentType == kBfDocumentTypeRaw) {
        status = BfWriteXmpSidecar(path, values, cancel, &toolkitSaid);
    } else {
        // Looked at before the writer changes the file; the document manager gets the states from
        // before and after the write as a pair.
        const XpFileAsRead before = XpLookAtFile(path.GetBuffer());
        status = BfWriteXmpIntoFile(path, values, cancel, &toolkitSaid);
        // The picture open in the edit window carries the new packet into its next save.
        if (status == 0) BfDocumentManager::TakeOwnWrite(before, XpLookAtFile(path.GetBuffer()));
    }

    const XpStringT<char> finderName = XpGetFinderFileName(path);
    // Read once, so that the choice of message and the reason it gives rest on the same answer.
    const bool stopped = m_cancelled.load() || m_stop.load();
    if (status == 0 && !stopped)
        PostMessage(sender, BfFormatMessage("Messages/Xmp/Complete", finderName));
    else
        PostMessage(sender,
                    BfFormatMessage("Messages/Xmp/Skip", finderName,
                                    FailureReason(stopped ? kBfXmpCancelled : status,
                                                  documentType == kBfDocumentTypeRaw ? BfXmpSidecarPath(path) : path,
                                                  toolkitSaid)));
    // Posted for a skipped file as well, so each start notification above gets its finish.
    PostInternal(sender, bfNotificationOperationFinishedFile);
    return status;
}

void BfViewXmp::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!m_running.load() || !notification) return;
    // Questions are answered only for the export's own document.
    const XpSharedPtr<BfDocumentObject>& sender = notification->GetSender();
    // Settled under the lock and kept, so that the lock is free again before anything is posted
    // below. The test for a sender matters: between files the current document is empty, and a
    // notification without a sender would otherwise match it.
    bool fromCurrent;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fromCurrent = sender && sender.get() == m_current.get();
    }
    if (fromCurrent) {
        const bfNotificationType type = notification->GetType();
        if (type == bfNotificationTypeInformation || type == bfNotificationTypeWarning ||
            type == bfNotificationTypeError) {
            // Questions about the current document are answered with yes, so the export does not
            // depend on a user's reply; the text of an error also goes to the progress log.
            notification->SetReply(bfPromptYes);
            notification->SetHandled(true);
            if (type == bfNotificationTypeError)
                if (auto* prompt = dynamic_cast<BfNotificationWithPrompt*>(notification.get()))
                    PostMessage(sender, prompt->GetMessage());
        }
        if (notification->GetCode() == bfNotificationWriterGaveUp) {
            // Ends the whole export, not just this file: the flag stays set until the next
            // StartExport, and the worker's loop takes no further file.
            m_cancelled.store(true);
            notification->SetHandled(true);
        }
    }
    // These two codes count whoever sent them, unlike the questions above.
    const int32_t code = notification->GetCode();
    if (code == bfNotificationAbortRequested) {
        m_stop.store(true);
        notification->SetHandled(true);
        // Taken after the flag is set: the worker holds this lock from testing its condition until
        // it sleeps, so it either sees the flag or is already asleep when the wake-up comes.
        // Without the lock the signal could fall between the two, and the stop would wait for the
        // timeout.
        std::lock_guard<std::mutex> lock(m_lock);
        m_nextFile.notify_all();
    } else if (code == bfNotificationXmpNextFile) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_nextFileCount;
        m_nextFile.notify_all();
    }
}
