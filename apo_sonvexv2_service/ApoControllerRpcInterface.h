#pragma once
// The local RPC interface ApoControllerRpc 1.10: procedure and callback
// numbers, and each procedure's parameters as they travel (after the context
// handle, which every procedure but 0 and 27 takes first).
//
// Parameter letters: e = 16-bit enumeration, l = signed 32-bit long,
// b = boolean (one byte), s = string (UTF-8), c = context handle (u64 token).
#include "platform/rpc/Wire.h"

#include <cstdint>
#include <string>

namespace ApoControllerRpc {

constexpr const char *kInterfaceUuid = "8a2a5169-cd0b-4f4d-9d76-b7743f770baf";
constexpr uint16_t kVersionMajor = 1;
constexpr uint16_t kVersionMinor = 10;
constexpr const char *kEndpointName = "ZyphonSonvexV2ApoControllerRpcEndpoint";

rpc::InterfaceId interfaceId();
// The socket: setting "rpc.runtimeDir" (default "/run/zyphon-apo-service") + endpoint name.
std::string runtimeDir();
std::string socketPath();

enum Procedure : uint16_t {
    RemoteOpen = 0,
    RemoteClose = 1,
    ListenForEvents = 2,
    SetOperatingMode = 3,
    GetOperatingMode = 4,
    SetControl = 5,
    SetControlForAllOpModes = 6,
    SetStringControlFromFormFactor = 7,
    GetControlValue = 8,
    SetStringControl = 9,
    GetControlAttributeB = 10,
    GetControlAttributeA = 11,
    SetAutomaticContentMode = 12,
    GetAutomaticContentMode = 13,
    SetReservedFlag = 14,
    GetReservedFlag = 15,
    SetHeadphoneTuning = 16,
    GetApoDescription = 17,
    ResetToDefault = 18,
    GetFormFactor = 22,
    GetVersion = 23,
    GetStringControl = 24,
    SetStringControlForOpMode = 25,
    ApoExistsOnEndpoint = 26,
    RemoteEpOpen = 27,
    ResetToFactoryDefaults = 28,
    ResetEndpointToFactoryDefaults = 29,
    GetEndpointFormFactor = 30,
    SetControlForAllOpModesEx = 31,
    IsStereoConfiguration = 32,
    BeginBatch = 33,
    EndBatch = 34,
};

enum Callback : uint16_t {
    FormFactorChanged = 0,   // e
    ApoPresenceChanged = 1,  // b
    DeviceStateChanged = 2,  // l
    StereoConfigChanged = 3, // b
    ApoOnOffChanged = 4,     // b
    DefaultsRestored = 5,    // b
    PresetModeChanged = 6,   // e
};

struct ProcedureInfo {
    const char *name;
    uint16_t number;
    const char *in;        // after the context handle
    const char *out;
    const char *outNames;  // comma-separated
};

// The procedures that take a context handle, in number order.
const ProcedureInfo *procedures(size_t &count);
const ProcedureInfo *findProcedure(const std::string &name);

const char *callbackName(uint16_t number);
// The parameter letter of a callback.
char callbackParameter(uint16_t number);

} // namespace ApoControllerRpc
