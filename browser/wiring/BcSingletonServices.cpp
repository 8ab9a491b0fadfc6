/*
 * Connects the browser to its collaborators by forwarding each virtual call to a static accessor
 * or a free function of the real provider. The class has no fields, so every answer is looked up
 * at the time of the call.
 */
#include "browser/wiring/BcSingletonServices.h"

#include "browser/cache/BcCacheManager.h"
#include "browser/database/BfDBManager.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/loaders/BcThumbnailLoader.h"
#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "framework/app/BfApplication.h"

IBcFolderDatabase* BcSingletonServices::GetFolderDatabase() { return BfDBManager::GetInstance(); }

void BcSingletonServices::DeleteFolderDatabase() { BfDBManager::DeleteInstance(); }

IBcPropertyLoader* BcSingletonServices::GetPropertyLoader() { return CBcThumbnailPropertyLoader::GetInstance(); }

void BcSingletonServices::DeletePropertyLoader() { CBcThumbnailPropertyLoader::DeleteInstance(); }

IBcThumbnailLoader* BcSingletonServices::StartThumbnailLoader() { return BcThumbnailLoader::Start(); }

IBcThumbnailLoader* BcSingletonServices::GetThumbnailLoader() { return BcThumbnailLoader::GetLoader(); }

void BcSingletonServices::StopThumbnailLoader() { BcThumbnailLoader::Stop(); }

IBcLabelStore* BcSingletonServices::GetLabelStore() { return BcLabelStore::GetInstance(); }

void BcSingletonServices::DeleteLabelStore() { BcLabelStore::DeleteInstance(); }

IBcThumbnailCache* BcSingletonServices::GetThumbnailCache()
{
    // The application is tested before its cache is asked for, so callers must be ready for null
    // and work without a cache.
    return BfIsApplicationCreated() ? BfGetThumbnailCacheManager() : nullptr;
}

void BcInstallSingletonServices()
{
    // A function-local static outlives this call, so the address handed over stays valid; a second
    // call passes the same address.
    static BcSingletonServices services;
    BcSetBrowserServices(&services);
}

IBcLightboxLink* BcSingletonServices::GetLightbox() { return BcGetLbViewController(); }
