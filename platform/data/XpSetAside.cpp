#include "platform/data/XpSetAside.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"

namespace {

// Enough tries for any number of damaged files within one second.
constexpr int kNameAttempts = 100;

struct SetAsideState {
    std::mutex lock;
    XpSetAsideListener listener;
    // Moves no listener has heard of yet.
    std::vector<std::pair<XpStringT<char>, XpStringT<char>>> pending;
};

SetAsideState& State()
{
    static SetAsideState state;
    return state;
}

std::string DateSuffix()
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const XpDateTime now = XpDateTime::GetCurrentTime();
    if (!now.GetDateTimeParts(&year, &month, &day, &hour, &minute, &second, nullptr)) return "damaged";
    char text[48];
    std::snprintf(text, sizeof text, "damaged-%04d%02d%02d-%02d%02d%02d", year, month, day, hour, minute, second);
    return text;
}

void Report(const XpStringT<char>& path, const XpStringT<char>& keptAs)
{
    XpSetAsideListener listener;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (!State().listener) {
            State().pending.emplace_back(path, keptAs);
            return;
        }
        listener = State().listener;
    }
    listener(path, keptAs);
}

}  // namespace

XpStringT<char> XpSetAsideDamagedFile(const XpStringT<char>& path)
{
    if (path.IsEmpty() || !XpFileExists(path)) return {};
    const std::string base = std::string(path.GetBuffer()) + "." + DateSuffix();
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        struct stat taken = {};
        if (::lstat(name.c_str(), &taken) == 0) continue;
        // The move never replaces a file that took the name meanwhile.
        const XpStringT<char> keptAs(name.c_str());
        if (XpFileManagerMove(path, keptAs) == kXpFileOK) {
            Report(path, keptAs);
            return keptAs;
        }
        if (::lstat(name.c_str(), &taken) != 0) return {};
    }
    return {};
}

void XpSetSetAsideListener(XpSetAsideListener listener)
{
    std::vector<std::pair<XpStringT<char>, XpStringT<char>>> pending;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().listener = listener;
        if (listener) pending.swap(State().pending);
    }
    for (const auto& [path, keptAs] : pending) listener(path, keptAs);
}
