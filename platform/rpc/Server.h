#pragma once
// Server side of the local RPC transport. Peers are admitted by their socket
// credentials before a single frame is read; the first frame must bind the
// served interface. A connection keeps a small pool of threads that take
// turns reading its socket: the one that reads a request runs it and
// answers. Only a call that waits (for a callback's answer, or longer than a
// short watch) hands the reading to another thread, so a long call (an event
// listener) does not hold up the others and a short one costs no hand-over.
#include "platform/rpc/Wire.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace rpc {

// The peer process's own credentials when it connected (not the user's
// entry in the user database): its effective ids and its groups.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server *server, int fd, PeerCredentials peer);
    ~Connection();

    const PeerCredentials &peer() const { return m_peer; }
    bool alive() const { return m_alive; }
    // No request or callback answer can arrive any more (the client ended
    // its sending side or went, or the server stops).
    bool readingEnded() const;
    // The client has closed or shut down its side: the connection is ending
    // and no longer holds a place against maxConnections.
    bool peerLeft() const;

    // Context handles: opaque tokens owned by this connection. A token of
    // another connection is not found here. addContext answers 0, and
    // roomForContext false, with the refusal logged, when the connection
    // holds maxContextsPerConnection.
    uint64_t addContext(std::shared_ptr<void> object);
    bool roomForContext();
    std::shared_ptr<void> context(uint64_t token) const;
    std::shared_ptr<void> takeContext(uint64_t token);

    // Calls a client callback on the running call callId and waits for its
    // answer: the client's status, or StatusCallFailedDne when the client is gone.
    uint32_t callback(uint32_t callId, uint16_t number, const std::string &payload);
    // callback() in two halves, so that another thread can send it: the frame
    // goes out now if the socket has room and nobody else is writing, without
    // waiting (false: nothing was sent); the call's own thread then takes the
    // answer with awaitCallback, as callback() would have returned it.
    bool startCallback(uint32_t callId, uint16_t number, const std::string &payload);
    uint32_t awaitCallback(uint32_t callId);
    // startCallback for a call whose thread waits for something else
    // meanwhile: whoever reads the answer settles it, so the call's thread is
    // not woken for an answer that needs nothing of it. A good answer makes
    // room for the call's next callback at once; any other status calls
    // onRefused on the reading thread (no lock of the connection held), so
    // that the call can stop, and stays for settleCallback.
    bool startSettledByReader(uint32_t callId, uint16_t number, const std::string &payload,
                              std::function<void()> onRefused);
    // The status of the call's callback still outstanding, waiting for its
    // answer when it has none yet; StatusOk when none is outstanding.
    uint32_t settleCallback(uint32_t callId);
    // The call ends: an answer still to come for it is ignored.
    void forgetCallback(uint32_t callId);

private:
    friend class Server;
    // The connection's first thread: binding, serving, then the end.
    void run();
    bool bindInterface();
    // A pool thread: reads when nobody else does, runs the calls it reads.
    void serve();
    // Once the reading has ended: run-downs, the running calls, the close.
    void endReading();
    // Under m_lock; what to call once the lock is released (a refused answer
    // of a callback settled by its reader), or nothing.
    std::function<void()> answerCallback(const Frame &frame);
    bool startCallback(uint32_t callId, uint16_t number, const std::string &payload, std::function<void()> *onRefused);
    // Why a read that ended the stream broke the protocol; empty for a plain end.
    std::string whyEnded(int error) const;
    // Logs (at most a line a second) a frame that ends the connection.
    void refuseFrame(const std::string &why);
    void refuseContext(size_t limit);
    // The reading, under m_lock: one thread at a time reads the socket.
    enum class ReadResult { Request, Stopped, Ended };
    void takeReading();
    void releaseReading();
    // Reads until a request to run (counted as running), until *stop turns
    // true after a callback's answer, or until the stream ends.
    ReadResult readUntil(std::unique_lock<std::mutex> &l, Frame &request, const bool *stop);
    // A request read by a thread that is in a call: a pool thread runs it.
    void runQueued(Frame request);
    void endOfStream(std::unique_lock<std::mutex> &l);
    void finishCall(std::unique_lock<std::mutex> &l, Frame request);
    // Under m_lock: wakes or starts a thread to read unless one does.
    void handOffReading();
    // Under m_lock: wakes an idle pool thread or starts one; false when none could start.
    bool wakeOrStartThread();
    // For the watch: hands the reading on when a call has run past afterNs
    // with nobody reading. The time the call still unread will be due, or 0
    // when none is left unread.
    int64_t rescueReading(int64_t now, int64_t afterNs);
    // Runs the call; returns its reply or fault, not yet sent.
    Frame dispatch(const Frame &request);
    // wouldBlock: the frame is sent only if it can go at once; see writeFrame.
    bool send(const Frame &frame, bool *wouldBlock = nullptr);
    void shutdown();
    // Ends the reading side only: calls still running can answer.
    void stopReading();

    Server *m_server;
    int m_fd;
    PeerCredentials m_peer;
    FrameReader m_in;
    std::atomic<bool> m_alive{true};
    bool m_readerDone = false;  // under m_lock: no callback answer can arrive any more
    std::mutex m_writeLock;

    mutable std::mutex m_lock;
    std::condition_variable m_cond;      // callback answers
    std::condition_variable m_poolCond;  // the reading is free, or has ended
    std::condition_variable m_callsCond; // a call ended after the reading did
    bool m_reading = false;
    bool m_endPending = false;  // the stream ended; a pool thread runs the end
    std::deque<Frame> m_queue;
    int m_idle = 0;
    std::atomic<int64_t> m_unreadSince{0};  // when a call took the reading thread; 0: read
    std::vector<std::thread> m_pool;
    std::map<uint64_t, std::shared_ptr<void>> m_contexts;
    uint64_t m_nextToken;
    struct PendingCallback {
        bool answered = false;
        uint32_t status = StatusCallFailedDne;
        bool settledByReader = false;
        bool awaited = false;  // a thread holds it in awaitCallback
        std::function<void()> onRefused;
    };
    std::map<uint32_t, PendingCallback> m_callbacks;  // by call; one at a time each
    // Under l: waits for its answer (one thread at a time holds an entry) and erases it.
    uint32_t awaitLocked(std::unique_lock<std::mutex> &l, std::map<uint32_t, PendingCallback>::iterator it);
    int m_activeCalls = 0;  // places taken, against maxCallsPerConnection
    int m_replying = 0;     // replies of ended calls still being sent
};

struct Call {
    std::shared_ptr<Connection> connection;
    uint32_t callId = 0;
    uint16_t procedure = 0;
};

// Returns StatusOk with the out parameters written, or a fault status.
using Handler = std::function<uint32_t(Call &call, Reader &in, Writer &out)>;
// Runs for each context a connection still holds when it ends.
using Rundown = std::function<void(Connection &connection, uint64_t token, std::shared_ptr<void> object)>;

struct ServerOptions {
    std::string socketPath;
    InterfaceId iface{};
    std::function<bool(const PeerCredentials &)> admit;
    uint32_t maxFrame = kMaxFrame;
    int maxCallsPerConnection = 16;
    int maxConnections = 64;
    // Context handles one connection may hold; a client that opens more
    // without closing them would otherwise grow the server without end.
    size_t maxContextsPerConnection = 64;
    unsigned socketMode = 0666;
    // Hears refusals (a peer not admitted, too many connections, too many
    // calls or contexts on one connection, a frame that breaks the protocol), at most one
    // line a second with the count since.
    std::function<void(const std::string &line)> log;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void setHandler(uint16_t procedure, Handler handler);
    void setRundown(Rundown rundown);

    // Takes the socket: 0, or the system error of creating, binding or
    // listening on it; EADDRINUSE when another server holds it (a lock beside
    // the socket, "<socket>.lock", held while the server lives). A socket
    // that nobody holds is replaced. Connections wait in the queue until start().
    int listen();
    // listen() when not done yet, then serves.
    int start();
    // Stops accepting, ends every connection (running its run-downs) and waits.
    void stop();

    size_t connectionCount() const;

private:
    // Connections whose client is still there; with all that are still ending.
    void countConnections(size_t &open, size_t &all) const;
    // Waits, bounded, until fewer than bound connections are still ending.
    void waitForEnding(size_t bound, size_t &open, size_t &all);
    friend class Connection;
    void acceptLoop();
    void reapFinished();
    // A connection has ended: the accept loop releases it now.
    void connectionEnded();
    // A call runs on its reading thread: the watch looks out for it.
    void watchCall();
    void watchLoop();
    // Sets the watch's timer to go off at atNs (steady clock).
    void setWatchTimer(int64_t atNs);
    // The earliest time a call still unread will be due, or 0 for none.
    int64_t rescueReading();
    // Closes the listening socket, removes it and gives up its lock.
    void closeListener();
    // A refusal; logged at most once a second.
    void refused(const char *what);

    ServerOptions m_options;
    std::map<uint16_t, Handler> m_handlers;
    Rundown m_rundown;
    int m_listenFd = -1;
    int m_lockFd = -1;
    // The socket file this server bound (its stop removes only that one).
    dev_t m_socketDev = 0;
    ino_t m_socketIno = 0;
    std::mutex m_refusalLock;
    int64_t m_lastRefusalLog = 0;
    int m_refusalsUnlogged = 0;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<bool> m_running{false};
    std::thread m_acceptThread;
    std::thread m_watcher;
    // The watch sleeps on a timer set for the first call due to be looked
    // at; with none running unread the timer is not set at all.
    int m_watchTimer = -1;
    std::atomic<bool> m_watchArmed{false};
    std::atomic<bool> m_watchStop{false};

    mutable std::mutex m_lock;
    struct Entry {
        std::shared_ptr<Connection> connection;
        std::thread reader;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Entry> m_connections;
};

} // namespace rpc
