// Mouse requests (code 2).
#include "ORVANTA.h"

void ORVANTA::sectionMouse()
{
    sendInfoDictToQML.clear();
    sendInfoDictToQML.insert(QStringLiteral("runFunction"), requestInt(QStringLiteral("runFunction")));
    replyNotAvailable(2, "Mouse requests");
}
