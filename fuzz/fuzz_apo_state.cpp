// The simulated processing object's state file, shared by the control
// centre, the service and apo-sim: whatever parses writes back to text that
// parses to the same state, and writing that again changes nothing.
#include "FuzzSupport.h"
#include "platform/apo/SimulatedApo.h"

using namespace apo::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    State state;
    std::string error;
    if (!parseStateText(text, state, error))
        return 0;
    const std::string written = writeStateText(state);
    State again;
    FUZZ_CHECK(parseStateText(written, again, error));
    FUZZ_CHECK(writeStateText(again) == written);
    return 0;
}
