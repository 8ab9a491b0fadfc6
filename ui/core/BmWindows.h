#pragma once
// The windows the application object opens, asks and closes without knowing
// them: the main window with the edit window's document, the notice window,
// and the delegate's commands that open dialogs of the edit window and the
// browser. They live in the libraries above the spine; the main window's
// library implements this and registers its maker when the program starts
// (a static registration, as the kit's window builders are), so that every
// application object, the program's and a test's, finds them. Without a
// registered maker the application runs without windows.
//
// Main thread only.

#include <cstdint>
#include <memory>

class AnnounceController;
class ApplicationController;
class BmDocumentController;
class BmWindowController;
class IBmBrowserContainer;
class KitCommandTarget;
class QMainWindow;

class IBmWindows {
public:
    virtual ~IBmWindows() = default;

    // --- the main window
    // Makes the edit window's document, adds it to the controller and makes
    // the main window around it; the window, or null when none was made.
    virtual QMainWindow* OpenMainWindow(BmDocumentController* documents) = 0;
    // The tear-down's first step: the main window's controller lets go of
    // its views while the framework still runs.
    virtual void MainWindowWillClose() = 0;
    // Removes the document from the controller and deletes it with the window.
    virtual void CloseMainWindow(BmDocumentController* documents) = 0;
    // Whether the edit window's document was made (and not closed since).
    virtual bool HasMainWindow() const = 0;
    // The main window's controller, which the spine hands on but never
    // uses; null without a main window.
    virtual BmWindowController* WindowController() const = 0;
    // The command targets asked before the application object's own: the
    // main window's controller's and the document's (null when absent).
    virtual const KitCommandTarget* WindowTarget() const = 0;
    virtual const KitCommandTarget* DocumentTarget() const = 0;
    // The main window's view mode (1 and 2 the browser, 3 the edit window);
    // `open` as a document opening asks for it.
    virtual void ChangeViewMode(int32_t mode, bool open) = 0;
    // From the edit window back to the browser mode it came from.
    virtual void BackToBrowser() = 0;
    // The browser shown in the main window; null without one.
    virtual IBmBrowserContainer* BrowserContainer() const = 0;

    // --- the notice window, its service and the questionnaire prompt
    virtual void OpenNotices(QMainWindow* window) = 0;
    // Closes the notice windows (writing their states); they leave the
    // notice command's observers.
    virtual void CloseNotices() = 0;
    virtual AnnounceController* Notices() const = 0;
    virtual const KitCommandTarget* NoticesTarget() const = 0;

    // --- the delegate's commands that open windows above the spine
    // Installs them and the delegate's menu validation on its target.
    virtual void InstallDelegateCommands(KitCommandTarget* target, ApplicationController* delegate) = 0;
    // The delegate's command validation for the program's present state:
    // whether it handled the tag.
    virtual bool ValidateDelegateCommand(int tag, bool* enabled, bool* checked) = 0;
    // The delegate's reaction to a notification of the browser's model: the
    // browser's menus and windows follow it.
    virtual void BrowserNotified(int32_t code) = 0;
};

// Registers the maker of the windows; each application object makes its own.
void BmRegisterWindows(std::unique_ptr<IBmWindows> (*maker)());
// A new set of windows from the registered maker; null without one.
std::unique_ptr<IBmWindows> BmMakeWindows();
