#include "ui/kit/KitCommandUI.h"

#include "ui/kit/KitMainThread.h"

namespace {

std::function<void(QObject*)>& Checker()
{
    static std::function<void(QObject*)> checker;
    return checker;
}

}  // namespace

void KitSetCommandUIChecker(std::function<void(QObject* sender)> checker) { Checker() = std::move(checker); }

void KitCheckCommandUI(QObject* sender)
{
    KitCheckMainThread("KitCheckCommandUI");
    // A copy: the checker may install another while it runs.
    const std::function<void(QObject*)> checker = Checker();
    if (checker) checker(sender);
}
