#include "ui/shell/BmOpenRequests.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include "platform/files/XpPath.h"
#include "ui/kit/KitMainThread.h"

namespace {

constexpr const char* kSocketName = "open-requests";
// A request is the paths, each followed by a zero byte, then one more zero
// byte; the running copy answers one byte once it has the whole request.
constexpr char kAcknowledgement = '1';
// More than any list of paths a command line can carry.
constexpr qint64 kLargestRequest = 4 << 20;
constexpr int kWaitMs = 5000;

}  // namespace

QString BmOpenRequestChannel::SocketPath()
{
    const XpStringT<char> folder = XpGetSpecialFolder(kXpFolderTemporary, true);
    if (folder.IsEmpty()) return {};
    return QString::fromUtf8(XpJoinPath(folder, kSocketName).GetBuffer());
}

bool BmOpenRequestChannel::SendToRunningCopy(const QStringList& paths)
{
    const QString socketPath = SocketPath();
    if (socketPath.isEmpty() || paths.isEmpty()) return false;
    QByteArray request;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        request += QFileInfo(path).absoluteFilePath().toUtf8();
        request += '\0';
    }
    request += '\0';
    if (request.size() > kLargestRequest) return false;

    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(request);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kWaitMs)) return false;
    // Only an answer says that the running copy took the request.
    if (!socket.waitForReadyRead(kWaitMs)) return false;
    char answer = 0;
    const bool taken = socket.read(&answer, 1) == 1 && answer == kAcknowledgement;
    socket.disconnectFromServer();
    return taken;
}

BmOpenRequestChannel::BmOpenRequestChannel() = default;

BmOpenRequestChannel::~BmOpenRequestChannel()
{
    if (m_server) m_server->close();
}

bool BmOpenRequestChannel::Listen(std::function<void(const QStringList& paths)> onRequest)
{
    const QString socketPath = SocketPath();
    if (socketPath.isEmpty()) return false;
    m_onRequest = std::move(onRequest);
    m_server = std::make_unique<QLocalServer>();
    // The private temporary folder is the user's alone; the socket is too.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath)) {
        if (m_server->serverError() != QAbstractSocket::AddressInUseError) return false;
        // A socket nobody answers on is what a copy that ended left behind.
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        if (probe.waitForConnected(kWaitMs)) return false;
        QLocalServer::removeServer(socketPath);
        if (!m_server->listen(socketPath)) return false;
    }
    QLocalServer* server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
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
                    if (!part.isEmpty()) paths.push_back(QString::fromUtf8(part));
                // Opening may show windows and wait for answers: not from inside
                // the socket's own handler.
                if (!paths.isEmpty())
                    KitPostToMainThread(QPointer<QObject>(m_server.get()), [this, paths] {
                        if (m_onRequest) m_onRequest(paths);
                    });
            });
        }
    });
    return true;
}
