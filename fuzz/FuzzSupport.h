#pragma once
// Helpers shared by the fuzz targets. Every target defines
// LLVMFuzzerTestOneInput; under clang it links libFuzzer, in the normal build
// it links replay_main.cpp, which feeds it each file of its corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A broken invariant is a crash for the fuzzer and a failed test for the replay.
#define FUZZ_CHECK(cond)                                                           \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

namespace fuzz {

// Reads the input front to back; past the end every read gives zeros.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16() { uint16_t lo = u8(); return uint16_t(lo | (u8() << 8)); }
    // Up to n bytes (fewer at the end).
    std::string bytes(size_t n)
    {
        n = std::min(n, m_size - m_pos);
        std::string out(reinterpret_cast<const char *>(m_data + m_pos), n);
        m_pos += n;
        return out;
    }
    std::string rest() { return bytes(m_size - m_pos); }
    size_t left() const { return m_size - m_pos; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A private folder for the file-based parsers, made once per process and
// removed at exit.
const std::string &scratchDir();
// Writes the bytes to scratchDir()/name and returns the path.
std::string writeScratch(const std::string &name, const uint8_t *data, size_t size);

} // namespace fuzz
