/*
 * Builds and runs the modal settings dialog, with the controller owning the window and three tab
 * objects. Creation goes through the kit: the registered builder fills in the controller's
 * pointers, then _initialize loads stored values into the controls. User clicks set a tab's
 * modified flag, which reaches the controller through _updateControls. OK goes through
 * receiveApply, which validates the tabs before it lets them write, and both ways of closing hand
 * m_endCode to the modal loop. The file also supplies the folder for saved parameter files.
 */
#include "ui/edit/settings/SettingsDialogController.h"

#include <QtCore/QDir>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "framework/app/BfPromptAnswer.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "services/notices/BfServiceSettings.h"
#include "ui/edit/settings/ColorManagementTab.h"
#include "ui/edit/settings/RegisteredApplicationTab.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmMessageDialog.h"

namespace {

// QString::fromUtf8 copies the bytes, so the result does not depend on how long the message string
// lives.
QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// A one-column group of radio buttons, ids = rows.
QButtonGroup* RadioColumn(QWidget* page, QVBoxLayout* layout, const char* titleKey,
                          std::initializer_list<const char*> rows, QLabel** label)
{
    *label = new QLabel(Text(titleKey), page);
    layout->addWidget(*label);
    // Several columns share one parent widget, and Qt makes sibling radio buttons exclude one
    // another by default. A group for each column keeps a choice in one from clearing the choice
    // in the next. The page owns the group.
    auto* group = new QButtonGroup(page);
    int id = 0;
    for (const char* row : rows) {
        auto* radio = new QRadioButton(Text(row), page);
        // Ids follow the order of the rows from 0, and DevelopmentTab depends on that: swapping
        // the two rows of a column would invert the setting it stands for.
        group->addButton(radio, id++);
        layout->addWidget(radio);
    }
    return group;
}

}  // namespace

// ------------------------------------------------------------------ tabs

void SettingsTabBase::_initialize(SettingsDialogController* parent)
{
    m_parent = parent;
    m_modified = false;
}

// Before _initialize has set m_parent, only the flag changes; afterwards the dialog recomputes its
// Apply button on each call.
void SettingsTabBase::_setModified(bool modified)
{
    m_modified = modified;
    if (m_parent) m_parent->_updateControls();
}

DevelopmentTab::DevelopmentTab(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    auto* engine = new QGroupBox(Text("SettingsDialog/Engine"), page);
    auto* engineLayout = new QVBoxLayout(engine);
    m_checkUseOldEngine = new QCheckBox(Text("SettingsDialog/UseOldEngine"), engine);
    m_checkUseSIMD = new QCheckBox(Text("SettingsDialog/UseSIMD"), engine);
    engineLayout->addWidget(m_checkUseOldEngine);
    engineLayout->addWidget(m_checkUseSIMD);
    QLabel* roughLabel = nullptr;
    m_radioRoughImage = RadioColumn(engine, engineLayout, "SettingsDialog/RoughImage",
                                    {"SettingsDialog/RoughImageOn", "SettingsDialog/RoughImageOff"}, &roughLabel);
    m_radioMemoryMode = RadioColumn(engine, engineLayout, "SettingsDialog/MemoryMode",
                                    {"SettingsDialog/MemoryModeSaving", "SettingsDialog/MemoryModeCache"},
                                    &m_labelDisplayMode);
    m_radioDevInitMode = RadioColumn(engine, engineLayout, "SettingsDialog/DevInitMode",
                                     {"SettingsDialog/DevInitModeFull", "SettingsDialog/DevInitModeQuick"},
                                     &m_labelDevMode);
    layout->addWidget(engine);

    auto* privacy = new QGroupBox(Text("SettingsDialog/Privacy"), page);
    auto* privacyLayout = new QVBoxLayout(privacy);
    m_checkSendStatistics = new QCheckBox(Text("SettingsDialog/SendStatistics"), privacy);
    m_checkFetchNotices = new QCheckBox(Text("SettingsDialog/FetchNotices"), privacy);
    m_buttonResetAnswers = new QPushButton(Text("SettingsDialog/ResetAnswers"), privacy);
    privacyLayout->addWidget(m_checkSendStatistics);
    privacyLayout->addWidget(m_checkFetchNotices);
    privacyLayout->addWidget(m_buttonResetAnswers, 0, Qt::AlignLeft);
    layout->addWidget(privacy);
    layout->addStretch(1);

    const auto modified = [this] { _setModified(true); };
    // clicked and idClicked report user actions, not setChecked, so loading the stored values in
    // _initialize does not mark the tab as modified.
    for (QCheckBox* check : {m_checkUseOldEngine, m_checkUseSIMD, m_checkSendStatistics, m_checkFetchNotices})
        QObject::connect(check, &QCheckBox::clicked, page, modified);
    for (QButtonGroup* group : {m_radioRoughImage, m_radioMemoryMode, m_radioDevInitMode})
        QObject::connect(group, &QButtonGroup::idClicked, page, modified);
    // The click only records the request. The answers are reset in _apply, so Cancel still drops
    // it, and the disabled button shows that the request is pending.
    QObject::connect(m_buttonResetAnswers, &QPushButton::clicked, page, [this] {
        m_resetAnswers = true;
        m_buttonResetAnswers->setEnabled(false);
        _setModified(true);
    });
}

void DevelopmentTab::_initialize(SettingsDialogController* parent)
{
    SettingsTabBase::_initialize(parent);
    m_resetAnswers = false;
    m_buttonResetAnswers->setEnabled(true);
    // Without a configuration the engine controls keep their present state; the two service
    // settings below are loaded either way.
    if (const BfConfiguration* configuration = BfGetConfiguration()) {
        m_checkUseSIMD->setEnabled(configuration->IsSIMDAvailable());
        m_checkUseSIMD->setChecked(configuration->GetUseSIMD());
        m_checkUseOldEngine->setChecked(configuration->GetUseOldEngine());
        // Here true selects id 0, the "on" row, while the memory cache below is the other way
        // round: true selects id 1. _apply has to read the ids back with the same mapping.
        m_radioRoughImage->button(configuration->GetUsePreDevelopment() ? 0 : 1)->setChecked(true);
        m_radioMemoryMode->button(configuration->GetUseMemoryCache() ? 1 : 0)->setChecked(true);
        // The exclusive or swaps 0 and 1: mode 1 selects row 0 (full) and mode 0 selects row 1
        // (quick).
        m_radioDevInitMode->button(configuration->GetDevInitMode() ^ 1)->setChecked(true);
    }
    const BfServiceSettings services = BfLoadServiceSettings();
    m_checkSendStatistics->setChecked(services.sendStatistics);
    m_checkFetchNotices->setChecked(services.fetchNotices);
    _updateControls();
}

void DevelopmentTab::_apply()
{
    // receiveApply calls every tab, so an untouched one has to leave here without writing
    // anything.
    if (!m_modified) return;
    if (BfConfiguration* configuration = BfGetConfiguration()) {
        // Only what changed is written: the engine switches develop the open
        // document again when they change.
        const auto set = [](bool now, bool wanted, auto setter) {
            if (now != wanted) setter(wanted);
        };
        set(configuration->GetUseSIMD(), m_checkUseSIMD->isChecked(),
            [&](bool v) { configuration->SetUseSIMD(v); });
        set(configuration->GetUseOldEngine(), m_checkUseOldEngine->isChecked(),
            [&](bool v) { configuration->SetUseOldEngine(v); });
        set(configuration->GetUsePreDevelopment(), m_radioRoughImage->checkedId() == 0,
            [&](bool v) { configuration->SetUsePreDevelopment(v); });
        set(configuration->GetUseMemoryCache(), m_radioMemoryMode->checkedId() == 1,
            [&](bool v) { configuration->SetUseMemoryCache(v); });
        // Runs on each apply of a modified tab, even when none of the setters above was needed.
        configuration->ClearGlobalMabikiMode();
    }
    // The settings are loaded afresh and only the two flags are replaced, so the rest of the
    // structure is saved as it was just read. When both flags already match, nothing is saved.
    BfServiceSettings services = BfLoadServiceSettings();
    if (services.sendStatistics != m_checkSendStatistics->isChecked() ||
        services.fetchNotices != m_checkFetchNotices->isChecked()) {
        services.sendStatistics = m_checkSendStatistics->isChecked();
        services.fetchNotices = m_checkFetchNotices->isChecked();
        BfSaveServiceSettings(services);
    }
    if (m_resetAnswers) BmResetRememberedAnswers();
    m_resetAnswers = false;
    // The request has been carried out, so the button becomes available for another one.
    m_buttonResetAnswers->setEnabled(true);
    _setModified(false);
}

// ------------------------------------------------------------------ the dialog

QDialog* BuildSettingsDialog(SettingsDialogController* c)
{
    // The dialog has no parent; the controller deletes it in its destructor.
    auto* dialog = new QDialog();
    auto* layout = new QVBoxLayout(dialog);
    c->m_TabView = new QTabWidget(dialog);
    // The pages start without a parent and pass to the tab widget through addTab, so they are
    // destroyed with the dialog.
    auto* applications = new QWidget();
    auto* colour = new QWidget();
    auto* development = new QWidget();
    c->m_registeredApplicationTab.reset(new RegisteredApplicationTab(applications));
    c->m_colorManagementTab.reset(new ColorManagementTab(colour));
    c->m_developmentTab.reset(new DevelopmentTab(development));
    // The order of these calls fixes the tab indexes. _initialize sets the titles of 0 and 1 by
    // number, and receiveApply uses the same order to bring up a tab that fails validation.
    c->m_TabView->addTab(applications, QString());
    c->m_TabView->addTab(colour, QString());
    c->m_TabView->addTab(development, Text("SettingsDialog/DevelopmentTab"));
    layout->addWidget(c->m_TabView);
    auto* buttons = new QHBoxLayout();
    c->m_buttonApply = new QPushButton(Text("SettingsDialog/Apply"), dialog);
    c->m_buttonCancel = new QPushButton(dialog);
    c->m_buttonOk = new QPushButton(dialog);
    c->m_buttonOk->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(c->m_buttonApply);
    buttons->addWidget(c->m_buttonCancel);
    buttons->addWidget(c->m_buttonOk);
    layout->addLayout(buttons);
    QObject::connect(c->m_buttonApply, &QPushButton::clicked, c, [c] { c->receiveApply(); });
    QObject::connect(c->m_buttonOk, &QPushButton::clicked, c, [c] { c->receiveOk(); });
    QObject::connect(c->m_buttonCancel, &QPushButton::clicked, c, [c] { c->receiveCancel(); });
    // Escape and the window's close button end in rejected, so they take the same path as Cancel
    // and also stop the modal loop.
    QObject::connect(dialog, &QDialog::rejected, c, [c] { c->receiveCancel(); });
    dialog->resize(560, 520);
    return dialog;
}

namespace {
// Registers the builder during static initialisation. An owner that is not a
// SettingsDialogController yields null, which _create turns into a failed creation.
const bool g_registered = KitRegisterBuilder("SettingsDialog", [](QObject* owner) -> QWidget* {
    auto* controller = dynamic_cast<SettingsDialogController*>(owner);
    return controller ? BuildSettingsDialog(controller) : nullptr;
});
}  // namespace

std::unique_ptr<SettingsDialogController> SettingsDialogController::_create()
{
    (void)g_registered;
    std::unique_ptr<SettingsDialogController> controller(new SettingsDialogController());
    // The builder sets the tabs, the buttons and the tab view on the controller, so _initialize
    // may run only after this has succeeded.
    controller->m_window = qobject_cast<QDialog*>(KitBuild("SettingsDialog", controller.get()));
    if (!controller->m_window) return nullptr;
    controller->_initialize();
    return controller;
}

SettingsDialogController::~SettingsDialogController()
{
    // The tabs' widgets go with the window; the tab objects only point at them.
    delete m_window.data();
}

void SettingsDialogController::_initialize()
{
    m_endCode = 0;
    m_registeredApplicationTab->_initialize(this);
    m_colorManagementTab->_initialize(this);
    m_developmentTab->_initialize(this);
    // With Apply hidden, the user reaches receiveApply through OK.
    m_buttonApply->hide();
    m_buttonOk->setText(Text("Strings/Ok"));
    m_buttonCancel->setText(Text("Strings/Cancel"));
    m_window->setWindowTitle(Text("Menu/MainSettings"));
    m_TabView->setTabText(0, Text("RegisteredProgramsDialog/Title"));
    m_TabView->setTabText(1, Text("ColorManagementSettings/Title"));
    // The quit key leaves the dialog as Cancel does, then quits.
    BmHearQuitKey(m_window, [this] { receiveCancel(); });
    _updateControls();
}

void SettingsDialogController::_updateControls()
{
    // Does nothing until the button and all three tabs exist, since the test below reads every one
    // of them.
    if (!m_buttonApply || !m_registeredApplicationTab || !m_colorManagementTab || !m_developmentTab) return;
    m_buttonApply->setEnabled(m_registeredApplicationTab->_isModified() || m_colorManagementTab->_isModified() ||
                              m_developmentTab->_isModified());
}

bool SettingsDialogController::receiveApply()
{
    SettingsTabBase* tabs[] = {m_registeredApplicationTab.get(), m_colorManagementTab.get(), m_developmentTab.get()};
    // Validation finishes for all tabs before the first write. If tab 1 reports a problem, tab 0
    // has passed but is still unwritten; tab 1 is brought to the front before the alert appears.
    for (int i = 0; i < 3; ++i) {
        const QString problem = tabs[i]->_validate();
        if (problem.isEmpty()) continue;
        m_TabView->setCurrentIndex(i);
        KitAlert alert;
        alert.kind = KitAlert::Warning;
        alert.message = problem;
        KitRunAlert(alert);
        return false;
    }
    for (SettingsTabBase* tab : tabs) tab->_apply();
    // The code stays 1 from here on, so a later Cancel also reports that settings were applied.
    m_endCode = 1;
    return true;
}

void SettingsDialogController::receiveOk()
{
    if (!receiveApply()) return;
    m_window->hide();
    // m_running is true only inside runModal, so a dialog shown in another way is hidden without
    // stopping a modal loop that is not its own.
    if (m_running) KitStopModal(m_endCode);
}

void SettingsDialogController::receiveCancel()
{
    m_window->hide();
    if (m_running) KitStopModal(m_endCode);
}

// m_endCode is cleared in _initialize, not here, so a second run of the same controller starts
// with the code of the first.
int SettingsDialogController::runModal()
{
    m_running = true;
    KitRunModal(m_window);
    m_running = false;
    return m_endCode;
}

int32_t BmGetParameterSettingsFolder(QString* path)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Tavrin/Settings");
    // The path is handed out before the folder is made, so the caller has it even on failure. A
    // null path just makes the folder; mkpath also succeeds when it already exists.
    if (path) *path = folder;
    return QDir().mkpath(folder) ? 0 : 0x8000;
}
