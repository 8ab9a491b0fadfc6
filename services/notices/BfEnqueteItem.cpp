/*
 * Moves the questionnaire state between memory and a registry-style key, and works out from it
 * whether a launch should invite the user and which page to open. An item built from the server's
 * values adopts the stored answer and first launch through Load, so the constructor arguments must
 * be in place before that call. The two setters write through Save at once, and ShouldPopup only
 * reads what they left.
 */
#include "services/notices/BfEnqueteItem.h"

#include "framework/app/BfStatisticsManager.h"
#include "platform/data/XpRegistry.h"
#include "services/notices/BfServiceSettings.h"
#include "services/statistics/BfStatisticsQuery.h"

BfEnqueteItem::BfEnqueteItem() { Load(true); }

BfEnqueteItem::BfEnqueteItem(int32_t versionMajor, int32_t versionMid, int32_t versionMinor, int32_t popInit,
                             int32_t popRep, int32_t popRev)
    : m_versionMajor(versionMajor), m_versionMid(versionMid), m_versionMinor(versionMinor), m_popInit(popInit),
      m_popRep(popRep), m_popRev(popRev), m_saveAtEnd(true)
{
    // With another stored version nothing is adopted, so the item keeps -1 and "not answered" and
    // the new questionnaire starts its invitations afresh.
    Load(false);
}

BfEnqueteItem::~BfEnqueteItem()
{
    if (m_saveAtEnd) Save();
}

void BfEnqueteItem::Load(bool all)
{
    XpRegistry* key = XpRegistry::Open(kBfEnqueteKey, 0, XpRegistry::kAccessRead);
    if (!key) return;
    const int32_t major = key->GetInt("VersionMajor", 0);
    const int32_t mid = key->GetInt("VersionMid", 0);
    const int32_t minor = key->GetInt("VersionMinor", 0);
    if (all) {
        m_versionMajor = major;
        m_versionMid = mid;
        m_versionMinor = minor;
        m_popInit = key->GetInt("ParamA", 0);
        m_popRep = key->GetInt("ParamB", 0);
        m_popRev = key->GetInt("ParamC", 0);
        m_answered = key->GetBool("Answerred", false);
        // -1 stands for "never shown"; 0 would be taken for a launch.
        m_poppedTime = key->GetInt("PoppedTime", -1);
    } else if (major == m_versionMajor && mid == m_versionMid && minor == m_versionMinor) {
        m_answered = key->GetBool("Answerred", false);
        m_poppedTime = key->GetInt("PoppedTime", -1);
    }
    XpRegistry::Close(key);
}

void BfEnqueteItem::Save()
{
    if (m_versionMajor < 0 || m_versionMid < 0 || m_versionMinor < 0) return;
    XpRegistry* key = XpRegistry::Open(kBfEnqueteKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (!key) return;
    key->SetInt("VersionMajor", m_versionMajor);
    key->SetInt("VersionMid", m_versionMid);
    key->SetInt("VersionMinor", m_versionMinor);
    key->SetInt("ParamA", m_popInit);
    key->SetInt("ParamB", m_popRep);
    key->SetInt("ParamC", m_popRev);
    key->SetBool("Answerred", m_answered);
    key->SetInt("PoppedTime", m_poppedTime);
    XpRegistry::Close(key);
}

void BfEnqueteItem::SetAnswered()
{
    m_answered = true;
    Save();
}

void BfEnqueteItem::SetPoppedTime(int32_t launchCount)
{
    // The first launch anchors the repeat interval, so later calls must not move it.
    if (m_poppedTime != -1) return;
    m_poppedTime = launchCount;
    Save();
}

// With popInit 5 and popRep 10, a first invitation shown at launch 7 is followed by ones at 17 and
// 27, since 17 - 7 = 10 divides evenly. Until one has been shown, every launch from 5 on
// qualifies. A popInit of 0 turns invitations off.
bool BfEnqueteItem::ShouldPopup(int32_t launchCount) const
{
    if (m_popInit == 0) return false;
    if (m_poppedTime == -1) return launchCount >= m_popInit;
    // The recording launch itself has difference 0, which would pass the remainder test below; a
    // popRep of 0 would divide by zero there.
    if (launchCount <= 0 || launchCount == m_poppedTime || m_popRep == 0) return false;
    if (m_answered && m_popRev <= 0) return false;
    // In 64 bits: the difference of two 32-bit counts never overflows.
    return (int64_t{launchCount} - m_poppedTime) % m_popRep == 0;
}

XpStringT<char> BfEnqueteItem::GetQuestionnaireURL(bool test, const BfServiceSettings& settings,
                                                  const BfStatisticsManager& statistics)
{
    const XpStringT<char>& portal = test ? settings.questionnaireTestPortal : settings.questionnairePortal;
    // The host goes into the address unencoded, so it is checked first; an unset portal fails here
    // too.
    if (!BfIsServerHost(portal)) return {};
    return XpStringT<char>("https://") + portal + (test ? "/portaltest/tavquestionnaire.php" : "/portal/tavquestionnaire.php") +
           "?REGION=" + BfPercentEncode(statistics.GetRegion()) +
           "&LANG=" + BfPercentEncode(statistics.GetQuestionnaireLanguage()) +
           "&VER=" + BfPercentEncode(statistics.GetClientVersion()) + "&GUID=" + BfPercentEncode(statistics.GetGUID());
}
