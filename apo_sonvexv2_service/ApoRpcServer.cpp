#include "ApoRpcServer.h"

#include "ApoControllerRpcInterface.h"
#include "ApoControllerSystem.h"
#include "ControllerLog.h"
#include "DeviceWatcherUtility/DeviceWatcher.h"
#include "ServiceSleep.h"
#include "platform/apo/CoreAudio.h"
#include "platform/rpc/Server.h"
#include "platform/svcconfig/ServiceConfig.h"
#include "platform/svclog/ServiceLog.h"
#include "platform/svclog/Text.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using DeviceWatcherUtility::DeviceEventPayload;
using DeviceWatcherUtility::EventListener;
using DeviceWatcherUtility::EventSource;
using DeviceWatcherUtility::deviceWatcher;
using namespace DeviceWatcherUtility;

namespace ZyphonService {
namespace {
std::mutex g_serverLock;
std::unique_ptr<rpc::Server> g_server;
// Bounds of the numeric settings: each connection and each running call
// holds a thread.
constexpr int kMaxConnectionsLimit = 1024;
constexpr int kMaxCallsLimit = 64;

DeviceEventPayload stopRecord(int formFactor, bool stopListener)
{
    DeviceEventPayload r;
    r.eventType = EventStopListening;
    r.formFactor = formFactor;
    r.presetMode = 9;
    r.deviceState = 0;
    r.apoOn = 1;
    r.stopListener = stopListener ? 1 : 0;
    r.isDefaultEndpoint = 1;
    return r;
}

// A listener whose client hung up: it leaves the source now, without a wait.
// A reader sitting in its read still gets the stop record (a client that only
// shut down its sending side hears its call end well); any other sees the end
// of the stream.
void dropListener(const std::shared_ptr<EventListener> &listener, const DeviceEventPayload &stop)
{
    controller().RemoveListener(listener);
    if (listener->ready)
        listener->write(stop);
    listener->closeWriteEnd();
}
} // namespace

bool resolveAllowedGroup(const std::string &setting, unsigned &gid)
{
    std::vector<std::string> names;
    std::string current;
    for (char c : setting) {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            if (!current.empty())
                names.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        names.push_back(current);
    if (names.size() != 1)
        return false;
    std::vector<char> buffer(16384);
    group g {};
    group *found = nullptr;
    if (getgrnam_r(names[0].c_str(), &g, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

bool peerAllowed(const rpc::PeerCredentials &peer, unsigned allowedGroup)
{
    if (peer.uid == 0 || peer.gid == allowedGroup)
        return true;
    for (gid_t g : peer.groups)
        if (g == allowedGroup)
            return true;
    return false;
}

std::shared_ptr<RpcConnection> remoteOpen()
{
    auto connection = std::make_shared<RpcConnection>();
    ApoControllerSystem &c = controller();
    uint32_t count = ++c.connectionCount;
    c.connectionCountCopy = count;
    ApoLog::info("ZyphonService::RpcServer::RemoteOpen::RpcServer connected, Number of Open RpcConnection="
                 + std::to_string(count));
    return connection;
}

void remoteClose(std::shared_ptr<RpcConnection> &connection, bool hungUp)
{
    if (!connection)
        return;
    ApoControllerSystem &c = controller();
    std::shared_ptr<EventListener> listener;
    {
        std::lock_guard<std::mutex> l(connection->lock);
        connection->closed = true;
        listener = std::move(connection->listener);
    }
    // A client that closes gets its listening call answered after the events
    // raised before; one that hung up is gone, so its listener leaves at once.
    if (listener && hungUp)
        dropListener(listener, stopRecord(3, true));
    else if (listener)
        c.RetireListener(listener, stopRecord(3, true));
    connection.reset();
    uint32_t count = c.connectionCount.load();
    while (count > 0 && !c.connectionCount.compare_exchange_weak(count, count - 1)) {
    }
    count = c.connectionCount.load();
    c.connectionCountCopy = count;
    ApoLog::info("ZyphonService::RpcServer::RemoteClose::RPC Connection is disconnected, number of RPC connections="
                 + std::to_string(count));
}

std::shared_ptr<RpcConnection> remoteEpOpen(const std::wstring &endpointId)
{
    // Two clients rebinding at once would each retire the other's new
    // listener and leave two workers on one pipe.
    static std::mutex rebindLock;
    std::lock_guard<std::mutex> rebind(rebindLock);
    ApoControllerSystem &c = controller();
    ApoLog::info("ZyphonService::RpcServer::RemoteEpOpen::3rd party RPC Connection, number of RPC connections="
                 + std::to_string(c.connectionCount.load() + 1));
    auto connection = std::make_shared<RpcConnection>();
    DeviceWatcher &watcher = deviceWatcher();
    watcher.Stop();
    std::shared_ptr<EventListener> old = c.eventListener();
    if (old)
        watcher.RetireListener(old, stopRecord(c.formFactor, false));
    c.setEventListener(nullptr);
    std::shared_ptr<EventListener> fresh;
    try {
        fresh = watcher.AddListener();
    } catch (const std::exception &e) {
        ApoLog::error(e.what());
    }
    c.Initialize(fresh, &endpointId);
    if (fresh)
        c.startDeviceEventWorker();
    watcher.Start(endpointId.c_str());
    uint32_t count = ++c.connectionCount;
    c.connectionCountCopy = count;
    return connection;
}

std::shared_ptr<EventListener> connectionListener(RpcConnection &connection)
{
    std::lock_guard<std::mutex> l(connection.lock);
    if (connection.closed)
        return nullptr;
    if (!connection.listener)
        connection.listener = controller().AddListener();
    return connection.listener;
}

namespace {

// Reads the context handle that starts the in parameters.
uint32_t takeConnection(rpc::Call &call, rpc::Reader &in, std::shared_ptr<RpcConnection> &out, uint64_t *tokenOut = nullptr)
{
    uint64_t token = 0;
    if (!in.u64(token))
        return rpc::StatusBadStubData;
    if (token == 0)
        return rpc::StatusNullContext;
    out = std::static_pointer_cast<RpcConnection>(call.connection->context(token));
    if (tokenOut)
        *tokenOut = token;
    return out ? rpc::StatusOk : rpc::StatusInvalidHandle;
}

// Whether the in parameters after the context are exactly those the
// procedure's letters describe: a parameter missing, too long, or bytes
// after the last one make a call the client did not mean to send.
bool parametersFit(rpc::Reader in, const char *letters)
{
    for (const char *t = letters; *t; ++t) {
        uint16_t e;
        int32_t l;
        bool b;
        std::string text;
        bool ok = false;
        switch (*t) {
        case 'e': ok = in.u16(e); break;
        case 'l': ok = in.i32(l); break;
        case 'b': ok = in.boolean(b); break;
        case 's': ok = in.str(text); break;
        default: break;
        }
        if (!ok)
            return false;
    }
    return in.atEnd();
}

bool readWide(rpc::Reader &in, std::wstring &text)
{
    std::string utf8;
    if (!in.str(utf8))
        return false;
    text = svclog::fromUtf8(utf8);
    return true;
}

// The arguments of the control setters: a control name and its value.
bool readControlValue(rpc::Reader &in, std::wstring &name, int32_t &value)
{
    return readWide(in, name) && in.i32(value);
}

void logSettingForAllOpModes(const std::wstring &name, int32_t value)
{
    ApoLog::info(L"ZyphonService::RpcServer::Setting Control for all OpModes: " + name + L" " + std::to_wstring(value));
}

std::string utf8(const std::wstring &text)
{
    return svclog::toUtf8(text);
}

// A text answer: result, length with its terminator, text. A text longer
// than a client takes (the transport's one string bound) is not sent: the
// call answers false and the log says why.
void putText(rpc::Writer &out, bool result, const std::wstring &text, const std::string &what)
{
    std::string bytes = result ? utf8(text) : std::string();
    if (bytes.size() > rpc::kMaxString) {
        ApoLog::error("ZyphonService::RpcServer::" + what + " is " + std::to_string(bytes.size())
                      + " bytes long, above the " + std::to_string(rpc::kMaxString)
                      + " bytes a client takes; it is not sent and the call answers false");
        result = false;
        bytes.clear();
    }
    out.boolean(result).i32(result ? static_cast<int32_t>(text.size() + 1) : 0).str(bytes);
}

uint32_t sendCallback(rpc::Call &call, uint16_t number, const rpc::Writer &payload)
{
    return call.connection->callback(call.callId, number, payload.data());
}

// The callbacks a record makes on a listening call, in their order.
struct Callback {
    uint16_t number;
    std::string payload;
};
std::vector<Callback> callbacksOf(const DeviceEventPayload &r)
{
    using namespace ApoControllerRpc;
    switch (r.eventType) {
    case EventFormFactorChanged: {
        std::vector<Callback> all{{FormFactorChanged, rpc::Writer().u16(static_cast<uint16_t>(r.formFactor)).take()}};
        if (r.apoOnValid)
            all.push_back({ApoOnOffChanged, rpc::Writer().boolean(r.apoOn).take()});
        if (r.reportPresence)
            all.push_back({ApoPresenceChanged, rpc::Writer().boolean(r.apoPresent).take()});
        return all;
    }
    case EventDefaultDeviceChanged:
        return {{ApoPresenceChanged, rpc::Writer().boolean(r.apoPresent).take()}};
    case EventDeviceStateChanged:
        return {{DeviceStateChanged, rpc::Writer().i32(static_cast<int32_t>(r.deviceState)).take()}};
    case EventSpeakerConfigChanged:
        return {{StereoConfigChanged, rpc::Writer().boolean(r.stereoConfig).take()}};
    case EventDefaultsRestored: {
        std::vector<Callback> all{{DefaultsRestored, rpc::Writer().boolean(true).take()}};
        if (r.apoOn)
            all.push_back({ApoOnOffChanged, rpc::Writer().boolean(r.apoOn).take()});
        return all;
    }
    case EventApoOnOffChanged:
        return {{ApoOnOffChanged, rpc::Writer().boolean(r.apoOn).take()}};
    case EventPresetModeChanged:
        return {{PresetModeChanged, rpc::Writer().u16(static_cast<uint16_t>(r.presetMode)).take()}};
    default:
        return {};
    }
}

// While the listening call waits for a record, the thread that writes one
// sends its first callback itself: the client hears of the change without
// waiting for this call's thread to be woken. A record of one callback is
// done with that: its answer is taken by whoever reads the connection, and
// the record does not wake this call's thread at all (a refused answer
// closes the listener's pipe, so that the call ends with the refusal). The
// take leaves with the call.
class TakeOnWriter {
public:
    TakeOnWriter(rpc::Call &call, const std::shared_ptr<EventListener> &listener)
        : m_listener(listener), m_connection(call.connection), m_callId(call.callId)
    {
        std::shared_ptr<rpc::Connection> connection = call.connection;
        const uint32_t callId = call.callId;
        std::weak_ptr<EventListener> weak = listener;
        m_added = listener->addTake(this, [connection, callId, weak](const DeviceEventPayload &r) {
            const std::vector<Callback> all = callbacksOf(r);
            if (all.empty())
                return EventListener::Taken::No;
            if (all.size() > 1)
                return connection->startCallback(callId, all[0].number, all[0].payload) ? EventListener::Taken::First
                                                                                       : EventListener::Taken::No;
            const bool sent = connection->startSettledByReader(callId, all[0].number, all[0].payload, [weak] {
                if (std::shared_ptr<EventListener> listener = weak.lock())
                    listener->closeWriteEnd();
            });
            return sent ? EventListener::Taken::Whole : EventListener::Taken::No;
        });
    }
    ~TakeOnWriter()
    {
        if (m_added)
            m_listener->removeTake(this);
        m_connection->forgetCallback(m_callId);
    }
    // False: another listening call on this listener has a record started
    // for it and not read yet; this call must not read beside it.
    bool added() const { return m_added; }
    TakeOnWriter(const TakeOnWriter &) = delete;
    TakeOnWriter &operator=(const TakeOnWriter &) = delete;

private:
    std::shared_ptr<EventListener> m_listener;
    std::shared_ptr<rpc::Connection> m_connection;
    uint32_t m_callId;
    bool m_added = false;
};

// The pool thread serving a listening call is called "apo-listen" while it
// does (a listing of the service's threads shows who waits for events), and
// gets its name back for the calls it serves after.
class ListenThreadName {
public:
    ListenThreadName()
    {
        m_named = ::pthread_getname_np(::pthread_self(), m_before, sizeof m_before) == 0
                  && ::pthread_setname_np(::pthread_self(), "apo-listen") == 0;
    }
    ~ListenThreadName()
    {
        if (m_named)
            ::pthread_setname_np(::pthread_self(), m_before);
    }
    ListenThreadName(const ListenThreadName &) = delete;
    ListenThreadName &operator=(const ListenThreadName &) = delete;

private:
    char m_before[16] = {};
    bool m_named = false;
};

uint32_t relayEvents(rpc::Call &call, RpcConnection &connection, const std::shared_ptr<EventListener> &listener)
{
    const ListenThreadName name;
    ApoControllerSystem &c = controller();
    using namespace ApoControllerRpc;
    uint32_t status;
    if ((status = sendCallback(call, ApoPresenceChanged, rpc::Writer().boolean(c.apoOnDefaultEndpoint))) != 0
        || (status = sendCallback(call, FormFactorChanged, rpc::Writer().u16(static_cast<uint16_t>(c.formFactor.load()))))
               != 0
        || (status = sendCallback(call, StereoConfigChanged, rpc::Writer().boolean(c.stereo))) != 0)
        return status;
    bool found = false;
    int mode = c.getOperatingMode(found);
    if (found && (status = sendCallback(call, ApoOnOffChanged, rpc::Writer().boolean(mode != kOpModeOff))) != 0)
        return status;

    TakeOnWriter take(call, listener);
    if (!take.added()) {
        ApoLog::error("ZyphonService::RpcServer::Event listener refused: another listening call on the same "
                      "listener has not taken its event within 1 s");
        return rpc::StatusServerTooBusy;
    }
    for (;;) {
        DeviceEventPayload r;
        int error = 0;
        bool taken = false;
        const bool read = listener->read(r, &error, &taken);
        // A record the writer did whole: its answer must have been a good
        // one before this call goes on (a taken first step is awaited below).
        if (!taken && (status = call.connection->settleCallback(call.callId)) != 0)
            return status;
        if (!read) {
            bool closed;
            {
                std::lock_guard<std::mutex> l(connection.lock);
                closed = connection.closed;
            }
            // A closed connection ended its listener on purpose; a reader that
            // was busy when the stop record came finds only the end of the
            // stream, and ends as the stop record would have ended it.
            if (closed && error == 0) {
                ApoLog::info("ZyphonService::RpcServer::Event listener ended: the connection is closed");
                return rpc::StatusOk;
            }
            ApoLog::error("Error Reading event payload from pipe: " + std::to_string(error));
            return rpc::StatusCallFailed;
        }
        if (r.eventType == EventStopListening && r.stopListener) {
            c.RemoveListener(listener);
            return rpc::StatusOk;
        }
        if (r.eventType == EventFormFactorChanged) {
            ApoLog::info("ZyphonService::RpcServer::FormFactorChanged send to : " + std::to_string(r.formFactor));
            c.formFactor = r.formFactor;
        }
        status = 0;
        for (const Callback &cb : callbacksOf(r)) {
            // The first one is out already when the writer took the record.
            if (taken) {
                taken = false;
                status = call.connection->awaitCallback(call.callId);
            } else {
                status = call.connection->callback(call.callId, cb.number, cb.payload);
            }
            if (status)
                break;
        }
        if (status)
            return status;
    }
}

// At most a line a second, with the count since: a client that keeps asking
// must not fill the log.
void logRefusedListener(const std::string &why)
{
    static std::mutex lock;
    static std::chrono::steady_clock::time_point last;
    static int unlogged = 0;
    std::string line;
    {
        std::lock_guard<std::mutex> l(lock);
        const auto now = std::chrono::steady_clock::now();
        ++unlogged;
        if (last.time_since_epoch().count() != 0 && now - last < std::chrono::seconds(1))
            return;
        line = why + ": a listen is refused (" + std::to_string(unlogged) + " refusal(s) since the last such line)";
        last = now;
        unlogged = 0;
    }
    ApoLog::error(line);
}

uint32_t listenForEvents(rpc::Call &call, const std::shared_ptr<RpcConnection> &connection)
{
    ComScope com;
    std::shared_ptr<EventListener> listener;
    try {
        listener = connectionListener(*connection);
    } catch (const std::runtime_error &e) {
        // The listener list is full (or no pipe can be had): refused like the
        // other bounds, and said in the log.
        logRefusedListener(e.what());
        return rpc::StatusServerTooBusy;
    }
    if (!listener)
        return rpc::StatusInvalidHandle;
    uint32_t status = relayEvents(call, *connection, listener);
    // A callback whose answer can no longer come because the connection has
    // stopped reading (the service stops, or the client shut its sending
    // side) while the client may still read: the call ends as the stop record
    // ends it. A client frozen meanwhile reads the callback, then this end.
    const bool readingEnded = status == rpc::StatusCallFailedDne && call.connection->alive()
                              && call.connection->readingEnded();
    if (status == rpc::StatusOk)
        return status;
    // Nobody reads this listener any more (its client is gone or refused a
    // callback): it leaves the source now rather than at the run-down, so
    // no raise waits for it.
    controller().RemoveListener(listener);
    if (readingEnded) {
        // The run-down closes it, once it has marked the connection closed,
        // so that another call reading it ends well too.
        ApoLog::info("ZyphonService::RpcServer::Event listener ended: the connection stopped reading");
        return rpc::StatusOk;
    }
    listener->closeWriteEnd();
    std::lock_guard<std::mutex> l(connection->lock);
    if (connection->listener == listener)
        connection->listener.reset();
    return status;
}

int getFormFactor()
{
    ApoControllerSystem &c = controller();
    const int start = c.formFactor;
    if (start == 1)
        return start;
    ComScope com;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IPropertyStore> store;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                enumerator.putVoid()))
        || !enumerator || FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put())) || !device
        || FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store)
        return start;
    PROPVARIANT value;
    PropVariantInit(&value);
    int result = start;
    if (SUCCEEDED(store->GetValue(PKEY_AudioEndpoint_FormFactor, &value)) && value.vt != VT_EMPTY) {
        if (value.ulVal == Speakers)
            result = start == 0 ? 0 : 2;
        else if (value.ulVal == Headphones || value.ulVal == Headset)
            result = 1;
    }
    PropVariantClear(&value);
    return result;
}

int endpointFormFactor(const std::wstring &id, int &formFactor)
{
    bool found = false;
    std::wstring resolved = ApoControllerSystem::resolveEndpointId(id, found);
    if (resolved.empty()) {
        ApoLog::info(L"ZyphonService::RpcServer::No GUID found for device id - " + id);
        return formFactor;
    }
    if (DeviceWatcher::endpointGuidString(resolved).empty()) {
        ApoLog::info(L"ZyphonService::RpcServer::No endpoint id for " + resolved);
        return formFactor;
    }
    DeviceWatcher::formFactorOf(svclog::toLowerAscii(resolved), formFactor);
    return formFactor;
}

int getEndpointFormFactor(const std::wstring &id)
{
    int formFactor = 3;
    try {
        return endpointFormFactor(id, formFactor);
    } catch (const std::exception &) {
        svclog::debug("ZyphonService::RpcServer:: Failed to get form factor information.");
        return formFactor;
    }
}

void registerProcedures(rpc::Server &server)
{
    using namespace ApoControllerRpc;
    using rpc::Call;
    using rpc::Reader;
    using rpc::Writer;

    // A connection holds a bounded number of contexts: past it the open is
    // refused before anything is counted or rebound.
    auto holdContext = [](Call &call, std::shared_ptr<RpcConnection> connection, Writer &out) {
        // Another call on the connection may have taken the last room meanwhile.
        const uint64_t token = call.connection->addContext(connection);
        if (token == 0) {
            remoteClose(connection);
            return uint32_t(rpc::StatusServerTooBusy);
        }
        out.u64(token);
        return uint32_t(rpc::StatusOk);
    };
    server.setHandler(RemoteOpen, [holdContext](Call &call, Reader &in, Writer &out) {
        if (!in.atEnd())
            return uint32_t(rpc::StatusBadStubData);
        if (!call.connection->roomForContext())
            return uint32_t(rpc::StatusServerTooBusy);
        return holdContext(call, remoteOpen(), out);
    });
    server.setHandler(RemoteEpOpen, [holdContext](Call &call, Reader &in, Writer &out) {
        std::wstring id;
        if (!readWide(in, id) || !in.atEnd())
            return uint32_t(rpc::StatusBadStubData);
        if (!call.connection->roomForContext())
            return uint32_t(rpc::StatusServerTooBusy);
        return holdContext(call, remoteEpOpen(id), out);
    });
    server.setHandler(RemoteClose, [](Call &call, Reader &in, Writer &out) {
        std::shared_ptr<RpcConnection> connection;
        uint64_t token = 0;
        uint32_t st = takeConnection(call, in, connection, &token);
        if (st)
            return st;
        if (!in.atEnd())
            return uint32_t(rpc::StatusBadStubData);
        connection = std::static_pointer_cast<RpcConnection>(call.connection->takeContext(token));
        remoteClose(connection, false);
        out.u64(0);
        return uint32_t(rpc::StatusOk);
    });
    server.setHandler(ListenForEvents, [](Call &call, Reader &in, Writer &) {
        std::shared_ptr<RpcConnection> connection;
        uint32_t st = takeConnection(call, in, connection);
        if (st)
            return st;
        if (!in.atEnd())
            return uint32_t(rpc::StatusBadStubData);
        return listenForEvents(call, connection);
    });

    // The procedures after the connection ones: each reads its context first,
    // and runs only when the rest is exactly its parameters.
    size_t known = 0;
    const ProcedureInfo *table = procedures(known);
    auto add = [&server, table, known](uint16_t number, std::function<uint32_t(Reader &, Writer &)> body) {
        const ProcedureInfo *info = nullptr;
        for (size_t i = 0; i < known && !info; ++i)
            if (table[i].number == number)
                info = &table[i];
        if (!info)
            throw std::logic_error("procedure " + std::to_string(number) + " has no parameter description");
        const char *letters = info->in;
        server.setHandler(number, [body, letters](Call &call, Reader &in, Writer &out) {
            std::shared_ptr<RpcConnection> connection;
            uint32_t st = takeConnection(call, in, connection);
            if (st)
                return st;
            if (!parametersFit(in, letters))
                return uint32_t(rpc::StatusBadStubData);
            return body(in, out);
        });
    };
    auto bad = [] { return uint32_t(rpc::StatusBadStubData); };
    auto ok = [] { return uint32_t(rpc::StatusOk); };

    add(SetOperatingMode, [=](Reader &in, Writer &out) {
        uint16_t mode;
        if (!in.u16(mode))
            return bad();
        ComScope com;
        out.boolean(controller().set_OperatingMode(mode, controller().formFactor, true));
        return ok();
    });
    add(GetOperatingMode, [=](Reader &, Writer &out) {
        ComScope com;
        bool found = false;
        int mode = controller().getOperatingMode(found);
        out.boolean(found).u16(found ? static_cast<uint16_t>(mode) : 0);
        return ok();
    });
    add(SetControl, [=](Reader &in, Writer &out) {
        std::wstring name;
        int32_t value;
        if (!readControlValue(in, name, value))
            return bad();
        ComScope com;
        ApoLog::info(L"ZyphonService::RpcServer::Setting Control: " + name + L" " + std::to_wstring(value));
        out.boolean(controller().setControl(name, value));
        return ok();
    });
    add(SetControlForAllOpModes, [=](Reader &in, Writer &out) {
        std::wstring name;
        int32_t value;
        if (!readControlValue(in, name, value))
            return bad();
        ComScope com;
        logSettingForAllOpModes(name, value);
        out.boolean(controller().setControlForAllOpModes(name, value));
        return ok();
    });
    add(SetStringControlFromFormFactor, [=](Reader &in, Writer &out) {
        uint16_t speaker;
        std::wstring name, text;
        if (!in.u16(speaker) || !readWide(in, name) || !readWide(in, text))
            return bad();
        ComScope com;
        ApoLog::info(L"ZyphonService::RpcServer::Setting Control: " + name + L" StringValue: " + text);
        out.boolean(controller().SetControLValueFromFormFactor(name, text, speaker));
        return ok();
    });
    auto getter = [=](int (ApoControllerSystem::*fn)(const std::wstring &, bool &)) {
        return [=](Reader &in, Writer &out) {
            std::wstring name;
            if (!readWide(in, name))
                return bad();
            ComScope com;
            bool okRead = false;
            int value = (controller().*fn)(name, okRead);
            out.boolean(okRead).i32(okRead ? value : 0);
            return ok();
        };
    };
    add(GetControlValue, getter(&ApoControllerSystem::getControlValue));
    add(GetControlAttributeB, getter(&ApoControllerSystem::getControlAttributeB));
    add(GetControlAttributeA, getter(&ApoControllerSystem::getControlAttributeA));
    add(SetStringControl, [=](Reader &in, Writer &out) {
        std::wstring name, text;
        if (!readWide(in, name) || !readWide(in, text))
            return bad();
        ComScope com;
        ApoLog::info(L"ZyphonService::RpcServer::Setting Control: " + name + L" StringValue: " + text);
        out.boolean(controller().setStringControl(name, text));
        return ok();
    });
    add(SetAutomaticContentMode, [=](Reader &in, Writer &out) {
        bool on;
        if (!in.boolean(on))
            return bad();
        ComScope com;
        out.boolean(controller().set_AutocontentMode(on, true));
        return ok();
    });
    add(GetAutomaticContentMode, [=](Reader &, Writer &out) {
        ComScope com;
        bool on = false;
        bool result = controller().getAutomaticContentMode(on);
        out.boolean(result).boolean(on);
        return ok();
    });
    add(SetReservedFlag, [=](Reader &in, Writer &out) {
        bool flag;
        if (!in.boolean(flag))
            return bad();
        out.boolean(false);
        return ok();
    });
    add(GetReservedFlag, [=](Reader &, Writer &out) {
        out.boolean(false).boolean(false);
        return ok();
    });
    add(SetHeadphoneTuning, [=](Reader &in, Writer &out) {
        std::wstring id;
        int32_t route;
        if (!readWide(in, id) || !in.i32(route))
            return bad();
        ComScope com;
        out.boolean(controller().SetHeadphoneTuning(id, route));
        return ok();
    });
    add(GetApoDescription, [=](Reader &, Writer &out) {
        ComScope com;
        std::wstring text;
        bool result = controller().getDescription(text);
        putText(out, result, text, "The mode's description");
        return ok();
    });
    add(ResetToDefault, [=](Reader &, Writer &) {
        ComScope com;
        controller().resetToDefault();
        return ok();
    });
    add(GetFormFactor, [=](Reader &, Writer &out) {
        out.u16(static_cast<uint16_t>(getFormFactor()));
        return ok();
    });
    add(GetVersion, [=](Reader &, Writer &out) {
        ApoLog::narrow("Reporting Version: 2.5.0");
        out.i32(2).i32(5).i32(0);
        return ok();
    });
    add(GetStringControl, [=](Reader &in, Writer &out) {
        std::wstring name;
        if (!readWide(in, name))
            return bad();
        ComScope com;
        std::wstring text;
        bool result = controller().getStringControl(name, text);
        putText(out, result, text, "The text of the control " + utf8(name));
        return ok();
    });
    add(SetStringControlForOpMode, [=](Reader &in, Writer &out) {
        uint16_t mode;
        std::wstring name, text;
        if (!in.u16(mode) || !readWide(in, name) || !readWide(in, text))
            return bad();
        ComScope com;
        out.boolean(com.ok() && controller().setStringControlForOpMode(name, text, mode));
        return ok();
    });
    add(ApoExistsOnEndpoint, [=](Reader &in, Writer &out) {
        std::wstring id;
        if (!readWide(in, id))
            return bad();
        bool notResolved = true;
        bool exists = false;
        ComScope com;
        if (com.ok()) {
            bool resolved = false;
            controller().zyphonApoExistsOnEndpoint(id, exists, resolved);
            notResolved = !resolved;
        }
        out.boolean(notResolved).boolean(exists);
        return ok();
    });
    add(ResetToFactoryDefaults, [=](Reader &in, Writer &out) {
        bool select;
        if (!in.boolean(select))
            return bad();
        ComScope com;
        if (!com.ok()) {
            out.boolean(false);
            return ok();
        }
        ApoLog::info("ZyphonService::RpcServer::Reset to factory defaults");
        out.boolean(controller().resetToFactoryDefaults(nullptr, select));
        return ok();
    });
    add(ResetEndpointToFactoryDefaults, [=](Reader &in, Writer &out) {
        std::wstring id;
        bool select;
        if (!readWide(in, id) || !in.boolean(select))
            return bad();
        ComScope com;
        if (!com.ok()) {
            out.boolean(false);
            return ok();
        }
        ApoLog::info("ZyphonService::RpcServer::Reset to factory defaults");
        out.boolean(controller().resetToFactoryDefaults(&id, select));
        return ok();
    });
    add(GetEndpointFormFactor, [=](Reader &in, Writer &out) {
        std::wstring id;
        if (!readWide(in, id))
            return bad();
        out.u16(static_cast<uint16_t>(getEndpointFormFactor(id)));
        return ok();
    });
    add(SetControlForAllOpModesEx, [=](Reader &in, Writer &out) {
        std::wstring name;
        int32_t value;
        if (!readControlValue(in, name, value))
            return bad();
        ComScope com;
        logSettingForAllOpModes(name, value);
        bool missing = false;
        bool result = controller().setControlForAllOpModesEx(name, value, missing);
        out.boolean(result).boolean(missing);
        return ok();
    });
    add(IsStereoConfiguration, [=](Reader &, Writer &out) {
        ComScope com;
        out.boolean(controller().isStereoConfiguration());
        return ok();
    });
    add(BeginBatch, [=](Reader &, Writer &) {
        controller().beginBatch();
        return ok();
    });
    add(EndBatch, [=](Reader &, Writer &) {
        ComScope com;
        if (!com.ok()) {
            controller().batchMode = false;
            return ok();
        }
        controller().endBatch();
        return ok();
    });

    server.setRundown([](rpc::Connection &, uint64_t, std::shared_ptr<void> object) {
        auto connection = std::static_pointer_cast<RpcConnection>(object);
        remoteClose(connection, true);
    });
}

} // namespace

namespace {
std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}
} // namespace

// The socket's folder, made when missing. It must be the service's own: in a
// folder others may write, another user could take the lock file or the
// socket's name first. The folders above it too: whoever may rename in one of
// them can put another folder, and another socket, in its place. The way is
// walked a folder at a time without following a link that another user made
// (such a link could be pointed elsewhere once the check passed); each folder
// is judged by what was opened. Empty when it is fit; otherwise why not (errno set).
std::string makeRuntimeDir(const std::string &dir)
{
    errno = EACCES;
    if (dir.empty() || dir[0] != '/')
        return "it is not an absolute folder";
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::string("the root folder cannot be opened: ") + std::strerror(errno);
    std::string walked;
    size_t at = 1;
    while (at <= dir.size()) {
        size_t next = dir.find('/', at);
        if (next == std::string::npos)
            next = dir.size();
        const std::string name = dir.substr(at, next - at);
        at = next + 1;
        if (name.empty() || name == ".")
            continue;
        const bool last = dir.find_first_not_of('/', next) == std::string::npos;
        walked += "/" + name;
        const auto fail = [&](const std::string &why) {
            const int error = errno ? errno : EACCES;
            ::close(fd);
            errno = error;
            return why;
        };
        if (name == "..") {
            errno = EACCES;
            return fail("its folder " + walked + " is not a plain name");
        }
        if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(std::string("it cannot be created: ") + std::strerror(errno));
        struct stat link {};
        if (::fstatat(fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(std::string("it cannot be read: ") + std::strerror(errno));
        if (S_ISLNK(link.st_mode)) {
            errno = EACCES;
            if (last)
                return fail("it is not a folder (a symbolic link)");
            // A link root or the service's user made is theirs to point.
            if (link.st_uid != 0 && link.st_uid != ::geteuid())
                return fail("its folder " + walked + " is a symbolic link of another user (uid "
                            + std::to_string(link.st_uid) + ")");
        }
        const int step = ::openat(fd, name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (S_ISLNK(link.st_mode) ? 0 : O_NOFOLLOW));
        if (step < 0) {
            const bool notFolder = errno == ENOTDIR || errno == ELOOP;
            if (!notFolder)
                return fail((last ? std::string("it cannot be read: ") : "its folder " + walked + " cannot be read: ")
                            + std::strerror(errno));
            errno = EACCES;
            return fail(last ? std::string("it is not a folder") : "its folder " + walked + " is not a folder");
        }
        ::close(fd);
        fd = step;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return fail(std::string("it cannot be read: ") + std::strerror(errno));
        errno = EACCES;
        if (last) {
            if (st.st_uid != ::geteuid())
                return fail("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
            if (st.st_mode & (S_IWGRP | S_IWOTH))
                return fail("others may write in it (mode " + modeText(st.st_mode) + ")");
            break;
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return fail("its folder " + walked + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return fail("others may write in its folder " + walked + " (mode " + modeText(st.st_mode) + ")");
    }
    ::close(fd);
    errno = 0;
    return std::string();
}

uint32_t startRpcServer()
{
    // The configuration is checked before anything is touched: a start-up that
    // fails must leave the processing object as it found it.
    for (const std::string &note : svcconfig::problems())
        ApoLog::error("ZyphonService::RpcServer::" + note);
    // No file or folder of the service follows the working folder.
    const std::vector<std::string> relative = svcconfig::pathProblems();
    for (const std::string &note : relative)
        ApoLog::error("ZyphonService::RpcServer::" + note);
    if (!relative.empty())
        return rpc::StatusInvalidParameter;
    // The peers allowed besides root: the members of one configured group.
    unsigned allowedGroup = 0;
    const std::string groupSetting = svcconfig::value("rpc.allowedGroup", "zyphon-audio");
    if (!resolveAllowedGroup(groupSetting, allowedGroup)) {
        ApoLog::error("ZyphonService::RpcServer::The allowed group \"" + groupSetting
                      + "\" does not name exactly one group");
        return rpc::StatusInvalidParameter;
    }
    rpc::ServerOptions options;
    std::string why;
    if (!svcconfig::intSetting("rpc.maxConnections", 64, 1, kMaxConnectionsLimit, options.maxConnections, why)
        || !svcconfig::intSetting("rpc.maxCallsPerConnection", 16, 1, kMaxCallsLimit, options.maxCallsPerConnection,
                                  why)) {
        ApoLog::error("ZyphonService::RpcServer::" + why);
        return rpc::StatusInvalidParameter;
    }
    const std::string dir = ApoControllerRpc::runtimeDir();
    const std::string unfit = makeRuntimeDir(dir);
    if (!unfit.empty()) {
        const int err = errno ? errno : EACCES;
        ApoLog::error("ZyphonService::RpcServer::Cannot use the folder " + dir + " (rpc.runtimeDir): " + unfit);
        return static_cast<uint32_t>(err);
    }

    options.socketPath = ApoControllerRpc::socketPath();
    options.iface = ApoControllerRpc::interfaceId();
    // Refused peers are logged by the server, at most one line a second.
    options.admit = [allowedGroup](const rpc::PeerCredentials &peer) { return peerAllowed(peer, allowedGroup); };
    options.log = [](const std::string &line) { ApoLog::error("ZyphonService::RpcServer::" + line); };
    auto server = std::make_unique<rpc::Server>(options);
    registerProcedures(*server);
    // The socket is taken before the processing object is touched, so that a
    // start that cannot listen (another instance, a file in the way) changes
    // nothing. Clients that come meanwhile wait in the queue.
    int err = server->listen();
    if (err != 0) {
        ApoLog::error("ZyphonService::RpcServer::Cannot listen on " + options.socketPath + ": " + std::to_string(err)
                      + (err == EADDRINUSE ? " (another instance of the service serves it)" : ""));
        return static_cast<uint32_t>(err);
    }

    ComScope com;
    ApoControllerSystem &c = controller();
    DeviceWatcher &watcher = deviceWatcher();
    std::shared_ptr<EventListener> listener;
    try {
        listener = watcher.AddListener();
    } catch (const std::exception &e) {
        ApoLog::error(e.what());
        return 8;  // not enough resources for the pipe
    }
    c.Initialize(listener, nullptr);
    c.startDeviceEventWorker();
    c.mirrorBypassCount();
    watcher.Start(nullptr);
    sleepMs(300);

    err = server->start();
    if (err != 0) {
        ApoLog::error("ZyphonService::RpcServer::Cannot listen on " + options.socketPath + ": " + std::to_string(err));
        return static_cast<uint32_t>(err);
    }
    ApoLog::info("ZyphonService::RpcServer::Listening on " + options.socketPath);
    std::lock_guard<std::mutex> l(g_serverLock);
    g_server = std::move(server);
    return 0;
}

void stopRpcServer()
{
    std::unique_ptr<rpc::Server> server;
    {
        std::lock_guard<std::mutex> l(g_serverLock);
        server = std::move(g_server);
    }
    if (server)
        server->stop();
}

} // namespace ZyphonService
