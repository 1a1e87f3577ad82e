#pragma once
// A library loaded on first use instead of at start, and the table of its
// functions the caller needs. Once one step fails the rest are skipped and
// error() says why: the library, or the function it lacks.
#include <QLibrary>
#include <QString>

namespace platform {

class LibraryFunctions {
public:
    // name without "lib" and ".so", as QLibrary takes it
    LibraryFunctions(const QString &name, int version) : m_name(QStringLiteral("lib") + name), m_lib(name, version)
    {
        if (!m_lib.load())
            m_error = QStringLiteral("cannot load ") + m_name + QStringLiteral(": ") + m_lib.errorString();
    }

    template <typename F>
    void get(const char *function, F &slot)
    {
        slot = m_error.isEmpty() ? reinterpret_cast<F>(m_lib.resolve(function)) : nullptr;
        if (!slot && m_error.isEmpty())
            m_error = m_name + QStringLiteral(" lacks a function it needs: ") + QLatin1String(function);
    }

    // Empty while every step went through. The library stays loaded for the
    // program's life: QLibrary does not unload it when this goes.
    const QString &error() const { return m_error; }

private:
    QString m_name;
    QLibrary m_lib;
    QString m_error;
};

} // namespace platform
