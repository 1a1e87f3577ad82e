#pragma once
// Client side of the local RPC transport: binds one interface, runs calls
// (several at once from different threads) and answers the server's
// callbacks on a running call. There is no reader thread: a waiting caller
// reads the socket for everyone, so a reply reaches its caller without a
// hand-over between threads.
#include "platform/rpc/Wire.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rpc {

// The longest the service may take for one call. Its slowest procedures wait
// at most 2 s for the processing object's state lock and read a tuning
// database of up to 64 MiB; 30 s leaves a wide margin on a busy machine.
constexpr int kReplyWaitMs = 30000;
// How long one frame may take to leave when the server does not read, and
// to arrive whole once its first byte came.
constexpr int kSendLimitMs = 5000;
// The longest a bind waits for its answer.
constexpr int kBindAnswerMs = 5000;

class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Connects and binds; retries the connection for up to waitMs while the
    // server is not there yet. The server must run as root or as our own user.
    // The bind is answered within bindAnswerMs (at most kBindAnswerMs: the
    // server itself drops a bind that takes longer) or the connection fails.
    bool connect(const std::string &socketPath, const InterfaceId &iface, int waitMs, std::string *error,
                 int bindAnswerMs = kBindAnswerMs);
    // Ends the connection; waiting calls return StatusCallFailedDne. Not from
    // a callback handler, which runs on the reading caller that close waits for.
    void close();
    bool connected() const { return m_connected; }

    // Runs on the thread of a waiting call (the one reading at the time);
    // returns the status sent back.
    using CallbackHandler = std::function<uint32_t(uint16_t number, Reader &in)>;

    // StatusOk with the out parameters, the server's fault status,
    // StatusCallFailedDne when the connection ended first, or StatusCallCancelled
    // when no reply came within replyWaitMs (the connection is then given up:
    // a server that holds a call that long is taken as hung). kNoReplyBound
    // waits as long as the connection lasts: only for a listen that the user
    // asked to run until the server ends it.
    static constexpr int kNoReplyBound = -1;
    uint32_t call(uint16_t procedure, const std::string &in, std::string &out,
                  CallbackHandler onCallback = CallbackHandler(), int replyWaitMs = kReplyWaitMs);

private:
    // Reads one frame and hands it on; called without m_lock by the reading caller.
    void readOne(const Deadline *deadline);
    bool send(const Frame &frame);
    // The connection is given up: every waiting caller returns.
    void giveUp();

    int m_fd = -1;
    std::atomic<bool> m_connected{false};
    std::unique_ptr<FrameReader> m_in;
    bool m_reading = false;  // under m_lock: a caller is reading the socket
    std::mutex m_writeLock;
    std::mutex m_lock;
    std::condition_variable m_cond;
    uint32_t m_nextCallId = 1;
    struct Pending {
        bool done = false;
        uint32_t status = StatusCallFailedDne;
        std::string out;
        CallbackHandler onCallback;
    };
    std::map<uint32_t, Pending *> m_pending;
};

} // namespace rpc
