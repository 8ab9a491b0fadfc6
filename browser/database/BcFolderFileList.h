#pragma once
// The image files of the folder the browser shows, and the folder scan that
// finds them.
//
// The list remembers which folder it belongs to and whether that folder
// could be read, so that nobody takes one folder's files for another's: a
// new folder empties it at once, and only the scan or database of that
// folder fills it again.

#include <vector>

#include "platform/strings/XpString.h"

class BcFolderFileList {
public:
    // Replaces the list by the files of the folder; `scanned` tells whether
    // the folder could be read (an unreadable folder has an empty list).
    static void Set(const XpStringT<char>& folder, const std::vector<XpStringT<char>>& paths, bool scanned);
    // Empties the list and gives it to the folder, which has not been read yet.
    static void Reset(const XpStringT<char>& folder);
    // Empties the list and gives it to no folder (application exit).
    static void Clear();

    // A copy of the full paths, in browser list order.
    static std::vector<XpStringT<char>> Get();
    // The folder the list belongs to; empty for none.
    static XpStringT<char> GetFolder();
    // A copy of the list when it holds a completed read of exactly this
    // folder; false (and `paths` untouched) otherwise.
    static bool GetForFolder(const XpStringT<char>& folder, std::vector<XpStringT<char>>* paths);
};

// The folder's regular files (or links to them; not its sub-folders, FIFOs
// and the like), skipping names that begin with ".": with an empty
// extension list those that BcIsSupportedImageFile accepts, otherwise those
// whose extension (from the last ".", dot included) equals one of the list
// without regard to case. Full paths, in the order of
// the folder enumeration. With `keep` the result also becomes the folder
// file list. When the folder cannot be read the result is empty, the list is
// left alone and `scanned` (when given) is false.
std::vector<XpStringT<char>> BcScanFolder(const XpStringT<char>& folder, const std::vector<XpStringT<char>>& extensions,
                                          bool keep, bool* scanned = nullptr);
// BcScanFolder with an empty extension list.
std::vector<XpStringT<char>> BcScanFolderImages(const XpStringT<char>& folder, bool keep, bool* scanned = nullptr);
