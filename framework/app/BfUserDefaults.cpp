/*
 * Reads and writes named truth values in the registry key, with an in-memory map of registered
 * defaults that a read consults first and passes on as its fallback.
 */
#include "framework/app/BfUserDefaults.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/data/XpRegistry.h"

namespace {

constexpr const char* kUserDefaultsKey = "UserDefaults";

std::mutex g_registeredLock;
std::map<std::string, bool>& Registered()
{
    // Built on first use, so a registration made during another file's static initialisation finds
    // a live map.
    static std::map<std::string, bool> registered;
    return registered;
}

}  // namespace

bool BfGetUserDefaultBool(const XpStringT<char>& name, bool fallback)
{
    {
        const std::lock_guard<std::mutex> lock(g_registeredLock);
        const auto found = Registered().find(name.GetBuffer());
        // A registered value outranks the caller's fallback: with true registered and false
        // passed, a key that cannot be opened gives true.
        if (found != Registered().end()) fallback = found->second;
    }
    XpRegistry* defaults = XpRegistry::Open(kUserDefaultsKey, 0, XpRegistry::kAccessRead);
    const bool value = defaults ? defaults->GetBool(name, fallback) : fallback;
    XpRegistry::Close(defaults);
    return value;
}

void BfSetUserDefaultBool(const XpStringT<char>& name, bool value)
{
    XpRegistry* defaults = XpRegistry::Open(kUserDefaultsKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (defaults) defaults->SetBool(name, value);
    XpRegistry::Close(defaults);
}

void BfRegisterUserDefaultBool(const XpStringT<char>& name, bool value)
{
    const std::lock_guard<std::mutex> lock(g_registeredLock);
    Registered()[name.GetBuffer()] = value;
}
