#pragma once

// Stand-ins for the libraries above the framework, for tests that start the application
// object without them: each fake records what the application asked of it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/notify/BfNotificationManager.h"

namespace tavrin::fixture {

// A document as the framework sees one: a sender that answers IsDocument.
class FakeDocument final : public BfDocumentObject {
public:
    bool IsDocument() const override { return true; }
};

// A sender that is not a document (a lightbox document, say).
class FakeOtherSender final : public BfDocumentObject {};

class FakeDocumentManager final : public IBfDocumentManager {
public:
    bool HasCurrentDocument() override { return hasCurrent; }
    void StopCurrentDevelop() override { ++stops; }
    bool IsCurrentDevelopRunning() override { return developRunning; }
    void StartCurrentDevelop() override { ++starts; }
    void ExecuteCommand(const XpSharedPtr<BfCommand>&) override { ++commands; }

    std::atomic<bool> hasCurrent{false};
    std::atomic<bool> developRunning{false};
    std::atomic<int> stops{0};
    std::atomic<int> starts{0};
    std::atomic<int> commands{0};
};

// Records what reaches it; optionally marks what it sees handled.
class RecordingObserver : public IBfNotificationObserver {
public:
    explicit RecordingObserver(std::string name = "", bool handles = false)
        : m_name(std::move(name)), m_handles(handles)
    {
    }
    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Called inside OnNotification before the notification is marked handled.
    void SetHook(std::function<void(const XpSharedPtr<BfNotification>&)> hook);

    std::vector<int32_t> Codes() const;
    int Count() const;
    const std::string& Name() const { return m_name; }
    // Waits until at least `count` notifications arrived.
    void WaitForCount(int count) const;
    // Waits until a notification with the code arrived.
    void WaitForCode(int32_t code) const;

private:
    std::string m_name;
    bool m_handles;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_arrived;
    std::vector<int32_t> m_codes;
    std::function<void(const XpSharedPtr<BfNotification>&)> m_hook;
};

class FakeDocumentController final : public IBfDocumentController {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override { recorder.OnNotification(notification); }
    RecordingObserver recorder{"document controller"};
};

class FakeConfiguration final : public IBfConfiguration {
public:
    int32_t Load(const XpIniDict* dict) override;
    int32_t Save(XpIniDict* dict) override;
    void CaptureViewState(bool showNavigator, int32_t gridMode) override
    {
        capturedNavigator = showNavigator;
        capturedGridMode = gridMode;
    }

    // The one value it keeps, under "Configuration/Value".
    int64_t value = 7;
    // A Save that fails after writing part of its keys.
    bool failSave = false;
    bool capturedNavigator = false;
    int32_t capturedGridMode = -1;
};

class FakeLightboxController final : public IBfLightboxController {
public:
    void CancelActiveTransactions() override { ++cancels; }
    bool GetShowNavigator() override { return showNavigator; }
    int32_t GetGridMode() override { return gridMode; }

    int cancels = 0;
    bool showNavigator = true;
    int32_t gridMode = 2;
};

class FakeFolderController final : public IBfFolderController {
public:
    void SetDefaultMode(int32_t mode) override { modes.push_back(mode); }
    std::vector<int32_t> modes;
};

class FakeThumbnailBrowser final : public IBfThumbnailBrowser {
public:
    explicit FakeThumbnailBrowser(std::atomic<int>* deletions) : m_deletions(deletions) {}
    ~FakeThumbnailBrowser() override { ++*m_deletions; }

private:
    std::atomic<int>* m_deletions;
};

// Makes every fake and keeps a plain pointer to each for the test to inspect; the application
// owns them. The log names each part as it is made or destroyed.
class FakeApplicationParts final : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentManager> CreateDocumentManager() override;
    XpSharedPtr<IBfDocumentController> CreateDocumentController() override;
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override;
    void LoadCameraDataTable(const XpStringT<char>& path) override;
    XpSharedPtr<IBfLightboxController> CreateLightboxController() override;
    XpSharedPtr<IBfFolderController> CreateFolderController() override;

    std::vector<std::string> Log() const;

    FakeDocumentManager* documentManager = nullptr;
    FakeDocumentController* documentController = nullptr;
    FakeConfiguration* configuration = nullptr;
    FakeLightboxController* lightbox = nullptr;
    FakeFolderController* folder = nullptr;
    std::string cameraTablePath;

private:
    void Note(const std::string& entry);
    mutable std::mutex m_lock;
    std::vector<std::string> m_log;
};

// Writes a string table (an XML property list) of (key path, text) entries; the dictionaries
// on the way are made as needed. False when it cannot be written.
bool WriteStringTable(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

// A private temporary folder removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace tavrin::fixture
