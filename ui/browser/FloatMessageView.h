#pragma once
// The floating rating and label message: after a rating or colour label was
// set or removed in the browser, a dark rounded box with the new state floats
// over the browser window for three seconds after the last change. The
// rating and label message controller decides the text and the time; this
// view fills its parent, lets the mouse through and draws the box centred
// over the area right of the folder pane (65 above the bottom in the grid,
// 45 above the container's bottom in the preview); it is hidden in the edit
// mode. The numbers are BrowserWindowRules'. Main thread.

#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class BcRateLabelController;
class KitPlug;
class KitTimer;

class FloatMessageView : public QWidget {
public:
    static constexpr int kFontPoints = 28;
    static constexpr int kFadeMs = 200;

    explicit FloatMessageView(QWidget* parent = nullptr);
    ~FloatMessageView() override;

    // Fills the parent and plugs into the controller (not owned; null: none).
    void initialize(BcRateLabelController* controller);
    // Unplugs (before the controller goes).
    void release();
    // The browser container's frame (in this view) and its folder pane's
    // width, asked at every placement.
    void setLightboxFrameSource(std::function<QRect()> frame) { m_lightboxFrame = std::move(frame); }
    void setFolderWidthSource(std::function<int()> width) { m_folderWidth = std::move(width); }

    // The controller's state on screen (placement, fade when it changes).
    void updateStatus();
    // The box as last placed, y-up in this view; empty when none is drawn.
    QRect messageRect() const;
    bool isAlertShown() const { return m_alertRogered; }
    // Fades run so far (tests).
    int fadeCount() const { return m_fades; }
    double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the view in modes 1 and 2 with the box's y; hides it otherwise.
    void changeModeLocation();
    void StartFade(bool showing);

    BcRateLabelController* m_rateLabController = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    std::function<QRect()> m_lightboxFrame;
    std::function<int()> m_folderWidth;
    bool m_alertRogered = false;
    bool m_needAnimation = true;
    double m_messageY = 0;
    std::unique_ptr<KitTimer> m_fadeTimer;
    int64_t m_fadeStart = 0;
    bool m_fadeShowing = true;
    double m_opacity = 1.0;
    int m_fades = 0;
};
