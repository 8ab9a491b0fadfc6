/*
 * Runs the notice fetch of an application start and hands out its result. BfStartAnnounceService
 * packs settings, test parameters and a network tool into a command and posts it; Run does the
 * blocking work through a BfAnnounce client and returns notices and questionnaire state in one
 * result. The notice holder passes the notices to the list and stores today's date, which makes
 * later starts on the same day read the kept notices instead of going online. The questionnaire
 * holder keeps its part until TakePending collects it.
 */
#include "services/notices/BfAnnounceService.h"

#include <cstdlib>

#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/config/BfConfiguration.h"
#include "platform/data/XpDateTime.h"
#include "platform/data/XpIniElement.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "services/notices/BfAnnounce.h"
#include "services/notices/BfAnnounceList.h"
#include "services/notices/INetworkTools.h"
#include "services/statistics/BfStatisticsFile.h"

XpStringT<char> BfGetAnnounceTestFilePath() { return XpJoinPath(BfGetServicesDataFolder(), "AnnounceTest.xml"); }

// Yields "0" whenever no string value can be read. *error is written only on success, so the
// caller must preset it. With create set, a missing key is added with the value "0", but only to a
// service dictionary that already has entries; neither the file nor the dictionary is created.
XpStringT<char> BfGetAnnounceTestParameter(const XpStringT<char>& path, const char* key, const char* service,
                                           bool create, int32_t* error)
{
    const XpStringT<char> absent("0");
    XpIniDict file;
    if (!XpFileExists(path) || file.Load(path.GetBuffer()) != kXpIniOK) return absent;
    XpIniElement* parameters = file.GetEntry(service);
    if (!parameters || parameters->GetType() != kXpIniTypeDict || parameters->Count() == 0) return absent;
    auto* dict = static_cast<XpIniDict*>(parameters);
    if (const XpIniElement* value = dict->GetEntry(key)) {
        XpStringT<char> text;
        if (value->GetString(&text) != kXpIniOK) return absent;
        if (error) *error = 0;
        return text;
    }
    if (create && dict->AddEntry(key, kXpIniTypeString, 0) == kXpIniOK) {
        if (XpIniElement* added = dict->GetEntry(key)) (void)added->SetString("0");
        (void)file.Save(path.GetBuffer());  // replaces the file whole
    }
    return absent;
}

namespace {

bool IsTestModeValue(const XpStringT<char>& mode) { return mode == "Y" || mode == "y"; }

}  // namespace

// Each read loads the file again, so a key added by one read is there for the next. Absent values
// arrive as "0": the mode is then off and the flag 0, while region, language and address hold the
// text "0", not an empty one.
BfAnnounceTestParameters BfReadAnnounceTestParameters(const XpStringT<char>& path)
{
    const auto read = [&](const char* key) {
        return BfGetAnnounceTestParameter(path, key, kBfAnnounceTestService, true);
    };
    BfAnnounceTestParameters parameters;
    const XpStringT<char> mode = read("TAV_Announce_Test_Mode");
    parameters.testMode = IsTestModeValue(mode);
    // Text that does not begin with a number gives 0.
    parameters.testFlag = static_cast<int32_t>(std::strtol(read("TAV_Announce_Test_Flag").GetBuffer(), nullptr, 10));
    parameters.region = read("TAV_Announce_Test_Region");
    parameters.language = read("TAV_Announce_Test_Language");
    parameters.enqueteAddress = read("TAV_Enquete_Test_URL");
    return parameters;
}

bool BfIsQuestionnaireTestMode(const XpStringT<char>& path)
{
    return IsTestModeValue(BfGetAnnounceTestParameter(path, "TAV_Announce_Test_Mode", kBfAnnounceTestService, true));
}

XpStringT<char> BfQuestionnairePage(const XpStringT<char>& testFilePath, const BfStatisticsManager& statistics)
{
    return BfEnqueteItem::GetQuestionnaireURL(BfIsQuestionnaireTestMode(testFilePath), BfLoadServiceSettings(),
                                              statistics);
}

// An empty date, which a missing configuration also gives, is not today, so such a start goes
// online.
bool BfLastStartDate::IsToday() const
{
    const XpStringT<char> date = GetDate();
    return !date.IsEmpty() && date == Today();
}

void BfLastStartDate::SetDate(const XpStringT<char>& date)
{
    if (m_configuration) m_configuration->SetLastStartDate(date);
}

XpStringT<char> BfLastStartDate::GetDate() const
{
    return m_configuration ? m_configuration->GetLastStartDate() : XpStringT<char>();
}

XpStringT<char> BfLastStartDate::Today()
{
    const XpDateTime now = XpDateTime::GetCurrentTime();
    XpStringT<char> text;
    // IsToday compares texts, so the stored date and this one must share the format, zero padding
    // included: month 3 and day 7 end in "/03/07".
    text.Format("%04d/%02d/%02d", now.GetYear(), now.GetMonth(), now.GetDay());
    return text;
}

BfStartAnnounceCommandData::BfStartAnnounceCommandData(bool goOnline, bool owned, INetworkTools* tool,
                                                       const BfAnnounceTestParameters& test,
                                                       const BfServiceSettings& settings,
                                                       BfStatisticsManager* statistics)
    : IBfWorkCommandData(owned), goOnline(goOnline), test(test), settings(settings), statistics(statistics),
      tool(tool)
{
}

BfStartAnnounceCommandData::~BfStartAnnounceCommandData() = default;

BfStartAnnounceCommand::BfStartAnnounceCommand(BfStartAnnounceCommandData* data)
    : BfWorkCommandFor60(data, true, false)
{
    SetType(bfWorkCommandTypeStartAnnounce);
}

// The flag is raised before the base class is told, so a transfer watching it can stop while Run
// is still blocked in the network tool.
void BfStartAnnounceCommand::Cancel()
{
    m_stop.store(true);
    BfWorkCommandFor60::Cancel();
}

// The status is 0 with or without notices; only *result tells them apart, and it is left untouched
// when the notices cannot be had. The tool is moved out of the input data, so the data serves one
// run.
int32_t BfStartAnnounceCommand::Run(IBfWorkCommandData** result)
{
    auto* data = dynamic_cast<BfStartAnnounceCommandData*>(GetInputData());
    // Without its data the run has no tool, so its list request fails.
    BfAnnounce client(data ? data->settings : BfServiceSettings(), data ? data->statistics : nullptr);
    const bool online = data ? data->goOnline : true;
    const BfAnnounceTestParameters test = data ? data->test : BfAnnounceTestParameters();
    if (data && data->tool) {
        // Only this tool type takes the cancel flag; another INetworkTools runs without it. The
        // flag is a member of the command and so outlives the client, which is local to this run
        // and owns the tool from the next line on.
        if (auto* curl = dynamic_cast<AnnounceNetworkTool*>(data->tool.get())) curl->SetCancelFlag(&m_stop);
        client.SetNetworkTool(data->tool.release());
    }
    std::vector<std::unique_ptr<BfAnnounceItem>> notices;
    if (!client.GetAnnounceItems(notices, online, test.testMode, test.testFlag, test.region, test.language))
        return 0;
    auto* output = new BfStartAnnounceCommandResultData();
    output->notices = std::move(notices);
    // Asked only after the notices succeeded, through the same client and tool. It may be null,
    // which the questionnaire holder checks for.
    output->enquete = client.GetEnqueteInfo(online, test.testMode, test.enqueteAddress);
    *result = output;
    return 0;
}

void BfAnnounceDataHolder::OnCommandFinished(BfWorkCommandType, int64_t, IBfWorkCommandData* result, int32_t)
{
    auto* delivered = dynamic_cast<BfStartAnnounceCommandResultData*>(result);
    m_valid.store(delivered && delivered->valid);
    // Delivered even without a result, so that the list counts as completed and stops reporting
    // -1.
    if (m_list) m_list->Deliver(delivered ? &delivered->notices : nullptr);
    // Stored only for a valid result; after a failed online run the date stays old and the next
    // start tries online again.
    if (m_valid.load()) BfLastStartDate(m_configuration).SetDate(BfLastStartDate::Today());
    UpdateUI();
}

void BfEnqueteDataHolder::OnCommandFinished(BfWorkCommandType, int64_t, IBfWorkCommandData* result, int32_t)
{
    auto* delivered = dynamic_cast<BfStartAnnounceCommandResultData*>(result);
    if (!delivered || !delivered->enquete || !m_statistics) return;
    // Read once, so that the popup test and the recorded popup time use the same launch count.
    const int32_t launch = m_statistics->GetLaunchCount();
    // The page check comes last and is made only when a popup is due.
    if (!delivered->enquete->ShouldPopup(launch) || !m_pageCanOpen || !m_pageCanOpen()) return;
    // Recorded when the popup is queued, not when TakePending collects it.
    delivered->enquete->SetPoppedTime(launch);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Moves the questionnaire out of the shared result, leaving null there, and replaces one
        // not yet collected.
        m_pending = std::move(delivered->enquete);
    }
    UpdateUI();
}

std::unique_ptr<BfEnqueteItem> BfEnqueteDataHolder::TakePending()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Leaves nothing pending, so one questionnaire is handed out once.
    return std::move(m_pending);
}

// True means the command was posted, not that notices arrived. Without a manager, or with notices
// off, it returns before touching the test file or creating a tool.
bool BfStartAnnounceService(BfAnnounceServiceContext context)
{
    if (!context.manager || !context.settings.fetchNotices) return false;
    const bool today = BfLastStartDate(context.configuration).IsToday();
    const BfAnnounceTestParameters test = BfReadAnnounceTestParameters(context.testFilePath);
    INetworkTools* tool = context.tool ? context.tool.release() : new AnnounceNetworkTool();
    // The first argument is goOnline: true unless a valid result was already stored for today. The
    // data takes over the raw tool pointer, whether it came from the context or was created here.
    auto* data = new BfStartAnnounceCommandData(!today, true, tool, test, context.settings, context.statistics);
    return context.manager->PostCommand(new BfStartAnnounceCommand(data), true) == 0;
}

// Fills the context from the running application and leaves its tool unset, so the other overload
// creates the default one.
bool BfStartAnnounceService()
{
    if (!BfIsApplicationCreated()) return false;
    BfApplication* application = BfGetApplication();
    BfAnnounceServiceContext context;
    context.manager = application->GetThreadManagerFor60();
    context.settings = BfLoadServiceSettings();
    context.statistics = application->GetStatisticsManager();
    context.configuration = BfGetConfiguration();
    context.testFilePath = BfGetAnnounceTestFilePath();
    return BfStartAnnounceService(std::move(context));
}
