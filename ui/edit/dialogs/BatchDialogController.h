#pragma once
// The batch dialog: the modal window in which the user sets up the batch
// conversion of the files selected in the browser (which development
// parameters: each file's own or a saved parameter file; the output type
// with its details; the target folder; the naming pattern and its prefix).
// Save turns the choices into a job, lets the batch view check it and runs
// the batch under the progress dialog. The choices are remembered in
// "DialogBatch" and the output details in "BatchParameter%s.xml". The detail
// window (BatchDetailWindow) edits the details of JPEG and TIFF output.
// Main thread.
//
//   auto dialog = BatchDialogController::Create();   // null: nothing opens
//   dialog->Initialize();
//   dialog->SetContentList(browser->GetSelectedItems());
//   KitRunModal(dialog->Window());

#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "browser/core/BcBrowserServices.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "framework/config/BfExportParameters.h"

class BfViewBatch;
class CBcThumbnailBrowser;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The read-only window that shows a parameter set (the settings viewer).
// The batch dialog keeps one while it is open, for the chosen parameter file.
class IBatchParameterViewer {
public:
    virtual ~IBatchParameterViewer() = default;
    virtual void SetDataSet(const BfDevelopmentParameters& parameters) = 0;
    virtual void SetTitle(const QString& title) = 0;
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
    virtual bool IsWindowVisible() const = 0;
};
// Where the viewer comes from (the settings viewer installs itself); without
// one the dialog keeps the chosen set all the same, and View shows nothing.
void BatchDialogSetParameterViewerFactory(std::function<std::unique_ptr<IBatchParameterViewer>()> factory);

// The small modal window for the bit depth, colour space and JPEG quality.
class BatchDetailWindow : public QWidget {
public:
    BatchDetailWindow();
    // Copies the parameters, fills and selects the controls, sets which of
    // them apply to the type and lays the window out.
    void Initialize(const BfExportParameters& parameters);
    // Runs it modally: true when it ended with OK (its values then taken).
    bool RunModal();

    int32_t bitCount() const { return m_params.GetBitCount(); }
    int32_t colorSpaceAsEnum() const { return m_params.GetColorSpace(); }
    int32_t quality() const { return m_params.GetQuality(); }

    void ReceiveOk();
    void ReceiveCancel();

    QRadioButton* BitCell(int cell) const { return cell == 0 ? m_bit8 : m_bit16; }
    QComboBox* ColorSpacePopup() const { return m_popupColorSpace; }
    QComboBox* QualityPopup() const { return m_popupQuality; }
    QPushButton* OkButton() const { return m_buttonOK; }

private:
    void DialogResize();

    QButtonGroup* m_radioBitCount = nullptr;
    QRadioButton* m_bit8 = nullptr;
    QRadioButton* m_bit16 = nullptr;
    QComboBox* m_popupColorSpace = nullptr;
    QComboBox* m_popupQuality = nullptr;
    QLabel* m_TextBit = nullptr;
    QLabel* m_TextColor = nullptr;
    QLabel* m_TextQuality = nullptr;
    QPushButton* m_buttonOK = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    int m_qualityPopupWidth = 0;  // as built
    bool m_receiveOk = false;
    BfExportParameters m_params;
};

class BatchDialogController : public QObject {
public:
    // Builds "BatchDialog"; null when it cannot be built.
    static std::unique_ptr<BatchDialogController> Create();
    ~BatchDialogController() override;

    // Texts, popups, the remembered choices and details, the enabling.
    void Initialize();
    // The files to convert, in the browser's selection order.
    void SetContentList(const BcItemRefList& items);
    void AddContent(const XpWeakPtr<BcThumbnailItem>& item);
    QWidget* Window() const { return m_window.get(); }

    // The user's actions.
    void ReceiveSave();
    void ReceiveCancel();
    void ReceiveDetail();
    void ReceivePopupFileType();
    void ReceivePopupNamingPattern();
    void ReceiveRadioUseParameter(int row);
    void ReceiveBrowseDevParam();
    void ReceiveBrowseTargetFolder();
    void ReceiveViewParameter();

    // For whoever checks the dialog.
    bool ReceivedSave() const { return m_receiveSave; }
    const BfExportParameters& Parameters(int32_t type) const { return m_pParams[type]; }
    BatchDetailWindow* DetailWindow() const { return m_detailWindow.get(); }
    QComboBox* FileTypePopup() const { return m_popupFileType; }
    QComboBox* NamingPatternPopup() const { return m_popupNamingPattern; }
    QLineEdit* TargetFolder() const { return m_editTargetFolder; }
    QLineEdit* PrefixName() const { return m_editPrefixName; }
    QLabel* PrefixLabel() const { return m_text_Batch_String; }
    QLineEdit* SavedParameter() const { return m_editSavedParameter; }
    QLabel* CurrentParameter() const { return m_textCurrentParameter; }
    QPushButton* DetailButton() const { return m_buttonDetail; }
    QPushButton* SaveButton() const { return m_buttonSave; }
    QPushButton* ViewParameterButton() const { return m_buttonViewParameter; }
    QRadioButton* ParameterRow(int row) const { return row == 0 ? m_radioParamOwnFile : m_radioParamBrowser; }

    // What the builder of "BatchDialog" calls.
    QWidget* BuildWindow();

private:
    BatchDialogController();
    void LoadControls();
    void SaveControls();
    void UpdateControls();
    void ControlTextDidChange(QLineEdit* edit);
    void WindowWillClose();
    int32_t SelectedType() const;
    int SelectedRow() const;

    std::unique_ptr<QWidget> m_window;
    QButtonGroup* m_radioUseParameter = nullptr;
    QRadioButton* m_radioParamOwnFile = nullptr;
    QRadioButton* m_radioParamBrowser = nullptr;
    QLineEdit* m_editSavedParameter = nullptr;
    QLabel* m_settingParamLabel = nullptr;
    QPushButton* m_buttonViewParameter = nullptr;
    QPushButton* m_buttonBrowseDevParam = nullptr;
    QComboBox* m_popupFileType = nullptr;
    QLabel* m_saveFormatLabel = nullptr;
    QPushButton* m_buttonDetail = nullptr;
    QLabel* m_textCurrentParameter = nullptr;
    QLineEdit* m_editTargetFolder = nullptr;
    QLabel* m_saveInLabel = nullptr;
    QPushButton* m_buttonBrowseTargetFolder = nullptr;
    QComboBox* m_popupNamingPattern = nullptr;
    QLabel* m_text_Batch_FileName = nullptr;
    QLabel* m_text_Batch_String = nullptr;
    QLineEdit* m_editPrefixName = nullptr;
    QGroupBox* m_Box_OutPut = nullptr;
    QGroupBox* m_box_setting = nullptr;
    QPushButton* m_buttonSave = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    std::unique_ptr<BatchDetailWindow> m_detailWindow;  // reused for every edit of the details

    BfExportParameters m_pParams[4];  // by Type 1, 2, 3
    std::unique_ptr<BfViewBatch, void (*)(BfViewBatch*)> m_pViewBatch;
    bool m_receiveSave = false;
    bool m_bUseSettingParams = false;
    bool m_closed = false;
    QRect m_rc_Text_String, m_rc_Edit_Prefix;
    BcItemRefList m_batchContents;
    // The chosen parameter file's set and the window that shows it.
    std::unique_ptr<BfDevelopmentParameters> m_savedParameters;
    std::unique_ptr<IBatchParameterViewer> m_paramBacthdlg;
};

// The batch command outside the edit mode: opens the batch dialog on the
// browser's selected items (none without a browser) and runs it modally.
// Nothing when the dialog cannot be built.
void BatchDialogRun(CBcThumbnailBrowser* browser);
