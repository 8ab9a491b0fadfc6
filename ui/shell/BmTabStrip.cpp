/*
 * Keeps the tabs as a list of paths and the selection as an index into it. Selecting or deleting
 * by path looks up the index and goes on by index; an unknown path gives -1, which changes
 * nothing.
 */
#include "ui/shell/BmTabStrip.h"

namespace {

QString Text(const XpStringT<char>& path) { return QString::fromUtf8(path.GetBuffer()); }

}  // namespace

void BmTabList::AddTab(const XpSharedPtr<BfDocSummary>& summary)
{
    if (!summary) return;
    const QString path = Text(summary->GetDocumentPath());
    if (!m_paths.contains(path)) m_paths.push_back(path);
}

bool BmTabList::ChangeSelectionByPath(const XpStringT<char>& path, bool reading)
{
    const int index = static_cast<int>(m_paths.indexOf(Text(path)));
    if (index < 0) return false;
    ChangeSelectionByIndex(index, reading);
    return true;
}

void BmTabList::ChangeSelectionByIndex(int index, bool readFile)
{
    if (index < 0 || index >= GetTabCount()) return;
    // Set before the read, so that code called from m_read already sees the new selection.
    m_selected = index;
    // A copy: reading may change the tabs.
    const QString path = m_paths[index];
    if (readFile && m_read) m_read(path);
}

void BmTabList::DeleteTabForCurrentDoc() { RemoveAt(m_selected); }

void BmTabList::DeleteTabForPath(const XpStringT<char>& path, unsigned)
{
    RemoveAt(static_cast<int>(m_paths.indexOf(Text(path))));
}

void BmTabList::RemoveAt(int index)
{
    if (index < 0 || index >= GetTabCount()) return;
    m_paths.removeAt(index);
    // With A, B, C and C selected (2), removing A gives 1, still C; removing C gives 1, now B.
    // Removing a selected B keeps 1, now C; removing a lone tab gives -1.
    if (m_selected > index || m_selected >= GetTabCount()) --m_selected;
}

void BmTabList::ReloadThumbnail(const XpStringT<char>& oldPath, const XpSharedPtr<BfDocSummary>& summary)
{
    const int index = static_cast<int>(m_paths.indexOf(Text(oldPath)));
    if (index < 0 || !summary) return;
    const QString path = Text(summary->GetDocumentPath());
    // Saved over another open picture's file cannot happen (the save refuses
    // it), so the renamed tab never duplicates one.
    m_paths[index] = path;
}
