#include "ui/core/BmOpenRequests.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>

#include "platform/files/XpPath.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPaths.h"

namespace {

constexpr const char* kSocketName = "open-requests";
// A request is the paths, each followed by a zero byte, then one more zero
// byte (a lone zero byte asks the window to come forward); the running copy
// answers one byte once it has the whole request.
constexpr char kAcknowledgement = '1';
// Between two tries to reach a copy that is starting or ending.
constexpr int kRetryMs = 50;

enum class Sent {
    Answered,
    Unanswered,    // no answer in time: the owner may have taken the request
    Dropped,       // closed unanswered: the owner took nothing
    NotListening,
};

class RealPacing : public BmOpenRequestChannel::Pacing {
public:
    int64_t NowMs() override { return m_elapsed.elapsed(); }
    void Pause() override { QThread::msleep(kRetryMs); }

private:
    QElapsedTimer m_elapsed = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
};

std::atomic<BmOpenRequestChannel::Pacing*> g_pacing{nullptr};

BmOpenRequestChannel::Pacing& GetPacing()
{
    static RealPacing real;
    BmOpenRequestChannel::Pacing* installed = g_pacing.load();
    return installed ? *installed : real;
}

Sent Send(const QString& socketPath, const QStringList& paths, int64_t answerWaitMs)
{
    QByteArray request;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        request += KitPathBytes(KitAbsolutePath(path));
        request += '\0';
    }
    request += '\0';
    if (request.size() > BmOpenRequestChannel::kLargestRequest) return Sent::Unanswered;

    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kRetryMs)) return Sent::NotListening;
    // From here on the request may have reached the owner: it is sent again
    // only when the owner closed the connection without an answer, which it
    // gives as soon as it has taken a request.
    const auto failed = [&socket] {
        return socket.state() == QLocalSocket::ConnectedState ? Sent::Unanswered : Sent::Dropped;
    };
    socket.write(request);
    QDeadlineTimer deadline(answerWaitMs);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return failed();
    // Only an answer says that the running copy took the request.
    if (!socket.waitForReadyRead(int(deadline.remainingTime()))) return failed();
    char answer = 0;
    const bool taken = socket.read(&answer, 1) == 1 && answer == kAcknowledgement;
    socket.disconnectFromServer();
    return taken ? Sent::Answered : Sent::Unanswered;
}

// Sends until the owner answers, or the time is up; `listening` says whether
// an owner that does not listen (yet) is waited for.
Sent SendPatiently(const QString& socketPath, const QStringList& paths, const std::function<bool()>& listening)
{
    BmOpenRequestChannel::Pacing& pacing = GetPacing();
    const int64_t start = pacing.NowMs();
    for (;;) {
        const int64_t remaining = BmOpenRequestChannel::kAnswerWaitMs - (pacing.NowMs() - start);
        if (remaining <= 0) return Sent::Unanswered;
        const Sent sent = Send(socketPath, paths, remaining);
        if (sent == Sent::Answered || sent == Sent::Unanswered) return sent;
        if (sent == Sent::NotListening && !listening()) return sent;
        pacing.Pause();
    }
}

}  // namespace

QString BmOpenRequestChannel::SocketPath()
{
    const XpStringT<char> folder = XpGetSpecialFolder(kXpFolderTemporary, true);
    if (folder.IsEmpty()) return {};
    return KitPathFromXp(XpJoinPath(folder, kSocketName));
}

QString BmOpenRequestChannel::LockPath()
{
    const QString socket = SocketPath();
    return socket.isEmpty() ? socket : socket + QStringLiteral(".lock");
}

bool BmOpenRequestChannel::SendToRunningCopy(const QStringList& paths)
{
    const QString socketPath = SocketPath();
    return !socketPath.isEmpty() && SendPatiently(socketPath, paths, [] { return false; }) == Sent::Answered;
}

void BmOpenRequestChannel::SetPacing(Pacing* pacing) { g_pacing.store(pacing); }

BmOpenRequestChannel::BmOpenRequestChannel() = default;

BmOpenRequestChannel::~BmOpenRequestChannel()
{
    for (const auto& [socket, unfinished] : m_unfinished)
        if (unfinished.timeout != 0) unfinished.clock->Cancel(unfinished.timeout);
    m_unfinished.clear();
    // The socket goes before the lock, so it is never a later owner's that goes.
    if (m_server) m_server->close();
    m_server.reset();
    if (m_lockFile >= 0) ::close(m_lockFile);
}

BmOpenRequestChannel::Lock BmOpenRequestChannel::TakeLock()
{
    const QString path = LockPath();
    if (m_lockFile < 0) {
        if (path.isEmpty()) return Lock::Failed;
        // Not inherited by programs this copy starts, which would keep it.
        m_lockFile = ::open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFile < 0) {
            m_unusable = path;
            return Lock::Failed;
        }
    }
    // The lock belongs to this open file: it is gone when the process is.
    while (::flock(m_lockFile, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Lock::Held;
        if (errno != EINTR) {
            m_unusable = path;
            return Lock::Failed;
        }
    }
    m_unusable.clear();
    return Lock::Taken;
}

BmOpenRequestChannel::Start BmOpenRequestChannel::Open(const QStringList& paths)
{
    if (m_server) return Start::Owner;
    const QString socketPath = SocketPath();
    if (socketPath.isEmpty()) return Start::Unavailable;
    bool owned = false;
    bool failed = false;
    // An owner that holds the lock and does not listen is starting (or
    // ending); once its lock is gone this copy takes the channel.
    const auto ownerLives = [&] {
        switch (TakeLock()) {
        case Lock::Held: return true;
        case Lock::Taken: owned = true; return false;
        case Lock::Failed: failed = true; return false;
        }
        return false;
    };
    if (!ownerLives()) return owned && StartServer() ? Start::Owner : Start::Unavailable;
    switch (SendPatiently(socketPath, paths, ownerLives)) {
    case Sent::Answered: return Start::HandedOver;
    case Sent::NotListening:
        if (owned) return StartServer() ? Start::Owner : Start::Unavailable;
        return failed ? Start::Unavailable : Start::NoAnswer;
    case Sent::Unanswered:
    case Sent::Dropped: return Start::NoAnswer;
    }
    return Start::NoAnswer;
}

bool BmOpenRequestChannel::Listen()
{
    if (m_server) return true;
    return TakeLock() == Lock::Taken && StartServer();
}

bool BmOpenRequestChannel::StartServer()
{
    const QString socketPath = SocketPath();
    // Under the lock a socket there is what a copy that ended left behind.
    QLocalServer::removeServer(socketPath);
    auto server = std::make_unique<QLocalServer>();
    // The private temporary folder is the user's alone; the socket is too.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        ::close(m_lockFile);
        m_lockFile = -1;
        m_unusable = socketPath;
        return false;
    }
    m_server = std::move(server);
    QLocalServer* listening = m_server.get();
    QObject::connect(listening, &QLocalServer::newConnection, listening, [this, listening] {
        while (QLocalSocket* socket = listening->nextPendingConnection()) Accept(socket);
    });
    return true;
}

void BmOpenRequestChannel::Accept(QLocalSocket* socket)
{
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
        Forget(socket);
        socket->deleteLater();
    });
    // What waits for the rest of its request is bounded in number and time,
    // so that connections that never finish cannot pile up in memory.
    if (m_unfinished.size() >= size_t(kMostUnfinished)) {
        socket->abort();
        return;
    }
    Unfinished& unfinished = m_unfinished[socket];
    unfinished.clock = &KitGetClock();
    unfinished.timeout = unfinished.clock->Schedule(kUnfinishedTimeoutMs, [this, socket] { TimeOut(socket); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { Receive(socket); });
    // Bytes that came with the connection.
    if (socket->bytesAvailable() > 0) Receive(socket);
}

void BmOpenRequestChannel::Receive(QLocalSocket* socket)
{
    const auto found = m_unfinished.find(socket);
    // Bytes after a whole request (or after the connection was given up).
    if (found == m_unfinished.end()) {
        Drop(socket);
        return;
    }
    QByteArray& request = found->second.request;
    const qsizetype before = request.size();
    // What has come, but never more than one byte beyond what a request may
    // hold (read asks for its whole size at once).
    request += socket->read(std::min<qint64>(kLargestRequest + 1 - before, socket->bytesAvailable()));
    if (request.size() > kLargestRequest) {
        Drop(socket);
        return;
    }
    // Paths are never empty, so a lone zero byte (the request to come
    // forward) or the first two zero bytes in a row end a request.
    qsizetype end = -1;
    if (request.startsWith('\0')) {
        end = 1;
    } else {
        const qsizetype pair = request.indexOf(QByteArray(2, '\0'), before > 0 ? before - 1 : 0);
        if (pair >= 0) end = pair + 2;
    }
    if (end < 0) return;
    if (end < request.size() || socket->bytesAvailable() > 0) {
        // Something more than a request: none is taken from it.
        Drop(socket);
        return;
    }
    QStringList paths;
    for (const QByteArray& part : request.split('\0'))
        if (!part.isEmpty()) paths.push_back(KitPathFromBytes(part));
    Forget(socket);
    socket->write(&kAcknowledgement, 1);
    // The answer goes out, then the connection closes: whatever comes
    // meanwhile drops it at once.
    socket->disconnectFromServer();
    Deliver(paths);
}

void BmOpenRequestChannel::TimeOut(QLocalSocket* socket)
{
    const auto found = m_unfinished.find(socket);
    if (found == m_unfinished.end()) return;
    found->second.timeout = 0;
    // What had arrived while this copy was busy is taken first: the time
    // is up for the sender, not for this copy's event loop.
    (void)socket->waitForReadyRead(0);
    if (m_unfinished.count(socket) != 0) Drop(socket);
}

void BmOpenRequestChannel::Drop(QLocalSocket* socket)
{
    Forget(socket);
    socket->abort();
}

void BmOpenRequestChannel::Forget(QLocalSocket* socket)
{
    const auto found = m_unfinished.find(socket);
    if (found == m_unfinished.end()) return;
    if (found->second.timeout != 0) found->second.clock->Cancel(found->second.timeout);
    m_unfinished.erase(found);
}

void BmOpenRequestChannel::Deliver(const QStringList& paths)
{
    if (!m_onRequest) {
        m_pending.push_back(paths);
        return;
    }
    // Opening may show windows and wait for answers: not from inside the
    // socket's own handler.
    KitPostToMainThread(QPointer<QObject>(m_server.get()), [this, paths] {
        if (m_onRequest) m_onRequest(paths);
    });
}

void BmOpenRequestChannel::SetHandler(std::function<void(const QStringList& paths)> onRequest)
{
    m_onRequest = std::move(onRequest);
    for (const QStringList& paths : std::exchange(m_pending, {})) Deliver(paths);
}
