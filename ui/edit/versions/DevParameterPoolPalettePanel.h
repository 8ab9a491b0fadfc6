#pragma once
// The parameter pool palette: a floating panel listing the saved
// development-parameter sets by name. Apply puts the selected set on the
// shown picture (one undo step), View shows it read-only, Delete drops it
// from the pool, and Save stores the shown picture's settings under a name
// typed in a small modal window: as a file in the user's "Tavrin/Settings"
// folder (asking before replacing one) and as a new pool entry. Every change
// of the pool is written to the pool's own file at once.
// Main thread.

#include <QtWidgets/QWidget>

#include <memory>

class BfViewDevelopment;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The modal window that asks for the name of a set to save.
class DevParameterPoolSaveWindow : public QWidget {
public:
    DevParameterPoolSaveWindow();
    // Empty field, OK the default button and disabled, end code 0.
    void Initialize();
    // Runs the window modally; its end code (1 OK, else 0).
    int RunModal();
    QString Name() const;
    // The field's text changed: cut to 60 characters; OK only with a text.
    void ControlTextDidChange();
    void ReceiveOk();

    QLineEdit* m_editName = nullptr;
    QPushButton* m_buttonOk = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    int m_endCode = 0;
};

class DevParameterPoolPalettePanel : public QWidget {
public:
    explicit DevParameterPoolPalettePanel(QWidget* parent = nullptr);
    ~DevParameterPoolPalettePanel() override;

    void Initialize(QObject* owner, BfViewDevelopment* view);
    // Apply, Delete and View are enabled exactly when a row is selected.
    void UpdateControls();
    void UpdateTableColumnWidth();
    // Rebuilds the rows from the pool.
    void ReloadData();
    void ReceiveApply();
    void ReceiveDelete();
    void ReceiveSave();
    void ReceiveView();
    // The selected row; -1 when none.
    int SelectedRow() const;
    // The name a pool entry shows.
    static QString EntryName(BfViewDevelopment* view, int index);

    QTableWidget* m_tableParameters = nullptr;
    QPushButton* m_buttonApply = nullptr;
    QPushButton* m_buttonDelete = nullptr;
    QPushButton* m_buttonSave = nullptr;
    QPushButton* m_buttonView = nullptr;
    std::unique_ptr<DevParameterPoolSaveWindow> m_saveWindow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Writes the set and adds it to the pool; false (after telling the
    // user) when the name or the write failed or the user kept a file.
    bool SaveAs(const QString& name);
    // Writes the pool to its file; false (after telling the user) when that
    // failed.
    bool StorePool();

    BfViewDevelopment* m_view = nullptr;
};
