/*
 * Shows a pending questionnaire invitation in a modal window and opens the questionnaire page if
 * the user accepts. An update from the data holder reaches Show through the plug, on the main
 * thread; Show takes the pending item and builds a new window for it. Both buttons close that
 * window, and its closing calls Close, which drops the item and schedules the window's deletion.
 * The static functions serve the menu command and need no instance.
 */
#include "ui/notices/AnnounceEnqueteDialog.h"

#include <QtCore/QUrl>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/strings/BfMessages.h"
#include "services/notices/BfAnnounceService.h"
#include "services/notices/BfEnqueteItem.h"
#include "services/notices/BfNoticeRules.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"
#include "ui/kit/KitServices.h"
#include "ui/notices/NoticeFonts.h"

namespace {

QString String(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// Opens the questionnaire page with the test switch of the test file;
// whether it was handed to the browser.
bool OpenQuestionnaire(BfStatisticsManager* statistics, const XpStringT<char>& testFilePath)
{
    if (!statistics) return false;
    const XpStringT<char> address = BfQuestionnairePage(testFilePath, *statistics);
    // An unset portal gives no address; the kit opens http and https only.
    return !address.IsEmpty() && KitOpenUrl(QUrl(QString::fromUtf8(address.GetBuffer())));
}

// The prompt's window: its closing, however it comes, ends the invitation.
class EnqueteWindow : public QDialog {
public:
    // Called from both overrides because Escape ends a QDialog through done, while close() arrives
    // as a close event. QDialog's closeEvent itself rejects a visible dialog, so one closing can
    // call this twice, and the handler has to tolerate that.
    std::function<void()> onClose;
    void done(int code) override
    {
        QDialog::done(code);
        if (onClose) onClose();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QDialog::closeEvent(event);
        if (onClose) onClose();
    }
};

}  // namespace

// The holder's check captures copies of the statistics pointer and the path instead of this, so it
// does not depend on the dialog's members.
AnnounceEnqueteDialog::AnnounceEnqueteDialog(BfThreadManagerFor60* manager, BfStatisticsManager* statistics,
                                             QWidget* mainWindow, const XpStringT<char>& testFilePath)
    : m_manager(manager), m_statistics(statistics), m_mainWindowOwner(mainWindow), m_testFilePath(testFilePath),
      m_dataHolder(std::make_unique<BfEnqueteDataHolder>(statistics, [statistics, testFilePath] {
          // Offered only when its page can open.
          return statistics && !BfQuestionnairePage(testFilePath, *statistics).IsEmpty();
      }))
{
    KitCheckMainThread("AnnounceEnqueteDialog");
    KitPlug::Handlers handlers;
    handlers.onUpdate = [this] { Show(); };
    // The plug's owner is m_anchor, not the prompt's window, so updates still arrive while no
    // window exists.
    m_plug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    m_plug->Attach(m_dataHolder.get());
    // Observing starts last, when the plug is attached, so an update caused by the first command
    // already has a handler.
    if (m_manager) m_manager->AddObserver(bfWorkCommandTypeStartAnnounce, m_dataHolder.get());
}

std::unique_ptr<AnnounceEnqueteDialog> AnnounceEnqueteDialog::Create(QWidget* mainWindow)
{
    // Without an application there is no prompt at all, so callers must expect null.
    if (!BfIsApplicationCreated()) return nullptr;
    BfApplication* application = BfGetApplication();
    return std::make_unique<AnnounceEnqueteDialog>(application->GetThreadManagerFor60(),
                                                   application->GetStatisticsManager(), mainWindow,
                                                   BfGetAnnounceTestFilePath());
}

AnnounceEnqueteDialog::~AnnounceEnqueteDialog()
{
    // The window goes first because its callbacks hold this. The holder then stops observing, and
    // the plug is released while the holder still exists, since detaching clears the callbacks on
    // it.
    delete m_mainWindow.data();
    if (m_manager) m_manager->RemoveObserver(bfWorkCommandTypeStartAnnounce, m_dataHolder.get());
    m_plug.reset();
    // The questionnaire state is stored as it goes.
    m_item.reset();
}

void AnnounceEnqueteDialog::Show()
{
    // One invitation at a time: the item is taken before the window is checked, so an update that
    // finds a window still there lets the new item go and leaves the current one alone. A closed
    // window counts until its deferred deletion has run.
    std::unique_ptr<BfEnqueteItem> item = m_dataHolder->TakePending();
    if (!item || m_mainWindow) return;
    m_item = std::move(item);
    resouresLoad();
    if (m_mainWindowOwner) centerWindow(m_mainWindowOwner->frameGeometry());
    // Qt applies a change of modality only when a window is next shown, so it is set before
    // show(). That call returns at once; the answer arrives later through the buttons, which is
    // why m_item is kept as a member.
    m_mainWindow->setWindowModality(Qt::ApplicationModal);
    m_mainWindow->show();
}

void AnnounceEnqueteDialog::resouresLoad()
{
    delete m_mainWindow.data();
    auto* window = new EnqueteWindow();
    window->setObjectName(QStringLiteral("EnqueteDialog"));
    window->onClose = [this] { Close(); };
    m_mainWindow = window;
    window->setWindowTitle(String("Messages/EnqueteMessages/EnqueteDialogTitle"));
    m_messageField = new QLabel(window);
    m_messageField->setTextFormat(Qt::PlainText);
    m_messageField->setWordWrap(true);
    m_messageField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_messageField->setFont(NoticeFont(13));
    m_acceptButton = new QPushButton(String("Messages/EnqueteMessages/AcceptInvitation"), window);
    m_postponeButton = new QPushButton(String("Messages/EnqueteMessages/PostponeInvitation"), window);
    m_acceptButton->setDefault(true);
    QObject::connect(m_acceptButton, &QPushButton::clicked, window, [this] { receiveAccepetInvitation(); });
    QObject::connect(m_postponeButton, &QPushButton::clicked, window, [this] { receivePostponeInvitation(); });

    const QString message = String("Messages/EnqueteMessages/EnqueteMessageFirstLine") +
                            String("Messages/EnqueteMessages/EnqueteMessageSecondLine") +
                            String("Messages/EnqueteMessages/EnqueteMessageThirdLine");
    // The message on one line decides how many lines the field needs.
    const QFontMetrics metrics(m_messageField->font());
    // The field's height and the window's extra height come from the same fit, so they grow
    // together. Growth is rounded to whole pixels: 16.6 would add 17.
    const BfEnqueteFit fit =
        BfEnqueteFit::For(metrics.horizontalAdvance(message), metrics.height(), kFieldWidth, kFieldHeight);
    const int height = kWindowHeight + qRound(fit.windowGrowth);
    window->setFixedSize(kWindowWidth, height);
    KitSetFrame(m_messageField, QRect(20, 56, kFieldWidth, qRound(fit.fieldHeight)));
    // Both buttons are placed from the right edge: for a window W wide, Accept begins at W - 170
    // and Postpone at W - 330, ending at W - 180, which leaves a gap of 10.
    KitSetFrame(m_acceptButton, QRect(kWindowWidth - 20 - 150, 14, 150, 30));
    KitSetFrame(m_postponeButton, QRect(kWindowWidth - 20 - 150 - 10 - 150, 14, 150, 30));
    m_messageField->setText(message);
}

void AnnounceEnqueteDialog::centerWindow(const QRect& frame)
{
    if (!m_mainWindow) return;
    // move() positions the window by its frame's corner, so the centering uses the frame geometry
    // too.
    QRect geometry = m_mainWindow->frameGeometry();
    geometry.moveCenter(frame.center());
    m_mainWindow->move(geometry.topLeft());
}

void AnnounceEnqueteDialog::receiveAccepetInvitation()
{
    // Answered only once the page is in the browser: an invitation whose
    // page did not open comes back.
    if (OpenQuestionnaire(m_statistics, m_testFilePath)) {
        // Marked before the window closes, because closing runs Close, which releases m_item.
        if (m_item) m_item->SetAnswered();
        if (m_statistics) m_statistics->CountSurveyAnsweredOnPopup();
    }
    if (m_mainWindow) m_mainWindow->close();
}

void AnnounceEnqueteDialog::receivePostponeInvitation()
{
    // The item is left unanswered, just as when the window is closed without a button.
    if (m_mainWindow) m_mainWindow->close();
}

void AnnounceEnqueteDialog::Close()
{
    // The state was stored when the invitation showed and when answered.
    m_item.reset();
    // Deletion is deferred because this runs inside the window's own done or closeEvent, and
    // deleting it here would destroy an object still in use. A second call for the same closing
    // does no harm.
    if (m_mainWindow) m_mainWindow->deleteLater();
}

bool AnnounceEnqueteDialog::CanOpenQuestionnaire(const XpStringT<char>& testFilePath)
{
    // Applies the same condition as the holder's check in the constructor, so the menu item and
    // the invitation depend on the same page address.
    BfStatisticsManager* statistics =
        BfIsApplicationCreated() ? BfGetApplication()->GetStatisticsManager() : nullptr;
    return statistics && !BfQuestionnairePage(testFilePath, *statistics).IsEmpty();
}

void AnnounceEnqueteDialog::ReceiveEnquete(const XpStringT<char>& testFilePath)
{
    // With no application the pointer stays null; nothing is counted and OpenQuestionnaire returns
    // false.
    BfStatisticsManager* statistics =
        BfIsApplicationCreated() ? BfGetApplication()->GetStatisticsManager() : nullptr;
    if (statistics) statistics->CountSurveyAnsweredFromMenu();
    (void)OpenQuestionnaire(statistics, testFilePath);
}
