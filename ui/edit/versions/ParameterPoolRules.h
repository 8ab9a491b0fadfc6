#pragma once
// The rules of the parameter pool's names, apart from its windows: a typed
// name keeps at most 60 characters, and a name becomes the file name of the
// saved set in the user's settings folder only when it cannot reach outside
// that folder.

#include <string>

constexpr int kParameterPoolNameMaximum = 60;

enum class ParameterPoolName {
    Ok,
    Empty,    // nothing but blanks
    Invalid,  // holds '/', a control character, or is "." or ".."
};
ParameterPoolName ParameterPoolCheckName(const std::string& name);
// The saved set's file name: the name with ".xml".
std::string ParameterPoolFileName(const std::string& name);
