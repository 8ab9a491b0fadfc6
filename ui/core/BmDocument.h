#pragma once
// The edit window's document: it shows one framework document at a time,
// while every other open picture lives as a tab whose state the framework
// keeps in a document summary. The application's quit sequence, the open
// requests and the document controller reach the edit window through this
// class; the edit window implements reading, emptying, saving and its tab
// strip.

#include <QtCore/QString>

#include <cstdint>

#include "document/document/BfDocument.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class QObject;

class BmDocument {
public:
    virtual ~BmDocument() = default;

    // The framework document shown now; empty when nothing is open.
    XpSharedPtr<BfDocument> GetBfDocument() const { return m_pDocument; }
    XpSharedPtr<BfDocument>* GetBfDocumentPtr() { return &m_pDocument; }

    // Opens a file (or a hand-over file) as the shown document; the type is
    // ignored (callers pass an empty one).
    virtual bool ReadFromFileLocal(const QString& path, const QString& type) = 0;
    // Closes the current tab's document and shows the adjacent tab.
    virtual void EmptyDocument() = 0;
    // The guarded write used by Save and by quitting: false when the file was
    // not written (the document then stays open and edited).
    virtual bool WriteWithBackupToFileLocal(const XpStringT<char>& path, const QString& type,
                                            int saveOperation) = 0;
    // The document's command validation: whether it handled the tag.
    virtual bool ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked) = 0;

    // The edit window's tab strip: how many tabs it holds, selecting one (and
    // reading its file), and dropping the tab of a summary that was closed.
    virtual int GetTabCount() const = 0;
    virtual void ChangeSelectionByIndex(int index, bool readFile) = 0;
    // Selects the tab of the path (reading its file when asked); false when
    // no tab has it.
    virtual bool ChangeSelectionByPath(const QString& /*path*/, bool /*readFile*/) { return false; }
    virtual void DeleteTabForPath(const XpStringT<char>& path, unsigned index) = 0;
    // Shows the tab of path, saves its picture under another name (Save As)
    // and, once saved, closes it as the picture in view closes after its save.
    // False when no tab has it, the user cancelled or the save failed: the
    // picture then stays in view with its edits.
    virtual bool SaveAsAndClose(const XpStringT<char>& /*path*/) { return false; }

protected:
    XpSharedPtr<BfDocument> m_pDocument;
};
