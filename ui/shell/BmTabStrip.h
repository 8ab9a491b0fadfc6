#pragma once
// The edit window's file tabs as the document and the controllers use them:
// one tab per open picture, in the order of the open list, one of them
// selected. BmTabList keeps them without drawing anything; the tab strip
// widget takes its place behind the same interface. Main thread.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

#include "document/manager/BfDocSummary.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class IBmTabStrip {
public:
    virtual ~IBmTabStrip() = default;
    // Adds the summary's tab unless its path has one.
    virtual void AddTab(const XpSharedPtr<BfDocSummary>& summary) = 0;
    // Selects the path's tab, reading its file when asked; false when no tab
    // has the path.
    virtual bool ChangeSelectionByPath(const XpStringT<char>& path, bool reading) = 0;
    // Selects the tab at the index, reading its file when asked; an index
    // outside the tabs does nothing.
    virtual void ChangeSelectionByIndex(int index, bool readFile) = 0;
    // The selected tab, or -1.
    virtual int GetSelectionByIndex() const = 0;
    virtual int GetTabCount() const = 0;
    // Removes the selected tab.
    virtual void DeleteTabForCurrentDoc() = 0;
    // Removes the path's tab (the index is where it was in the open list).
    virtual void DeleteTabForPath(const XpStringT<char>& path, unsigned index) = 0;
    // The summary's tab redraws (its edited mark changed).
    virtual void SetSlipNeedsDisplay(const XpSharedPtr<BfDocSummary>& summary) = 0;
    // The picture of the tab that showed oldPath was saved to the summary's
    // file: the tab follows it and shows its new picture.
    virtual void ReloadThumbnail(const XpStringT<char>& oldPath, const XpSharedPtr<BfDocSummary>& summary) = 0;
};

class BmTabList final : public IBmTabStrip {
public:
    // `read` opens a tab's file in the document.
    explicit BmTabList(std::function<void(const QString& path)> read) : m_read(std::move(read)) {}

    void AddTab(const XpSharedPtr<BfDocSummary>& summary) override;
    bool ChangeSelectionByPath(const XpStringT<char>& path, bool reading) override;
    void ChangeSelectionByIndex(int index, bool readFile) override;
    int GetSelectionByIndex() const override { return m_selected; }
    int GetTabCount() const override { return static_cast<int>(m_paths.size()); }
    void DeleteTabForCurrentDoc() override;
    void DeleteTabForPath(const XpStringT<char>& path, unsigned index) override;
    void SetSlipNeedsDisplay(const XpSharedPtr<BfDocSummary>&) override {}
    void ReloadThumbnail(const XpStringT<char>& oldPath, const XpSharedPtr<BfDocSummary>& summary) override;

    const QStringList& Paths() const { return m_paths; }

private:
    void RemoveAt(int index);

    std::function<void(const QString& path)> m_read;
    QStringList m_paths;
    int m_selected = -1;
};
