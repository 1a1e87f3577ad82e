#pragma once
// Client of ApoControllerRpc: opens a connection context (RemoteOpen or
// RemoteEpOpen), calls procedures by their descriptions, listens for events.
#include "ApoControllerRpcInterface.h"
#include "platform/rpc/Client.h"

#include <functional>
#include <string>
#include <vector>

namespace ApoControllerRpc {

// One parameter value; the letter says which member counts.
struct Value {
    char type = 'l';
    int64_t number = 0;  // e, l, b
    std::string text;    // s
    std::string toString() const;
};

// Text argument to a value of the given letter; false when it does not parse.
bool parseValue(char type, const std::string &text, Value &value);

class ApoRpcClient {
public:
    // Connects and opens the context; with endpointId through RemoteEpOpen.
    bool open(const std::string &socketPath, int waitMs, const std::string *endpointId, std::string *error);
    // RemoteClose, then the connection ends.
    void close();
    bool isOpen() const { return m_context != 0; }

    // StatusOk with the out values, or the fault status.
    uint32_t call(const ProcedureInfo &procedure, const std::vector<Value> &in, std::vector<Value> &out);
    // A procedure number with only the context handle as input.
    uint32_t callRaw(uint16_t number, std::string &outPayload);

    using CallbackSink = std::function<uint32_t(uint16_t callback, const Value &value)>;
    // Blocks until the service ends the listening (StatusOk) or it fails:
    // the one call without a reply bound, as the user asked to listen.
    uint32_t listen(const CallbackSink &sink);

    // How long every other call waits for its answer (rpc::StatusCallCancelled after).
    void setReplyWait(int ms) { m_replyWaitMs = ms; }
    int replyWait() const { return m_replyWaitMs; }

private:
    int m_replyWaitMs = rpc::kReplyWaitMs;
    rpc::Client m_client;
    uint64_t m_context = 0;
};

} // namespace ApoControllerRpc
