/*
 * Keeps one process-wide map from names to builder functions, which registrations fill and
 * KitBuild looks up.
 */
#include "ui/kit/KitBuilders.h"

#include <map>

namespace {

// Filled by static registrations, so made on first use.
std::map<std::string, KitBuilder>& Builders()
{
    static std::map<std::string, KitBuilder> builders;
    return builders;
}

}  // namespace

bool KitRegisterBuilder(const std::string& name, KitBuilder builder)
{
    Builders()[name] = std::move(builder);
    return true;
}

void KitUnregisterBuilder(const std::string& name) { Builders().erase(name); }

bool KitHasBuilder(const std::string& name) { return Builders().count(name) != 0; }

QWidget* KitBuild(const std::string& name, QObject* owner)
{
    const auto found = Builders().find(name);
    // A registered but empty function counts as no builder; calling it would throw
    // std::bad_function_call.
    if (found == Builders().end() || !found->second) return nullptr;
    return found->second(owner);
}
