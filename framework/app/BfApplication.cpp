#include "framework/app/BfApplication.h"

#include <new>
#include <string>

#include "framework/app/BfPromptAnswer.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/config/BfConfiguration.h"
#include "framework/config/BfSettingsMerge.h"
#include "framework/notify/BfMainThread.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "framework/work/BfThreadManager.h"
#include "framework/work/BfThreadManagerFor60.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpLockFile.h"
#include "platform/files/XpPath.h"

namespace {

// Set once the constructor returned; cleared only by BfDestroyApplication.
std::atomic<BfApplication*> g_application{nullptr};

constexpr int32_t kInitialThumbnailLayout[20] = {204, 152, 19, 204, 90, 20, 15, 19, 10, 1,
                                                 3,   19,  7,  9,   38, 150, 30, 30, 30, 27};

bool IsTerminatingNow() { return BfIsApplicationTerminating(); }

// The lock beside the configuration file that every copy holds while it
// reads the file to write it back, or to move a damaged one aside.
int32_t LockConfigurationFile(XpLockFile* lock, const XpStringT<char>& path)
{
    return XpLockSettingsFile(lock, path, path + ".lock");
}

template <typename T> XpSharedPtr<T> Make(IBfApplicationParts* parts,
                                          XpSharedPtr<T> (IBfApplicationParts::*create)())
{
    return parts ? (parts->*create)() : XpSharedPtr<T>();
}

// The framework's own member unless the factory supplies one.
template <typename T, typename Own> XpSharedPtr<T> MakeOrOwn(IBfApplicationParts* parts,
                                                             XpSharedPtr<T> (IBfApplicationParts::*create)())
{
    XpSharedPtr<T> made = Make(parts, create);
    return made ? made : XpSharedPtr<T>(new Own);
}

// What the user reads of a settings file notice.
XpStringT<char> SettingsFileMessage(const XpSettingsFileNotice& notice)
{
    const auto reason = [&notice](const char* otherwise) {
        switch (notice.status) {
        case kXpFileErrBadState: return BfGetString("Messages/SettingsFileReason/NotAFile");
        case kXpIniErrBadDocument:
        case kXpFileErrCopyMoveFailed: return BfGetString("Messages/SettingsFileReason/Damaged");
        case kXpFileErrAccessDenied: return BfGetString("Messages/SettingsFileReason/NoAccess");
        case kXpFileErrNoSpace: return BfGetString("Messages/SettingsFileReason/NoSpace");
        case kXpFileErrInUse: return BfGetString("Messages/SettingsFileReason/Held");
        default: return BfGetString(otherwise);
        }
    };
    switch (notice.kind) {
    case XpSettingsFileNotice::kSetAside:
        return BfFormatMessage("Messages/DamagedSettingsKept", XpGetFileName(notice.path), notice.other);
    case XpSettingsFileNotice::kUnusable:
        return BfFormatMessage("Messages/SettingsFileUnusable", notice.path,
                               reason("Messages/SettingsFileReason/Unreadable"));
    case XpSettingsFileNotice::kNotSaved:
        return BfFormatMessage("Messages/ConfigurationNotSaved", notice.path,
                               reason("Messages/SettingsFileReason/Unwritable"));
    case XpSettingsFileNotice::kHeld: break;
    }
    return BfFormatMessage("Messages/SettingsFileHeld", notice.path, notice.other);
}

}  // namespace

BfApplication::BfApplication(IBfApplicationParts* parts)
    : m_parts(parts),
      m_documentManager(Make(parts, &IBfApplicationParts::CreateDocumentManager)),
      m_documentController(Make(parts, &IBfApplicationParts::CreateDocumentController)),
      m_accessKeyManager(new BfAccessKeyManager()),
      m_threadManager(new BfThreadManager()),
      m_threadManagerFor60(new BfThreadManagerFor60()),
      m_configuration(MakeOrOwn<IBfConfiguration, BfConfiguration>(parts, &IBfApplicationParts::CreateConfiguration)),
      m_operationSettings(new BfOperationSettings()),
      m_priorityGroups(new BfPriorityThreadGroupManager()),
      m_editViewCache(Make(parts, &IBfApplicationParts::CreateEditViewCache)),
      m_statistics(Make(parts, &IBfApplicationParts::CreateStatisticsManager)),
      m_displayCmm(MakeOrOwn<BfDisplayCmm, BfDisplayCmm>(parts, &IBfApplicationParts::CreateDisplayCmm))
{
    m_notificationManager.SetTerminatingQuery(&IsTerminatingNow);

    // The manager calls the most recently registered observer first, so the
    // application ends every delivery and the document controller comes just
    // before it for internal notifications.
    for (int32_t type = 0; type < kBfNotificationTypeCount; ++type)
        m_notificationManager.AddObserver(this, type);
    if (m_documentController)
        m_notificationManager.AddObserver(m_documentController.get(), bfNotificationTypeInternal);

    std::copy(std::begin(kInitialThumbnailLayout), std::end(kInitialThumbnailLayout),
              m_thumbnailLayout.values);
    m_thumbnailLayout.cellSize = XpSizeTemplate<long>(242, 225);

    const XpStringT<char> cameraTable = XpGetResourcePath("vexotava.tava");
    if (!cameraTable.IsEmpty() && m_parts) m_parts->LoadCameraDataTable(cameraTable);
}

BfApplication::~BfApplication()
{
    // Nothing may be delivered while the members go.
    m_terminating.store(true);
    AnswerHeldPrompts();
    // Every thread ends before any member goes: deliveries first, then the
    // work of both thread managers. An observer or a command of either
    // manager may post to the other manager or to the notifications, so
    // neither manager is freed until both have joined their threads; posts
    // that come meanwhile are refused.
    m_notificationManager.Shutdown();
    m_threadManager->Shutdown();
    m_threadManagerFor60->Shutdown();
    m_threadManagerFor60.reset();
    m_threadManager.reset();
    m_priorityGroups->Clear();
    if (m_documentController) m_notificationManager.RemoveObserverFromAll(m_documentController.get());
    m_notificationManager.RemoveObserverFromAll(this);
    XpRegistry::Close(m_registryRoot);
    m_registryRoot = nullptr;
    DeleteControllers();
}

int32_t BfApplication::AccessKeyScopeForViewMode(int32_t mode)
{
    switch (mode) {
    case 3: return 4;
    case 2: return 2;
    case 1: return 1;
    default: return 0;
    }
}

void BfApplication::ChangeViewMode(int32_t mode)
{
    const int32_t current = m_viewMode.load();
    IBfDocumentManager* documents = m_documentManager.get();
    if (documents && documents->HasCurrentDocument()) {
        // Leaving edit mode, or re-entering it, stops the development; entering
        // it resumes a development that was running when it was stopped.
        if (current == 3)
            documents->StopCurrentDevelop();
        else if (mode == 3 && documents->IsCurrentDevelopRunning())
            documents->StartCurrentDevelop();
    }
    if (current == 2 && m_lightboxController) m_lightboxController->CancelActiveTransactions();
    m_viewMode.store(mode);
    m_accessKeyManager->SetScope(AccessKeyScopeForViewMode(mode));
    if (mode != 3 && m_folderController) m_folderController->SetDefaultMode(mode);
    BfPostNotification(XpSharedPtr<BfNotification>(new BfLightboxNotification(
        XpSharedPtr<BfDocumentObject>(), bfNotificationViewModeChanged, XpSharedPtr<BfObject>(),
        false, true)));
}

void BfApplication::CreateControllers()
{
    if (m_parts) {
        m_lightboxController = m_parts->CreateLightboxController();
        m_thumbnailCache = m_parts->CreateThumbnailCache();
        m_folderController = m_parts->CreateFolderController();
    }
    m_thumbnailBrowser.store(nullptr);
}

void BfApplication::DeleteControllers()
{
    m_lightboxController.reset();
    m_thumbnailCache.reset();
    delete m_thumbnailBrowser.exchange(nullptr);
    m_folderController.reset();
}

int32_t BfApplication::OpenRegistryRoot(const XpStringT<char>& version)
{
    XpRegistry::Close(m_registryRoot);
    m_registryRoot = XpRegistry::Open(XpStringT<char>("Software\\Vexo Corporation\\Tavrin\\") + version,
                                      0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    return m_registryRoot ? 0 : kBfErrorGeneric;
}

int32_t BfApplication::LoadConfiguration(const XpStringT<char>& path)
{
    if (!m_configuration) return kBfErrorGeneric;
    XpIniDict* dict = XpIniDict::Create();
    if (!dict) return kBfErrorGeneric;
    int32_t status = dict->Load(path.GetBuffer());
    if (status == kXpIniErrBadDocument) {
        // A damaged file is found here, at start: it goes aside now with its
        // bytes and fresh settings (the defaults) take its place, so the user
        // hears of it once, while this copy runs, and the save at the end
        // finds a sound file. Under the save lock it is read again: another
        // copy may have just written a sound one in its place. Held by
        // another copy too long, it is left for the save at the end.
        XpLockFile lock;
        if (LockConfigurationFile(&lock, path) != kXpFileErrInUse) {
            status = dict->Load(path.GetBuffer());
            if (XpSettleSettingsFile(path, status) && status == kXpIniErrBadDocument) {
                XpIniDict fresh;
                if (m_configuration->Save(&fresh) == 0) (void)fresh.Save(path.GetBuffer());
            }
        }
    } else {
        // Missing: nothing to say; unreadable: told, and never written over.
        (void)XpSettleSettingsFile(path, status);
    }
    if (status == 0) status = m_configuration->Load(dict);
    XpIniDict::Delete(dict);
    // What this copy starts from: the keys that differ from it when it saves
    // are the ones it changed.
    auto base = std::make_unique<XpIniDict>();
    if (m_configuration->Save(base.get()) == 0) m_configurationBase = std::move(base);
    return status;
}

int32_t BfApplication::SaveConfiguration(const XpStringT<char>& path)
{
    if (!m_configuration) return kBfErrorGeneric;
    auto ours = std::make_unique<XpIniDict>();
    if (m_lightboxController)
        m_configuration->CaptureViewState(m_lightboxController->GetShowNavigator(),
                                          m_lightboxController->GetGridMode());
    int32_t status = m_configuration->Save(ours.get());
    if (status != 0) return status;

    // Another running copy may have written the file since this one read it:
    // its changes stay, and this copy's are laid over them. The lock keeps
    // two copies that quit together from reading and writing in turns; one
    // that holds it too long keeps this copy's changes out (told).
    XpLockFile lock;
    status = LockConfigurationFile(&lock, path);
    if (status == kXpFileErrInUse) return status;
    XpIniDict file;
    status = file.Load(path.GetBuffer());
    // A damaged file is kept under another name, never written over; one
    // that exists but cannot be read is not written over either.
    if (!XpSettleSettingsFile(path, status)) {
        status = status == kXpIniErrBadDocument ? kXpFileErrCopyMoveFailed : status;
    } else if (status == 0) {
        try {
            status = BfMergeChangedSettings(m_configurationBase.get(), *ours, &file, "Configuration")
                         ? file.Save(path.GetBuffer())
                         : kXpFileMemoryAllocFailed;
        } catch (const std::bad_alloc&) {
            status = kXpFileMemoryAllocFailed;
        }
    } else {
        // Missing, or just moved aside: nothing to keep.
        status = ours->Save(path.GetBuffer());
    }
    if (status != 0) XpTellSettingsFile({XpSettingsFileNotice::kNotSaved, path, {}, status});
    if (status == 0) m_configurationBase = std::move(ours);
    return status;
}

void BfApplication::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!notification) return;
    auto* prompt = dynamic_cast<BfNotificationWithPrompt*>(notification.get());
    if (notification->IsCancelled()) {
        // Nobody will show it; its poster must not wait for ever.
        if (prompt) prompt->ReplySafeDefault();
        return;
    }
    const int32_t type = notification->GetType();
    if (type == bfNotificationTypeInternal) {
        PostNotification(notification);
    } else if (type >= bfNotificationTypeInformation && type <= bfNotificationTypeUnused) {
        if (!notification->IsHandled()) {
            const bool taken = PostNotification(notification);
            if (!taken && prompt) prompt->ReplySafeDefault();
            if (taken && prompt) HoldPrompt(notification);
        }
    }
    notification->SetHandled(true);
}

void BfApplication::HoldPrompt(const XpSharedPtr<BfNotification>& prompt)
{
    {
        std::lock_guard<std::mutex> lock(m_heldPromptsLock);
        if (!m_heldPromptsAnswered) {
            // Answered or released ones need no answer at the end.
            std::erase_if(m_heldPrompts, [](const XpWeakPtr<BfNotification>& held) {
                const XpSharedPtr<BfNotification> alive = held.lock();
                return !alive || alive->IsReplied();
            });
            m_heldPrompts.emplace_back(prompt);
            return;
        }
    }
    // Taken while the application was already going.
    prompt->ReplySafeDefault();
}

void BfApplication::AnswerHeldPrompts()
{
    std::vector<XpWeakPtr<BfNotification>> held;
    {
        std::lock_guard<std::mutex> lock(m_heldPromptsLock);
        m_heldPromptsAnswered = true;
        held.swap(m_heldPrompts);
    }
    for (const XpWeakPtr<BfNotification>& weak : held)
        if (const XpSharedPtr<BfNotification> prompt = weak.lock()) prompt->ReplySafeDefault();
}

void BfApplication::KeepStartupError(const XpStringT<char>& message)
{
    {
        std::lock_guard<std::mutex> lock(m_startupErrorsLock);
        m_startupErrors.push_back(message);
    }
    // Already plugged: shown at once; while quitting, the front end's quit
    // shows it (a notification posted now may no longer be delivered).
    if (IsPlugged() && !IsQuitting() && !IsTerminating()) OnPlugged();
}

std::vector<XpStringT<char>> BfApplication::TakeKeptErrors()
{
    std::vector<XpStringT<char>> errors;
    std::lock_guard<std::mutex> lock(m_startupErrorsLock);
    errors.swap(m_startupErrors);
    return errors;
}

void BfApplication::OnPlugged()
{
    for (const XpStringT<char>& message : TakeKeptErrors()) {
        auto* error = new BfNotificationError(XpSharedPtr<BfDocumentObject>(), bfNotificationNone,
                                              XpSharedPtr<BfObject>());
        error->SetMessage(message);
        BfPostNotification(XpSharedPtr<BfNotification>(error));
    }
}

// ---------------------------------------------------------------------------

int32_t BfCreateApplication(IBfApplicationParts* parts)
{
    BfSetMainThread();
    auto* application = new BfApplication(parts);
    g_application.store(application);
    application->CreateControllers();

    const XpStringT<char> strings = XpGetResourcePath("Strings.xml");
    const int32_t status =
        strings.IsEmpty() ? kXpFileErrNotFound : application->GetStringsManager()->Load(strings.GetBuffer());
    // The table is empty, so the message is a literal text.
    if (status != 0) application->KeepStartupError("Can't load Strings.xml");
    const XpStringT<char> lenses = XpGetResourcePath("LensTable.xml");
    if (!lenses.IsEmpty()) (void)application->GetLensTable()->Load(lenses.GetBuffer());
    (void)application->OpenRegistryRoot("5.0");
    // A settings file moved aside, unusable, not saved or held by another
    // copy (now or before the application existed) is told to the user once.
    XpSetSettingsFileListener([](const XpSettingsFileNotice& notice) {
        if (BfApplication* running = g_application.load()) running->KeepStartupError(SettingsFileMessage(notice));
    });
    return status;
}

void BfDestroyApplication()
{
    BfApplication* application = g_application.load();
    if (!application) return;
    // What the tear-down itself finds (the key store's last write) has nobody
    // left to show it; the front end told what its quit could not save.
    XpSetSettingsFileListener([](const XpSettingsFileNotice&) {});
    application->SetTerminating(true);
    delete application;
    g_application.store(nullptr);
    XpSetSettingsFileListener({});
    BfResetMainThread();
}

BfApplication* BfGetApplication() { return g_application.load(); }
bool BfIsApplicationCreated() { return g_application.load() != nullptr; }

bool BfIsApplicationTerminating()
{
    BfApplication* application = g_application.load();
    return application && application->IsTerminating();
}

IBfDocumentManager* BfGetDocumentManager() { return BfGetApplication()->GetDocumentManager(); }
IBfDocumentController* BfGetDocumentController() { return BfGetApplication()->GetDocumentController(); }
BfNotificationManager* BfGetNotificationManager() { return BfGetApplication()->GetNotificationManager(); }
BfThreadManager* BfGetThreadManager() { return BfGetApplication()->GetThreadManager(); }

uint32_t BfPostWorkCommand(XpSharedPtr<BfWorkCommand> command)
{
    BfThreadManager* manager = BfGetThreadManager();
    return manager ? manager->Post(command) : 0;
}
IBfLightboxController* BfGetLbViewController() { return BfGetApplication()->GetLbViewController(); }
BcCacheManager* BfGetThumbnailCacheManager() { return BfGetApplication()->GetThumbnailCacheManager(); }
IBfFolderController* BfGetFolderViewController() { return BfGetApplication()->GetFolderViewController(); }
IBfThumbnailBrowser* BfGetThumbnailBrowser() { return BfGetApplication()->GetThumbnailBrowser(); }
int32_t BfGetViewMode() { return BfGetApplication()->GetViewMode(); }
void BfChangeViewMode(int32_t mode) { BfGetApplication()->ChangeViewMode(mode); }

void BfPostNotification(const XpSharedPtr<BfNotification>& notification)
{
    BfApplication* application = BfGetApplication();
    if (dynamic_cast<BfNotificationWithPrompt*>(notification.get()) &&
        (application->IsTerminating() || !application->IsPlugged())) {
        // Nobody could answer it.
        notification->ReplySafeDefault();
        return;
    }
    application->GetNotificationManager()->Post(notification);
}

void BfPostUpdateCursorNotification()
{
    BfPostNotification(XpSharedPtr<BfNotification>(
        new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), bfNotificationUpdateCursor,
                                   XpSharedPtr<BfObject>(), false, true)));
}

void BfExecuteCommand(const XpSharedPtr<BfCommand>& command)
{
    IBfDocumentManager* documents = BfGetDocumentManager();
    if (documents) documents->ExecuteCommand(command);
}
