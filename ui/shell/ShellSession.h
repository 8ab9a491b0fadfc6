#pragma once
// One run of the application, from start-up to the final tear-down: the
// framework's application object with the real document parts, the front end
// plugged into it, the document writers, the raw engine, the configuration
// and the main window with the menu bar of its view mode.
//
// Start-up and tear-down run on the main thread, with the Qt application
// object and the kit's main-thread pump alive around them. After Shutdown
// every framework and engine thread has ended and the framework is destroyed.

#include <QtCore/QObject>

#include <memory>

#include "framework/app/BfPromptAnswer.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/KitPlug.h"
#include "ui/shell/ShellParts.h"

class QMainWindow;

class ShellSession {
public:
    ShellSession();
    // Shuts down when started and not yet shut down.
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // False when the raw engine cannot start (the framework is then gone again
    // and the reason written to the standard error).
    bool Start();
    // The quit request: ends the event loop with status 0 so that the caller
    // shuts down.
    void RequestQuit();
    // The final tear-down; the framework is destroyed when it returns.
    void Shutdown();

    bool IsRunning() const { return m_running; }
    QMainWindow* MainWindow() const { return m_window.get(); }
    KitMenuBar* MenuBar() const { return m_menuBar.get(); }
    const KitCommandChain& Commands() const { return m_chain; }

    // Switches the framework's view mode and installs the menu bar of the
    // mode: the edit menus in mode 3, the browser menus otherwise.
    void ChangeViewMode(int32_t mode);

    // The menu bars of the two kinds of mode.
    static KitMenuModel BrowserMenus();
    static KitMenuModel EditMenus();

private:
    // Shows the framework's prompts and messages until the message dialog of
    // the edit window chrome takes over: an alert with the prompt's buttons.
    class AlertDialog : public IBfMessageDialog {
    public:
        int32_t ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                                  const XpStringT<char>& checkMessage,
                                  const XpStringT<char>& checkSignature) override;
    };

    void AnswerPrompt(const XpSharedPtr<BfNotification>& prompt);

    ShellParts m_parts;
    AlertDialog m_dialog;
    QObject m_anchor;  // owner of the application's plug: lives as long as the session
    KitCommandTarget m_applicationTarget;
    KitCommandChain m_chain;
    std::unique_ptr<KitPlug> m_applicationPlug;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<KitMenuBar> m_menuBar;
    bool m_running = false;
};
