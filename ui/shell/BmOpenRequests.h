#pragma once
// Open requests between copies of the program: `tavrin FILE...` started while
// a copy runs hands the paths to that copy over a local socket in the user's
// private temporary folder, and the running copy treats them as the desktop's
// request to open files. Only the user's own processes can reach the socket.
// Main thread.

#include <QtCore/QStringList>

#include <functional>
#include <memory>

class QLocalServer;

class BmOpenRequestChannel {
public:
    // Hands the paths (made absolute) to the running copy; false when none
    // listens (or the paths could not be sent whole).
    static bool SendToRunningCopy(const QStringList& paths);
    // The socket's path; empty without a private temporary folder.
    static QString SocketPath();

    BmOpenRequestChannel();
    ~BmOpenRequestChannel();
    BmOpenRequestChannel(const BmOpenRequestChannel&) = delete;
    BmOpenRequestChannel& operator=(const BmOpenRequestChannel&) = delete;

    // Starts listening; every request that arrives whole is handed to
    // `onRequest`. False when another copy listens already or the socket
    // cannot be made. A socket left behind by a copy that ended is replaced.
    bool Listen(std::function<void(const QStringList& paths)> onRequest);

private:
    std::unique_ptr<QLocalServer> m_server;
    std::function<void(const QStringList& paths)> m_onRequest;
};
