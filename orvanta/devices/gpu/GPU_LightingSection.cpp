#include "GPU_LightingSection.h"

#include "DEV_GPU.h"

GpuSectionOutcome serveGpuLightingRequest(const QVariantMap &request, DEV_GPU &, int &, const QString &)
{
    GpuSectionOutcome out;
    out.reply = request;
    out.reply.insert(QStringLiteral("RESULTS"), -1);
    out.reply.insert(QStringLiteral("Control"), 1);
    return out;
}

void markGpuRequestDone(QVariantMap &request, const GpuSectionOutcome &outcome)
{
    if (outcome.selectedModeDone)
        request.insert(QStringLiteral("selectedMode"), -1);
    request.insert(QStringLiteral("Control"), -1);
}

QString gpuLastLightingStatePath(const QString &gpuFolder)
{
    return gpuFolder + QStringLiteral("/userControlData.json");
}

QString gpuFavoritesPath(const QString &gpuFolder)
{
    return gpuFolder + QStringLiteral("/userFavoriteData.json");
}
