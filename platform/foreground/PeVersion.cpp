#include "PeVersion.h"

#include "platform/readfile/ReadFile.h"
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

class Reader {
public:
    // A program file of another user's process: only a plain file, opened
    // without waiting on whatever its name holds now.
    explicit Reader(const std::string &path)
    {
        readfile::Outcome outcome;
        std::string reason;
        fd = readfile::openRegular(path, outcome, reason);
    }
    ~Reader()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    bool ok() { return fd >= 0; }
    bool read(uint64_t offset, void *out, size_t size)
    {
        size_t have = 0;
        while (have < size) {
            const ssize_t n = ::pread(fd, static_cast<char *>(out) + have, size - have, off_t(offset + have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            have += size_t(n);
        }
        return true;
    }
    bool u16(uint64_t offset, uint16_t &v)
    {
        unsigned char b[2];
        if (!read(offset, b, 2))
            return false;
        v = uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    bool u32(uint64_t offset, uint32_t &v)
    {
        unsigned char b[4];
        if (!read(offset, b, 4))
            return false;
        v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        return true;
    }

private:
    int fd = -1;
};

struct Section {
    uint32_t va, size, raw, rawSize;
};

bool rvaToOffset(const std::vector<Section> &sections, uint32_t rva, uint64_t &offset)
{
    for (const Section &s : sections) {
        const uint32_t extent = s.size > s.rawSize ? s.size : s.rawSize;
        if (rva >= s.va && rva < s.va + extent) {
            offset = uint64_t(s.raw) + (rva - s.va);
            return true;
        }
    }
    return false;
}

// First entry of a resource directory, or the entry with the given id.
bool dirEntry(Reader &r, uint64_t resBase, uint32_t dirOffset, int wantId, uint32_t &target, bool &isDir)
{
    uint16_t named = 0, ids = 0;
    if (!r.u16(resBase + dirOffset + 12, named) || !r.u16(resBase + dirOffset + 14, ids))
        return false;
    const uint32_t count = uint32_t(named) + ids;
    for (uint32_t i = 0; i < count && i < 4096; ++i) {
        uint32_t nameId = 0, data = 0;
        const uint64_t e = resBase + dirOffset + 16 + uint64_t(i) * 8;
        if (!r.u32(e, nameId) || !r.u32(e + 4, data))
            return false;
        if (wantId >= 0 && ((nameId & 0x80000000u) || int(nameId) != wantId))
            continue;
        isDir = (data & 0x80000000u) != 0;
        target = data & 0x7fffffffu;
        return true;
    }
    return false;
}

std::string utf16ToUtf8(const std::vector<uint16_t> &w)
{
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One block of the version data: length, value length, type, key.
struct Block {
    size_t start = 0, end = 0;
    uint16_t valueLength = 0, type = 0;
    std::string key;
    size_t value = 0;     // offset of the value
    size_t children = 0;  // offset of the first child
};

size_t align4(size_t v) { return (v + 3) & ~size_t(3); }

bool parseBlock(const std::vector<unsigned char> &d, size_t at, size_t limit, Block &b)
{
    if (at + 6 > limit)
        return false;
    const uint16_t length = uint16_t(d[at] | (d[at + 1] << 8));
    if (length < 6 || at + length > limit)
        return false;
    b.start = at;
    b.end = at + length;
    b.valueLength = uint16_t(d[at + 2] | (d[at + 3] << 8));
    b.type = uint16_t(d[at + 4] | (d[at + 5] << 8));
    std::vector<uint16_t> key;
    size_t p = at + 6;
    for (; p + 1 < b.end; p += 2) {
        const uint16_t c = uint16_t(d[p] | (d[p + 1] << 8));
        if (c == 0)
            break;
        key.push_back(c);
    }
    b.key = utf16ToUtf8(key);
    b.value = align4(p + 2);
    const size_t valueBytes = b.type == 1 ? size_t(b.valueLength) * 2 : b.valueLength;
    b.children = align4(b.value + valueBytes);
    if (b.value > b.end)
        b.value = b.end;
    if (b.children > b.end)
        b.children = b.end;
    return true;
}

std::vector<Block> childrenOf(const std::vector<unsigned char> &d, const Block &parent)
{
    std::vector<Block> out;
    size_t p = parent.children;
    while (p < parent.end && out.size() < 1024) {
        Block c;
        if (!parseBlock(d, p, parent.end, c))
            break;
        out.push_back(c);
        p = align4(c.end);
    }
    return out;
}

bool equalsNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool versionResource(const std::string &path, std::vector<unsigned char> &data)
{
    // Only plain files: opening a pipe or a device named by another
    // process's command line could block the caller for good.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    Reader r(path);
    if (!r.ok())
        return false;
    uint16_t mz = 0;
    uint32_t peOffset = 0, sig = 0;
    if (!r.u16(0, mz) || mz != 0x5A4D || !r.u32(0x3C, peOffset) || !r.u32(peOffset, sig) || sig != 0x00004550)
        return false;
    uint16_t sectionCount = 0, optSize = 0, magic = 0;
    if (!r.u16(peOffset + 6, sectionCount) || !r.u16(peOffset + 20, optSize))
        return false;
    const uint64_t opt = uint64_t(peOffset) + 24;
    if (!r.u16(opt, magic))
        return false;
    const uint64_t dirs = magic == 0x20b ? opt + 112 : opt + 96;
    uint32_t dirCount = 0;
    if (!r.u32(magic == 0x20b ? opt + 108 : opt + 92, dirCount) || dirCount < 3)
        return false;
    uint32_t resRva = 0, resSize = 0;
    if (!r.u32(dirs + 2 * 8, resRva) || !r.u32(dirs + 2 * 8 + 4, resSize) || resRva == 0)
        return false;
    std::vector<Section> sections;
    const uint64_t sectionTable = opt + optSize;
    for (uint16_t i = 0; i < sectionCount && i < 96; ++i) {
        Section s{};
        const uint64_t h = sectionTable + uint64_t(i) * 40;
        if (!r.u32(h + 8, s.size) || !r.u32(h + 12, s.va) || !r.u32(h + 16, s.rawSize) || !r.u32(h + 20, s.raw))
            return false;
        sections.push_back(s);
    }
    uint64_t resBase = 0;
    if (!rvaToOffset(sections, resRva, resBase))
        return false;
    uint32_t target = 0;
    bool isDir = false;
    if (!dirEntry(r, resBase, 0, 16, target, isDir) || !isDir)  // RT_VERSION
        return false;
    if (!dirEntry(r, resBase, target, -1, target, isDir) || !isDir)
        return false;
    if (!dirEntry(r, resBase, target, -1, target, isDir) || isDir)
        return false;
    uint32_t dataRva = 0, dataSize = 0;
    if (!r.u32(resBase + target, dataRva) || !r.u32(resBase + target + 4, dataSize))
        return false;
    if (dataSize == 0 || dataSize > 1024 * 1024)
        return false;
    uint64_t dataOffset = 0;
    if (!rvaToOffset(sections, dataRva, dataOffset))
        return false;
    data.resize(dataSize);
    return r.read(dataOffset, data.data(), dataSize);
}

char hexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }

} // namespace

std::string peVersionString(const std::string &path, const std::string &name)
{
    std::vector<unsigned char> d;
    if (!versionResource(path, d))
        return std::string();
    Block root;
    if (!parseBlock(d, 0, d.size(), root) || root.key != "VS_VERSION_INFO")
        return std::string();
    const std::vector<Block> top = childrenOf(d, root);
    // The first translation: language and code page.
    std::string table;
    for (const Block &b : top) {
        if (b.key != "VarFileInfo")
            continue;
        for (const Block &v : childrenOf(d, b)) {
            if (v.key == "Translation" && v.value + 4 <= v.end) {
                const unsigned lang = d[v.value] | (d[v.value + 1] << 8);
                const unsigned cp = d[v.value + 2] | (d[v.value + 3] << 8);
                for (int shift = 12; shift >= 0; shift -= 4)
                    table += hexDigit(lang >> shift);
                for (int shift = 12; shift >= 0; shift -= 4)
                    table += hexDigit(cp >> shift);
            }
        }
    }
    if (table.empty())
        return std::string();
    for (const Block &b : top) {
        if (b.key != "StringFileInfo")
            continue;
        for (const Block &t : childrenOf(d, b)) {
            if (!equalsNoCase(t.key, table))
                continue;
            for (const Block &s : childrenOf(d, t)) {
                if (s.key != name)
                    continue;
                std::vector<uint16_t> w;
                for (size_t p = s.value; p + 1 < s.end; p += 2) {
                    const uint16_t c = uint16_t(d[p] | (d[p + 1] << 8));
                    if (c == 0)
                        break;
                    w.push_back(c);
                }
                return utf16ToUtf8(w);
            }
        }
    }
    return std::string();
}

} // namespace platform
