#pragma once
// The trimming and inclination window: a preview of the picture with the
// crop rectangle and its eight handles, the aspect-ratio list, the crop's
// width and height, the inclination angle (-10 to 10 degrees by tenths) and
// a grid. OK hands a changed crop or angle to the document as one undoable
// development command; Cancel drops everything. The rectangle model is the
// framework's BfViewTrimAndInclination, which the window owns.
//
//   TrimmingAndInclinationController::RunForDocument(document);  // modal
//
// Main thread.

#include <QtCore/QPointF>
#include <QtWidgets/QWidget>

#include <memory>

#include "document/document/BfDocument.h"

class BfViewTrimAndInclination;
class IBfTrimAndInclinationHost;
class KitPlug;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class TrimmingPreview;

// Remembers the grid check box between openings; OK stores it.
extern bool g_trimmingGrid;

class TrimmingAndInclinationView : public QWidget {
public:
    explicit TrimmingAndInclinationView(QWidget* parent = nullptr);
    ~TrimmingAndInclinationView() override;

    // Renders the document's preview, restores its trimming state and shows
    // it. A host other than null replaces the document's development view.
    void InitWithDocument(const XpSharedPtr<BfDocument>& document, IBfTrimAndInclinationHost* host = nullptr);
    // The controls from the framework view's state.
    void ResetParam();
    // Redraws and writes the crop's size and the angle into their fields.
    void UpdateUI();
    bool IsTrim() const;

    // Control actions (also what tests drive).
    void ReceiveCheckBox(QCheckBox* sender);
    void ComboSelectionDidChange();
    void ControlTextDidChange(QLineEdit* field);
    void TextFieldDidEdit(QLineEdit* field);
    void ReceiveChangeInclinationValue(int tag);
    // OK (tag 2020) applies; anything else drops. Ends the modal run.
    void ReceiveClose(int tag);

    BfViewTrimAndInclination* TrimView() const { return m_TrimAndInclination.get(); }
    TrimmingPreview* Preview() const { return m_imagePreview; }
    // The code the modal run ended with (the button's tag, 0 Cancel).
    int EndCode() const { return m_endCode; }

    QComboBox* m_comboSize = nullptr;
    QLabel* m_RatioLabel = nullptr;
    QLabel* m_imageSizeLabel = nullptr;
    QLabel* m_widthLabel = nullptr;
    QLabel* m_heightLabel = nullptr;
    QLabel* m_InclinationLabel = nullptr;
    QLabel* m_inclinationValueLabel = nullptr;
    QLineEdit* m_widthTrim = nullptr;
    QLineEdit* m_heightTrim = nullptr;
    QSlider* m_inclinationiSlider = nullptr;
    QLabel* m_inclinationiValue = nullptr;
    QSlider* m_inclinationSlider = nullptr;
    QToolButton* m_minusButton = nullptr;
    QToolButton* m_plusButton = nullptr;
    QCheckBox* m_showTrimRect = nullptr;
    QCheckBox* m_showGridCheck = nullptr;
    QPushButton* m_OKButton = nullptr;
    QPushButton* m_CancelButton = nullptr;

private:
    void EnableTrimControls(bool enable);

    std::unique_ptr<BfViewTrimAndInclination> m_TrimAndInclination;
    std::unique_ptr<KitPlug> m_plug;
    TrimmingPreview* m_imagePreview = nullptr;
    bool m_bSuppressNotificationComboboxCahnged = false;
    int m_endCode = 0;
};

// The preview area: the picture, the grid, the darkened outside of the crop
// rectangle with its handles; drags move the rectangle or a handle.
class TrimmingPreview : public QWidget {
public:
    TrimmingPreview(TrimmingAndInclinationView* owner, QWidget* parent);
    // The framework's canvas follows the preview's size.
    void AdjustViewSize();
    bool HandlesShown() const { return m_bNeedDrawSmallSquare; }
    bool IsDragging() const { return m_bIsDragging; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void DrawTrimmingRect(QPainter& painter);
    void PointerAt(const QPoint& at);

    TrimmingAndInclinationView* const m_owner;
    QSize m_previewRect;
    QPointF m_oldPoint;
    bool m_bIsDragging = false;
    bool m_bNeedDrawSmallSquare = true;
};

class TrimmingAndInclinationController {
public:
    // Loads the window ("TrimmingAndInclinationNew"); null when it cannot.
    static std::unique_ptr<TrimmingAndInclinationController> CreateWindow();
    ~TrimmingAndInclinationController();

    void InitializeWithDocument(const XpSharedPtr<BfDocument>& document);
    // Runs the window modally; returns when OK or Cancel ended it.
    void DoModal();
    QWidget* Window() const { return m_window; }
    TrimmingAndInclinationView* View() const { return m_TrimmingWindow; }

    // The edit command: the window over the document, run modally. Nothing
    // without a document, nor for a picture too small to trim.
    static void RunForDocument(const XpSharedPtr<BfDocument>& document);
    // Whether the document's picture may be trimmed and straightened: at
    // least 200 pixels a side (the command is unavailable otherwise).
    static bool IsAllowedFor(const XpSharedPtr<BfDocument>& document);

private:
    TrimmingAndInclinationController() = default;
    QWidget* m_window = nullptr;
    TrimmingAndInclinationView* m_TrimmingWindow = nullptr;
};
