#pragma once
// The notice service's start: once per run the front end's notice window
// posts one start command to the second-generation thread manager. The
// command fetches the notices and the questionnaire's counts on a worker
// (online on the first start of a calendar day or in test mode, else from
// what the last fetch kept) and hands both results, in one result object, to
// the two holders registered for its type: the notice list's and the
// questionnaire prompt's. Nothing is posted unless the user turned notices
// on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app/BfUIPlug.h"
#include "framework/work/BfThreadManagerFor60.h"
#include "services/notices/BfAnnounceItem.h"
#include "services/notices/BfEnqueteItem.h"
#include "services/notices/BfServiceSettings.h"

class BfAnnounceList;
class BfConfiguration;
class BfStatisticsManager;
class INetworkTools;

// --- the test parameter file "AnnounceTest.xml" in the program's data folder

inline constexpr const char* kBfAnnounceTestService = "ANNOUNC_TEST_PARAMETERS";

// The file's path (the folder is not made here).
XpStringT<char> BfGetAnnounceTestFilePath();
// One value of the named dictionary; "0" when the file, the dictionary or the
// key is missing. With `create`, a key missing from an existing, non-empty
// dictionary is added as "0" and the file written back; the file itself is
// never made, so test mode stays a deliberate choice. `error` (when given)
// becomes 0 when the value was found.
XpStringT<char> BfGetAnnounceTestParameter(const XpStringT<char>& path, const char* key, const char* service,
                                           bool create, int32_t* error = nullptr);

struct BfAnnounceTestParameters {
    bool testMode = false;  // "Y" or "y"
    int32_t testFlag = 0;
    XpStringT<char> region;
    XpStringT<char> language;
    XpStringT<char> enqueteAddress;  // the popup-count page in test mode
};
BfAnnounceTestParameters BfReadAnnounceTestParameters(const XpStringT<char>& path);
// The questionnaire page's test switch: the mode value, upper-cased, is "Y".
bool BfIsQuestionnaireTestMode(const XpStringT<char>& path);
// The questionnaire page to open, with the test switch of the test file at
// `testFilePath` and the user's settings; empty when its portal is not set.
XpStringT<char> BfQuestionnairePage(const XpStringT<char>& testFilePath, const BfStatisticsManager& statistics);

// --- the daily rule

// The start date the notice service last completed, as "yyyy/MM/dd" in local
// time, kept in the configuration (saved with "config.xml").
class BfLastStartDate {
public:
    explicit BfLastStartDate(BfConfiguration* configuration) : m_configuration(configuration) {}
    // Not empty and today's date.
    bool IsToday() const;
    void SetDate(const XpStringT<char>& date);
    XpStringT<char> GetDate() const;
    // Today (XpDateTime's clock) as "yyyy/MM/dd".
    static XpStringT<char> Today();

private:
    BfConfiguration* m_configuration;
};

// --- the command

class BfStartAnnounceCommandData final : public IBfWorkCommandData {
public:
    BfStartAnnounceCommandData(bool goOnline, bool owned, INetworkTools* tool, const BfAnnounceTestParameters& test,
                               const BfServiceSettings& settings, BfStatisticsManager* statistics);
    ~BfStartAnnounceCommandData() override;

    bool goOnline;
    BfAnnounceTestParameters test;
    BfServiceSettings settings;
    BfStatisticsManager* statistics;  // the application's; outlives the manager's workers
    // Handed to the notice client during the run; freed here if it never ran.
    std::unique_ptr<INetworkTools> tool;
};

class BfStartAnnounceCommandResultData final : public IBfWorkCommandData {
public:
    BfStartAnnounceCommandResultData() : IBfWorkCommandData(true) {}
    std::vector<std::unique_ptr<BfAnnounceItem>> notices;
    // Its destructor stores the state for the next offline start.
    std::unique_ptr<BfEnqueteItem> enquete;
    bool valid = true;
};

class BfStartAnnounceCommand final : public BfWorkCommandFor60 {
public:
    // Takes the data over; deleted by the manager once it ran.
    explicit BfStartAnnounceCommand(BfStartAnnounceCommandData* data);
    // A result only when the notices could be had.
    int32_t Run(IBfWorkCommandData** result) override;
    // Also ends a transfer under way, so that quitting does not wait for it.
    void Cancel() override;

private:
    std::atomic<bool> m_stop{false};
};

// --- the two holders

// Hands a delivered result to the notice list on the delivering worker (the
// result goes once the delivery returns), then asks its plug for an update.
// A valid result also makes today the last start date.
class BfAnnounceDataHolder final : public IBfThreadManagerObserver, public BfUIPlug {
public:
    BfAnnounceDataHolder(BfAnnounceList* list, BfConfiguration* configuration)
        : m_list(list), m_configuration(configuration)
    {
    }
    void OnCommandFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                           int32_t status) override;
    bool IsValid() const { return m_valid.load(); }

private:
    BfAnnounceList* const m_list;
    BfConfiguration* const m_configuration;
    std::atomic<bool> m_valid{false};
};

// Decides on the delivering worker whether the questionnaire invites the user
// at this launch: if so, records the launch as the first invitation, keeps
// the questionnaire state out of the result (the prompt answers later, on the
// main thread, and the worker never waits for it) and asks its plug for an
// update. No lock is held while the prompt is up. An invitation whose page
// cannot open (no questionnaire portal set) is not offered and not recorded.
class BfEnqueteDataHolder final : public IBfThreadManagerObserver, public BfUIPlug {
public:
    // `pageCanOpen` is asked on the delivering worker.
    BfEnqueteDataHolder(BfStatisticsManager* statistics, std::function<bool()> pageCanOpen)
        : m_statistics(statistics), m_pageCanOpen(std::move(pageCanOpen))
    {
    }
    void OnCommandFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                           int32_t status) override;
    // The questionnaire to invite to, once; null when there is none.
    std::unique_ptr<BfEnqueteItem> TakePending();

private:
    BfStatisticsManager* const m_statistics;
    const std::function<bool()> m_pageCanOpen;
    std::mutex m_lock;
    std::unique_ptr<BfEnqueteItem> m_pending;
};

// --- the start

struct BfAnnounceServiceContext {
    BfThreadManagerFor60* manager = nullptr;
    BfServiceSettings settings;
    BfStatisticsManager* statistics = nullptr;
    BfConfiguration* configuration = nullptr;
    XpStringT<char> testFilePath;
    // Null: the libcurl tool.
    std::unique_ptr<INetworkTools> tool;
};
// Posts the start command on the manager's unique queue: online unless the
// last start date is today, or in test mode. False (nothing posted, nothing
// read) when notices are off or there is no manager.
bool BfStartAnnounceService(BfAnnounceServiceContext context);
// The same with the application's manager, statistics, configuration and the
// user's settings.
bool BfStartAnnounceService();
