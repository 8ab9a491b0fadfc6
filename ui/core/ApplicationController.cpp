/*
 * Brings the framework's application object up at launch, answers its notifications and prompts
 * while it runs, and takes it down at quit. BmApplication sets the order: AwakeFromNib, then
 * ApplicationWillFinishLaunching once its list of validators exists, and ApplicationWillTerminate
 * before the framework object is destroyed. In between, the plug passes on what TakesNotification
 * accepts, and the command target leads the close commands to ReceiveCloseImpl, which saves, drops
 * the edits or leaves the document open.
 */
#include "ui/core/ApplicationController.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>

#include <cstdio>

#include "browser/database/BcFolderFileList.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/document/BfDocument.h"
#include "document/manager/BfDocumentManager.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfUserDefaults.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "output/batch/BcImageSaveSettings.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "platform/data/XpRegistry.h"
#include "quenor/api/QnEngine.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitServices.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmMenus.h"
#include "ui/core/BmSendTo.h"
#include "ui/core/BmDocument.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmLabelsAtQuit.h"
#include "ui/core/BmSaveQuestions.h"
#include "ui/core/BmViewDeveloper.h"
#include "ui/core/BmWindows.h"
#include "ui/core/ParameterPoolStore.h"
#include "ui/core/ShellParts.h"

namespace {

// The user default that records that the first-start search has run.
constexpr const char* kCheckPhotoshop = "CheckPhotoshop";
// The image editor offered at the first start, looked for on the PATH.
constexpr const char* kImageEditor = "gimp";

// The string from BfGetString lives until the end of this expression, long enough for fromUtf8 to
// copy its bytes.
QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

}  // namespace

ApplicationController::ApplicationController(BmApplication* application, BmDocumentController* documentController)
    : m_application(application), m_documentController(documentController)
{
    m_target.On("receiveClose", [this](const KitCommand&) { ReceiveClose(); });
    m_target.On("receiveCloseAllDocuments", [this](const KitCommand&) { ReceiveCloseAllDocuments(); });
    // The commands that open the batch, print and settings dialogs and the
    // browser's, with the menu validation, come with the windows.
    if (IBmWindows* windows = application ? application->Windows() : nullptr)
        windows->InstallDelegateCommands(&m_target, this);
}

ApplicationController::~ApplicationController()
{
    // The plug's handlers capture this object, so it goes first. After a normal quit
    // ApplicationWillTerminate has already cleared these members and nothing is left to do here.
    m_applicationPlug.reset();
    m_viewDeveloper.reset();
    if (m_pImageSave) m_pImageSave->DetachAndRelease();
}

bool ApplicationController::AwakeFromNib(ShellParts* parts)
{
    // Kept for the tear-down, which hands the parts to BmReleaseBrowserModelAtQuit.
    m_parts = parts;
    KitCheckMainThread("ApplicationController::AwakeFromNib");
    // Save panels start with the file-name extension shown; the desktop adds
    // no character-palette item to the Edit menu.
    BfRegisterUserDefaultBool("NSNavLastUserSetHideExtensionButtonState", false);
    BfRegisterUserDefaultBool("NSDisabledCharacterPaletteMenuItem", true);
    m_originalRegisteredApplicationName.clear();
    BfCreateApplication(parts);
    BfApplication* application = BfGetApplication();

    KitPlug::Handlers handlers;
    // The filter is a static function and uses no member, since it runs on the delivery threads;
    // the two handlers below work on the object.
    handlers.take = &ApplicationController::TakesNotification;
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        PostNotification(notification);
    };
    handlers.onPrompt = [this](const XpSharedPtr<BfNotification>& prompt) { ProcessWaitableNotify(prompt); };
    m_applicationPlug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    m_applicationPlug->Attach(application);
    // Messages the libraries show themselves go through the same dialog.
    application->SetMessageDialog(&m_messageDialog);

    // Counted before the raw engine starts, so a launch that fails at the engine counts too.
    if (BfStatisticsManager* statistics = application->GetStatisticsManager()) statistics->CountLaunch();

    BfInstallDocumentWriters();
    const vexo_quenor::error engine = vexo_quenor::QnInitialize();
    if (engine != vexo_quenor::kQnOk) {
        std::fprintf(stderr, "tavrin: the raw engine did not start (error %d)\n", static_cast<int>(engine));
        // Undoes the steps above in reverse: the plug and the dialog hook let go of the
        // application object before it is destroyed. Launch then gives up as well.
        m_applicationPlug.reset();
        application->SetMessageDialog(nullptr);
        BfDestroyApplication();
        return false;
    }
    // Made after the engine has started, so a failed start leaves both pointers null.
    m_viewDeveloper = std::make_unique<BmViewDeveloper>();
    m_pImageSave = new BcImageSaveSettings();
    return true;
}

void ApplicationController::ApplicationWillFinishLaunching()
{
    // A missing or unreadable file keeps the built-in settings, silently; a
    // damaged one is moved aside now and the user told once.
    const XpStringT<char> configuration = BfGetConfigurationFilePath(false);
    if (!configuration.IsEmpty()) (void)BfGetApplication()->LoadConfiguration(configuration);
    // The saved parameter sets, which the configuration does not keep.
    (void)BmLoadParameterPool(BfGetConfiguration(), BmParameterPoolFilePath(false));
    // The preview keeps three of the settings.
    auto* lightbox = dynamic_cast<BcLbViewController*>(BfGetLbViewController());
    if (lightbox && BfGetConfiguration()) lightbox->ReadConfiguration(*BfGetConfiguration());
    // So does the grid's sort order.
    if (BfGetConfiguration()) CBcThumbnailBrowser::ReadSortConfiguration(*BfGetConfiguration());
    // Comes after the configuration is loaded, so an entry the user accepts joins the loaded
    // settings.
    CheckPhotoshop();
    // CheckCommandUI stops at the first validator that returns true, so the delegate is asked
    // before the document controller. BmApplication ignores validators added before its own
    // AwakeFromNib has made the list.
    m_application->AddCheckCommandObserver(this);
    m_application->AddCheckCommandObserver(m_documentController);
}

void ApplicationController::CheckPhotoshop()
{
    if (BfGetUserDefaultBool(kCheckPhotoshop, false)) return;
    // An executable file on the PATH, never anything a shell would interpret.
    const QString editor = QStandardPaths::findExecutable(QString::fromLatin1(kImageEditor));
    if (!editor.isEmpty()) {
        KitAlert alert;
        alert.kind = KitAlert::Information;
        alert.message = Text("Strings/ApplicationName");
        alert.informative = Text("Messages/FoundPhotoshop");
        alert.buttons = {Text("Strings/Yes"), Text("Strings/No")};
        BfConfiguration* configuration = BfGetConfiguration();
        // Zero stands for the first button, Yes. Without a configuration the question is still
        // shown, but nothing is registered.
        if (KitRunAlert(alert) == 0 && configuration) {
            BfExportParameters entry;
            entry.SetName(kImageEditor);
            entry.SetPath(editor.toUtf8().constData());
            entry.SetType(BfExportParameters::kTypeTiff);
            entry.SetBitCount(16);
            entry.SetColorSpace(1);
            entry.SetQuality(3);
            configuration->AddRegisteredApplication(entry);
        }
    }
    // Set even when no editor was found, so one installed later is not offered by this search.
    BfSetUserDefaultBool(kCheckPhotoshop, true);
}

bool ApplicationController::TakesNotification(const BfNotification& notification)
{
    // The first four types pass whatever their code. An internal notification passes for the
    // listed codes alone: bfNotificationTimePreferencesChanged, for example, is refused.
    switch (notification.GetType()) {
    case bfNotificationTypeInformation:
    case bfNotificationTypeWarning:
    case bfNotificationTypeError:
    case bfNotificationTypeUnused:
        return true;
    case bfNotificationTypeInternal:
        switch (notification.GetCode()) {
        case bfNotificationFileStateMessage:
        case bfNotificationPropertiesLoaded:
        case bfNotificationNoCurrentItem:
        case bfNotificationItemsRemoved: return true;
        default: return false;
        }
    default:
        return false;
    }
}

void ApplicationController::PostNotification(const XpSharedPtr<BfNotification>& notification)
{
    const int32_t code = notification->GetCode();
    if (code == bfNotificationFileStateMessage) {
        // A missing payload or one of another class gives null. Such a message shows nothing and
        // is not passed to the browser either, but is still marked as handled.
        const auto* payload = dynamic_cast<const BfThumbnailNotificationObject*>(notification->GetData().get());
        if (payload && !payload->GetText().IsEmpty())
            (void)BfShowMessageDialog(bfPromptKindInformation | bfPromptOk, payload->GetText());
    } else if (IBmWindows* windows = m_application->Windows()) {
        windows->BrowserNotified(code);
    }
    (void)notification->SetHandled(true);
}

void ApplicationController::ProcessWaitableNotify(const XpSharedPtr<BfNotification>& notification)
{
    // A notification that is no prompt gives null here and is left unanswered.
    if (auto* prompt = dynamic_cast<BfNotificationWithPrompt*>(notification.get()))
        (void)BfAnswerPrompt(prompt, &m_messageDialog);
}

QString ApplicationController::GenerateGuid()
{
    // Gives 36 characters: 32 upper-case hexadecimal digits in five groups, joined by four
    // hyphens.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void ApplicationController::ReceiveCloseAllDocuments()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    // Counted before the other documents close, since closing them changes the number. With three
    // edited documents the last question still offers Yes to all, though one document is left by
    // then; with one it does not.
    const unsigned edited = manager ? manager->GetEditedSummaryCount() : 0;
    int32_t answer = 0;
    // When the other documents were not all closed, the current one stays as it is. An answer of
    // Yes to all given for them carries over and spares the last question.
    if (m_documentController->CloseDocSummariesExceptCurrent(&answer)) ReceiveCloseImpl(edited > 1, answer);
}

// The Yes passed here does not skip the question: ReceiveCloseImpl asks unless the answer is Yes
// to all.
void ApplicationController::ReceiveClose() { ReceiveCloseImpl(false, bfPromptYes); }

void ApplicationController::ReceiveCloseImpl(bool severalDocuments, int32_t answer)
{
    BmDocument* document = m_documentController->CurrentDoc();
    // This shared pointer keeps the framework document, and with it the summary used below, alive
    // while the question is on the screen.
    const XpSharedPtr<BfDocument> shown = document ? document->GetBfDocument() : XpSharedPtr<BfDocument>();
    if (!shown || !shown->IsValid()) return;
    const XpSharedPtr<IBfDocSummary>& summary = shown->GetSummary();
    // Without edits there is nothing to ask, so the document closes at once, whatever answer was
    // passed in.
    if (!BmHasEditsToSave(summary.get())) {
        document->EmptyDocument();
        return;
    }
    int32_t reply = answer;
    if (answer != bfPromptYesToAll)
        reply = BmAskToSaveChanges(summary->GetFileName(), bfPromptCancel | bfPromptYes | bfPromptNo |
                                                               (severalDocuments ? bfPromptYesToAll : 0));
    if (reply == bfPromptNo) {
        document->EmptyDocument();
        return;
    }
    // Cancel, or a reply that is none of the offered ones, leaves the document open. During a
    // quit, Terminate then finds a summary remaining and calls the quit off.
    if (reply != bfPromptYes && reply != bfPromptYesToAll) return;
    // A failed save keeps the document open with its edits.
    if (document->WriteWithBackupToFileLocal(summary->GetDocumentPath(), QString(), 0)) document->EmptyDocument();
}

void ApplicationController::ApplicationWillTerminate()
{
    KitCheckMainThread("ApplicationController::ApplicationWillTerminate");
    BfApplication* application = BfGetApplication();
    // From here on nothing reaches the user interface.
    application->SetTerminating(true);
    // Delivery stops before the plug is reset, so no notification is on its way to handlers that
    // are being removed.
    application->GetNotificationManager()->StopDelivery();
    m_applicationPlug.reset();
    application->SetMessageDialog(nullptr);
    BcFolderFileList::Clear();

    m_originalRegisteredApplicationName.clear();
    m_viewDeveloper.reset();
    if (m_pImageSave) m_pImageSave->DetachAndRelease();
    // Cleared so that the destructor does not release the worker a second time.
    m_pImageSave = nullptr;

    // The preview and the grid put their settings into the configuration before it is saved;
    // written later, they would miss the file. The preview's controller must still exist, so this
    // also precedes DeleteControllers.
    auto* lightbox = dynamic_cast<BcLbViewController*>(BfGetLbViewController());
    if (lightbox && BfGetConfiguration()) lightbox->WriteConfiguration(BfGetConfiguration());
    CBcThumbnailBrowser::WriteSortConfiguration(BfGetConfiguration());
    const XpStringT<char> configuration = BfGetConfigurationFilePath(true);
    // Without a path nothing is written. The error is kept with the others and shown by the loop
    // below.
    if (configuration.IsEmpty())
        application->KeepStartupError(BfFormatMessage("Messages/ConfigurationNotSaved", "config.xml",
                                                      BfGetString("Messages/SettingsFileReason/Unwritable")));
    else
        (void)application->SaveConfiguration(configuration);
    (void)XpSynchronizePreferences();
    // What could not be saved (each told once); the dialog hook is gone with
    // the plug, so the alerts are shown directly.
    for (const XpStringT<char>& message : application->TakeKeptErrors()) {
        KitAlert alert;
        alert.kind = KitAlert::Warning;
        alert.message = QString::fromUtf8(message.GetBuffer());
        (void)KitRunAlert(alert);
    }
    // The browser's jobs and loaders end before the thumbnail cache they
    // read goes with the other controllers.
    // A label write that another program's lock keeps waiting gets one
    // short wait; what cannot be written is kept for the next start.
    BmReleaseBrowserModelAtQuit(m_parts, m_application->MainWindow());
    // The controllers are deleted while the raw engine is still running; it is terminated last.
    application->DeleteControllers();
    (void)vexo_quenor::QnTerminate();
}

bool ApplicationController::ValidateCommandUI(QObject*, int tag, bool* enabled, bool* checked)
{
    IBmWindows* windows = m_application->Windows();
    // False means the command was not recognised, and CheckCommandUI goes on to the next
    // validator. Controls whose tag no validator recognises are disabled.
    return windows && windows->ValidateDelegateCommand(tag, enabled, checked);
}

void ApplicationController::UpdateMenuBar()
{
    // Does nothing until a menu bar exists. The title is passed by address because the rebuild
    // keeps the submenu's first title there between calls.
    if (KitMenuBar* bar = m_application->MenuBar())
        BmUpdateSendToMenu(bar->FindMenu(kBmTagSendToMenu), &m_originalRegisteredApplicationName,
                           &m_application->Commands());
}

void ApplicationController::MenuBarInstalled()
{
    // ChangeMenuForMode calls this right after installing a menu, when the submenus of the new bar
    // still have to be filled.
    BmMenuBarInstalled(m_application->MenuBar(), &m_originalRegisteredApplicationName, &m_application->Commands());
}

BfViewDevelopment* ApplicationController::viewDevelopment() const
{
    // Null before a successful start and again after the tear-down, so callers must check it.
    return m_viewDeveloper ? m_viewDeveloper->viewDevelopment() : nullptr;
}
