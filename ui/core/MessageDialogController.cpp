/*
 * Builds, lays out and runs a modal message box, and returns the pressed button as a prompt bit.
 * Create makes the widgets through the registered builder; Initialize and SetCheckMessage then
 * store the texts and the prompt type, and DoModal lays everything out and waits. The built layout
 * in m_laidOut stays as the template from which Apply computes m_layout for the current message.
 * When the check box is ticked, the signature is remembered, and later runs with it return a reply
 * without showing the window.
 */
#include "ui/core/MessageDialogController.h"

#include <QtCore/QStringList>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <vector>

#include "framework/app/BfPromptAnswer.h"
#include "framework/strings/BfMessages.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"

namespace {

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// Signatures the program's own prompts use, forgotten even when they were
// remembered before the framework kept its list of remembered answers.
const char* const kKnownSignatures[] = {"OpenJPEGFileAtFirst", "OpenTIFFFileAtFirst"};

// Stores only that the signature was answered, not which button was pressed; DoModal derives the
// later reply from the prompt type.
void Remember(const QString& signature) { BfRememberPromptAnswer(signature.toUtf8().constData(), true); }

// Button titles by kMessageDialogButtonOrder.
const char* const kButtonKeys[kMessageDialogButtonCount] = {"Strings/Ok", "Strings/Yes", "Strings/YesToAll",
                                                            "Strings/No", "Strings/Cancel"};

// The dialog's one icon (the kind of message is not shown).
QPixmap DialogIcon(int side)
{
    QPixmap icon(side, side);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(52, 101, 164));
    painter.drawEllipse(QRectF(2, 2, side - 4, side - 4));
    painter.setBrush(Qt::white);
    // The white "i" is drawn on a grid of twelfths. At side 48 a unit is 4, so the dot is 8 x 8 at
    // (20, 10) and the stem 8 x 18 at (20, 22).
    const qreal unit = side / 12.0;
    painter.drawEllipse(QRectF(side / 2.0 - unit, 2.5 * unit, 2 * unit, 2 * unit));
    painter.drawRoundedRect(QRectF(side / 2.0 - unit, 5.5 * unit, 2 * unit, 4.5 * unit), unit / 2, unit / 2);
    return icon;
}

// contentHeight must be the height the rectangle was laid out for: the built height in
// BuildWindow, the computed one in Apply.
QRect ToQt(const MessageDialogRect& rect, double contentHeight)
{
    return KitFromYUp(QRectF(rect.x, rect.y, rect.width, rect.height), contentHeight).toRect();
}

// Registration runs during static initialisation, before Create can ask for the name. An owner of
// another class fails the cast and gets no window.
const bool kRegistered = KitRegisterBuilder("MessageDialog", [](QObject* owner) -> QWidget* {
    auto* controller = dynamic_cast<MessageDialogController*>(owner);
    return controller ? controller->BuildWindow() : nullptr;
});

}  // namespace

MessageDialogController::MessageDialogController() = default;

MessageDialogController::~MessageDialogController() = default;

std::unique_ptr<MessageDialogController> MessageDialogController::Create()
{
    (void)kRegistered;
    std::unique_ptr<MessageDialogController> controller(new MessageDialogController());
    // KitBuild reaches BuildWindow through the registered builder, so a controller that is
    // returned already has its widgets, which Initialize uses unchecked.
    if (!KitBuild("MessageDialog", controller.get())) return nullptr;
    return controller;
}

QWidget* MessageDialogController::BuildWindow()
{
    // The layout as built, in points from the bottom-left corner.
    constexpr int kWidth = 420, kHeight = 150;
    // With the window hints customised and only the title requested, the title bar asks for no
    // close button.
    m_window = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_window->setObjectName(QStringLiteral("MessageDialog"));
    m_window->resize(kWidth, kHeight);
    m_laidOut.content = {0, 0, kWidth, kHeight};
    m_laidOut.title = {88, 116, 314, 20};
    m_laidOut.message = {88, 70, 314, 40};
    m_laidOut.icon = {20, 86, 48, 48};
    m_laidOut.checkBox = {88, 44, 314, 20};
    m_laidOut.okButton = {306, 12, 96, 28};

    m_textTitle = new QLabel(m_window.get());
    QFont bold = m_textTitle->font();
    bold.setBold(true);
    m_textTitle->setFont(bold);
    m_textMessage = new QLabel(m_window.get());
    // Messages name files, whatever characters they hold: text, never markup.
    m_textMessage->setTextFormat(Qt::PlainText);
    m_textMessage->setWordWrap(true);
    m_textMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_textMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_icon = new QLabel(m_window.get());
    m_icon->setPixmap(DialogIcon(48));
    m_checkMark = new QCheckBox(m_window.get());
    for (int i = 0; i < kMessageDialogButtonCount; ++i) {
        m_buttons[i] = new QPushButton(m_window.get());
        // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one
        // would then take Enter from the default button set in Apply.
        m_buttons[i]->setAutoDefault(false);
    }
    m_textTitle->setGeometry(ToQt(m_laidOut.title, kHeight));
    m_textMessage->setGeometry(ToQt(m_laidOut.message, kHeight));
    m_icon->setGeometry(ToQt(m_laidOut.icon, kHeight));
    m_checkMark->setGeometry(ToQt(m_laidOut.checkBox, kHeight));
    // All buttons start in the one built place; Apply moves those that are offered.
    for (QPushButton* button : m_buttons) button->setGeometry(ToQt(m_laidOut.okButton, kHeight));
    // The pointer is only lent: m_window keeps ownership, and the child widgets go with it.
    return m_window.get();
}

void MessageDialogController::Initialize(const QString& message, int32_t promptType)
{
    m_message = message;
    m_promptType = promptType;
    // Every title is set again, so the Yes button that an earlier call relabelled as OK gets its
    // own title back.
    for (int i = 0; i < kMessageDialogButtonCount; ++i) m_buttons[i]->setText(Text(kButtonKeys[i]));
    // A lone Yes answers no question: the message only informs, and its one
    // button reads OK (the answer stays Yes for whoever asked).
    if ((promptType & 0x1F) == bfPromptYes) Button(bfPromptYes)->setText(Text("Strings/Ok"));
}

// Only stores the texts, so it must be called before DoModal, which reads both.
void MessageDialogController::SetCheckMessage(const QString& checkMessage, const QString& signature)
{
    m_checkMessage = checkMessage;
    m_checkSignature = signature;
}

// Compares for equality, so it finds a single button bit; a combination of bits gives null.
QPushButton* MessageDialogController::Button(int32_t bit) const
{
    for (int i = 0; i < kMessageDialogButtonCount; ++i)
        if (kMessageDialogButtonOrder[i] == bit) return m_buttons[i];
    return nullptr;
}

// Works in a fixed order: fill the labels, measure the message, compute the layout, then place the
// widgets. Measuring reads the label's text, so the label has to be filled first.
void MessageDialogController::Apply()
{
    m_textTitle->setText(Text("Strings/ApplicationName"));
    if (!m_message.isEmpty()) m_textMessage->setText(m_message);
    if (!m_checkMessage.isEmpty()) m_checkMark->setText(m_checkMessage);

    // The height the message needs at its laid-out width.
    const QRect needed = QFontMetrics(m_textMessage->font())
                             .boundingRect(QRect(0, 0, int(m_laidOut.message.width), 10000),
                                           Qt::TextWordWrap | Qt::AlignLeft, m_textMessage->text());
    // The measured height is what lets the layout adapt to a long message. The 10000 in the
    // measuring rectangle only leaves room downward, so the width alone decides the wrapping.
    m_layout = LayOutMessageDialog(m_laidOut, m_promptType, needed.height(), !m_checkMessage.isEmpty());

    const double height = m_layout.content.height;
    m_window->setFixedSize(int(m_layout.content.width), int(height));
    m_textTitle->setGeometry(ToQt(m_layout.title, height));
    m_textMessage->setGeometry(ToQt(m_layout.message, height));
    m_icon->setGeometry(ToQt(m_layout.icon, height));
    m_checkMark->setVisible(m_layout.checkBoxShown);
    m_checkMark->setEnabled(m_layout.checkBoxShown);
    if (m_layout.checkBoxShown) m_checkMark->setGeometry(ToQt(m_layout.checkBox, height));
    for (int i = 0; i < kMessageDialogButtonCount; ++i) {
        QPushButton* button = m_buttons[i];
        // Buttons that are not offered are both hidden and disabled, and keep their old place.
        button->setVisible(m_layout.offered[i]);
        button->setEnabled(m_layout.offered[i]);
        button->setDefault(m_layout.defaultButton == kMessageDialogButtonOrder[i]);
        if (m_layout.offered[i]) button->setGeometry(ToQt(m_layout.buttons[i], height));
    }
}

// Must run on the main thread and blocks until the dialog is answered. A remembered signature
// returns before any widget is touched.
int32_t MessageDialogController::DoModal()
{
    KitCheckMainThread("MessageDialogController::DoModal");
    const XpStringT<char> signature(m_checkSignature.toUtf8().constData());
    if (BfIsPromptAnswerRemembered(signature)) return BfRememberedPromptReply(m_promptType);
    // A prompt without any button could never be closed: it offers Ok.
    if (!(m_promptType & 0x1F)) m_promptType |= bfPromptOk;
    // Follows the Ok fallback because the layout takes the offered buttons from m_promptType.
    Apply();

    // What the desktop's answerer sees: the buttons from the right, by bit.
    KitAlert alert;
    switch (m_promptType & bfPromptKindMask) {
    case bfPromptKindWarning: alert.kind = KitAlert::Warning; break;
    case bfPromptKindError: alert.kind = KitAlert::Critical; break;
    default: alert.kind = KitAlert::Information; break;
    }
    alert.message = m_textMessage->text();
    if (m_layout.checkBoxShown) alert.checkText = m_checkMessage;
    std::vector<int32_t> bits;
    std::vector<QMetaObject::Connection> connections;
    for (int i = 0; i < kMessageDialogButtonCount; ++i) {
        if (!m_layout.offered[i]) continue;
        // The index counts offered buttons only, not table places. If just Yes and No are offered
        // they get 0 and 1, and a press of 1 is looked up in bits as No.
        const int index = static_cast<int>(bits.size());
        alert.buttons.append(m_buttons[i]->text());
        bits.push_back(kMessageDialogButtonOrder[i]);
        connections.push_back(
            QObject::connect(m_buttons[i], &QPushButton::clicked, m_window.get(), [index] { KitStopModal(index); }));
    }
    // Clears a tick left from an earlier run of the same controller.
    m_checkMark->setChecked(false);
    bool ticked = false;
    const int pressed = KitRunAlertWindow(alert, m_window.get(), &ticked);
    // Without this, a second run would connect the same buttons again and the old handlers would
    // still fire with their outdated indexes.
    for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
    // The tick may be reported by KitRunAlertWindow or set on the real check box; either one
    // counts.
    ticked = ticked || (m_layout.checkBoxShown && m_checkMark->isChecked());
    // Closed without a button (Escape, the window manager): the safe answer,
    // and nothing remembered.
    if (pressed < 0 || pressed >= static_cast<int>(bits.size()))
        return BfNotificationWithPrompt::SafeReplyFor(m_promptType);
    // Reached only after a real button press, so closing the window with the box ticked stores
    // nothing.
    if (ticked && !m_checkSignature.isEmpty()) Remember(m_checkSignature);
    return bits[static_cast<size_t>(pressed)];
}

void MessageDialogController::ResetRememberedAnswers()
{
    BfForgetRememberedPromptAnswers();
    // The framework's list is cleared first; passing false then also forgets the signatures that
    // list may not contain.
    for (const char* known : kKnownSignatures) BfRememberPromptAnswer(known, false);
}
