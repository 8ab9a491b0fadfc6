// Percent-encoding and the query helpers for texts of the form
// path?key=value&key=value. Keys are compared byte for byte as given
// (callers pass them encoded); values are returned and stored raw.
#pragma once

#include "platform/strings/XpString.h"

// Names of the thumbnail cache's settings and of its folder.
inline constexpr const char* kXpCacheMaxSizeKey = "CacheMaxSize";
inline constexpr const char* kXpCacheDirectoryKey = "CacheDirectory";
inline constexpr const char* kXpCacheFolderName = "Cache";

// Each of  <>#%"{}|\^[]`;/?:@&=+$,  and the blank becomes '%' and two
// upper-case hexadecimal digits; every other byte is copied.
XpStringT<char> XpUrlEncode(const XpStringT<char>& text);
// '%' and the two characters after it become one byte (a character that is
// not a hexadecimal digit counts as 0); a '%' among the last two characters
// stays; '+' stays; a decoded zero byte is dropped.
XpStringT<char> XpUrlDecode(const XpStringT<char>& text);
// The raw value of the key in the query part, or the empty text.
XpStringT<char> XpUrlGetQueryValue(const XpStringT<char>& url, const XpStringT<char>& key);
// The url with the key's value replaced in place, or the parameter added.
XpStringT<char> XpUrlSetQueryValue(const XpStringT<char>& url, const XpStringT<char>& key,
                                   const XpStringT<char>& value);
// The text before the first '?', or the whole url.
XpStringT<char> XpUrlStripQuery(const XpStringT<char>& url);
