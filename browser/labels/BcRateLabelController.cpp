#include "browser/labels/BcRateLabelController.h"

#include "browser/core/BcClock.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "framework/work/BfThreadManager.h"

BcRateLabelController::BcRateLabelController()
{
    if (BfNotificationManager* manager = BfGetNotificationManager())
        manager->AddObserver(this, bfNotificationTypeInternal);
}

BcRateLabelController::~BcRateLabelController()
{
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->RemoveObserverFromAll(this);
    m_stopping.store(true);
    BcGetClock().Wake();
    uint32_t task = 0;
    {
        // The last timer posted, ended or not: it may still be handing the
        // view its last notification.
        std::lock_guard<std::mutex> lock(m_lock);
        task = m_timerTask;
    }
    if (BfThreadManager* manager = BfGetThreadManager(); manager && task != 0)
        manager->WaitTask(task, true);
}

XpStringT<char> BcRateLabelController::MessageFor(int32_t code, int32_t value, int32_t isSet)
{
    if (code == bfNotificationRatingSet)
        return value == 0 ? BfGetString("Messages/Selection/RemoveRating")
                          : BfFormatMessage("Messages/Selection/SetRating", value);
    if (code == bfNotificationLabelSet) {
        if (value < 0 && isSet == 0)
            return BfGetString("Messages/Selection/RemoveAllLabels");
        return BcGetLabelMessage(isSet != 1, value);
    }
    return XpStringT<char>();
}

void BcRateLabelController::OnNotification(XpSharedPtr<BfNotification> notification)
{
    const int32_t code = notification->GetCode();
    if (code != bfNotificationRatingSet && code != bfNotificationLabelSet)
        return;
    // Only a change carries its values; the message's own hiding signal has none.
    const XpSharedPtr<BfObject> data = notification->GetData();
    const auto* values = dynamic_cast<const BfRateLabelNotificationObject*>(data.get());
    if (values == nullptr)
        return;
    const XpStringT<char> message = MessageFor(code, values->GetValue(), values->GetIsSet());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_message = message;
        m_showing = true;
        // The timer is (re)started before the view hears of the change, so a
        // view that sees the message also sees it held for the full time.
        if (m_timerRunning) {
            m_restartTimer = true;
        } else if (!m_stopping.load()) {
            m_tickCount = 0;
            m_restartTimer = false;
            m_timerRunning = true;
            m_timerTask = BfPostWorkCommand(
                XpSharedPtr<BfWorkCommand>(new BcRateLabelExecutor(18, this, "RunRateLabelThread")));
            m_timerRunning = m_timerTask != 0;
        }
    }
    (void)notification->SetHandled(true);
    (void)BfUIPlug::PostNotification(notification);
}

void BcRateLabelController::RunRateLabelThread()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_restartTimer) {
                m_restartTimer = false;
                m_tickCount = 0;
            }
            // Ending is decided under the lock, so a change that comes now
            // either restarts this timer or starts a new one.
            if (m_tickCount >= kTicks || m_stopping.load()) {
                m_showing = false;
                m_tickCount = 0;
                m_timerRunning = false;
                break;
            }
        }
        BcGetClock().SleepFor(kTickMs, [this] { return m_stopping.load(); });
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_tickCount;
    }
    (void)BfUIPlug::PostNotification(XpSharedPtr<BfNotification>(new BfRateLabelNotification(
        XpSharedPtr<BfDocumentObject>(), bfNotificationRatingSet, XpSharedPtr<BfObject>(), false, true)));
}

XpStringT<char> BcRateLabelController::GetMessage() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_message;
}

bool BcRateLabelController::IsShowing() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_showing;
}

int32_t BcRateLabelExecutor::Execute()
{
    if (m_controller)
        m_controller->RunRateLabelThread();
    return 0;
}
