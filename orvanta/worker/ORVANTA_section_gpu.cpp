// Graphics-card lighting requests (code 1).
#include "ORVANTA.h"

#include "devices/gpu/GPU_LightingSection.h"

void ORVANTA::sectionGpuLighting()
{
    const QString gpuFolder = appDataPath + QStringLiteral("/GPU");
    const GpuSectionOutcome outcome =
        serveGpuLightingRequest(currentRequest(), devGPU, favoriteListPending, gpuFolder);
    // The reply is the request as received plus the results; nothing of
    // earlier replies rides along.
    sendInfoDictToQML = outcome.reply;
    if (outcome.selectedModeDone)
        setRequestValue(QStringLiteral("selectedMode"), -1);
    sendReply(1);
    markRequestDone();
}
