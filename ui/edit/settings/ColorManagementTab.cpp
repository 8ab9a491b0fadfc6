/*
 * Lets the user pick a working colour space and a monitor ICC profile, and passes the result on
 * when the settings are applied. The tab fills its controls in _initialize, user clicks mark it
 * modified, and _apply does nothing unless it is marked. The chooser reads the profile files into
 * one list and shows them through a second list of indices, so changing the filter needs no file
 * access. The chooser must be initialised before each modal run, because that is where its end
 * code goes back to 0; the tab takes over the chosen path only after a non-zero result.
 */
#include "ui/edit/settings/ColorManagementTab.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include "document/controller/BfDocumentController.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "imageio/colour/XpIccProfile.h"
#include "platform/files/XpFile.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPaths.h"

namespace {

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// Working colour space by radio row.
constexpr int32_t kColorSpaceOfRow[4] = {1, 2, 3, 0};

QString Utf8(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

}  // namespace

// Writes to data only after the whole profile has been read, so on false the caller's struct is as
// it was. The pointer is used without a test and must not be null.
bool BmReadProfileData(const QString& path, BmProfileData* data)
{
    XpFile file(XpStringT<char>(KitPathBytes(path).constData()));
    if (file.Open(kXpOpenRead, true) != kXpFileOK) return false;
    icc_profile profile;
    // The status is kept and tested after the close, so the file is closed whether or not the read
    // succeeded.
    const int32_t status = profile.Read(&file);
    (void)file.Close();
    if (status != kXpFileOK) return false;
    const textDescriptionType description = profile.FindTag("desc").GetTextDescription();
    data->path = path;
    data->name = Utf8(description.GetAscii());
    if (data->name.isEmpty()) {
        const XpStringT<wchar_t> unicode = description.GetUnicode();
        data->name = QString::fromWCharArray(unicode.GetBuffer());
    }
    // _filterProfiles compares this text with the wanted type, so both must have the same
    // four-character form.
    data->type = Utf8(IccSignatureToString(profile.GetHeader().GetDeviceClass()));
    data->maker = Utf8(IccSignatureToString(profile.GetHeader().GetCreator()));
    return true;
}

// ------------------------------------------------------------------ the chooser

SelectProfileWindow::SelectProfileWindow()
{
    // The dialog has no parent, so this object owns it and deletes it in the destructor; the
    // widgets below go with it as its children.
    m_window = new QDialog();
    auto* layout = new QVBoxLayout(m_window);
    auto* current = new QLabel(Text("SelectProfileDialog/CurrentProfile"), m_window);
    m_editSystemSelectedProfile = new QLineEdit(m_window);
    m_editSystemSelectedProfile->setReadOnly(true);
    layout->addWidget(current);
    layout->addWidget(m_editSystemSelectedProfile);
    layout->addWidget(new QLabel(Text("SelectProfileDialog/ValidProfiles"), m_window));
    m_tableProfiles = new QTableWidget(0, 3, m_window);
    m_tableProfiles->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Maker")});
    // Selecting whole rows, one at a time, lets the handlers take the row from the first selected
    // item.
    m_tableProfiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableProfiles->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableProfiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableProfiles->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_tableProfiles, 1);
    m_checkShowOnlyMonitorProfile = new QCheckBox(Text("SelectProfileDialog/ShowOnlyMonitorProfiles"), m_window);
    layout->addWidget(m_checkShowOnlyMonitorProfile);
    auto* buttons = new QHBoxLayout();
    m_buttonCancel = new QPushButton(Text("SelectProfileDialog/Cancel"), m_window);
    m_buttonOk = new QPushButton(Text("SelectProfileDialog/OK"), m_window);
    buttons->addStretch(1);
    buttons->addWidget(m_buttonCancel);
    buttons->addWidget(m_buttonOk);
    layout->addLayout(buttons);
    m_window->setWindowTitle(Text("SelectProfileDialog/Title"));
    m_window->resize(520, 380);

    QObject::connect(m_checkShowOnlyMonitorProfile, &QCheckBox::toggled, this, [this] {
        _filterProfiles();
        _updateControls();
    });
    // Turns the selected table row into a profile path through the index list. An empty selection
    // leaves the last path in place, but then OK is disabled and receiveOk refuses.
    QObject::connect(m_tableProfiles, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem*> selected = m_tableProfiles->selectedItems();
        if (!selected.isEmpty()) {
            const size_t row = size_t(selected.front()->row());
            if (row < m_pFilteredProfiles.size()) m_selectedProfilePath = m_pProfiles[m_pFilteredProfiles[row]].path;
        }
        _updateControls();
    });
    QObject::connect(m_tableProfiles, &QTableWidget::cellDoubleClicked, this, [this] { receiveOk(); });
    QObject::connect(m_buttonOk, &QPushButton::clicked, this, [this] { receiveOk(); });
    QObject::connect(m_buttonCancel, &QPushButton::clicked, this, [this] { close(); });
    // Escape and the title bar's close button arrive as rejected. Sending them to close() ends the
    // modal run with the end code still 0, as Cancel does.
    QObject::connect(m_window, &QDialog::rejected, this, [this] { close(); });
}

// The QPointer turns null if the dialog was destroyed elsewhere, and deleting null does nothing.
SelectProfileWindow::~SelectProfileWindow() { delete m_window.data(); }

void SelectProfileWindow::_initialize(const QString& wantedType, const QString& selectedPath)
{
    std::vector<XpStringT<char>> found;
    XpGetIccProfilePaths(&found);
    std::vector<QString> paths;
    for (const XpStringT<char>& path : found) paths.push_back(KitPathFromXp(path));
    _initialize(wantedType, selectedPath, paths);
}

// Prepares the chooser for one run. The selected path starts as the caller's and changes only when
// a row is selected; no row is preselected for it, so OK starts disabled.
void SelectProfileWindow::_initialize(const QString& wantedType, const QString& selectedPath,
                                      const std::vector<QString>& paths)
{
    m_endCode = 0;
    m_profileType = wantedType;
    m_selectedProfilePath = selectedPath;
    m_editSystemSelectedProfile->setText(Utf8(XpGetMonitorProfileInfo().first));
    m_pProfiles.clear();
    // A file that cannot be read is left out without a message, so the list can be shorter than
    // paths.
    for (const QString& path : paths) {
        BmProfileData data;
        if (BmReadProfileData(path, &data)) m_pProfiles.push_back(data);
    }
    {
        // Without the blocker, checking the box could emit toggled and run the filter here as well
        // as in the explicit call below.
        const QSignalBlocker quiet(m_checkShowOnlyMonitorProfile);
        m_checkShowOnlyMonitorProfile->setChecked(true);
    }
    _filterProfiles();
    _updateControls();
}

// Rebuilds the index list and the table rows together, so that table row n always stands for
// m_pProfiles[m_pFilteredProfiles[n]]. With types mntr, prtr, mntr and "mntr" wanted, the indices
// are {0, 2} and row 1 shows the third profile. Sorting the table by itself would break this
// mapping.
void SelectProfileWindow::_filterProfiles()
{
    m_pFilteredProfiles.clear();
    // An empty wanted type switches the filter off even while the box is checked.
    const bool all = !m_checkShowOnlyMonitorProfile->isChecked() || m_profileType.isEmpty();
    for (size_t i = 0; i < m_pProfiles.size(); ++i)
        if (all || m_pProfiles[i].type == m_profileType) m_pFilteredProfiles.push_back(i);
    // The selection handler stays silent while the rows change, so callers must run
    // _updateControls afterwards to bring the OK button up to date.
    const QSignalBlocker quiet(m_tableProfiles);
    m_tableProfiles->clearSelection();
    m_tableProfiles->setRowCount(int(m_pFilteredProfiles.size()));
    for (size_t row = 0; row < m_pFilteredProfiles.size(); ++row) {
        const BmProfileData& profile = m_pProfiles[m_pFilteredProfiles[row]];
        m_tableProfiles->setItem(int(row), 0, new QTableWidgetItem(profile.name));
        m_tableProfiles->setItem(int(row), 1, new QTableWidgetItem(profile.type));
        m_tableProfiles->setItem(int(row), 2, new QTableWidgetItem(profile.maker));
    }
}

void SelectProfileWindow::_updateControls() { m_buttonOk->setEnabled(!m_tableProfiles->selectedItems().isEmpty()); }

// Reached by double click as well as by the button, so it tests the selection itself. The end code
// must be set before close(), which hands it to KitStopModal.
void SelectProfileWindow::receiveOk()
{
    if (m_tableProfiles->selectedItems().isEmpty()) return;
    m_endCode = 1;
    close();
}

void SelectProfileWindow::close()
{
    // The modal loop is stopped only if runModal started one; a call outside a run just hides the
    // window.
    if (m_running) KitStopModal(m_endCode);
    if (m_window) m_window->hide();
}

// Returns 1 after OK and 0 after any other way out, provided _initialize ran first. Without it, a
// cancelled second run would still return the 1 of an earlier OK.
int SelectProfileWindow::runModal()
{
    m_running = true;
    KitRunModal(m_window);
    m_running = false;
    return m_endCode;
}

// ------------------------------------------------------------------ the tab

int32_t ColorManagementTab::ColorSpaceOfRow(int row) { return row >= 0 && row < 4 ? kColorSpaceOfRow[row] : -1; }

// Inverse of ColorSpaceOfRow by linear search: 0 gives row 3, 2 gives row 1, and 7 gives -1.
int ColorManagementTab::RowOfColorSpace(int32_t colorSpace)
{
    for (int row = 0; row < 4; ++row)
        if (kColorSpaceOfRow[row] == colorSpace) return row;
    return -1;
}

ColorManagementTab::ColorManagementTab(QWidget* page) : m_selectProfileWindow(new SelectProfileWindow())
{
    auto* layout = new QVBoxLayout(page);
    auto* working = new QGroupBox(page);
    auto* workingLayout = new QVBoxLayout(working);
    m_labelColorDisplay = new QLabel(working);
    workingLayout->addWidget(m_labelColorDisplay);
    m_radioWorkingColorSpace = new QButtonGroup(page);
    m_radioWorkingColorSpace->setExclusive(true);
    for (int row = 0; row < 4; ++row) {
        auto* radio = new QRadioButton(working);
        // The button id is the row number, which makes checkedId() usable directly as the index
        // into kColorSpaceOfRow.
        m_radioWorkingColorSpace->addButton(radio, row);
        workingLayout->addWidget(radio);
    }
    layout->addWidget(working);

    // The monitor-profile option: kept, but not offered.
    m_monitorBox = new QWidget(page);
    auto* monitorLayout = new QVBoxLayout(m_monitorBox);
    m_labelMonitorProfile = new QLabel(m_monitorBox);
    monitorLayout->addWidget(m_labelMonitorProfile);
    m_radioMonitorProfile = new QButtonGroup(page);
    for (int row = 0; row < 2; ++row) {
        auto* radio = new QRadioButton(m_monitorBox);
        m_radioMonitorProfile->addButton(radio, row);
        monitorLayout->addWidget(radio);
    }
    auto* profileRow = new QHBoxLayout();
    m_textMonitorProfile = new QLineEdit(m_monitorBox);
    m_textMonitorProfile->setReadOnly(true);
    m_buttonModify = new QPushButton(m_monitorBox);
    profileRow->addWidget(m_textMonitorProfile, 1);
    profileRow->addWidget(m_buttonModify);
    monitorLayout->addLayout(profileRow);
    m_labelNote = new QLabel(m_monitorBox);
    m_labelNote->setWordWrap(true);
    monitorLayout->addWidget(m_labelNote);
    layout->addWidget(m_monitorBox);
    layout->addStretch(1);

    // idClicked is not emitted by setChecked, so loading the stored values in _initialize does not
    // mark the tab modified. These lambdas use the tab but are tied to the lifetime of page, so
    // the tab must exist for as long as page can send signals.
    QObject::connect(m_radioWorkingColorSpace, &QButtonGroup::idClicked, page, [this] { _setModified(true); });
    QObject::connect(m_radioMonitorProfile, &QButtonGroup::idClicked, page, [this] {
        _updateControls();
        _setModified(true);
    });
    QObject::connect(m_buttonModify, &QPushButton::clicked, page, [this] { receiveModify(); });
}

ColorManagementTab::~ColorManagementTab() = default;

void ColorManagementTab::_initialize(SettingsDialogController* parent)
{
    SettingsTabBase::_initialize(parent);
    const BfConfiguration* configuration = BfGetConfiguration();
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while the old choice is cleared. Otherwise a row from an earlier load could stay checked
    // when the new value matches none.
    m_radioWorkingColorSpace->setExclusive(false);
    for (QAbstractButton* button : m_radioWorkingColorSpace->buttons()) button->setChecked(false);
    m_radioWorkingColorSpace->setExclusive(true);
    if (configuration) {
        // A stored value outside the four selects no row.
        const int row = RowOfColorSpace(configuration->GetWorkingColorSpace());
        if (row >= 0) m_radioWorkingColorSpace->button(row)->setChecked(true);
        m_radioMonitorProfile->button(configuration->GetUseMonitorProfile() ? 1 : 0)->setChecked(true);
        m_monitorProfilePath = KitPathFromXp(configuration->GetMonitorProfilePath());
    }
    m_buttonModify->setText(Text("ColorManagementSettings/Change"));
    m_labelColorDisplay->setText(Text("ColorManagementSettings/InitialColorSpace"));
    m_labelMonitorProfile->setText(Text("ColorManagementSettings/Monitor"));
    m_labelNote->setText(Text("ColorManagementSettings/Caution"));
    // The order must follow kColorSpaceOfRow: the fourth title, AsShot, labels row 3, which stores
    // 0.
    const char* rows[] = {"ColorManagementSettings/sRGB", "ColorManagementSettings/Adobe",
                          "ColorManagementSettings/Wide", "ColorManagementSettings/AsShot"};
    for (int row = 0; row < 4; ++row) m_radioWorkingColorSpace->button(row)->setText(Text(rows[row]));
    m_radioMonitorProfile->button(0)->setText(Text("ColorManagementSettings/sRGBforDefault"));
    m_radioMonitorProfile->button(1)->setText(Text("ColorManagementSettings/Else"));
    _updateControls();
}

// Hides the monitor box again on each call, and still keeps its controls consistent: the path
// field and the button are enabled only for row 1, the user's own profile.
void ColorManagementTab::_updateControls()
{
    m_monitorBox->hide();
    const bool other = m_radioMonitorProfile->checkedId() == 1;
    m_textMonitorProfile->setEnabled(other);
    m_buttonModify->setEnabled(other);
    BmProfileData data;
    // The profile file is read again on each call to get its name. An empty path or an unreadable
    // file shows an empty field, while m_monitorProfilePath itself is kept.
    m_textMonitorProfile->setText(!m_monitorProfilePath.isEmpty() && BmReadProfileData(m_monitorProfilePath, &data)
                                      ? data.name
                                      : QString());
}

void ColorManagementTab::_apply()
{
    if (!m_modified) return;
    const bool useMonitor = m_radioMonitorProfile->checkedId() == 1;
    const XpStringT<char> path(KitPathBytes(m_monitorProfilePath).constData());
    BfConfiguration* configuration = BfGetConfiguration();
    // The monitor setting is passed on only if the flag or the path differs from the stored one,
    // so changing just the colour space does not call OnColorManagementChanged.
    if (configuration && (configuration->GetUseMonitorProfile() != useMonitor ||
                          KitPathFromXp(configuration->GetMonitorProfilePath()) != m_monitorProfilePath)) {
        // With a document controller of this type the change goes through it; the cast also gives
        // null when there is no controller, and then the configuration is written directly.
        if (auto* controller = dynamic_cast<BfDocumentController*>(BfGetDocumentController()))
            controller->OnColorManagementChanged(useMonitor, path);
        else {
            configuration->SetUseMonitorProfile(useMonitor);
            configuration->SetMonitorProfilePath(path);
        }
    }
    // With no row checked, checkedId() is -1 and so is the colour space, and a stored value
    // outside the four is left untouched.
    const int32_t colorSpace = ColorSpaceOfRow(m_radioWorkingColorSpace->checkedId());
    if (configuration && colorSpace >= 0) configuration->SetWorkingColorSpace(colorSpace);
    _setModified(false);
}

// Runs the chooser for display profiles, "mntr" being the ICC device class for them. Cancel leaves
// both the path and the modified state alone; the new path reaches the configuration only through
// _apply.
void ColorManagementTab::receiveModify()
{
    m_selectProfileWindow->_initialize(QStringLiteral("mntr"), m_monitorProfilePath);
    if (m_selectProfileWindow->runModal() == 0) return;
    m_monitorProfilePath = m_selectProfileWindow->_profilePath();
    _updateControls();
    _setModified(true);
}
