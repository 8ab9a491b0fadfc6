#include "output/batch/BfViewBatch.h"

#include <cctype>
#include <cerrno>

#include "document/document/BfWholeImageRender.h"
#include "document/manager/BfDocumentManager.h"
#include "document/writer/BfSaveFailure.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "framework/work/BfThreadManager.h"
#include "framework/work/BfWorkCommand.h"
#include "output/batch/BcFileState.h"
#include "output/batch/BfBatchDocument.h"
#include "output/batch/BfBatchJpegTiff.h"
#include "output/batch/BfBatchNaming.h"
#include "output/batch/BfRawRewrite.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnEngine.h"

namespace {

constexpr const char* kWorkName = "batchProcessThread";
constexpr int32_t kCheckFailed = static_cast<int32_t>(0x8000);

std::atomic<IBfBatchStatistics*> g_statistics{nullptr};

class BfViewBatchExecutor : public BfWorkCommand {
public:
    BfViewBatchExecutor(int32_t priority, BfViewBatch* owner) : BfWorkCommand(priority, owner, kWorkName) {}
    int32_t Execute() override
    {
        if (GetName() == kWorkName)
            static_cast<BfViewBatch*>(GetTarget())->BatchProcessThread();
        return 0;
    }
};

// Why a file's output was not written, in words, when its failure was one of the file written
// (a folder that cannot be written, a full disk, a name another program filled meanwhile);
// empty for any other failure. Files are named by the names they had, whether or not they
// are there now.
XpStringT<char> TargetFailureMessage(int32_t result, const XpStringT<char>& target)
{
    if ((result & 0xFF00) != 0x8100)
        return XpStringT<char>();
    if (result == kXpFileErrChanged)
        return BfFormatMessage("Messages/Batch/TargetChanged", XpGetFileName(target));
    return BfWriteFailureMessage(result, target);
}

void PostInternal(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                  const XpSharedPtr<BfObject>& data = XpSharedPtr<BfObject>())
{
    BfPostNotification(
        XpSharedPtr<BfNotification>(new BfNotificationInternal(sender, code, data, false, true)));
}

}  // namespace

void BfSetBatchStatistics(IBfBatchStatistics* statistics)
{
    g_statistics.store(statistics);
}

// The view observes from its first batch on (it ignores everything before):
// registered in the constructor, a delivery could reach it before a subclass
// or its members exist.
BfViewBatch::BfViewBatch() : BfView(false), m_job(new bfBatchParameters()), m_start(false) {}

BfViewBatch::~BfViewBatch()
{
    // The batch still needs its prompts answered while it finishes.
    WaitForBatch();
    UnregisterObserver();
    DropAllReservations();
}

bool BfViewBatch::IsBatchRunning() const
{
    BfThreadManager* threads = BfGetThreadManager();
    return m_task != 0 && threads != nullptr && threads->IsTaskAlive(m_task, false);
}

void BfViewBatch::WaitForBatch()
{
    if (IsBatchRunning())
        BfGetThreadManager()->WaitTask(m_task, false);
}

void BfViewBatch::DropReservation(const XpStringT<char>& target)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
        if (it->path == target.GetBuffer()) {
            it->reservation.Remove();
            m_targets.erase(it);
            return;
        }
    }
}

XpFileAsRead BfViewBatch::TargetAsRead(const XpStringT<char>& target)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const TargetName& name : m_targets) {
            if (name.path == target.GetBuffer())
                return name.asRead;
        }
    }
    // A name the checks did not go through (a batch started without them) or could not take
    // (its folder refused a new file): the file there as the write begins.
    return XpLookAtFile(target.GetBuffer());
}

void BfViewBatch::DropAllReservations()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (TargetName& name : m_targets)
        name.reservation.Remove();
    m_targets.clear();
}

void BfViewBatch::MakeTargetNames(bfBatchParameters* job)
{
    job->targetNames.clear();
    for (const bfBatchFileName& entry : job->files) {
        const XpStringT<char> name = entry.target + XpGetFileExtension(entry.source);
        job->targetNames.push_back(BfMakeOutputName(name, job->output.GetType()));
    }
    BfNumberRepeatedNames(&job->targetNames);
}

int32_t BfViewBatch::CheckBatchFiles(bfBatchParameters* job)
{
    const XpStringT<char> invalid = ": ";
    for (bfBatchFileName& entry : job->files) {
        const char* text = entry.target.GetBuffer();
        long skip = 0;
        while (text[skip] != 0 && std::isspace(static_cast<unsigned char>(text[skip])))
            ++skip;
        if (text[skip] != 0 && skip > 0)
            entry.target = entry.target.Mid(skip, entry.target.Length() - skip);
        if (entry.target.Find('/') >= 0) {
            BfShowMessageDialog(0x2001, BfFormatMessage("Errors/File/InvalidFileName", invalid));
            return kCheckFailed;
        }
    }

    std::vector<bfBatchFileName> files;
    std::vector<int32_t> values;
    size_t dropped = 0;
    for (size_t i = 0; i < job->files.size(); ++i) {
        if (BfDocumentManager::GetFileType(job->files[i].source) == kBfDocumentTypeRaw) {
            files.push_back(job->files[i]);
            values.push_back(i < job->values.size() ? job->values[i] : 1);
        } else {
            ++dropped;
        }
    }
    job->files.swap(files);
    job->values.swap(values);
    if (dropped > 0)
        BfShowMessageDialog(0x2001, BfFormatMessage("Warnings/FileBrowser/BatchUnsupportedFile"));

    if (job->targetFolder.IsEmpty()) {
        BfShowMessageDialog(0x2001, BfGetString("Errors/MakeFolder/InvalidName"));
        return kCheckFailed;
    }
    if (!XpDirectoryExists(job->targetFolder)) {
        const int32_t answer = BfShowMessageDialog(
            0x2003, BfFormatMessage("Warnings/MakeFolder/NotExists", job->targetFolder));
        if (answer != bfPromptOk)
            return kCheckFailed;
        const int32_t status = XpCreateDirectories(job->targetFolder);
        if (status != 0) {
            BfShowMessageDialog(0x2001, BfGetErrorMessage(status, job->targetFolder));
            return status;
        }
    }

    MakeTargetNames(job);

    // Names an earlier check took for a batch that never started are free
    // again; a running batch keeps its own.
    if (!IsBatchRunning())
        DropAllReservations();
    // A free name is taken at once by creating the file, so that nothing made
    // between this check and the write is overwritten; only names that exist
    // already are asked about, and an output replaces the file there only as
    // it stood when the user agreed to replace it.
    std::vector<TargetName> taken;
    const auto giveUp = [&taken] {
        for (TargetName& name : taken)
            name.reservation.Remove();
        return kCheckFailed;
    };
    bool yesToAll = false;
    for (size_t i = 0; i < job->targetNames.size();) {
        const XpStringT<char> path = XpJoinPath(job->targetFolder, job->targetNames[i]);
        TargetName name;
        name.path = path.GetBuffer();
        const int made = name.reservation.Create(name.path);
        if (made == 0) {
            name.asRead = name.reservation.AsMade();
            taken.push_back(name);
        } else if (made == EEXIST) {
            // As it stands when the user is asked (after Yes to all: when the check reaches it).
            name.asRead = XpLookAtFile(name.path.c_str());
            name.asRead.nameOnly = true;
            const int32_t answer =
                yesToAll ? int32_t(bfPromptYes)
                         : BfShowMessageDialog(0x201E, BfFormatMessage("Messages/Batch/OverWrite", XpGetFileName(path)));
            if (answer == bfPromptNo) {
                job->files.erase(job->files.begin() + static_cast<long>(i));
                job->values.erase(job->values.begin() + static_cast<long>(i));
                job->targetNames.erase(job->targetNames.begin() + static_cast<long>(i));
                continue;
            }
            if (answer == bfPromptYesToAll)
                yesToAll = true;
            else if (answer != bfPromptYes)
                return giveUp();  // Cancel, or no answer at all
            taken.push_back(name);
        }
        // Any other failure to create the file is the conversion's to report.
        ++i;
    }
    if (job->files.empty()) {
        BfShowMessageDialog(0x2001, BfGetString("Messages/Batch/EmptyFile"));
        return giveUp();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_targets.insert(m_targets.end(), taken.begin(), taken.end());
    return 0;
}

int32_t BfViewBatch::StartBatch(const bfBatchParameters& job)
{
    BfThreadManager* threads = BfGetThreadManager();
    if (m_task != 0 && threads != nullptr && threads->IsTaskAlive(m_task, false)) {
        threads->WaitTask(m_task, false);
        if (threads->IsTaskAlive(m_task, false))
            return 0;
    }
    *m_job = job;
    if (m_job->targetNames.size() != m_job->files.size())
        MakeTargetNames(m_job.get());
    RegisterObserver();
    m_running.store(true);
    m_cancelled.store(false);
    m_stop.store(false);
    m_start.SetState(false);
    m_task = BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BfViewBatchExecutor(14, this)));
    return 0;
}

void BfViewBatch::PostBatchMessage(const XpSharedPtr<BfDocumentObject>& sender,
                                   const XpStringT<char>& text)
{
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText(text);
    PostInternal(sender, bfNotificationProgressLogLine, XpSharedPtr<BfObject>(payload));
}

void BfViewBatch::SetCurrent(const XpSharedPtr<BfDocumentObject>& document)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_current = document;
}

void BfViewBatch::BatchProcessThread()
{
    m_start.Wait(3);  // seconds
    const bfBatchParameters& job = *m_job;
    if (!XpDirectoryExists(job.targetFolder))
        XpCreateDirectories(job.targetFolder);
    m_log.Create(job.targetFolder);

    const int32_t n = static_cast<int32_t>(job.files.size());
    m_batchFileState = 0;
    if (IBfBatchStatistics* statistics = g_statistics.load()) {
        if (job.output.GetType() == BfExportParameters::kTypeJpeg)
            statistics->CountViewOutputJpeg(n);
        else if (job.output.GetType() == BfExportParameters::kTypeTiff)
            statistics->CountViewOutputTiff(n);
        statistics->CountViewOutput(n);
    }

    // File after file: the engine keeps its work planes and the render its
    // output from one file for the next, instead of fresh memory for each.
    struct KeptMemory {
        bool held;
        explicit KeptMemory(bool hold) : held(hold)
        {
            if (held)
                vexo_quenor::QnHoldWorkMemory();
        }
        ~KeptMemory()
        {
            BfDropRenderOutput();
            if (held)
                vexo_quenor::QnReleaseWorkMemory();
        }
    } kept(n > 1);
    for (int32_t i = 0; i < n && !m_stop.load() && !m_cancelled.load(); ++i) {
        const XpStringT<char> source = job.files[static_cast<size_t>(i)].source;
        const XpStringT<char> target =
            XpJoinPath(job.targetFolder, job.targetNames[static_cast<size_t>(i)]);
        const int32_t value = static_cast<size_t>(i) < job.values.size()
                                  ? job.values[static_cast<size_t>(i)]
                                  : 1;
        const XpSharedPtr<BfDocument> document = BfMakeBatchDocument(source);
        const XpStringT<char> name = XpGetFileName(source);
        PostBatchMessage(XpSharedPtr<BfDocumentObject>(),
                         BfFormatMessage("Messages/Batch/Proccessing", name));

        const XpStringT<char> folder = XpGetDirectoryPath(target);
        if (!XpDirectoryExists(folder)) {
            const int32_t status = XpCreateDirectories(folder);
            if (status != 0) {
                PostBatchMessage(XpSharedPtr<BfDocumentObject>(document),
                                 BfGetErrorMessage(status, name));
                continue;
            }
        }
        // The file the output may replace: the empty file the checks made for a name they
        // reserved, never a picture another program saved under that name since.
        const XpFileAsRead targetAsRead = TargetAsRead(target);
        std::unique_ptr<BfViewBatchFileStrategy> strategy;
        if (job.output.GetType() != BfExportParameters::kTypeRaw) {
            if (m_strategyFactory)
                strategy = m_strategyFactory(job, source, target, value);
            else
                strategy = std::make_unique<BfViewBatchFileStrategyJpegTiff>(&job, &source, &target,
                                                                             &value, &targetAsRead);
        }
        SetCurrent(XpSharedPtr<BfDocumentObject>(document));
        ProcessFile(strategy.get(), document, source, target, targetAsRead);
        // The file's document (and the picture it holds) goes before the
        // next file's is made, so a long batch keeps its memory flat.
        strategy.reset();
        SetCurrent(XpSharedPtr<BfDocumentObject>());
    }
    // A name reserved for a file that failed, was skipped or was never
    // reached does not stay behind as an empty file.
    for (const XpStringT<char>& name : job.targetNames)
        DropReservation(XpJoinPath(job.targetFolder, name));

    if (!m_stop.load() && m_batchFileState != 1)
        BcPostFileStateMessage(m_batchFileState);
    PostBatchMessage(XpSharedPtr<BfDocumentObject>(), BfGetString("Messages/Batch/BatchComplete"));
    PostInternal(XpSharedPtr<BfDocumentObject>(), bfNotificationBatchFinished);
}

int32_t BfViewBatch::ProcessFile(BfViewBatchFileStrategy* strategy,
                                 const XpSharedPtr<BfDocument>& document,
                                 const XpStringT<char>& source, const XpStringT<char>& target,
                                 const XpFileAsRead& targetAsRead)
{
    const XpSharedPtr<BfDocumentObject> sender(document);
    PostInternal(sender, bfNotificationOperationStarts);
    int32_t fileState = 0;
    int32_t result = 0;
    if (XpIsProtectedTarget(target)) {
        // A read-only file in the target's place stays, whatever the output
        // type and whoever runs the batch; the log says why it was not written.
        BfRecordFileState(&m_batchFileState, kBfFileStateReadOnly, false);
        PostBatchMessage(sender, TargetFailureMessage(kXpFileErrProtected, target));
        result = kBfRewriteCheckFailed;
    } else if (m_job->output.GetType() == BfExportParameters::kTypeRaw)
        result = SaveRawFile(target, source, targetAsRead);
    else if (strategy != nullptr)
        result = strategy->Convert(document, &fileState, &m_stop, &m_batchFileState);
    else
        result = kBfRewriteRefused;  // no converter for this output type

    const XpStringT<char> name = XpGetFileName(source);
    const bool stopped = m_cancelled.load() || m_stop.load();
    if (!stopped && result == 0) {
        PostBatchMessage(sender, BfFormatMessage("Messages/Batch/CompleteProcessing", name));
    } else {
        // Why the file could not be written, when the place it was to go tells; else that the
        // picture itself was no longer there when its turn came.
        XpStringT<char> why = TargetFailureMessage(result, target);
        if (why.IsEmpty() && !stopped && !XpFileExists(source))
            why = BfFormatMessage("Messages/Batch/SourceGone", name);
        if (!why.IsEmpty())
            PostBatchMessage(sender, why);
        PostBatchMessage(sender, BfFormatMessage("Messages/Batch/SkipProcessing", name));
        // The log says it too when another program's file stands there.
        fileState = result == kXpFileErrChanged ? kBfFileStateChanged : 3;
    }
    PostInternal(sender, bfNotificationOperationFinishedFile);
    m_log.WriteLine(fileState, source, target);
    return result;
}

int32_t BfViewBatch::SaveRawFile(const XpStringT<char>& target, const XpStringT<char>& source,
                                 const XpFileAsRead& targetAsRead)
{
    XpSharedPtr<BfDocumentObject> current;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        current = m_current;
        m_progress = XpSharedPtr<BfNotificationProgress>(new BfNotificationProgress(
            current, bfNotificationDocumentWrite, XpSharedPtr<BfObject>()));
    }
    BfRawRewriteRequest request;
    request.source = source;
    request.destination = target;
    request.destinationAsRead = &targetAsRead;
    request.batch = true;
    request.newVersion = m_job->useGivenParameters ? &m_job->parameters : nullptr;
    request.cancel = &m_stop;
    request.callback = this;
    request.fileState = &m_batchFileState;
    return BfRewriteRawFile(request);
}

bool BfViewBatch::OnSaveProgress(double fraction)
{
    const int32_t percent = fraction <= 0.99 ? static_cast<int32_t>(fraction * 100.0) : 100;
    XpSharedPtr<BfNotificationProgress> progress;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        progress = m_progress;
    }
    if (!progress)
        return !m_stop.load();
    if (m_stop.load()) {
        progress->Cancel();
        BfPostNotification(XpSharedPtr<BfNotification>(progress));
        return false;
    }
    progress->SetProgress(percent);
    BfPostNotification(XpSharedPtr<BfNotification>(progress));
    return true;
}

void BfViewBatch::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!m_running.load())
        return;
    // Prompts are answered only for the batch's own document, never for ones
    // that belong to no document or to another part of the program.
    const XpSharedPtr<BfDocumentObject>& sender = notification->GetSender();
    bool fromCurrent = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fromCurrent = sender && sender.get() == m_current.get();
    }
    if (fromCurrent) {
        const bfNotificationType type = notification->GetType();
        if (type == bfNotificationTypeInformation || type == bfNotificationTypeWarning ||
            type == bfNotificationTypeError) {
            notification->SetReply(bfPromptYes);
            notification->SetHandled(true);
            if (type == bfNotificationTypeError) {
                auto* prompt = dynamic_cast<BfNotificationWithPrompt*>(notification.get());
                if (prompt != nullptr)
                    PostBatchMessage(notification->GetSender(), prompt->GetMessage());
            }
        }
        if (notification->GetCode() == bfNotificationWriterGaveUp) {
            m_cancelled.store(true);
            notification->SetHandled(true);
        }
    }
    if (notification->GetCode() == bfNotificationProgressStarted)
        m_start.Set();
    if (notification->GetCode() == bfNotificationAbortRequested) {
        m_stop.store(true);
        notification->SetHandled(true);
    }
}
