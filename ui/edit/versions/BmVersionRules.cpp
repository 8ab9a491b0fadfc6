/*
 * Plain calculations for the version list and the split view, with state kept only by the
 * navigator panel. That object combines three flags and reports a change only when the combined
 * answer flips, so a caller need not compare opacities.
 */
#include "ui/edit/versions/BmVersionRules.h"

#include <algorithm>
#include <cmath>

BmVersionButtons BmVersionButtonsFor(bool documentOpen, bool rowSelected, bool raw, int32_t versionCount,
                                     uint32_t selectedId, uint32_t currentId)
{
    if (!documentOpen || !rowSelected) return {};
    return {raw && versionCount < kBmMaxVersions, selectedId != currentId, selectedId != 0};
}

std::string BmVersionDateCell(const std::string& dateTime, bool asShot, bool current,
                              const std::string& asShotText, const std::string& currentText)
{
    std::string cell = dateTime;
    if (asShot) cell += "\n" + asShotText;
    if (current) cell += "\n" + currentText;
    return cell;
}

BmSplitPanes BmResizeSplitPanes(int height, int divider, int versionHeight)
{
    return {height - divider - versionHeight, height - versionHeight, versionHeight};
}

int BmSplitMaxCoordinate(int proposedMax, bool versionCollapsed)
{
    return proposedMax - (versionCollapsed ? kBmVersionPanelCollapsed : kBmVersionPanelMinimum);
}

int BmSplitMinCoordinate(const std::vector<double>& paneHeights, bool versionCollapsed)
{
    if (!versionCollapsed) return 0;
    double total = 0.0;
    // The sum is cut to a whole number after each pane, not once at the end: 100.6 and 50.6 give
    // 100, then 150, so the limit is 125.
    for (const double height : paneHeights) total = std::trunc(total + height);
    return int(total) - kBmVersionPanelCollapsed;
}

int BmVersionPanelHeight(int currentHeight, bool versionCollapsed, int splitHeight, int divider, int stackHeight)
{
    if (versionCollapsed) return kBmVersionPanelCollapsed;
    const int room = splitHeight - divider;
    const int wanted = std::max({currentHeight, kBmVersionPanelMinimum, room - stackHeight});
    // The cap at the room comes before the floor of 25, so the floor wins in a very short view:
    // room 150 gives 150, room 10 gives 25.
    return std::max(kBmVersionPanelCollapsed, std::min(wanted, room));
}

bool BmNavigatorPanelState::set(bool& field, bool value)
{
    if (field == value) return false;
    field = value;
    const bool wanted = m_docStatus && m_zoomStatus && m_showStatus;
    if (wanted == m_currentShowStatus) return false;
    m_currentShowStatus = wanted;
    return true;
}
