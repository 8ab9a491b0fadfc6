#pragma once
// What the file utilities' files share: walking and removing trees, the
// identity a moved item is compared by, the copy a move is made of and the
// move the Trash is reached by. Internal to platform/files.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/strings/XpString.h"

namespace xpfiles {

inline const char* native(const XpStringT<char>& path) { return path.GetBuffer(); }

// Folder trees deeper than this are not walked (a guard against runaway
// recursion, far beyond any real tree).
constexpr int kMaxDepth = 256;

bool exists(const std::string& path);

// The names in a folder, "." and ".." left out; false when it cannot be read.
bool listFolder(const std::string& folder, std::vector<std::string>& names);

// Removes an item and everything below it without following links.
bool removeTree(const std::string& path, int depth);

// Writes all of a block, resuming after interruptions and short writes.
bool writeAll(int fd, const char* data, size_t size);

// What a moved item was when it was copied (its lstat): its source goes only
// while it is still that item (XpIsSameFileAsRead: the same file, unchanged),
// never a version another program saved in its place meanwhile.
using CopiedItems = std::map<std::string, struct stat>;

// Copies an item and everything in it; for a move (the source is removed
// afterwards) every copied file reads back equal and everything is on disk,
// and what each item but a folder was when copied is noted in copied.
bool copyItem(const std::string& source, const std::string& destination, bool move, int depth,
              CopiedItems* copied = nullptr);

// True when the destination would lie inside the source folder (a copy
// into itself never ends).
bool insideSource(const std::string& source, const std::string& destination);

enum class MoveResult {
    Moved,
    Failed,      // nothing changed
    PartlyMoved  // the destination is complete; part of the source stayed
};

// Move of a file or folder: a rename, else (across file systems) a copy that
// is flushed and checked byte for byte, and only then the removal of the
// source, item by item while each is still what was copied. A removal that
// fails before removing anything takes the copy back; one that fails part
// way keeps the complete copy, so that every item is whole in at least one
// place. *changed tells that the removal stopped at an item someone changed
// or added once it was copied.
MoveResult moveItem(const std::string& source, const std::string& destination, bool* changed);

} // namespace xpfiles
