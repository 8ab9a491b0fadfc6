/*
 * Turns the collected facts and counts into one form-encoded text. BfBuildStatisticsQuery adds
 * field after field through AppendField, which encodes both name and value, so callers pass raw
 * text and must not encode it beforehand. Numbers are printed as decimal text first and then take
 * the same path. Nothing is filtered out: an empty fact still goes out as "NAME=" and a zero
 * counter as "NAME=0".
 */
#include "services/statistics/BfStatisticsQuery.h"

#include <string>

namespace {

void AppendField(XpStringT<char>& query, const XpStringT<char>& name, const XpStringT<char>& value)
{
    // The separator hangs on the query being empty, so the first field gets none: "A=1", then
    // "A=1&B=2".
    if (!query.IsEmpty()) query.Append("&");
    query.Append(BfPercentEncode(name));
    query.Append("=");
    query.Append(BfPercentEncode(value));
}

void AppendField(XpStringT<char>& query, const XpStringT<char>& name, long value)
{
    XpStringT<char> text;
    text.Format("%ld", value);
    AppendField(query, name, text);
}

// Indexes start at zero: "GPU_VENDOR_" and 0 give "GPU_VENDOR_0".
XpStringT<char> Indexed(const char* prefix, size_t index)
{
    XpStringT<char> name;
    name.Format("%s%zu", prefix, index);
    return name;
}

}  // namespace

XpStringT<char> BfPercentEncode(const XpStringT<char>& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text.GetBuffer(); *p; ++p) {
        // The cast matters where char is signed: byte 0xC3 would be negative and index before
        // kHex. Unsigned, it splits into 12 and 3 and becomes "%C3".
        const unsigned char c = static_cast<unsigned char>(*p);
        // Explicit ASCII ranges keep the result independent of the C locale, unlike isalnum.
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out.c_str();
}

XpStringT<char> BfBuildStatisticsQuery(
    const TAVInfo& product, const OSInfo& system, const std::array<int32_t, kStatisticsInfoKeyCount>& counters,
    const std::array<std::map<XpStringT<char>, int32_t>, kStatisticsNamedMapCount>& named)
{
    XpStringT<char> query;
    AppendField(query, "CLIENTVERSION", product.clientVersion);
    AppendField(query, "LANG", product.language);
    AppendField(query, "REGION", system.region);
    AppendField(query, "OSVERSION", system.osVersion);
    AppendField(query, "OSSP", system.servicePack);
    AppendField(query, "OSARCHITECTURE", system.architecture);
    AppendField(query, "GUID", product.guid);
    AppendField(query, "CPU", system.processor);
    for (size_t i = 0; i < system.adapters.size(); ++i) {
        AppendField(query, Indexed("GPU_VENDOR_", i), system.adapters[i].vendorId);
        AppendField(query, Indexed("GPU_DEVICE_", i), system.adapters[i].deviceId);
    }
    for (size_t i = 0; i < system.screens.size(); ++i) {
        AppendField(query, Indexed("DISPLAY_WIDTH_", i), system.screens[i].cx);
        AppendField(query, Indexed("DISPLAY_HEIGHT_", i), system.screens[i].cy);
    }
    AppendField(query, "INSTALLEDDATE", product.installDate);
    AppendField(query, "RZN_VERSION", product.siblingVersion);
    AppendField(query, "RZN_GUID", product.siblingGuid);
    for (int32_t key = 0; key < kStatisticsInfoKeyCount; ++key)
        AppendField(query, BfStatisticsKeyName(key), counters[static_cast<size_t>(key)]);
    // The entry's name is itself the field name, so a name present in two maps yields two fields.
    for (const auto& map : named)
        for (const auto& [name, value] : map) AppendField(query, name, value);
    return query;
}
