#pragma once
// A library loaded on first use instead of at start, and the table of its
// functions the caller needs. Once one step fails the rest are skipped and
// error() says why: the library, or the function it lacks. No Qt: the X11
// layers use it as well as the Qt ones (LibraryFunctions.h).
#include <dlfcn.h>

#include <string>

namespace platform {

class SharedLibrary {
public:
    // name without "lib" and ".so", and the major version: ("Xtst", 6)
    SharedLibrary(const std::string &name, int version) : m_name("lib" + name)
    {
        const std::string file = m_name + ".so." + std::to_string(version);
        m_handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!m_handle) {
            const char *why = dlerror();
            m_error = "cannot load " + m_name + ": " + (why ? why : "unknown error");
        }
    }

    template <typename F>
    void get(const char *function, F &slot)
    {
        slot = m_error.empty() ? reinterpret_cast<F>(dlsym(m_handle, function)) : nullptr;
        if (!slot && m_error.empty())
            m_error = m_name + " lacks a function it needs: " + function;
    }

    // A step of the caller's own after the functions (a start-up call) failed.
    void fail(const std::string &why)
    {
        if (m_error.empty())
            m_error = why;
    }

    // Empty while every step went through. The library stays loaded for the
    // program's life: the functions taken from it may be called at any time.
    const std::string &error() const { return m_error; }

private:
    std::string m_name;
    void *m_handle = nullptr;
    std::string m_error;
};

// The table of functions a caller takes from a library loaded on first use
// (Library: SharedLibrary, or LibraryFunctions in Qt code). The first call
// loads the library and `take(lib, table)` gets each function (and may add
// a step of its own); the table's `error` then says why the library, a
// function or that step failed, empty when none did. Every later call gives
// the same table. Each caller passes a lambda of its own, so each table is
// loaded once and apart from the others.
template <typename Table, typename Library = SharedLibrary, typename Name, typename Take>
const Table &functionsOnFirstUse(const Name &name, int version, Take take)
{
    static const Table table = [&] {
        Table t;
        Library lib(name, version);
        take(lib, t);
        t.error = lib.error();
        return t;
    }();
    return table;
}

} // namespace platform
