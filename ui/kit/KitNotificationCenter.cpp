/*
 * Callbacks are kept in a map by name, and a post queues one main-thread task that looks the name
 * up when it runs, so an observer registered before then is called too.
 */
#include "ui/kit/KitNotificationCenter.h"

#include <QtCore/QObject>

#include <algorithm>
#include <map>
#include <vector>

#include "ui/kit/KitMainThread.h"

namespace {

struct Observer {
    QPointer<QObject> guard;
    std::function<void()> call;
};

// Only the main thread touches it.
std::map<std::string, std::vector<Observer>>& Observers()
{
    static std::map<std::string, std::vector<Observer>> observers;
    return observers;
}

}  // namespace

void KitObserveNotification(const std::string& name, QObject* guard, std::function<void()> call)
{
    KitCheckMainThread("KitObserveNotification");
    if (!guard || !call) return;
    Observers()[name].push_back({QPointer<QObject>(guard), std::move(call)});
}

void KitPostNotification(const std::string& name)
{
    KitPostToMainThread([name] {
        std::vector<Observer>& list = Observers()[name];
        // Observers whose guard went are forgotten; a call may register more.
        list.erase(std::remove_if(list.begin(), list.end(), [](const Observer& o) { return o.guard.isNull(); }),
                   list.end());
        // The loop walks a copy because a call that registers under the same name may reallocate
        // the stored vector; the newcomer first hears the next post.
        const std::vector<Observer> now = list;
        for (const Observer& observer : now)
            if (!observer.guard.isNull()) observer.call();
    });
}
