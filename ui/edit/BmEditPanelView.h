#pragma once
// The edit side bar's stack of development palettes. It builds every
// palette once by its interface name, wraps each in a collapsible, floatable
// frame with a floating window of its own, and stacks the frames a document
// gets: all thirteen for a raw document, Shading, ToneCurve and
// DisplayControl for JPEG and TIFF. A palette whose interface is not built
// here has no frame. Every palette works through the stack's own development
// view, and is refreshed on the main thread whenever that view reports a
// change (and on document reads and version changes). The stack also owns
// the floating information palette.
//
// The edit window's controller makes it, sends Initialize once and, at every
// document change, Enable and Reinitialize; it tells the stack through
// BmEditPanelHost whether palettes are hidden and where the side bar is.
// Main thread.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/edit/BmPaletteStackRules.h"
#include "ui/edit/BmWidgetView.h"

class BfViewDevelopment;
class BmViewDeveloper;
class KitPlug;

// What the stack asks of the edit window's controller.
class BmEditPanelHost {
public:
    virtual ~BmEditPanelHost() = default;
    // The hide-palettes toggle is on.
    virtual bool HiddenPalettesStatus() const = 0;
    // The side bar's placement: 0 right, 1 left, 2 hidden.
    virtual int WindowType() const = 0;
    // The information palette was closed by its close box.
    virtual void ResetInformationStatus() {}
};

class BmEditPanelView : public QWidget, public BmPaletteContainer {
public:
    // Builds every palette with its frame and window, and the information
    // palette. Nothing is stacked before Initialize.
    explicit BmEditPanelView(QWidget* parent = nullptr);
    ~BmEditPanelView() override;

    // The controller (null: palettes never hidden, side bar on the right).
    void SetHost(BmEditPanelHost* host) { m_host = host; }
    // The development peer whose reads and version changes refresh the
    // palettes; Initialize takes the application's when none was given.
    void SetDeveloper(BmViewDeveloper* developer);

    // Stacks every frame, titles them, makes the stack's development view
    // and lays out. Once.
    void Initialize();
    // The frames of a document type (1 raw, 2 JPEG, 3 TIFF; anything else:
    // none), their floating windows shown or hidden to match unless palettes
    // are hidden, and every palette given the development view.
    void Reinitialize(int32_t documentType);
    // Enables or disables every palette's controls; the type is not used.
    void Enable(bool enable, int32_t type);
    // While the as-shot version is shown: controls disabled and floating
    // palettes hidden (unless palettes are hidden anyway).
    void SetHiddenByAsShot(bool asShot);
    // Every palette refreshes on the main thread (queued).
    void UpdatePalettes();
    // Lays the frames out top to bottom; the stack fills at least the visible
    // area; the frames follow the vertical scroll bar's coming and going.
    void ResizeFrames() override;
    // The stacked frames' heights together (the stack itself is at least as
    // tall as its visible area).
    int FramesHeight() const;
    int WindowType() const override;
    // Every frame 310 wide with the float button at 290 (true) or 296 and 273.
    void SetFloatingButtons(bool scrollerHidden);
    // Hides (true) or shows again (false) the floating palettes.
    void SetHiddenPalettes(bool hidden);
    // Every palette docked and collapsed, its window to be placed anew.
    void ResetPalettes();

    bool InformationStatus() const;
    void ShowInformationPalette(bool show);
    void ToggleInformationVisible();

    // --- what the controller and tests look at
    // A row's frame, window and palette; null when its interface is not built.
    BmWidgetView* Frame(int row) const { return m_frames[row]; }
    BmWidgetWindow* Window(int row) const { return m_frames[row] ? m_frames[row]->floatingWindow() : nullptr; }
    QWidget* Palette(int row) const { return m_palettes[row]; }
    // The stacked frames' rows, top first.
    std::vector<int> StackedRows() const;
    BfViewDevelopment* ViewDevelopment() const { return m_pViewDevelopment; }
    int32_t DocumentType() const { return m_doctype; }
    bool FloatingButtonIsRight() const { return m_bFloatingButtonIsRight; }
    QWidget* InformationPanel() const { return m_informationPanel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool PalettesHidden() const { return m_host && m_host->HiddenPalettesStatus(); }
    void Stack(int row);
    void Unstack(int row);

    std::array<QPointer<BmWidgetView>, kBmPaletteCount> m_frames;
    std::array<QPointer<QWidget>, kBmPaletteCount> m_palettes;
    std::vector<int> m_stacked;
    QPointer<QWidget> m_informationPanel;
    // The visible area whose size the stack follows.
    QPointer<QWidget> m_watched;
    BmEditPanelHost* m_host = nullptr;
    BmViewDeveloper* m_developer = nullptr;
    BfViewDevelopment* m_pViewDevelopment = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    int32_t m_doctype = 0;
    bool m_bFloatingButtonIsRight = false;
    bool m_initialized = false;
};
