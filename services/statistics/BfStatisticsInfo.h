#pragma once
// The statistics kept in the statistics file ($XDG_DATA_HOME/Tavrin/
// TAVStatisticsInfo.plist): the store behind the application's statistics
// manager. Made while the application starts; the manager calls it one call
// at a time.

#include <memory>

#include "framework/app/BfStatisticsManager.h"
#include "platform/sync/XpSharedPtr.h"
#include "services/statistics/BfSystemInformation.h"

class BfStatisticsInfo final : public IBfStatisticsStore {
public:
    // Resets the file when the program was installed anew (its modification
    // time differs from the stored "INSTALLEDDATE"), then loads the product
    // facts, writing those the file lacks.
    explicit BfStatisticsInfo(BfStatisticsSources sources);
    ~BfStatisticsInfo() override;

    void LoadCounts(BfStatisticsCounts* counts) override;
    bool WriteChangedCounts(const BfStatisticsChanges& changes) override;
    XpStringT<char> GetFact(BfStatisticsFact fact) override;
    // Counters from memory, per-name entries from the file.
    XpStringT<char> BuildQuery(const BfStatisticsCounts& counts) override;

    // Create the facts once per run.
    void LoadTAVInfo();
    void LoadOSInfo();

    const XpStringT<char>& GetFilePath() const { return m_path; }

private:
    BfStatisticsSources m_sources;
    XpStringT<char> m_path;
    std::unique_ptr<TAVInfo> m_product;
    std::unique_ptr<OSInfo> m_system;
};

// The application's statistics manager over the statistics file, for the
// application's parts factory.
XpSharedPtr<BfStatisticsManager> BfCreateStatisticsManager(
    BfStatisticsSources sources = BfStatisticsSources::FromSystem());
