/*
 * Writes single values into a settings tree and reads them back, turning status codes into one
 * bool. A write adds an element of a fixed type under the name, fetches it again and sets its
 * value; a read fetches the element and checks its type before touching the output. Points go
 * through the helpers for reals, as two children of a dictionary. Nothing is kept between calls.
 */
#include "platform/data/XpSerialize.h"

XpSerialize::~XpSerialize() = default;

bool XpSerialize::WriteInt(XpIniElement* parent, const XpStringT<char>& name, int32_t value)
{
    // Add yields only a status, so the new element is fetched by the same name to be filled. If
    // setting the value then fails, the added element is not removed here.
    if (!parent || parent->Add(name, kXpIniTypeInt, 0) != kXpIniOK) return false;
    XpIniElement* e = parent->Get(name);
    return e && e->SetInt(static_cast<int64_t>(value)) == kXpIniOK;
}

bool XpSerialize::WriteReal(XpIniElement* parent, const XpStringT<char>& name, double value)
{
    if (!parent || parent->Add(name, kXpIniTypeReal, 0) != kXpIniOK) return false;
    XpIniElement* e = parent->Get(name);
    return e && e->SetReal(value) == kXpIniOK;
}

bool XpSerialize::WriteString(XpIniElement* parent, const XpStringT<char>& name, const char* value)
{
    if (!parent || parent->Add(name, kXpIniTypeString, 0) != kXpIniOK) return false;
    XpIniElement* e = parent->Get(name);
    return e && e->SetString(value) == kXpIniOK;
}

bool XpSerialize::WritePoint(XpIniElement* parent, const XpStringT<char>& name,
                             const XpPointTemplate<double>& value)
{
    if (!parent || parent->Add(name, kXpIniTypeDict, 0) != kXpIniOK) return false;
    XpIniElement* point = parent->Get(name);
    return point && WriteReal(point, "X", value.x) && WriteReal(point, "Y", value.y);
}

bool XpSerialize::ReadInt(const XpIniElement* parent, const XpStringT<char>& name, int32_t* out)
{
    const XpIniElement* e = parent ? parent->Get(name) : nullptr;
    if (!e || !out || e->GetType() != kXpIniTypeInt) return false;
    return e->GetInt32(out) == kXpIniOK;
}

bool XpSerialize::ReadReal(const XpIniElement* parent, const XpStringT<char>& name, double* out)
{
    const XpIniElement* e = parent ? parent->Get(name) : nullptr;
    // An integer element is refused, not converted: what WriteInt stored has to be read with
    // ReadInt.
    if (!e || !out || e->GetType() != kXpIniTypeReal) return false;
    return e->GetReal(out) == kXpIniOK;
}

bool XpSerialize::ReadString(const XpIniElement* parent, const XpStringT<char>& name,
                             XpStringT<char>* out)
{
    const XpIniElement* e = parent ? parent->Get(name) : nullptr;
    if (!e || !out || e->GetType() != kXpIniTypeString) return false;
    return e->GetString(out) == kXpIniOK;
}

bool XpSerialize::ReadPoint(const XpIniElement* parent, const XpStringT<char>& name,
                            XpPointTemplate<double>* out)
{
    const XpIniElement* point = parent ? parent->Get(name) : nullptr;
    // The check of out has to come before the addresses of its members are taken below.
    if (!point || !out || point->GetType() != kXpIniTypeDict) return false;
    return ReadReal(point, "X", &out->x) && ReadReal(point, "Y", &out->y);
}
