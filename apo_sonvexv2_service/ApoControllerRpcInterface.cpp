/*
 * Describes the ApoControllerRpc interface at run time: its identity (uuid and version), the
 * socket path the service listens on, and a fixed table of procedures with their wire parameter
 * letters and output names. The table is built at compile time and searched by name in order.
 * Callback numbers index two parallel arrays of seven entries, one for names and one for parameter
 * letters.
 */
#include "ApoControllerRpcInterface.h"

#include "platform/svcconfig/ServiceConfig.h"

#include <cstring>

namespace ApoControllerRpc {

rpc::InterfaceId interfaceId()
{
    // Fills the uuid bytes by parsing kInterfaceUuid, then sets the version to 1.10 from the
    // header constants.
    rpc::InterfaceId id{};
    rpc::parseUuid(kInterfaceUuid, id.uuid);
    id.major = kVersionMajor;
    id.minor = kVersionMinor;
    return id;
}

std::string runtimeDir()
{
    // A blank value means the default, as for the numeric settings; a
    // relative one stops the service's start (svcconfig::pathProblems()).
    return svcconfig::pathValue("rpc.runtimeDir", "/run/zyphon-apo-service");
}

std::string socketPath()
{
    // The setting is joined to the endpoint name with one slash. With a blank setting the result
    // is "/run/zyphon-apo-service/ZyphonSonvexV2ApoControllerRpcEndpoint".
    return runtimeDir() + "/" + kEndpointName;
}

namespace {
// Rows are in procedure-number order and leave out 0, 1, 2 and 27. Each row gives the input
// letters after the context handle, the output letters, and the output names. For example,
// GetVersion returns three longs named major, minor and patch. An empty out string, as for
// BeginBatch, means the reply carries no values.
const ProcedureInfo kProcedures[] = {
    {"SetOperatingMode", SetOperatingMode, "e", "b", "result"},
    {"GetOperatingMode", GetOperatingMode, "", "be", "result,mode"},
    {"SetControl", SetControl, "sl", "b", "result"},
    {"SetControlForAllOpModes", SetControlForAllOpModes, "sl", "b", "result"},
    {"SetStringControlFromFormFactor", SetStringControlFromFormFactor, "ess", "b", "result"},
    {"GetControlValue", GetControlValue, "s", "bl", "result,value"},
    {"SetStringControl", SetStringControl, "ss", "b", "result"},
    {"GetControlAttributeB", GetControlAttributeB, "s", "bl", "result,value"},
    {"GetControlAttributeA", GetControlAttributeA, "s", "bl", "result,value"},
    {"SetAutomaticContentMode", SetAutomaticContentMode, "b", "b", "result"},
    {"GetAutomaticContentMode", GetAutomaticContentMode, "", "bb", "result,on"},
    {"SetReservedFlag", SetReservedFlag, "b", "b", "result"},
    {"GetReservedFlag", GetReservedFlag, "", "bb", "result,flag"},
    {"SetHeadphoneTuning", SetHeadphoneTuning, "sl", "b", "result"},
    {"GetApoDescription", GetApoDescription, "", "bls", "result,length,text"},
    {"ResetToDefault", ResetToDefault, "", "", ""},
    {"GetFormFactor", GetFormFactor, "", "e", "formFactor"},
    {"GetVersion", GetVersion, "", "lll", "major,minor,patch"},
    {"GetStringControl", GetStringControl, "s", "bls", "result,length,text"},
    {"SetStringControlForOpMode", SetStringControlForOpMode, "ess", "b", "result"},
    {"ApoExistsOnEndpoint", ApoExistsOnEndpoint, "s", "bb", "notResolved,exists"},
    {"ResetToFactoryDefaults", ResetToFactoryDefaults, "b", "b", "result"},
    {"ResetEndpointToFactoryDefaults", ResetEndpointToFactoryDefaults, "sb", "b", "result"},
    {"GetEndpointFormFactor", GetEndpointFormFactor, "s", "e", "formFactor"},
    {"SetControlForAllOpModesEx", SetControlForAllOpModesEx, "sl", "bb", "result,missing"},
    {"IsStereoConfiguration", IsStereoConfiguration, "", "b", "result"},
    {"BeginBatch", BeginBatch, "", "", ""},
    {"EndBatch", EndBatch, "", "", ""},
};
} // namespace

const ProcedureInfo *procedures(size_t &count)
{
    // The count comes from the array size, so adding a row needs no other change.
    count = sizeof kProcedures / sizeof kProcedures[0];
    return kProcedures;
}

const ProcedureInfo *findProcedure(const std::string &name)
{
    // The comparison is exact and case-sensitive. An unknown name yields nullptr, which callers
    // must check.
    for (const ProcedureInfo &p : kProcedures)
        if (name == p.name)
            return &p;
    return nullptr;
}

const char *callbackName(uint16_t number)
{
    static const char *const names[] = {"FormFactorChanged", "ApoPresenceChanged", "DeviceStateChanged",
                                        "StereoConfigChanged", "ApoOnOffChanged", "DefaultsRestored",
                                        "PresetModeChanged"};
    // Numbers 0 to 6 follow the Callback enum order. Any number from 7 up gives "Unknown" instead
    // of reading past the array.
    return number < 7 ? names[number] : "Unknown";
}

char callbackParameter(uint16_t number)
{
    // There is one letter per callback, in the same order as names. For example, 2
    // (DeviceStateChanged) gives 'l'. The terminating NUL is never returned because the index
    // stops at 6.
    static const char letters[] = "eblbbbe";
    return number < 7 ? letters[number] : '?';
}

} // namespace ApoControllerRpc
