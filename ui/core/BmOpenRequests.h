#pragma once
// One running copy per user. `tavrin [FOLDER|FILE...]` started while a copy
// runs hands its paths to that copy over a local socket in the user's
// private temporary folder (with no paths, a request to bring the window
// forward) and ends; the running copy treats them as the desktop's request
// to open files and browse a folder. Only the user's own processes can
// reach the socket.
//
// Which copy owns the channel is decided under a lock file beside the
// socket, held for as long as the owner listens: a later copy never takes
// the socket over from a live owner, and the lock of a copy that ended is
// gone with it, so its left-over socket is replaced. Main thread.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/core/BmOpenTarget.h"

class QLocalServer;
class QLocalSocket;
class KitClock;

class BmOpenRequestChannel {
public:
    // How long a later copy waits for the owner, all told: to listen (a copy
    // that is starting or ending), to make room (one that closed the
    // connection unanswered, busy with the most unfinished ones) and to
    // answer (one still busy starting up). Until then it tries again.
    static constexpr int kAnswerWaitMs = 30000;
    // What the running copy takes from the copies that connect: a request of
    // at most kLargestRequest bytes (bytes after a whole request drop the
    // connection), from at most kMostUnfinished connections at once whose
    // request has not come whole, each for at most kUnfinishedTimeoutMs on
    // the kit clock. A connection beyond that or one that takes longer is
    // closed, unanswered.
    static constexpr int64_t kLargestRequest = kBmLargestOpenRequest;
    static constexpr int kMostUnfinished = 8;
    static constexpr int64_t kUnfinishedTimeoutMs = 10000;

    // Hands the paths (made absolute), or with none the request to come
    // forward, to the copy that listens, trying again while it closes the
    // connection unanswered (within kAnswerWaitMs). False when none listens
    // or answered, or the request could not be sent whole.
    static bool SendToRunningCopy(const QStringList& paths);

    // A later copy's time: a monotonic clock and the pause between two
    // tries. Tests install their own (null: the real clock and a short
    // sleep); set before any copy hands over.
    class Pacing {
    public:
        virtual ~Pacing() = default;
        virtual int64_t NowMs() = 0;
        virtual void Pause() = 0;
    };
    static void SetPacing(Pacing* pacing);
    // The socket's path and its lock file's; empty without a private
    // temporary folder.
    static QString SocketPath();
    static QString LockPath();

    BmOpenRequestChannel();
    // Stops listening and lets go of the lock.
    ~BmOpenRequestChannel();
    BmOpenRequestChannel(const BmOpenRequestChannel&) = delete;
    BmOpenRequestChannel& operator=(const BmOpenRequestChannel&) = delete;

    enum class Start {
        Owner,        // this copy owns the channel and listens
        HandedOver,   // the running copy took the request
        NoAnswer,     // a running copy owns the channel and did not answer
        Unavailable,  // no private temporary folder, or no socket could be made
    };
    // At start: takes the channel when no live copy owns it, else hands
    // `paths` (or the come-forward request) to the owner. A copy that is
    // starting or ending, or busy, is waited for (kAnswerWaitMs).
    Start Open(const QStringList& paths);
    // Takes the channel when no live copy owns it and listens; never hands
    // anything over. False when another copy owns it or no socket could be made.
    bool Listen();
    bool IsOwner() const { return m_server != nullptr; }
    // What kept this copy from the channel when no other copy owns it: the
    // lock file or socket path that could not be used (a folder in its
    // place, say). Empty when this copy owns the channel or another does.
    QString UnusablePath() const { return m_unusable; }
    // Every request that arrived whole, on the main thread from the event
    // loop (an empty list asks the window to come forward). Requests that
    // arrived before a handler was set are handed to it now.
    void SetHandler(std::function<void(const QStringList& paths)> onRequest);

private:
    enum class Lock { Taken, Held, Failed };
    Lock TakeLock();
    bool StartServer();
    void Accept(QLocalSocket* socket);
    void Receive(QLocalSocket* socket);
    void TimeOut(QLocalSocket* socket);
    // Closes the connection, unanswered.
    void Drop(QLocalSocket* socket);
    void Forget(QLocalSocket* socket);
    void Deliver(const QStringList& paths);

    // A connection whose request has not come whole yet.
    struct Unfinished {
        QByteArray request;
        // The schedule that ends the wait, on the clock it was made on.
        KitClock* clock = nullptr;
        uint64_t timeout = 0;
    };

    int m_lockFile = -1;
    QString m_unusable;
    std::unique_ptr<QLocalServer> m_server;
    std::map<QLocalSocket*, Unfinished> m_unfinished;
    std::function<void(const QStringList& paths)> m_onRequest;
    std::vector<QStringList> m_pending;
};
