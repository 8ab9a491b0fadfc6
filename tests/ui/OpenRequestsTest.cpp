// One running copy per user: which copy owns the open-request channel, what
// a later copy (the real program, started as a process of its own) hands
// over and what the running copy does with it, and the rules for the paths
// a start is given.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QSocketNotifier>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QMainWindow>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "platform/strings/XpUtf8.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/FolderView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/core/BmOpenRequests.h"
#include "ui/core/BmOpenTarget.h"
#include "ui/core/BmRecentDocuments.h"
#include "ui/kit/KitPaths.h"

namespace {

namespace fs = std::filesystem;
using tavrin::uitest::ApplicationFixture;
using tavrin::uitest::ShellFixture;
using tavrin::uitest::SpinUntil;

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

struct LaterCopy {
    int status = -1;  // -1: it did not end by itself
    std::string errors;
};

// Runs the program as a later copy in `folder` and waits for it to end,
// reading what it writes on the standard error; this process's event loop
// runs meanwhile, since a running copy answers from there.
LaterCopy RunLaterCopyWithBytes(const std::vector<std::string>& arguments, const std::string& folder)
{
    std::vector<std::string> words{TAVRIN_EXECUTABLE};
    for (const std::string& argument : arguments) words.push_back(argument);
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

LaterCopy RunLaterCopy(const QStringList& arguments, const std::string& folder)
{
    std::vector<std::string> words;
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    return RunLaterCopyWithBytes(words, folder);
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

TEST_F(OpenRequestsTest, NamesThatAreNoUtf8AreHandedOverWithTheirBytes)
{
    // A folder and a picture with Latin-1 names, as on an old card.
    const std::string picture = Picture("a.jpg");
    const std::string latin = Path("caf\xE9");
    fs::create_directories(latin);
    const std::string named = latin + "/\xE9t\xE9.jpg";
    fs::copy_file(picture, named);
    LaunchApplication();
    ASSERT_NE(Browser(), nullptr);
    CBcThumbnailBrowser* browser = application->Parts().ThumbnailBrowser();

    LaterCopy copy = RunLaterCopyWithBytes({"caf\xE9"}, folder.path().toStdString());
    EXPECT_EQ(copy.status, 0) << copy.errors;
    EXPECT_EQ(copy.errors, "");
    ASSERT_TRUE(SpinUntil([&] {
        return std::string(browser->GetFolderPath().GetBuffer()) == latin && browser->GetItemCount() == 1;
    }));

    copy = RunLaterCopyWithBytes({named}, "/");
    EXPECT_EQ(copy.status, 0) << copy.errors;
    ASSERT_TRUE(SpinUntil([&] {
        return BfGetViewMode() == 3 && BfDocumentManager::Get()->FindSummary(XpStringT<char>(named.c_str()));
    }));

    // A name that names nothing: the later copy says it with its bytes, the
    // window with U+FFFD in their place.
    copy = RunLaterCopyWithBytes({"gone\xE9"}, folder.path().toStdString());
    EXPECT_EQ(copy.status, 0) << copy.errors;
    EXPECT_NE(copy.errors.find(Path("gone\xE9") + ": no such file or folder"), std::string::npos) << copy.errors;
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    EXPECT_NE(fakes.alerts.shown.back().message.indexOf(QStringLiteral("gone\uFFFD")), -1)
        << fakes.alerts.shown.back().message.toStdString();
    // QTemporaryDir cannot remove what Qt cannot name.
    fs::remove_all(latin);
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

// A copy that cannot take the channel for want of a usable lock file (a
// folder in its place) still starts, and tells the user in its window that
// files opened from the desktop cannot reach it; another copy owning the
// channel (a screenshot run beside it) is nothing to tell.
TEST_F(OpenRequestsTest, AnUnusableChannelIsToldInTheWindow)
{
    const QString lockPath = BmOpenRequestChannel::LockPath();
    ASSERT_FALSE(lockPath.isEmpty());
    {
        BmOpenRequestChannel owner;
        ASSERT_TRUE(owner.Listen());
        BmOpenRequestChannel beside;
        EXPECT_FALSE(beside.Listen());
        EXPECT_TRUE(beside.UnusablePath().isEmpty()) << "another copy owns it: nothing is wrong";
    }

    // The lock file the owner left goes; a folder takes its place.
    ASSERT_TRUE(QFile::remove(lockPath));
    ASSERT_TRUE(QDir().mkpath(lockPath));
    BmOpenRequestChannel unusable;
    EXPECT_EQ(unusable.Open({}), BmOpenRequestChannel::Start::Unavailable);
    EXPECT_EQ(unusable.UnusablePath(), lockPath);
    LaunchApplication();
    EXPECT_FALSE(application->MainWindow()->isHidden());
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    const XpStringT<char> told = BfFormatMessage("Messages/OpenRequestsUnavailable", lockPath.toUtf8().constData());
    EXPECT_EQ(fakes.alerts.shown[0].message, QString::fromUtf8(told.GetBuffer()));
    EXPECT_TRUE(fakes.alerts.shown[0].message.contains(lockPath));
    // The same text for a later copy that ends before any window of its own.
    EXPECT_EQ(BmMessageBeforeStart("Messages/OpenRequestsUnavailable", lockPath), fakes.alerts.shown[0].message);
    EXPECT_TRUE(BmMessageBeforeStart("Messages/RunningCopyNoAnswer", lockPath).contains(lockPath));
}

// What one connection may send and how many may wait unfinished, with
// the limits the channel names: bytes after a whole request, and
// connections that never finish, are dropped with the connection.
TEST_F(OpenRequestsTest, ConnectionsAreBoundedInWhatTheySendInNumberAndInTime)
{
    BmOpenRequestChannel channel;
    ASSERT_TRUE(channel.Listen());
    std::vector<QStringList> requests;
    channel.SetHandler([&](const QStringList& paths) { requests.push_back(paths); });
    const auto dial = [](QLocalSocket* socket, const QByteArray& bytes) {
        socket->connectToServer(BmOpenRequestChannel::SocketPath());
        ASSERT_TRUE(socket->waitForConnected(-1));
        if (!bytes.isEmpty()) socket->write(bytes);
        socket->flush();
    };
    const auto closed = [](QLocalSocket& socket) { return socket.state() == QLocalSocket::UnconnectedState; };
    const auto answered = [](QLocalSocket& socket) { return socket.bytesAvailable() > 0; };

    // More than a request in one go: nothing of it is taken, nor answered.
    {
        QLocalSocket client;
        dial(&client, QByteArray("/a\0\0more", 8));
        ASSERT_TRUE(SpinUntil([&] { return closed(client); }));
        EXPECT_FALSE(answered(client));
    }
    // A whole request is answered and taken; what comes after it drops
    // the connection.
    {
        QLocalSocket client;
        dial(&client, QByteArray("/b\0\0", 4));
        ASSERT_TRUE(SpinUntil([&] { return answered(client) && requests.size() == 1; }));
        EXPECT_EQ(client.read(1), "1");
        client.write(QByteArray(64 << 10, 'x'));
        client.flush();
        ASSERT_TRUE(SpinUntil([&] { return closed(client); }));
    }
    EXPECT_EQ(requests, std::vector<QStringList>{QStringList{QStringLiteral("/b")}});

    // The most unfinished connections wait; one more is closed at once.
    std::vector<std::unique_ptr<QLocalSocket>> waiting;
    for (int i = 0; i < BmOpenRequestChannel::kMostUnfinished; ++i) {
        waiting.push_back(std::make_unique<QLocalSocket>());
        dial(waiting.back().get(), "/part");
    }
    QLocalSocket beyond;
    dial(&beyond, "/late\0");
    ASSERT_TRUE(SpinUntil([&] { return closed(beyond); }));
    for (const auto& socket : waiting) EXPECT_FALSE(closed(*socket));
    // One finishes in time and is taken.
    waiting[0]->write(QByteArray("\0\0", 2));
    waiting[0]->flush();
    ASSERT_TRUE(SpinUntil([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[1], QStringList{QStringLiteral("/part")});
    // The others are given up when their time is over, not before.
    clock.Advance(BmOpenRequestChannel::kUnfinishedTimeoutMs - 1);
    QCoreApplication::processEvents();
    for (size_t i = 1; i < waiting.size(); ++i) EXPECT_FALSE(closed(*waiting[i])) << i;
    clock.Advance(1);
    ASSERT_TRUE(SpinUntil([&] {
        return std::all_of(waiting.begin() + 1, waiting.end(), [&](const auto& socket) { return closed(*socket); });
    }));
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(clock.PendingCount(), 0) << "no timer is left behind";

    // Room again: the next request is answered.
    QLocalSocket next;
    dial(&next, QByteArray(1, '\0'));
    ASSERT_TRUE(SpinUntil([&] { return answered(next) && requests.size() == 3; }));
    EXPECT_TRUE(requests[2].isEmpty()) << "come forward";
}

// All the paths of a request that name nothing are told in one alert: a few
// by name and how many more. Thousands handed over at once give one alert.
TEST_F(OpenRequestsTest, PathsThatNameNothingAreToldInOneAlert)
{
    LaunchApplication();  // for the string table
    QStringList paths;
    for (int i = 0; i < 5000; ++i) paths.push_back(QStringLiteral("/gone/%1.jpg").arg(i));
    const QString latin = KitPathFromBytes("/gone/caf\xE9.jpg");
    const struct {
        QStringList paths;
        QString message;
    } cases[] = {
        {{}, {}},
        {{QStringLiteral("/gone/0.jpg")}, QStringLiteral("The file \u201C/gone/0.jpg\u201D could not be found.")},
        {{latin, QStringLiteral("/gone/1.jpg")},
         QStringLiteral("These files could not be found:\n\u201C/gone/caf\uFFFD.jpg\u201D\n\u201C/gone/1.jpg\u201D")},
        {paths.mid(0, kBmMissingPathsNamed),
         QStringLiteral("These files could not be found:\n\u201C/gone/0.jpg\u201D\n\u201C/gone/1.jpg\u201D\n"
                        "\u201C/gone/2.jpg\u201D\n\u201C/gone/3.jpg\u201D\n\u201C/gone/4.jpg\u201D")},
        {paths.mid(0, kBmMissingPathsNamed + 1),
         QStringLiteral("These files could not be found:\n\u201C/gone/0.jpg\u201D\n\u201C/gone/1.jpg\u201D\n"
                        "\u201C/gone/2.jpg\u201D\n\u201C/gone/3.jpg\u201D\n\u201C/gone/4.jpg\u201D\n"
                        "\u2026 and 1 more.")},
        {paths,
         QStringLiteral("These files could not be found:\n\u201C/gone/0.jpg\u201D\n\u201C/gone/1.jpg\u201D\n"
                        "\u201C/gone/2.jpg\u201D\n\u201C/gone/3.jpg\u201D\n\u201C/gone/4.jpg\u201D\n"
                        "\u2026 and 4995 more.")},
    };
    for (const auto& c : cases) EXPECT_EQ(BmMissingPathsMessage(c.paths), c.message) << c.paths.size();

    // Handed over by a later copy.
    const QString gone = QString::fromStdString(fs::canonical(folder.path().toStdString()).string() + "/gone/");
    for (QString& path : paths) path = gone + path.mid(6);
    std::atomic<bool> done{false};
    std::atomic<bool> handed{false};
    std::thread laterCopy([&] {
        handed = BmOpenRequestChannel::SendToRunningCopy(paths);
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load() && !fakes.alerts.shown.empty(); }));
    laterCopy.join();
    EXPECT_TRUE(handed.load());
    // The request was handled whole before its alert showed: whatever else it
    // asked to show has run by the time a call queued now does.
    bool drained = false;
    BfPostMainThreadCall([&] { drained = true; });
    ASSERT_TRUE(SpinUntil([&] { return drained; }));
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].message, BmMissingPathsMessage(paths));
    EXPECT_TRUE(fakes.alerts.shown[0].message.endsWith(QStringLiteral("and 4995 more.")))
        << fakes.alerts.shown[0].message.toStdString();
}

// A later copy's time, moved by the test: each pause between two tries
// waits until the test lets it go on, at the time the test sets.
class SteppedPacing : public BmOpenRequestChannel::Pacing {
public:
    int64_t NowMs() override { return m_now.load(); }
    void Pause() override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_pauses;
        m_changed.notify_all();
        const int released = m_released;
        m_changed.wait(lock, [&] { return m_released != released; });
    }
    int Pauses()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pauses;
    }
    // Lets the paused copy try again, at `now`.
    void Release(int64_t now)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_now = now;
        ++m_released;
        m_changed.notify_all();
    }

private:
    std::atomic<int64_t> m_now{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_pauses = 0;    // under m_lock
    int m_released = 0;  // under m_lock
};

// While the running copy has no room for another connection (it closes one
// more at once), a later copy tries again until its time is up.
TEST_F(OpenRequestsTest, ALaterCopyTriesAgainWhileTheRunningCopyHasNoRoom)
{
    BmOpenRequestChannel owner;
    ASSERT_TRUE(owner.Listen());
    std::vector<QStringList> requests;
    owner.SetHandler([&](const QStringList& paths) { requests.push_back(paths); });
    std::vector<std::unique_ptr<QLocalSocket>> waiting;
    const auto fill = [&] {
        while (waiting.size() < size_t(BmOpenRequestChannel::kMostUnfinished)) {
            waiting.push_back(std::make_unique<QLocalSocket>());
            waiting.back()->connectToServer(BmOpenRequestChannel::SocketPath());
            ASSERT_TRUE(waiting.back()->waitForConnected(-1));
            waiting.back()->write("/part");
            waiting.back()->flush();
        }
    };
    fill();
    SteppedPacing pacing;
    BmOpenRequestChannel::SetPacing(&pacing);
    std::atomic<BmOpenRequestChannel::Start> start{BmOpenRequestChannel::Start::Unavailable};
    std::atomic<bool> done{false};
    const auto later = [&](const QString& path) {
        return std::thread([&, path] {
            BmOpenRequestChannel copy;
            start = copy.Open({path});
            done = true;
        });
    };

    // Closed unanswered twice, within the time: it keeps trying.
    std::thread copy = later(QStringLiteral("/x.jpg"));
    ASSERT_TRUE(SpinUntil([&] { return pacing.Pauses() == 1; }));
    pacing.Release(BmOpenRequestChannel::kAnswerWaitMs / 2);
    ASSERT_TRUE(SpinUntil([&] { return pacing.Pauses() == 2; }));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(requests.empty());
    // Room: one waiting connection finishes. The next try is taken.
    waiting.front()->write(QByteArray("\0\0", 2));
    waiting.front()->flush();
    ASSERT_TRUE(SpinUntil([&] { return requests.size() == 1; }));
    waiting.erase(waiting.begin());
    pacing.Release(BmOpenRequestChannel::kAnswerWaitMs / 2);
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    copy.join();
    EXPECT_EQ(start.load(), BmOpenRequestChannel::Start::HandedOver);
    ASSERT_TRUE(SpinUntil([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[1], QStringList{QStringLiteral("/x.jpg")});

    // No room for the whole time: it gives up, unanswered.
    fill();
    done = false;
    const int before = pacing.Pauses();
    copy = later(QStringLiteral("/y.jpg"));
    ASSERT_TRUE(SpinUntil([&] { return pacing.Pauses() == before + 1; }));
    pacing.Release(pacing.NowMs() + BmOpenRequestChannel::kAnswerWaitMs);
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    copy.join();
    EXPECT_EQ(start.load(), BmOpenRequestChannel::Start::NoAnswer);
    EXPECT_EQ(requests.size(), 2u);
    BmOpenRequestChannel::SetPacing(nullptr);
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

// A path names what the file system names: a link is followed before the
// ".." after it, as far as the folders exist; the last name is kept.
TEST_F(LaunchPathsTest, APathNamesWhatTheFileSystemNames)
{
    // W2/s leads to other/sub, so W2/s/.. is other.
    const std::string base = fs::canonical(folder.path().toStdString()).string();
    for (const char* made : {"W2", "other/sub", "caf\xE9"}) fs::create_directories(base + "/" + made);
    for (const char* made : {"W2/dot.jpg", "other/dot.jpg"}) WriteFile(base + "/" + made, "jpeg");
    fs::create_directory_symlink("../other/sub", base + "/W2/s");
    fs::create_symlink("dot.jpg", base + "/W2/link.jpg");
    fs::create_directory_symlink("caf\xE9", base + "/latin");
    const std::string cwd = fs::current_path().string();
    fs::current_path(base + "/W2");
    const struct {
        std::string given;
        std::string names;
    } cases[] = {
        {"s/../dot.jpg", base + "/other/dot.jpg"},
        {base + "/W2/s/../dot.jpg", base + "/other/dot.jpg"},
        {"./s/./../sub/", base + "/other/sub"},
        {"dot.jpg", base + "/W2/dot.jpg"},
        {base + "//W2/./dot.jpg", base + "/W2/dot.jpg"},
        {"../W2/../W2/dot.jpg", base + "/W2/dot.jpg"},
        // The last name is kept, a link's too.
        {"link.jpg", base + "/W2/link.jpg"},
        {"s", base + "/W2/s"},
        {"s/..", base + "/other"},
        // Bytes that are no UTF-8, through a link.
        {"../latin/\xE9t\xE9.jpg", base + "/caf\xE9/\xE9t\xE9.jpg"},
        // From the first name that is no folder on, the path stays as
        // written: it names nothing, as it did for the kernel.
        {"gone/../dot.jpg", base + "/W2/gone/../dot.jpg"},
        {"s/gone/./x/../y.jpg", base + "/other/sub/gone/./x/../y.jpg"},
        {"dot.jpg/../dot.jpg", base + "/W2/dot.jpg/../dot.jpg"},
        {"dot.jpg/", base + "/W2/dot.jpg/"},
        {"gone//", base + "/W2/gone/"},
        {"/..", "/"},
        {"/../..//", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KitPathBytes(KitAbsolutePath(KitPathFromBytes(QByteArray::fromStdString(c.given)))).toStdString(),
                  c.names)
            << c.given;
    }
    // What opens is the file the file system names.
    EXPECT_EQ(BmSortLaunchPaths({QStringLiteral("s/../dot.jpg")}).files,
              QStringList{QString::fromStdString(base + "/other/dot.jpg")});
    fs::current_path(cwd);
    // QTemporaryDir cannot remove what Qt cannot name.
    fs::remove(base + "/latin");
    fs::remove_all(base + "/caf\xE9");
}

// A path that names nothing for the file system is reported as naming
// nothing, whatever its text would name with the ".." taken away; what the
// kernel opens is what opens.
TEST_F(LaunchPathsTest, APathNamesAFileOnlyWhenTheFileSystemOpensIt)
{
    const std::string base = fs::canonical(folder.path().toStdString()).string();
    for (const char* made : {"here", "elsewhere/in"}) fs::create_directories(base + "/" + made);
    for (const char* made : {"here/k.jpg", "here/dot.jpg", "elsewhere/k.jpg"}) WriteFile(base + "/" + made, "jpeg");
    fs::create_directory_symlink("gone", base + "/here/ld");
    fs::create_symlink("loop", base + "/here/loop");
    fs::create_directory_symlink("../elsewhere/in", base + "/here/away");
    fs::create_symlink("dot.jpg", base + "/here/file-link");
    const std::string cwd = fs::current_path().string();
    fs::current_path(base + "/here");
    const struct {
        const char* given;
        bool opens;
    } cases[] = {
        {"ld/../k.jpg", false},         // through a dangling link
        {"dot.jpg/../k.jpg", false},    // a file used as a folder
        {"file-link/../k.jpg", false},  // a link to a file used as a folder
        {"loop/../k.jpg", false},       // a link loop
        {"gone/../k.jpg", false},       // a missing folder
        {"gone.jpg", false},            // a plain missing name
        {"k.jpg/", false},              // a file named as a folder
        {"away/../k.jpg", true},        // ".." through a link leaves its target
        {"away/../../here/k.jpg", true},
        {"k.jpg", true},
        {"./../here/./k.jpg", true},
        {"file-link", true},            // a link to a file, as the last name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        struct stat status;
        ASSERT_EQ(::stat(c.given, &status) == 0 && S_ISREG(status.st_mode), c.opens) << "the fixture";
        const BmLaunchPaths sorted = BmSortLaunchPaths({QString::fromUtf8(c.given)});
        EXPECT_EQ(sorted.files.size(), c.opens ? 1 : 0);
        EXPECT_EQ(sorted.missing.size(), c.opens ? 0 : 1);
        // What opens is the file the kernel opens.
        struct stat named;
        if (c.opens) {
            EXPECT_TRUE(::stat(KitPathBytes(sorted.files[0]).constData(), &named) == 0 &&
                        named.st_ino == status.st_ino && named.st_dev == status.st_dev);
        }
        // A later copy hands over the same absolute path it sees.
        const QString absolute = KitAbsolutePath(QString::fromUtf8(c.given));
        EXPECT_EQ(KitAbsolutePath(absolute), absolute);
    }
    fs::current_path(cwd);
}

TEST_F(LaunchPathsTest, PathsKeepTheirBytesAcrossQt)
{
    // Latin-1, a control character, valid UTF-8 with accents and ':' in
    // names: each crosses into Qt and back unchanged, is found on disk, and
    // shows U+FFFD on screen only for the bytes that are no UTF-8.
    const std::string base = Path("pictures");
    fs::create_directories(base);
    const struct {
        std::string name;
        QString shown;
    } cases[] = {
        {"caf\xE9", QStringLiteral("caf\uFFFD")},
        {"bell\x07.jpg", QStringLiteral("bell\u0007.jpg")},
        {"caf\xC3\xA9 \xE6\x97\xA5.jpg", QStringLiteral("caf\u00E9 \u65E5.jpg")},
        {"12:30 \xC3\xA9t\xE9.jpg", QStringLiteral("12:30 \u00E9t\uFFFD.jpg")},
        {"cut \xE6\x97.jpg", QStringLiteral("cut \uFFFD\uFFFD.jpg")},
        // A byte-order mark is a character of the name, at its start too;
        // the shorter name beside it must not be the one found.
        {"P0001.JPG", QStringLiteral("P0001.JPG")},
        {"\xEF\xBB\xBFP0001.JPG", QStringLiteral("\uFEFFP0001.JPG")},
        {"\xEF\xBB\xBF\xEF\xBB\xBFP0001.JPG", QStringLiteral("\uFEFF\uFEFFP0001.JPG")},
        {"\xEF\xBB\xBF" "caf\xE9 \xEF\xBB\xBF.jpg", QStringLiteral("\uFEFFcaf\uFFFD \uFEFF.jpg")},
        // Beyond U+FFFF: the camera's low surrogate (U+DCF7) lies where the
        // escaped bytes do, and stays whole on screen.
        {"\xF0\x9F\x93\xB7 \xF0\x9F\x98\x80.jpg", QStringLiteral("\U0001F4F7 \U0001F600.jpg")},
        {"\xF0\x9F\x92\x80\xE9\xF0\x9F\x93\xB7\xFF.jpg", QStringLiteral("\U0001F480\uFFFD\U0001F4F7\uFFFD.jpg")},
        {"\xF0\x9F\x93.jpg", QStringLiteral("\uFFFD\uFFFD\uFFFD.jpg")},
        // What a URL gives a meaning of its own.
        {"50% #1?;a=b&c+d.jpg", QStringLiteral("50% #1?;a=b&c+d.jpg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = base + "/" + c.name;
        if (c.name.find('.') == std::string::npos)
            fs::create_directories(path);
        else
            WriteFile(path, "jpeg");
        const QString crossed = KitPathFromBytes(QByteArray::fromStdString(path));
        EXPECT_EQ(KitPathBytes(crossed).toStdString(), path);
        EXPECT_EQ(std::string(KitXpPath(crossed).GetBuffer()), path);
        EXPECT_EQ(KitDisplayFileName(crossed), c.shown);
        const BmLaunchPaths sorted = BmSortLaunchPaths({crossed});
        EXPECT_TRUE(sorted.missing.isEmpty());
        const QString found = sorted.folder.isEmpty() ? sorted.files.value(0) : sorted.folder;
        EXPECT_EQ(KitPathBytes(found).toStdString(), path);
        // An open request names the same bytes percent-encoded.
        EXPECT_EQ(KitPathBytes(BmParseOpenTarget(QByteArray::fromStdString(path).toPercentEncoding("/")).path)
                      .toStdString(),
                  path);
        // The recent files keep them.
        BmNoteRecentDocument(crossed);
        EXPECT_EQ(KitPathBytes(BmRecentDocuments().value(0)).toStdString(), path);
        // A drag carries them as a file URL, through the URI list that the
        // window dropped onto receives.
        QMimeData dragged;
        dragged.setUrls({KitUrlFromPath(crossed)});
        QMimeData dropped;
        dropped.setData(QStringLiteral("text/uri-list"), dragged.data(QStringLiteral("text/uri-list")));
        ASSERT_EQ(dropped.urls().size(), 1);
        EXPECT_EQ(KitPathBytes(KitPathFromUrl(dropped.urls()[0])).toStdString(), path);
    }
    const QString gone = KitPathFromBytes(QByteArray::fromStdString(base + "/gone\xE9"));
    EXPECT_EQ(BmSortLaunchPaths({gone}).missing, QStringList{gone});
    // QTemporaryDir cannot remove what Qt cannot name.
    fs::remove_all(base);
}

// Byte strings made of whole characters (U+FEFF, characters beyond U+FFFF
// and the rest) and of stray bytes that cannot join their neighbours into
// one: every one comes back byte for byte, and the screen shows each
// character as it is and U+FFFD for each stray byte.
TEST(KitPathsTest, EveryByteStringCrossesQtAndBackUnchanged)
{
    std::mt19937 random(20261216);
    const auto pick = [&random](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    const char32_t kChosen[] = {U'a', U'/', U'.', 0xE9, 0xFEFF, 0xFFFD, 0x65E5, 0x1F4F7, 0x1F480, 0x10000, 0x10FFFF};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        QString shown;
        bool afterStrayLead = false;
        const uint32_t pieces = pick(0, 12);
        for (uint32_t piece = 0; piece < pieces; ++piece) {
            const uint32_t kind = pick(0, 9);
            if (kind < 3) {
                // A stray byte: a continuation byte never follows a stray
                // lead byte, with which it could make a character.
                uint32_t byte = pick(0x80, 0xFF);
                while (afterStrayLead && byte < 0xC0) byte = pick(0x80, 0xFF);
                bytes += static_cast<char>(byte);
                shown += QChar(QChar::ReplacementCharacter);
                afterStrayLead = byte >= 0xC0;
                continue;
            }
            char32_t code;
            if (kind < 6) {
                code = kChosen[pick(0, std::size(kChosen) - 1)];
            } else {
                const uint32_t range = pick(0, 2);
                code = range == 0 ? pick(0x01, 0xD7FF) : range == 1 ? pick(0xE000, 0xFFFF) : pick(0x10000, 0x10FFFF);
            }
            XpAppendUtf8(bytes, code);
            if (QChar::requiresSurrogates(code)) {
                shown += QChar(QChar::highSurrogate(code));
                shown += QChar(QChar::lowSurrogate(code));
            } else {
                shown += QChar(static_cast<char16_t>(code));
            }
            afterStrayLead = false;
        }
        SCOPED_TRACE(QByteArray::fromStdString(bytes).toHex().toStdString());
        const QString crossed = KitPathFromBytes(QByteArray::fromStdString(bytes));
        ASSERT_EQ(KitPathBytes(crossed).toStdString(), bytes);
        const QString display = KitPathForDisplay(crossed);
        ASSERT_EQ(display, shown);
        ASSERT_TRUE(display.isValidUtf16());
        // And as a file URL (of an absolute path).
        const QUrl url = KitUrlFromPath(QLatin1Char('/') + crossed);
        ASSERT_TRUE(url.isLocalFile());
        ASSERT_EQ(KitPathBytes(KitPathFromUrl(url)).toStdString(), "/" + bytes);
    }
}

TEST_F(LaunchPathsTest, AFifoNamedAsAHandOverFileIsRefusedWithoutWaiting)
{
    // Read in a child process, so that even a fault that reads the FIFO
    // could not hold this test: the child's alarm ends it then. The
    // passing case never waits on it.
    const std::string fifo = Path("x.lbx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        QByteArray request;
        const bool refused = BmReadHandOver(KitPathFromBytes(QByteArray::fromStdString(fifo)), &request) ==
                             BmHandOver::Refused;
        _exit(refused && request.isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A real hand-over file still reads.
    WriteFile(Path("y.lbx"), "TAVLB:/a/caf%E9.jpg\n");
    QByteArray request;
    ASSERT_EQ(BmReadHandOver(KitPathFromBytes(QByteArray::fromStdString(Path("y.lbx"))), &request), BmHandOver::Accepted);
    EXPECT_EQ(KitPathBytes(BmParseOpenTarget(request).path).toStdString(), "/a/caf\xE9.jpg");
}

TEST_F(LaunchPathsTest, AHandOverFileLargerThanAnyRequestIsRefusedUnread)
{
    // Sparse files: only their size is large. One at the limit still reads.
    const struct {
        qint64 size;
        BmHandOver expected;
    } cases[] = {
        {kBmLargestHandOverFile, BmHandOver::Accepted},
        {kBmLargestHandOverFile + 1, BmHandOver::Refused},
        {qint64(1) << 30, BmHandOver::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = Path("big.lbx");
        WriteFile(path, "TAVLB:/a/b.jpg");
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        QByteArray request;
        EXPECT_EQ(BmReadHandOver(KitPathFromBytes(QByteArray::fromStdString(path)), &request), c.expected);
        EXPECT_EQ(request.startsWith("/a/b.jpg"), c.expected == BmHandOver::Accepted);
        EXPECT_TRUE(fs::exists(path)) << "the file stays";
    }
}

}  // namespace
