/*
 * Implements the recording side of the framework fakes, together with two file helpers for tests.
 * The parts factory logs each request and hands out a fake while keeping a plain pointer to it,
 * and the observer stores notification codes that a test thread can wait for. Observer and factory
 * each guard their records with their own mutex, so tests may read them while other threads
 * deliver.
 */
#include "tests/support/FrameworkFakes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/data/XpIniElement.h"

namespace tavrin::fixture {

void RecordingObserver::OnNotification(XpSharedPtr<BfNotification> notification)
{
    // The hook is copied and then run without the lock, so it may call Count or SetHook on this
    // same observer; with the mutex held that would deadlock.
    std::function<void(const XpSharedPtr<BfNotification>&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        hook = m_hook;
    }
    if (hook) hook(notification);
    if (m_handles) notification->SetHandled(true);
    // Notified under the lock: a waiter may destroy the observer as soon as it wakes.
    std::lock_guard<std::mutex> lock(m_lock);
    // Recorded last, so a woken waiter knows that the hook has run and the handled mark is set.
    m_codes.push_back(notification->GetCode());
    m_arrived.notify_all();
}

void RecordingObserver::SetHook(std::function<void(const XpSharedPtr<BfNotification>&)> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
}

std::vector<int32_t> RecordingObserver::Codes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_codes;
}

int RecordingObserver::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_codes.size());
}

void RecordingObserver::WaitForCount(int count) const
{
    // Returns at once if enough have already arrived. There is no timeout: a notification that
    // never comes blocks the test.
    std::unique_lock<std::mutex> lock(m_lock);
    m_arrived.wait(lock, [&] { return static_cast<int>(m_codes.size()) >= count; });
}

void RecordingObserver::WaitForCode(int32_t code) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Searches the whole record, so a code that arrived before the call counts too.
    m_arrived.wait(lock, [&] { return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end(); });
}

int32_t FakeConfiguration::Load(const XpIniDict* dict)
{
    const XpIniElement* e = dict->Get("Configuration/Value");
    int64_t v = 0;
    // A missing key, another type or a failed read leaves value as it was.
    if (!e || e->GetType() != kXpIniTypeInt || e->GetInt64(&v) != 0) return 0x8000;
    value = v;
    return 0;
}

int32_t FakeConfiguration::Save(XpIniDict* dict)
{
    // The dictionary is added before the key whose path runs through it.
    if (dict->Add("Configuration", kXpIniTypeDict, 0) != 0) return 0x8000;
    if (dict->Add("Configuration/Value", kXpIniTypeInt, value) != 0) return 0x8000;
    return failSave ? 0x8000 : 0;
}

XpSharedPtr<IBfDocumentManager> FakeApplicationParts::CreateDocumentManager()
{
    Note("document manager");
    // The plain pointer is for looking only; the returned shared pointer owns the fake. A second
    // call would point it at the newer one.
    documentManager = new FakeDocumentManager;
    return XpSharedPtr<IBfDocumentManager>(documentManager);
}

XpSharedPtr<IBfDocumentController> FakeApplicationParts::CreateDocumentController()
{
    Note("document controller");
    documentController = new FakeDocumentController;
    return XpSharedPtr<IBfDocumentController>(documentController);
}

XpSharedPtr<IBfConfiguration> FakeApplicationParts::CreateConfiguration()
{
    Note("configuration");
    configuration = new FakeConfiguration;
    return XpSharedPtr<IBfConfiguration>(configuration);
}

void FakeApplicationParts::LoadCameraDataTable(const XpStringT<char>& path)
{
    Note("camera data table");
    // Only the path is noted; no table is read.
    cameraTablePath = path.GetBuffer();
}

XpSharedPtr<IBfLightboxController> FakeApplicationParts::CreateLightboxController()
{
    Note("lightbox controller");
    lightbox = new FakeLightboxController;
    return XpSharedPtr<IBfLightboxController>(lightbox);
}

XpSharedPtr<IBfFolderController> FakeApplicationParts::CreateFolderController()
{
    Note("folder controller");
    folder = new FakeFolderController;
    return XpSharedPtr<IBfFolderController>(folder);
}

std::vector<std::string> FakeApplicationParts::Log() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
}

void FakeApplicationParts::Note(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_log.push_back(entry);
}

bool WriteStringTable(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    XpIniDict dict;
    for (const auto& [key, text] : entries) {
        // Make the dictionaries on the way.
        for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            const std::string parent = key.substr(0, slash);
            // For the key "A/B/C" this makes "A" and then "A/B"; those an earlier entry made are
            // kept.
            if (!dict.Get(parent.c_str()) && dict.Add(parent.c_str(), kXpIniTypeDict, 0) != 0) return false;
        }
        if (dict.Add(key.c_str(), kXpIniTypeString, 0) != 0) return false;
        if (dict.Get(key.c_str())->SetString(text.c_str()) != 0) return false;
    }
    // The file is written only once every entry is in, so an earlier failure leaves the path
    // untouched.
    return dict.Save(path.c_str()) == 0;
}

TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrin-fw.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own buffer. On
    // failure m_path stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data())) m_path = pattern;
}

TempFolder::~TempFolder()
{
    if (m_path.empty()) return;
    std::error_code ignored;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace tavrin::fixture
