#pragma once
// SharedLibrary for Qt code: the same loader, its error as a QString
// (functionsOnFirstUse<Table, LibraryFunctions> for a table of functions).
#include <QString>

#include "platform/libload/SharedLibrary.h"

namespace platform {

class LibraryFunctions {
public:
    // name without "lib" and ".so", as for SharedLibrary
    LibraryFunctions(const QString &name, int version) : m_lib(name.toStdString(), version) {}

    template <typename F>
    void get(const char *function, F &slot)
    {
        m_lib.get(function, slot);
    }

    void fail(const QString &why) { m_lib.fail(why.toStdString()); }

    // Empty while every step went through; the library stays loaded.
    QString error() const { return QString::fromStdString(m_lib.error()); }

private:
    SharedLibrary m_lib;
};

} // namespace platform
