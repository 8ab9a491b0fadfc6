// The two application services the development-parameter code calls: a text
// from the string table and the modal message dialog. By default they are the
// framework's own (the application's string table and its message dialog, which
// answers at once without a user interface); tests install their own to record
// what the code asks for.
#pragma once

#include <cstdint>

#include "platform/strings/XpString.h"

struct BfDevelopmentServices {
    // The string table's text of a key; empty when the key is unknown.
    XpStringT<char> (*getString)(const XpStringT<char>& key) = nullptr;
    // Shows the text of the key in a modal dialog of the prompt type and
    // answers the pressed button.
    int32_t (*showMessageDialog)(int32_t promptType, const XpStringT<char>& textKey) = nullptr;
};

// Replaces the installed services (a null one means the framework's own).
// Install before other threads use parameter sets.
void BfSetDevelopmentServices(const BfDevelopmentServices& services);

XpStringT<char> BfDevelopmentGetString(const XpStringT<char>& key);
int32_t BfDevelopmentShowMessageDialog(int32_t promptType, const XpStringT<char>& textKey);
