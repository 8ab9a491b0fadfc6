/*
 * Holds the installed services in one atomic pointer; while it is null, callers share an object
 * whose accessors answer null.
 */
#include "browser/core/BcBrowserServices.h"

#include <atomic>

namespace {

IBcBrowserServices g_none;
std::atomic<IBcBrowserServices*> g_services{nullptr};

}  // namespace

void BcSetBrowserServices(IBcBrowserServices* services) { g_services.store(services); }

IBcBrowserServices& BcGetBrowserServices()
{
    IBcBrowserServices* services = g_services.load();
    return services ? *services : g_none;
}
