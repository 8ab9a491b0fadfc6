#pragma once
// The arithmetic of the edit window's file-tab strip, apart from any widget:
// how many tabs fit, where a tab rests, which tab is the first one shown,
// which tabs a rearrangement moves, the wrap-around of next and previous and
// where the selection goes when a tab is deleted. The strip's y axis grows
// downward from its top edge, as Qt's does.

#include <QtCore/QRect>

namespace BmTabStripRules {

constexpr int kLeftMargin = 3;
constexpr int kTabWidth = 150;
constexpr int kTabHeight = 42;
constexpr int kPitch = kTabWidth + 2;  // a tab and the gap after it
constexpr int kSlideMs = 200;          // the rearrangement's animation

// Tabs that fit into a strip of the width: trunc((width - 3) / 152), never
// below 0.
int Capacity(int stripWidth);

// Where tab `index` rests when `top` is the first tab shown.
QRect RestingFrame(int index, int top);

// The first tab shown once the selected tab is made visible (a strip too
// narrow for any tab counts as holding one).
int TopIndexToShow(int selected, int top, int capacity);
// The top index kept within 0 .. count - capacity, so that a strip grown
// wider shows as many tabs as it holds.
int ClampTopIndex(int top, int count, int capacity);

// The tabs [begin, end) that a rearrangement lays out, with n tabs, the new
// top index and its difference to the old one (0: the old one counts as 0),
// and the whole-row flag.
struct Range {
    int begin = 0;
    int end = 0;
};
Range RearrangeRange(int count, int top, int difference, int capacity, bool wholeRow);
// Whether tab `index` inside the range is left where it is: it lies far from
// both the old and the new window.
bool SkipsIndex(int index, int top, int difference, int capacity);

// The tab after (before) the selected one, wrapping around; -1 with fewer
// than two tabs.
int NextIndex(int selected, int count);
int PreviousIndex(int selected, int count);

// The selected index once tab `deleted` is gone and `remaining` tabs are
// left. The selected tab's neighbour takes over (the one before it, else
// the second); deleting a tab before the selected one keeps the selection
// on the same tab.
int SelectedAfterDelete(int selected, int deleted, bool deletedWasSelected, int remaining);

}  // namespace BmTabStripRules
