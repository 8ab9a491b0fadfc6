#include "ui/kit/KitPlug.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <atomic>

#include "framework/notify/BfMainThread.h"
#include "ui/kit/KitMainThread.h"

namespace {

// Tells an accepted close of a window from one its window refused: an accepted
// close hides the window before the close call returns, a refused one does not.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget* window, bool* closed)
        : m_closed(closed)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            m_closing = true;
            QTimer::singleShot(0, this, [this] { m_closing = false; });
            break;
        case QEvent::Hide:
            if (m_closing) *m_closed = true;
            break;
        case QEvent::Show:
            *m_closed = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool* const m_closed;
    bool m_closing = false;
};

// Gives a prompt its safe reply, unless it was answered, when the last
// holder lets go.
struct SafeReplyAtRelease {
    explicit SafeReplyAtRelease(XpSharedPtr<BfNotification> given) : prompt(std::move(given)) {}
    ~SafeReplyAtRelease() { prompt->ReplySafeDefault(); }
    SafeReplyAtRelease(const SafeReplyAtRelease&) = delete;
    SafeReplyAtRelease& operator=(const SafeReplyAtRelease&) = delete;
    const XpSharedPtr<BfNotification> prompt;
};

}  // namespace

struct KitPlug::State : std::enable_shared_from_this<KitPlug::State> {
    State(QObject* ownerObject, Handlers given)
        : owner(ownerObject), handlers(std::move(given))
    {
    }

    // Main thread.
    bool Live() const { return attached.load() && owner && !closed; }

    const QPointer<QObject> owner;
    const Handlers handlers;
    std::atomic<bool> attached{false};
    std::atomic<bool> updateQueued{false};
    bool closed = false;  // main thread
    std::unique_ptr<CloseWatcher> watcher;
};

KitPlug::KitPlug(QObject* owner, Handlers handlers)
    : m_state(std::make_shared<State>(owner, std::move(handlers)))
{
    auto* window = qobject_cast<QWidget*>(owner);
    if (window && window->isWindow()) m_state->watcher = std::make_unique<CloseWatcher>(window, &m_state->closed);
}

KitPlug::~KitPlug()
{
    Detach();
    // The watcher goes with the adapter; queued calls keep only the state.
    m_state->watcher.reset();
}

void KitPlug::Attach(BfUIPlug* plug)
{
    KitCheckMainThread("KitPlug::Attach");
    Detach();
    m_state->attached.store(true);
    m_plug = plug;
    plug->SetCallbacks(&KitPlug::OnPost, &KitPlug::OnUpdate, m_state.get());
}

void KitPlug::Detach()
{
    KitCheckMainThread("KitPlug::Detach");
    m_state->attached.store(false);
    if (!m_plug) return;
    // Waits for the callbacks under way; they only queue work, so this is short.
    m_plug->SetCallbacks(nullptr, nullptr, nullptr);
    m_plug = nullptr;
}

bool KitPlug::OnPost(XpSharedPtr<BfNotification>* notification, void* context)
{
    auto* state = static_cast<State*>(context);
    const XpSharedPtr<BfNotification>& note = *notification;
    if (!note || !state->attached.load()) return false;
    if (state->handlers.take && !state->handlers.take(*note)) return false;
    std::shared_ptr<State> held = state->shared_from_this();
    if (dynamic_cast<BfNotificationWithPrompt*>(note.get())) {
        if (!state->handlers.onPrompt) return false;
        // Whatever becomes of the call (run, skipped, or dropped with the
        // queue), the prompt ends up answered.
        auto answered = std::make_shared<SafeReplyAtRelease>(note);
        BfPostMainThreadCall(KitPromptCall{[held, answered] {
            if (held->Live()) held->handlers.onPrompt(answered->prompt);
        }});
        return true;
    }
    if (state->handlers.onNotification) {
        KitPostToMainThread(state->owner, [held, note] {
            if (held->Live()) held->handlers.onNotification(note);
        });
    }
    return true;
}

void KitPlug::OnUpdate(void* context)
{
    auto* state = static_cast<State*>(context);
    if (!state->handlers.onUpdate || !state->attached.load()) return;
    if (state->handlers.prepareUpdate) state->handlers.prepareUpdate();
    // Redraws read the current state, so one queued request serves them all.
    if (state->updateQueued.exchange(true)) return;
    std::shared_ptr<State> held = state->shared_from_this();
    const bool queued = KitPostToMainThread(state->owner, [held] {
        held->updateQueued.store(false);
        if (held->Live()) held->handlers.onUpdate();
    });
    if (!queued) state->updateQueued.store(false);
}
