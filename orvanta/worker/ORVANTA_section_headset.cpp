// Headset requests (code 3).
#include "ORVANTA.h"

void ORVANTA::sectionHeadset()
{
    // The headset class reads every key from its own copy of the request, so a
    // request the interface sends meanwhile never changes the one being served.
    devHeadphone.receiveDataFromQML(currentRequest());
    // Its reply replaces the previous one whole; only "Control" is added.
    sendInfoDictToQML = devHeadphone.run_Headphone_Settings(requestInt(QStringLiteral("runFunction")));
    sendReply(3);
    markRequestDone();
}
