/*
 * Works out tab positions, visible windows and selection moves from plain numbers, keeping nothing
 * between calls. The strip's capacity feeds the top index, which in turn decides the resting
 * frames and the range to rearrange.
 */
#include "ui/edit/BmTabStripRules.h"

#include <algorithm>

namespace BmTabStripRules {

// The gap after a tab counts too: width 155 gives 1, 154 gives 0.
int Capacity(int stripWidth) { return std::max(0, (stripWidth - kLeftMargin) / kPitch); }

QRect RestingFrame(int index, int top) { return QRect(kLeftMargin + kPitch * (index - top), 0, kTabWidth, kTabHeight); }

int TopIndexToShow(int selected, int top, int capacity)
{
    capacity = std::max(capacity, 1);
    if (selected < top) top = selected;
    // With capacity 5 and top 0, selecting tab 7 gives top 3, showing tabs 3 to 7.
    if (selected >= top + capacity) top = selected - capacity + 1;
    return top;
}

int ClampTopIndex(int top, int count, int capacity) { return std::clamp(top, 0, std::max(0, count - capacity)); }

Range RearrangeRange(int count, int top, int difference, int capacity, bool wholeRow)
{
    const int old = difference == 0 ? 0 : top - difference;
    if (difference != 0)
        return {std::max(std::min(old, top) - 2, 0), std::min(count, std::max(old, top) + capacity + 1)};
    if (!wholeRow || count < top + capacity + 2) return {std::max(count - capacity - 2, 0), count};
    // The test above ensures count reaches this end, so it needs no clamp.
    return {std::max(top - 2, 0), top + capacity + 2};
}

bool SkipsIndex(int index, int top, int difference, int capacity)
{
    const int old = difference == 0 ? 0 : top - difference;
    // Going from top 0 to 20 with capacity 5 skips tabs 7 to 17.
    return std::min(old, top) + capacity + 1 < index && index < std::max(old, top) - 2;
}

int NextIndex(int selected, int count)
{
    if (count < 2) return -1;
    return selected + 1 >= count ? 0 : selected + 1;
}

int PreviousIndex(int selected, int count)
{
    if (count < 2) return -1;
    return selected <= 0 ? count - 1 : selected - 1;
}

int SelectedAfterDelete(int selected, int deleted, bool deletedWasSelected, int remaining)
{
    if (remaining <= 0) return 0;
    // Deleting tab 1 while 4 is selected gives 3, the same tab.
    if (!deletedWasSelected) return deleted < selected ? selected - 1 : selected;
    if (selected > 0) return selected - 1;
    return remaining >= 2 ? 1 : 0;
}

}  // namespace BmTabStripRules
