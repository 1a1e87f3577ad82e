// Graphics-card lighting requests (code 1).
#include "ORVANTA.h"

void ORVANTA::sectionGpuLighting()
{
    replyNotAvailable(1, "Graphics-card lighting");
}
