#pragma once
// What the application object needs of the libraries built on top of the
// framework. The framework never includes them: each is reached through a
// small interface declared here, and whoever assembles the application (the
// shell, a command-line tool, a test) hands the application a factory of
// parts. A factory may leave any part out (null); the application then does
// without it.

#include <cstdint>

#include "framework/app/BfStatisticsManager.h"
#include "framework/notify/BfNotificationManager.h"
#include "platform/data/XpIniElement.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BfCommand;               // undoable commands
class BfEditViewCacheManager;  // the edit-view pixmap cache
class BfDisplayCmm;            // display colour matching
class BcCacheManager;          // thumbnail and screen-nail cache

// The document manager: the application asks it about its current document.
class IBfDocumentManager {
public:
    virtual ~IBfDocumentManager() = default;
    // Whether there is a current document.
    virtual bool HasCurrentDocument() = 0;
    // BfDocument::StopDevelop of the current document.
    virtual void StopCurrentDevelop() = 0;
    // Whether the current document's development was running when it was last stopped.
    virtual bool IsCurrentDevelopRunning() = 0;
    // BfDocument::StartDevelop of the current document.
    virtual void StartCurrentDevelop() = 0;
    // Executes the command through the current document's command processor
    // when there is a current document and it belongs to the command's
    // document summary; drops the command otherwise.
    virtual void ExecuteCommand(const XpSharedPtr<BfCommand>& command) = 0;
};

// The document controller, an observer of internal notifications.
class IBfDocumentController : public IBfNotificationObserver {};

// The configuration document.
class IBfConfiguration {
public:
    virtual ~IBfConfiguration() = default;
    // Reads the configuration from the dictionary: 0, or 0x8000 when a key is
    // missing or of the wrong type.
    virtual int32_t Load(const XpIniDict* dict) = 0;
    // Writes it into the dictionary: 0, or 0x8000 when a key cannot be written.
    virtual int32_t Save(XpIniDict* dict) = 0;
    // Takes over the lightbox's navigator switch and grid mode.
    virtual void CaptureViewState(bool showNavigator, int32_t gridMode) = 0;
};

// The lightbox controller.
class IBfLightboxController {
public:
    virtual ~IBfLightboxController() = default;
    // Cancels the running development transactions of the active lightbox
    // document, when there is one.
    virtual void CancelActiveTransactions() = 0;
    virtual bool GetShowNavigator() = 0;
    virtual int32_t GetGridMode() = 0;
};

// The folder controller.
class IBfFolderController {
public:
    virtual ~IBfFolderController() = default;
    // Stores 1 or 2 as the configuration's default mode and ignores other values.
    virtual void SetDefaultMode(int32_t mode) = 0;
};

// The thumbnail browser registered by the browser window.
class IBfThumbnailBrowser {
public:
    virtual ~IBfThumbnailBrowser() = default;
};

// The factory. Members are made in the order of the application's
// construction; each made object is owned by the application and destroyed
// in the reverse order.
class IBfApplicationParts {
public:
    virtual ~IBfApplicationParts() = default;

    virtual XpSharedPtr<IBfDocumentManager> CreateDocumentManager() { return {}; }
    virtual XpSharedPtr<IBfDocumentController> CreateDocumentController() { return {}; }
    virtual XpSharedPtr<IBfConfiguration> CreateConfiguration() { return {}; }
    virtual XpSharedPtr<BfEditViewCacheManager> CreateEditViewCache() { return {}; }
    // The usage statistics manager. This one counts in memory only; the
    // services library makes one whose counts are kept in the statistics
    // file (BfCreateStatisticsManager).
    virtual XpSharedPtr<BfStatisticsManager> CreateStatisticsManager()
    {
        return XpSharedPtr<BfStatisticsManager>(new BfStatisticsManager());
    }
    virtual XpSharedPtr<BfDisplayCmm> CreateDisplayCmm() { return {}; }
    // Loads the raw engine's camera data table from the path; the result is ignored.
    virtual void LoadCameraDataTable(const XpStringT<char>& /*path*/) {}

    // The controllers of CreateControllers, in this order.
    virtual XpSharedPtr<IBfLightboxController> CreateLightboxController() { return {}; }
    virtual XpSharedPtr<BcCacheManager> CreateThumbnailCache() { return {}; }
    virtual XpSharedPtr<IBfFolderController> CreateFolderController() { return {}; }
};
