/*
 * Keeps one backend for the whole process and lets each ADLXHelper hold one session on it.
 * adlxBackend() picks the backend on first use, under a lock, and keeps it until
 * installAdlxBackend replaces it. Initialize keeps a backend only after it opened a session with a
 * non-null system. Terminate closes the session on that same backend even if another backend has
 * been installed since.
 */
#include "platform/adlx/ADLX.h"

#include "platform/adlx/LinuxAdlx.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/settings/Settings.h"

#include <mutex>

namespace platform {
namespace {
std::mutex &backendLock()
{
    static std::mutex m;
    return m;
}
// Function-local statics are built on first call, so the lock and the slot exist before any caller
// can use them.
std::shared_ptr<AdlxBackend> &installed()
{
    static std::shared_ptr<AdlxBackend> b;
    return b;
}

} // namespace

std::shared_ptr<AdlxBackend> adlxBackend()
{
    std::lock_guard<std::mutex> l(backendLock());
    // An empty slot is refilled here: after a test installs nullptr, the next call chooses the
    // simulated or Linux backend again.
    if (!installed()) {
        if (simulatedDevices())
            installed() = std::make_shared<SimulatedAdlx>();
        else
            installed() = std::make_shared<LinuxAdlx>();
    }
    return installed();
}

void installAdlxBackend(std::shared_ptr<AdlxBackend> backend)
{
    std::lock_guard<std::mutex> l(backendLock());
    installed() = std::move(backend);
}
} // namespace platform

ADLXHelper::~ADLXHelper()
{
    Terminate();
}

ADLX_RESULT ADLXHelper::Initialize()
{
    if (m_backend)
        return ADLX_ALREADY_INITIALIZED;
    std::shared_ptr<AdlxBackend> backend = platform::adlxBackend();
    IADLXSystemPtr system;
    const ADLX_RESULT r = backend->openSession(system);
    // A success code with a null system counts as ADLX_FAIL, so hasSession() never reports true
    // without a system to hand out.
    if (ADLX_FAILED(r) || !system)
        return ADLX_FAILED(r) ? r : ADLX_FAIL;
    m_backend = backend;
    m_system = system;
    return ADLX_OK;
}

IADLXSystemPtr ADLXHelper::GetSystemServices() const
{
    return m_system;
}

ADLX_RESULT ADLXHelper::Terminate()
{
    if (!m_backend)
        return ADLX_OK;
    m_system.reset();
    std::shared_ptr<AdlxBackend> backend = std::move(m_backend);
    m_backend.reset();
    return backend->closeSession();
}

QString ADLXHelper::driverValue(const std::string &driverPath, const QString &valueName) const
{
    // Without a session, the process backend answers, so driver values can be read before
    // Initialize or after Terminate.
    std::shared_ptr<AdlxBackend> backend = m_backend ? m_backend : platform::adlxBackend();
    return backend->driverValue(driverPath, valueName);
}
