#pragma once
// The settings dialog's second tab: the working colour space raw images are
// developed in, and the monitor-profile option (the application's sRGB
// profile or a profile the user chose). The monitor controls stay hidden;
// their settings are read and written back unchanged. The profile chooser
// lists the installed ICC profiles.
// Main thread.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <memory>
#include <vector>

#include "ui/edit/settings/SettingsDialogController.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// One installed profile as the chooser lists it.
struct BmProfileData {
    QString path;
    QString name;   // the "desc" text: ASCII when it has any, else the Unicode one
    QString type;   // the device class, four characters ("mntr")
    QString maker;  // the profile creator, four characters
};

// Reads the profile file; false when it cannot be opened or read.
bool BmReadProfileData(const QString& path, BmProfileData* data);

class SelectProfileWindow : public QObject {
public:
    SelectProfileWindow();
    ~SelectProfileWindow() override;

    // Lists the installed profiles (tests pass their own paths) and filters
    // them by the wanted device class.
    void _initialize(const QString& wantedType, const QString& selectedPath);
    void _initialize(const QString& wantedType, const QString& selectedPath, const std::vector<QString>& paths);
    void _filterProfiles();
    void _updateControls();
    void receiveOk();
    void close();
    int runModal();
    const QString& _profilePath() const { return m_selectedProfilePath; }

    QDialog* window() const { return m_window; }
    QTableWidget* m_tableProfiles = nullptr;
    QCheckBox* m_checkShowOnlyMonitorProfile = nullptr;
    QLineEdit* m_editSystemSelectedProfile = nullptr;
    QPushButton* m_buttonOk = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    int m_endCode = 0;

private:
    QPointer<QDialog> m_window;
    std::vector<BmProfileData> m_pProfiles;
    std::vector<size_t> m_pFilteredProfiles;
    QString m_profileType;
    QString m_selectedProfilePath;
    bool m_running = false;
};

class ColorManagementTab : public SettingsTabBase {
public:
    explicit ColorManagementTab(QWidget* page);
    ~ColorManagementTab() override;

    void _initialize(SettingsDialogController* parent) override;
    void _updateControls() override;
    void _apply() override;
    void receiveModify();

    // Working colour space of a row (0..3) and back; -1 for none.
    static int32_t ColorSpaceOfRow(int row);
    static int RowOfColorSpace(int32_t colorSpace);

    QButtonGroup* m_radioWorkingColorSpace = nullptr;
    QButtonGroup* m_radioMonitorProfile = nullptr;
    QLineEdit* m_textMonitorProfile = nullptr;
    QPushButton* m_buttonModify = nullptr;
    QLabel* m_labelColorDisplay = nullptr;
    QLabel* m_labelMonitorProfile = nullptr;
    QLabel* m_labelNote = nullptr;
    SelectProfileWindow* selectProfileWindow() const { return m_selectProfileWindow.get(); }

private:
    std::unique_ptr<SelectProfileWindow> m_selectProfileWindow;
    QString m_monitorProfilePath;
    QWidget* m_monitorBox = nullptr;
};
