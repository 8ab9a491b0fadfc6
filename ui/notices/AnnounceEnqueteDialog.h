#pragma once
// The questionnaire prompt: when the notice service delivers a questionnaire
// whose invitation rule holds at this launch, a small application-modal
// window invites the user to the maker's web questionnaire. Accepting marks
// the questionnaire answered, counts it and opens the page in the browser;
// postponing keeps the launch of the first invitation, so the rule decides
// the next one. The delivering worker never waits for the answer: the
// prompt keeps the questionnaire state until it closes. Main thread.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <memory>

#include "platform/strings/XpString.h"

class BfEnqueteDataHolder;
class BfEnqueteItem;
class BfStatisticsManager;
class BfThreadManagerFor60;
class KitPlug;
class QLabel;
class QPushButton;

class AnnounceEnqueteDialog {
public:
    // Registers its holder with the manager (may be null) for the notice
    // command; the prompt shows centred on `mainWindow` (may be null).
    AnnounceEnqueteDialog(BfThreadManagerFor60* manager, BfStatisticsManager* statistics, QWidget* mainWindow,
                          const XpStringT<char>& testFilePath);
    // With the application's manager and statistics.
    static std::unique_ptr<AnnounceEnqueteDialog> Create(QWidget* mainWindow);
    ~AnnounceEnqueteDialog();
    AnnounceEnqueteDialog(const AnnounceEnqueteDialog&) = delete;
    AnnounceEnqueteDialog& operator=(const AnnounceEnqueteDialog&) = delete;

    void resouresLoad();
    void centerWindow(const QRect& frame);
    QDialog* window() const { return m_mainWindow; }
    QLabel* messageField() const { return m_messageField; }
    QPushButton* acceptButton() const { return m_acceptButton; }
    QPushButton* postponeButton() const { return m_postponeButton; }
    // The questionnaire the prompt is up for; null when none.
    const BfEnqueteItem* Item() const { return m_item.get(); }

    void receiveAccepetInvitation();
    void receivePostponeInvitation();

    // The questionnaire page, as the Help menu's command opens it: counted,
    // not marked answered.
    static void ReceiveEnquete(const XpStringT<char>& testFilePath);
    // Whether the questionnaire page has an address to open: the Help menu's
    // item is off without one rather than doing nothing.
    static bool CanOpenQuestionnaire(const XpStringT<char>& testFilePath);

    // The prompt's layout before fitting (y-up, in the window).
    static constexpr int kWindowWidth = 440;
    static constexpr int kWindowHeight = 140;
    static constexpr int kFieldWidth = 400;
    static constexpr int kFieldHeight = 64;

private:
    void Show();
    void Close();

    BfThreadManagerFor60* const m_manager;
    BfStatisticsManager* const m_statistics;
    QPointer<QWidget> m_mainWindowOwner;
    const XpStringT<char> m_testFilePath;
    std::unique_ptr<BfEnqueteDataHolder> m_dataHolder;
    QObject m_anchor;
    std::unique_ptr<KitPlug> m_plug;
    std::unique_ptr<BfEnqueteItem> m_item;
    QPointer<QDialog> m_mainWindow;
    QLabel* m_messageField = nullptr;
    QPushButton* m_acceptButton = nullptr;
    QPushButton* m_postponeButton = nullptr;
};
