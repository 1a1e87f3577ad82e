// The control centre's own data files as they lie on disk (a user, another
// program or a broken disk may have written them): the JSON object and array
// files, the game map (read, written, read again: the same map) and the
// operating-mode XML of the headset configuration.
//
// Input byte 0 picks the reader; the rest is the file.
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "util/utility.h"
#include "input/GameInfo.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {


QJsonObject asJson(const QMap<QString, GameInfo> &map)
{
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it)
        o.insert(it.key(), it.value().toJson());
    return o;
}

} // namespace

FUZZ_QT_APPLICATION_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // A fresh folder each time: a damaged game map leaves a copy beside it.
    const QString dir = QString::fromStdString(fuzz::scratchDir()) + "/data";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString path = dir + "/file";
    fuzz::writeScratch("data/file", data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        QVariantMap map;
        if (readJsonObjectFile(path, map))
            FUZZ_CHECK(writeJsonObjectFile(dir + "/again.json", map));
        break;
    }
    case 1: {
        const QList<QVariantMap> list = readJsonArrayFile(path);
        FUZZ_CHECK(writeJsonArrayFile(list, dir + "/again.json"));
        break;
    }
    case 2:
        readOperatingModeXml(path);
        break;
    default: {
        QMap<QString, GameInfo> map;
        if (!loadGameMapFromJson(path, map))
            break;
        FUZZ_CHECK(saveGameMapToJson(dir + "/saved.json", map));
        QMap<QString, GameInfo> again;
        FUZZ_CHECK(loadGameMapFromJson(dir + "/saved.json", again));
        FUZZ_CHECK(asJson(again) == asJson(map));
        break;
    }
    }
    return 0;
}
