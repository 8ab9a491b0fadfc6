#pragma once
// The statistics query: the product facts, the system facts and every usage
// counter as one form-encoded text (name=value pairs joined by "&"), the body
// of the notice list request. Names and values are percent-encoded, so a
// model name holding "&", "=", "+", "%" or any non-ASCII byte arrives as it
// was and never splits a field.

#include <array>
#include <cstdint>
#include <map>

#include "framework/app/BfStatisticsManager.h"
#include "services/statistics/BfSystemInformation.h"

// Letters, digits and "-_.~" stay; every other byte becomes "%" and two
// upper-case hexadecimal digits.
XpStringT<char> BfPercentEncode(const XpStringT<char>& text);

// Fields in this order: CLIENTVERSION, LANG, REGION, OSVERSION, OSSP,
// OSARCHITECTURE, GUID, CPU, GPU_VENDOR_i and GPU_DEVICE_i per adapter,
// DISPLAY_WIDTH_i and DISPLAY_HEIGHT_i per screen, INSTALLEDDATE,
// RZN_VERSION, RZN_GUID, the 73 counters in key order, then the entries of
// the per-name maps 0 to 4, each map in byte order of the names.
XpStringT<char> BfBuildStatisticsQuery(
    const TAVInfo& product, const OSInfo& system, const std::array<int32_t, kStatisticsInfoKeyCount>& counters,
    const std::array<std::map<XpStringT<char>, int32_t>, kStatisticsNamedMapCount>& named);
