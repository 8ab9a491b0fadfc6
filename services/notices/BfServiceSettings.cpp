/*
 * Loads and saves the user's service settings under one registry-style key and judges whether a
 * text can serve as a host. Loading starts from the struct's defaults, so an absent key leaves
 * both switches off and the hosts empty. Stored hosts are not checked on the way in or out; the
 * check comes when one is about to be used, as in CanFetchNotices.
 */
#include "services/notices/BfServiceSettings.h"

#include <cstring>

#include "platform/data/XpRegistry.h"

bool BfServiceSettings::CanFetchNotices() const { return fetchNotices && BfIsServerHost(noticeServer); }

BfServiceSettings BfLoadServiceSettings()
{
    BfServiceSettings settings;
    XpRegistry* key = XpRegistry::Open(kBfServiceSettingsKey, 0, XpRegistry::kAccessRead);
    if (!key) return settings;
    settings.sendStatistics = key->GetBool("SendUsageStatistics", false);
    settings.fetchNotices = key->GetBool("FetchNotices", false);
    settings.noticeServer = key->GetString("NoticeServer", "");
    settings.questionnairePortal = key->GetString("QuestionnairePortal", "");
    settings.questionnaireTestPortal = key->GetString("QuestionnaireTestPortal", "");
    settings.supportServer = key->GetString("SupportServer", "");
    XpRegistry::Close(key);
    return settings;
}

int32_t BfSaveServiceSettings(const BfServiceSettings& settings)
{
    XpRegistry* key = XpRegistry::Open(kBfServiceSettingsKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (!key) return 0x8000;
    int32_t status = key->SetBool("SendUsageStatistics", settings.sendStatistics);
    // Each write runs only while the status is still 0, so the first failure skips the rest and is
    // what the caller gets; the key is closed either way.
    if (status == 0) status = key->SetBool("FetchNotices", settings.fetchNotices);
    if (status == 0) status = key->SetString("NoticeServer", settings.noticeServer);
    if (status == 0) status = key->SetString("QuestionnairePortal", settings.questionnairePortal);
    if (status == 0) status = key->SetString("QuestionnaireTestPortal", settings.questionnaireTestPortal);
    if (status == 0) status = key->SetString("SupportServer", settings.supportServer);
    XpRegistry::Close(key);  // makes the values durable
    return status;
}

// Characters are matched against a fixed list: "example:8080" and "[::1]:80" pass, while "a/b",
// "a@b" and anything with a blank or a non-ASCII byte fail.
bool BfIsServerHost(const XpStringT<char>& host)
{
    const char* text = host.GetBuffer();
    // An empty text is refused here, which makes an unset host count as unusable.
    if (!*text || *text == '.' || *text == '-' || *text == ':') return false;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!allowed) return false;
    }
    return true;
}
