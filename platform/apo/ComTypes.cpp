/*
 * Implements GUID formatting and the string and memory helpers on top of malloc and free. A string
 * block keeps its length in a header just before the characters, so freeing and measuring step
 * back from the pointer that was handed out.
 */
#include "platform/apo/ComTypes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::string guidToString(const GUID &g)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buffer;
}

// A string is stored behind its length, as the callers' free function expects.
BSTR SysAllocStringLen(const OLECHAR *text, uint32_t length)
{
    // Room for two 32-bit header words, the characters and a terminator; only the second header
    // word holds the length. For example, length 3 takes 8 header bytes plus 4 wide characters.
    void *block = std::malloc(sizeof(uint32_t) * 2 + (static_cast<size_t>(length) + 1) * sizeof(OLECHAR));
    if (!block)
        return nullptr;
    auto *header = static_cast<uint32_t *>(block);
    header[1] = length;
    BSTR result = reinterpret_cast<BSTR>(header + 2);
    // Null text with a non-zero length gives a zero-filled string of that length rather than
    // failing.
    if (text && length)
        std::wmemcpy(result, text, length);
    else if (length)
        std::wmemset(result, 0, length);
    result[length] = 0;
    return result;
}

BSTR SysAllocString(const OLECHAR *text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<uint32_t>(std::wcslen(text)));
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<uint32_t *>(text) - 2);
}

uint32_t SysStringLen(BSTR text)
{
    return text ? (reinterpret_cast<uint32_t *>(text) - 2)[1] : 0;
}

// A zero-byte request still gets a real block, so a null return can only mean the allocation
// failed.
void *CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void *memory) { std::free(memory); }
