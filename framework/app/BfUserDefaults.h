#pragma once
// The user's defaults: named truth values that remember a user's choices
// between runs (remembered prompt answers, one-time searches), kept in the
// preferences store beside the registry keys. Registered defaults stand in
// for values the user never stored; they live for the run only.

#include "platform/strings/XpString.h"

// The stored value; else the registered default; else the fallback.
bool BfGetUserDefaultBool(const XpStringT<char>& name, bool fallback);
// Stores the value and makes the store durable.
void BfSetUserDefaultBool(const XpStringT<char>& name, bool value);
// Registers the value a name has while nothing is stored for it (a later
// registration of the same name replaces it). Any thread.
void BfRegisterUserDefaultBool(const XpStringT<char>& name, bool value);
