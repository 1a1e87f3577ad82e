#pragma once
// Values the service keeps for others to read (what a machine-wide registry
// value was): a text file of "name=value" lines, replaced atomically on every
// write so a reader never sees half a file, under a lock so concurrent writers
// lose nothing (platform/atomicfile).
#include <cstdint>
#include <map>
#include <string>

namespace svcstate {

class StateFile {
public:
    explicit StateFile(std::string path);

    const std::string &path() const { return m_path; }

    // All values; an empty map when the file is missing or unreadable.
    std::map<std::string, std::string> readAll() const;
    bool readUInt32(const std::string &name, uint32_t &value) const;

    // Creates the file (and its folder) when needed; false on any failure
    // (error() says why). A file that is there but cannot be read (past its
    // bound, not a plain file) is left as it is: a write never drops the
    // values it could not read.
    bool writeUInt32(const std::string &name, uint32_t value);
    bool write(const std::string &name, const std::string &value);
    const std::string &error() const { return m_error; }

private:
    std::string m_path;
    std::string m_error;
};

} // namespace svcstate
