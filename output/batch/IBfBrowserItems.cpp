/*
 * Cross-casts the registered thumbnail browser at run time; a null browser simply casts to null.
 */
#include "output/batch/IBfBrowserItems.h"

#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"

IBfBrowserItems* BfGetBrowserItems()
{
    if (!BfIsApplicationCreated())
        return nullptr;
    return dynamic_cast<IBfBrowserItems*>(BfGetThumbnailBrowser());
}
