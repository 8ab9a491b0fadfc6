/*
 * Runs the opacity of a floating panel and redirects moves and close commands meant for the edit
 * window. Entering or leaving gives m_fade a new target, the timer calls Tick, and each tick
 * advances the value and writes it to the window. Initialize supplies the opacities that entering
 * and leaving use, so it belongs before the panel is used. A view inside a panel keeps its own
 * opacities but drives the panel's one fade.
 */
#include "ui/edit/palettes/PaletteBasePanel.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QCloseEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QMainWindow>

#include "platform/data/XpRegistry.h"
#include "ui/kit/KitClock.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"

namespace {

QWidget* MainWindow()
{
    BmApplication* application = BmApp();
    return application ? application->MainWindow() : nullptr;
}

}  // namespace

// ------------------------------------------------------------------- panel

PaletteBasePanel::PaletteBasePanel(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    m_fadeTimer = std::make_unique<KitTimer>([this] { Tick(); });
}

// Defaulted here because the header only declares KitTimer, and destroying the unique_ptr needs
// the complete type.
PaletteBasePanel::~PaletteBasePanel() = default;

// Call this once the controls exist: only direct children present now are registered as command
// observers.
void PaletteBasePanel::Initialize(QObject* owner, const BmPaletteAlphas& alphas)
{
    m_parent = owner;
    m_fadeTimer->Stop();
    m_ignoreCount = 0;
    m_alphas = alphas;
    // The panel's controls take part in command validation by their tags.
    if (BmApplication* application = BmApp())
        for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            application->AddCommandObserver(control);
    SetAlphaIndirect(alphas.inactive);
    // Moves reach the panel while the pointer is over it, so that it can pass
    // on those outside it.
    setMouseTracking(true);
}

// The fade counts in percent while Qt wants 0 to 1, so 60 becomes 0.6.
void PaletteBasePanel::Show() { setWindowOpacity(m_fade.Current() * 0.01); }

bool PaletteBasePanel::IsFading() const { return m_fadeTimer->IsActive(); }

void PaletteBasePanel::StartFade(int alpha)
{
    // When the fade refuses the target, a running timer is left alone and its interval does not
    // start over.
    if (!m_fade.Start(alpha)) return;
    m_fadeTimer->Start(BmPaletteFade::kTickMs, true);
}

void PaletteBasePanel::Tick()
{
    if (m_fade.Current() == m_fade.Target()) {
        m_fadeTimer->Stop();
        return;
    }
    // Show still follows the last step, so the final value reaches the window although the timer
    // has stopped.
    if (!m_fade.Tick()) m_fadeTimer->Stop();
    Show();
}

void PaletteBasePanel::SetAlphaIndirect(int alpha)
{
    m_fadeTimer->Stop();
    m_fade.SetAlpha(alpha);
    Show();
}

void PaletteBasePanel::OrderWindow()
{
    raise();
    if (m_ignoreCount > 0) --m_ignoreCount;
}

void PaletteBasePanel::PerformClose()
{
    BmApplication* application = BmApp();
    if (!application || !application->DocumentController() || !application->DocumentController()->CurrentDoc())
        return;
    if (QWidget* window = MainWindow()) window->close();
}

void PaletteBasePanel::enterEvent(QEnterEvent*) { StartFade(m_alphas.active); }

void PaletteBasePanel::leaveEvent(QEvent*) { StartFade(m_alphas.inactive); }

void PaletteBasePanel::closeEvent(QCloseEvent* event)
{
    // The user's close command closes the edit window, not the panel.
    if (event->spontaneous()) {
        // A spontaneous close comes from the window system. Ignoring it keeps the panel open while
        // the edit window is asked to close; a close() made by the program goes on below.
        event->ignore();
        PerformClose();
        return;
    }
    if (!m_autosaveName.isEmpty()) (void)XpSynchronizePreferences();
    QWidget::closeEvent(event);
}

bool PaletteBasePanel::event(QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        auto* move = static_cast<QMouseEvent*>(event);
        // While a button pressed in the panel holds the mouse, moves arrive from outside it too,
        // for example at x = -5.
        const QPoint at = move->position().toPoint();
        if (!rect().contains(at)) {
            // The main window's view under the pointer gets the move instead.
            QWidget* main = MainWindow();
            // Without a main window the move is dropped but still counts as handled.
            if (!main) return true;
            const QPoint global = move->globalPosition().toPoint();
            QWidget* target = main->childAt(main->mapFromGlobal(global));
            if (!target) target = main;
            QMouseEvent forwarded(QEvent::MouseMove, target->mapFromGlobal(global), global, Qt::NoButton,
                                  move->buttons(), move->modifiers());
            QCoreApplication::sendEvent(target, &forwarded);
            return true;
        }
    }
    return QWidget::event(event);
}

// -------------------------------------------------------------------- view

PaletteBaseView::PaletteBaseView(QWidget* parent) : QWidget(parent) {}

void PaletteBaseView::Initialize(const BmPaletteAlphas& alphas)
{
    // The view must already sit in its panel; otherwise the cast gives null, and fading and
    // OrderFront reach no panel.
    m_wnd = dynamic_cast<PaletteBasePanel*>(window());
    m_alphas = alphas;
    m_visible = false;
}

void PaletteBaseView::OrderFront()
{
    m_visible = true;
    if (m_wnd) {
        m_wnd->show();
        m_wnd->raise();
    }
}

void PaletteBaseView::enterEvent(QEnterEvent*)
{
    if (m_wnd) m_wnd->StartFade(m_alphas.active);
}

void PaletteBaseView::leaveEvent(QEvent*)
{
    if (m_wnd) m_wnd->StartFade(m_alphas.inactive);
}
