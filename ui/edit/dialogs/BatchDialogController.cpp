/*
 * Runs the batch conversion dialog and its detail window, from building the controls to starting
 * the job. BatchDialogRun creates the controller, whose window comes from a builder registered
 * under a name, then fills it and runs it modally. Changes of type, pattern, parameter row or text
 * end in UpdateControls, which derives enabling, visibility and the summary from the current
 * state. The output details live in m_pParams, one set per type, and the detail window edits a
 * copy of one. ReceiveSave gathers the choices into a job and closes the window; closing is what
 * stores the detail sets.
 */
#include "ui/edit/dialogs/BatchDialogController.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <algorithm>
#include <cmath>

#include "browser/items/BcThumbnailItem.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "output/batch/BfBatchDialogSettings.h"
#include "output/batch/BfViewBatch.h"
#include "platform/data/XpIniElement.h"
#include "platform/files/XpPath.h"
#include "ui/edit/dialogs/BatchDetailLayout.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"

namespace {

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }
QString FromXp(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }
// Both directions use UTF-8, so paths and names outside ASCII survive the way from a control to
// the byte strings and back.
XpStringT<char> ToXp(const QString& text) { return XpStringT<char>(text.toUtf8().constData()); }

// Output type items: their text keys; the item's tag is its Type.
const char* const kTypeKeys[] = {"BatchDialog/Kpx2type", "Strings/FileFilter/Jpeg/Type",
                                 "Strings/FileFilter/Tiff/Type"};
// Naming pattern items; the index is the pattern number.
const char* const kPatternKeys[] = {"BatchDialog/UseOriginalName",          "BatchDialog/FileName_ShotDate_Number",
                                    "BatchDialog/FileName_ShotDate_Time",   "BatchDialog/FileName_String_Number",
                                    "BatchDialog/FileName_String_Date_Number",
                                    "BatchDialog/FileName_String_Date_Time"};
// The index is the quality value itself: Initialize fills the popup in this order and ReceiveOk
// stores the chosen row.
const char* const kQualityKeys[] = {"Strings/Quality/LowName", "Strings/Quality/MiddleName",
                                    "Strings/Quality/HighName", "Strings/Quality/MaxName"};

// The function-local static is constructed at the first call, so a viewer may install its factory
// during static initialisation, whichever source file is initialised first.
std::function<std::unique_ptr<IBatchParameterViewer>()>& ViewerFactory()
{
    static std::function<std::unique_ptr<IBatchParameterViewer>()> factory;
    return factory;
}

// A top-level window that tells its owner when it is about to close.
class ClosingWindow : public QWidget {
public:
    explicit ClosingWindow(std::function<void()> willClose)
        : QWidget(nullptr, Qt::Dialog), m_willClose(std::move(willClose))
    {
    }

protected:
    // The callback runs for a close from the title bar as well as for close() from code. The event
    // is then accepted, so the owner is told but cannot refuse.
    void closeEvent(QCloseEvent* event) override
    {
        m_willClose();
        event->accept();
    }

private:
    std::function<void()> m_willClose;
};

// Deleter of m_pViewBatch: the batch view is given up through DetachAndRelease instead of a plain
// delete.
void ReleaseBatchView(BfViewBatch* view)
{
    if (view) view->DetachAndRelease();
}

// Registered during static initialisation. The owner arrives as a plain QObject, so the cast picks
// out the controller, and any other owner gets null instead of a window.
const bool kRegistered = KitRegisterBuilder("BatchDialog", [](QObject* owner) -> QWidget* {
    auto* controller = dynamic_cast<BatchDialogController*>(owner);
    return controller ? controller->BuildWindow() : nullptr;
});

}  // namespace

void BatchDialogSetParameterViewerFactory(std::function<std::unique_ptr<IBatchParameterViewer>()> factory)
{
    // A viewer that a dialog already holds stays in use; the new factory counts the next time a
    // dialog without a viewer loads a parameter file.
    ViewerFactory() = std::move(factory);
}

// ---------------------------------------------------------------- detail window

BatchDetailWindow::BatchDetailWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // Only the widgets and their fixed texts are made here. The popup items, the enabling and the
    // final positions come with each Initialize, because the window is reused.
    setObjectName(QStringLiteral("BatchDetail"));
    setWindowTitle(Text("BatchDetail/Title"));
    m_TextBit = new QLabel(Text("BatchDetail/TitleRadioGroupBitDepth"), this);
    m_TextColor = new QLabel(Text("BatchDetail/TitleComboColorSpace"), this);
    m_TextQuality = new QLabel(Text("BatchDetail/TitleComboCompression"), this);
    for (QLabel* label : {m_TextBit, m_TextColor, m_TextQuality}) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bit8 = new QRadioButton(Text("SaveDialog/8bit"), this);
    m_bit16 = new QRadioButton(Text("SaveDialog/16bit"), this);
    m_radioBitCount = new QButtonGroup(this);
    // The button ids are the cell numbers of BatchDetailBitCell, so checkedId converts straight
    // back into a bit count: 0 gives 8, 1 gives 16.
    m_radioBitCount->addButton(m_bit8, 0);
    m_radioBitCount->addButton(m_bit16, 1);
    m_popupColorSpace = new QComboBox(this);
    m_popupQuality = new QComboBox(this);
    m_buttonOK = new QPushButton(Text("Strings/Ok"), this);
    m_buttonCancel = new QPushButton(Text("Strings/Cancel"), this);
    m_buttonOK->setDefault(true);
    // DialogResize compares with this fixed width and not with the popup's present one, so a
    // widening for long names is worked out afresh each time and cannot build up.
    m_qualityPopupWidth = 140;
    m_popupColorSpace->setGeometry(0, 52, m_qualityPopupWidth, 24);
    m_popupQuality->setGeometry(0, 86, m_qualityPopupWidth, 24);
    QObject::connect(m_buttonOK, &QPushButton::clicked, this, [this] { ReceiveOk(); });
    QObject::connect(m_buttonCancel, &QPushButton::clicked, this, [this] { ReceiveCancel(); });
}

// Works on a copy of the parameters, so a cancelled run leaves the caller's set untouched.
void BatchDetailWindow::Initialize(const BfExportParameters& parameters)
{
    // An OK from an earlier run must not count for this one.
    m_receiveOk = false;
    m_params = parameters;
    m_popupColorSpace->clear();
    // The colour space value travels as item data and is read back from there, so the row number,
    // which is one lower, never stands for it.
    for (int32_t space = 1; space <= 3; ++space)
        m_popupColorSpace->addItem(FromXp(BfGetColorSpaceDisplayName(space)), space);
    m_popupQuality->clear();
    for (const char* key : kQualityKeys) m_popupQuality->addItem(Text(key));

    // JPEG leaves the bit depth fixed, and quality applies to JPEG alone. A disabled control still
    // holds its value and ReceiveOk reads it, so TIFF details keep their quality.
    const bool jpeg = parameters.GetType() == BfExportParameters::kTypeJpeg;
    m_bit8->setEnabled(!jpeg);
    m_bit16->setEnabled(!jpeg);
    m_popupQuality->setEnabled(jpeg);

    const int cell = BatchDetailBitCell(parameters.GetBitCount());
    // 8 bits select cell 0 and 16 bits cell 1; a count without a cell, such as 24 with cell 2,
    // finds no button and changes nothing.
    if (QAbstractButton* selected = m_radioBitCount->button(cell)) selected->setChecked(true);
    // findData gives -1 for an unknown colour space, which becomes row 0.
    m_popupColorSpace->setCurrentIndex(std::max(0, m_popupColorSpace->findData(parameters.GetColorSpace())));
    // A quality outside the four names is pulled to the nearest one: 7 selects row 3.
    m_popupQuality->setCurrentIndex(std::clamp<int>(parameters.GetQuality(), 0, 3));
    // Comes last because the layout measures the quality names just added.
    DialogResize();
}

// Measures the translated texts in the window's own font, so the layout follows the language, and
// lets LayOutBatchDetail turn the widths into positions.
void BatchDetailWindow::DialogResize()
{
    const QFontMetrics metrics(font());
    int widestLabel = 0;
    for (QLabel* label : {m_TextBit, m_TextColor, m_TextQuality})
        widestLabel = std::max(widestLabel, metrics.horizontalAdvance(label->text()));
    int widestQuality = 0;
    for (int i = 0; i < m_popupQuality->count(); ++i)
        widestQuality = std::max(widestQuality, metrics.horizontalAdvance(m_popupQuality->itemText(i)));
    const BatchDetailLayout layout = LayOutBatchDetail(widestLabel, widestQuality, m_qualityPopupWidth);

    const int rows[] = {18, 52, 86};
    const QLabel* labels[] = {m_TextBit, m_TextColor, m_TextQuality};
    // Labels share their right edge and differ in where they start. With a widest text of 100 the
    // edge is at 148; that label is 130 wide and begins at 18, the window's margin, while a text
    // of 60 begins at 58.
    for (int i = 0; i < 3; ++i) {
        const int width = metrics.horizontalAdvance(labels[i]->text()) + 30;
        const_cast<QLabel*>(labels[i])->setGeometry(layout.labelRight - width, rows[i], width, 24);
    }
    m_bit8->setGeometry(layout.controlLeft, rows[0], 80, 24);
    m_bit16->setGeometry(layout.controlLeft + 84, rows[0], 80, 24);
    m_popupColorSpace->setGeometry(layout.controlLeft, rows[1], layout.popupWidth, 24);
    m_popupQuality->setGeometry(layout.controlLeft, rows[2], layout.popupWidth, 24);
    // Both buttons hang on the right edge: OK ends 18 before it, and Cancel's offset of 184 is two
    // widths of 90 plus a gap of 4.
    m_buttonOK->setGeometry(layout.windowWidth - 18 - 90, 126, 90, 28);
    m_buttonCancel->setGeometry(layout.windowWidth - 18 - 184, 126, 90, 28);
    setFixedSize(layout.windowWidth, 170);
}

// The modal result and the flag that only ReceiveOk sets must both agree, so a run ended in
// another way counts as cancelled.
bool BatchDetailWindow::RunModal() { return KitRunModal(this) == 1 && m_receiveOk; }

void BatchDetailWindow::ReceiveOk()
{
    // checkedId is -1 when neither button is checked; that is taken as cell 0, which is 8 bits.
    m_params.SetBitCount(BatchDetailBitCount(std::max(0, m_radioBitCount->checkedId())));
    m_params.SetColorSpace(m_popupColorSpace->currentData().toInt());
    m_params.SetQuality(m_popupQuality->currentIndex());
    m_receiveOk = true;
    // Ends the modal run only after the values are in m_params, since the caller reads them
    // through the getters once RunModal returns.
    KitStopModal(1);
}

// m_receiveOk stays false and m_params keeps what Initialize copied, so nothing selected in the
// controls gets out.
void BatchDetailWindow::ReceiveCancel() { KitStopModal(0); }

// ---------------------------------------------------------------- dialog

BatchDialogController::BatchDialogController()
    : m_pViewBatch(new BfViewBatch(), &ReleaseBatchView)
{
    // The array is indexed by the type number itself, leaving slot 0 idle. Each set gets its type
    // here, before its details are loaded.
    for (int32_t type = 1; type <= 3; ++type) m_pParams[type].SetType(type);
}

BatchDialogController::~BatchDialogController()
{
    // The viewer and the detail window are top-level windows of their own and go first, while the
    // rest of the controller still exists. Nothing is stored here; that belongs to
    // WindowWillClose.
    m_paramBacthdlg.reset();
    m_detailWindow.reset();
}

std::unique_ptr<BatchDialogController> BatchDialogController::Create()
{
    (void)kRegistered;
    // The constructor is private, so make_unique cannot be used.
    std::unique_ptr<BatchDialogController> controller(new BatchDialogController());
    // The control pointers are set only in BuildWindow, and Initialize uses them unchecked, so a
    // failed build must not hand out a controller.
    if (!KitBuild("BatchDialog", controller.get())) return nullptr;
    return controller;
}

QWidget* BatchDialogController::BuildWindow()
{
    // The controls made below are children of this window and die with it, which is why the
    // controller keeps plain pointers to them.
    m_window = std::make_unique<ClosingWindow>([this] { WindowWillClose(); });
    QWidget* window = m_window.get();
    window->setObjectName(QStringLiteral("BatchDialog"));
    // Every position below is absolute, so the size is fixed to match.
    window->setFixedSize(560, 382);

    m_Box_OutPut = new QGroupBox(window);
    m_Box_OutPut->setGeometry(16, 12, 528, 118);
    m_radioParamOwnFile = new QRadioButton(m_Box_OutPut);
    m_radioParamOwnFile->setGeometry(16, 26, 496, 22);
    m_radioParamBrowser = new QRadioButton(m_Box_OutPut);
    m_radioParamBrowser->setGeometry(16, 50, 496, 22);
    // The ids are the row numbers that ReceiveRadioUseParameter receives: 0 for each file's own
    // parameters, 1 for the saved parameter file.
    m_radioUseParameter = new QButtonGroup(window);
    m_radioUseParameter->addButton(m_radioParamOwnFile, 0);
    m_radioUseParameter->addButton(m_radioParamBrowser, 1);
    m_settingParamLabel = new QLabel(m_Box_OutPut);
    m_settingParamLabel->setGeometry(36, 80, 90, 24);
    m_editSavedParameter = new QLineEdit(m_Box_OutPut);
    m_editSavedParameter->setGeometry(130, 80, 200, 24);
    m_buttonViewParameter = new QPushButton(m_Box_OutPut);
    m_buttonViewParameter->setGeometry(336, 78, 84, 28);
    m_buttonBrowseDevParam = new QPushButton(m_Box_OutPut);
    m_buttonBrowseDevParam->setGeometry(424, 78, 90, 28);

    m_box_setting = new QGroupBox(window);
    m_box_setting->setGeometry(16, 140, 528, 186);
    m_saveFormatLabel = new QLabel(m_box_setting);
    m_saveFormatLabel->setGeometry(16, 30, 110, 24);
    m_popupFileType = new QComboBox(m_box_setting);
    m_popupFileType->setGeometry(130, 30, 150, 24);
    m_buttonDetail = new QPushButton(m_box_setting);
    m_buttonDetail->setGeometry(286, 28, 90, 28);
    m_textCurrentParameter = new QLabel(m_box_setting);
    m_textCurrentParameter->setGeometry(382, 30, 136, 24);
    m_saveInLabel = new QLabel(m_box_setting);
    m_saveInLabel->setGeometry(16, 66, 110, 24);
    m_editTargetFolder = new QLineEdit(m_box_setting);
    m_editTargetFolder->setGeometry(130, 66, 288, 24);
    m_buttonBrowseTargetFolder = new QPushButton(m_box_setting);
    m_buttonBrowseTargetFolder->setGeometry(424, 64, 90, 28);
    m_text_Batch_FileName = new QLabel(m_box_setting);
    m_text_Batch_FileName->setGeometry(16, 102, 110, 24);
    m_popupNamingPattern = new QComboBox(m_box_setting);
    m_popupNamingPattern->setGeometry(130, 102, 288, 24);
    m_text_Batch_String = new QLabel(m_box_setting);
    m_text_Batch_String->setGeometry(16, 138, 110, 24);
    m_editPrefixName = new QLineEdit(m_box_setting);
    m_editPrefixName->setGeometry(130, 138, 288, 24);

    m_buttonCancel = new QPushButton(window);
    m_buttonCancel->setGeometry(352, 338, 90, 28);
    m_buttonSave = new QPushButton(window);
    m_buttonSave->setGeometry(454, 338, 90, 28);
    m_buttonSave->setDefault(true);
    // It has no parent widget, so m_detailWindow alone owns it.
    m_detailWindow = std::make_unique<BatchDetailWindow>();

    // What awakeFromNib does: the delegates and the fixed texts.
    m_editSavedParameter->setReadOnly(true);
    // textChanged also fires when the code sets a text. The length limits and the enabling of Save
    // therefore apply to remembered and browsed values as well as to typed ones.
    QObject::connect(m_editPrefixName, &QLineEdit::textChanged, this, [this] { ControlTextDidChange(m_editPrefixName); });
    QObject::connect(m_editTargetFolder, &QLineEdit::textChanged, this,
                     [this] { ControlTextDidChange(m_editTargetFolder); });
    QObject::connect(m_editSavedParameter, &QLineEdit::textChanged, this,
                     [this] { ControlTextDidChange(m_editSavedParameter); });
    window->setWindowTitle(Text("BatchDialog/Title"));
    m_Box_OutPut->setTitle(Text("BatchDialog/Method"));
    m_radioParamOwnFile->setText(Text("BatchDialog/RadioUseOwnParameter"));
    m_radioParamBrowser->setText(Text("BatchDialog/RadioUseSaveParameter"));
    m_settingParamLabel->setText(Text("BatchDialog/TitleEditSaveParameter"));
    m_buttonViewParameter->setText(Text("BatchDialog/ButtonView"));
    m_buttonBrowseDevParam->setText(Text("BatchDialog/ButtonBrowse"));
    m_buttonBrowseTargetFolder->setText(Text("BatchDialog/ButtonBrowse"));
    m_box_setting->setTitle(Text("BatchDialog/BoxFileSettings"));
    m_saveFormatLabel->setText(Text("BatchDialog/TitleComboSaveFormat"));
    m_saveInLabel->setText(Text("BatchDialog/TitleEditSaveIn"));
    m_buttonDetail->setText(Text("BatchDialog/ButtonAdvance"));

    QObject::connect(m_buttonSave, &QPushButton::clicked, this, [this] { ReceiveSave(); });
    QObject::connect(m_buttonCancel, &QPushButton::clicked, this, [this] { ReceiveCancel(); });
    QObject::connect(m_buttonDetail, &QPushButton::clicked, this, [this] { ReceiveDetail(); });
    QObject::connect(m_buttonViewParameter, &QPushButton::clicked, this, [this] { ReceiveViewParameter(); });
    QObject::connect(m_buttonBrowseDevParam, &QPushButton::clicked, this, [this] { ReceiveBrowseDevParam(); });
    QObject::connect(m_buttonBrowseTargetFolder, &QPushButton::clicked, this, [this] { ReceiveBrowseTargetFolder(); });
    // activated and idClicked report the user's choice only, not setCurrentIndex or setChecked, so
    // Initialize can preselect items without setting off these handlers but has to call
    // UpdateControls itself.
    QObject::connect(m_popupFileType, &QComboBox::activated, this, [this] { ReceivePopupFileType(); });
    QObject::connect(m_popupNamingPattern, &QComboBox::activated, this, [this] { ReceivePopupNamingPattern(); });
    QObject::connect(m_radioUseParameter, &QButtonGroup::idClicked, this,
                     [this](int row) { ReceiveRadioUseParameter(row); });
    return window;
}

void BatchDialogController::Initialize()
{
    KitCheckMainThread("BatchDialogController::Initialize");
    m_text_Batch_FileName->setText(Text("BatchDialog/FileName"));
    m_text_Batch_String->setText(Text("BatchDialog/String"));
    m_buttonSave->setText(Text("BatchDialog/ButtonSave"));
    m_buttonCancel->setText(Text("BatchDialog/ButtonCancel"));
    m_popupFileType->clear();
    // The item data is the type number, one more than the row: row 0 carries type 1. SelectedType
    // reads the data, LoadControls selects by row.
    for (int i = 0; i < 3; ++i) m_popupFileType->addItem(Text(kTypeKeys[i]), i + 1);
    m_popupNamingPattern->clear();
    for (const char* key : kPatternKeys) m_popupNamingPattern->addItem(Text(key));
    // Must be read before LoadControls: setting its texts can already run UpdateControls, which
    // collapses both controls to an empty rectangle while the pattern has no prefix. These copies
    // are what brings them back.
    m_rc_Text_String = m_text_Batch_String->geometry();
    m_rc_Edit_Prefix = m_editPrefixName->geometry();
    // The parameter row is not among the remembered choices, so the dialog starts with each file's
    // own parameters.
    m_radioParamOwnFile->setChecked(true);
    LoadControls();
    // The results are ignored, so a set that cannot be loaded does not keep the dialog from
    // opening.
    for (int32_t type = 1; type <= 3; ++type) (void)BfLoadBatchParameters(type, &m_pParams[type]);
    // Needed after the loads, because the summary text shows the details of the selected type.
    UpdateControls();
}

void BatchDialogController::SetContentList(const BcItemRefList& items)
{
    if (&items == &m_batchContents) return;
    // Replaces the list. Its entries are weak pointers, so the dialog does not keep thumbnails
    // alive; ReceiveSave finds out which still exist.
    m_batchContents = items;
}

void BatchDialogController::AddContent(const XpWeakPtr<BcThumbnailItem>& item) { m_batchContents.push_back(item); }

void BatchDialogController::LoadControls()
{
    const BfBatchDialogChoices choices = BfLoadBatchDialogChoices();
    // With no remembered folder the user's pictures folder is proposed.
    const XpStringT<char> folder =
        choices.saveDirectory.IsEmpty() ? XpGetSpecialFolder(kXpFolderPictures, false) : choices.saveDirectory;
    m_editTargetFolder->setText(FromXp(folder));
    m_editPrefixName->setText(FromXp(choices.savePrefixName));
    // Stored by their display texts: a text no item has (another language)
    // selects the default item.
    const int type = m_popupFileType->findText(FromXp(choices.saveFileType), Qt::MatchExactly);
    // The fallback is row 1, the JPEG item; the naming pattern below falls back to row 0, the
    // original name.
    m_popupFileType->setCurrentIndex(choices.saveFileType.IsEmpty() || type < 0 ? 1 : type);
    const int pattern = m_popupNamingPattern->findText(FromXp(choices.saveNamingPattern), Qt::MatchExactly);
    m_popupNamingPattern->setCurrentIndex(choices.saveNamingPattern.IsEmpty() || pattern < 0 ? 0 : pattern);
}

void BatchDialogController::SaveControls()
{
    BfBatchDialogChoices choices;
    choices.saveDirectory = ToXp(m_editTargetFolder->text());
    // The shown text is stored and not the row, matching the search by text in LoadControls.
    choices.saveFileType = ToXp(m_popupFileType->currentText());
    choices.savePrefixName = BfExchangeSlashAndColon(ToXp(m_editPrefixName->text()));
    choices.saveNamingPattern = ToXp(m_popupNamingPattern->currentText());
    (void)BfSaveBatchDialogChoices(choices);
}

// Gives 0 when no item is selected, because an invalid QVariant converts to 0; callers check the
// range before they index m_pParams.
int32_t BatchDialogController::SelectedType() const { return m_popupFileType->currentData().toInt(); }

int BatchDialogController::SelectedRow() const { return m_radioParamBrowser->isChecked() ? 1 : 0; }

// Works from the controls' present state alone, so it can be called after any change and as often
// as needed.
void BatchDialogController::UpdateControls()
{
    const bool savedRow = SelectedRow() == 1;
    m_radioParamOwnFile->setEnabled(true);
    m_radioParamBrowser->setEnabled(true);
    m_editSavedParameter->setEnabled(savedRow);
    m_buttonViewParameter->setEnabled(savedRow);
    m_buttonBrowseDevParam->setEnabled(savedRow);
    // The viewer is only hidden: it and the loaded set are kept for a return to the saved row.
    if (!savedRow && m_paramBacthdlg) m_paramBacthdlg->HideWindow();

    const int32_t type = SelectedType();
    m_buttonDetail->setEnabled(type == BfExportParameters::kTypeJpeg || type == BfExportParameters::kTypeTiff);
    // The range check guards the array index; without a valid type the summary is empty.
    m_textCurrentParameter->setText(type >= 1 && type <= 3 ? FromXp(BfBatchOutputSummary(m_pParams[type])) : QString());

    // With the saved row chosen, Save waits for a file. The read-only field gets its text only
    // after a successful load, so a text there means that a set is held.
    m_buttonSave->setEnabled(!savedRow || !m_editSavedParameter->text().isEmpty());

    // Patterns 3 to 5 are the ones built with the user's string, so only they show the prefix
    // label and field.
    const bool prefixed = m_popupNamingPattern->currentIndex() >= 3;
    m_text_Batch_String->setGeometry(prefixed ? m_rc_Text_String : QRect());
    m_editPrefixName->setGeometry(prefixed ? m_rc_Edit_Prefix : QRect());
    m_text_Batch_String->setVisible(prefixed);
    m_editPrefixName->setVisible(prefixed);
    m_window->update();
}

void BatchDialogController::ControlTextDidChange(QLineEdit* edit)
{
    // Zero means no limit, which is the case for the saved parameter field.
    long limit = 0;
    if (edit == m_editPrefixName) limit = kBfBatchPrefixLimit;
    if (edit == m_editTargetFolder) limit = kBfBatchFolderLimit;
    if (limit > 0) {
        const XpStringT<char> text = ToXp(edit->text());
        const XpStringT<char> cut = BfFirstCharacters(text, limit);
        // setText brings the control straight back into this method. The text then fits and the
        // nested call ends there. Writing only when something was cut also keeps the cursor in
        // place while the user types.
        if (cut.Length() != text.Length()) edit->setText(FromXp(cut));
    }
    UpdateControls();
}

void BatchDialogController::ReceivePopupFileType() { UpdateControls(); }

void BatchDialogController::ReceivePopupNamingPattern() { UpdateControls(); }

void BatchDialogController::ReceiveRadioUseParameter(int row)
{
    // Opens the file panel only on the change to row 1 and only while no file is named. Clicking
    // the row again after a cancelled panel does not reopen it; the Browse button does.
    if (row == 1 && !m_bUseSettingParams && m_editSavedParameter->text().isEmpty()) {
        // The panel opens once the click that chose the row is over.
        QTimer::singleShot(0, this, [this] { ReceiveBrowseDevParam(); });
    }
    // Set after the test above, which needs the previous row.
    m_bUseSettingParams = row == 1;
    UpdateControls();
}

void BatchDialogController::ReceiveBrowseDevParam()
{
    KitFileRequest request;
    request.mode = KitFileRequest::OpenFile;
    request.title = Text("BatchDialog/RadioUseSaveParameter");
    const QStringList chosen = KitRunFileDialog(request);
    // A cancelled panel keeps the earlier file, set and viewer.
    if (!chosen.isEmpty()) {
        const XpStringT<char> path = ToXp(chosen.front());
        XpIniDict* dictionary = XpIniDict::Create();
        // Loaded into a fresh set, so a file that fails leaves the set in use untouched.
        auto parameters = std::make_unique<BfDevelopmentParameters>();
        // The parameter loader warns about a set it cannot take; a file that
        // is not even a property list gets the same warning here.
        const bool read = dictionary && dictionary->Load(path.GetBuffer()) == 0;
        if (dictionary && !read)
            (void)BfShowMessageDialog(kBfInvalidParameterPrompt, BfGetString(kBfInvalidParameterTextKey));
        // Both loads report success as 0, and the second one is tried only after the first
        // succeeded.
        if (read && parameters->Load(dictionary) == 0) {
            const QString shown = FromXp(XpNormalizeUserFolderPath(path));
            m_savedParameters = std::move(parameters);
            // The viewer is made at the first file that loads and reused for later ones; without a
            // factory it stays null and the set is still used.
            if (!m_paramBacthdlg && ViewerFactory()) m_paramBacthdlg = ViewerFactory()();
            if (m_paramBacthdlg) {
                // The viewer gets the set the controller now holds, as the local pointer was
                // emptied by the move, and it is filled before it is shown.
                m_paramBacthdlg->SetDataSet(*m_savedParameters);
                m_paramBacthdlg->SetTitle(shown);
                m_paramBacthdlg->ShowWindow();
            }
            m_editSavedParameter->setText(shown);
        }
        // Pairs with Create above and is reached after a failed load too.
        XpIniDict::Delete(dictionary);
    }
    UpdateControls();
}

void BatchDialogController::ReceiveViewParameter()
{
    // There is no viewer until a file was loaded, or when no factory is installed.
    if (!m_paramBacthdlg) return;
    if (m_paramBacthdlg->IsWindowVisible())
        m_paramBacthdlg->HideWindow();
    else
        m_paramBacthdlg->ShowWindow();
}

void BatchDialogController::ReceiveBrowseTargetFolder()
{
    KitFileRequest request;
    request.mode = KitFileRequest::OpenFolder;
    request.title = Text("BatchDialog/TitleEditSaveIn");
    request.directory = m_editTargetFolder->text();
    const QStringList chosen = KitRunFileDialog(request);
    // Passes through ControlTextDidChange, so a chosen path is cut to the folder limit like a
    // typed one.
    if (!chosen.isEmpty()) m_editTargetFolder->setText(chosen.front());
}

void BatchDialogController::ReceiveDetail()
{
    const int32_t type = SelectedType();
    // Type 1 has no details to edit; the check repeats the rule by which UpdateControls enables
    // the button.
    if (type != BfExportParameters::kTypeJpeg && type != BfExportParameters::kTypeTiff) return;
    m_detailWindow->Initialize(m_pParams[type]);
    // The values come back one by one after OK, so the set keeps its type. They reach the disk
    // only when the dialog closes.
    if (m_detailWindow->RunModal()) {
        m_pParams[type].SetBitCount(m_detailWindow->bitCount());
        m_pParams[type].SetColorSpace(m_detailWindow->colorSpaceAsEnum());
        m_pParams[type].SetQuality(m_detailWindow->quality());
    }
    UpdateControls();
}

void BatchDialogController::ReceiveSave()
{
    const XpStringT<char> folder = ToXp(m_editTargetFolder->text());
    // The naming exchanges '/' and ':' in the prefix itself.
    const XpStringT<char> prefix = ToXp(m_editPrefixName->text());
    const int32_t type = SelectedType();
    // The type indexes m_pParams below, so a missing selection ends here with the dialog still
    // open.
    if (type < 1 || type > 3) return;
    // Done before the batch is checked, so the choices are remembered even when the check turns
    // the job down.
    SaveControls();

    std::vector<BfBatchSource> sources;
    for (const XpWeakPtr<BcThumbnailItem>& entry : m_batchContents) {
        // A thumbnail that is gone still adds an entry, with present left unset, so the sources
        // match the selection in number and order. The lock keeps the item alive while its path is
        // read.
        BfBatchSource source;
        if (const XpSharedPtr<BcThumbnailItem> item = entry.lock()) {
            source.present = true;
            source.path = item->GetPath();
        }
        sources.push_back(source);
    }
    bfBatchParameters job;
    BfAddBatchFiles(sources, m_popupNamingPattern->currentIndex(), prefix, &job);
    job.targetFolder = folder;
    job.output = m_pParams[type];
    // The saved set counts only when its row is chosen and a set was loaded; otherwise the files'
    // own parameters are used.
    job.useGivenParameters = SelectedRow() == 1 && m_savedParameters;
    if (job.useGivenParameters) {
        if (const vexo_quenor::QnUserParameter* block = m_savedParameters->GetUserParameter()) job.parameters = *block;
    }

    // Zero means the job can run. The check receives the job by pointer, so the number of files is
    // read only after it.
    if (m_pViewBatch->CheckBatchFiles(&job) == 0) {
        // Without a progress window no batch is started.
        if (std::unique_ptr<ProgressDialogController> progress = ProgressDialogController::CreateWindow()) {
            progress->SetLogMode(true);
            progress->Initialize();
            progress->SetCommandType(bfNotificationDocumentWrite);
            // One loop for each file of the job: three files give a count of 3. All of this is set
            // before StartBatch, so the window is ready for the first report.
            progress->SetLoopCount(static_cast<int32_t>(job.files.size()));
            progress->SetBatchMode(true);
            const BfViewProgress::ProgressPattern pattern{bfNotificationDocumentWrite,
                                                          bfNotificationOperationFinishedFile, 1.0};
            progress->SetProgressPattern(&pattern, 1);
            (void)m_pViewBatch->StartBatch(job);
            progress->StartProgress();
            (void)KitRunModal(progress->Window());
            // Whatever ended the dialog, the batch has finished before the
            // view it reports to goes.
            m_pViewBatch->WaitForBatch();
        }
    }
    // Records that Save was carried through, not that files were converted: it is also set when
    // the check failed.
    m_receiveSave = true;
    m_window->close();
}

// Skips SaveControls, so folder, type, pattern and prefix are not remembered. Details accepted in
// the detail window still are, because closing stores them.
void BatchDialogController::ReceiveCancel() { m_window->close(); }

void BatchDialogController::WindowWillClose()
{
    // A window can receive more than one close event; the flag lets the sets be stored once.
    if (m_closed) return;
    m_closed = true;
    // All three sets are written, not just the selected type, since the user may have edited
    // several before closing.
    for (int32_t type = 1; type <= 3; ++type) (void)BfStoreBatchParameters(type, m_pParams[type]);
    // The viewer is a separate window and would otherwise stay on the screen after the dialog.
    m_paramBacthdlg.reset();
}

void BatchDialogRun(CBcThumbnailBrowser* browser)
{
    const std::unique_ptr<BatchDialogController> dialog = BatchDialogController::Create();
    if (!dialog) return;
    // Needed before the modal run: until then the popups are empty and Save and Cancel have no
    // captions.
    dialog->Initialize();
    if (browser) dialog->SetContentList(browser->GetSelectedItems());
    (void)KitRunModal(dialog->Window());
}
