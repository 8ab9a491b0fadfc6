// Settings files this program keeps (the key store, the configuration, the
// parameter pool) are never written over when they are damaged: the damaged
// file is first moved aside under a new name beside it, so whatever it still
// holds can be recovered by hand. What cannot be moved aside or read, and a
// settings lock file another copy holds too long, is left as it is. The user
// is told of each through one listener.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/strings/XpString.h"

class XpLockFile;

// What the user is told about a settings file.
struct XpSettingsFileNotice {
    enum Kind : int32_t {
        kSetAside,  // damaged: moved to `other`; fresh settings take its place
        kUnusable,  // could not be read or moved aside (`status`); left as it is
        kNotSaved,  // could not be written (`status`)
        kHeld,      // another copy held its lock file `other` past the wait
    };
    Kind kind = kSetAside;
    XpStringT<char> path;
    XpStringT<char> other;
    int32_t status = 0;
};

// Renames the file to "<path>.damaged-YYYYMMDD-HHMMSS" (local time of
// XpDateTime::GetCurrentTime; "-2", "-3"... appended when that name is
// taken), never replacing another file. Returns the new path, empty when the
// file could not be moved (it is then left where it is). A successful move is
// told (kSetAside) unless `tell` is false: the caller tells it in its own words.
XpStringT<char> XpSetAsideDamagedFile(const XpStringT<char>& path, bool tell = true);

// After a settings file was read with `status` (XpIniDict::Load): a damaged
// one (no property list, no regular file) is moved aside; one that cannot
// be moved aside (a folder in its place) or read is told (kUnusable, with
// kXpFileErrBadState for what is no file). True when the file may be
// written now: it read, is missing, or was moved aside.
bool XpSettleSettingsFile(const XpStringT<char>& path, int32_t status);

// Takes the lock file that copies of the program hold while they read and
// write the settings file `path`, waiting a few seconds. Held past that:
// kXpFileErrInUse, told (kHeld), and until it is had again later calls only
// try. Otherwise what XpLockFile::Acquire returns.
int32_t XpLockSettingsFile(XpLockFile* lock, const XpStringT<char>& path, const XpStringT<char>& lockPath);
// Tests: the wait (negative: the usual one) and a function called when a
// wait begins.
void XpSetSettingsLockWait(int64_t milliseconds, void (*waitBegins)() = nullptr);
// Start-up, before the window shows: every wait above that begins until the
// bound is lifted ends one usual wait from now at the latest, so that a
// copy stuck holding several of the files costs one wait, not one a file.
// A file given up on is told as ever.
void XpBoundSettingsLockWaits();
void XpLiftSettingsLockWaitBound();
// The window's thread while the window is up: its waits above last at most
// `milliseconds` (negative: no cap). A wait the cap ended is not a copy
// held out: it is neither told nor remembered, and the caller keeps what it
// would have written for a later try (quit lifts the cap and waits once).
void XpCapSettingsLockWaitsOnThisThread(int64_t milliseconds);

// Tells the listener. A file that is not set aside is told once while the
// listener is set: later notices of the same path say nothing new. Running
// out of memory or descriptors, which says nothing about the file, is not
// told.
void XpTellSettingsFile(const XpSettingsFileNotice& notice);

// Who tells the user: called for every notice, on the thread that made it.
// Notices made while no listener is set are kept and handed to the next
// listener as soon as it is set. An empty function removes it.
using XpSettingsFileListener = std::function<void(const XpSettingsFileNotice& notice)>;
void XpSetSettingsFileListener(XpSettingsFileListener listener);
