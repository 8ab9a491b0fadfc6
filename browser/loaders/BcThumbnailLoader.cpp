/*
 * Runs a polling work command that has the items in the visible range load their thumbnails.
 * Process-wide atomics hold the loader pointer, the run and enable flags and the task number, so
 * the worker can test them without the instance lock; the range and the items belong to the loader
 * and change under its own mutex. Start publishes the loader before it posts the command, because
 * Run ends as soon as it finds none. Stop goes the other way: it clears the run flag, wakes the
 * sleeper, waits for the task and only then deletes.
 */
#include "browser/loaders/BcThumbnailLoader.h"

#include "browser/core/BcClock.h"
#include "browser/items/BcThumbnailItem.h"
#include "framework/app/BfApplication.h"
#include "framework/work/BfThreadManager.h"
#include "platform/files/XpFileUtil.h"

namespace {

constexpr const char* kRunName = "RunLoaderThread";
constexpr int32_t kPriority = 10;

std::mutex g_instanceLock;  // Start and Stop
std::atomic<BcThumbnailLoader*> g_loader{nullptr};
std::atomic<bool> g_running{false};
std::atomic<bool> g_enabled{false};
std::atomic<uint32_t> g_task{0};

BfThreadManager* ThreadManager() { return BfIsApplicationCreated() ? BfGetThreadManager() : nullptr; }

}  // namespace

BcThumbnailLoader* BcThumbnailLoader::Start()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (BcThumbnailLoader* loader = g_loader.load()) return loader;
    auto* loader = new BcThumbnailLoader();
    g_running.store(true);
    g_enabled.store(false);
    g_loader.store(loader);
    // Without an application nothing is posted and the number stays 0, which Stop takes as no task
    // to wait for.
    g_task.store(BfIsApplicationCreated()
                     ? BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BcThumbnailLoaderExecutor(kPriority, kRunName)))
                     : 0);
    return loader;
}

BcThumbnailLoader* BcThumbnailLoader::GetLoader() { return g_loader.load(); }

void BcThumbnailLoader::Stop()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    BcThumbnailLoader* loader = g_loader.load();
    if (!loader) return;
    {
        // The changed flag makes a walk under way return before its next item, which shortens the
        // wait below.
        std::lock_guard<std::mutex> guard(loader->m_lock);
        loader->m_first = 0;
        loader->m_last = -1;
        loader->m_rangeChanged = true;
    }
    g_running.store(false);
    // Wake comes after the flag is cleared, so the sleep's condition already holds when it is
    // tested again.
    BcGetClock().Wake();
    const uint32_t task = g_task.exchange(0);
    // Run works through a raw pointer to the loader, so the delete has to come after this wait.
    if (BfThreadManager* manager = ThreadManager())
        if (task != 0 && manager->IsTaskAlive(task, false)) manager->WaitTask(task, false);
    g_loader.store(nullptr);
    delete loader;
}

void BcThumbnailLoader::SetVisibleRange(int32_t first, int32_t last)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_first = first;
    m_last = last;
    m_rangeChanged = true;
}

void BcThumbnailLoader::SetLoadingEnabled(bool enabled) { g_enabled.store(enabled); }

void BcThumbnailLoader::SetItems(const BcItemRefList& items)
{
    // The copy is made before locking, and the old list, swapped into it, is released after the
    // lock, which is destroyed first.
    BcItemRefList copy = items;
    std::lock_guard<std::mutex> lock(m_lock);
    m_items.swap(copy);
}

int32_t BcThumbnailLoader::Run(uint32_t task)
{
    for (;;) {
        BcThumbnailLoader* loader = g_loader.load();
        BfThreadManager* manager = ThreadManager();
        if (!loader || !g_running.load() || (manager && manager->IsStopping())) break;
        if (g_enabled.load()) loader->LoadVisible();
        if (manager && task != 0 && !manager->IsTaskAlive(task, true)) break;
        BcGetClock().SleepFor(kPollMs, [] { return !g_running.load(); });
    }
    return 0;
}

void BcThumbnailLoader::LoadVisible()
{
    int32_t index;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int32_t count = int32_t(m_items.size());
        // The whole range must fit the list: with 10 items, 5 to 9 is walked but 5 to 10 loads
        // nothing.
        if (m_first < 0 || m_first >= count || m_first > m_last || m_last >= count) return;
        // This walk starts at the range as it is now.
        m_rangeChanged = false;
        index = m_first;
    }
    for (;; ++index) {
        XpSharedPtr<BcThumbnailItem> item;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!g_enabled.load() || !g_running.load()) return;
            if (m_rangeChanged) return;  // the next poll starts at the new first item
            // Checked for each item, since SetItems can shorten the list between two steps without
            // setting the changed flag.
            if (index > m_last || index >= int32_t(m_items.size())) return;
            item = m_items[size_t(index)].lock();
        }
        // Decoding happens outside the lock, so a new range never waits for it.
        if (item && XpFileExists(item->GetPath())) item->LoadThumbnail();
    }
}

int32_t BcThumbnailLoaderExecutor::Execute()
{
    if (GetName() == kRunName) BcThumbnailLoader::Run(GetTaskNumber());
    return 0;
}
