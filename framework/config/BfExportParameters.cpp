/*
 * Keeps one export record as a dictionary of six values, either inside an element the caller
 * supplies or as the content of a file of its own. Loading collects the values in locals, checks
 * them and only then changes the object. The file variants run the element variants on a temporary
 * dictionary, so both forms share one format and one set of checks.
 */
#include "framework/config/BfExportParameters.h"

#include "framework/strings/BfStringsManager.h"
#include "platform/data/XpIniElement.h"

namespace {
constexpr const char* kKey = "ExportParameters";
}

BfExportParameters::~BfExportParameters() = default;

int32_t BfExportParameters::Load(XpIniElement* parent)
{
    // The cast picks the const overload; without it this method would call itself without end.
    return Load(static_cast<const XpIniElement*>(parent));
}

int32_t BfExportParameters::Load(const XpIniElement* parent)
{
    const XpIniElement* record = parent ? parent->Get(kKey) : nullptr;
    if (!record || record->GetType() != kXpIniTypeDict) return kBfErrorGeneric;
    XpStringT<char> name;
    XpStringT<char> path;
    int32_t type = 0;
    int32_t colorSpace = 0;
    int32_t bitCount = 0;
    int32_t quality = 0;
    if (!ReadString(record, "Name", &name) || !ReadString(record, "Path", &path) ||
        !ReadInt(record, "Type", &type) || !ReadInt(record, "ColorSpace", &colorSpace) ||
        !ReadInt(record, "BitCount", &bitCount) || !ReadInt(record, "Quality", &quality))
        return kBfErrorGeneric;
    // Compared as unsigned numbers, so negative values are out of range too.
    if (uint32_t(type) >= 4 || uint32_t(colorSpace) - 1 >= 3 || uint32_t(quality) > 3)
        return kBfErrorGeneric;
    // Reached only when every value has passed. ColorSpace 0, for instance, wraps to 4294967295
    // once 1 is subtracted and is refused above.
    m_name = name;
    m_path = path;
    m_type = type;
    m_colorSpace = colorSpace;
    m_bitCount = bitCount;
    m_quality = quality;
    return 0;
}

int32_t BfExportParameters::Save(XpIniElement* parent)
{
    if (!parent || parent->Add(kKey, kXpIniTypeDict, 0) != kXpIniOK) return kBfErrorGeneric;
    XpIniElement* record = parent->Get(kKey);
    // The chain stops at the first failed write, and the values already added stay in the parent.
    const bool written = record && WriteString(record, "Name", m_name.GetBuffer()) &&
                         WriteString(record, "Path", m_path.GetBuffer()) &&
                         WriteInt(record, "Type", m_type) &&
                         WriteInt(record, "ColorSpace", m_colorSpace) &&
                         WriteInt(record, "BitCount", m_bitCount) &&
                         WriteInt(record, "Quality", m_quality);
    return written ? 0 : kBfErrorGeneric;
}

int32_t BfExportParameters::LoadFromFile(const XpStringT<char>& path)
{
    XpIniDict* dict = XpIniDict::Create();
    if (!dict) return kBfErrorGeneric;
    int32_t status = dict->Load(path.GetBuffer());
    if (status == 0) status = Load(static_cast<const XpIniElement*>(dict));
    XpIniDict::Delete(dict);
    return status;
}

int32_t BfExportParameters::SaveToFile(const XpStringT<char>& path)
{
    XpIniDict* dict = XpIniDict::Create();
    if (!dict) return kBfErrorGeneric;
    int32_t status = Save(dict);
    // The file is touched only once the whole record stands in memory.
    if (status == 0) status = dict->Save(path.GetBuffer());
    XpIniDict::Delete(dict);
    return status;
}
