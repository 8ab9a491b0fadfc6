#pragma once
// The toolbar's zoom-ratio box: a combo box of fixed percentages that sets
// the zoom of the preview (view mode 2) or of the edit window's picture
// (view mode 3) and shows the zoom in force. In the full-thumbnail mode it is
// disabled; in the others it is usable while the browser has a current item.
//
// MagniRatioRules maps a choice to its targets; ToolbarMagniRatioView shows it.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QComboBox;

// What a choice reaches.
class IMagniRatioTargets {
public:
    virtual ~IMagniRatioTargets() = default;
    virtual int ViewMode() = 0;
    virtual bool HasCurrentBrowserItem() = 0;
    // The window controller shows the picture from its cache at once.
    virtual void ShowActualImageIfCache() = 0;
    virtual bool HasEditDocument() = 0;
    // Drops the edit document's cached screen pictures.
    virtual void InvalidateEditDocumentViews() = 0;
    virtual void SetLightboxZoomPercent(int percent) = 0;
    virtual void SetEditZoomRatio(double ratio) = 0;
};

// The application's: the view mode, the thumbnail browser, the lightbox
// controller, the edit window's current document with the document
// controller and the edit-view cache. The window controller's cache display
// is a hook its owner installs.
class MagniRatioAppTargets : public IMagniRatioTargets {
public:
    int ViewMode() override;
    bool HasCurrentBrowserItem() override;
    void ShowActualImageIfCache() override;
    bool HasEditDocument() override;
    void InvalidateEditDocumentViews() override;
    void SetLightboxZoomPercent(int percent) override;
    void SetEditZoomRatio(double ratio) override;

    std::function<void()> showActualImageIfCache;
};

class MagniRatioRules {
public:
    static QStringList Items();
    // Mode 1 never; otherwise only with a current item.
    static bool IsEnabled(int viewMode, bool hasCurrentItem);
    // The number a text starts with ("33%" -> 33; 0 when none).
    static int PercentOf(const QString& text);
    static QString PercentText(int value);
    // A choice of the item text: the cache display, the edit document's
    // cached pictures dropped, then the zoom of the mode's view.
    static void Choose(const QString& text, IMagniRatioTargets& targets);
};

class ToolbarMagniRatioView : public QWidget {
public:
    // Targets not owned; null: the application's.
    explicit ToolbarMagniRatioView(QWidget* parent = nullptr, IMagniRatioTargets* targets = nullptr);
    ~ToolbarMagniRatioView() override;

    // Shows the zoom in force (not in the full-thumbnail mode).
    void setPercentValue(int value);
    QComboBox* Combo() const { return m_magniCombo; }
    MagniRatioAppTargets* AppTargets() const { return m_appTargets.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<MagniRatioAppTargets> m_appTargets;
    IMagniRatioTargets* m_targets;
    QComboBox* m_magniCombo;
};
