/*
 * Keeps a per-thread count of outstanding CoInitialize calls plus one process-wide forced failure:
 * a forced failure wins over everything, the first call on a thread answers S_OK and later ones
 * S_FALSE, and CoUninitialize never drops the count below zero.
 */
#include "platform/apo/Com.h"

#include <atomic>

namespace {
thread_local int t_initCount = 0;
std::atomic<HRESULT> g_initFailure{S_OK};
} // namespace

HRESULT CoInitializeEx(void *, DWORD)
{
    const HRESULT forced = g_initFailure.load();
    if (FAILED(forced))
        return forced;
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void *reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    if (t_initCount > 0)
        --t_initCount;
}

namespace apo {
int comInitCount() { return t_initCount; }
void setCoInitializeFailure(HRESULT hr) { g_initFailure.store(hr); }
bool comInitialisedOnThisThread() { return t_initCount > 0; }
} // namespace apo
