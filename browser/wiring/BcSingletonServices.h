#pragma once
// The production wiring of the browser's collaborators: each accessor
// answers the process-wide object of its kind (the folder database, the two
// loaders, the label store and the application's thumbnail cache). The
// program installs it once at start-up, before it makes a browser.

#include "browser/core/BcBrowserServices.h"

class BcSingletonServices : public IBcBrowserServices {
public:
    IBcFolderDatabase* GetFolderDatabase() override;
    void DeleteFolderDatabase() override;
    IBcPropertyLoader* GetPropertyLoader() override;
    void DeletePropertyLoader() override;
    IBcThumbnailLoader* StartThumbnailLoader() override;
    IBcThumbnailLoader* GetThumbnailLoader() override;
    void StopThumbnailLoader() override;
    IBcLabelStore* GetLabelStore() override;
    void DeleteLabelStore() override;
    // The application's thumbnail cache; null without an application.
    IBcThumbnailCache* GetThumbnailCache() override;
    // The application's lightbox controller; null without one.
    IBcLightboxLink* GetLightbox() override;
};

// Installs one BcSingletonServices for the process (again: no change).
void BcInstallSingletonServices();
