#pragma once
// The numbers of the edit side bar's lower half, apart from its widgets:
// which version buttons are enabled, what the version list's cells say, how
// the side bar's split view shares its height between the palette stack and
// the version panel, and when the translucent navigator panel shows.
// Coordinates are Qt's: y grows downwards.

#include <cstdint>
#include <string>
#include <vector>

// --- version panel
constexpr int kBmMaxVersions = 10;
constexpr int kBmVersionRowHeight = 50;

struct BmVersionButtons {
    bool add = false;
    bool current = false;
    bool remove = false;
    friend bool operator==(const BmVersionButtons&, const BmVersionButtons&) = default;
};
// With a selected row of an open document: Add while the document is raw and
// holds fewer than ten versions; Set to current unless the row is the
// current version; Delete unless it is the as-shot version (id 0). Nothing
// without a row or a document.
BmVersionButtons BmVersionButtonsFor(bool documentOpen, bool rowSelected, bool raw, int32_t versionCount,
                                     uint32_t selectedId, uint32_t currentId);

// The date cell: the version's date and time, then a line with the as-shot
// text for the as-shot version and a line with the current text for the
// current one (both, in that order, when the as-shot version is current).
std::string BmVersionDateCell(const std::string& dateTime, bool asShot, bool current,
                              const std::string& asShotText, const std::string& currentText);

// --- side bar split view (pane 0 the palette stack, pane 1 the version panel)
constexpr int kBmVersionPanelCollapsed = 25;
constexpr int kBmVersionPanelMinimum = 200;

struct BmSplitPanes {
    int stackHeight = 0;    // pane 0, from y 0
    int versionTop = 0;     // pane 1 keeps its height and sits at the bottom
    int versionHeight = 0;
    friend bool operator==(const BmSplitPanes&, const BmSplitPanes&) = default;
};
// A resize of the split view to `height` with a divider `divider` thick:
// the version panel keeps its height, the stack takes every change.
BmSplitPanes BmResizeSplitPanes(int height, int divider, int versionHeight);
// The divider's limits (its position from the top): at most the proposed
// maximum less 25 while the version palette is collapsed, less 200 while it
// is expanded; at least the panes' total less 25 while collapsed (so the
// divider cannot move), else 0.
int BmSplitMaxCoordinate(int proposedMax, bool versionCollapsed);
int BmSplitMinCoordinate(const std::vector<double>& paneHeights, bool versionCollapsed);
// The version panel's height after the palette collapsed or expanded:
// exactly 25 collapsed; expanded at least 200, and all the room the stack's
// frames (`stackHeight` tall together) leave free, so the list shows as many
// versions as fit rather than leaving the stack's pane half empty; never so
// much that the stack would be left with nothing.
int BmVersionPanelHeight(int currentHeight, bool versionCollapsed, int splitHeight, int divider, int stackHeight);

// --- the navigator panel: shown (fully opaque) exactly while a document is
// shown, the image is not wholly visible and the user wants the navigator;
// otherwise fully transparent. It is never ordered out.
class BmNavigatorPanelState {
public:
    // Each returns true when the panel's opacity changed.
    bool SetDocumentStatus(bool status) { return set(m_docStatus, status); }
    bool SetZoomStatus(bool status) { return set(m_zoomStatus, status); }
    bool SetShowStatus(bool status) { return set(m_showStatus, status); }
    bool Shown() const { return m_currentShowStatus; }
    double Alpha() const { return m_currentShowStatus ? 1.0 : 0.0; }

private:
    bool set(bool& field, bool value);
    bool m_docStatus = false;
    bool m_zoomStatus = false;
    bool m_showStatus = false;
    bool m_currentShowStatus = false;
};
