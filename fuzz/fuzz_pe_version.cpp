// Version strings of Windows program files found on the desktop (games run
// through a compatibility layer): headers, sections, the resource tree and
// the version resource are all the file's own bytes.
#include "FuzzSupport.h"
#include "platform/foreground/PeVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::writeScratch("program.exe", data, size);
    for (const char *name : {"ProductName", "FileDescription", "CompanyName", "FileVersion"})
        platform::peVersionString(path, name);
    return 0;
}
