#pragma once
// The version panel at the bottom of the edit side bar: a collapsible,
// floatable frame ("VersionNew") holding the version palette, which lists
// the shown raw document's versions (a "*" for a version with unsaved
// edits, its thumbnail, its date with "As shot" and "Current" lines) and
// adds, marks current and deletes versions; clicking another row switches
// the version being edited. Every operation is an undoable command through
// the application's development view, whose updates refresh the palette.
//
// The window controller makes the panel, sends Initialize once and, at every
// document change, Enable and Reinitialize. Main thread; updates may come
// from delivery threads and are queued.

#include <QtCore/QPointer>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "document/document/BfDocument.h"
#include "ui/edit/BmWidgetView.h"
#include "ui/edit/palettes/DevPaletteView.h"

class BfVersionStack;
class BfViewDevelopment;
class DevVersionPaletteView;
class KitPlug;
class QPushButton;
class QToolButton;

// The version palette's frame: a frame that also draws a collapse marker.
class BmVersionWidgetView : public BmWidgetView {
public:
    BmVersionWidgetView(const QSize& size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The list of versions: one 50-point row per version in id order, with the
// columns "VersionID", "Thumbnail" and "DateTime".
class VersionStackView : public QTableWidget {
public:
    explicit VersionStackView(QWidget* parent = nullptr);

    void Initialize(DevVersionPaletteView* parent, BfViewDevelopment* view);
    // Selects the row of the version being edited (keeping the selection when
    // no version has its id); when that changes the selected row, posts the
    // versions-changed notification and revalidates the commands.
    void UpdateControls();
    // Rebuilds the rows from the palette's data.
    void ReloadData();
    // The identifier of a column ("VersionID", "Thumbnail", "DateTime").
    static const char* ColumnIdentifier(int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FollowSelection();

    DevVersionPaletteView* m_parent = nullptr;
    BfViewDevelopment* m_pViewDevelopment = nullptr;
};

class DevVersionPaletteView : public DevPaletteView {
public:
    explicit DevVersionPaletteView(QWidget* parent = nullptr);

    void UpdateControls() override;
    void OnButtonVersionAdd();
    void OnButtonVersionCurrent();
    void OnButtonVersionDelete();
    // Switches to the selected row's version for editing; nothing when it is
    // the version being edited already.
    void OnButtonVersionEdit();

    // Table data: the version count (0 without a document) and a cell's
    // text ("VersionID", "DateTime") or thumbnail ("Thumbnail"); empty for a
    // missing document or version and for other columns.
    int NumberOfRows() const;
    QVariant ObjectValue(const char* column, int row) const;

    // What the palette asks of the window: palettes off while the as-shot
    // version is selected (true) or on again, and a refresh of the palettes.
    void SetWindowHooks(std::function<void(bool asShot)> hiddenByAsShot, std::function<void()> updatePalettes);

    // The document shown through the development view; empty when none.
    XpSharedPtr<BfDocument> Document() const;
    BfVersionStack* Stack() const;
    uint32_t SelectedVersionId(bool* found = nullptr) const;

    QToolButton* m_btnCreate = nullptr;
    QPushButton* m_btnCurrent = nullptr;
    QToolButton* m_btnDelete = nullptr;
    VersionStackView* m_versionList = nullptr;

protected:
    void Initialized() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut();
    void Notify();

    std::function<void(bool)> m_hiddenByAsShot;
    std::function<void()> m_updatePalettes;
};

class BmVersionPanelView : public QWidget, public BmPaletteContainer {
public:
    explicit BmVersionPanelView(QWidget* parent = nullptr);
    ~BmVersionPanelView() override;

    // Adds the frame with the palette and its title, and lays out. Once.
    void Initialize();
    // Binds the palette to the application's development view and plugs the
    // panel into that view's updates.
    void Reinitialize();
    // Binds to a given development view (tests; null: none).
    void Reinitialize(BfViewDevelopment* view);
    void Enable(bool enable, int32_t type);
    void ResetPalettes();
    void SetHiddenPalettes(bool hidden);
    // Queues a refresh of the palette on the main thread.
    void UpdatePalettes();

    // The frame, null when there is none.
    BmVersionWidgetView* versionView() const { return m_VersionView; }
    DevVersionPaletteView* palette() const { return m_Version; }
    // Called when the frame collapsed, expanded or floated (the split view
    // keeps the panel's height in step).
    void SetResizeHandler(std::function<void()> handler) { m_resizeHandler = std::move(handler); }

    // BmPaletteContainer
    void ResizeFrames() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Stretch();

    QPointer<BmVersionWidgetView> m_VersionView;
    QPointer<DevVersionPaletteView> m_Version;
    std::unique_ptr<KitPlug> m_plug;
    std::function<void()> m_resizeHandler;
    bool m_initialized = false;
};
