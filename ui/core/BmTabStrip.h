#pragma once
// The edit window's file tabs as the document and the controllers use them:
// one tab per open picture, in the order of the open list, the one of the
// picture in view selected. The tab strip (ui/edit/BmTabView.h) implements
// it. Main thread.

#include "document/document/BfDocSummary.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class IBmTabStrip {
public:
    virtual ~IBmTabStrip() = default;
    // Adds the tab of the summary the document manager has just taken on.
    virtual void AddTab(const XpSharedPtr<BfDocSummary>& summary) = 0;
    // Selects the path's tab, reading its file when asked; false when no tab
    // has the path.
    virtual bool ChangeSelectionByPath(const XpStringT<char>& path, bool reading) = 0;
    // Selects the tab at the index, reading its file when asked; an index
    // outside the tabs does nothing.
    virtual void ChangeSelectionByIndex(int index, bool readFile) = 0;
    // Scrolls the strip so that the selected tab is on screen.
    virtual void ShowSelectedTab() = 0;
    // The selected tab (the picture in view's), or -1.
    virtual int GetSelectionByIndex() const = 0;
    virtual int GetTabCount() const = 0;
    // Removes the current document's tab (its document is closed first).
    virtual void DeleteTabForCurrentDoc() = 0;
    // Removes the path's tab (the index is where it was in the open list).
    virtual void DeleteTabForPath(const XpStringT<char>& path, unsigned index) = 0;
    // The summary's tab redraws (its edited mark changed).
    virtual void SetSlipNeedsDisplay(const XpSharedPtr<BfDocSummary>& summary) = 0;
    // The picture of the tab that showed oldPath was saved to the summary's
    // file: the tab follows it and shows its new picture.
    virtual void ReloadThumbnail(const XpStringT<char>& oldPath, const XpSharedPtr<BfDocSummary>& summary) = 0;
};
