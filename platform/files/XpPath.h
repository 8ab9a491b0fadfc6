#pragma once
// Paths and special folders. Paths are POSIX paths in UTF-8 with "/" as
// separator; the text functions never touch the file system.

#include "platform/strings/XpString.h"

// The text from the last "." after the last "/", dot included; empty when
// there is none.
XpStringT<char> XpGetFileExtension(const XpStringT<char>& path);
// The text after the last "/", trailing "/" ignored.
XpStringT<char> XpGetFileName(const XpStringT<char>& path);
// Fills those of folder (up to and including the last "/"), title and
// extension (dot included) that are not null.
void XpSplitPath(const XpStringT<char>& path, XpStringT<char>* folder, XpStringT<char>* title,
                 XpStringT<char>* extension);
XpStringT<char> XpGetDirectoryPath(const XpStringT<char>& path);
XpStringT<char> XpGetFileTitle(const XpStringT<char>& path);
// folder + "/" (unless empty or already there) + name without one leading "/".
XpStringT<char> XpJoinPath(const XpStringT<char>& folder, const XpStringT<char>& name);
bool XpIsBareName(const XpStringT<char>& path);
bool XpIsHiddenPath(const XpStringT<char>& path);
XpStringT<char> XpGetPathSeparator();
XpStringT<char> XpGetFinderPathSeparator();
void XpRemoveTrailingSeparator(XpStringT<char>& path);
void XpAddTrailingSeparator(XpStringT<char>& path);
// Every "/" becomes ":" and every ":" becomes "/".
XpStringT<char> XpSwapPathSeparators(const XpStringT<char>& path);

// Numbers of XpGetSpecialFolder.
enum : int {
    kXpFolderTemporary = 0,    // the user's private temporary folder
    kXpFolderPictures = 1,
    kXpFolderMovies = 2,
    kXpFolderMusic = 3,
    kXpFolderHome = 4,         // any number without a folder of its own
    kXpFolderDesktop = 5,
    kXpFolderPreferences = 10, // $XDG_CONFIG_HOME/Tavrin
    kXpFolderResources = 11,   // the folder XpGetResourcePath finds resources in
    kXpFolderApplication = 12, // the folder of the running program
    kXpFolderCache = 13,       // $XDG_CACHE_HOME/Tavrin (default ~/.cache/Tavrin)
};

// The folder for a number (above); with create, a missing folder is created
// (not for 11 and 12). Empty when it cannot be had.
XpStringT<char> XpGetSpecialFolder(int id, bool create);
// The full path of a resource file: $TAVRIN_RESOURCES, then
// <program folder>/../share/tavrin, then the source tree's resources/ for
// builds that are not installed. Only the name's last component counts.
// Empty when no such file exists.
XpStringT<char> XpGetResourcePath(const XpStringT<char>& name);

// Finder paths are the POSIX paths on this platform: an existing item's path
// is its own Finder path, and its Finder name its file name.
XpStringT<char> XpPosixPathToHfsPath(const XpStringT<char>& path);
XpStringT<char> XpHfsPathToPosixPath(const XpStringT<char>& path);
XpStringT<char> XpGetFinderFileName(const XpStringT<char>& path);

// A path that begins with one of the user folders (Pictures, Movies, Music,
// home, Desktop) gets that folder's own spelling. File systems here are
// case-sensitive, so prefixes compare exactly.
XpStringT<char> XpNormalizeUserFolderPath(const XpStringT<char>& path);
