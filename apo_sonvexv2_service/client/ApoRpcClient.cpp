/*
 * Turns text into typed parameter values, encodes them behind the context handle and decodes
 * replies by the letters of a procedure's description: e travels as 16 bits unsigned, l as 32 bits
 * signed, b as a boolean and s as a string. open must succeed first, since call, callRaw and
 * listen all send the token it stores. close hands that token back before the connection ends.
 */
#include "ApoRpcClient.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace ApoControllerRpc {

std::string Value::toString() const
{
    switch (type) {
    case 'b': return number ? "true" : "false";
    case 's': return text;
    default: return std::to_string(number);
    }
}

bool parseValue(char type, const std::string &text, Value &value)
{
    value.type = type;
    if (type == 's') {
        value.text = text;
        return text.size() <= rpc::kMaxString;  // the service takes no longer string
    }
    if (type == 'b') {
        if (text == "1" || strcasecmp(text.c_str(), "true") == 0) {
            value.number = 1;
            return true;
        }
        if (text == "0" || strcasecmp(text.c_str(), "false") == 0) {
            value.number = 0;
            return true;
        }
        return false;
    }
    // Decimal, leading zeros included ("010" is ten); "0x" introduces hexadecimal.
    const size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    // The first digit is at index 1 when exactly one sign precedes it, so "-0x10" counts as
    // hexadecimal; strtoll in base 16 accepts the 0x itself and gives -16.
    const bool hex = text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0;
    char *end = nullptr;
    errno = 0;
    // Base 10 rather than 0 is what makes "010" ten instead of octal eight.
    long long n = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // For empty text strtoll leaves end at the terminator, hence the separate emptiness test;
    // trailing characters ("12a") and overflow (errno set) also fail.
    if (errno != 0 || text.empty() || *end != '\0')
        return false;
    // The ranges match the wire widths: 70000 is refused as e but taken as l.
    if (type == 'e' && (n < 0 || n > 0xFFFF))
        return false;
    if (type == 'l' && (n < INT32_MIN || n > INT32_MAX))
        return false;
    value.number = n;
    return true;
}

namespace {
void write(rpc::Writer &w, const Value &v)
{
    switch (v.type) {
    case 'e': w.u16(static_cast<uint16_t>(v.number)); break;
    case 'l': w.i32(static_cast<int32_t>(v.number)); break;
    case 'b': w.boolean(v.number != 0); break;
    case 's': w.str(v.text); break;
    default: break;
    }
}

bool read(rpc::Reader &r, char type, Value &v)
{
    v.type = type;
    switch (type) {
    case 'e': {
        uint16_t x;
        if (!r.u16(x))
            return false;
        v.number = x;
        return true;
    }
    case 'l': {
        int32_t x;
        if (!r.i32(x))
            return false;
        v.number = x;
        return true;
    }
    case 'b': {
        bool x;
        if (!r.boolean(x))
            return false;
        v.number = x;
        return true;
    }
    case 's': return r.str(v.text);
    default: return false;
    }
}
} // namespace

bool ApoRpcClient::open(const std::string &socketPath, int waitMs, const std::string *endpointId, std::string *error)
{
    if (!m_client.connect(socketPath, interfaceId(), waitMs, error, m_replyWaitMs))
        return false;
    if (endpointId && endpointId->size() > rpc::kMaxString) {
        if (error)
            *error = "the endpoint id is longer than the " + std::to_string(rpc::kMaxString) + " bytes the service takes";
        m_client.close();
        return false;
    }
    rpc::Writer in;
    if (endpointId)
        in.str(*endpointId);
    std::string out;
    uint32_t status = m_client.call(endpointId ? RemoteEpOpen : RemoteOpen, in.data(), out, {}, m_replyWaitMs);
    rpc::Reader r(out);
    uint64_t token = 0;
    // A zero token fails too, since zero is what isOpen reads as not open; each failure after
    // connecting closes the connection, leaving the object unopened.
    if (status != rpc::StatusOk || !r.u64(token) || token == 0) {
        if (error)
            *error = status == rpc::StatusCallCancelled
                         ? "the service took the connection but did not answer its opening within "
                               + std::to_string(m_replyWaitMs) + " ms"
                         : "opening the connection failed with status " + std::to_string(status);
        m_client.close();
        return false;
    }
    m_context = token;
    return true;
}

void ApoRpcClient::close()
{
    // RemoteClose goes out only when there is a context; its status is ignored, as the connection
    // ends regardless.
    if (m_context) {
        std::string out;
        m_client.call(RemoteClose, rpc::Writer().u64(m_context).data(), out, {}, m_replyWaitMs);
        m_context = 0;
    }
    m_client.close();
}

uint32_t ApoRpcClient::call(const ProcedureInfo &procedure, const std::vector<Value> &in, std::vector<Value> &out)
{
    rpc::Writer w;
    w.u64(m_context);
    // Nothing here checks the count or letters of in against procedure.in; the caller has to keep
    // them matched.
    for (const Value &v : in) {
        if (v.type == 's' && v.text.size() > rpc::kMaxString)
            return rpc::StatusInvalidParameter;  // the service would refuse it: not sent
        write(w, v);
    }
    std::string payload;
    uint32_t status = m_client.call(procedure.number, w.data(), payload, {}, m_replyWaitMs);
    if (status != rpc::StatusOk)
        return status;
    rpc::Reader r(payload);
    out.clear();
    // One value is decoded per out letter; a reply that ends early gives StatusBadStubData, with
    // out holding what was read so far.
    for (const char *t = procedure.out; *t; ++t) {
        Value v;
        if (!read(r, *t, v))
            return rpc::StatusBadStubData;
        out.push_back(v);
    }
    return rpc::StatusOk;
}

uint32_t ApoRpcClient::callRaw(uint16_t number, std::string &outPayload)
{
    return m_client.call(number, rpc::Writer().u64(m_context).data(), outPayload, {}, m_replyWaitMs);
}

uint32_t ApoRpcClient::listen(const CallbackSink &sink)
{
    std::string out;
    return m_client.call(ListenForEvents, rpc::Writer().u64(m_context).data(), out,
                         [&sink](uint16_t number, rpc::Reader &in) -> uint32_t {
                             Value v;
                             // An unknown callback number ('?') or an undecodable value answers
                             // StatusBadStubData; otherwise the sink's return value is the
                             // callback's status.
                             char type = callbackParameter(number);
                             if (type == '?' || !read(in, type, v))
                                 return rpc::StatusBadStubData;
                             return sink(number, v);
                         },
                         rpc::Client::kNoReplyBound);
}

} // namespace ApoControllerRpc
