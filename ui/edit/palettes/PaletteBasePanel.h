#pragma once
// A palette that lives in a floating panel of its own rather than in the
// palette stack. The panel becomes opaque while the pointer is over it and
// fades back to the configured transparency when it leaves (10 points every
// 0.04 s on the kit clock; no fade at all with transparent palettes off).
// Its close command closes the edit window instead of the panel, and mouse
// movements it receives outside itself go on to the main window.
// PaletteBaseView gives a view inside such a panel the same fading.
// Main thread.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

#include "ui/edit/BmPaletteStackRules.h"

class KitTimer;

class PaletteBasePanel : public QWidget {
public:
    explicit PaletteBasePanel(QWidget* parent = nullptr);
    ~PaletteBasePanel() override;

    // Sets the panel up: the owner kept, the controls registered with the
    // application for command validation, the inactive opacity shown.
    void Initialize(QObject* owner, const BmPaletteAlphas& alphas = BmConfiguredPaletteAlphas());
    // Fades to an opacity in percent; nothing when that is the target already.
    void StartFade(int alpha);
    // Stops a fade and shows the opacity at once.
    void SetAlphaIndirect(int alpha);
    // Ordering requests to let pass without effect, one each.
    void IgnoreOrderWindow() { ++m_ignoreCount; }
    void OrderWindow();
    int IgnoreCount() const { return m_ignoreCount; }
    bool IsOpaque() const { return !m_alphas.transparent; }
    // The close command: closes the edit window (nothing without a document).
    void PerformClose();
    // A name under which the panel's place is remembered; closing writes the
    // preferences to disk first when there is one.
    void SetFrameAutosaveName(const QString& name) { m_autosaveName = name; }

    int CurrentAlpha() const { return m_fade.Current(); }
    int TargetAlpha() const { return m_fade.Target(); }
    bool IsFading() const;
    const BmPaletteAlphas& Alphas() const { return m_alphas; }
    QObject* Owner() const { return m_parent; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Tick();
    void Show();

    QPointer<QObject> m_parent;
    BmPaletteFade m_fade;
    BmPaletteAlphas m_alphas;
    std::unique_ptr<KitTimer> m_fadeTimer;
    int m_ignoreCount = 0;
    QString m_autosaveName;
};

class PaletteBaseView : public QWidget {
public:
    explicit PaletteBaseView(QWidget* parent = nullptr);

    // Keeps the panel that holds the view; not visible.
    void Initialize(const BmPaletteAlphas& alphas = BmConfiguredPaletteAlphas());
    bool IsVisible() const { return m_visible; }
    void OrderFront();
    void OrderOut() { m_visible = false; }
    bool IsOpaque() const { return false; }
    PaletteBasePanel* Panel() const { return m_wnd; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointer<PaletteBasePanel> m_wnd;
    BmPaletteAlphas m_alphas;
    bool m_visible = false;
};
