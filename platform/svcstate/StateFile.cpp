/*
 * Keeps name=value pairs in one text file. Reads parse the whole file on each call, while write
 * takes the file lock, rereads the file, changes one entry and replaces the file through
 * atomicfile while still holding that lock. Both use parse, so lines it skips (blank, '#', no '=',
 * empty name) are lost on the next write, and the rewritten lines come out sorted by name through
 * the std::map.
 */
#include "platform/svcstate/StateFile.h"

#include "platform/atomicfile/AtomicFile.h"
#include "platform/readfile/ReadFile.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace svcstate {
namespace {
bool makeParent(const std::string &path)
{
    // No slash, or only the root slash, leaves no folder to make.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    std::string dir = path.substr(0, slash);
    // Makes each prefix ending at a '/' or at the end: "/var/lib/svc/state" gives "/var",
    // "/var/lib", "/var/lib/svc".
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

bool validName(const std::string &name)
{
    if (name.empty())
        return false;
    // An '=' would move the split when read back, and a line break would start another entry.
    for (char c : name)
        if (c == '=' || c == '\n' || c == '\r')
            return false;
    return true;
}
} // namespace

StateFile::StateFile(std::string path) : m_path(std::move(path)) {}

namespace {
// A 1 MiB bound on what is read.
constexpr size_t kMaxStateBytes = 1 << 20;

std::map<std::string, std::string> parse(const std::string &text)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The split is at the first '=', so a value may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        // A later line with the same name overwrites an earlier one.
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}
} // namespace

std::map<std::string, std::string> StateFile::readAll() const
{
    // A few lines; a pipe, a device or a huge file at the name is not read.
    std::string text;
    std::string reason;
    // Any outcome but Read, a missing file included, gives an empty map.
    if (readfile::readRegular(m_path, kMaxStateBytes, text, reason) != readfile::Outcome::Read)
        return {};
    return parse(text);
}

bool StateFile::readUInt32(const std::string &name, uint32_t &value) const
{
    auto values = readAll();
    auto it = values.find(name);
    if (it == values.end() || it->second.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
    // errno catches ERANGE, *end rejects trailing text such as "12a", the bound rejects
    // "4294967296", and the '-' check catches the wrap strtoull does for negatives.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || it->second[0] == '-')
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool StateFile::writeUInt32(const std::string &name, uint32_t value)
{
    return write(name, std::to_string(value));
}

bool StateFile::write(const std::string &name, const std::string &value)
{
    m_error.clear();
    if (!validName(name) || value.find('\n') != std::string::npos || value.find('\r') != std::string::npos) {
        m_error = "not a name and value of one line each";
        return false;
    }
    if (!makeParent(m_path)) {
        m_error = "the folder of " + m_path + " cannot be made: " + std::strerror(errno);
        return false;
    }
    // The lock makes read-change-write whole against other writers.
    atomicfile::FileLock lock(m_path);
    if (!lock.held()) {
        m_error = lock.error();
        return false;
    }
    // What is there is kept: only a missing file starts empty.
    std::string before;
    std::string reason;
    // Only a missing file may start empty; any other failure leaves the file untouched.
    const readfile::Outcome read = readfile::readRegular(m_path, kMaxStateBytes, before, reason);
    if (read != readfile::Outcome::Read && read != readfile::Outcome::Missing) {
        m_error = "not written, " + m_path + " cannot be read " + reason + "; it is left as it is";
        return false;
    }
    auto values = parse(before);
    values[name] = value;
    std::ostringstream text;
    for (const auto &kv : values)
        text << kv.first << '=' << kv.second << '\n';
    // The lock is passed on so the replacement happens while it is still held.
    return atomicfile::replace(m_path, text.str(), 0644, true, m_error, nullptr, nullptr, &lock);
}

} // namespace svcstate
