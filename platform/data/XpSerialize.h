// The base of settings objects that write themselves into, and read
// themselves from, a typed settings tree, with typed helpers for single
// values. Each helper reports every failure as false; a read helper leaves
// its output unchanged when the value is missing or of another type.
#pragma once

#include <cstdint>

#include "platform/data/XpIniElement.h"
#include "platform/geometry/XpRect.h"

class XpSerialize {
public:
    XpSerialize() = default;
    virtual ~XpSerialize();

    virtual int32_t Load(XpIniElement* parent) = 0;
    virtual int32_t Save(XpIniElement* parent) = 0;

    // Add the value under the name (a path); false when it cannot be added
    // (also when the name is taken: the earlier value stays) or set.
    static bool WriteInt(XpIniElement* parent, const XpStringT<char>& name, int32_t value);
    static bool WriteReal(XpIniElement* parent, const XpStringT<char>& name, double value);
    static bool WriteString(XpIniElement* parent, const XpStringT<char>& name, const char* value);
    // A dictionary holding the reals "X" and "Y".
    static bool WritePoint(XpIniElement* parent, const XpStringT<char>& name,
                           const XpPointTemplate<double>& value);

    // An integer that needs more than 32 bits gives false after its low 32
    // bits were stored.
    static bool ReadInt(const XpIniElement* parent, const XpStringT<char>& name, int32_t* out);
    static bool ReadReal(const XpIniElement* parent, const XpStringT<char>& name, double* out);
    static bool ReadString(const XpIniElement* parent, const XpStringT<char>& name,
                           XpStringT<char>* out);
    // "X" is read first; a missing "Y" gives false with x already set.
    static bool ReadPoint(const XpIniElement* parent, const XpStringT<char>& name,
                          XpPointTemplate<double>* out);
};
