#pragma once
// What the browser benchmarks share: the application parts a browser needs
// (configuration and thumbnail cache), a private home folder so that a run
// never reads or writes the user's own settings, and a wall clock.

#include <stdlib.h>

#include <chrono>
#include <string>

#include "browser/cache/BcCacheManager.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/config/BfConfiguration.h"

class BenchBrowserParts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override
    {
        return XpSharedPtr<IBfConfiguration>(new BfConfiguration());
    }
    XpSharedPtr<BcCacheManager> CreateThumbnailCache() override
    {
        return XpSharedPtr<BcCacheManager>(new BcCacheManager());
    }
};

// Makes a fresh folder from the mkdtemp pattern (ending in "XXXXXX") and
// points HOME and the XDG folders into it; the folder, or `fallback` when
// none could be made.
inline std::string BenchPrivateHome(std::string pattern, const std::string& fallback)
{
    const std::string home = mkdtemp(pattern.data()) ? pattern : fallback;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    return home;
}

inline double BenchNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
