#pragma once
// A process-wide service: the real implementation unless a test installed
// another one.
#include <QAtomicPointer>

namespace platform {

template <typename Interface, typename Real>
class Swappable {
public:
    Interface &get()
    {
        static Real real;
        Interface *installed = m_installed.loadAcquire();
        return installed ? *installed : real;
    }
    // nullptr restores the real implementation.
    void set(Interface *installed) { m_installed.storeRelease(installed); }

private:
    QAtomicPointer<Interface> m_installed;
};

} // namespace platform
