#pragma once
// The members the framework's application object takes from the libraries
// above it: the real document manager and controller, the configuration, the
// edit-view cache, the usage statistics kept in the statistics file, the
// display colour matching, the raw engine's camera data table, the
// thumbnail cache and the folder controller. Beside them it keeps the
// browser's model for the main window: the thumbnail browser (with its
// loaders, folder database and label store) and the rating and label
// message controller.

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "framework/app/BfApplicationParts.h"

class BcRateLabelController;
class BfDocumentManager;
class BfInformationRowSourceAdapter;
class CBcThumbnailBrowser;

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

    // The application's CreateControllers, in this order.
    // The preview's controller, whose thread follows the browser's current file.
    XpSharedPtr<IBfLightboxController> CreateLightboxController() override;
    XpSharedPtr<BcCacheManager> CreateThumbnailCache() override;
    XpSharedPtr<IBfFolderController> CreateFolderController() override;

    // Main thread, once the application and the raw engine run: the browser
    // services of the process, the thumbnail browser (which starts its
    // thumbnail loader, makes the folder database and registers itself with
    // the application) and the rating and label message controller.
    void CreateBrowserModel();
    // Main thread, at quit, before the application deletes its controllers:
    // the thumbnail browser ends its jobs and loaders and writes the labels
    // back before the thumbnail cache they use goes; then the message
    // controller ends its timer.
    void ReleaseBrowserModel();
    CBcThumbnailBrowser* ThumbnailBrowser() const { return m_thumbnailBrowser.get(); }
    // The main window's floating message view plugs into it.
    BcRateLabelController* RateLabelController() const { return m_rateLabelController.get(); }
    // A window that shows the model (or the lightbox controller, which goes
    // right after it) lets go of it through `release` when the model goes,
    // unless `user` is gone by then. Bookkeeping only: the model itself is
    // not changed, so windows holding the parts as const may register.
    void AddBrowserModelUser(QObject* user, std::function<void()> release) const;

    ShellParts();
    ~ShellParts() override;
    ShellParts(const ShellParts&) = delete;
    ShellParts& operator=(const ShellParts&) = delete;

private:
    BfDocumentManager* m_documentManager = nullptr;  // owned by the application
    // Where the information palettes take their rows from; installed for as
    // long as the parts live, past every information view.
    std::unique_ptr<BfInformationRowSourceAdapter> m_informationRows;
    std::unique_ptr<CBcThumbnailBrowser> m_thumbnailBrowser;
    std::unique_ptr<BcRateLabelController> m_rateLabelController;
    mutable std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_modelUsers;
};
