#pragma once
// The single framework object of the process. It owns every manager and
// table that more than one library needs, reached from any thread through
// the free accessors below, which go through one process-wide pointer. It is
// also the last observer of every notification type: what no view handled it
// hands to the user-interface delegate plugged into it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app/BfApplicationParts.h"
#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotificationManager.h"
#include "framework/strings/BfStringsManager.h"
#include "platform/data/XpRegistry.h"
#include "platform/data/XpStringsManager.h"
#include "platform/geometry/XpRect.h"

class BfAccessKeyManager;             // keyboard-shortcut registry
class BfThreadManager;                // first-generation work-command manager
class BfThreadManagerFor60;           // second-generation work-command manager
class BfOperationSettings;            // current mouse tool
class BfPriorityThreadGroupManager;   // priority thread groups
class BfWorkCommand;
class IBfMessageDialog;

// Metrics of the thumbnail grid: the grid reads them and overwrites them with
// its own presets. The first two values are the box a thumbnail picture is
// fitted into, the size is the grid cell.
struct BfThumbnailLayout {
    int32_t values[20];
    XpSizeTemplate<long> cellSize;
};

class BfApplication : public IBfNotificationObserver, public BfUIPlug {
public:
    // Constructs the members in order and registers the observers. `parts`
    // (may be null) supplies the members of later libraries and must outlive
    // the application.
    explicit BfApplication(IBfApplicationParts* parts);
    ~BfApplication() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    IBfDocumentManager* GetDocumentManager() const { return m_documentManager.get(); }
    IBfDocumentController* GetDocumentController() const { return m_documentController.get(); }
    BfNotificationManager* GetNotificationManager() { return &m_notificationManager; }
    BfAccessKeyManager* GetAccessKeyManager() const { return m_accessKeyManager.get(); }
    BfThreadManager* GetThreadManager() const { return m_threadManager.get(); }
    BfThreadManagerFor60* GetThreadManagerFor60() const { return m_threadManagerFor60.get(); }
    IBfConfiguration* GetConfiguration() const { return m_configuration.get(); }
    BfOperationSettings* GetOperationSettings() const { return m_operationSettings.get(); }
    BfStringsManager* GetStringsManager() { return &m_strings; }
    BfPriorityThreadGroupManager* GetPriorityThreadGroupManager() const { return m_priorityGroups.get(); }
    BfEditViewCacheManager* GetEditViewCacheManager() const { return m_editViewCache.get(); }
    BfStatisticsManager* GetStatisticsManager() const { return m_statistics.get(); }
    XpStringsManager* GetLensTable() { return &m_lensTable; }
    BfThumbnailLayout* GetThumbnailLayout() { return &m_thumbnailLayout; }
    BfDisplayCmm* GetDisplayCmm() const { return m_displayCmm.get(); }

    IBfLightboxController* GetLbViewController() const { return m_lightboxController.get(); }
    BcCacheManager* GetThumbnailCacheManager() const { return m_thumbnailCache.get(); }
    IBfFolderController* GetFolderViewController() const { return m_folderController.get(); }
    void SetThumbnailBrowser(IBfThumbnailBrowser* browser) { m_thumbnailBrowser.store(browser); }
    IBfThumbnailBrowser* GetThumbnailBrowser() const { return m_thumbnailBrowser.load(); }

    XpRegistry* GetRegistryRoot() const { return m_registryRoot; }
    // Closes an open root, then opens "Software\Vexo Corporation\Tavrin\<version>"
    // for reading and writing: 0, or 0x8000 (the root is then null).
    int32_t OpenRegistryRoot(const XpStringT<char>& version);

    int32_t GetViewMode() const { return m_viewMode.load(); }
    // Main thread: see the source for the steps.
    void ChangeViewMode(int32_t mode);
    // The keyboard-shortcut scope of a view mode: 3 → 4, 2 → 2, 1 → 1, others 0.
    static int32_t AccessKeyScopeForViewMode(int32_t mode);

    void SetSaving(bool saving) { m_saving.store(saving); }
    bool IsSaving() const { return m_saving.load(); }
    void SetTerminating(bool terminating) { m_terminating.store(terminating); }
    bool IsTerminating() const { return m_terminating.load(); }
    void SetQuitting(bool quitting) { m_quitting.store(quitting); }
    bool IsQuitting() const { return m_quitting.load(); }

    // Main thread: makes the lightbox controller, the thumbnail cache and the
    // folder controller (in this order) and clears the thumbnail browser.
    void CreateControllers();
    // Main thread: deletes the lightbox controller, the thumbnail cache, the
    // thumbnail browser and the folder controller, in this order.
    void DeleteControllers();

    // Main thread: reads "config.xml" into the configuration; 0, 0x8000 when
    // no dictionary can be made or there is no configuration, else the
    // status of the read or of the configuration. A file that cannot be read
    // leaves the configuration as it was; one that lacks keys or holds keys
    // of another type still gives the keys that read. A damaged one (no
    // property list, or no regular file) is moved aside at once
    // (XpSettleSettingsFile, which tells the user) and the configuration as
    // it is written in its place; one that cannot be read or moved aside (a
    // folder) is told and left as it is.
    int32_t LoadConfiguration(const XpStringT<char>& path);
    // Main thread: writes the configuration; the file is written only when
    // every key could be. Only the keys changed since LoadConfiguration (or
    // the last save) replace what the file holds now, so the changes of
    // another running copy that saved meanwhile stay; without a load every key
    // counts as changed. A file that exists but cannot be read, or that its
    // owner made read-only (0x8108), is left as it is; a linked one is
    // written through the link. The lock file beside it is waited for a
    // bounded time (0x810C when another copy holds it longer). A failure is
    // told (XpSetAside.h).
    int32_t SaveConfiguration(const XpStringT<char>& path);

    // The message dialog of the user interface (null: none). BfShowMessageDialog
    // and the answering of prompts use it.
    void SetMessageDialog(IBfMessageDialog* dialog) { m_messageDialog.store(dialog); }
    IBfMessageDialog* GetMessageDialog() const { return m_messageDialog.load(); }

    // Keeps an error found while starting, before any user interface could
    // show it: the first one that plugs in is handed it (error notification
    // of code 0 with the message). Plugged, it is handed over at once, unless
    // the application is quitting.
    void KeepStartupError(const XpStringT<char>& message);
    // The errors kept while quitting, for the front end's quit to show.
    std::vector<XpStringT<char>> TakeKeptErrors();

protected:
    void OnPlugged() override;

private:
    // Prompts the user interface took and may not have answered yet. The
    // application answers them with their safe replies as it goes, before it
    // joins the workers: a worker waiting for one would otherwise keep the
    // main thread in that join while the dialog that could answer waits for
    // the main thread.
    void HoldPrompt(const XpSharedPtr<BfNotification>& prompt);
    void AnswerHeldPrompts();

    IBfApplicationParts* const m_parts;

    XpSharedPtr<IBfLightboxController> m_lightboxController;
    XpSharedPtr<BcCacheManager> m_thumbnailCache;
    XpSharedPtr<IBfFolderController> m_folderController;
    std::atomic<bool> m_saving{false};
    std::atomic<IBfThumbnailBrowser*> m_thumbnailBrowser{nullptr};
    XpSharedPtr<IBfDocumentManager> m_documentManager;
    XpSharedPtr<IBfDocumentController> m_documentController;
    BfNotificationManager m_notificationManager;
    XpSharedPtr<BfAccessKeyManager> m_accessKeyManager;
    XpSharedPtr<BfThreadManager> m_threadManager;
    XpSharedPtr<BfThreadManagerFor60> m_threadManagerFor60;
    XpSharedPtr<IBfConfiguration> m_configuration;
    XpSharedPtr<BfOperationSettings> m_operationSettings;
    BfStringsManager m_strings;
    XpRegistry* m_registryRoot = nullptr;
    XpSharedPtr<BfPriorityThreadGroupManager> m_priorityGroups;
    XpSharedPtr<BfEditViewCacheManager> m_editViewCache;
    XpSharedPtr<BfStatisticsManager> m_statistics;
    XpStringsManager m_lensTable;
    BfThumbnailLayout m_thumbnailLayout{};
    std::atomic<int32_t> m_viewMode{0};
    std::atomic<bool> m_terminating{false};
    std::atomic<bool> m_quitting{false};
    XpSharedPtr<BfDisplayCmm> m_displayCmm;
    std::atomic<IBfMessageDialog*> m_messageDialog{nullptr};
    std::mutex m_heldPromptsLock;
    std::vector<XpWeakPtr<BfNotification>> m_heldPrompts;  // under m_heldPromptsLock
    bool m_heldPromptsAnswered = false;                     // under m_heldPromptsLock
    // The configuration as this copy last read or wrote it (main thread).
    std::unique_ptr<XpIniDict> m_configurationBase;
    std::mutex m_startupErrorsLock;
    std::vector<XpStringT<char>> m_startupErrors;  // not shown yet; under m_startupErrorsLock
};

// Start-up on the main thread (which it makes the main thread): constructs
// the application, sets the process-wide pointer, creates the controllers,
// loads "Strings.xml" and "LensTable.xml" from the resources and opens the
// registry root "5.0". `parts` may be null and must outlive the application.
// 0, or the status of loading "Strings.xml": the application is made either
// way, but its texts are then empty (a command-line tool should stop).
int32_t BfCreateApplication(IBfApplicationParts* parts = nullptr);
// Ends the application: sets the terminating flag, stops and joins the
// delivery threads, destroys the members in the reverse order of their
// construction and clears the process-wide pointer. Every thread that uses
// the application must have ended first.
void BfDestroyApplication();

BfApplication* BfGetApplication();
bool BfIsApplicationCreated();
// False when there is no application.
bool BfIsApplicationTerminating();

IBfDocumentManager* BfGetDocumentManager();
IBfDocumentController* BfGetDocumentController();
BfNotificationManager* BfGetNotificationManager();
BfThreadManager* BfGetThreadManager();
// Posts a copy of the command to the application's first-generation manager:
// its task number, or 0 when it could not be posted.
uint32_t BfPostWorkCommand(XpSharedPtr<BfWorkCommand> command);
IBfLightboxController* BfGetLbViewController();
BcCacheManager* BfGetThumbnailCacheManager();
IBfFolderController* BfGetFolderViewController();
IBfThumbnailBrowser* BfGetThumbnailBrowser();
int32_t BfGetViewMode();
void BfChangeViewMode(int32_t mode);

// Queues the notification with the application's manager. A prompt posted
// while the application terminates or while no user interface is plugged in
// gets its safe reply at once (Cancel, or No where there is no Cancel) and is
// not queued.
void BfPostNotification(const XpSharedPtr<BfNotification>& notification);
// Posts 20029 (the mouse tool changed): internal, no sender, no data, broadcast.
void BfPostUpdateCursorNotification();
// Hands the command to the document manager, which executes it on the
// current document when the command belongs to it.
void BfExecuteCommand(const XpSharedPtr<BfCommand>& command);
