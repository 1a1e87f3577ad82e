#include "GPU_LightingSection.h"

#include "DEV_GPU.h"
#include "util/utility.h"

#include <QDebug>

namespace {
int intOf(const QVariantMap &m, const char *key)
{
    return m.value(QLatin1String(key)).toInt();
}

void logOutcome(int result)
{
    if (result == 1)
        qDebug() << "SUCCESS: Operation was successful!";
    else
        qWarning() << "ERROR: Operation failed.";
}
} // namespace

QString gpuLastLightingStatePath(const QString &gpuFolder)
{
    return gpuFolder + QStringLiteral("/userControlData.json");
}

QString gpuFavoritesPath(const QString &gpuFolder)
{
    return gpuFolder + QStringLiteral("/userFavoriteData.json");
}

GpuSectionOutcome serveGpuLightingRequest(const QVariantMap &request, DEV_GPU &gpu, int &favoriteListPending,
                                          const QString &gpuFolder)
{
    qDebug() << "run() ORVANTA for GPU";
    ensureDirectory(gpuFolder);
    const QString favoritesPath = gpuFavoritesPath(gpuFolder);

    const int gpuIndex = intOf(request, "gpuIndex");
    if (gpuIndex >= 0)
        qDebug() << "gpuIndex: " << gpuIndex;

    GpuSectionOutcome out;
    int result = -1;
    out.reply = request;
    QVariantMap &reply = out.reply;

    const int selectedMode = intOf(request, "selectedMode");
    const int onOff = intOf(request, "on_off");
    const int brightness = intOf(request, "brightness_value");
    const int speed = intOf(request, "speed_value");
    const int r = intOf(request, "r_color");
    const int g = intOf(request, "g_color");
    const int b = intOf(request, "b_color");

    if (onOff == 0) {
        qDebug() << "========================= On Off mode =========================";
        result = gpu.click_turnOnOff(gpuIndex, brightness, speed, r, g, b, onOff);
        logOutcome(result);
        out.selectedModeDone = true;
    } else {
        out.selectedModeDone = selectedMode >= 1 && selectedMode <= 15 && selectedMode != 13;
        switch (selectedMode) {
        case 1:
            qDebug() << "========================= singleColor mode =========================";
            result = gpu.click_singleColor(gpuIndex, brightness, speed, r, g, b);
            break;
        case 2:
            qDebug() << "========================= meteor mode =============================";
            result = gpu.click_meteor(gpuIndex, brightness, speed, r, g, b);
            break;
        case 3:
            qDebug() << "========================= breathing mode =========================";
            result = gpu.click_breathing(gpuIndex, brightness, speed, r, g, b);
            break;
        case 4:
            qDebug() << "========================= ripple mode ===========================";
            result = gpu.click_ripple(gpuIndex, brightness, speed, r, g, b);
            break;
        case 5:
            qDebug() << "========================= doubleBlink mode ======================";
            result = gpu.click_doubleBlink(gpuIndex, brightness, speed, r, g, b);
            break;
        case 6:
            qDebug() << "========================= Blink mode ===========================";
            result = gpu.click_blink(gpuIndex, brightness, speed, r, g, b);
            break;
        case 7:
            qDebug() << "========================= ColorShift mode ======================";
            result = gpu.click_colorShift(gpuIndex, brightness, speed, r, g, b);
            break;
        case 8:
            qDebug() << "========================= sevenColors mode =====================";
            result = gpu.click_sevenColors(gpuIndex, brightness, speed, r, g, b);
            break;
        case 9:
            qDebug() << "========================= Start Sync Motherboard =========================== ON";
            result = gpu.sync_MotherBoard_State_On(gpuIndex);
            if (result == 1)
                reply.insert(QStringLiteral("SyncMotherboard"), 1);
            break;
        case 10:
            qDebug() << "========================= Off Sync Motherboard ============================ OFF";
            result = gpu.sync_MotherBoard_State_Off(gpuIndex);
            if (result == 1)
                reply.insert(QStringLiteral("SyncMotherboard"), 0);
            break;
        case 11:
            qDebug() << "========================= get devices info  ============================";
            gpu.get_GPUDevicesInfo();
            result = 1;
            break;
        case 12:
            qDebug() << "========================= realtime getGPU Information  =======================";
            result = 1;
            break;
        case 13:
            // A favourite that was not stored is answered as a failure.
            result = gpu.addNewUserFavorite(favoritesPath, reply) ? 1 : -1;
            break;
        case 14:
            result = gpu.removeUserFavoriteIndex(favoritesPath, gpuIndex) ? 1 : -1;
            break;
        case 15:
            if (favoriteListPending == 1) {
                const QVariantList list = gpu.getUserFavoriteInfo(favoritesPath);
                favoriteListPending = 0;
                reply.insert(QStringLiteral("selectedMode"), 15);
                reply.insert(QStringLiteral("GPU_favoriteList"), list);
            }
            result = 1;
            break;
        default:
            break;
        }
        if (selectedMode >= 1 && selectedMode <= 10)
            logOutcome(result);
    }

    gpu.Destroy_ADLX();

    reply.insert(QStringLiteral("RESULTS"), (selectedMode >= 0 && selectedMode <= 16) ? result : 1);

    if (selectedMode >= 1 && selectedMode <= 10) {
        qDebug() << "======================== Update or Save Data ==========================";
        // Replaced whole by the writer: a failed write keeps the last state.
        const QString statePath = gpuLastLightingStatePath(gpuFolder);
        QVariantMap state = reply;
        if (selectedMode == 9 || selectedMode == 10) {
            // Sync changes only the sync register: the card keeps its effect,
            // and so does the stored state (else a restart would show none).
            // Only the same card's record: another card's effect must not
            // become this card's stored state, nor this sync that card's.
            const QList<QVariantMap> before = readJsonArrayFile(statePath);
            const int effect = before.isEmpty() ? -1 : intOf(before.first(), "selectedMode");
            if (effect >= 1 && effect <= 8 && intOf(before.first(), "gpuIndex") == gpuIndex) {
                state = before.first();
                if (result == 1)
                    state.insert(QStringLiteral("SyncMotherboard"), selectedMode == 9 ? 1 : 0);
                state.insert(QStringLiteral("RESULTS"), reply.value(QStringLiteral("RESULTS")));
            }
        }
        writeJsonArrayFile(QList<QVariantMap>() << state, statePath);
    }

    reply.insert(QStringLiteral("Control"), 1);
    return out;
}

void markGpuRequestDone(QVariantMap &request, const GpuSectionOutcome &outcome)
{
    if (outcome.selectedModeDone)
        request.insert(QStringLiteral("selectedMode"), -1);
    request.insert(QStringLiteral("Control"), -1);
}
