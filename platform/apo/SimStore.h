#pragma once
// Internal: the process-wide store behind the simulated processing object.
#include "platform/apo/CoreAudio.h"
#include "platform/apo/SimulatedApo.h"

#include <mutex>

namespace apo {
bool comInitialisedOnThisThread();

namespace sim {

struct Event {
    enum Kind { DefaultChanged, Added, Removed, StateChanged, Property } kind;
    std::wstring id;
    DWORD state = 0;
    PROPERTYKEY key{};
};

// Runs fn on the current state under the store lock and the writers' file
// lock (the file is re-read first when it changed). fn returns true when it
// changed the state; the state is then saved (at the end of a ChangeGroup).
// Returns false when the object is not present or the change could not be
// saved. Pending endpoint notifications are sent after the locks are released.
bool withState(const std::function<bool(State &)> &fn);
// For a change of endpoint fields only (nothing inside a mode): the modes'
// kept texts are written as they are, without comparing every mode again.
bool withEndpointState(const std::function<bool(State &)> &fn);
// The result of a change withState could not save on this thread:
// E_BUSY_STATE when another process held the state file's lock, else E_FAIL.
HRESULT unsavedChangeResult();
// A read-only variant (no file lock).
bool withStateConst(const std::function<void(const State &)> &fn);

// Inside withState: log a call and consult the fault table (S_OK: no fault).
void logCall(const std::string &line);
HRESULT faultFor(const char *method);
// Outside the store lock.
HRESULT takeFault(const char *method);

void registerClient(IMMNotificationClient *client);
void unregisterClient(IMMNotificationClient *client);

std::wstring lower(const std::wstring &text);
} // namespace sim
} // namespace apo
