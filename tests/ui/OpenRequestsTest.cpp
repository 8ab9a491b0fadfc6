// One running copy per user: which copy owns the open-request channel, what
// a later copy (the real program, started as a process of its own) hands
// over and what the running copy does with it, and the rules for the paths
// a start is given.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSocketNotifier>
#include <QtWidgets/QMainWindow>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/FolderView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/core/BmOpenRequests.h"

namespace {

namespace fs = std::filesystem;
using tavrin::uitest::ApplicationFixture;
using tavrin::uitest::ShellFixture;
using tavrin::uitest::SpinUntil;

struct LaterCopy {
    int status = -1;  // -1: it did not end by itself
    std::string errors;
};

// Runs the program as a later copy in `folder` and waits for it to end,
// reading what it writes on the standard error; this process's event loop
// runs meanwhile, since a running copy answers from there.
LaterCopy RunLaterCopy(const QStringList& arguments, const std::string& folder)
{
    std::vector<std::string> words{TAVRIN_EXECUTABLE};
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);
    LaterCopy copy;
    if (!spawned) {
        close(errors[0]);
        return copy;
    }
    bool closed = false;
    QSocketNotifier notifier(errors[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
        char buffer[4096];
        const ssize_t got = read(errors[0], buffer, sizeof buffer);
        if (got > 0) {
            copy.errors.append(buffer, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            closed = true;
            notifier.setEnabled(false);
        }
    });
    int status = 0;
    const bool ended = SpinUntil([&] { return closed && waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(errors[0]);
    if (ended && WIFEXITED(status)) copy.status = WEXITSTATUS(status);
    return copy;
}

class OpenRequestsTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        // The later copy is a sanitizer build too: what Qt's own libraries
        // keep at exit is not its leak.
        environment.Set("LSAN_OPTIONS", "suppressions=" TAVRIN_SOURCE_DIR "/tests/ui/lsan.supp:print_suppressions=0");
        environment.Set("HOME", folder.path().toStdString());
    }

    LightboxViewController* Browser() const
    {
        return dynamic_cast<LightboxViewController*>(controller->GetLightboxView());
    }
};

TEST_F(OpenRequestsTest, ALaterCopyHandsOverWhatItWasGivenAndNeverTakesTheChannel)
{
    const std::string picture = Picture("a.jpg");
    const std::string other = Path("other folder");
    fs::create_directories(other);
    fs::copy_file(picture, other + "/b.jpg");
    LaunchApplication();
    ASSERT_NE(Browser(), nullptr);
    CBcThumbnailBrowser* browser = application->Parts().ThumbnailBrowser();
    const auto browsing = [&](const std::string& path) {
        return std::string(browser->GetFolderPath().GetBuffer()) == path &&
               Browser()->getFolderView()->selectedPath() == path;
    };

    // With nothing to hand over, the running window comes forward.
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    LaterCopy copy = RunLaterCopy({}, folder.path().toStdString());
    EXPECT_EQ(copy.status, 0) << copy.errors;
    EXPECT_EQ(copy.errors, "");
    ASSERT_TRUE(SpinUntil([&] { return !window->isMinimized(); }));

    // A folder (named relative to the later copy's own folder) is browsed.
    window->showMinimized();
    copy = RunLaterCopy({QStringLiteral("other folder")}, folder.path().toStdString());
    EXPECT_EQ(copy.status, 0) << copy.errors;
    ASSERT_TRUE(SpinUntil([&] { return browsing(other) && browser->GetItemCount() == 1; }));
    EXPECT_FALSE(window->isMinimized());

    // A file opens in the edit window; a folder then brings the browser back.
    copy = RunLaterCopy({QStringLiteral("pictures/a.jpg")}, folder.path().toStdString());
    EXPECT_EQ(copy.status, 0) << copy.errors;
    ASSERT_TRUE(SpinUntil([&] {
        return BfGetViewMode() == 3 && BfDocumentManager::Get()->FindSummary(XpStringT<char>(picture.c_str()));
    }));
    copy = RunLaterCopy({QString::fromStdString(Path("pictures"))}, "/");
    EXPECT_EQ(copy.status, 0) << copy.errors;
    ASSERT_TRUE(SpinUntil([&] { return BfGetViewMode() != 3 && browsing(Path("pictures")); }));
    EXPECT_TRUE(BfDocumentManager::Get()->FindSummary(XpStringT<char>(picture.c_str()))) << "the file stays open";

    // A path that names nothing: said on the later copy's standard error and
    // in the running window.
    copy = RunLaterCopy({QStringLiteral("nowhere")}, folder.path().toStdString());
    EXPECT_EQ(copy.status, 0) << copy.errors;
    EXPECT_NE(copy.errors.find(Path("nowhere") + ": no such file or folder"), std::string::npos) << copy.errors;
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    EXPECT_EQ(fakes.alerts.shown.back().message, BmMissingPathMessage(QString::fromStdString(Path("nowhere"))));

    // The channel is still this copy's: a later copy can neither take it nor
    // fail to reach it.
    BmOpenRequestChannel intruder;
    EXPECT_FALSE(intruder.Listen());
    std::atomic<bool> done{false};
    bool handed = false;
    std::thread laterCopy([&] {
        handed = BmOpenRequestChannel::SendToRunningCopy({});
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    laterCopy.join();
    EXPECT_TRUE(handed);
}

TEST_F(OpenRequestsTest, TheLockDecidesWhichCopyOwnsTheChannel)
{
    auto first = std::make_unique<BmOpenRequestChannel>();
    ASSERT_TRUE(first->Listen());
    std::vector<QStringList> requests;

    // A second copy does not listen while the first lives: it hands over.
    BmOpenRequestChannel second;
    EXPECT_FALSE(second.Listen());
    EXPECT_FALSE(second.IsOwner());
    std::atomic<BmOpenRequestChannel::Start> start{BmOpenRequestChannel::Start::Unavailable};
    std::atomic<bool> done{false};
    std::thread handing([&] {
        start = second.Open({QStringLiteral("/pictures/x.jpg")});
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    handing.join();
    EXPECT_EQ(start.load(), BmOpenRequestChannel::Start::HandedOver);
    // Taken while the owner was still starting: kept until it can act on it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(requests.empty());
    first->SetHandler([&](const QStringList& paths) { requests.push_back(paths); });
    ASSERT_TRUE(SpinUntil([&] { return requests.size() == 1; }));
    EXPECT_EQ(requests[0], QStringList{QStringLiteral("/pictures/x.jpg")});

    // A copy that holds the lock and does not listen (starting, or ending) is
    // waited for; once its lock is gone the waiting copy owns the channel.
    first.reset();
    const int held = ::open(BmOpenRequestChannel::LockPath().toUtf8().constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    BmOpenRequestChannel third;
    done = false;
    std::thread waiting([&] {
        start = third.Open({});
        done = true;
    });
    EXPECT_FALSE(done.load()) << "not while the lock is held";
    close(held);
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    waiting.join();
    EXPECT_EQ(start.load(), BmOpenRequestChannel::Start::Owner);
    EXPECT_TRUE(third.IsOwner());
    EXPECT_TRUE(QFileInfo::exists(BmOpenRequestChannel::SocketPath()));
}

class LaunchPathsTest : public ShellFixture {};

TEST_F(LaunchPathsTest, FoldersFilesAndPathsThatNameNothing)
{
    const std::string a = Picture("a.jpg");
    const std::string b = Picture("b 2.jpg");
    fs::create_directories(Path("one"));
    fs::create_directories(Path("two"));
    const QString base = folder.path();
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base));
    const struct {
        QStringList given;
        QString folder;
        QStringList files;
        QStringList missing;
    } cases[] = {
        {{}, {}, {}, {}},
        {{base + "/one/"}, base + "/one", {}, {}},
        // Several folders: the first; relative paths from the current folder.
        {{"two", "one", ""}, base + "/two", {}, {}},
        // Folders and files mixed: the folder, and the files in their order.
        {{"pictures/b 2.jpg", "one", QString::fromStdString(a)},
         base + "/one",
         {QString::fromStdString(b), QString::fromStdString(a)},
         {}},
        {{"gone", "one/../pictures/a.jpg"}, {}, {QString::fromStdString(a)}, {base + "/gone"}},
        // An open request with a query names the file before it.
        {{"pictures/a.jpg?Version=2", "pictures/b%202.jpg", "pictures/c.jpg?Version=1"},
         {},
         {base + "/pictures/a.jpg?Version=2", base + "/pictures/b%202.jpg"},
         {base + "/pictures/c.jpg?Version=1"}},
    };
    for (const auto& c : cases) {
        const BmLaunchPaths sorted = BmSortLaunchPaths(c.given);
        EXPECT_EQ(sorted.folder, c.folder) << c.given.join(',').toStdString();
        EXPECT_EQ(sorted.files, c.files) << c.given.join(',').toStdString();
        EXPECT_EQ(sorted.missing, c.missing) << c.given.join(',').toStdString();
    }
    QDir::setCurrent(cwd);
}

}  // namespace
