#include "ZyphonApoService.h"
#include "platform/termination/FileSizeLimit.h"

int main(int argc, char **argv)
{
    // A state write past the file-size limit fails and is answered false;
    // it does not end the service.
    platform::keepRunningPastFileSizeLimit();
    return ZyphonService::serviceEntryPoint(argc, argv);
}
