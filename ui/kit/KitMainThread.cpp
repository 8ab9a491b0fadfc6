#include "ui/kit/KitMainThread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QtDebug>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <vector>

#include "framework/notify/BfMainThread.h"

namespace {

struct KitCall {
    QPointer<QObject> guard;
    bool guarded = false;
    std::function<void()> run;
};

// The running pump, for the posters on other threads.
std::mutex g_pumpLock;
KitMainThreadPump::Impl* g_pump = nullptr;  // under g_pumpLock

std::atomic<int> g_violations{0};

const QEvent::Type kPassEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Main thread: the event-loop level at which each prompt under way was
// shown, innermost last, and the prompts waiting for their turn.
std::vector<int> g_promptLevels;
std::deque<KitPromptCall> g_waitingPrompts;

int LoopLevel() { return QThread::currentThread()->loopLevel(); }

// Whether the event loop running now is the modal loop of the innermost
// prompt under way.
bool InPromptLoop() { return !g_promptLevels.empty() && LoopLevel() == g_promptLevels.back() + 1; }

}  // namespace

void KitPromptCall::operator()() const
{
    g_promptLevels.push_back(LoopLevel());
    show();
    while (!g_waitingPrompts.empty()) {
        const KitPromptCall next = std::move(g_waitingPrompts.front());
        g_waitingPrompts.pop_front();
        next.show();
    }
    g_promptLevels.pop_back();
}

// Other threads wake the main thread through an event descriptor rather than
// by posting Qt events: a write needs no allocation and is async-signal-safe,
// and what travels (the calls) goes through the queues' own locks. On the main
// thread the wake-up becomes a posted event, which nested event loops deliver
// as well.
class KitMainThreadPump::Impl : public QObject {
public:
    Impl()
        : m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        if (m_wakeFd < 0) qFatal("eventfd failed: %d", errno);
        m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnWake(); });
    }

    ~Impl() override
    {
        delete m_notifier;
        close(m_wakeFd);
    }

    static void Wake(void* context) { static_cast<Impl*>(context)->Wake(); }

    void Wake()
    {
        const uint64_t one = 1;
        // A full counter already means "wake up"; nothing else can fail here.
        (void)!write(m_wakeFd, &one, sizeof one);
    }

    void Post(KitCall call)
    {
        {
            std::lock_guard<std::mutex> lock(m_callsLock);
            m_calls.push_back(std::move(call));
        }
        Wake();
    }

    // Drops the queued calls; what they captured is released here, outside the lock.
    void DropCalls()
    {
        std::deque<KitCall> dropped;
        std::lock_guard<std::mutex> lock(m_callsLock);
        dropped.swap(m_calls);
    }

    bool event(QEvent* event) override
    {
        if (event->type() != kPassEvent) return QObject::event(event);
        m_passPosted = false;
        RunPass();
        return true;
    }

private:
    void OnWake()
    {
        uint64_t count = 0;
        (void)!read(m_wakeFd, &count, sizeof count);
        SchedulePass();
    }

    void SchedulePass()
    {
        if (m_passPosted) return;
        m_passPosted = true;
        QCoreApplication::postEvent(this, new QEvent(kPassEvent));
    }

    bool TakeKitCall(KitCall* out)
    {
        std::lock_guard<std::mutex> lock(m_callsLock);
        if (m_calls.empty()) return false;
        *out = std::move(m_calls.front());
        m_calls.pop_front();
        return true;
    }

    // A bounded batch, so that the event loop's own events are not starved by
    // calls that keep posting calls.
    void RunPass()
    {
        constexpr int kBatch = 32;
        for (int i = 0; i < kBatch; ++i) {
            bool ran = false;
            KitCall call;
            if (TakeKitCall(&call)) {
                ran = true;
                SchedulePass();
                if (!call.guarded || call.guard) call.run();
            }
            if (std::function<void()> frameworkCall = BfTakeMainThreadCall()) {
                ran = true;
                SchedulePass();
                if (auto* prompt = frameworkCall.target<KitPromptCall>(); prompt && InPromptLoop())
                    g_waitingPrompts.push_back(std::move(*prompt));
                else
                    frameworkCall();
            }
            if (!ran) return;
        }
        SchedulePass();
    }

    const int m_wakeFd;
    QSocketNotifier* m_notifier = nullptr;
    bool m_passPosted = false;  // main thread only
    std::mutex m_callsLock;
    std::deque<KitCall> m_calls;  // under m_callsLock
};

KitMainThreadPump::KitMainThreadPump()
    : m_impl(std::make_unique<Impl>())
{
    {
        std::lock_guard<std::mutex> lock(g_pumpLock);
        if (g_pump) qFatal("a second main-thread pump");
        g_pump = m_impl.get();
    }
    BfSetMainThreadCallHook(&Impl::Wake, m_impl.get());
    // Calls queued before the pump existed run too.
    m_impl->Wake();
}

KitMainThreadPump::~KitMainThreadPump()
{
    // Once the hook is removed and the pointer cleared, no other thread
    // touches the pump any more.
    BfSetMainThreadCallHook(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_pumpLock);
        g_pump = nullptr;
    }
    m_impl->DropCalls();
}

namespace {

bool Post(KitCall entry)
{
    {
        std::lock_guard<std::mutex> lock(g_pumpLock);
        if (g_pump) {
            g_pump->Post(std::move(entry));
            return true;
        }
    }
    return false;  // what the call captured goes here, outside the lock
}

}  // namespace

bool KitPostToMainThread(std::function<void()> call)
{
    return Post(KitCall{QPointer<QObject>(), false, std::move(call)});
}

bool KitPostToMainThread(QPointer<QObject> guard, std::function<void()> call)
{
    return Post(KitCall{std::move(guard), true, std::move(call)});
}

bool KitIsMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void KitCheckMainThread(const char* where)
{
    if (KitIsMainThread()) return;
    ++g_violations;
    qWarning("%s: called off the main thread", where);
}

int KitMainThreadViolations() { return g_violations.load(); }
