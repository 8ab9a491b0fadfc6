#pragma once
// Texts for the user from the application's string table: plain lookups,
// checked printf-style messages, error messages, colour-space names, the
// registry keys below the application's root and the modal message dialog.
//
// BfFormatMessage and BfGetErrorMessage derive the conversions their
// arguments need from the arguments' types (int → %d, long → %ld, double →
// %f, text → %s, pointer → %p; any integer conversion such as %u, %x or %c
// fits an integer of the same size). A template whose conversions differ
// shows its key instead, so a bad string table never misreads an argument.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "framework/strings/BfStringsManager.h"
#include "platform/data/XpRegistry.h"
#include "platform/strings/XpString.h"

XpStringT<char> BfGetString(const XpStringT<char>& key);
XpStringT<char> BfGetStringInGroup(const XpStringT<char>& group, const XpStringT<char>& name);

// The forms with an explicit conversion list; the arguments must match it.
XpStringT<char> BfFormatMessageChecked(const XpStringT<char>& key, const char* expectedFormat, ...);
XpStringT<char> BfGetErrorMessageChecked(int32_t code, const char* expectedFormat, ...);
XpStringT<char> BfGetErrorMessageV(int32_t code, const char* expectedFormat, va_list args);

namespace BfFormatDetail {

template <typename T> const char* Conversion()
{
    using U = std::remove_cv_t<std::decay_t<T>>;
    if constexpr (std::is_same_v<U, XpStringT<char>> || std::is_same_v<U, char*> ||
                  std::is_same_v<U, const char*>)
        return "%s";
    else if constexpr (std::is_same_v<U, long double>)
        return "%Lf";
    else if constexpr (std::is_floating_point_v<U>)
        return "%f";
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
        if constexpr (sizeof(U) <= sizeof(int))
            return "%d";
        else if constexpr (sizeof(U) == sizeof(long))
            return "%ld";
        else
            return "%lld";
    } else {
        static_assert(std::is_pointer_v<U>, "not a printf argument");
        return "%p";
    }
}

template <typename T> decltype(auto) Pass(const T& value)
{
    if constexpr (std::is_same_v<T, XpStringT<char>>)
        return value.GetBuffer();
    else if constexpr (std::is_enum_v<T>)
        return static_cast<std::underlying_type_t<T>>(value);
    else
        return (value);
}

template <typename... Args> std::string Signature()
{
    std::string out;
    ((out += Conversion<Args>()), ...);
    return out;
}

}  // namespace BfFormatDetail

template <typename... Args>
XpStringT<char> BfFormatMessage(const XpStringT<char>& key, const Args&... args)
{
    const std::string expected = BfFormatDetail::Signature<Args...>();
    return BfFormatMessageChecked(key, expected.c_str(), BfFormatDetail::Pass(args)...);
}

template <typename... Args> XpStringT<char> BfGetErrorMessage(int32_t code, const Args&... args)
{
    const std::string expected = BfFormatDetail::Signature<Args...>();
    return BfGetErrorMessageChecked(code, expected.c_str(), BfFormatDetail::Pass(args)...);
}

// Files named in one message: the first kBfNamesListed of the `count`
// names (nameAt gives each), in quotes, one a line, then how many more there
// are ("Errors/File/NotFoundMore"). Empty for none.
constexpr size_t kBfNamesListed = 5;
XpStringT<char> BfListNames(size_t count, const std::function<XpStringT<char>(size_t)>& nameAt);

// Index 1 sRGB, 2 Adobe RGB, 3 Wide Gamut RGB D50, 4 Wide Gamut RGB D65;
// empty for any other.
XpStringT<char> BfGetColorSpaceDisplayName(int32_t index);

// A key below the application's registry root, owned by the caller (close it
// with XpRegistry::Close); null when the root is not open.
XpRegistry* BfOpenRegistryKeyForWrite(const XpStringT<char>& name);
XpRegistry* BfOpenRegistryKeyForRead(const XpStringT<char>& name);

// Shows the modal message dialog on the main thread and returns the button
// pressed (1 Ok, 2 Cancel, 4 Yes, 8 No, 16 Yes to all). 2 when no dialog can
// be shown: no user interface, or the caller is not the main thread.
int32_t BfShowMessageDialog(int32_t promptType, const XpStringT<char>& message);
