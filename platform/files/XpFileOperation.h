// Copying or moving a list of files into a folder.
//
// There is no Finder here to hand the whole list to: the useFinder variant
// runs the same plain file operations (a rename, else a copy that is flushed
// and checked before the source is removed), keeps the Finder variant's
// statuses (0x8113 for a failed copy, 0x8114 for a failed move) and, like the
// Finder request, does not report progress.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/files/XpFileUtil.h"
#include "platform/strings/XpString.h"

class XpFileOperation {
public:
    // Each source goes to the folder under its own name. An existing item is
    // never replaced; the first failing item ends the operation with its
    // status and the items before it stay copied or moved. The observer is
    // handed on and never called.
    template <typename List>
    static int32_t CopyFiles(const List& sources, const XpStringT<char>& folder, bool useFinder,
                             IXpFileOpProgressObserver* observer)
    {
        return Transfer(std::vector<XpStringT<char>>(std::begin(sources), std::end(sources)), folder, useFinder,
                        observer, true);
    }

    // As CopyFiles. Moving an item into the folder it is already in leaves it
    // where it is and counts as done.
    template <typename List>
    static int32_t MoveFiles(const List& sources, const XpStringT<char>& folder, bool useFinder,
                             IXpFileOpProgressObserver* observer)
    {
        return Transfer(std::vector<XpStringT<char>>(std::begin(sources), std::end(sources)), folder, useFinder,
                        observer, false);
    }

private:
    static int32_t Transfer(const std::vector<XpStringT<char>>& sources, const XpStringT<char>& folder,
                            bool useFinder, IXpFileOpProgressObserver* observer, bool copy);
};
