#pragma once
// The parameter pool kept across runs. "config.xml" records only how many
// sets the pool holds and reads none of them back, so the pool has a file of
// its own beside it, "ParameterPool.xml": an XML property list with the
// count under "ParameterPoolCount" and each set as the dictionary
// "ParameterPool_<n>" (n from 0). It is read once at start-up, after the
// configuration, and written whenever the pool palette changes the pool.

#include "platform/strings/XpString.h"

class BfConfiguration;

// The file's path in the preferences folder; empty when there is no such
// folder (made first when create is set).
XpStringT<char> BmParameterPoolFilePath(bool create);
// Appends the sets stored in the file to the configuration's pool, in their
// order; an entry that does not read as a set is skipped. The number added
// (0 for a missing or unreadable file). A damaged file is moved aside, and
// one that cannot be read or moved is left as it is; the user is told of
// either (XpSettleSettingsFile).
int BmLoadParameterPool(BfConfiguration* configuration, const XpStringT<char>& path);
// Writes the configuration's whole pool to the file. False when it could
// not be written.
bool BmSaveParameterPool(const BfConfiguration& configuration, const XpStringT<char>& path);
