#pragma once
// The statistics file: one XML property list whose root dictionary holds the
// product and system facts (strings), the counters (integers, under their
// names) and the per-name maps (dictionaries of name -> integer).
//
// Every writer reads the whole file, changes its keys and replaces the file
// atomically, so the file always holds the latest value of every key written
// and a write never loses the others. No function reports a failure; a file
// that is missing, empty or no property list reads as holding nothing.
// Nothing here locks: the statistics manager serialises every call.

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
// Sets the changed counters and per-name entries in one write. The counters
// start a new file when it cannot be read; the per-name entries are set only
// into a file that could be read (a map's dictionary is made when missing).
void BfStatisticsFileWriteChanges(const XpStringT<char>& path, const BfStatisticsChanges& changes);

// The reset at start: unless the file's "INSTALLEDDATE" equals installedDate
// exactly (an empty installedDate never does), the file is deleted and an
// empty one is put in its place. Returns whether it was reset.
bool BfResetStatisticsFileIfReinstalled(const XpStringT<char>& path, const XpStringT<char>& installedDate);
