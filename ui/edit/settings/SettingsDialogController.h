#pragma once
// The application settings ("SettingsDialog"): one modal dialog with three
// tabs, the registered applications, colour management and the development
// switches (with the two consent settings of the notice service and the
// reset of remembered answers). Each tab edits copies in its controls and
// writes them back only on Apply or OK; Cancel drops them. OK is all or
// nothing: when a tab holds a value it cannot store, nothing is written and
// the dialog stays open.
// Main thread.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <memory>

class ColorManagementTab;
class DevelopmentTab;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class RegisteredApplicationTab;
class SettingsDialogController;

// What every tab has: its dialog, whether it holds changes not yet applied,
// and the checks and writes the dialog asks of it.
class SettingsTabBase {
public:
    virtual ~SettingsTabBase() = default;
    virtual void _initialize(SettingsDialogController* parent);
    virtual void _updateControls() {}
    // Empty when the tab's values can be stored, else why not.
    virtual QString _validate() const { return QString(); }
    // Writes the values back (when modified) and clears the flag.
    virtual void _apply() { _setModified(false); }
    bool _isModified() const { return m_modified; }
    void _setModified(bool modified);

protected:
    SettingsDialogController* m_parent = nullptr;
    bool m_modified = false;
};

// The development engine's switches.
class DevelopmentTab : public SettingsTabBase {
public:
    explicit DevelopmentTab(QWidget* page);
    void _initialize(SettingsDialogController* parent) override;
    void _apply() override;

    QCheckBox* m_checkUseOldEngine = nullptr;
    QCheckBox* m_checkUseSIMD = nullptr;
    QButtonGroup* m_radioDevInitMode = nullptr;
    QButtonGroup* m_radioMemoryMode = nullptr;
    QButtonGroup* m_radioRoughImage = nullptr;
    QCheckBox* m_checkSendStatistics = nullptr;
    QCheckBox* m_checkFetchNotices = nullptr;
    QPushButton* m_buttonResetAnswers = nullptr;
    QLabel* m_labelDevMode = nullptr;
    QLabel* m_labelDisplayMode = nullptr;

private:
    bool m_resetAnswers = false;
};

class SettingsDialogController : public QObject {
public:
    // The controller with its dialog loaded; null when it cannot be built.
    static std::unique_ptr<SettingsDialogController> _create();
    ~SettingsDialogController() override;

    void _updateControls();
    // Applies every tab when all of them can be stored; false (nothing
    // written, the reason shown) otherwise.
    bool receiveApply();
    // Apply, then close; stays open when Apply refused.
    void receiveOk();
    void receiveCancel();
    // Runs the dialog modally; 1 when something was applied, else 0.
    int runModal();

    QDialog* window() const { return m_window; }
    QTabWidget* tabView() const { return m_TabView; }
    int endCode() const { return m_endCode; }
    RegisteredApplicationTab* registeredApplicationTab() const { return m_registeredApplicationTab.get(); }
    ColorManagementTab* colorManagementTab() const { return m_colorManagementTab.get(); }
    DevelopmentTab* developmentTab() const { return m_developmentTab.get(); }
    QPushButton* applyButton() const { return m_buttonApply; }
    QPushButton* okButton() const { return m_buttonOk; }

private:
    SettingsDialogController() = default;
    void _initialize();
    friend QDialog* BuildSettingsDialog(SettingsDialogController* controller);

    QPointer<QDialog> m_window;
    QTabWidget* m_TabView = nullptr;
    QPushButton* m_buttonApply = nullptr;
    QPushButton* m_buttonOk = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    std::unique_ptr<RegisteredApplicationTab> m_registeredApplicationTab;
    std::unique_ptr<ColorManagementTab> m_colorManagementTab;
    std::unique_ptr<DevelopmentTab> m_developmentTab;
    int m_endCode = 0;
    bool m_running = false;
};

// The folder of the saved development-parameter files ("Tavrin/Settings" in
// the home folder), made with its missing parents when absent; 0, or the
// status of making it.
int32_t BmGetParameterSettingsFolder(QString* path);
