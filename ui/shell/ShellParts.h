#pragma once
// The members the framework's application object takes from the libraries
// above it: the real document manager and controller, the configuration, the
// edit-view cache, the usage statistics kept in the statistics file, the
// display colour matching and the raw engine's camera data table.

#include "framework/app/BfApplicationParts.h"

class BfDocumentManager;

class ShellParts final : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentManager> CreateDocumentManager() override;
    XpSharedPtr<IBfDocumentController> CreateDocumentController() override;
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override;
    XpSharedPtr<BfEditViewCacheManager> CreateEditViewCache() override;
    // Main thread: the screens are read now, for the system facts asked later.
    XpSharedPtr<BfStatisticsManager> CreateStatisticsManager() override;
    XpSharedPtr<BfDisplayCmm> CreateDisplayCmm() override;
    void LoadCameraDataTable(const XpStringT<char>& path) override;
    // The browser's lightbox controller, thumbnail cache and folder
    // controller join CreateControllers here with the browser library.

private:
    BfDocumentManager* m_documentManager = nullptr;  // owned by the application
};
