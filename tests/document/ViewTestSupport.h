#pragma once

// A document as the frame, pixel-information and histogram views see one, and a user
// interface plug that records what a view hands it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "document/document/BfViewDocument.h"
#include "document/info/BfImageInformation.h"
#include "framework/app/BfUIPlug.h"

namespace tavrin::fixture {

class FakeViewDocument : public BfDocumentObject, public IBfViewDocument {
public:
    bool IsDocument() const override { return true; }
    bool IsValid() const override { return valid.load(); }
    bool CopyImageHistograms(int32_t index, bool secondSet, XpHistogram out[4]) override {
        if (index != 0 && index != 1) return false;
        for (int channel = 0; channel < 4; ++channel)
            out[channel] = secondSet ? second[index][channel] : histograms[index][channel];
        return true;
    }
    BfImageInformation* GetImageInformation() override { return &information; }
    void LockRead() override {
        m_lock.lock_shared();
        ++readLocks;
    }
    void UnlockRead() override { m_lock.unlock_shared(); }

    std::atomic<bool> valid{true};
    std::atomic<int> readLocks{0};
    BfImageInformation information;
    // Per image, the display set and the second set.
    XpHistogram histograms[2][4];
    XpHistogram second[2][4];

private:
    std::shared_mutex m_lock;
};

// Plugs itself into a UI plug and records the codes of the notifications it is handed and
// the number of redraw requests.
class RecordingPlug {
public:
    explicit RecordingPlug(BfUIPlug* plug, bool accepts = true) : m_plug(plug), m_accepts(accepts) {
        m_plug->SetCallbacks(&Post, &Update, this);
    }
    ~RecordingPlug() { m_plug->SetCallbacks(nullptr, nullptr, nullptr); }
    RecordingPlug(const RecordingPlug&) = delete;
    RecordingPlug& operator=(const RecordingPlug&) = delete;

    std::vector<int32_t> Codes() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_codes;
    }
    int Updates() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_updates;
    }
    // Waits until at least `count` redraws were asked for.
    void WaitForUpdates(int count) const {
        std::unique_lock<std::mutex> lock(m_lock);
        m_updated.wait(lock, [&] { return m_updates >= count; });
    }

private:
    static bool Post(XpSharedPtr<BfNotification>* notification, void* context) {
        auto* self = static_cast<RecordingPlug*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_codes.push_back((*notification)->GetCode());
        return self->m_accepts;
    }
    static void Update(void* context) {
        auto* self = static_cast<RecordingPlug*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        ++self->m_updates;
        self->m_updated.notify_all();
    }

    BfUIPlug* m_plug;
    bool m_accepts;
    mutable std::mutex m_lock;
    std::vector<int32_t> m_codes;
    mutable std::condition_variable m_updated;
    int m_updates = 0;
};

}  // namespace tavrin::fixture
