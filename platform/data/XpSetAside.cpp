#include "platform/data/XpSetAside.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/data/XpDateTime.h"
#include "platform/data/XpIniElement.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpLockFile.h"

namespace {

// Enough tries for any number of damaged files within one second.
constexpr int kNameAttempts = 100;

// Another copy holds a settings lock only while it reads and writes a small
// file: held this long, it is stopped or stuck.
constexpr int64_t kSettingsLockWaitMs = 5000;
std::atomic<int64_t> g_settingsLockWaitMs{kSettingsLockWaitMs};
std::atomic<void (*)()> g_settingsLockWaitBegins{nullptr};
// When the waits end at the latest (steady-clock milliseconds); 0: no bound.
std::atomic<int64_t> g_settingsLockWaitBound{0};
// The longest wait on this thread; negative: no cap.
thread_local int64_t t_settingsLockWaitCapMs = -1;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct NoticeState {
    std::mutex lock;
    XpSettingsFileListener listener;
    // Notices no listener has heard of yet.
    std::vector<XpSettingsFileNotice> pending;
    // Files told of (other than set aside) while the listener is set.
    std::set<std::string> told;
    // Lock files held past the wait, not had since.
    std::set<std::string> heldOut;
};

NoticeState& State()
{
    static NoticeState state;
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

}  // namespace

void XpTellSettingsFile(const XpSettingsFileNotice& notice)
{
    // Passing want (memory, descriptors) says nothing about the file.
    if (notice.status == kXpFileMemoryAllocFailed || notice.status == kXpFileErrTooManyOpen) return;
    XpSettingsFileListener listener;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (notice.kind != XpSettingsFileNotice::kSetAside && !State().told.insert(notice.path.GetBuffer()).second)
            return;
        if (!State().listener) {
            State().pending.push_back(notice);
            return;
        }
        listener = State().listener;
    }
    listener(notice);
}

XpStringT<char> XpSetAsideDamagedFile(const XpStringT<char>& path, bool tell)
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
            if (tell) XpTellSettingsFile({XpSettingsFileNotice::kSetAside, path, keptAs, 0});
            return keptAs;
        }
        if (::lstat(name.c_str(), &taken) != 0) return {};
    }
    return {};
}

bool XpSettleSettingsFile(const XpStringT<char>& path, int32_t status)
{
    if (status == kXpIniOK || status == kXpFileErrNotFound) return true;
    if (status == kXpIniErrBadDocument) {
        // A folder has no bytes to keep and is not moved.
        if (!XpFileExists(path)) status = kXpFileErrBadState;
        else if (!XpSetAsideDamagedFile(path).IsEmpty()) return true;
    }
    XpTellSettingsFile({XpSettingsFileNotice::kUnusable, path, {}, status});
    return false;
}

int32_t XpLockSettingsFile(XpLockFile* lock, const XpStringT<char>& path, const XpStringT<char>& lockPath)
{
    XpLockFile::Options options;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        // Held out once: a stuck copy does not hold every later save as long.
        options.waitMs = State().heldOut.count(lockPath.GetBuffer()) ? 0 : g_settingsLockWaitMs.load();
    }
    if (const int64_t bound = g_settingsLockWaitBound.load(); bound != 0)
        options.waitMs = std::min(options.waitMs, std::max<int64_t>(bound - SteadyMs(), 0));
    const bool capped = t_settingsLockWaitCapMs >= 0 && t_settingsLockWaitCapMs < options.waitMs;
    if (capped) options.waitMs = t_settingsLockWaitCapMs;
    options.waitBegins = g_settingsLockWaitBegins.load();
    const int32_t status = lock->Acquire(lockPath, options);
    // Held no longer than the cap, the lock may belong to a copy that is
    // only writing: nothing is said of it yet.
    if (capped && status == kXpFileErrInUse) return status;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (status == kXpFileErrInUse)
            State().heldOut.insert(lockPath.GetBuffer());
        else
            State().heldOut.erase(lockPath.GetBuffer());
    }
    if (status == kXpFileErrInUse) XpTellSettingsFile({XpSettingsFileNotice::kHeld, path, lockPath, status});
    return status;
}

void XpSetSettingsLockWait(int64_t milliseconds, void (*waitBegins)())
{
    g_settingsLockWaitMs.store(milliseconds < 0 ? kSettingsLockWaitMs : milliseconds);
    g_settingsLockWaitBegins.store(waitBegins);
}

void XpBoundSettingsLockWaits()
{
    // Never 0, which means "no bound".
    g_settingsLockWaitBound.store(std::max<int64_t>(SteadyMs() + g_settingsLockWaitMs.load(), 1));
}

void XpLiftSettingsLockWaitBound() { g_settingsLockWaitBound.store(0); }

void XpCapSettingsLockWaitsOnThisThread(int64_t milliseconds) { t_settingsLockWaitCapMs = milliseconds; }

void XpSetSettingsFileListener(XpSettingsFileListener listener)
{
    std::vector<XpSettingsFileNotice> pending;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().listener = listener;
        if (listener)
            pending.swap(State().pending);
        else
            State().told.clear();
    }
    for (const XpSettingsFileNotice& notice : pending) listener(notice);
}
