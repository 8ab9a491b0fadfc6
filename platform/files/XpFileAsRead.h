#pragma once
// Whether a path still names the file a rewrite read: a program that
// rewrites a user's file from what it read must not replace a version that
// another program saved meanwhile, nor a file put in its place.

#include <sys/stat.h>

#include <cstdint>
#include <string>

// The same file (device and inode) with the same size, modification time and
// status-change time, as two looks at it saw it. The change time cannot be set
// back: an edit in place that keeps the size and puts the modification time
// back still shows in it.
bool XpIsSameFileAsRead(const struct stat& read, const struct stat& now);

// The same file with the same contents, whatever happened to its name: a
// rename changes the status-change time, so only the device, inode, size and
// modification time are compared. For a file this program itself moved or
// renamed since it looked; everywhere else XpIsSameFileAsRead holds.
bool XpIsSameFileRenamed(const struct stat& read, const struct stat& now);

// The name under which the file a look at `path` saw (`read`) now stands in
// that path's folder, unchanged, when another program renamed it there; empty
// when it is not there (deleted, moved elsewhere, or rewritten since).
std::string XpFindFileRenamed(const char* path, const struct stat& read);

// What a writer saw of the file it is to replace: the file (links followed)
// as it stood when it was read, or that nothing stood there.
struct XpFileAsRead {
    bool exists = false;
    struct stat status = {};
    // The file stands for its name only: an empty file made to reserve an output name, or a
    // file the user agreed to have an output replace. Should another program remove it, a
    // writer loses nothing by writing there: the name is free again (a file another program
    // puts there is never replaced).
    bool nameOnly = false;
};

// The file at path as it stands now (links followed); one that does not exist
// when nothing is there, or what is there cannot be looked at.
XpFileAsRead XpLookAtFile(const char* path);

// kXpFileOK while path names the file that `read` describes, unchanged;
// kXpFileErrChanged when another file or other contents stand there,
// kXpFileErrNotFound when nothing does (or another file status). What changes
// between this look and a rename right after it is not seen: that is a
// moment, not a rewrite.
int32_t XpCheckFileAsRead(const char* path, const struct stat& read);

// The same for an XpFileAsRead: read as absent, kXpFileOK while nothing is
// there and kXpFileErrChanged once something is.
int32_t XpCheckFileAsRead(const char* path, const XpFileAsRead& read);
