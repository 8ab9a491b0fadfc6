/*
 * Maintains a short list of external programs with their export formats, plus one target folder.
 * The tab loads copies from the configuration, and its add, edit and delete handlers change only
 * those copies, rebuild the table and mark the tab modified. Adding and editing pass a record to
 * the detail window, run it modally and take the record back only when the result is not 0.
 * _validate checks the folder and _apply does not, so validation has to come before applying.
 */
#include "ui/edit/settings/RegisteredApplicationTab.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileIconProvider>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"

namespace {

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }
QString Text(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }
XpStringT<char> Xp(const QString& text) { return XpStringT<char>(text.toUtf8().constData()); }

}  // namespace

// The isFile test matters because directories commonly carry execute permission on Unix and would
// pass isExecutable alone.
bool BmIsRegistrableApplication(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// ------------------------------------------------------------------ one application

RegisterApplicationSettingsWindow::RegisterApplicationSettingsWindow()
{
    // Has no parent: this object owns the dialog and deletes it in the destructor, and the
    // controls are deleted with it.
    m_window = new QDialog();
    auto* layout = new QVBoxLayout(m_window);
    auto* form = new QFormLayout();
    m_textName = new QLineEdit(m_window);
    m_textName->setMaxLength(kMaxNameLength);
    form->addRow(Text("RegisteredProgramsSettings/Name"), m_textName);
    auto* pathRow = new QHBoxLayout();
    m_textPath = new QLineEdit(m_window);
    m_buttonBrowse = new QPushButton(m_window);
    pathRow->addWidget(m_textPath, 1);
    pathRow->addWidget(m_buttonBrowse);
    form->addRow(Text("RegisteredProgramsSettings/Referer"), pathRow);
    layout->addLayout(form);

    auto* format = new QGroupBox(Text("RegisteredProgramsSettings/DataType"), m_window);
    auto* formatForm = new QFormLayout(format);
    m_popupType = new QComboBox(format);
    // The item order is relied on elsewhere: index 0 is JPEG and index 1 is TIFF in _initialize,
    // _updateControls and receiveOk.
    m_popupType->addItems({Text("Strings/FileFilter/Jpeg/Type"), Text("Strings/FileFilter/Tiff/Type")});
    formatForm->addRow(Text("RegisteredProgramsSettings/FileType"), m_popupType);
    m_popupQuality = new QComboBox(format);
    // The index itself is the stored quality, so these items cannot be reordered without changing
    // the meaning of saved records.
    m_popupQuality->addItems(
        {Text("Strings/Quality/0"), Text("Strings/Quality/1"), Text("Strings/Quality/2"), Text("Strings/Quality/3")});
    formatForm->addRow(Text("RegisteredProgramsSettings/Quality"), m_popupQuality);
    m_popupColorSpace = new QComboBox(format);
    // Here the stored value is the item data, not the index: the first entry has index 0 but
    // stores 1.
    m_popupColorSpace->addItem(Text("Strings/ColorSpace/sRGB"), 1);
    m_popupColorSpace->addItem(Text("Strings/ColorSpace/AdobeRGB"), 2);
    m_popupColorSpace->addItem(Text("Strings/ColorSpace/WideGamutRGBD50"), 3);
    formatForm->addRow(Text("RegisteredProgramsSettings/ColorSpace"), m_popupColorSpace);
    auto* bits = new QHBoxLayout();
    m_radioBitCount = new QButtonGroup(format);
    const char* bitTitles[] = {"RegisteredProgramsSettings/8bit", "RegisteredProgramsSettings/16bit"};
    for (int column = 0; column < 2; ++column) {
        auto* radio = new QRadioButton(Text(bitTitles[column]), format);
        // The id is the column, and the other methods read it as 0 for 8 bits and 1 for 16.
        m_radioBitCount->addButton(radio, column);
        bits->addWidget(radio);
    }
    formatForm->addRow(Text("RegisteredProgramsSettings/BitDepth"), bits);
    layout->addWidget(format);

    auto* buttons = new QHBoxLayout();
    m_buttonCancel = new QPushButton(m_window);
    m_buttonOk = new QPushButton(m_window);
    m_buttonOk->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(m_buttonCancel);
    buttons->addWidget(m_buttonOk);
    layout->addLayout(buttons);
    m_window->setMinimumWidth(440);

    // activated comes only from the user's choice, not from setCurrentIndex, whereas textChanged
    // below also fires on setText. Filling the window therefore still needs its own
    // _updateControls at the end.
    QObject::connect(m_popupType, &QComboBox::activated, this, [this] { receivePopupType(); });
    QObject::connect(m_textName, &QLineEdit::textChanged, this, [this] { _updateControls(); });
    QObject::connect(m_textPath, &QLineEdit::textChanged, this, [this] { _updateControls(); });
    QObject::connect(m_buttonBrowse, &QPushButton::clicked, this, [this] { receiveBrowse(); });
    QObject::connect(m_buttonOk, &QPushButton::clicked, this, [this] { receiveOk(); });
    QObject::connect(m_buttonCancel, &QPushButton::clicked, this, [this] { close(); });
    // Escape and the title bar's close button take the same way out as Cancel, leaving the end
    // code at 0.
    QObject::connect(m_window, &QDialog::rejected, this, [this] { close(); });
}

RegisterApplicationSettingsWindow::~RegisterApplicationSettingsWindow() { delete m_window.data(); }

// Must be called before each runModal, since it resets the end code. Stored values the controls
// cannot show are mapped to ones they can, and OK then saves the mapped values.
void RegisterApplicationSettingsWindow::_initialize(const BfExportParameters& record)
{
    m_endCode = 0;
    // The whole record is copied first, so anything in it beyond the six values receiveOk sets is
    // handed back unchanged.
    m_params = record;
    m_textName->setText(Text(record.GetName()));
    // A path that no longer names a file shows empty, so that OK waits for a new one.
    const QString path = Text(record.GetPath());
    m_textPath->setText(QFileInfo(path).isFile() ? path : QString());
    m_popupType->setCurrentIndex(record.GetType() == BfExportParameters::kTypeJpeg ? 0 : 1);
    // Keeps the index inside the four items: a stored 7 selects 3 and a stored -1 selects 0.
    m_popupQuality->setCurrentIndex(std::clamp(record.GetQuality(), 0, 3));
    // findData gives -1 for a colour space that is not offered, such as 0; the first entry is then
    // selected, and OK would store 1.
    const int colour = m_popupColorSpace->findData(record.GetColorSpace());
    m_popupColorSpace->setCurrentIndex(colour >= 0 ? colour : 0);
    // Any depth other than 8 selects the 16-bit button.
    m_radioBitCount->button(record.GetBitCount() == 8 ? 0 : 1)->setChecked(true);
    m_window->setWindowTitle(Text("RegisteredProgramsSettings/Title"));
    m_buttonOk->setText(Text("RegisteredProgramsSettings/OK"));
    m_buttonCancel->setText(Text("RegisteredProgramsSettings/Cancel"));
    m_buttonBrowse->setText(Text("RegisteredProgramsSettings/Browse"));
    _updateControls();
}

// Bit depth can be chosen only for TIFF and quality only for JPEG. A disabled control keeps its
// value, so switching the type back and forth loses nothing, and receiveOk stores both values
// whatever the type.
void RegisterApplicationSettingsWindow::_updateControls()
{
    const bool tiff = m_popupType->currentIndex() == 1;
    for (QAbstractButton* button : m_radioBitCount->buttons()) button->setEnabled(tiff);
    m_popupQuality->setEnabled(!tiff);
    m_buttonOk->setEnabled(!m_textName->text().isEmpty() && !m_textPath->text().isEmpty());
}

void RegisterApplicationSettingsWindow::receivePopupType() { _updateControls(); }

// Cancelling the file dialog changes nothing. The chosen file is not tested here; that happens in
// receiveOk, which also covers a path typed by hand.
void RegisterApplicationSettingsWindow::receiveBrowse()
{
    KitFileRequest request;
    request.mode = KitFileRequest::OpenFile;
    request.title = Text("RegisteredProgramsSettings/Browse");
    const QStringList chosen = KitRunFileDialog(request);
    if (chosen.isEmpty()) return;
    m_textPath->setText(chosen.front());
    // Only an empty name is filled in, so a name the user typed survives. For "/opt/viewer.bin"
    // the suggestion is "viewer", cut to 60 characters if longer.
    if (m_textName->text().isEmpty()) m_textName->setText(QFileInfo(chosen.front()).completeBaseName().left(kMaxNameLength));
    _updateControls();
}

// Everything is checked before m_params is touched, so a refused OK leaves the record as it was
// loaded and the modal run going.
void RegisterApplicationSettingsWindow::receiveOk()
{
    if (m_textName->text().isEmpty() || m_textPath->text().isEmpty()) return;
    // Only an executable file is ever started as a send-to application.
    if (!BmIsRegistrableApplication(m_textPath->text())) {
        KitAlert alert;
        alert.kind = KitAlert::Warning;
        alert.message = Text("RegisteredProgramsSettings/NotExecutable");
        alert.informative = m_textPath->text();
        KitRunAlert(alert);
        return;
    }
    m_params.SetName(Xp(m_textName->text().left(kMaxNameLength)));
    m_params.SetPath(Xp(m_textPath->text()));
    const bool jpeg = m_popupType->currentIndex() == 0;
    m_params.SetType(jpeg ? BfExportParameters::kTypeJpeg : BfExportParameters::kTypeTiff);
    m_params.SetQuality(m_popupQuality->currentIndex());
    m_params.SetColorSpace(m_popupColorSpace->currentData().toInt());
    m_params.SetBitCount(m_radioBitCount->checkedId() == 1 ? 16 : 8);
    // Must precede close(), which passes the end code to KitStopModal.
    m_endCode = 1;
    close();
}

// Shared by OK, Cancel and rejected; the end code tells them apart. KitStopModal is called only
// during a run started by runModal.
void RegisterApplicationSettingsWindow::close()
{
    if (m_window) m_window->hide();
    if (m_running) KitStopModal(m_endCode);
}

int RegisterApplicationSettingsWindow::runModal()
{
    m_running = true;
    KitRunModal(m_window);
    m_running = false;
    return m_endCode;
}

// ------------------------------------------------------------------ the tab

RegisteredApplicationTab::RegisteredApplicationTab(QWidget* page)
    : m_detailSettingsWindow(new RegisterApplicationSettingsWindow())
{
    auto* layout = new QVBoxLayout(page);
    auto* list = new QGroupBox(Text("RegisteredProgramsDialog/GroupName"), page);
    auto* listLayout = new QHBoxLayout(list);
    m_tableApplications = new QTableWidget(0, 2, list);
    m_tableApplications->setHorizontalHeaderLabels({QString(), QString()});
    // The headers are hidden; column 0 holds the file icon at a fixed width, and the name column
    // stretches over the rest.
    m_tableApplications->horizontalHeader()->hide();
    m_tableApplications->verticalHeader()->hide();
    m_tableApplications->setColumnWidth(0, 28);
    m_tableApplications->horizontalHeader()->setStretchLastSection(true);
    m_tableApplications->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableApplications->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableApplications->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableApplications->setTextElideMode(Qt::ElideRight);
    listLayout->addWidget(m_tableApplications, 1);
    auto* buttons = new QVBoxLayout();
    m_buttonAdd = new QPushButton(Text("RegisteredProgramsDialog/Add"), list);
    m_buttonEdit = new QPushButton(Text("RegisteredProgramsDialog/Edit"), list);
    m_buttonDelete = new QPushButton(Text("RegisteredProgramsDialog/Delete"), list);
    buttons->addWidget(m_buttonAdd);
    buttons->addWidget(m_buttonEdit);
    buttons->addWidget(m_buttonDelete);
    buttons->addStretch(1);
    listLayout->addLayout(buttons);
    layout->addWidget(list, 1);

    auto* folder = new QGroupBox(Text("RegisteredProgramsDialog/Folder"), page);
    auto* folderLayout = new QHBoxLayout(folder);
    m_textTargetFolder = new QLineEdit(folder);
    m_buttonBrowser = new QPushButton(Text("RegisteredProgramsDialog/Browse"), folder);
    folderLayout->addWidget(m_textTargetFolder, 1);
    folderLayout->addWidget(m_buttonBrowser);
    layout->addWidget(folder);

    QObject::connect(m_buttonAdd, &QPushButton::clicked, page, [this] { receiveAdd(); });
    QObject::connect(m_buttonEdit, &QPushButton::clicked, page, [this] { receiveEdit(); });
    QObject::connect(m_buttonDelete, &QPushButton::clicked, page, [this] { receiveDelete(); });
    QObject::connect(m_buttonBrowser, &QPushButton::clicked, page, [this] { receiveSelectTargetFolder(); });
    QObject::connect(m_tableApplications, &QTableWidget::cellDoubleClicked, page, [this] { receiveEdit(); });
    // Sets just the two buttons that depend on the selection. Calling _updateControls here would
    // rebuild all rows on each selection change.
    QObject::connect(m_tableApplications, &QTableWidget::itemSelectionChanged, page, [this] {
        m_buttonEdit->setEnabled(selectedRow() >= 0);
        m_buttonDelete->setEnabled(selectedRow() >= 0);
    });
    // textEdited reports only typing, so the setText in _initialize does not mark the tab
    // modified.
    QObject::connect(m_textTargetFolder, &QLineEdit::textEdited, page, [this] { _setModified(true); });
}

RegisteredApplicationTab::~RegisteredApplicationTab() = default;

// Discards unsaved edits by reloading the copies. Without a configuration the list is empty and
// the folder text keeps its previous value.
void RegisteredApplicationTab::_initialize(SettingsDialogController* parent)
{
    SettingsTabBase::_initialize(parent);
    m_applications.clear();
    if (const BfConfiguration* configuration = BfGetConfiguration()) {
        // The count is not cut to kMaxApplications: a longer stored list is loaded in full, and
        // Add stays disabled until enough entries are deleted.
        for (int32_t i = 0; i < configuration->GetRegisteredApplicationCount(); ++i)
            m_applications.push_back(configuration->GetRegisteredApplication(i));
        m_loadedTargetFolder = Text(configuration->GetExportDirPath());
    }
    m_textTargetFolder->setText(m_loadedTargetFolder);
    _updateControls();
}

// Gives an index valid for m_applications, or -1.
int RegisteredApplicationTab::selectedRow() const
{
    const QList<QTableWidgetItem*> selected = m_tableApplications->selectedItems();
    if (selected.isEmpty()) return -1;
    const int row = selected.front()->row();
    // The table can briefly have more rows than the list. After the last of three entries is
    // erased, the table still shows row 2 while the list ends at 1, and the answer is then -1.
    return row < int(m_applications.size()) ? row : -1;
}

// Rebuilds the table from m_applications and restores the selection by row number, not by entry. A
// handler that shifts the entries must therefore clear the selection first, as receiveDelete does.
void RegisteredApplicationTab::_updateControls()
{
    const int selected = selectedRow();
    // Signals are blocked during the rebuild, so the selection handler does not run and the Edit
    // and Delete buttons have to be set explicitly at the end.
    const QSignalBlocker quiet(m_tableApplications);
    m_tableApplications->setRowCount(int(m_applications.size()));
    QFileIconProvider icons;
    for (size_t row = 0; row < m_applications.size(); ++row) {
        const QString path = Text(m_applications[row].GetPath());
        // The table takes ownership of each item and deletes the one it replaces, so repeated
        // rebuilds do not pile up items.
        m_tableApplications->setItem(int(row), 0, new QTableWidgetItem(icons.icon(QFileInfo(path)), QString()));
        m_tableApplications->setItem(int(row), 1, new QTableWidgetItem(Text(m_applications[row].GetName())));
    }
    if (selected >= 0 && selected < int(m_applications.size())) m_tableApplications->selectRow(selected);
    m_buttonAdd->setEnabled(int(m_applications.size()) < kMaxApplications);
    m_buttonEdit->setEnabled(selectedRow() >= 0);
    m_buttonDelete->setEnabled(selectedRow() >= 0);
}

// Checks the limit itself as well as through the button state, and appends only after OK, so a
// cancelled window leaves the list unchanged.
void RegisteredApplicationTab::receiveAdd()
{
    if (int(m_applications.size()) >= kMaxApplications) return;
    // The starting record is an 8-bit JPEG in colour space 1 with quality 2. Its empty name and
    // path keep the window's OK disabled until both are filled in.
    BfExportParameters record;
    record.SetName("");
    record.SetPath("");
    record.SetType(BfExportParameters::kTypeJpeg);
    record.SetColorSpace(1);
    record.SetBitCount(8);
    record.SetQuality(2);
    m_detailSettingsWindow->_initialize(record);
    if (m_detailSettingsWindow->runModal() == 0) return;
    m_applications.push_back(m_detailSettingsWindow->_exportParameters());
    _updateControls();
    _setModified(true);
}

// Also reached by double click. The row is looked up before the modal run and used again after it,
// so nothing may change m_applications while the window is open.
void RegisteredApplicationTab::receiveEdit()
{
    const int row = selectedRow();
    if (row < 0) return;
    m_detailSettingsWindow->_initialize(m_applications[size_t(row)]);
    if (m_detailSettingsWindow->runModal() == 0) return;
    m_applications[size_t(row)] = m_detailSettingsWindow->_exportParameters();
    _updateControls();
    _setModified(true);
}

// Removes the entry from the tab's copy only; the configuration keeps it until _apply.
void RegisteredApplicationTab::receiveDelete()
{
    const int row = selectedRow();
    if (row < 0) return;
    m_applications.erase(m_applications.begin() + row);
    // Without this, deleting row 0 of three would leave row 0 selected, and a second click on
    // Delete would remove the entry that moved up. The rebuild finds no selection to restore and
    // disables both buttons.
    m_tableApplications->clearSelection();
    _updateControls();
    _setModified(true);
}

// Opens the folder dialog at the folder now in the field, even if it has not been applied yet.
void RegisteredApplicationTab::receiveSelectTargetFolder()
{
    KitFileRequest request;
    request.mode = KitFileRequest::OpenFolder;
    request.title = Text("RegisteredProgramsDialog/Folder");
    request.directory = m_textTargetFolder->text();
    const QStringList chosen = KitRunFileDialog(request);
    if (chosen.isEmpty()) return;
    // Needed because setText does not emit textEdited, the signal that marks typed changes.
    _setModified(true);
    m_textTargetFolder->setText(chosen.front());
}

// Returns an empty string when the tab may be applied, otherwise the message to show, with the
// folder on its second line.
QString RegisteredApplicationTab::_validate() const
{
    if (!m_modified) return QString();
    // A folder typed by hand must exist; the one loaded is kept as it is.
    const QString folder = m_textTargetFolder->text();
    // If "/mnt/out" was loaded and has since vanished, leaving it alone passes, but changing it to
    // another missing folder is refused. Clearing a loaded folder is refused too, since an empty
    // path is not a directory. The comparison is with the folder from the last _initialize; _apply
    // does not update it.
    if (folder != m_loadedTargetFolder && !QFileInfo(folder).isDir())
        return Text("RegisteredProgramsDialog/NoFolder") + QStringLiteral("\n") + folder;
    return QString();
}

// Replaces the stored list as a whole, in the order of the table, which is how deletions and edits
// reach the configuration.
void RegisteredApplicationTab::_apply()
{
    if (!m_modified) return;
    if (BfConfiguration* configuration = BfGetConfiguration()) {
        // Has to come before the loop: AddRegisteredApplication would otherwise add to the old
        // entries instead of replacing them.
        configuration->ClearRegisteredApplications();
        configuration->SetExportDirPath(Xp(m_textTargetFolder->text()));
        for (const BfExportParameters& application : m_applications)
            configuration->AddRegisteredApplication(application);
    }
    _setModified(false);
}
