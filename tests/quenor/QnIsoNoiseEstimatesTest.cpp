// The estimated rows of the ISO noise-settings table, derived again from the known values by
// the rule the table states: over log2(ISO), between the group's own known values first and
// the other groups' known rows where the group has none at an ISO; then the table's
// invariants (switches on, the lower ramp off, the colour stage off up to 400 ISO and on from
// 800 ISO).

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "quenor/stages/QnIsoNoise.h"

namespace vexo_quenor {
namespace {

const QnIsoNoiseRow* Find(int32_t group, int32_t iso, int32_t mode) {
    const QnIsoNoiseRow* table = QnIsoNoiseTable();
    for (size_t i = 0; i + 1 < kQnIsoNoiseTableRows; ++i) {
        if (table[i].group == group && table[i].iso == iso && table[i].mode == mode) return &table[i];
    }
    return nullptr;
}

// The known values: four whole rows (group 0 at 100 and at 1600 for mode 0, group 2 at 3200,
// group 4 at 12800) and column 4 of group 2 at 1600.
struct Known {
    int32_t group, iso, mode;
};
constexpr Known kKnownRows[] = {{0, 100, -1}, {0, 1600, 0}, {2, 3200, -1}, {4, 12800, -1}};
constexpr int32_t kGroup2Column4Iso = 1600;
constexpr int16_t kGroup2Column4 = 120;

bool IsKnown(int32_t group, int32_t iso, int32_t mode, int column) {
    for (const Known& k : kKnownRows)
        if (k.group == group && k.iso == iso && k.mode == mode) return true;
    return group == 2 && iso == kGroup2Column4Iso && column == 4;
}

// Anchors of one column for one group: ISO -> value.
std::map<int32_t, double> Anchors(int32_t group, int column) {
    std::map<int32_t, double> anchors;
    for (const Known& k : kKnownRows) anchors[k.iso] = Find(k.group, k.iso, k.mode)->values[column];
    // The group's own known values come first.
    if (group == 2 && column == 4) anchors[kGroup2Column4Iso] = kGroup2Column4;
    return anchors;
}

int16_t Derived(int32_t group, int32_t iso, int column) {
    if (column == 0 || column == 1) return 1;
    if (column >= 22 && column <= 25) return 0;
    if (column >= 26 && iso <= 400) return 0;
    if (column == 26) return 1;
    const std::map<int32_t, double> anchors = Anchors(group, column);
    auto upper = anchors.lower_bound(iso);
    if (upper == anchors.end()) return static_cast<int16_t>(std::prev(upper)->second);
    if (upper->first == iso || upper == anchors.begin())
        return static_cast<int16_t>(upper->second);
    const auto lower = std::prev(upper);
    const double t = (std::log2(static_cast<double>(iso)) - std::log2(lower->first)) /
                     (std::log2(static_cast<double>(upper->first)) - std::log2(lower->first));
    return static_cast<int16_t>(std::lround(lower->second + (upper->second - lower->second) * t));
}

TEST(QnIsoNoiseEstimates, EveryEstimateFollowsTheRule) {
    const QnIsoNoiseRow* table = QnIsoNoiseTable();
    int estimates = 0;
    for (size_t i = 0; i + 1 < kQnIsoNoiseTableRows; ++i) {
        const QnIsoNoiseRow& row = table[i];
        for (int c = 0; c < kQnIsoNoiseColumns; ++c) {
            if (IsKnown(row.group, row.iso, row.mode, c)) continue;
            ++estimates;
            EXPECT_EQ(row.values[c], Derived(row.group, row.iso, c))
                << "group " << row.group << " ISO " << row.iso << " mode " << row.mode
                << " column " << c;
        }
    }
    EXPECT_EQ(estimates, 54 * kQnIsoNoiseColumns - 1);
}

// Within group 2, column 4 rises toward the group's own value at 1600 ISO instead of jumping
// to it from the values of group 0.
TEST(QnIsoNoiseEstimates, Group2FollowsItsOwnKnownValue) {
    const int32_t isos[] = {100, 200, 400, 800, 1600, 3200};
    const int16_t want[] = {8, 36, 64, 92, 120, 228};
    for (size_t i = 0; i < 6; ++i) {
        const QnIsoNoiseRow* row = Find(2, isos[i], -1);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->values[4], want[i]) << isos[i];
    }
}

}  // namespace
}  // namespace vexo_quenor
