#pragma once
// The client of the maker's notice service. Online it asks the notice server
// for the list of current notices, fetches every listed notice document and
// its image into a fresh folder and, when the list was accepted, puts that
// folder in place of the notice folder (a failed fetch keeps the notices of
// the last one); offline it reads back the kept documents. It also fetches
// the questionnaire's popup counts. Used by one thread at a time (the notice
// command's worker); every network step blocks until the transport returns.

#include <memory>
#include <vector>

#include "services/notices/BfAnnounceItem.h"
#include "services/notices/BfEnqueteItem.h"
#include "services/notices/BfServiceSettings.h"
#include "services/notices/INetworkTools.h"

class BfStatisticsManager;

// The notice folder: the preferences folder joined with "Vexo Corporation",
// "Tavrin", "Common" and "Announce", created when missing.
XpStringT<char> BfGetAnnounceFolderPath();

class BfAnnounce {
public:
    // statistics gives the query and the client version of the list request
    // (null: none).
    BfAnnounce(const BfServiceSettings& settings, BfStatisticsManager* statistics);
    ~BfAnnounce();
    BfAnnounce(const BfAnnounce&) = delete;
    BfAnnounce& operator=(const BfAnnounce&) = delete;

    // Takes the tool over; without one nothing is requested.
    void SetNetworkTool(INetworkTools* tool);
    // The notice folder to use instead of BfGetAnnounceFolderPath.
    void SetAnnounceFolder(const XpStringT<char>& folder) { m_folder = folder; }

    // Appends the notices. Online (or in test mode) they are fetched: false
    // when the service may not be asked (notices off, no server, no tool),
    // the list cannot be had or the server refuses; the kept notices then
    // stay as they were. Offline the kept notices are read: true.
    bool GetAnnounceItems(std::vector<std::unique_ptr<BfAnnounceItem>>& items, bool online, bool testMode,
                          int32_t testFlag, const XpStringT<char>& testRegion, const XpStringT<char>& testLanguage);
    // The questionnaire state for this start: online (or in test mode) from
    // the popup counts (from testAddress in test mode), offline from the
    // store; null when notices are off or an online request yields nothing.
    std::unique_ptr<BfEnqueteItem> GetEnqueteInfo(bool online, bool testMode, const XpStringT<char>& testAddress);

    // One accepted entry of the list reply.
    struct AnnounceResponseItem {
        XpStringT<char> address;  // the notice document's address
        XpStringT<char> name;     // the notice name
    };
    // The reply cut at every CR, LF and NUL; empty pieces dropped.
    static std::vector<XpStringT<char>> SplitLines(const XpStringT<char>& reply);
    // -1 malformed, 0 skip ("000"), 1 and 2 notice entries (100-109,
    // 200-209), 3 refusal (any other code); text: from the fifth character.
    static int32_t ClassifyResponseLine(const XpStringT<char>& line, XpStringT<char>* text);
    // The entries in descending byte order of their names (equal names in
    // arrival order); false when the server refused.
    static bool ParseAnnounceList(const std::vector<XpStringT<char>>& lines, std::vector<AnnounceResponseItem>* entries);
    // folder/name.xml, else folder/"name (n).xml" with the first free n from 1.
    static XpStringT<char> MakeUniqueFileName(const XpStringT<char>& folder, const XpStringT<char>& name);
    // Whether a name from the server may become a file name: letters, digits,
    // '-', '_' and '.', not beginning with '.', without "..", at most 200 bytes.
    static bool IsSafeFileName(const XpStringT<char>& name);
    // The image file's suffix: the last four characters of an address ending
    // in ".png", ".jpg", ".gif" or ".jpeg" (any case); empty otherwise.
    static XpStringT<char> ImageSuffix(const XpStringT<char>& imageURL);

    // Reading notice documents.
    static void ReadAnnounceXml(const BfAnnounceXmlHelper& dict, std::vector<std::unique_ptr<BfAnnounceItem>>& items);
    static std::unique_ptr<BfAnnounceItem> ReadAnnounceItem(const BfAnnounceXmlHelper& dict, const XpIniDict& entry);
    static XpStringT<char> GetXmlString(const XpIniDict& dict, const char* key, const XpStringT<char>& fallback);
    static int32_t GetXmlInt(const XpIniDict& dict, const char* key);
    static long GetAnnounceItemCount(const XpIniDict& dict);
    static const XpIniDict* GetAnnounceItemDict(const XpIniDict& dict, long index);
    // Digits yyyyMMdd[HHmmss]; empty: now; unreadable: an invalid date.
    static XpDateTime ParseAnnounceDate(const XpStringT<char>& text);
    static int32_t ParseCategory(const XpStringT<char>& text);

private:
    XpStringT<char> Folder() const;
    XpStringT<char> ListRequestBody(bool testMode, int32_t testFlag, const XpStringT<char>& testRegion,
                                    const XpStringT<char>& testLanguage) const;
    bool Post(const XpStringT<char>& address, const XpStringT<char>& body, int32_t flag, XpStringT<char>* reply);
    void DownloadAnnounceFiles(const std::vector<AnnounceResponseItem>& entries, const XpStringT<char>& folder,
                               std::vector<std::unique_ptr<BfAnnounceItem>>& items);
    void DownloadItemImages(std::vector<std::unique_ptr<BfAnnounceItem>>& items, const XpStringT<char>& fetchFolder,
                            const XpStringT<char>& finalFolder);
    static void ReadCachedAnnounceFiles(const XpStringT<char>& folder, std::vector<std::unique_ptr<BfAnnounceItem>>& items);

    BfServiceSettings m_settings;
    BfStatisticsManager* m_statistics;
    std::unique_ptr<INetworkTools> m_tool;
    XpStringT<char> m_folder;
};
