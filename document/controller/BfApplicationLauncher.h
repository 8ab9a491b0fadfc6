#pragma once
// Opening a file with a chosen application, as a desktop does: the program
// is started directly (no shell ever parses the path), with the file's path
// as its one argument, exactly as given.

#include "platform/strings/XpString.h"

// Starts program with file as argv[1]. 0 when it started; 0x8105 when
// program is not an executable file; otherwise the file status of the
// reason it could not be started. With exitStatus the call waits until the
// program has ended and stores its exit code (128 + the signal number when a
// signal ended it); without, the program runs on by itself and is reaped in
// the background when it ends.
int32_t BfStartApplication(const XpStringT<char>& program, const XpStringT<char>& file,
                           int* exitStatus = nullptr);
