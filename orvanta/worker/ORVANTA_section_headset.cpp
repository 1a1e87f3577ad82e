// Headset requests (code 3).
#include "ORVANTA.h"

#include <QDebug>

void ORVANTA::sectionHeadset()
{
    qDebug() << "run() ORVANTA for Headphone";
    replyNotAvailable(3, "Headset requests");
}
