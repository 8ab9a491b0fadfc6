/*
 * Keeps a process-wide map from path text to version number behind one mutex. An entry lives from
 * the set until a take or a remove erases it; a second set for the same path overwrites the
 * number.
 */
#include "document/readers/BfHandOverVersions.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
// Call with g_lock held: the reference returned is to the shared map itself.
std::map<std::string, int32_t>& Versions()
{
    static std::map<std::string, int32_t> versions;
    return versions;
}

}  // namespace

void BfSetHandOverVersion(const XpStringT<char>& path, int32_t version)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    Versions()[path.GetBuffer()] = version;
}

void BfRemoveHandOverVersion(const XpStringT<char>& path)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    Versions().erase(path.GetBuffer());
}

bool BfTakeHandOverVersion(const XpStringT<char>& path, int32_t* version)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    // Finding and erasing under one lock lets just one of two competing takers get the entry.
    const auto found = Versions().find(path.GetBuffer());
    if (found == Versions().end()) return false;
    // A null pointer skips the copy, but the entry is still consumed.
    if (version) *version = found->second;
    Versions().erase(found);
    return true;
}
