#pragma once
// The edit window's document as the program makes it: it reads files and
// hand-over requests into the shown framework document, gives every open
// picture a tab, empties itself when its tab closes, and tells the window
// and the tabs when the picture's edited state changes. It makes the main
// window's controller. Main thread.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

#include "framework/notify/BfNotification.h"
#include "ui/kit/KitMenu.h"
#include "ui/core/BmDocument.h"

class BfView;
class BmDocumentActions;
class BmWindowController;
class SavePanelView;
class IBmTabStrip;
class KitPlug;

class BmEditDocument final : public BmDocument {
public:
    // Made with its framework view, which follows the shown document.
    BmEditDocument();
    // Closes the window and the shown document.
    ~BmEditDocument() override;
    BmEditDocument(const BmEditDocument&) = delete;
    BmEditDocument& operator=(const BmEditDocument&) = delete;

    // Makes the window's controller and loads the window (interface
    // "MyDocument"); once.
    void MakeWindowControllers();
    BmWindowController* GetWindowController() const { return m_windowController.get(); }
    // The window's file tabs; null without a window.
    IBmTabStrip* GetTabView() const;

    bool ReadFromFileLocal(const QString& path, const QString& type) override;
    void EmptyDocument() override;
    bool WriteWithBackupToFileLocal(const XpStringT<char>& path, const QString& type, int saveOperation) override;
    bool ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked) override;
    // The editing commands, as the command chain reaches them.
    BmDocumentActions* Actions() const { return m_actions.get(); }
    const KitCommandTarget& Target() const;
    int GetTabCount() const override;
    void ChangeSelectionByIndex(int index, bool readFile) override;
    bool ChangeSelectionByPath(const QString& path, bool readFile) override;
    void DeleteTabForPath(const XpStringT<char>& path, unsigned index) override;
    bool SaveAsAndClose(const XpStringT<char>& path) override;

    // Whether the shown picture has changes not saved.
    bool IsDocumentEdited() const;
    // Whether the window marks the document as changed.
    bool IsChangeMarked() const { return m_changeMarked; }
    // The path of the file shown; empty when nothing is shown.
    const QString& FileUrl() const { return m_fileUrl; }
    // Closes the window's document: the shown framework document is closed
    // and nothing more reaches the document.
    void Close();

    // --- saving (BmDocumentSave.cpp). Save (206) writes the picture back
    // over its file (a JPEG or TIFF original only once the user agreed to
    // replace it, or else through Save As), or beside it as a new KPX file
    // when its source is not written back; Save As (207) and Export (208)
    // go through the save panel with its accessory view. A write runs under
    // the modal progress dialog; only a write that succeeded redirects the
    // document and is announced to the sibling browser.
    void SaveDocument();
    void SaveDocumentAs();
    bool SaveDocumentTo();
    // The save panel proposes the picture's bare name.
    void SetCurFileName();
    // The window's export command in the edit mode: the development pauses
    // for the export.
    void RunExportCommand();
    // The panel's write entry; for a plain save (operation 0) a new target
    // takes the original's permissions.
    bool WriteToFile(const XpStringT<char>& path, const QString& type, const XpStringT<char>& original,
                     int saveOperation);
    // The same, counted as a save.
    bool WriteToFileWithBackup(const XpStringT<char>& path, const QString& type, const XpStringT<char>& original,
                               int saveOperation);
    // The write with its progress dialog: true only when the writer
    // succeeded and the user did not abort; the notice follows a success.
    bool WriteToFileLocal(const XpStringT<char>& path, const QString& type);
    // Points the document at the file it was just saved to.
    void RedefineSourceFile(const XpStringT<char>& path);
    // The save panel's accessory view, made on first use.
    SavePanelView* SaveAccessoryView();
    // Whether the user aborted the last write.
    bool IsSaveAborted() const { return m_bSaveAborted; }

private:
    void OnNotification(const XpSharedPtr<BfNotification>& notification);
    void SetFileUrl(const QString& path);
    void SetChangeMarked(bool marked);
    void Deminiaturize();
    // The window comes to the front (out of the dock first), or the
    // question it shows when one is up.
    void BringForward();
    // The open's warning (code 10002) with one OK button; returns once answered.
    static void ShowOpenWarning(const XpStringT<char>& message);
    // Runs the save panel for the operation of m_saveOperationType and
    // writes the chosen file; whether it was written.
    bool RunSavePanel();
    // Save As with the development already paused; whether it was written.
    bool RunSaveAs();
    // A summary of another tab holds the target: the user is told (true).
    bool IsOpenInAnotherTab(const XpStringT<char>& target) const;

    QObject m_anchor;  // guards the main-thread calls of the view's plug
    BfView* m_pViewDocument = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    std::unique_ptr<BmWindowController> m_windowController;
    std::unique_ptr<BmDocumentActions> m_actions;
    QString m_fileUrl;
    // Paths whose open is under way (an open waits for the first-open
    // notice while later requests arrive).
    QStringList m_opening;
    bool m_changeMarked = false;
    std::unique_ptr<SavePanelView> m_saveAccessoryView;
    unsigned m_saveOperationType = 0;  // 0 save, 1 save as, 2 export
    bool m_bSaveAborted = false;
    QString m_proposedName;  // the name the save panel proposes
};
