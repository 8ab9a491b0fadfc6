/*
 * Drives a whole application with fake components, from creation to shutdown. Notifications are
 * posted to the notification manager, whose threads hand them to the observers; the application
 * comes last and passes some of them to the plugged user interface through the callback. Prompts
 * must end with a reply, either from the user interface or as a default chosen from the buttons
 * offered. Because delivery runs on other threads, tests wait for a marker code or a count before
 * they check what arrived. The lifecycle tests create and destroy their own application instead of
 * using the fixture.
 */
#include "framework/app/BfApplication.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/app/BfPromptAnswer.h"
#include "framework/notify/BfMainThread.h"
#include "framework/work/BfThreadManager.h"
#include "framework/work/BfThreadManagerFor60.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/data/XpRegistry.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::FakeApplicationParts;
using tavrin::fixture::FakeThumbnailBrowser;
using tavrin::fixture::RecordingObserver;
using tavrin::fixture::TempFolder;

// What a plugged user interface was handed.
struct PlugRecord {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<int32_t> codes;
    // What Post returns to the application: false refuses the notification, and a refused prompt
    // then gets its default reply.
    bool answer = true;

    // A static function, because the callback is a plain function pointer; context is the pointer
    // given to SetCallbacks and brings back the object.
    static bool Post(XpSharedPtr<BfNotification>* n, void* context)
    {
        auto* self = static_cast<PlugRecord*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->codes.push_back((*n)->GetCode());
        self->arrived.notify_all();
        return self->answer;
    }
    // The application is the last observer: once it handed the code on, its delivery is over.
    void WaitForCode(int32_t code)
    {
        std::unique_lock<std::mutex> guard(lock);
        // Searches the whole history, so a code that came before the call ends the wait at once.
        // For the same reason a marker code must not have been posted earlier in the test.
        arrived.wait(guard, [&] { return std::find(codes.begin(), codes.end(), code) != codes.end(); });
    }
    std::vector<int32_t> Codes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return codes;
    }
};

// synchronous: on the queue prompts travel (each queue keeps its own order,
// not the order between the two).
XpSharedPtr<BfNotification> Internal(int32_t code, bool broadcast = true, bool synchronous = false)
{
    // The constructor takes synchronous before broadcast, the reverse of this helper's parameters.
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), synchronous, broadcast));
}

XpSharedPtr<BfNotification> Prompt(int32_t buttons, const char* message = "Overwrite?",
                                   const char* signature = "")
{
    // Kept as a raw pointer until the setters of the warning class are done; the shared pointer
    // returned owns it from then on.
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10003, XpSharedPtr<BfObject>());
    warning->SetPromptType(buttons);
    warning->SetMessage(message);
    // A prompt can be remembered only with a signature, so the check box text is set together with
    // it.
    if (*signature) {
        warning->SetCheckMessage("Do not ask again");
        warning->SetCheckSignature(signature);
    }
    return XpSharedPtr<BfNotification>(warning);
}

int ThreadCount()
{
    // On Linux /proc/self/task has one entry for each thread of the process; the test on dot names
    // leaves . and .. out of the count. If the folder cannot be opened the result is -1.
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// Gives each test a fresh application with its own preferences folder. TearDown destroys the
// application while the members are still alive, so the fake parts and the answerer outlast it.
class BfApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the application is created, so that start-up already finds the temporary
        // folder and not the user's own preferences.
        XpSetPreferencesFolder(m_folder.Path().c_str());
        BfCreateApplication(&m_parts);
        m_app = BfGetApplication();
    }
    void TearDown() override
    {
        m_answerer.Unplug();
        BfDestroyApplication();
        XpSetPreferencesFolder("");
    }

    // Posts a broadcast internal notification through a fresh observer and waits until the
    // asynchronous thread delivered it, so everything posted before it has been delivered.
    TempFolder m_folder;
    FakeApplicationParts m_parts;
    BfApplication* m_app = nullptr;
    BfScriptedAnswerer m_answerer;
};

TEST_F(BfApplicationTest, StartUp)
{
    EXPECT_TRUE(BfIsApplicationCreated());
    const std::vector<std::string> log = m_parts.Log();
    const std::vector<std::string> expected = {"document manager", "document controller", "configuration",
                                               "lightbox controller", "folder controller"};
    // The camera table entry depends on whether a table file is found among the resources, so it
    // is left out of the comparison; a later test checks its place.
    std::vector<std::string> withoutCameraTable;
    for (const std::string& entry : log)
        if (entry != "camera data table") withoutCameraTable.push_back(entry);
    EXPECT_EQ(withoutCameraTable, expected);

    const BfThumbnailLayout* layout = m_app->GetThumbnailLayout();
    EXPECT_EQ(layout->values[0], 204);
    EXPECT_EQ(layout->values[1], 152);
    EXPECT_EQ(layout->values[19], 27);
    EXPECT_EQ(layout->cellSize.cx, 242);
    EXPECT_EQ(layout->cellSize.cy, 225);

    EXPECT_EQ(BfGetViewMode(), 0);
    EXPECT_EQ(BfGetDocumentManager(), m_parts.documentManager);
    EXPECT_EQ(BfGetLbViewController(), m_parts.lightbox);
    EXPECT_EQ(BfGetFolderViewController(), m_parts.folder);
    EXPECT_NE(m_app->GetRegistryRoot(), nullptr);
    // The shipped table was found and loaded.
    EXPECT_FALSE(m_app->GetStringsManager()->GetString("Errors/Generic/Other").IsEmpty());
}

TEST_F(BfApplicationTest, ApplicationIsLastAndDocumentControllerSecondToLast)
{
    PlugRecord ui;
    m_app->SetCallbacks(&PlugRecord::Post, nullptr, &ui);
    RecordingObserver view("view", true);
    m_app->GetNotificationManager()->AddObserver(&view, 0);
    m_app->GetNotificationManager()->AddObserver(&view, 1);

    // Not broadcast: the view handles it, so neither the controller nor the application sees
    // it. A broadcast goes on to both, and reaches the user interface although handled.
    BfPostNotification(Internal(20021, false));
    BfPostNotification(Internal(20002, true));
    BfPostNotification(Internal(20003, true));
    ui.WaitForCode(20003);
    EXPECT_EQ(view.Codes(), (std::vector<int32_t>{20021, 20002, 20003}));
    EXPECT_EQ(m_parts.documentController->recorder.Codes(), (std::vector<int32_t>{20002, 20003}));
    EXPECT_EQ(ui.Codes(), (std::vector<int32_t>{20002, 20003}));
    // The view is a local, so the manager must drop it before the function returns; the same goes
    // for the callback context.
    m_app->GetNotificationManager()->RemoveObserverFromAll(&view);
    m_app->SetCallbacks(nullptr, nullptr, nullptr);
}

TEST_F(BfApplicationTest, OnNotificationRules)
{
    PlugRecord ui;
    m_app->SetCallbacks(&PlugRecord::Post, nullptr, &ui);
    struct Case {
        const char* name;
        XpSharedPtr<BfNotification> notification;
        bool handledBefore;
        bool cancelled;
        bool forwarded;
        bool handledAfter;
    };
    auto lightbox = XpSharedPtr<BfNotification>(new BfLightboxNotification(
        XpSharedPtr<BfDocumentObject>(), 22003, XpSharedPtr<BfObject>(), false, true));
    auto thumbnail = XpSharedPtr<BfNotification>(new BfThumbnailNotification(
        XpSharedPtr<BfDocumentObject>(), 23002, XpSharedPtr<BfObject>(), true, false));
    auto progress = XpSharedPtr<BfNotification>(
        new BfNotificationProgress(XpSharedPtr<BfDocumentObject>(), 10003, XpSharedPtr<BfObject>()));
    auto handledProgress = XpSharedPtr<BfNotification>(
        new BfNotificationProgress(XpSharedPtr<BfDocumentObject>(), 10004, XpSharedPtr<BfObject>()));
    // Internal notifications go to the user interface even when already handled; a progress one
    // only while unhandled. Lightbox and thumbnail ones are marked handled but not forwarded, and
    // a cancelled one is neither forwarded nor marked.
    const Case cases[] = {
        {"internal", Internal(20002), false, false, true, true},
        {"internal already handled", Internal(20003), true, false, true, true},
        {"internal cancelled", Internal(20004), false, true, false, false},
        {"progress", progress, false, false, true, true},
        {"progress already handled", handledProgress, true, false, false, true},
        {"lightbox", lightbox, false, false, false, true},
        {"thumbnail", thumbnail, false, false, false, true},
    };
    for (const Case& c : cases) {
        if (c.handledBefore) c.notification->SetHandled(true);
        if (c.cancelled) c.notification->Cancel();
        // The record keeps growing over the cases, so the number of codes added is compared.
        const size_t before = ui.Codes().size();
        // Called directly on the test thread, so the callback has run by the time it returns and
        // no wait is needed.
        m_app->OnNotification(c.notification);
        EXPECT_EQ(ui.Codes().size() - before, c.forwarded ? 1u : 0u) << c.name;
        EXPECT_EQ(c.notification->IsHandled(), c.handledAfter) << c.name;
    }
    m_app->SetCallbacks(nullptr, nullptr, nullptr);
}

TEST_F(BfApplicationTest, AfterTerminatingNothingIsDelivered)
{
    PlugRecord ui;
    m_app->SetCallbacks(&PlugRecord::Post, nullptr, &ui);
    RecordingObserver view;
    m_app->GetNotificationManager()->AddObserver(&view, 0);
    m_app->SetTerminating(true);
    BfPostNotification(Internal(20002));
    // A late prompt gets its safe reply at once.
    auto late = Prompt(bfPromptYes | bfPromptNo | bfPromptCancel);
    BfPostNotification(late);
    EXPECT_TRUE(late->IsReplied());
    EXPECT_EQ(late->GetReply(), bfPromptCancel);
    // Stopping delivery and shutting the manager down first makes the zero counts final; checked
    // earlier, a notification still on its way could be missed.
    m_app->GetNotificationManager()->StopDelivery();
    m_app->GetNotificationManager()->Shutdown();
    EXPECT_EQ(view.Count(), 0);
    EXPECT_TRUE(ui.Codes().empty());
    m_app->GetNotificationManager()->RemoveObserverFromAll(&view);
    m_app->SetCallbacks(nullptr, nullptr, nullptr);
}

TEST_F(BfApplicationTest, PromptWithoutUserInterfaceGetsItsSafeReplyAtOnce)
{
    auto prompt = Prompt(bfPromptYes | bfPromptNo);
    BfPostNotification(prompt);
    // Nothing is plugged in, so the reply must already be there; 0 is the status of an answered
    // prompt. With Yes and No offered the default is No, and with Cancel offered as well, as in
    // the test above, it is Cancel.
    EXPECT_EQ(prompt->WaitForReply(-1), 0);
    EXPECT_EQ(prompt->GetReply(), bfPromptNo);
}

TEST_F(BfApplicationTest, PromptFromAWorkerIsAnsweredOnTheMainThread)
{
    m_answerer.Plug(m_app);
    m_answerer.Script(bfPromptYes);
    std::atomic<int32_t> reply{-1};
    std::atomic<int32_t> status{-1};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto prompt = Prompt(bfPromptYes | bfPromptNo, "Replace the file?");
        BfPostNotification(prompt);
        status = prompt->WaitForReply(-1);
        reply = prompt->GetReply();
        // The flag is set by a call queued for the main thread, so the loop below has work that
        // wakes it and then finds its condition true. By then status and reply are written.
        BfPostMainThreadCall([&] { done = true; });
    });
    // The main thread must run its queue before joining: the answer is given there, and a join
    // first would wait for a worker that waits for that answer.
    BfRunMainThreadCallsUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply, bfPromptYes);
    const auto shown = m_answerer.GetShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Replace the file?");
    EXPECT_EQ(shown[0].promptType, 0x2000 | bfPromptYes | bfPromptNo);
}

TEST_F(BfApplicationTest, MainThreadWaitingForItsOwnPromptRunsTheQueue)
{
    m_answerer.Plug(m_app);
    m_answerer.Script(bfPromptCancel);
    auto prompt = Prompt(bfPromptOk | bfPromptCancel);
    BfPostNotification(prompt);
    // The answer is due on the very thread that waits, so WaitForReply has to run the queued
    // main-thread calls itself; merely blocking would never end.
    EXPECT_EQ(prompt->WaitForReply(-1), 0);
    EXPECT_EQ(prompt->GetReply(), bfPromptCancel);
}

TEST_F(BfApplicationTest, RememberedAnswerSkipsTheDialog)
{
    m_answerer.Plug(m_app);
    // First time: shown; the user ticks the check box and presses No.
    m_answerer.Script(bfPromptNo, true);
    auto first = Prompt(bfPromptYes | bfPromptNo, "Convert?", "ConvertQMF");
    BfPostNotification(first);
    ASSERT_EQ(first->WaitForReply(-1), 0);
    EXPECT_EQ(first->GetReply(), bfPromptNo);
    EXPECT_TRUE(BfIsPromptAnswerRemembered("ConvertQMF"));

    // Then: answered without showing, with the first of Ok, Yes, Yes to all and No offered.
    auto second = Prompt(bfPromptYes | bfPromptNo, "Convert?", "ConvertQMF");
    BfPostNotification(second);
    ASSERT_EQ(second->WaitForReply(-1), 0);
    // The user pressed No the first time, yet Yes comes back: what is remembered is that the
    // question is settled, not which button was pressed.
    EXPECT_EQ(second->GetReply(), bfPromptYes);
    // A prompt without signature is always shown.
    auto third = Prompt(bfPromptYes | bfPromptNo, "Convert?");
    BfPostNotification(third);
    ASSERT_EQ(third->WaitForReply(-1), 0);
    // The first and the third prompt; the second never reached the dialog.
    EXPECT_EQ(m_answerer.GetShown().size(), 2u);

    // Cancel is the answer only when none of the four preferred buttons is offered.
    const struct {
        int32_t buttons;
        int32_t reply;
    } rules[] = {{bfPromptOk | bfPromptCancel, bfPromptOk},
                 {bfPromptYesToAll | bfPromptNo, bfPromptYesToAll},
                 {bfPromptNo | bfPromptCancel, bfPromptNo},
                 {bfPromptCancel, bfPromptCancel}};
    for (const auto& r : rules) EXPECT_EQ(BfRememberedPromptReply(r.buttons), r.reply) << r.buttons;
}

TEST_F(BfApplicationTest, UnansweredPromptIsAnsweredWhenTheUserInterfaceRefusesIt)
{
    PlugRecord ui;
    ui.answer = false;
    m_app->SetCallbacks(&PlugRecord::Post, nullptr, &ui);
    auto prompt = Prompt(bfPromptOk | bfPromptCancel);
    BfPostNotification(prompt);
    EXPECT_EQ(prompt->WaitForReply(-1), 0);
    // The callback returned false, so nobody will answer; the application falls back to the
    // default reply and the waiting caller goes on.
    EXPECT_EQ(prompt->GetReply(), bfPromptCancel);
    m_app->SetCallbacks(nullptr, nullptr, nullptr);
}

TEST_F(BfApplicationTest, ChangeViewMode)
{
    auto* documents = m_parts.documentManager;
    RecordingObserver lightboxEvents;
    m_app->GetNotificationManager()->AddObserver(&lightboxEvents, bfNotificationTypeLightbox);

    documents->hasCurrent = true;
    documents->developRunning = true;
    BfChangeViewMode(3);  // 0 → 3: resumes the development that was running
    EXPECT_EQ(documents->starts, 1);
    EXPECT_EQ(documents->stops, 0);
    BfChangeViewMode(3);  // 3 → 3: stops and does not restart
    EXPECT_EQ(documents->stops, 1);
    EXPECT_EQ(documents->starts, 1);
    EXPECT_TRUE(m_parts.folder->modes.empty());  // edit mode is never a default mode

    BfChangeViewMode(2);  // leaving edit mode stops again
    EXPECT_EQ(documents->stops, 2);
    BfChangeViewMode(1);  // leaving the lightbox cancels its development
    EXPECT_EQ(m_parts.lightbox->cancels, 1);
    BfChangeViewMode(0);
    // Modes other than 3 are passed to the folder controller as its default, in the order of the
    // calls.
    EXPECT_EQ(m_parts.folder->modes, (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(BfGetViewMode(), 0);

    documents->developRunning = false;
    BfChangeViewMode(3);
    EXPECT_EQ(documents->starts, 1);  // nothing was running

    // Six calls were made: 3, 3, 2, 1, 0 and 3, and even the repeated 3 sends one. Delivery is
    // asynchronous, hence the wait.
    lightboxEvents.WaitForCount(6);  // 22004 on every call
    for (const int32_t code : lightboxEvents.Codes()) EXPECT_EQ(code, 22004);
    m_app->GetNotificationManager()->RemoveObserverFromAll(&lightboxEvents);

    // Pairs of view mode and key scope; 4 is the edit scope, and an unknown mode such as 7 falls
    // back to 0.
    const int32_t scopes[][2] = {{3, 4}, {2, 2}, {1, 1}, {0, 0}, {7, 0}};
    for (const auto& s : scopes) EXPECT_EQ(BfApplication::AccessKeyScopeForViewMode(s[0]), s[1]);
}

TEST_F(BfApplicationTest, CursorNotificationAndCommands)
{
    RecordingObserver observer;
    bool broadcast = false, fromNobody = false, noData = false;
    // The hook runs during delivery, off the test thread, and other internal codes may come
    // through, so it looks only at 20029.
    observer.SetHook([&](const XpSharedPtr<BfNotification>& n) {
        if (n->GetCode() != 20029) return;
        broadcast = n->IsBroadcast() && !n->IsSynchronous();
        fromNobody = !n->GetSender();
        noData = !n->GetData();
    });
    m_app->GetNotificationManager()->AddObserver(&observer, bfNotificationTypeInternal);
    BfPostUpdateCursorNotification();
    observer.WaitForCode(20029);
    EXPECT_TRUE(broadcast && fromNobody && noData);
    m_app->GetNotificationManager()->RemoveObserverFromAll(&observer);

    BfExecuteCommand(XpSharedPtr<BfCommand>());
    EXPECT_EQ(m_parts.documentManager->commands, 1);
}

TEST_F(BfApplicationTest, DeleteControllersTwice)
{
    // The counter goes up when the browser is deleted. The application deletes the browser it was
    // given, so the test must not do so itself.
    std::atomic<int> browsersDeleted{0};
    m_app->SetThumbnailBrowser(new FakeThumbnailBrowser(&browsersDeleted));
    m_app->DeleteControllers();
    EXPECT_EQ(browsersDeleted, 1);
    EXPECT_EQ(BfGetLbViewController(), nullptr);
    EXPECT_EQ(BfGetFolderViewController(), nullptr);
    EXPECT_EQ(BfGetThumbnailBrowser(), nullptr);
    // The pointers were cleared by the first call, so the second finds nothing to delete. The
    // cycle test below also destroys the application after its controllers are gone.
    m_app->DeleteControllers();
    EXPECT_EQ(browsersDeleted, 1);
}

TEST_F(BfApplicationTest, ConfigurationRoundTripAndFailedSave)
{
    const std::string path = m_folder.File("config.xml");
    m_parts.configuration->value = 41;
    ASSERT_EQ(m_app->SaveConfiguration(path.c_str()), 0);
    EXPECT_TRUE(m_parts.configuration->capturedNavigator);
    EXPECT_EQ(m_parts.configuration->capturedGridMode, 2);

    // Changed in between, so that the 41 read back can only come from the file.
    m_parts.configuration->value = 5;
    ASSERT_EQ(m_app->LoadConfiguration(path.c_str()), 0);
    EXPECT_EQ(m_parts.configuration->value, 41);

    // A save whose keys fail leaves the file as it was.
    std::ifstream in(path);
    std::stringstream before;
    before << in.rdbuf();
    m_parts.configuration->value = 99;
    m_parts.configuration->failSave = true;
    // The value 99 must not reach the file: the status tells of the failure and the bytes before
    // and after are the same.
    EXPECT_EQ(m_app->SaveConfiguration(path.c_str()), 0x8000);
    std::ifstream again(path);
    std::stringstream after;
    after << again.rdbuf();
    EXPECT_EQ(before.str(), after.str());

    // A missing file: the read's status, and the configuration keeps its values.
    EXPECT_NE(m_app->LoadConfiguration(m_folder.File("missing.xml").c_str()), 0);
    EXPECT_EQ(m_parts.configuration->value, 99);
}

// A configuration that is no property list any more is kept under another
// name, never written over, and the user hears of it once.
TEST_F(BfApplicationTest, ADamagedConfigurationIsKeptAsideAndTheUserIsToldOnce)
{
    const std::string path = m_folder.File("config.xml");
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>Configuration</key><dict>";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // save looks at it.
    std::ofstream(path) << damaged;
    RecordingObserver errors;
    BfGetNotificationManager()->AddObserver(&errors, bfNotificationTypeError);
    std::mutex lock;
    std::vector<std::string> messages;
    // Runs on a delivery thread, so messages has a lock of its own. The cast relies on the
    // observer being registered for the error type alone.
    errors.SetHook([&](const XpSharedPtr<BfNotification>& n) {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(static_cast<BfNotificationWithPrompt*>(n.get())->GetMessage().GetBuffer());
    });
    PlugRecord ui;
    m_app->SetCallbacks(&PlugRecord::Post, nullptr, &ui);

    m_parts.configuration->value = 41;
    ASSERT_EQ(m_app->SaveConfiguration(path.c_str()), 0);
    // Behind the message on its queue: once this arrives, the message came before it.
    BfPostNotification(Internal(20001, true, true));
    ui.WaitForCode(20001);
    std::string keptAs;
    // Ends on the null entry, where the folder is closed; if it cannot be opened the loop does not
    // run and keptAs stays empty, which the ASSERT below reports.
    for (DIR* dir = opendir(m_folder.Path().c_str()); dir;) {
        const dirent* entry = readdir(dir);
        if (!entry) {
            closedir(dir);
            break;
        }
        // Calling rfind with position 0 tests for a prefix only; the test does not know the rest
        // of the name, so it scans for it.
        if (std::string(entry->d_name).rfind("config.xml.damaged-", 0) == 0) keptAs = m_folder.File(entry->d_name);
    }
    ASSERT_FALSE(keptAs.empty());
    std::ifstream kept(keptAs);
    std::stringstream bytes;
    bytes << kept.rdbuf();
    EXPECT_EQ(bytes.str(), damaged);
    // The load shows that a sound file was written under the old name as well.
    m_parts.configuration->value = 5;
    ASSERT_EQ(m_app->LoadConfiguration(path.c_str()), 0);
    EXPECT_EQ(m_parts.configuration->value, 41);

    // A second save finds a sound file: nothing more is moved or told.
    ASSERT_EQ(m_app->SaveConfiguration(path.c_str()), 0);
    BfPostNotification(Internal(20002, true, true));
    // Posted on the same queue as the message, so a second message would have been recorded by
    // now.
    ui.WaitForCode(20002);
    m_app->SetCallbacks(nullptr, nullptr, nullptr);
    BfGetNotificationManager()->RemoveObserverFromAll(&errors);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("“config.xml”"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(keptAs), std::string::npos) << messages[0];
}

TEST(BfApplicationLifecycleTest, LoadsTheCameraDataTableFromTheResources)
{
    TempFolder resources;
    std::ofstream(resources.File("vexotava.tava")) << "table";
    const char* previous = std::getenv("TAVRIN_RESOURCES");
    // Copied at once, because the setenv below may invalidate the pointer from getenv; afterwards
    // previous is only compared with null.
    const std::string saved = previous ? previous : "";
    setenv("TAVRIN_RESOURCES", resources.Path().c_str(), 1);
    FakeApplicationParts parts;
    BfCreateApplication(&parts);
    EXPECT_EQ(parts.cameraTablePath, resources.File("vexotava.tava"));
    const std::vector<std::string> log = parts.Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[3], "camera data table");  // after the members, before the controllers
    BfDestroyApplication();
    if (previous)
        setenv("TAVRIN_RESOURCES", saved.c_str(), 1);
    else
        unsetenv("TAVRIN_RESOURCES");
}

TEST(BfApplicationLifecycleTest, UnreadableStringTable)
{
    TempFolder resources;
    std::ofstream(resources.File("Strings.xml")) << "<plist><dict><key>Broken";
    const char* previous = std::getenv("TAVRIN_RESOURCES");
    const std::string saved = previous ? previous : "";
    setenv("TAVRIN_RESOURCES", resources.Path().c_str(), 1);
    // No hang: nobody waits for the start-up error. A command-line tool, which
    // has no user interface, learns of it from the status.
    EXPECT_NE(BfCreateApplication(nullptr), 0);
    // Creation reports the failure but still leaves a usable application, whose lookups give empty
    // text.
    EXPECT_TRUE(BfGetApplication()->GetStringsManager()->GetString("Errors/Generic/Other").IsEmpty());
    // The error waits for the first user interface that plugs in, and reaches
    // it once.
    RecordingObserver errors;
    BfGetNotificationManager()->AddObserver(&errors, bfNotificationTypeError);
    std::string message;
    errors.SetHook([&](const XpSharedPtr<BfNotification>& n) {
        message = static_cast<BfNotificationWithPrompt*>(n.get())->GetMessage().GetBuffer();
    });
    PlugRecord ui;
    BfGetApplication()->SetCallbacks(&PlugRecord::Post, nullptr, &ui);
    // The start-up error carries code 0. The observer was added before the interface was plugged
    // in and is served before the application, so message is set when this returns.
    ui.WaitForCode(0);
    EXPECT_EQ(message, "Can't load Strings.xml");
    // Unplugging and plugging in again must not bring the error back; 20002 is the marker that
    // ends the wait.
    BfGetApplication()->SetCallbacks(nullptr, nullptr, nullptr);
    BfGetApplication()->SetCallbacks(&PlugRecord::Post, nullptr, &ui);
    BfPostNotification(Internal(20002));
    ui.WaitForCode(20002);
    EXPECT_EQ(ui.Codes(), (std::vector<int32_t>{0, 20002}));
    BfGetApplication()->SetCallbacks(nullptr, nullptr, nullptr);
    BfGetNotificationManager()->RemoveObserverFromAll(&errors);
    BfDestroyApplication();
    if (previous)
        setenv("TAVRIN_RESOURCES", saved.c_str(), 1);
    else
        unsetenv("TAVRIN_RESOURCES");
}

// A user interface that takes every prompt and has not answered any yet (its
// dialog would be shown by a main-thread call still queued).
struct SilentPlug {
    std::mutex lock;
    std::condition_variable changed;
    int taken = 0;

    static bool Post(XpSharedPtr<BfNotification>* n, void* context)
    {
        if (!dynamic_cast<BfNotificationWithPrompt*>(n->get())) return true;
        auto* self = static_cast<SilentPlug*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->taken;
        self->changed.notify_all();
        // Accepting tells the application that an answer will come, so it gives no default reply
        // of its own yet.
        return true;
    }
    void WaitForTaken(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return taken >= count; });
    }
};

// Runs on a worker and blocks there until its prompt is answered, which is the state the shutdown
// test needs.
class PromptingCommand final : public BfWorkCommand {
public:
    PromptingCommand() : BfWorkCommand(10, nullptr, "RunLoaderThread") {}
    int32_t Execute() override
    {
        XpSharedPtr<BfNotification> prompt = Prompt(bfPromptOk | bfPromptCancel);
        BfPostNotification(prompt);
        prompt->WaitForReply(-1);
        reply.store(prompt->GetReply());
        return 0;
    }
    // Stays -1 until the prompt has its reply; atomic because the test thread reads what the
    // worker stored.
    std::atomic<int32_t> reply{-1};
};

TEST(BfApplicationLifecycleTest, ShutdownAnswersPromptsTheUserHasNotAnswered)
{
    // Destroying the application joins the workers; a worker waiting for a
    // prompt the user interface holds would keep the main thread in that join
    // for ever, while the dialog that could answer waits for the main thread.
    TempFolder folder;
    XpSetPreferencesFolder(folder.Path().c_str());
    FakeApplicationParts parts;
    BfCreateApplication(&parts);
    SilentPlug plug;
    BfGetApplication()->SetCallbacks(&SilentPlug::Post, nullptr, &plug);
    // The test keeps its own reference, so the reply can be read after the application and its
    // workers are gone.
    XpSharedPtr<PromptingCommand> command(new PromptingCommand);
    ASSERT_NE(BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(command)), 0u);
    plug.WaitForTaken(1);
    // Deliveries run in order: once a later synchronous one reaches an
    // observer, the prompt's delivery is over and only the user holds it.
    RecordingObserver observer;
    BfGetNotificationManager()->AddObserver(&observer, bfNotificationTypeInternal);
    // Marked synchronous to use the queue that prompts travel on; the order holds only within one
    // queue.
    BfGetNotificationManager()->Post(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), 20001, XpSharedPtr<BfObject>(), true, true)));
    observer.WaitForCount(1);
    BfGetNotificationManager()->RemoveObserverFromAll(&observer);
    BfDestroyApplication();  // returns: the held prompt got its safe reply
    EXPECT_EQ(command->reply.load(), bfPromptCancel);
    XpSetPreferencesFolder("");
}

// A second-generation command that does nothing; the manager deletes it.
class IdleCommandFor60 final : public BfWorkCommandFor60 {
public:
    IdleCommandFor60() : BfWorkCommandFor60(nullptr, true, false) {}
    int32_t Run(IBfWorkCommandData** result) override
    {
        *result = nullptr;
        return 0;
    }
};

// Keeps posting to the second manager, through the address it took when it
// started, until its own task is cancelled.
class SecondManagerPoster final : public BfWorkCommand {
public:
    SecondManagerPoster() : BfWorkCommand(10, nullptr, "RunLoaderThread") {}
    int32_t Execute() override
    {
        BfThreadManager* own = BfGetThreadManager();
        // Fetched once, and before the gate opens: the loop then uses the bare address during the
        // shutdown, so the manager must outlive this command.
        BfThreadManagerFor60* second = BfGetApplication()->GetThreadManagerFor60();
        started.Open();
        while (own->IsTaskAlive(GetTaskNumber(), true)) (void)second->PostCommand(new IdleCommandFor60, false);
        return 0;
    }
    OneShotGate started;
};

// An observer that posts to the second manager while the application goes.
class SecondManagerPostingObserver final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification>) override
    {
        BfThreadManagerFor60* second = BfGetApplication()->GetThreadManagerFor60();
        entered.Open();
        while (!BfIsApplicationTerminating()) (void)second->PostCommand(new IdleCommandFor60, false);
        // Well into the shutdown.
        for (int i = 0; i < 50000; ++i) (void)second->PostCommand(new IdleCommandFor60, false);
    }
    OneShotGate entered;
};

TEST(BfApplicationLifecycleTest, ShutdownWhileACommandPostsToTheSecondManager)
{
    TempFolder folder;
    XpSetPreferencesFolder(folder.Path().c_str());
    FakeApplicationParts parts;
    BfCreateApplication(&parts);
    XpSharedPtr<SecondManagerPoster> command(new SecondManagerPoster);
    ASSERT_NE(BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(command)), 0u);
    // Without this wait the shutdown could begin before the command ran, and the overlap would not
    // be tested.
    command->started.Wait();
    BfDestroyApplication();  // the command is stopped before the manager it posts to goes
    EXPECT_FALSE(BfIsApplicationCreated());
    XpSetPreferencesFolder("");
}

TEST(BfApplicationLifecycleTest, ShutdownWhileADeliveryPostsToTheSecondManager)
{
    TempFolder folder;
    XpSetPreferencesFolder(folder.Path().c_str());
    FakeApplicationParts parts;
    BfCreateApplication(&parts);
    SecondManagerPostingObserver observer;
    BfGetNotificationManager()->AddObserver(&observer, bfNotificationTypeInternal);
    // One notification is enough: its delivery goes on until BfIsApplicationTerminating is true.
    // The test does not set that state, so destroying the application has to.
    BfPostNotification(Internal(20002));
    observer.entered.Wait();
    BfDestroyApplication();  // the delivery ends before the manager it posts to goes
    EXPECT_FALSE(BfIsApplicationCreated());
    XpSetPreferencesFolder("");
}

TEST(BfApplicationLifecycleTest, CreateRunShutdownCycles)
{
    TempFolder folder;
    XpSetPreferencesFolder(folder.Path().c_str());
    // The count to come back to. A thread lost in each cycle would make it 200 too high at the
    // end.
    const int threadsBefore = ThreadCount();
    for (int cycle = 0; cycle < 200; ++cycle) {
        FakeApplicationParts parts;
        BfCreateApplication(&parts);
        BfScriptedAnswerer answerer;
        answerer.Plug(BfGetApplication());
        RecordingObserver observer;
        BfGetNotificationManager()->AddObserver(&observer, 0);
        BfGetNotificationManager()->AddObserver(&observer, 2);

        std::atomic<int> finished{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            // The index t is copied because the loop goes on changing it; finished is shared by
            // reference and outlives the threads, which are joined in the same cycle.
            posters.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    // Each thread sends ten of each kind, alternately, so that internal and
                    // progress deliveries are both under way.
                    if (i % 2)
                        BfPostNotification(Internal(20002 + t));
                    else
                        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationProgress(
                            XpSharedPtr<BfDocumentObject>(), 10003, XpSharedPtr<BfObject>())));
                }
                // A prompt in flight at shutdown must not hold anyone up.
                auto prompt = Prompt(bfPromptOk | bfPromptCancel);
                BfPostNotification(prompt);
                prompt->WaitForReply(-1);
                ++finished;
                BfWakeMainThread();
            });
        }
        // Shut down while the posters may still be posting: the shell's order.
        if (cycle % 2) observer.WaitForCount(1);
        // From here new prompts get the default reply at once, which frees posters that have not
        // yet sent theirs.
        BfGetApplication()->SetTerminating(true);
        BfGetNotificationManager()->StopDelivery();
        answerer.Unplug();
        // Prompts queued for the main thread before the unplug are answered here.
        BfRunMainThreadCallsUntil([&] { return finished.load() == 4; });
        for (std::thread& t : posters) t.join();
        BfGetApplication()->DeleteControllers();
        BfGetNotificationManager()->RemoveObserverFromAll(&observer);
        BfDestroyApplication();
        // An ASSERT, so a failed cycle ends the test instead of creating a second application over
        // the first.
        ASSERT_FALSE(BfIsApplicationCreated());
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
    XpSetPreferencesFolder("");
}

}  // namespace
