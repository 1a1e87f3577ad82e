/*
 * Turns the remembered part of each simulated mouse's state into a JSON object and back, and keeps
 * a whole set of mice in one state file. Byte arrays are stored as hex text, DPI stages as
 * five-number arrays, and macros as objects keyed by decimal numbers. Reading checks each field on
 * its own and leaves a rejected field as it was. One StateFile is shared by the change listeners
 * of all mice in a set. It loads the file once at setup, then rewrites the whole set through
 * QSaveFile on each change, with a mutex so only one save runs at a time.
 */
#include "platform/hid/SimulatedMouseStore.h"

#include "platform/paths/AppPaths.h"
#include "platform/paths/PathSettings.h"
#include "platform/settings/Settings.h"
#include "platform/readfile/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <vector>

namespace platform {
namespace hidio {
namespace {

template <size_t N> QString hexOf(const std::array<uint8_t, N> &a)
{
    // Gives lowercase hex of the raw bytes, two characters per byte; for example {0x0A, 0xFF}
    // becomes "0aff".
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(a.data()), int(N)).toHex());
}

// Fills `a` from a hex text of exactly N bytes; false (and `a` untouched) otherwise.
template <size_t N> bool fromHex(const QJsonValue &v, std::array<uint8_t, N> &a)
{
    const QByteArray bytes = QByteArray::fromHex(v.toString().toLatin1());
    // Encoding the bytes again and comparing with the lowercased text rejects any text holding
    // characters that QByteArray::fromHex would skip. Uppercase text is accepted: "0AFF" for N = 2
    // decodes to 0a ff, which encodes to "0aff" and matches.
    if (!v.isString() || bytes.size() != int(N) || bytes.toHex() != v.toString().toLower().toLatin1())
        return false;
    std::copy(bytes.begin(), bytes.end(), a.begin());
    return true;
}

// A byte-sized number in `v` within [lo, hi]; false otherwise.
bool byteIn(const QJsonValue &v, int lo, int hi, uint8_t &out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Only whole numbers pass, so 3.0 is accepted and 2.5 is rejected; `out` is written only on
    // success.
    if (d != double(int(d)) || int(d) < lo || int(d) > hi)
        return false;
    out = uint8_t(int(d));
    return true;
}

} // namespace

// The inverse of applyRememberedState: every key written here is one that function reads and
// checks.
QJsonObject rememberedState(const SimulatedMouse::State &s)
{
    QJsonArray profiles;
    for (const auto &p : s.profiles)
        profiles.append(QJsonObject{{"buttons", hexOf(p.buttons)},
                                    {"redefined", hexOf(p.redefined)},
                                    {"macroInfo", hexOf(p.macroInfo)}});
    QJsonArray stages;
    for (const auto &st : s.stages)
        stages.append(QJsonArray{st.x, st.y, st.r, st.g, st.b});
    QJsonObject macros;
    for (const auto &key : s.macros) {
        QJsonObject blocks;
        for (const auto &block : key.second)
            blocks.insert(QString::number(block.first),
                          QJsonArray{block.second.first, QString::fromLatin1(block.second.second.toHex())});
        macros.insert(QString::number(key.first), blocks);
    }
    return QJsonObject{
        {"profiles", profiles}, {"activeProfile", s.activeProfile},
        {"dpiQuantity", s.dpiQuantity}, {"dpiLevel", s.dpiLevel}, {"stages", stages},
        {"wiredRate", s.wiredRate}, {"wirelessRate", s.wirelessRate}, {"snap", s.snap}, {"lod", s.lod},
        {"lighting", hexOf(s.lighting)}, {"directBrightness", s.directBrightness},
        {"directColours", hexOf(s.directColours)}, {"eco", s.eco}, {"sleepMinutes", s.sleepMinutes},
        {"calibrationStatus", s.calibrationStatus}, {"pairing", s.pairing},
        {"serial", QString::fromLatin1(s.serial.toHex())}, {"macros", macros},
    };
}

bool applyRememberedState(const QJsonObject &o, SimulatedMouse::State &s)
{
    // Becomes false only for a key that is present but rejected. A missing key leaves its field
    // alone without marking the object damaged.
    bool clean = true;
    const auto check = [&clean, &o](const char *key, bool ok) {
        if (o.contains(QLatin1String(key)) && !ok)
            clean = false;
    };
    const QJsonArray profiles = o.value("profiles").toArray();
    bool profilesOk = profiles.size() == int(s.profiles.size());
    // Profiles are stored one at a time, so those before the first rejected one are already in `s`
    // when the field is reported bad. The entry count must equal the mouse's profile count.
    for (int i = 0; profilesOk && i < profiles.size(); ++i) {
        SimulatedMouse::Profile p;
        const QJsonObject po = profiles.at(i).toObject();
        profilesOk = fromHex(po.value("buttons"), p.buttons) && fromHex(po.value("redefined"), p.redefined) &&
                     fromHex(po.value("macroInfo"), p.macroInfo);
        if (profilesOk)
            s.profiles[size_t(i)] = p;
    }
    check("profiles", profilesOk);
    // byteIn writes straight into the field only when the value is whole and in range, for example
    // activeProfile 1 to 5 and dpiLevel 0 to 4.
    check("activeProfile", byteIn(o.value("activeProfile"), 1, 5, s.activeProfile));
    check("dpiQuantity", byteIn(o.value("dpiQuantity"), 1, 5, s.dpiQuantity));
    check("dpiLevel", byteIn(o.value("dpiLevel"), 0, 4, s.dpiLevel));
    const QJsonArray stages = o.value("stages").toArray();
    bool stagesOk = stages.size() == int(s.stages.size());
    for (int k = 0; stagesOk && k < stages.size(); ++k) {
        const QJsonArray v = stages.at(k).toArray();
        uint8_t r = 0, g = 0, b = 0;
        // toInt(-1) turns a missing or non-numeric coordinate into -1, which the range check below
        // rejects.
        const int x = v.at(0).toInt(-1), y = v.at(1).toInt(-1);
        stagesOk = v.size() == 5 && x >= 0 && x <= 0xFFFF && y >= 0 && y <= 0xFFFF && byteIn(v.at(2), 0, 255, r) &&
                   byteIn(v.at(3), 0, 255, g) && byteIn(v.at(4), 0, 255, b);
        if (stagesOk)
            s.stages[size_t(k)] = SimulatedMouse::Stage{uint16_t(x), uint16_t(y), r, g, b};
    }
    check("stages", stagesOk);
    check("wiredRate", byteIn(o.value("wiredRate"), 0, 255, s.wiredRate));
    check("wirelessRate", byteIn(o.value("wirelessRate"), 0, 255, s.wirelessRate));
    check("snap", byteIn(o.value("snap"), 0, 255, s.snap));
    check("lod", byteIn(o.value("lod"), 0, 255, s.lod));
    check("lighting", fromHex(o.value("lighting"), s.lighting));
    check("directBrightness", byteIn(o.value("directBrightness"), 0, 255, s.directBrightness));
    check("directColours", fromHex(o.value("directColours"), s.directColours));
    check("eco", byteIn(o.value("eco"), 0, 255, s.eco));
    check("sleepMinutes", byteIn(o.value("sleepMinutes"), 0, 255, s.sleepMinutes));
    check("calibrationStatus", byteIn(o.value("calibrationStatus"), 0, 1, s.calibrationStatus));
    check("pairing", byteIn(o.value("pairing"), 0, 255, s.pairing));
    const QByteArray serial = QByteArray::fromHex(o.value("serial").toString().toLatin1());
    // Any string whose decoded bytes number 61 or fewer is taken. An empty string gives an empty
    // serial.
    const bool serialOk = o.value("serial").isString() && serial.size() <= 61;
    if (serialOk)
        s.serial = serial;
    check("serial", serialOk);
    bool macrosOk = o.value("macros").isObject();
    if (macrosOk) {
        // Decoded into a local map and assigned only after every key and block passes, so the
        // macro table is replaced in full or not at all.
        std::map<int, std::map<int, std::pair<uint8_t, QByteArray>>> macros;
        const QJsonObject mo = o.value("macros").toObject();
        for (auto key = mo.begin(); macrosOk && key != mo.end(); ++key) {
            bool keyOk = false;
            const int k = key.key().toInt(&keyOk);
            // Macro keys must be 32 to 71. Once macrosOk is false, the inner loop below does not
            // run, so the block pass is skipped.
            macrosOk = keyOk && k >= 32 && k <= 71 && key.value().isObject();
            const QJsonObject blocks = key.value().toObject();
            for (auto block = blocks.begin(); macrosOk && block != blocks.end(); ++block) {
                bool numberOk = false;
                const int n = block.key().toInt(&numberOk);
                const QJsonArray v = block.value().toArray();
                uint8_t length = 0;
                const QByteArray data = QByteArray::fromHex(v.at(1).toString().toLatin1());
                // Each block must be a two-element array holding a byte length and exactly 60
                // bytes of data.
                macrosOk = numberOk && n >= 0 && n <= 255 && v.size() == 2 && byteIn(v.at(0), 0, 255, length) &&
                           data.size() == 60;
                if (macrosOk)
                    macros[k][n] = {length, data};
            }
        }
        if (macrosOk)
            s.macros = macros;
    }
    check("macros", macrosOk);
    return clean;
}

namespace {

// The file and the mice it holds; shared by the mice's change listeners.
class StateFile {
public:
    // Holds the mice only weakly. The listeners own this object, so a strong reference back would
    // keep every mouse alive. A mouse that is gone is skipped on load and on save.
    StateFile(const QString &path, const QList<std::shared_ptr<SimulatedMouse>> &mice) : m_path(path)
    {
        for (const auto &m : mice)
            m_mice.push_back(m);
    }

    void load()
    {
        QByteArray bytes;
        QString reason;
        const platform::ReadRegular read = platform::readRegularFile(m_path, kMaxFileSize, bytes, reason);
        // A missing file is the normal first start: the mice keep their fresh state and nothing is
        // logged.
        if (read == platform::ReadRegular::Missing)
            return;
        if (read != platform::ReadRegular::Read && read != platform::ReadRegular::TooLarge) {
            qWarning().noquote() << "The simulated mice's state file" << m_path << "cannot be read:" << reason
                                 << "- the mice start fresh";
            return;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        // An oversized file is treated like unparsable JSON: logged as damaged, and no mouse is
        // touched.
        if (read == platform::ReadRegular::TooLarge || error.error != QJsonParseError::NoError || !doc.isObject()) {
            qWarning().noquote() << "The simulated mice's state file" << m_path
                                 << "is damaged - the mice start fresh";
            return;
        }
        const QJsonObject mice = doc.object().value(QStringLiteral("mice")).toObject();
        for (const auto &weak : m_mice) {
            const auto m = weak.lock();
            // The key is the mouse's path as Latin-1 text, the same key save() writes.
            const QJsonValue v = m ? mice.value(QString::fromLatin1(m->path())) : QJsonValue();
            if (!v.isObject())
                continue;
            bool clean = true;
            // The mouse's own edit call applies the values; `clean` reports whether any present
            // field was rejected.
            m->edit([&](SimulatedMouse::State &s) { clean = applyRememberedState(v.toObject(), s); });
            if (!clean)
                qWarning().noquote() << "The simulated mouse" << m->path() << "ignored damaged values of" << m_path;
        }
    }

    void save()
    {
        // Any mouse's listener can call save, so the lock keeps two writes of the same file from
        // interleaving.
        QMutexLocker l(&m_saveLock);
        QJsonObject mice;
        for (const auto &weak : m_mice)
            if (const auto m = weak.lock())
                mice.insert(QString::fromLatin1(m->path()), rememberedState(m->state()));
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves the previous file in place.
        QSaveFile f(m_path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QJsonDocument(QJsonObject{{"mice", mice}}).toJson(QJsonDocument::Indented)) < 0 || !f.commit())
            qWarning().noquote() << "The simulated mice's state could not be written to" << m_path << ":"
                                 << f.errorString();
    }

private:
    // Far above what five mice with every macro take.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
    QString m_path;
    std::vector<std::weak_ptr<SimulatedMouse>> m_mice;
    QMutex m_saveLock;
};

} // namespace

void rememberInFile(const QList<std::shared_ptr<SimulatedMouse>> &mice, const QString &file)
{
    // The file is loaded before any listener is set, so the edits made while loading cannot reach
    // this file's listener.
    auto stateFile = std::make_shared<StateFile>(file, mice);
    stateFile->load();
    for (const auto &m : mice)
        m->setChangeListener([stateFile] { stateFile->save(); });
}

QString mouseStateFilePath()
{
    // A non-empty "hid.stateFile" setting wins; otherwise the file goes in the runtime folder.
    const QString configured = pathSetting(QStringLiteral("hid.stateFile"));
    if (!configured.isEmpty())
        return configured;
    return runtimeDir() + QStringLiteral("/orvanta-mouse-state.json");
}

} // namespace hidio
} // namespace platform
