// Settings files this program keeps (the key store, the configuration) are
// never written over when they are damaged: the damaged file is first moved
// aside under a new name beside it, so whatever it still holds can be
// recovered by hand, and the user is told once where it went.
#pragma once

#include <functional>

#include "platform/strings/XpString.h"

// Renames the file to "<path>.damaged-YYYYMMDD-HHMMSS" (local time of
// XpDateTime::GetCurrentTime; "-2", "-3"... appended when that name is
// taken), never replacing another file. Returns the new path, empty when the
// file could not be moved (it is then left where it is). A successful move is
// reported to the listener below.
XpStringT<char> XpSetAsideDamagedFile(const XpStringT<char>& path);

// Who tells the user: called once for every file moved aside, on the thread
// that moved it. Moves made while no listener is set are kept and handed to
// the next listener as soon as it is set. An empty function removes it.
using XpSetAsideListener = std::function<void(const XpStringT<char>& path, const XpStringT<char>& keptAs)>;
void XpSetSetAsideListener(XpSetAsideListener listener);
