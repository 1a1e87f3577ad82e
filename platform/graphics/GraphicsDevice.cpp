/*
 * Reports whether the device folder holds "nvidiactl" or a "dri" entry starting "renderD". It also
 * gives the log text for when neither is found.
 */
#include "platform/graphics/GraphicsDevice.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace platform {

bool hasGraphicsRenderDevice(const std::string &devRoot)
{
    if (::access((devRoot + "/nvidiactl").c_str(), F_OK) == 0)
        return true;
    DIR *dri = ::opendir((devRoot + "/dri").c_str());
    if (!dri)
        return false;
    bool found = false;
    while (const dirent *e = ::readdir(dri)) {
        // This is a prefix match on 7 bytes, so "renderD128" counts and "card0" does not.
        if (std::strncmp(e->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dri);
    return found;
}

const char *noGraphicsDeviceReason()
{
    return "there is no graphics device (no render node in /dev/dri)";
}

} // namespace platform
