// The general pasteboard: typed blocks of bytes shared between documents and
// programs. The user interface installs the desktop's clipboard behind this
// interface; without one installed there is no pasteboard and every request
// for data finds none.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files/XpMemoryFile.h"
#include "platform/strings/XpString.h"

class XpPasteboard {
public:
    virtual ~XpPasteboard();

    // The first of the types that the pasteboard offers, or the empty text.
    virtual XpStringT<char> AvailableType(const std::vector<XpStringT<char>>& types) = 0;
    // Replaces *out by the bytes held for the type; false when there are none.
    virtual bool GetData(const XpStringT<char>& type, XpMemoryFile* out) = 0;
    // Empties the pasteboard and announces that it will hold data of the type.
    virtual void DeclareType(const XpStringT<char>& type) = 0;
    // Stores the bytes for a declared type; false when they cannot be kept.
    virtual bool SetData(const XpStringT<char>& type, const void* bytes, uint64_t size) = 0;
};

// The process's general pasteboard, or null when none is installed.
XpPasteboard* XpGetGeneralPasteboard();
// Installs the general pasteboard (not owned; null removes it) and returns
// the one installed before. Install before other threads use it.
XpPasteboard* XpSetGeneralPasteboard(XpPasteboard* pasteboard);
