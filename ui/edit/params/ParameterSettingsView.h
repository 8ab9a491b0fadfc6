#pragma once
// The read-only window ("ParameterSettings") that shows a development-
// parameter set: its name, a two-column table ("Name", "Value") of the
// settings and a drawing of its four tone curves over the histogram
// picture's ground. The parameter pool, the batch dialog and the lightbox
// show it; the batch dialog reads the set back from it.
//
// SetData may be called from any thread (the lightbox follows the selected
// picture); the rows are guarded by a lock and the table is reloaded on the
// main thread. Everything else runs on the main thread.

#include <QtWidgets/QWidget>

#include <memory>
#include <mutex>
#include <vector>

#include "document/parameters/BfDevelopmentParameters.h"
#include "ui/edit/params/ParameterSettingsRows.h"

class BfHistogramImage;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class ParametersToneCurveView : public QWidget {
public:
    explicit ParametersToneCurveView(QWidget* parent = nullptr);
    ~ParametersToneCurveView() override;
    // Copies the set and draws the histogram picture at the view's size.
    void Initialize(const BfDevelopmentParameters& parameters);
    bool HasPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawToneCurves(QPainter& painter);
    BfDevelopmentParameters m_pParams;
    std::unique_ptr<BfHistogramImage> m_pHistogram;
};

class ParameterSettingsView : public QWidget {
public:
    explicit ParameterSettingsView(QWidget* parent = nullptr);

    void SetData(const BfDevelopmentParameters& parameters);
    BfDevelopmentParameters GetDataSet() const;
    // Shown in the name field; the set's own name is left as it is.
    void SetTitle(const QString& title);
    // The rows as the table shows them.
    std::vector<ParamsData> Rows() const;
    // A cell as the table's data source answers it: the row's name for
    // "Name", its value for "Value", nothing for other columns or rows.
    QString ObjectValue(const QString& column, int row) const;

    QPushButton* buttonOK = nullptr;
    QTableWidget* tableParameters = nullptr;
    QLineEdit* textName = nullptr;
    ParametersToneCurveView* toneCurveView = nullptr;
    QLabel* labelSettingName = nullptr;
    bool isLightboxMember = false;

private:
    void ReloadData();

    BfDevelopmentParameters m_pParams;  // main thread
    mutable std::mutex m_criticalSection;
    std::vector<ParamsData> paramArray;  // under m_criticalSection
};

class ParameterSettingsDialog : public QWidget {
public:
    ParameterSettingsDialog();

    // The lightbox's companion: no OK button, and closing tells the lightbox
    // that the parameters are no longer shown instead of ending a modal run.
    void SetupLightboxDialog(bool lightbox);
    void SetDataSet(const BfDevelopmentParameters& parameters) { mainView->SetData(parameters); }
    // Brings the window up; with `modal` runs it modally until it closes.
    void ShowWindowIfModal(bool modal);
    // Closes the window (true) or only hides it (false).
    void HideWindowIfModal(bool close);
    ParameterSettingsView* mainView = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Installs the window as the batch dialog's settings viewer.
void ParameterSettingsInstallBatchViewer();
