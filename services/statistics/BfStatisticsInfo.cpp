/*
 * Stands between the statistics manager and the statistics file: counts pass straight through to
 * the file functions, while product and system facts are loaded once and then answered from
 * memory. Construction settles whether the file is kept and loads the product facts. The system
 * facts wait until a call first needs them, as gathering them reads several system files.
 * BuildQuery brings both sets of facts and the counts together into one text.
 */
#include "services/statistics/BfStatisticsInfo.h"

#include "platform/files/XpPath.h"
#include "services/statistics/BfStatisticsFile.h"
#include "services/statistics/BfStatisticsQuery.h"

// m_sources is declared before m_path, so the folder read here comes from the member already
// filled, not from the moved-from parameter.
BfStatisticsInfo::BfStatisticsInfo(BfStatisticsSources sources)
    : m_sources(std::move(sources)), m_path(XpJoinPath(m_sources.folder, kBfStatisticsFileName))
{
    (void)BfResetStatisticsFileIfReinstalled(m_path, BfGetInstalledDate(m_sources.installedItem));
    // Must follow the reset: run earlier, it would keep the old installation's facts in memory
    // while the file lost them.
    LoadTAVInfo();
}

BfStatisticsInfo::~BfStatisticsInfo() = default;

void BfStatisticsInfo::LoadTAVInfo()
{
    if (m_product) return;
    m_product = std::make_unique<TAVInfo>();
    BfLoadTAVInfo(*m_product, m_path, m_sources);
}

void BfStatisticsInfo::LoadOSInfo()
{
    if (m_system) return;
    m_system = std::make_unique<OSInfo>();
    BfLoadOSInfo(*m_system, m_path, m_sources);
}

void BfStatisticsInfo::LoadCounts(BfStatisticsCounts* counts)
{
    BfStatisticsFileReadCounts(m_path, &counts->counters);
    for (int32_t index = 0; index < kStatisticsNamedMapCount; ++index)
        BfStatisticsFileReadNamedCounts(m_path, index, &counts->named[static_cast<size_t>(index)]);
}

bool BfStatisticsInfo::WriteChangedCounts(const BfStatisticsChanges& changes)
{
    return BfStatisticsFileWriteChanges(m_path, changes);
}

XpStringT<char> BfStatisticsInfo::GetFact(BfStatisticsFact fact)
{
    switch (fact) {
    case BfStatisticsFact::ClientVersion: LoadTAVInfo(); return m_product->clientVersion;
    case BfStatisticsFact::Language: LoadTAVInfo(); return m_product->language;
    case BfStatisticsFact::GUID: LoadTAVInfo(); return m_product->guid;
    case BfStatisticsFact::Region: LoadOSInfo(); return m_system->region;
    case BfStatisticsFact::OSVersion: LoadOSInfo(); return m_system->osVersion;
    }
    return {};
}

XpStringT<char> BfStatisticsInfo::BuildQuery(const BfStatisticsCounts& counts)
{
    LoadTAVInfo();
    LoadOSInfo();
    // counts.named is not used, so per-name growth shows up here only after WriteChangedCounts has
    // stored it.
    std::array<std::map<XpStringT<char>, int32_t>, kStatisticsNamedMapCount> named;
    for (int32_t index = 0; index < kStatisticsNamedMapCount; ++index)
        BfStatisticsFileReadNamedCounts(m_path, index, &named[static_cast<size_t>(index)]);
    return BfBuildStatisticsQuery(*m_product, *m_system, counts.counters, named);
}

XpSharedPtr<BfStatisticsManager> BfCreateStatisticsManager(BfStatisticsSources sources)
{
    return XpSharedPtr<BfStatisticsManager>(
        new BfStatisticsManager(std::make_unique<BfStatisticsInfo>(std::move(sources))));
}
