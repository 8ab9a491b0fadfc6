#pragma once
// Replacing a file whole: the bytes go to a temporary file in the target's
// folder, are flushed and renamed over the target. On failure the temporary
// file is removed and the target keeps what it held.

#include <cstdint>
#include <string>

// Returns 0, or the errno of the step that failed.
int32_t BfReplaceFileContents(const std::string& path, const std::string& bytes);
