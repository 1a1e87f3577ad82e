#pragma once
// The service's state file: it holds what the machine-wide registry held for
// the service ("BypassCount") and the endpoints' bypass-count property when
// the system provides one. Path: setting "state.file".
#include "platform/svcstate/StateFile.h"

#include <string>

namespace ZyphonService {

svcstate::StateFile serviceState();

// Name of an endpoint's bypass-count property in the state file.
std::string bypassCountPropertyName(const std::string &endpointGuidText);

} // namespace ZyphonService
