// Posting and delivery of notifications: 100,000 internal notifications posted from 4 threads
// to the application's notification manager and delivered to one observer. Reports the posting
// rate (posts per second over the time the posters ran) and the delay from each post to its
// delivery (median and 99th percentile, in microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"

namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 25000;
// One iteration's posts, 4 x 25000 = 100000. The observer counts up to this number, so a stamped
// post that never arrives leaves WaitForAll blocked, as it has no timeout.
constexpr int kTotal = kThreads * kPerThread;

using Clock = std::chrono::steady_clock;

int64_t Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Notes the delay of every notification it receives.
class LatencyObserver : public IBfNotificationObserver {
public:
    LatencyObserver() { m_delays.reserve(kTotal); }

    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        // Read before the lock is taken, so waiting for m_lock does not add to the measured delay.
        const int64_t arrived = Now();
        // The cast gives null when the data is not an int64_t stamp; such a notification adds no
        // delay and does not count towards kTotal.
        XpSharedPtr<BfData<int64_t>> posted(notification->GetData(), XpSharedPtrDetail::tagDynamicCast());
        notification->SetHandled(true);
        std::lock_guard<std::mutex> lock(m_lock);
        if (posted) m_delays.push_back(arrived - posted->GetData());
        if (static_cast<int>(m_delays.size()) == kTotal) m_done.notify_all();
    }

    void WaitForAll()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is checked under the lock before sleeping, so a last delivery that came
        // before this call is not missed.
        m_done.wait(lock, [&] { return static_cast<int>(m_delays.size()) >= kTotal; });
    }

    std::vector<int64_t> TakeDelays()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<int64_t> out;
        // The swap empties m_delays, so the next iteration counts from zero. It also gives the
        // capacity away, hence the new reserve. Call this only after WaitForAll, or late
        // deliveries would count towards the next iteration.
        out.swap(m_delays);
        m_delays.reserve(kTotal);
        return out;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    std::vector<int64_t> m_delays;
};

void BM_PostAndDeliver(benchmark::State& state)
{
    BfCreateApplication(nullptr);
    LatencyObserver observer;
    BfGetNotificationManager()->AddObserver(&observer, bfNotificationTypeInternal);

    double postsPerSecond = 0;
    std::vector<int64_t> delays;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([] {
                for (int i = 0; i < kPerThread; ++i) {
                    // The stamp is taken before the notification is built, so the delay includes
                    // building and posting it.
                    XpSharedPtr<BfObject> stamp(new BfData<int64_t>(Now()));
                    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                        XpSharedPtr<BfDocumentObject>(), bfNotificationDevelopProgress, stamp, false, false)));
                }
            });
        }
        for (std::thread& t : posters) t.join();
        // Measured after the joins but before WaitForAll: thread start-up counts, deliveries still
        // outstanding do not.
        const double posting = std::chrono::duration<double>(Clock::now() - start).count();
        observer.WaitForAll();
        // Overwritten each time, like delays, so the counters describe the last iteration only.
        postsPerSecond = kTotal / posting;
        delays = observer.TakeDelays();
    }

    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) {
        // The index is cut down to a whole number: with 100000 delays, q = 0.99 gives 98999.01, so
        // element 98999. Dividing by 1000 turns nanoseconds into microseconds.
        return delays.empty() ? 0.0 : delays[static_cast<size_t>(q * static_cast<double>(delays.size() - 1))] / 1000.0;
    };
    state.counters["posts_per_s"] = postsPerSecond;
    state.counters["latency_median_us"] = at(0.5);
    state.counters["latency_p99_us"] = at(0.99);
    state.SetItemsProcessed(state.iterations() * kTotal);

    // The manager was given the address of a local, so the observer is removed while both still
    // exist.
    BfGetNotificationManager()->RemoveObserverFromAll(&observer);
    BfDestroyApplication();
}

}  // namespace

// Real time, because the posting runs on other threads, whose CPU time the main thread's clock
// leaves out.
BENCHMARK(BM_PostAndDeliver)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
