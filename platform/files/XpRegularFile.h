#pragma once
// Opening what a user's folder or a request names for reading, safely.

#include <sys/stat.h>

#include <cstdio>

// Opens a file for reading, but only a regular file (links are followed
// unless extraFlags holds O_NOFOLLOW). A FIFO, socket, device or folder is
// refused (-1, errno ENXIO) without ever waiting: the open is non-blocking
// (a FIFO without a writer opens at once) and the type is checked on the
// open descriptor, so nothing can be swapped in between; blocking mode is
// back on the descriptor returned. Every file the program reads from a
// user's folder or a request goes through here, so that a FIFO dropped in
// among pictures can never hang a thread.
int XpOpenRegularFile(const char* path, int extraFlags = 0);
// The same as a stdio stream in a read mode ("r", "rb"); null and errno as
// above.
std::FILE* XpOpenRegularFileStream(const char* path, const char* mode = "rb");
// Whether the descriptor is open on a regular file.
bool XpIsRegularFileDescriptor(int fd);
// Whether the path names a regular file. Links are followed unless followLinks
// is false (a link itself is then no regular file). When it is one and status
// is given, status receives what stat (or lstat) found.
bool XpIsRegularFile(const char* path, bool followLinks = true, struct stat* status = nullptr);
