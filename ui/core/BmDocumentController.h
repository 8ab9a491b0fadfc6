#pragma once
// The application's shared document controller. The edit window has exactly
// one document, so the controller hands that one out (CurrentDoc), routes
// files the desktop asks to open into it, closes every open picture but the
// current one with the right questions, forwards command validation to the
// document and shows the about box. Main thread.

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/strings/XpString.h"
#include "ui/kit/KitMenu.h"
#include "ui/core/BmCommandValidator.h"

class BmDocument;
class KitTimer;

// Asks whether to save the changes made to the picture of that name, with
// the prompt's buttons, and waits for the answer (the main thread's queued
// calls keep running meanwhile): the button pressed.
int32_t BmAskToSaveChanges(const XpStringT<char>& name, int32_t buttons);

class BmDocumentController : public IBmCommandValidator {
public:
    BmDocumentController();
    ~BmDocumentController() override;
    BmDocumentController(const BmDocumentController&) = delete;
    BmDocumentController& operator=(const BmDocumentController&) = delete;

    // The documents the controller knows (the edit window registers its one
    // document when it is made and removes it when it goes).
    void AddDocument(BmDocument* document);
    void RemoveDocument(BmDocument* document);
    // The first document, or null.
    BmDocument* CurrentDoc() const;

    // The current document's answer; false without one.
    bool ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked) override;

    // Closes every open picture but the current one, last first. *answer is
    // the last prompt's reply and, holding Yes to all, saves without asking.
    // False when the user cancelled or a write-back failed; the pictures not
    // handled by then stay open.
    bool CloseDocSummariesExceptCurrent(int32_t* answer);

    // One file the desktop asks to open: it becomes a tab of the current
    // document (made when there is none) without replacing the shown
    // picture, and the window shows the edit mode; a file already open or
    // being opened keeps its one tab. A second after the last of a burst of
    // requests the newest request's tab is selected and read. The current
    // document, or null when there is none to open it in.
    BmDocument* OpenDocumentWithContentsOfURL(const QString& path);
    bool IsOpenFileFromURL() const { return m_isOpenURL; }
    // Selects the tab of the newest request (else the newest tab) and reads
    // its file; without tabs the window leaves the edit mode.
    void ChangeTab();
    // File > Open: one file chosen in the open panel replaces the shown
    // picture. Nothing without a current document.
    void OpenDocument();
    // File > Open Recent: the path replaces the shown picture, as if chosen
    // in the open panel.
    void OpenRecentDocument(const QString& path);

    // What the edit window answers for: making the document when there is
    // none, switching the view mode, leaving the edit mode.
    struct WindowHooks {
        std::function<void()> openUntitled;
        std::function<void(int32_t mode, bool open)> changeViewMode;
        std::function<void()> backToBrowser;
    };
    void SetWindowHooks(WindowHooks hooks) { m_hooks = std::move(hooks); }

    // The plain titles of the Undo and Redo items.
    const QString& GetOriginalUndoName();
    const QString& GetOriginalRedoName();

    // Runs the about box modally.
    void ReceiveHelpAboutBox();

    // The actions the controller performs for menus.
    const KitCommandTarget& Target() const { return m_target; }

private:
    std::vector<BmDocument*> m_documents;
    bool m_isOpenURL = false;
    WindowHooks m_hooks;
    std::unique_ptr<KitTimer> m_changeTab;
    QString m_newestRequest;
    QString m_originalUndoName;
    QString m_originalRedoName;
    KitCommandTarget m_target;
};
