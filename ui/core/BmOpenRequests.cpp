#include "ui/core/BmOpenRequests.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/XpPath.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPaths.h"

namespace {

constexpr const char* kSocketName = "open-requests";
// A request is the paths, each followed by a zero byte, then one more zero
// byte (a lone zero byte asks the window to come forward); the running copy
// answers one byte once it has the whole request.
constexpr char kAcknowledgement = '1';
// More than any list of paths a command line can carry.
constexpr qint64 kLargestRequest = 4 << 20;
// Between two tries to reach a copy that is starting or ending.
constexpr int kRetryMs = 50;

enum class Sent { Answered, Unanswered, NotListening };

Sent Send(const QString& socketPath, const QStringList& paths, int answerWaitMs)
{
    QByteArray request;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        request += KitPathBytes(KitAbsolutePath(path));
        request += '\0';
    }
    request += '\0';
    if (request.size() > kLargestRequest) return Sent::Unanswered;

    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kRetryMs)) return Sent::NotListening;
    // From here on the request may have reached the owner: it is never sent twice.
    socket.write(request);
    QDeadlineTimer deadline(answerWaitMs);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return Sent::Unanswered;
    // Only an answer says that the running copy took the request.
    if (!socket.waitForReadyRead(int(deadline.remainingTime()))) return Sent::Unanswered;
    char answer = 0;
    const bool taken = socket.read(&answer, 1) == 1 && answer == kAcknowledgement;
    socket.disconnectFromServer();
    return taken ? Sent::Answered : Sent::Unanswered;
}

}  // namespace

QString BmOpenRequestChannel::SocketPath()
{
    const XpStringT<char> folder = XpGetSpecialFolder(kXpFolderTemporary, true);
    if (folder.IsEmpty()) return {};
    return QString::fromUtf8(XpJoinPath(folder, kSocketName).GetBuffer());
}

QString BmOpenRequestChannel::LockPath()
{
    const QString socket = SocketPath();
    return socket.isEmpty() ? socket : socket + QStringLiteral(".lock");
}

bool BmOpenRequestChannel::SendToRunningCopy(const QStringList& paths)
{
    const QString socketPath = SocketPath();
    return !socketPath.isEmpty() && Send(socketPath, paths, kAnswerWaitMs) == Sent::Answered;
}

BmOpenRequestChannel::BmOpenRequestChannel() = default;

BmOpenRequestChannel::~BmOpenRequestChannel()
{
    // The socket goes before the lock, so it is never a later owner's that goes.
    if (m_server) m_server->close();
    m_server.reset();
    if (m_lockFile >= 0) ::close(m_lockFile);
}

BmOpenRequestChannel::Lock BmOpenRequestChannel::TakeLock()
{
    if (m_lockFile < 0) {
        const QString path = LockPath();
        if (path.isEmpty()) return Lock::Failed;
        // Not inherited by programs this copy starts, which would keep it.
        m_lockFile = ::open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFile < 0) return Lock::Failed;
    }
    // The lock belongs to this open file: it is gone when the process is.
    while (::flock(m_lockFile, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Lock::Held;
        if (errno != EINTR) return Lock::Failed;
    }
    return Lock::Taken;
}

BmOpenRequestChannel::Start BmOpenRequestChannel::Open(const QStringList& paths)
{
    if (m_server) return Start::Owner;
    const QString socketPath = SocketPath();
    if (socketPath.isEmpty()) return Start::Unavailable;
    const QDeadlineTimer deadline(kConnectWaitMs);
    for (;;) {
        switch (TakeLock()) {
        case Lock::Taken: return StartServer() ? Start::Owner : Start::Unavailable;
        case Lock::Failed: return Start::Unavailable;
        case Lock::Held: break;
        }
        switch (Send(socketPath, paths, kAnswerWaitMs)) {
        case Sent::Answered: return Start::HandedOver;
        case Sent::Unanswered: return Start::NoAnswer;
        case Sent::NotListening: break;
        }
        // The owner has taken the lock and not listened yet, or has stopped
        // listening and not let go of the lock yet.
        if (deadline.hasExpired()) return Start::NoAnswer;
        QThread::msleep(kRetryMs);
    }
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
        return false;
    }
    m_server = std::move(server);
    QLocalServer* listening = m_server.get();
    QObject::connect(listening, &QLocalServer::newConnection, listening, [this, listening] {
        while (QLocalSocket* socket = listening->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->property("done").toBool()) return;
                QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
                if (buffer.size() > kLargestRequest) {
                    socket->abort();
                    return;
                }
                // Paths are never empty, so two zero bytes in a row end a request.
                const bool whole = buffer == QByteArray(1, '\0') || buffer.endsWith(QByteArray(2, '\0'));
                if (!whole) {
                    socket->setProperty("request", buffer);
                    return;
                }
                socket->setProperty("done", true);
                socket->write(&kAcknowledgement, 1);
                socket->flush();
                QStringList paths;
                for (const QByteArray& part : buffer.split('\0'))
                    if (!part.isEmpty()) paths.push_back(KitPathFromBytes(part));
                Deliver(paths);
            });
        }
    });
    return true;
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
