#pragma once
// The service's RPC side: the start-up routine (controller, its worker, the
// endpoint watcher, the server), the connection procedures and the rest of
// ApoControllerRpc, and the event listening with client callbacks.
#include "DeviceWatcherUtility/EventMechanism.h"
#include "platform/rpc/Server.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ZyphonService {

// A client's context handle.
struct RpcConnection {
    std::mutex lock;
    std::shared_ptr<DeviceWatcherUtility::EventListener> listener;
    bool closed = false;  // closed or run down: no listener may be added any more
};

// 0 when the server listens; otherwise a system or RPC status
// (87: the allowed group does not name exactly one group).
uint32_t startRpcServer();
// The service's folder (the socket's), made 0755 when missing. It must be the
// service's own: in a folder others may write, another user could take a
// name in it first. Empty when it is fit; otherwise why not (errno set).
std::string makeRuntimeDir(const std::string &dir);
// Unregisters the interface: stops accepting and runs down every connection.
void stopRpcServer();

// Resolves the setting "rpc.allowedGroup" to one group id; false unless it
// names exactly one existing group.
bool resolveAllowedGroup(const std::string &setting, unsigned &gid);
// root, or a process in the group by its own credentials: its group or one
// of its supplementary groups when it connected. The user database does not
// count, so a process that left its groups (a sandbox) stays out.
bool peerAllowed(const rpc::PeerCredentials &peer, unsigned allowedGroup);

// The connection procedures, also used by the run-down.
std::shared_ptr<RpcConnection> remoteOpen();
// hungUp: the run-down of a client that went away; its listener leaves the
// event source at once instead of after the events queued for it.
void remoteClose(std::shared_ptr<RpcConnection> &connection, bool hungUp = false);
std::shared_ptr<RpcConnection> remoteEpOpen(const std::wstring &endpointId);
// The connection's listener on the controller's source, added on first use;
// none once the connection is closed (a listen racing the close or run-down
// would otherwise leave a listener nobody ever stops).
std::shared_ptr<DeviceWatcherUtility::EventListener> connectionListener(RpcConnection &connection);

} // namespace ZyphonService
