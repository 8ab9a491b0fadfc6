/*
 * Builds the about dialog in code and ties it to its controller. Static initialization registers
 * BuildAboutBox under a name, CreateWindow asks KitBuild for that name with the controller as
 * owner, and the OK button leads back to the controller's ReceiveOk.
 */
#include "ui/core/AboutBox.h"

#include <QtGui/QFont>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "framework/strings/BfMessages.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitModal.h"

#ifndef TAVRIN_VERSION
#define TAVRIN_VERSION ""
#endif

namespace {

QString Text(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

}  // namespace

namespace {

QWidget* BuildAboutBox(QObject* owner)
{
    // The builder is handed a plain QObject. An owner of another type gives null here, which
    // CreateWindow passes on as a null controller.
    auto* controller = dynamic_cast<AboutBoxWindowController*>(owner);
    if (!controller) return nullptr;
    auto* dialog = new QDialog();
    dialog->setWindowTitle(Text(BfGetString("AboutDialog/Title")));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(32, 24, 32, 16);
    layout->setSpacing(8);

    auto* name = new QLabel(Text(BfGetString("Strings/ApplicationName")), dialog);
    QFont big = name->font();
    // Scales from the label's own font, so the name follows the desktop's text size: a 10 point
    // font becomes 18 points.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);
    auto* version = new QLabel(Text(BfFormatMessage("AboutDialog/Version", TAVRIN_VERSION)), dialog);
    version->setAlignment(Qt::AlignHCenter);
    layout->addWidget(version);
    auto* description = new QLabel(Text(BfGetString("AboutDialog/Description")), dialog);
    description->setAlignment(Qt::AlignHCenter);
    description->setWordWrap(true);
    layout->addWidget(description);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(Text(BfGetString("Strings/Ok")));
    // With the controller as context object, Qt drops the connection when the controller is
    // destroyed, so the captured pointer is not used after that.
    QObject::connect(buttons, &QDialogButtonBox::accepted, controller, [controller] { controller->ReceiveOk(); });
    layout->addSpacing(8);
    layout->addWidget(buttons);
    dialog->setFixedWidth(360);
    return dialog;
}

const bool g_registered = KitRegisterBuilder("AboutBox", BuildAboutBox);
}

std::unique_ptr<AboutBoxWindowController> AboutBoxWindowController::CreateWindow()
{
    std::unique_ptr<AboutBoxWindowController> controller(new AboutBoxWindowController());
    controller->m_window = KitBuild("AboutBox", controller.get());
    if (!controller->m_window) return nullptr;
    return controller;
}

// The dialog has no parent, so it is deleted here. The QPointer reads null if the dialog went
// earlier, and deleting null does nothing.
AboutBoxWindowController::~AboutBoxWindowController() { delete m_window.data(); }

void AboutBoxWindowController::RunModal() { KitRunModal(m_window); }

void AboutBoxWindowController::ReceiveOk()
{
    KitStopModal(0);
    if (m_window) m_window->close();
}
