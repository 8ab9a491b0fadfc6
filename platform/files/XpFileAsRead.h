#pragma once
// Whether a path still names the file a rewrite read: a program that
// rewrites a user's file from what it read must not replace a version that
// another program saved meanwhile, nor a file put in its place.

#include <sys/stat.h>

#include <cstdint>

// The same file (device and inode) with the same size and modification
// time, as two looks at it saw it.
bool XpIsSameFileAsRead(const struct stat& read, const struct stat& now);

// kXpFileOK while path names the file that `read` describes, unchanged;
// kXpFileErrChanged when another file or other contents stand there,
// kXpFileErrNotFound when nothing does (or another file status). What changes
// between this look and a rename right after it is not seen: that is a
// moment, not a rewrite.
int32_t XpCheckFileAsRead(const char* path, const struct stat& read);
