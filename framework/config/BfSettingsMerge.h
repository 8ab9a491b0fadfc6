#pragma once
// Two running copies of the program each write "config.xml" when they quit.
// So that neither undoes the other's changes, a copy writes only the keys it
// changed since it read the file, laid over what the file holds by then (the
// key store treats its values the same way). A count and its numbered
// entries ("RegisteredApplicationCount", "RegisteredApplication_0", ...)
// change as one.

#include "platform/data/XpIniElement.h"

// Lays over the dictionary `section` of `file` every key of the same section
// of `ours` whose value differs from `base` (null: every key counts as
// changed) or that `file` lacks; the file's other keys stay. False when the
// merge could not be completed (memory ran out): `file` must then not be
// written.
bool BfMergeChangedSettings(const XpIniDict* base, const XpIniDict& ours, XpIniDict* file, const char* section);
