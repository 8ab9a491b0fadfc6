#pragma once
// The questionnaire state: which questionnaire is current (its version), how
// often to invite the user (pop_init, pop_rep, pop_rev), at which launch the
// invitation first appeared and whether the user answered. Kept per
// questionnaire version under a registry-style key; every change saves it, and
// so does the end of an item made from the server's values. An item that only
// read the stored state never writes it back unchanged: a reader living across
// another item's save would put the older state back.

#include <cstdint>

#include "platform/strings/XpString.h"

class BfStatisticsManager;
struct BfServiceSettings;

inline constexpr const char* kBfEnqueteKey = "Software\\Vexo Corporation\\Tavrin\\Common\\Enquete";

class BfEnqueteItem {
public:
    // The stored state, whole.
    BfEnqueteItem();
    // The server's version and counts; the stored answer and first launch
    // carry over only when the stored version is the same.
    BfEnqueteItem(int32_t versionMajor, int32_t versionMid, int32_t versionMinor, int32_t popInit, int32_t popRep,
                  int32_t popRev);
    ~BfEnqueteItem();
    BfEnqueteItem(const BfEnqueteItem&) = delete;
    BfEnqueteItem& operator=(const BfEnqueteItem&) = delete;

    void Load(bool all);
    // Only while all three version numbers are 0 or more.
    void Save();
    void SetAnswered();
    // Only while the invitation was never shown for this version.
    void SetPoppedTime(int32_t launchCount);
    // Whether to invite the user at this launch count.
    bool ShouldPopup(int32_t launchCount) const;

    // The questionnaire page ("https://" portal host, "/portal/..." or, for a
    // test, the test portal and "/portaltest/...") with REGION, LANG, VER and
    // GUID percent-encoded; empty when that portal is not set.
    static XpStringT<char> GetQuestionnaireURL(bool test, const BfServiceSettings& settings,
                                               const BfStatisticsManager& statistics);

    int32_t GetVersionMajor() const { return m_versionMajor; }
    int32_t GetVersionMid() const { return m_versionMid; }
    int32_t GetVersionMinor() const { return m_versionMinor; }
    int32_t GetPopInit() const { return m_popInit; }
    int32_t GetPopRep() const { return m_popRep; }
    int32_t GetPopRev() const { return m_popRev; }
    int32_t GetPoppedTime() const { return m_poppedTime; }
    bool IsAnswered() const { return m_answered; }

private:
    int32_t m_versionMajor = 0;
    int32_t m_versionMid = 0;
    int32_t m_versionMinor = 0;
    int32_t m_popInit = 0;
    int32_t m_popRep = 0;
    int32_t m_popRev = 0;
    int32_t m_poppedTime = -1;
    bool m_answered = false;
    bool m_saveAtEnd = false;
};
