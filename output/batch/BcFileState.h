#pragma once
// Pieces that the long file operations share: the progress-and-cancel
// callback of a file's save, and the one message that reports the collected
// file state of a run.

#include <atomic>
#include <cstdint>

#include "framework/notify/BfNotification.h"
#include "imageio/io/XpImageIo.h"
#include "quenor/api/QnEngine.h"

// The message text of a collected file state; empty for 0 and unknown states.
XpStringT<char> BcFileStateMessageText(int32_t state);

// Posts 20071 (no sender, broadcast) carrying the state's text, when it has one.
void BcPostFileStateMessage(int32_t state);

// Reports a save's progress as 10003 from the document, mapped by offset and
// scale into the whole operation's 0..100, and cancels it when the owner's
// flag is set.
class MyClallbak : public XpImageIoProgressCallback, public vexo_quenor::IQnSaveCallback {
public:
    MyClallbak(const XpSharedPtr<BfDocumentObject>& document, const std::atomic<bool>* cancel);
    ~MyClallbak() override;
    MyClallbak(const MyClallbak&) = delete;
    MyClallbak& operator=(const MyClallbak&) = delete;

    // 0x8607 when cancelled, else posts offset + percent x scale and returns 0.
    int OnProgress(long percent) override;
    // False when cancelled, else posts offset + value x scale.
    bool Progress(double value) override;

    void SetOffset(int32_t offset) { m_offset = offset; }
    void SetScale(double scale) { m_scale = scale; }
    const XpSharedPtr<BfNotificationProgress>& GetNotification() const { return m_progress; }

private:
    const std::atomic<bool>* m_cancel;
    XpSharedPtr<BfNotificationProgress> m_progress;
    int32_t m_offset = 0;
    double m_scale = 1.0;
};
