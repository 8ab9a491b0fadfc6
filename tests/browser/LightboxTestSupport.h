#pragma once
// Shared by the lightbox tests: the application running with a recorder of
// the lightbox (type 6) and progress (type 2) notifications, which the tests
// wait on (never on a sleep; a long guard time turns a hang into a failure).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser/lightbox/BcLbDocument.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/notify/BfNotificationManager.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"

namespace lightbox_test {

class Recorder : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int32_t code = notification->GetCode();
        if (notification->GetType() == bfNotificationTypeProgress) {
            ++m_progress;
            m_lastProgress = static_cast<BfNotificationProgress*>(notification.get())->GetProgress();
        } else {
            ++m_counts[code];
            if (code == bfNotificationLightboxSettingsChanged && !notification->IsBroadcast()) ++m_tiles;
        }
        ++m_arrivals;
        m_changed.notify_all();
    }

    // True when the condition held before the guard time ran out; it is
    // looked at again after every notification (the condition runs without
    // the recorder's lock, so one that arrives meanwhile is counted, not lost).
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds guard = std::chrono::seconds(180))
    {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            const uint64_t seen = m_arrivals;
            lock.unlock();
            const bool done = condition();
            lock.lock();
            if (done) return true;
            if (!m_changed.wait_until(lock, deadline, [&] { return m_arrivals != seen; })) return false;
        }
    }
    bool WaitCount(int32_t code, int count)
    {
        return WaitUntil([&] { return Count(code) >= count; });
    }
    int Count(int32_t code)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_counts[code];
    }
    // Tiles delivered (the render callback's 22009, the only one not broadcast).
    int Tiles()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_tiles;
    }
    int LastProgress()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lastProgress;
    }
    // Waits until everything posted before the call was delivered: a marker
    // (the unused code 22007) follows it through the same queue.
    void Drain()
    {
        const int before = Count(22007);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfLightboxNotification(
            XpSharedPtr<BfDocumentObject>(), 22007, XpSharedPtr<BfObject>(), false, true)));
        EXPECT_TRUE(WaitCount(22007, before + 1));
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int32_t, int> m_counts;
    uint64_t m_arrivals = 0;
    int m_tiles = 0;
    int m_progress = 0;
    int m_lastProgress = -1;
};

// The application, in view mode 2, with the recorder registered.
class LightboxFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        BfCreateApplication(&m_parts);
        BfChangeViewMode(2);
        BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeLightbox);
        BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeProgress);
    }
    void TearDown() override
    {
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
        BfDestroyApplication();
    }

    Recorder recorder;

private:
    IBfApplicationParts m_parts;
};

// Writes a JPEG of the size (a gradient) whose EXIF block carries the orientation.
inline void WriteOrientedJpeg(const std::string& path, int orientation, int width, int height)
{
    imageio_fixture::ExifRecipe exif;
    exif.orientation = orientation;
    exif.ifd1 = false;
    exif.gps = false;
    exif.interop = false;
    exif.makerNote = imageio_fixture::MakerNote::kNone;
    exif.preview = false;
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(exif);
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = 90;
    recipe.segments.push_back({0xE1, payload});
    ASSERT_TRUE(imageio_fixture::WriteFileBytes(path, vexo_quenor::fixture::EncodeJpeg(recipe)));
}

}  // namespace lightbox_test
