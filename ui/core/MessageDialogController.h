#pragma once
// The one modal message box of the application: the application's name, a
// message of any length, up to five buttons (Ok, Cancel, Yes, No, Yes to all)
// and, when asked, a "do not show again" check box whose tick is remembered
// under the prompt's signature. It answers with the bit of the button pressed.
// Main thread.
//
//   auto dialog = MessageDialogController::Create();   // null: answer Cancel
//   dialog->Initialize(message, promptType);
//   dialog->SetCheckMessage(checkText, signature);      // optional
//   int32_t answer = dialog->DoModal();

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

#include "ui/core/MessageDialogLayout.h"

class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;

class MessageDialogController : public QObject {
public:
    // Builds the window "MessageDialog"; null when it cannot be built.
    static std::unique_ptr<MessageDialogController> Create();
    ~MessageDialogController() override;

    // The message and the prompt type (buttons in the low bits, the kind in
    // 0xF000, which the dialog does not show).
    void Initialize(const QString& message, int32_t promptType);
    // Without a signature the check box can never store anything.
    void SetCheckMessage(const QString& checkMessage, const QString& signature);
    // Lays the window out for the prompt and runs it modally; the bit of the
    // button pressed. A remembered signature answers at once without a window.
    int32_t DoModal();

    // Forgets every remembered answer ("do not show again" becomes "show").
    static void ResetRememberedAnswers();

    QDialog* Window() const { return m_window.get(); }
    // The frames as built and as last laid out (for whoever checks the rules).
    const MessageDialogFrames& LaidOutFrames() const { return m_laidOut; }
    const MessageDialogLayout& Layout() const { return m_layout; }
    QPushButton* Button(int32_t bit) const;
    QCheckBox* CheckBox() const { return m_checkMark; }
    QLabel* MessageText() const { return m_textMessage; }

    // What the builder of "MessageDialog" calls: the window and its outlets.
    QWidget* BuildWindow();

private:
    MessageDialogController();
    void Apply();

    std::unique_ptr<QDialog> m_window;
    QPushButton* m_buttons[kMessageDialogButtonCount] = {};  // by kMessageDialogButtonOrder
    QCheckBox* m_checkMark = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_textMessage = nullptr;
    QLabel* m_textTitle = nullptr;
    MessageDialogFrames m_laidOut;
    MessageDialogLayout m_layout;

    int32_t m_promptType = 0x1001;
    QString m_message;
    QString m_checkMessage;
    QString m_checkSignature;
};
