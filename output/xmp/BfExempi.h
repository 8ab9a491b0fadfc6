#pragma once
// exempi keeps global state (its namespace registry, its last error) that
// parsing, serialising and file updates touch, and its initialisation is not
// meant to race: every call into it goes through one lock, after one
// initialisation that is never undone (other users of the library in the
// process keep it alive too).

#include <mutex>

std::mutex& BfExempiLock();
// Initialises exempi on the first call; whether it is usable. Call with the
// lock held.
bool BfExempiReady();
