#pragma once
// The settings dialog's first tab: the external applications the edit window
// can send the current image to (at most three, each with the format it
// receives), and the folder the images are written into for them. The tab
// edits copies; Apply replaces the configuration's list. A second window
// edits one application.
// Main thread.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <memory>
#include <vector>

#include "framework/config/BfExportParameters.h"
#include "ui/edit/settings/SettingsDialogController.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// Edits one registered application, modally.
class RegisterApplicationSettingsWindow : public QObject {
public:
    static constexpr int kMaxNameLength = 60;

    RegisterApplicationSettingsWindow();
    ~RegisterApplicationSettingsWindow() override;

    // Fills the controls from a copy of the record.
    void _initialize(const BfExportParameters& record);
    void _updateControls();
    void receivePopupType();
    void receiveBrowse();
    // Stores the controls into the record and closes with 1; refused (the
    // window stays, the reason shown) when the path is not an executable file.
    void receiveOk();
    void close();
    // Runs the window modally: 1 after OK, else 0.
    int runModal();
    const BfExportParameters& _exportParameters() const { return m_params; }

    QDialog* window() const { return m_window; }
    QLineEdit* m_textName = nullptr;
    QLineEdit* m_textPath = nullptr;
    QComboBox* m_popupType = nullptr;
    QComboBox* m_popupQuality = nullptr;
    QComboBox* m_popupColorSpace = nullptr;
    QButtonGroup* m_radioBitCount = nullptr;
    QPushButton* m_buttonOk = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    QPushButton* m_buttonBrowse = nullptr;
    int m_endCode = 0;

private:
    QPointer<QDialog> m_window;
    BfExportParameters m_params;
    bool m_running = false;
};

class RegisteredApplicationTab : public SettingsTabBase {
public:
    static constexpr int kMaxApplications = 3;

    explicit RegisteredApplicationTab(QWidget* page);
    ~RegisteredApplicationTab() override;

    void _initialize(SettingsDialogController* parent) override;
    void _updateControls() override;
    QString _validate() const override;
    void _apply() override;

    void receiveAdd();
    void receiveEdit();
    void receiveDelete();
    void receiveSelectTargetFolder();

    const std::vector<BfExportParameters>& applications() const { return m_applications; }
    RegisterApplicationSettingsWindow* detailWindow() const { return m_detailSettingsWindow.get(); }

    QPushButton* m_buttonAdd = nullptr;
    QPushButton* m_buttonEdit = nullptr;
    QPushButton* m_buttonDelete = nullptr;
    QPushButton* m_buttonBrowser = nullptr;
    QTableWidget* m_tableApplications = nullptr;
    QLineEdit* m_textTargetFolder = nullptr;

private:
    int selectedRow() const;

    std::unique_ptr<RegisterApplicationSettingsWindow> m_detailSettingsWindow;
    std::vector<BfExportParameters> m_applications;
    QString m_loadedTargetFolder;
};

// Whether the path names an executable regular file (what may be registered).
bool BmIsRegistrableApplication(const QString& path);
