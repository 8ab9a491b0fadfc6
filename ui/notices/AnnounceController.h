#pragma once
// What the main window keeps of the notices: the notice window's controller
// (made first, so its holder hears a delivery before the prompt's, and it
// starts the notice service) and the questionnaire prompt; and the commands
// that reach them: "receiveAnnounce" (tag 501, the toolbar's notice item,
// enabled while a notice is undeleted and the window is not up) and
// "receiveEnquete" (the Help menu's questionnaire page). Main thread.

#include <memory>

#include "ui/kit/KitMenu.h"

class AnnounceEnqueteDialog;
class AnnounceMainDialog;
class QWidget;

class AnnounceController {
public:
    explicit AnnounceController(QWidget* mainWindow);
    // Closes their windows and unregisters both holders.
    ~AnnounceController();
    AnnounceController(const AnnounceController&) = delete;
    AnnounceController& operator=(const AnnounceController&) = delete;

    AnnounceMainDialog* announceDialog() const { return m_announceDialog.get(); }
    AnnounceEnqueteDialog* enqueteDialog() const { return m_enqueteDialog.get(); }
    const KitCommandTarget& Target() const { return m_target; }

    // The notice item's action: opens the notice window unless it is up.
    void OpenAnnounce();
    // Whether the start command was posted (notices on).
    bool ServiceStarted() const { return m_serviceStarted; }

private:
    QWidget* const m_mainWindow;
    std::unique_ptr<AnnounceMainDialog> m_announceDialog;
    std::unique_ptr<AnnounceEnqueteDialog> m_enqueteDialog;
    KitCommandTarget m_target;
    bool m_serviceStarted = false;
};
