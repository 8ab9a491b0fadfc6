/*
 * Joins the notice window and the questionnaire prompt to two commands, and starts the notice
 * service once both have been set up. Commands come in through m_target, whose validator works out
 * from the current state whether each is enabled. Without a notice window its command stays
 * disabled and the service is not started.
 */
#include "ui/notices/AnnounceController.h"

#include "services/notices/BfAnnounceService.h"
#include "services/notices/BfNoticeRules.h"
#include "ui/notices/AnnounceEnqueteDialog.h"
#include "ui/notices/AnnounceMainDialog.h"

AnnounceController::AnnounceController(QWidget* mainWindow)
    : m_mainWindow(mainWindow), m_announceDialog(AnnounceMainDialog::Create()),
      m_enqueteDialog(AnnounceEnqueteDialog::Create(mainWindow))
{
    m_target.On("receiveAnnounce", [this](const KitCommand&) { OpenAnnounce(); });
    m_target.On("receiveEnquete",
                [](const KitCommand&) { AnnounceEnqueteDialog::ReceiveEnquete(BfGetAnnounceTestFilePath()); });
    m_target.SetValidator([this](const KitCommand& command, KitValidation& validation) {
        if (command.action == "receiveEnquete") {
            validation.enabled = AnnounceEnqueteDialog::CanOpenQuestionnaire(BfGetAnnounceTestFilePath());
            return;
        }
        if (command.action != "receiveAnnounce") return;
        validation.enabled = m_announceDialog && !m_announceDialog->isShown() &&
                             BfAnnounceBadge::ItemEnabled(m_announceDialog->getUndeleteItemsCount());
    });
    // Both holders listen before the command can finish. Nothing is posted
    // unless the user turned notices on.
    m_serviceStarted = m_announceDialog && BfStartAnnounceService();
}

AnnounceController::~AnnounceController()
{
    // The prompt goes first, the reverse of the order of creation, while m_target still exists.
    m_enqueteDialog.reset();
    m_announceDialog.reset();
}

void AnnounceController::OpenAnnounce()
{
    // Tested again here because callers can reach this method without passing the validator.
    if (m_announceDialog && !m_announceDialog->isShown()) m_announceDialog->Open(m_mainWindow);
}
