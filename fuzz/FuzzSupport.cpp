/*
 * Makes a scratch folder on first use and keeps it for the life of the process. writeScratch
 * truncates a named file in that folder, writes the bytes and aborts if the write fails.
 */
#include "FuzzSupport.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fuzz {

namespace {
struct Scratch {
    std::string path;
    Scratch()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/orvanta-fuzz.XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the buffer must be writable. If no folder can
        // be made, nothing can run.
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing during exit.
        std::filesystem::remove_all(path, ec);
    }
};
} // namespace

const std::string &scratchDir()
{
    static Scratch scratch;
    return scratch.path;
}

std::string writeScratch(const std::string &name, const uint8_t *data, size_t size)
{
    const std::string path = scratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    out.close();
    FUZZ_CHECK(out.good());
    return path;
}

} // namespace fuzz
