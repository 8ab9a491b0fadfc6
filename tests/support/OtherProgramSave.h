#pragma once
// Another program saving a file the program under test has read: by a new
// file renamed over it, or in place (the same inode), with another size, or
// with the same size and its modification time put back as it was.

#include <string>

namespace tavrin::fixture {

enum class OtherSave {
    kRenameOver,        // a new file renamed over it (or made where there was none)
    kInPlace,           // rewritten in place: other bytes, other size
    kInPlaceDateKept,   // rewritten in place: the same size, the modification time put back
};

const char* OtherSaveName(OtherSave how);

// Saves version at path as another program would. For kInPlaceDateKept the
// version is cut or padded to the file's size. An in-place save waits first
// until the system's clock has moved past the file's status-change time, so
// that the save shows there however fast it follows the last change.
void SaveAsAnotherProgram(const std::string& path, const std::string& version, OtherSave how);

// Waits until the system's clock has moved past the status-change time of the file at path (a
// change made then shows in that time); returns at once when there is no file.
void WaitPastChangeTime(const std::string& path);

}  // namespace tavrin::fixture
