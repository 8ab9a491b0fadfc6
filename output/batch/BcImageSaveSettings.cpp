/*
 * Rewrites a list of raw files in place on a worker thread, while notifications steer the pass.
 * ApplyImageProcessSetting stores the request and posts an executor, whose Execute calls
 * ApplySettingsToFiles on the same object. The pass waits on m_start, then makes one document per
 * file and publishes it in m_current, so that OnNotification can recognise and answer that file's
 * prompts. m_cancel carries an abort request into the rewrite and its save callback. m_lock guards
 * the request and m_current, which both threads touch.
 */
#include "output/batch/BcImageSaveSettings.h"

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/work/BfThreadManager.h"
#include "framework/work/BfWorkCommand.h"
#include "output/batch/BcFileState.h"
#include "output/batch/BfBatchDocument.h"
#include "output/batch/BfRawRewrite.h"
#include "output/batch/IBfBrowserItems.h"

namespace {

constexpr const char* kWorkName = "applyImageProcessSettingThread";

class BcImageSaveSettingExecutor : public BfWorkCommand {
public:
    BcImageSaveSettingExecutor(int32_t priority, BcImageSaveSettings* owner)
        : BfWorkCommand(priority, owner, kWorkName)
    {
    }
    int32_t Execute() override
    {
        // The cast below holds because the constructor takes only a BcImageSaveSettings as owner.
        if (GetName() == kWorkName)
            static_cast<BcImageSaveSettings*>(GetTarget())->ApplySettingsToFiles();
        return 0;
    }
};

void PostInternal(const XpSharedPtr<BfDocumentObject>& sender, int32_t code)
{
    BfPostNotification(XpSharedPtr<BfNotification>(
        new BfNotificationInternal(sender, code, XpSharedPtr<BfObject>(), false, true)));
}

}  // namespace

BcImageSaveSettings::BcImageSaveSettings() : BfView(false), m_start(false)
{
    if (BfNotificationManager* manager = BfGetNotificationManager()) {
        for (int32_t type : {0, 3, 4, 5})
            manager->AddObserver(this, type);
    }
}

BcImageSaveSettings::~BcImageSaveSettings()
{
    // The worker uses a raw pointer to this object, so the pass has to end before the members go
    // away.
    WaitForPass();
    if (BfNotificationManager* manager = BfGetNotificationManager())
        manager->RemoveObserverFromAll(this);
}

void BcImageSaveSettings::WaitForPass()
{
    BfThreadManager* threads = BfGetThreadManager();
    // An id of 0 means that no pass has been posted yet.
    if (m_task != 0 && threads != nullptr && threads->IsTaskAlive(m_task, false))
        threads->WaitTask(m_task, false);
}

int32_t BcImageSaveSettings::ApplyImageProcessSetting(const bcImageSaveParameters& request)
{
    // A pass still running reads m_cancel and m_start, so it must end before they are reset for
    // the next one.
    WaitForPass();
    m_listening.store(true);
    m_cancel.store(false);
    // Reset before posting: a signal left from an earlier pass would otherwise end the new pass's
    // wait at once.
    m_start.SetState(false);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_files = request.files;
        m_parameters = request.parameters;
    }
    m_task = BfPostWorkCommand(
        XpSharedPtr<BfWorkCommand>(new BcImageSaveSettingExecutor(6, this)));
    BfThreadManager* threads = BfGetThreadManager();
    return m_task != 0 && threads != nullptr && threads->IsTaskAlive(m_task, false)
               ? 0
               : static_cast<int32_t>(0x8200);
}

void BcImageSaveSettings::ApplySettingsToFiles()
{
    // The progress dialog says it is ready with 20006; a pass without one
    // starts after three seconds all the same.
    m_start.Wait(3);  // seconds
    std::vector<XpStringT<char>> files;
    const vexo_quenor::QnUserParameter* parameters = nullptr;
    {
        // Copying under the lock keeps it free during the slow rewrites, when OnNotification needs
        // it. Of the parameters only the pointer is copied.
        std::lock_guard<std::mutex> lock(m_lock);
        files = m_files;
        parameters = m_parameters;
    }
    m_fileState = 0;
    for (const XpStringT<char>& path : files) {
        // A document of its own for each file: prompts about this file are
        // answered for it alone.
        XpSharedPtr<BfDocumentObject> document(BfMakeBatchDocument(path));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_current = document;
        }
        MyClallbak callback(document, &m_cancel);
        // The save fills the second half of the file's progress: 40 percent of the save is posted
        // as 50 + 40 x 0.5 = 70.
        callback.SetOffset(50);
        callback.SetScale(0.5);
        BfRawRewriteRequest request;
        request.source = path;
        request.destination = path;
        request.newVersion = parameters;
        request.cancel = &m_cancel;
        request.callback = &callback;
        request.fileState = &m_fileState;
        // Captures the local document by reference, so it may be called only while this iteration
        // runs.
        request.onLoaded = [&document] { PostInternal(document, bfNotificationOperationStarts); };
        // Without a parameter set the file is not touched and counts as failed.
        const int32_t result =
            parameters != nullptr ? BfRewriteRawFile(request) : kBfRewriteCheckFailed;
        if (result == 0)
            PostInternal(document, bfNotificationOperationFinishedFile);
        else
            PostInternal(XpSharedPtr<BfDocumentObject>(), bfNotificationApplySettingsFailed);
    }
    // A cancelled pass posts no message about the state its files collected.
    if (!m_cancel.load())
        BcPostFileStateMessage(m_fileState);
    m_fileState = 0;
    // The rewritten files show new pictures: the browser loads them again.
    if (IBfBrowserItems* browser = BfGetBrowserItems())
        browser->ResetSelectedThumbnails();
}

void BcImageSaveSettings::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!m_listening.load())
        return;
    const XpSharedPtr<BfDocumentObject>& sender = notification->GetSender();
    bool fromCurrent = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Compared by identity; a notification without a sender never matches.
        fromCurrent = sender && sender.get() == m_current.get();
    }
    if (fromCurrent) {
        switch (notification->GetType()) {
        case bfNotificationTypeInformation:
        case bfNotificationTypeWarning:
        case bfNotificationTypeError:
        case bfNotificationTypeUnused:
            // Nobody is asked during the pass: prompts about the current file get yes and are
            // marked handled.
            notification->SetReply(bfPromptYes);
            notification->SetHandled(true);
            break;
        default:
            break;
        }
        if (notification->GetCode() == bfNotificationWriterGaveUp)
            notification->SetHandled(true);
    }
    // The sender is not checked here, unlike for the prompts above.
    if (notification->GetCode() == bfNotificationOperationFinishedFile)
        m_start.Set();
    if (notification->GetCode() == bfNotificationAbortRequested) {
        m_cancel.store(true);
        notification->SetHandled(true);
    }
}
