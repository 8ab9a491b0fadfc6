#pragma once
// The versions asked for by hand-over requests: a request to open a raw file
// may name the stored development version to show. The request writes the
// path's entry; the raw reader takes it (and so removes it) when it reads
// that path and makes that version the picture's current one. Paths compare
// exactly. Any thread.

#include <cstdint>

#include "platform/strings/XpString.h"

// Sets (or replaces) the path's version.
void BfSetHandOverVersion(const XpStringT<char>& path, int32_t version);
// Removes the path's entry, if any.
void BfRemoveHandOverVersion(const XpStringT<char>& path);
// Takes and removes the path's entry: false when there was none.
bool BfTakeHandOverVersion(const XpStringT<char>& path, int32_t* version);
