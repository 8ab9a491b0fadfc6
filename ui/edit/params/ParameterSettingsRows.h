#pragma once
// The rows the parameter-settings table shows for a development-parameter
// set: the localised name of each setting (sub-settings indented by three
// blanks, group headings with an empty value) and its value text. Rows 1 to
// 26 are always there; the distortion-correction row only for the values 1
// (On) and 2 (Off).

#include <string>
#include <vector>

class XpDevelopmentParameters;

struct ParamsData {
    std::string name;
    std::string value;
    friend bool operator==(const ParamsData&, const ParamsData&) = default;
};

std::vector<ParamsData> ParameterSettingsRows(const XpDevelopmentParameters& set);
