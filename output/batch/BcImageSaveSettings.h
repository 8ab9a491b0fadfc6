#pragma once
// Applying a saved development-parameter set to many raw files in place:
// each file receives the set as a new current version and is written back
// under its own name. Runs as the work command
// "applyImageProcessSettingThread"; posts 20006 for each file rewritten,
// 20064 for each that was not, and one message for the run's first problem.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/app/BfView.h"
#include "platform/sync/XpLock.h"
#include "quenor/api/QnUserParameter.h"

struct bcImageSaveParameters {
    std::vector<XpStringT<char>> files;
    const vexo_quenor::QnUserParameter* parameters = nullptr;  // kept alive by the caller
};

class BcImageSaveSettings : public BfView {
public:
    BcImageSaveSettings();
    ~BcImageSaveSettings() override;

    // Waits for a previous pass, then posts the pass. 0 when it runs, else 0x8200.
    int32_t ApplyImageProcessSetting(const bcImageSaveParameters& request);
    // Waits until the posted pass has ended.
    void WaitForPass();

    // The pass itself (on the worker).
    void ApplySettingsToFiles();

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    bool IsCancelled() const { return m_cancel.load(); }

private:
    uint32_t m_task = 0;
    XpSharedPtr<BfDocumentObject> m_current;
    std::atomic<bool> m_listening{false};
    XpManualEvent m_start;
    std::atomic<bool> m_cancel{false};
    std::mutex m_lock;  // the request and the current document
    std::vector<XpStringT<char>> m_files;
    const vexo_quenor::QnUserParameter* m_parameters = nullptr;
    int32_t m_fileState = 0;
};
