/*
 * Counts usage events in memory and passes the growth on to an optional store in batches. Each
 * count updates two things under one short lock: the running totals, which the getters read, and
 * the changes not yet written. The first change after a write wakes a writer thread, which waits
 * out the delay, takes the gathered changes and hands them to the store. Flush, the query and the
 * destructor write through the same path on their own thread. Where both locks are needed the
 * store lock is taken first, and the count lock is never held while the store works.
 */
#include "framework/app/BfStatisticsManager.h"

#include <cstring>
#include <limits>

#include "platform/data/XpDateTime.h"

namespace {

// Position is the key, so the order must follow StatisticsInfoKey: "TAV_01" to "TAV_12" sit at 1
// to 12 and "VIEW_CLICKCOUNT_RATING" at 13. An entry too few would still compile and leave a null
// at the end. The spellings are stored and sent as they stand, so altering one would part a
// counter from its saved value.
constexpr const char* kKeyNames[kStatisticsInfoKeyCount] = {
    "LAUNCH_TOTAL",
    "TAV_01", "TAV_02", "TAV_03", "TAV_04", "TAV_05", "TAV_06",
    "TAV_07", "TAV_08", "TAV_09", "TAV_10", "TAV_11", "TAV_12",
    "VIEW_CLICKCOUNT_RATING",
    "VIEW_CLICKCOUNT_LABEL",
    "VIEW_CLICKCOUNT_FILTERCOMBOBOX",
    "VIEW_CLICKCOUNT_FILTERLABLE",
    "VIEW_CLICKCOUNT_FILTERRAW",
    "VIEW_CLICKCOUNT_OUTPUTTOTAL",
    "VIEW_OUTPUT_INTERVAL_0D",
    "VIEW_OUTPUT_INTERVAL_1D",
    "VIEW_OUTPUT_INTERVAL_2_5D",
    "VIEW_OUTPUT_INTERVAL_6_10D",
    "VIEW_OUTPUT_INTERVAL_11D",
    "VIEW_OUTPUT_JPEG",
    "VIEW_OUTPUT_TIFF",
    "VIEW_CLICKCOUNT_ROTATE",
    "VIEW_PRINTTOTAL",
    "VIEW_INDEXPRINTTOTAL",
    "VIEW_XMPEXPORTS",
    "VIEW_CLICKCOUNT_NOTIFICATIONS",
    "VIEW_ANSWER_SURVEYONPOPUP",
    "VIEW_ANSWER_SURVEYFROMMENU",
    "VIEW_REFRESH_BUTTON",
    "VIEW_REFRESH_KEY",
    "EDIT_TOTAL",
    "EDIT_OUTPUTTOTAL",
    "EDIT_OUTPUT_INTERVAL_0D",
    "EDIT_OUTPUT_INTERVAL_1D",
    "EDIT_OUTPUT_INTERVAL_2_5D",
    "EDIT_OUTPUT_INTERVAL_6_10D",
    "EDIT_OUTPUT_INTERVAL_11D",
    "EDIT_OUTPUT_JPEG",
    "EDIT_OUTPUT_TIFF",
    "EDIT_PRINTTOTAL",
    "EDIT_SAVETOTAL",
    "EDIT_SAVEASTOTAL",
    "EDIT_PARAMETERSAVE",
    "EDIT_PARAMETERAPPLY",
    "EDIT_ROTATE",
    "EDIT_EDITBLIGHTNESS",
    "EDIT_EDITWHITEBALANCE",
    "EDIT_EDITTONELOOK",
    "EDIT_EDITCONTRAST",
    "EDIT_EDITHVK",
    "EDIT_EDITHCDR",
    "EDIT_EDITCOLOR",
    "EDIT_EDITSHADING",
    "EDIT_EDITSHARPNESS",
    "EDIT_EDITNR",
    "EDIT_EDITDISTORTIONCORRECTION",
    "EDIT_EDITCOLORABERRATIONCORRECTION",
    "EDIT_CLOSEALL",
    "EDIT_EDITTONECURVE",
    "EDIT_CLICKCOUNT_CLIPPEDSHADOWS",
    "EDIT_CLICKCOUNT_CLIPPEDHIGHLIGHTS",
    "EDIT_CLICKCOUNT_OUTOFGAMUT",
    "EDIT_VERSIONCREATETOTAL",
    "EDIT_VERSIONDELETETOTAL",
    "EDIT_VERSIONCHANGECURRENTTOTAL",
    "EDIT_EDITCROPPINGANDINCLINATION_RAW",
    "EDIT_EDITCROPPINGANDINCLINATION_JPG",
    "EDIT_EDITCROPPINGANDINCLINATION_TIF",
};

// In the order of the kStatMap values. These name whole maps; the entries inside carry their own
// prefixes, which need not match, such as "EDIT_SENDTOPROGRAM_" in "EDIT_SEND_TO_PROGRAM".
constexpr const char* kMapNames[kStatisticsNamedMapCount] = {
    "VIEW_OUTPUT_MODEL", "VIEW_OUTPUT_LENS", "EDIT_OUTPUT_MODEL", "EDIT_OUTPUT_LENS",
    "EDIT_SEND_TO_PROGRAM",
};

struct SiteCode {
    const char* language;
    const char* site;
};
constexpr SiteCode kSiteCodes[] = {
    {"JPN", "jp"}, {"ENU", "us"}, {"CHT", "ct"}, {"GER", "de"}, {"ESP", "es"},
    {"FRA", "fr"}, {"ITA", "it"}, {"KOR", "kr"}, {"DUT", "nl"}, {"POL", "pl"},
    {"RUS", "ru"}, {"SWE", "se"}, {"CHS", "cs"}, {"POR", "pt"},
};

}  // namespace

const char* BfStatisticsKeyName(int32_t key)
{
    return key >= 0 && key < kStatisticsInfoKeyCount ? kKeyNames[key] : "";
}

const char* BfStatisticsMapName(int32_t index)
{
    return index >= 0 && index < kStatisticsNamedMapCount ? kMapNames[index] : "";
}

int32_t BfStatisticsSaturatedSum(int32_t value, int32_t n)
{
    // Added in 64 bits, where two 32-bit values cannot overflow: 2147483647 + 1 gives 2147483648,
    // which the next line brings back to 2147483647.
    const int64_t sum = int64_t{value} + n;
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(sum);
}

void BfStatisticsChanges::Add(const BfStatisticsChanges& other)
{
    // A key missing here starts at zero through operator[], so {18: 3} plus {18: 2, 24: 1} becomes
    // {18: 5, 24: 1}.
    for (const auto& [key, n] : other.counters) counters[key] = BfStatisticsSaturatedSum(counters[key], n);
    for (size_t index = 0; index < named.size(); ++index)
        for (const auto& [name, n] : other.named[index])
            named[index][name] = BfStatisticsSaturatedSum(named[index][name], n);
}

// Looks for entries, not amounts: a counter that grew by 0 still has an entry and makes the
// changes non-empty.
bool BfStatisticsChanges::IsEmpty() const
{
    if (!counters.empty()) return false;
    for (const auto& map : named)
        if (!map.empty()) return false;
    return true;
}

BfStatisticsManager::BfStatisticsManager(std::unique_ptr<IBfStatisticsStore> store,
                                         std::chrono::milliseconds writeDelay)
    : m_writeDelay(writeDelay), m_store(std::move(store))
{
    // No lock is needed, as no other thread knows the object yet. Loaded counts enter the totals
    // but not the changes, so they are not added to the store a second time.
    if (m_store) m_store->LoadCounts(&m_counts);
}

BfStatisticsManager::~BfStatisticsManager()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock so that the writer cannot test the flag, miss the change and then
        // sleep through the wake-up.
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined with m_lock released, because the writer must take it again to see the flag and
    // return. Without any count to store, no thread was ever started.
    if (m_writer.joinable()) m_writer.join();
    if (!m_store) return;
    // Only what this copy counted: every other count in memory is the file as
    // it was read at start, which another copy may have counted on since.
    std::lock_guard<std::mutex> store(m_storeLock);
    WriteChanges();
}

void BfStatisticsManager::Add(int32_t key, int32_t n)
{
    if (key < 0 || key >= kStatisticsInfoKeyCount) return;
    std::lock_guard<std::mutex> lock(m_lock);
    int32_t& value = m_counts.counters[static_cast<size_t>(key)];
    value = BfStatisticsSaturatedSum(value, n);
    // Without a store nothing would ever empty the changes, so they are not gathered.
    if (!m_store) return;
    int32_t& grown = m_changes.counters[key];
    grown = BfStatisticsSaturatedSum(grown, n);
    WriteSoon();
}

// The index is not checked; the callers in the class pass the kStatMap constants. The prefix
// becomes part of the entry's key, so GetNamedCount needs the full name, prefix included.
void BfStatisticsManager::AddNamed(int32_t index, const char* prefix, const XpStringT<char>& name)
{
    const XpStringT<char> entry = XpStringT<char>(prefix) + name;
    std::lock_guard<std::mutex> lock(m_lock);
    int32_t& value = m_counts.named[static_cast<size_t>(index)][entry];
    value = BfStatisticsSaturatedSum(value, 1);
    if (!m_store) return;
    int32_t& grown = m_changes.named[static_cast<size_t>(index)][entry];
    grown = BfStatisticsSaturatedSum(grown, 1);
    WriteSoon();
}

void BfStatisticsManager::WriteSoon()
{
    // When a write is already due it will carry this count too, so only the first count of a batch
    // wakes the writer. Once stopping, no thread may start that the destructor would not join.
    if (m_writeDue || m_stopping) return;
    m_writeDue = true;
    // The new thread first waits for m_lock, which the counting caller still holds.
    if (!m_writer.joinable()) m_writer = std::thread([this] { RunWriter(); });
    m_wake.notify_all();
}

// Each round covers one batch. With the default delay, a count at 0 ms starts the wait, counts at
// 300 and 900 ms go out with it at about 1000 ms, and one at 1100 ms opens the next round.
void BfStatisticsManager::RunWriter()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_writeDue || m_stopping; });
        // The counts of the next moments join the first.
        if (!m_stopping) m_wake.wait_for(lock, m_writeDelay, [this] { return m_stopping; });
        // What is left when the manager goes, it writes itself.
        if (m_stopping) return;
        // Cleared before the changes are taken, so a count that arrives during the write asks for
        // a new round. If this write still catches that count, the next round finds nothing and
        // does not call the store.
        m_writeDue = false;
        // m_lock must be released before m_storeLock is taken; holding it would reverse the lock
        // order used by Flush and the query and could deadlock.
        lock.unlock();
        {
            std::lock_guard<std::mutex> store(m_storeLock);
            WriteChanges();
        }
        lock.lock();
    }
}

// Const because the query, a const method, writes first; m_changes is mutable for that reason.
void BfStatisticsManager::WriteChanges() const
{
    BfStatisticsChanges changes;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Leaves an empty set behind, so other threads go on counting while the store works on
        // this one.
        std::swap(changes, m_changes);
    }
    if (changes.IsEmpty() || m_store->WriteChangedCounts(changes)) return;
    // Not written (the file's lock held by a stuck copy, a file that cannot be written): kept
    // for the next write, with what was counted meanwhile.
    std::lock_guard<std::mutex> lock(m_lock);
    // Adds rather than assigns: 3 that failed and 2 counted meanwhile make 5. No new write is
    // scheduled here; they go with the next count's batch, a Flush, a query or the destructor.
    m_changes.Add(changes);
}

void BfStatisticsManager::Flush()
{
    if (!m_store) return;
    // Waits for a write already under way, so on return that one has finished as well. The
    // writer's due flag stays set, and its later round may find nothing left.
    std::lock_guard<std::mutex> store(m_storeLock);
    WriteChanges();
}

void BfStatisticsManager::CountLaunch()
{
    Add(kStatLaunchTotal, 1);
    const int month = XpDateTime::GetCurrentTime().GetMonth();
    // March is 1 + 3 - 1 = 3, the key named "TAV_03".
    if (month >= 1 && month <= 12) Add(kStatLaunchJanuary + month - 1, 1);
}

// The base must be the first of five keys in a row. From base 19, 7 days gives 22,
// "VIEW_OUTPUT_INTERVAL_6_10D"; zero and negative ages stay at the base.
int32_t BfStatisticsManager::AgeBucket(int32_t base, int32_t days)
{
    if (days >= 11) return base + 4;
    if (days >= 6) return base + 3;
    if (days >= 2) return base + 2;
    if (days == 1) return base + 1;
    return base;
}

void BfStatisticsManager::CountEditCroppingAndInclination(int32_t documentType)
{
    Add(documentType == 1   ? kStatEditCroppingRaw
        : documentType == 3 ? kStatEditCroppingTiff
                            : kStatEditCroppingJpeg,
        1);
}

// Several codes may share a counter: 10012 to 10015 all give kStatEditSharpness. Codes in the
// gaps, such as 10020, give -1, which cannot be mistaken for a key because keys start at 0.
int32_t BfStatisticsManager::EditCommandKey(int32_t commandCode)
{
    switch (commandCode) {
    case 10006: case 10007: case 10008: case 10019: return kStatEditWhiteBalance;
    case 10009: case 10018: return kStatEditColor;
    case 10010: return kStatEditContrast;
    case 10011: return kStatEditBrightness;
    case 10012: case 10013: case 10014: case 10015: return kStatEditSharpness;
    case 10016: case 10017: case 10033: case 10038: return kStatEditNoiseReduction;
    case 10021: return kStatEditToneCurve;
    case 10024: return kStatEditToneLook;
    case 10030: return kStatEditDistortionCorrection;
    case 10031: case 10032: case 10035: case 10037: return kStatEditHVK;
    case 10034: return kStatEditHCDR;
    case 10042: case 10043: case 10044: return kStatEditShading;
    case 10049: return kStatEditColorAberrationCorrection;
    default: return -1;
    }
}

void BfStatisticsManager::CountEditCommand(int32_t commandCode)
{
    const int32_t key = EditCommandKey(commandCode);
    if (key >= 0) Add(key, 1);
}

// The total includes what the store loaded at the start, not just this run. An unknown key reads
// as 0.
int32_t BfStatisticsManager::GetCount(int32_t key) const
{
    if (key < 0 || key >= kStatisticsInfoKeyCount) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counts.counters[static_cast<size_t>(key)];
}

int32_t BfStatisticsManager::GetNamedCount(int32_t index, const XpStringT<char>& entryName) const
{
    if (index < 0 || index >= kStatisticsNamedMapCount) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    const auto& map = m_counts.named[static_cast<size_t>(index)];
    // An exact lookup by the prefixed name; a name never counted gives 0 and adds no entry.
    const auto found = map.find(entryName);
    return found == map.end() ? 0 : found->second;
}

XpStringT<char> BfStatisticsManager::Fact(BfStatisticsFact fact) const
{
    if (!m_store) return {};
    // The store is called by one thread at a time, so asking for a fact may wait until a write
    // finishes.
    std::lock_guard<std::mutex> store(m_storeLock);
    return m_store->GetFact(fact);
}

XpStringT<char> BfStatisticsManager::GetQuestionnaireLanguage() const
{
    const XpStringT<char> language = GetLanguage();
    return language.CompareNoCase("ENU") == 0 ? XpStringT<char>("ENG") : language;
}

XpStringT<char> BfStatisticsManager::GetStatisticsQuery() const
{
    if (!m_store) return {};
    // Held until the query is built, so no other write by this manager comes between writing the
    // changes and reading them back.
    std::lock_guard<std::mutex> store(m_storeLock);
    // The query reads the per-name entries from the file: they are written first.
    WriteChanges();
    BfStatisticsCounts counts;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Copied so that counting threads wait only for the copy and not for the store to build
        // the query.
        counts = m_counts;
    }
    return m_store->BuildQuery(counts);
}

XpStringT<char> BfStatisticsManager::GetSiteCode(const XpStringT<char>& languageCode)
{
    // The comparison is case-sensitive: "JPN" gives "jp", while "jpn" falls through to "us".
    for (const SiteCode& entry : kSiteCodes)
        if (std::strcmp(entry.language, languageCode.GetBuffer()) == 0) return entry.site;
    return "us";
}
