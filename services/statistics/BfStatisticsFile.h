#pragma once
// The statistics file: one XML property list whose root dictionary holds the
// product and system facts (strings), the counters (integers, under their
// names) and the per-name maps (dictionaries of name -> integer).
//
// Every writer takes the lock file beside it ("<file>.lock", as the settings
// files are written), reads the whole file, changes its keys and replaces the
// file atomically, so that copies of the program writing at once keep each
// other's values and counts. A damaged file (no property list) is moved aside
// under a new name and the user told (XpSetAside.h), as a damaged settings
// file is; one that cannot be read is not written over. Readers read without
// the lock (a file is always replaced whole); a file that is missing, empty
// or no property list reads as holding nothing.

#include <array>
#include <cstdint>
#include <map>

#include "framework/app/BfStatisticsManager.h"
#include "platform/strings/XpString.h"

inline constexpr const char* kBfStatisticsFileName = "TAVStatisticsInfo.plist";

// The program's per-user data folder: $XDG_DATA_HOME/Tavrin (an absolute
// XDG_DATA_HOME only), else ~/.local/share/Tavrin. Not created here.
XpStringT<char> BfGetServicesDataFolder();

bool BfStatisticsFileReadString(const XpStringT<char>& path, const char* key, XpStringT<char>* out);
// Creates the file's folder when it is missing.
void BfStatisticsFileWriteString(const XpStringT<char>& path, const char* key, const XpStringT<char>& value);

// Integer values only; a stored value outside 32 bits reads as the nearest end.
bool BfStatisticsFileReadCount(const XpStringT<char>& path, int32_t key, int32_t* out);
// Every counter with an integer value in the file replaces the one given.
void BfStatisticsFileReadCounts(const XpStringT<char>& path,
                                std::array<int32_t, kStatisticsInfoKeyCount>* counters);

// Adds the entries of the map's dictionary whose values are integers or
// strings (read as their leading decimal number) to the map; names already
// in it keep their value.
void BfStatisticsFileReadNamedCounts(const XpStringT<char>& path, int32_t index,
                                     std::map<XpStringT<char>, int32_t>* map);
// Adds the growth of the counters and per-name entries to the file's in one
// write (a map's dictionary is made when missing). False when nothing could
// be written: the lock held too long by another copy, a file that cannot be
// read or written.
bool BfStatisticsFileWriteChanges(const XpStringT<char>& path, const BfStatisticsChanges& changes);

// The reset at start: unless the file's "INSTALLEDDATE" equals installedDate
// exactly (an empty installedDate never does), the file is deleted and an
// empty one is put in its place, under the lock file. Returns whether it was
// reset.
bool BfResetStatisticsFileIfReinstalled(const XpStringT<char>& path, const XpStringT<char>& installedDate);
