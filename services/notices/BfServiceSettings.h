#pragma once
// The user's settings for the notice service. Nothing leaves the machine
// unless the user turned it on: both switches are off and the server is
// unset until the user sets them.

#include <cstdint>

#include "platform/strings/XpString.h"

// The registry-style key the settings are stored under.
inline constexpr const char* kBfServiceSettingsKey = "Software\\Vexo Corporation\\Tavrin\\Common\\Services";

struct BfServiceSettings {
    bool sendStatistics = false;  // the usage statistics travel with the notice request
    bool fetchNotices = false;    // notices and the questionnaire's counts are fetched
    // Hosts (a name or address, an optional ":port"); empty: not set.
    XpStringT<char> noticeServer;
    XpStringT<char> questionnairePortal;
    XpStringT<char> questionnaireTestPortal;
    // The host whose pages the Help menu opens (the privacy policy).
    XpStringT<char> supportServer;

    // Whether the notice server may be asked: notices on and a valid server.
    bool CanFetchNotices() const;
};

// From the user-defaults store; missing values take the defaults above.
BfServiceSettings BfLoadServiceSettings();
// 0, or the store's status for a value it refused.
int32_t BfSaveServiceSettings(const BfServiceSettings& settings);

// Whether the text is a host name or address with an optional port and
// nothing else, so that it cannot change the path, the user or the scheme
// of an address built from it.
bool BfIsServerHost(const XpStringT<char>& host);
