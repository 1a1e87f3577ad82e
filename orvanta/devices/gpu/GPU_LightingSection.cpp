#include "GPU_LightingSection.h"

#include "DEV_GPU.h"
#include "util/ChangeStep.h"
#include "util/utility.h"

#include <QDebug>

namespace {
int intOf(const QVariantMap &m, const char *key)
{
    return m.value(QLatin1String(key)).toInt();
}

const QString kCardKey = QStringLiteral("gpuKey");

// A record's card index, or -1 when it names none.
int recordCard(const QVariantMap &m)
{
    bool ok = false;
    const int index = m.value(QStringLiteral("gpuIndex")).toInt(&ok);
    return ok && index >= 0 ? index : -1;
}

bool namesACard(const QVariantMap &m)
{
    return !m.value(kCardKey).toString().isEmpty() || recordCard(m) >= 0;
}

// Two records of the same card: by the card's key, which follows the card
// wherever it is listed; by the index only for a record from before keys.
bool sameCard(const QVariantMap &a, const QVariantMap &b)
{
    const QString ka = a.value(kCardKey).toString(), kb = b.value(kCardKey).toString();
    if (!ka.isEmpty() && !kb.isEmpty())
        return ka == kb;
    return recordCard(a) >= 0 && recordCard(a) == recordCard(b);
}

QVariantMap gpuCardRecord(const QList<QVariantMap> &records, const QVariantMap &card)
{
    for (const QVariantMap &m : records)
        if (sameCard(m, card))
            return m;
    return QVariantMap();
}

QList<QVariantMap> gpuCardRecords(const QVariantMap &last, const QList<QVariantMap> &before)
{
    // A hand-edited file must not grow the list without end.
    constexpr int kMaxCards = 16;
    QList<QVariantMap> out{last};
    for (const QVariantMap &m : before) {
        if (out.size() >= kMaxCards)
            break;
        if (!namesACard(m))
            continue;
        bool seen = false;
        for (const QVariantMap &o : qAsConst(out))
            seen = seen || sameCard(o, m);
        if (!seen)
            out << m;
    }
    return out;
}

void logOutcome(int result)
{
    if (result == 1)
        qDebug() << "SUCCESS: Operation was successful!";
    else
        qWarning() << "ERROR: Operation failed.";
}
void refuse(QVariantMap &reply, const QString &why)
{
    qWarning().noquote() << why;
    reply.insert(QStringLiteral("Refused"), why);
}

// Every answer to an add or a removal carries the list the file holds
// afterwards, so the page shows what was stored, whatever happened.
void putFavourites(DEV_GPU &gpu, QVariantMap &reply, const QString &favoritesPath)
{
    reply.insert(QStringLiteral("GPU_favoriteList"), gpu.getUserFavoriteInfo(favoritesPath));
}

int addFavourite(DEV_GPU &gpu, const QString &favoritesPath, QVariantMap &reply)
{
    // The page shows no more than this many: one past it would be stored
    // where no one can see, choose or delete it.
    const int stored = gpu.getUserFavoriteInfo(favoritesPath).size();
    int result = -1;
    if (stored >= kMaxGpuFavorites)
        refuse(reply, QStringLiteral("There are already %1 favourites: the new one was not added.").arg(stored));
    else if (gpu.addNewUserFavorite(favoritesPath, reply))
        result = 1;
    else
        refuse(reply, QStringLiteral("The favourite could not be saved: the data folder cannot be written."));
    putFavourites(gpu, reply, favoritesPath);
    return result;
}

int removeFavourite(DEV_GPU &gpu, const QString &favoritesPath, int index, const QVariantMap &request,
                    QVariantMap &reply)
{
    // The page names the favourite it showed at that place: a file changed
    // since (by hand, by another window) must not lose another one.
    const QVariantList list = gpu.getUserFavoriteInfo(favoritesPath);
    const QString name = request.value(QStringLiteral("favoriteName")).toString();
    int result = -1;
    if (!fileExists(favoritesPath))
        result = 1;  // nothing stored, so nothing left to delete
    else if (index < 0 || index >= list.size()
        || (request.contains(QStringLiteral("favoriteName"))
            && list.at(index).toMap().value(QStringLiteral("name")).toString() != name))
        refuse(reply, QStringLiteral("The favourite \"%1\" is no longer stored there: nothing was deleted.").arg(name));
    else if (gpu.removeUserFavoriteIndex(favoritesPath, index))
        result = 1;
    else
        refuse(reply, QStringLiteral("The favourite could not be deleted: the data folder cannot be written."));
    putFavourites(gpu, reply, favoritesPath);
    return result;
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

// Writes one effect (1 to 8) to the card: the requests and the start's
// putting back of the stored look go through here.
static int writeCardEffect(DEV_GPU &gpu, int effect, int gpuIndex, int brightness, int speed, int r, int g, int b)
{
    switch (effect) {
    case 1:
        qDebug() << "========================= singleColor mode =========================";
        return gpu.click_singleColor(gpuIndex, brightness, speed, r, g, b);
    case 2:
        qDebug() << "========================= meteor mode =============================";
        return gpu.click_meteor(gpuIndex, brightness, speed, r, g, b);
    case 3:
        qDebug() << "========================= breathing mode =========================";
        return gpu.click_breathing(gpuIndex, brightness, speed, r, g, b);
    case 4:
        qDebug() << "========================= ripple mode ===========================";
        return gpu.click_ripple(gpuIndex, brightness, speed, r, g, b);
    case 5:
        qDebug() << "========================= doubleBlink mode ======================";
        return gpu.click_doubleBlink(gpuIndex, brightness, speed, r, g, b);
    case 6:
        qDebug() << "========================= Blink mode ===========================";
        return gpu.click_blink(gpuIndex, brightness, speed, r, g, b);
    case 7:
        qDebug() << "========================= ColorShift mode ======================";
        return gpu.click_colorShift(gpuIndex, brightness, speed, r, g, b);
    case 8:
        qDebug() << "========================= sevenColors mode =====================";
        return gpu.click_sevenColors(gpuIndex, brightness, speed, r, g, b);
    default:
        return -1;
    }
}

// The card dark and out of sync: on a card whose sync has a register of its
// own, the off write leaves sync on, and the card would follow the board
// while the page and the file say off.
static int writeCardOff(DEV_GPU &gpu, int gpuIndex, int brightness, int speed, int r, int g, int b)
{
    int result = gpu.click_turnOnOff(gpuIndex, brightness, speed, r, g, b, 0);
    if (result == 1 && !gpu.effectEndsSync(gpuIndex))
        result = gpu.sync_MotherBoard_State_Off(gpuIndex);
    return result;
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
    // The card's own name goes into the record; the page's index only says
    // where it is listed in this run.
    reply.remove(kCardKey);
    const QString cardKey = gpu.cardKey(gpuIndex);
    const int requestedMode = intOf(request, "selectedMode");
    if (!cardKey.isEmpty() && requestedMode >= 1 && requestedMode <= 10)
        reply.insert(kCardKey, cardKey);

    const int selectedMode = intOf(request, "selectedMode");
    const int onOff = intOf(request, "on_off");
    const int brightness = intOf(request, "brightness_value");
    const int speed = intOf(request, "speed_value");
    const int r = intOf(request, "r_color");
    const int g = intOf(request, "g_color");
    const int b = intOf(request, "b_color");

    // Sync on with the lighting off would run the off switch in its place:
    // nothing of Sync is written, so nothing of it is answered or stored.
    const bool syncWhileOff = onOff == 0 && selectedMode == 9;
    if (syncWhileOff) {
        refuse(reply, QStringLiteral("The card's lighting is off: switch it on before turning on Sync."));
        reply.insert(QStringLiteral("SyncMotherboard"), 0);
        out.selectedModeDone = true;
    } else if (onOff == 0) {
        qDebug() << "========================= On Off mode =========================";
        result = writeCardOff(gpu, gpuIndex, brightness, speed, r, g, b);
        // Off ends sync on every card type: the record says so too.
        if (result == 1)
            reply.insert(QStringLiteral("SyncMotherboard"), 0);
        logOutcome(result);
        out.selectedModeDone = true;
    } else {
        out.selectedModeDone = selectedMode >= 1 && selectedMode <= 15 && selectedMode != 13;
        switch (selectedMode) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
            result = writeCardEffect(gpu, selectedMode, gpuIndex, brightness, speed, r, g, b);
            break;
        case 9:
            qDebug() << "========================= Start Sync Motherboard =========================== ON";
            result = gpu.sync_MotherBoard_State_On(gpuIndex);
            // What the card has now: a refused switch left it as it was.
            reply.insert(QStringLiteral("SyncMotherboard"), result == 1 ? 1 : 0);
            break;
        case 10:
            qDebug() << "========================= Off Sync Motherboard ============================ OFF";
            result = gpu.sync_MotherBoard_State_Off(gpuIndex);
            reply.insert(QStringLiteral("SyncMotherboard"), result == 1 ? 0 : 1);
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
            result = addFavourite(gpu, favoritesPath, reply);
            break;
        case 14:
            result = removeFavourite(gpu, favoritesPath, gpuIndex, request, reply);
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

    // A lighting change is the card's registers, then the record the next
    // start shows: one the card did not take is not stored; one the file
    // could not keep stays on the card, and the page hears it is not kept.
    if (selectedMode >= 1 && selectedMode <= 10 && !syncWhileOff) {
        const auto store = [&] {
            qDebug() << "======================== Update or Save Data ==========================";
            // Replaced whole by the writer: a failed write keeps the last state.
            const QString statePath = gpuLastLightingStatePath(gpuFolder);
            QVariantMap state = reply;
            const QList<QVariantMap> before = readJsonArrayFile(statePath);
            if (selectedMode == 9 || selectedMode == 10) {
                // Sync changes only the sync register: the card keeps its effect,
                // and so does the stored state (else a restart would show none).
                // Only the same card's record: another card's effect must not
                // become this card's stored state, nor this sync that card's.
                const QVariantMap own = gpuCardRecord(before, reply);
                const int effect = own.isEmpty() ? -1 : intOf(own, "selectedMode");
                if (effect >= 1 && effect <= 8) {
                    state = own;
                    state.insert(QStringLiteral("RESULTS"), 1);
                    state.insert(QStringLiteral("gpuIndex"), gpuIndex);
                    if (!cardKey.isEmpty())
                        state.insert(kCardKey, cardKey);
                }
                state.insert(QStringLiteral("SyncMotherboard"), selectedMode == 9 ? 1 : 0);
            }
            // The last request first; after it the last record of every other
            // card, so a card left off is still known off after a restart.
            return writeJsonArrayFile(gpuCardRecords(state, before), statePath);
        };
        const ChangeOutcome change = applyChange({[result] { return result == 1; }, store, {}});
        if (change.held == ChangeHeld::NotApplied && !change.fileFailed)
            qWarning() << "The card did not take the lighting request: its stored lighting is kept";
        if (change.held != ChangeHeld::Kept || result == 1)
            putChangeHeld(reply, change, QStringLiteral("The lighting"));
    }

    reply.insert(QStringLiteral("Control"), 1);
    return out;
}

QList<QVariantMap> gpuStoredCardRecords(const QString &gpuFolder, const DEV_GPU &gpu)
{
    const QString statePath = gpuLastLightingStatePath(gpuFolder);
    if (!fileExists(statePath))
        return {};
    bool whole = false;
    QList<QVariantMap> records = readJsonArrayFile(statePath, &whole);
    bool named = false;
    for (QVariantMap &record : records) {
        const QString key = record.value(kCardKey).toString();
        if (!key.isEmpty()) {
            // Where the card is listed now; -1 while it is not there.
            record.insert(QStringLiteral("gpuIndex"), gpu.indexOfCardKey(key));
            continue;
        }
        // A record from before keys names the card by its place then: the
        // card at that place now is the best guess, named from here on.
        const QString now = gpu.cardKey(recordCard(record));
        if (!now.isEmpty()) {
            record.insert(kCardKey, now);
            named = true;
        }
    }
    if (named && !writeJsonArrayFile(records, statePath, whole))
        qWarning() << "The lighting records could not be given their cards' names; they are read by position again";
    return records;
}

void markGpuRequestDone(QVariantMap &request, const GpuSectionOutcome &outcome)
{
    if (outcome.selectedModeDone)
        request.insert(QStringLiteral("selectedMode"), -1);
    request.insert(QStringLiteral("Control"), -1);
}

void putStoredCardLooksBack(const QList<QVariantMap> &records, DEV_GPU &gpu)
{
    QList<int> done;
    for (const QVariantMap &record : records) {
        // A record that names no card listed now puts nothing on any card.
        const int index = recordCard(record);
        if (index < 0 || done.contains(index))
            continue;
        done << index;
        const int brightness = intOf(record, "brightness_value");
        const int speed = intOf(record, "speed_value");
        const int r = intOf(record, "r_color");
        const int g = intOf(record, "g_color");
        const int b = intOf(record, "b_color");
        int result = 1;
        if (record.contains(QStringLiteral("on_off")) && intOf(record, "on_off") == 0) {
            result = writeCardOff(gpu, index, brightness, speed, r, g, b);
        } else {
            const int effect = intOf(record, "selectedMode");
            const bool effectWritten = effect >= 1 && effect <= 8;
            if (effectWritten)
                result = writeCardEffect(gpu, effect, index, brightness, speed, r, g, b);
            // Sync as the record says, both ways: a sync switched on but not
            // kept is still on the card where the effect does not end it.
            if (result == 1 && intOf(record, "SyncMotherboard") == 1)
                result = gpu.sync_MotherBoard_State_On(index);
            else if (result == 1 && !(effectWritten && gpu.effectEndsSync(index)))
                result = gpu.sync_MotherBoard_State_Off(index);
        }
        if (result != 1)
            qWarning() << "Card" << index << "did not take its stored lighting back at the start";
    }
}
