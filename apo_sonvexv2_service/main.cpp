#include "ZyphonApoService.h"

int main(int argc, char **argv)
{
    return ZyphonService::serviceEntryPoint(argc, argv);
}
