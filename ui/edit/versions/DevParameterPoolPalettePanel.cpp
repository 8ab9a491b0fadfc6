/*
 * Lists the parameter pool in a one-column table and runs the commands on it. A row's number is
 * also its pool index, which Apply, View and Delete rely on, so the table is rebuilt from the pool
 * after each delete or save rather than patched. Saving goes from the name window to a name check,
 * then to a file, which is read back, renamed and added to the configuration's pool; the pool's
 * own file is written last. Initialize supplies the view that the commands work on, and without
 * one the table stays empty.
 */
#include "ui/edit/versions/DevParameterPoolPalettePanel.h"

#include <QtCore/QFileInfo>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include "document/parameters/BfDevelopmentParameters.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "platform/data/XpIniElement.h"
#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/edit/settings/SettingsDialogController.h"
#include "ui/edit/versions/ParameterPoolRules.h"
#include "ui/core/ParameterPoolStore.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitCommandUI.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"

namespace {

// The set an entry holds; false when it does not load.
bool LoadEntry(BfViewDevelopment* view, int index, BfDevelopmentParameters* out)
{
    // The shared pointer keeps the entry alive while it is being read. A missing view and a
    // missing entry both end up as null here and count as a failed load.
    const std::shared_ptr<const XpIniDict> entry = view ? view->GetParameterPoolEntry(index) : nullptr;
    // Loading only reads the dictionary; its interface is not const.
    return entry && out->Load(const_cast<XpIniDict*>(entry.get())) == 0;
}

void Warn(const QString& message)
{
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = message;
    (void)KitRunAlert(alert);
}

// The registration runs during static initialisation, before any window is asked for. The builder
// ignores the owner and returns a panel without a parent.
const bool g_registered = KitRegisterBuilder("ParameterPool", [](QObject*) -> QWidget* {
    return new DevParameterPoolPalettePanel();
});

}  // namespace

// ------------------------------------------------------------- save window

DevParameterPoolSaveWindow::DevParameterPoolSaveWindow()
{
    setWindowTitle(DevPaletteText("ParameterPool/SaveTitle"));
    resize(320, 96);
    m_editName = new QLineEdit(this);
    m_editName->setGeometry(12, 14, 296, 24);
    m_buttonCancel = new QPushButton(DevPaletteText("Strings/Cancel"), this);
    m_buttonCancel->setGeometry(100, 56, 100, 28);
    m_buttonOk = new QPushButton(DevPaletteText("Strings/Ok"), this);
    m_buttonOk->setGeometry(208, 56, 100, 28);
    connect(m_editName, &QLineEdit::textChanged, this, [this] { ControlTextDidChange(); });
    // Return does the same as a click on OK, but only while the button is enabled, so an empty
    // field cannot be submitted from the keyboard.
    connect(m_editName, &QLineEdit::returnPressed, this, [this] {
        if (m_buttonOk->isEnabled()) ReceiveOk();
    });
    connect(m_buttonOk, &QPushButton::clicked, this, [this] { ReceiveOk(); });
    connect(m_buttonCancel, &QPushButton::clicked, this, [this] { close(); });
}

void DevParameterPoolSaveWindow::Initialize()
{
    m_editName->clear();
    m_buttonOk->setDefault(true);
    // Set explicitly because clearing a field that is already empty emits no textChanged, and the
    // button would then keep its earlier state.
    m_buttonOk->setEnabled(false);
    m_endCode = 0;
}

int DevParameterPoolSaveWindow::RunModal()
{
    (void)KitRunModal(this);
    // Only ReceiveOk sets the code to 1, so closing the window in another way leaves the 0 from
    // Initialize.
    return m_endCode;
}

QString DevParameterPoolSaveWindow::Name() const { return m_editName->text(); }

void DevParameterPoolSaveWindow::ControlTextDidChange()
{
    const QString text = m_editName->text();
    if (text.size() > kParameterPoolNameMaximum) {
        // setText emits textChanged, which enters this method a second time. With 75 characters
        // pasted, the first pass cuts to 60 and returns, and the nested pass finds 60 and sets the
        // OK button.
        m_editName->setText(text.left(kParameterPoolNameMaximum));
        return;  // the change comes back here
    }
    m_buttonOk->setEnabled(!text.isEmpty());
}

void DevParameterPoolSaveWindow::ReceiveOk()
{
    // The code is set before the modal run is stopped, because RunModal returns it as soon as the
    // run ends.
    m_endCode = 1;
    KitStopModal(1);
    close();
}

// ------------------------------------------------------------------- panel

DevParameterPoolPalettePanel::DevParameterPoolPalettePanel(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    (void)g_registered;
    setWindowTitle(DevPaletteText("Strings/PaletteTitle/ParameterPool"));
    resize(260, 300);
    m_tableParameters = new QTableWidget(0, 1, this);
    m_tableParameters->setGeometry(8, 8, 244, 240);
    m_tableParameters->horizontalHeader()->hide();
    m_tableParameters->verticalHeader()->hide();
    m_tableParameters->horizontalHeader()->setStretchLastSection(true);
    m_tableParameters->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableParameters->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableParameters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The panel sees the table's key presses before the table does, which lets eventFilter turn
    // the delete keys into ReceiveDelete.
    m_tableParameters->installEventFilter(this);
    auto button = [this](const char* key, int x) {
        auto* made = new QPushButton(DevPaletteText(key), this);
        made->setGeometry(x, 260, 58, 28);
        return made;
    };
    m_buttonApply = button("ParameterPool/Apply", 8);
    m_buttonView = button("ParameterPool/View", 70);
    m_buttonDelete = button("ParameterPool/Delete", 132);
    m_buttonSave = button("ParameterPool/Save", 194);
    m_saveWindow = std::make_unique<DevParameterPoolSaveWindow>();
    connect(m_buttonApply, &QPushButton::clicked, this, [this] { ReceiveApply(); });
    connect(m_buttonView, &QPushButton::clicked, this, [this] { ReceiveView(); });
    connect(m_buttonDelete, &QPushButton::clicked, this, [this] { ReceiveDelete(); });
    connect(m_buttonSave, &QPushButton::clicked, this, [this] { ReceiveSave(); });
    connect(m_tableParameters, &QTableWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
    UpdateControls();
}

DevParameterPoolPalettePanel::~DevParameterPoolPalettePanel() = default;

void DevParameterPoolPalettePanel::Initialize(QObject* /*owner*/, BfViewDevelopment* view)
{
    // The panel keeps a plain pointer and does not own the view, so the view must outlive its use
    // here.
    m_view = view;
    ReloadData();
    UpdateTableColumnWidth();
}

QString DevParameterPoolPalettePanel::EntryName(BfViewDevelopment* view, int index)
{
    // An entry that does not load, or has no name, gives an empty string. ReloadData still makes a
    // row for it, which keeps later rows in step with their pool indices.
    BfDevelopmentParameters set;
    if (!LoadEntry(view, index, &set) || set.GetName().IsEmpty()) return {};
    return QString::fromUtf8(set.GetName().GetBuffer());
}

void DevParameterPoolPalettePanel::ReloadData()
{
    const int count = m_view ? m_view->GetParameterPoolCount() : 0;
    m_tableParameters->setRowCount(count);
    // The table takes ownership of each new item and deletes the one it replaces.
    for (int row = 0; row < count; ++row) m_tableParameters->setItem(row, 0, new QTableWidgetItem(EntryName(m_view, row)));
    UpdateControls();
}

int DevParameterPoolPalettePanel::SelectedRow() const
{
    const QList<QTableWidgetSelectionRange> ranges = m_tableParameters->selectedRanges();
    // Single selection of whole rows means there is at most one range, and its top row is the
    // selected row.
    return ranges.isEmpty() ? -1 : ranges.front().topRow();
}

void DevParameterPoolPalettePanel::UpdateControls()
{
    const bool selected = SelectedRow() >= 0;
    m_buttonApply->setEnabled(selected);
    m_buttonDelete->setEnabled(selected);
    m_buttonView->setEnabled(selected);
}

void DevParameterPoolPalettePanel::UpdateTableColumnWidth()
{
    if (m_tableParameters->columnCount() == 0) return;
    int widest = 0;
    for (int row = 0; row < m_tableParameters->rowCount(); ++row)
        if (const QTableWidgetItem* item = m_tableParameters->item(row, 0))
            widest = std::max(widest, m_tableParameters->fontMetrics().horizontalAdvance(item->text()));
    // The minimum is set before the resize, so the column cannot end up narrower than the widest
    // name measured in the table's font.
    m_tableParameters->horizontalHeader()->setMinimumSectionSize(widest);
    m_tableParameters->resizeColumnToContents(0);
}

void DevParameterPoolPalettePanel::ReceiveApply()
{
    const int row = SelectedRow();
    if (row < 0 || !m_view) return;
    m_view->ApplyParameterPoolEntry(row);
    KitCheckCommandUI(this);
}

void DevParameterPoolPalettePanel::ReceiveView()
{
    const int row = SelectedRow();
    // Declared before the dialog and so destroyed after it, which keeps the set valid for the
    // dialog's whole life.
    BfDevelopmentParameters set;
    if (row < 0 || !LoadEntry(m_view, row, &set)) return;
    ParameterSettingsDialog dialog;
    dialog.SetDataSet(set);
    dialog.ShowWindowIfModal(true);
}

void DevParameterPoolPalettePanel::ReceiveDelete()
{
    const int row = SelectedRow();
    if (row < 0 || !m_view) return;
    m_view->DeleteParameterPoolEntry(row);
    (void)StorePool();
    // The rows follow the pool in memory, whatever the result of the write. If the file could not
    // be written, the user has been warned and the table shows the pool as it now stands.
    ReloadData();
    UpdateTableColumnWidth();
}

bool DevParameterPoolPalettePanel::StorePool()
{
    // Without an application there is no configuration to write, and the result is false with no
    // alert.
    const BfConfiguration* configuration = BfIsApplicationCreated() ? BfGetConfiguration() : nullptr;
    if (!configuration) return false;
    if (BmSaveParameterPool(*configuration, BmParameterPoolFilePath(true))) return true;
    Warn(DevPaletteText("ParameterPool/SaveFailed"));
    return false;
}

bool DevParameterPoolPalettePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tableParameters && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Forward delete alone, or delete (backspace) with Control.
        const bool forwardDelete = key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier;
        // Modifiers are compared exactly, so Shift with either key goes on to the table. A
        // matching press is consumed even when no row is selected, in which case ReceiveDelete
        // does nothing.
        const bool controlDelete = key->key() == Qt::Key_Backspace && key->modifiers() == Qt::ControlModifier;
        if (forwardDelete || controlDelete) {
            ReceiveDelete();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DevParameterPoolPalettePanel::ReceiveSave()
{
    // The same window serves every save, so the last name and end code must be cleared before it
    // runs again.
    m_saveWindow->Initialize();
    if (m_saveWindow->RunModal() == 1) (void)SaveAs(m_saveWindow->Name());
    ReloadData();
    UpdateTableColumnWidth();
}

bool DevParameterPoolPalettePanel::SaveAs(const QString& name)
{
    if (!m_view) return false;
    const std::string typed = name.toStdString();
    // Checked before the name becomes part of a path, since a '/' in it could lead out of the
    // settings folder.
    if (ParameterPoolCheckName(typed) != ParameterPoolName::Ok) {
        Warn(DevPaletteText("ParameterPool/InvalidName"));
        return false;
    }
    QString folder;
    if (BmGetParameterSettingsFolder(&folder) != 0) {
        Warn(DevPaletteText("ParameterPool/SaveFailed"));
        return false;
    }
    // The name "Sunset" becomes "Sunset.xml" directly inside the folder.
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(ParameterPoolFileName(typed));
    if (QFileInfo::exists(path)) {
        KitAlert ask;
        ask.kind = KitAlert::Warning;
        ask.message = DevPaletteText("ParameterPool/Overwrite");
        ask.informative = name;
        ask.buttons = {DevPaletteText("ParameterPool/Replace"), DevPaletteText("Strings/Cancel")};
        // Any answer but 0, the position of Replace in the button list, ends the save before the
        // existing file is touched.
        if (KitRunAlert(ask) != 0) return false;
    }
    const QByteArray file = path.toUtf8();
    // The file comes first: if this fails, the pool has not been changed yet.
    if (m_view->SaveParametersToFile(XpStringT<char>(file.constData())) != 0) {
        Warn(DevPaletteText("ParameterPool/SaveFailed"));
        return false;
    }
    // The pool keeps the set as written, under the typed name.
    BfDevelopmentParameters set;
    XpIniDict* written = XpIniDict::Create();
    const bool loaded = written && written->Load(file.constData()) == 0 && set.Load(written) == 0;
    // Released before the result is tested, so the failing and the successful path both free it.
    XpIniDict::Delete(written);
    if (!loaded) {
        Warn(DevPaletteText("ParameterPool/SaveFailed"));
        return false;
    }
    // The typed name replaces whatever name the file gave the set. A later save under the same
    // name finds this entry by comparing names.
    set.SetName(XpStringT<char>(typed.c_str()));
    // Dictionaries made by Create are given back through XpIniDict::Delete, so the shared pointer
    // carries that as its deleter instead of a plain delete.
    std::shared_ptr<XpIniDict> entry(XpIniDict::Create(), [](XpIniDict* dict) { XpIniDict::Delete(dict); });
    BfConfiguration* configuration =
        BfIsApplicationCreated() ? dynamic_cast<BfConfiguration*>(BfGetApplication()->GetConfiguration()) : nullptr;
    if (!entry || set.Save(entry.get()) != 0 || !configuration) return false;
    // A replaced file's set takes the place of the entry of that name.
    for (int index = configuration->GetParameterPoolCount() - 1; index >= 0; --index)
        if (EntryName(m_view, index) == name) configuration->RemoveParameterPoolEntry(index);
    // The loop above runs from the last index down, so a removal cannot shift an entry still to be
    // checked. It relies on the view and the configuration numbering the same pool alike. The pool
    // file is written only if the new entry was accepted, which a negative index denies.
    return configuration->AddParameterPoolEntry(entry) >= 0 && StorePool();
}
