/*
 * Checks a typed name before it is turned into a file name.
 */
#include "ui/edit/versions/ParameterPoolRules.h"

ParameterPoolName ParameterPoolCheckName(const std::string& name)
{
    if (name.find_first_not_of(" \t") == std::string::npos) return ParameterPoolName::Empty;
    if (name == "." || name == "..") return ParameterPoolName::Invalid;
    // Bytes are compared as unsigned because UTF-8 bytes from 0x80 up can be negative as char and
    // would pass for control characters.
    for (const char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return ParameterPoolName::Invalid;
    return ParameterPoolName::Ok;
}

std::string ParameterPoolFileName(const std::string& name) { return name + ".xml"; }
