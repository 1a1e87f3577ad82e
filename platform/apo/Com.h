#pragma once
// Per-thread COM initialisation and object creation by class id. Only the
// classes this suite talks to exist: the audio processing object's system
// class and the multimedia device enumerator, both backed by the simulated
// processing object (SimulatedApo.h).
#include "platform/apo/ComTypes.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

// S_OK the first time on a thread, S_FALSE when already initialised there.
HRESULT CoInitialize(void *reserved);
HRESULT CoInitializeEx(void *reserved, DWORD coInit);
void CoUninitialize();

// CO_E_NOTINITIALIZED without CoInitialize on the calling thread;
// REGDB_E_CLASSNOTREG for an unknown class or when the processing object is
// not present (no state); E_NOINTERFACE for an interface the class lacks.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD clsContext, REFIID iid, void **ppv);

namespace apo {
// How often CoInitialize is outstanding on the calling thread (tests).
int comInitCount();
// Forces the next CoInitialize calls on any thread to fail with hr (0 clears).
void setCoInitializeFailure(HRESULT hr);
}
