/*
 * Builds the service's state file from the setting state.file, with a fixed default path when it
 * is unset, and names an endpoint's bypass-count property under its Render key.
 */
#include "ServiceState.h"

#include "platform/svcconfig/ServiceConfig.h"

namespace ZyphonService {

svcstate::StateFile serviceState()
{
    return svcstate::StateFile(svcconfig::pathValue("state.file", "/var/lib/zyphon-apo-service/state"));
}

std::string bypassCountPropertyName(const std::string &endpointGuidText)
{
    return "Render\\" + endpointGuidText + "\\Properties\\{7A8B74C8-FA66-4460-8542-D6119C59E9D4},10";
}

} // namespace ZyphonService
