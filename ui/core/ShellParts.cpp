#include "ui/core/ShellParts.h"

#include <utility>

#include "browser/cache/BcCacheManager.h"
#include "browser/folder/BcFolderViewController.h"
#include "browser/labels/BcRateLabelController.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "browser/wiring/BcSingletonServices.h"

#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "document/view/BfInformationRowSourceAdapter.h"
#include "document/view/BfViewHistogram.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/config/BfConfiguration.h"
#include "quenor/api/QnEngine.h"
#include "services/statistics/BfStatisticsInfo.h"
#include "ui/core/BmLabelsAtQuit.h"
#include "ui/kit/KitServices.h"

namespace {

// What the histograms show: the edit window's current document, or the
// preview's active picture. It asks the managers anew each time, so it may
// outlive them; it lives as long as the process, past every histogram view.
class HistogramSources final : public IBfViewHistogramSources {
public:
    XpSharedPtr<BfDocumentObject> GetCurrentDocument() override
    {
        const BfDocumentManager* documents = BfDocumentManager::Get();
        return documents ? XpSharedPtr<BfDocumentObject>(documents->GetCurrentDocument())
                         : XpSharedPtr<BfDocumentObject>();
    }
    bool GetActiveLightboxPicture(XpSharedPtr<BfPixmap>* picture, XpRectTemplate<long>* rect) override
    {
        BcLbViewController* lightbox = BcGetLbViewController();
        const XpSharedPtr<BcLbDocument> active = lightbox ? lightbox->GetActiveDoc() : XpSharedPtr<BcLbDocument>();
        if (!active) return false;
        if (picture) *picture = active->GetHistogramPixmap();
        if (rect) *rect = active->GetPreviewImageRect();
        return true;
    }
};

HistogramSources g_histogramSources;

}  // namespace

ShellParts::ShellParts()
{
    BfSetViewHistogramSources(&g_histogramSources);
    m_informationRows = std::make_unique<BfInformationRowSourceAdapter>();
}

ShellParts::~ShellParts()
{
    ReleaseBrowserModel();
    BfSetViewHistogramSources(nullptr);
}

XpSharedPtr<IBfDocumentManager> ShellParts::CreateDocumentManager()
{
    m_documentManager = new BfDocumentManager();
    return XpSharedPtr<IBfDocumentManager>(m_documentManager);
}

XpSharedPtr<IBfDocumentController> ShellParts::CreateDocumentController()
{
    return XpSharedPtr<IBfDocumentController>(new BfDocumentController());
}

XpSharedPtr<IBfConfiguration> ShellParts::CreateConfiguration()
{
    auto* configuration = new BfConfiguration();
    // An engine setting changed in the settings develops the current document again.
    configuration->SetRedeveloper(m_documentManager);
    return XpSharedPtr<IBfConfiguration>(configuration);
}

XpSharedPtr<BfEditViewCacheManager> ShellParts::CreateEditViewCache()
{
    return XpSharedPtr<BfEditViewCacheManager>(new BfEditViewCacheManager());
}

XpSharedPtr<BfStatisticsManager> ShellParts::CreateStatisticsManager()
{
    // The store asks for the screens on whichever thread first needs the
    // system facts, so they are taken here, on the main thread.
    BfScreenSizes screens;
    for (const KitScreen& screen : KitScreens()) {
        const QSize pixels = screen.geometry.size() * screen.devicePixelRatio;
        screens.emplace_back(pixels.width(), pixels.height());
    }
    BfStatisticsSources sources = BfStatisticsSources::FromSystem();
    sources.screens = [screens] { return screens; };
    return BfCreateStatisticsManager(std::move(sources));
}

XpSharedPtr<BfDisplayCmm> ShellParts::CreateDisplayCmm() { return XpSharedPtr<BfDisplayCmm>(new BfDisplayCmm()); }

void ShellParts::LoadCameraDataTable(const XpStringT<char>& path)
{
    (void)vexo_quenor::QnLoadCameraDataTable(path.GetBuffer());
}

XpSharedPtr<IBfLightboxController> ShellParts::CreateLightboxController()
{
    // Its crops are cached in the program's cache folder.
    return XpSharedPtr<IBfLightboxController>(new BcLbViewController());
}

XpSharedPtr<BcCacheManager> ShellParts::CreateThumbnailCache()
{
    return XpSharedPtr<BcCacheManager>(new BcCacheManager());
}

XpSharedPtr<IBfFolderController> ShellParts::CreateFolderController()
{
    return XpSharedPtr<IBfFolderController>(new BcFolderViewController());
}

void ShellParts::CreateBrowserModel()
{
    if (m_thumbnailBrowser) return;
    BcInstallSingletonServices();
    // Ratings the last run could not write wait to be written.
    BmTakeKeptLabelChanges();
    m_thumbnailBrowser = std::make_unique<CBcThumbnailBrowser>();
    m_rateLabelController = std::make_unique<BcRateLabelController>();
}

void ShellParts::AddBrowserModelUser(QObject* user, std::function<void()> release) const
{
    m_modelUsers.emplace_back(user, std::move(release));
}

void ShellParts::ReleaseBrowserModel()
{
    for (auto& [user, release] : std::exchange(m_modelUsers, {}))
        if (user && release) release();
    // The browser unregisters itself, so the application does not delete it again.
    m_thumbnailBrowser.reset();
    m_rateLabelController.reset();
}
