// Mouse function 7: a recorded macro written into one of the mouse's 40
// slots in 60-byte packets, saved on the mouse, kept by name in
// "UserMacroKeyData.json" and assigned to a button.
#include "ORVANTA_mouse_section.h"

#include "util/utility.h"

#include <QDebug>
#include <QVector>

namespace {
constexpr int kMacroWaitMs = 200;
constexpr int kPacketBytes = 60;
constexpr int kEncodedActionsMax = 198;

// A slot holds a macro once one was saved for it (the macro file keeps the
// requests that stored one).
bool slotHoldsSavedMacro(const QString &file, int slot)
{
    if (!fileExists(file))
        return false;
    for (const QVariantMap &m : readJsonArrayFile(file)) {
        bool ok = false;
        const int saved = m.value(QStringLiteral("macro_F")).toInt(&ok);
        if (ok && saved == slot)
            return true;
    }
    return false;
}
} // namespace

bool MouseSection::sendMacroPackets(uint8_t macroKey, uint8_t lengthByte, int actions)
{
    auto packet = [this](int j) { return macroBuffer.mid(j * kPacketBytes, kPacketBytes); };
    if (actions <= 9) {
        pause(kMacroWaitMs);
        return dev.Set_MacroKeyData(macroKey, lengthByte, 0, packet(0), devpath());
    }
    const int m = qMin((actions + 8) / 9 + 1, kMaxMacroPackets + 1);
    qDebug() << "serial_NO:" << m;
    pause(kMacroWaitMs);
    if (!dev.Set_MacroKeyData(macroKey, lengthByte, 0, packet(0), devpath())) {
        qWarning() << "ERROR: Failed first Set_MacroKeyData";
        return false;
    }
    bool all = true;
    for (int j = 1; j <= m - 2; ++j) {
        pause(kMacroWaitMs);
        if (!dev.Set_MacroKeyData(macroKey, lengthByte, uint8_t(j), packet(j), devpath()))
            all = false;
    }
    return all;
}

bool MouseSection::storeMacroInFile()
{
    const QString file = macroFilePath();
    qDebug() << "UserMacroKeyData_filePath:" << file;
    if (text("mkAction") != QLatin1String("Save"))
        return true;
    const QString name = text("macroName");
    if (name.isEmpty()) {
        qWarning() << "ERROR: macroName is empty, cannot save!";
        return true;
    }
    QList<QVariantMap> list = readJsonArrayFile(file);
    if (removeMacroNamed(list, name))
        qDebug() << "Removed existing item with macroName:" << name;
    list.append(w.currentRequest());
    if (writeJsonArrayFile(list, file)) {
        qDebug() << "[SUCCESS] Saved macro data to JSON.";
        return true;
    }
    qCritical() << "ERROR: Failed to save JSON file!";
    return false;
}

bool MouseSection::assignMacroButton(bool macroSaved)
{
    uint8_t b[5] = {};
    bool ok = argButtonBytes(b);
    if (!ok)
        return false;
    // Without a saved macro the button goes back to its default function.
    if (!macroSaved)
        b[1] = 255;
    pause(kMacroWaitMs);
    if (!dev.Set_CurrentProfileButtons(b, devpath()))
        return false;
    pause(kMacroWaitMs);
    ++steps;
    if (dev.Save_Settings(kButtonFlags, devpath()))
        ++steps;
    return true;
}

void MouseSection::writeMacro()
{
    result = -1;
    steps = 0;
    bool stored = true;
    qDebug().noquote()
        << "======================================== Set MacroKeyData =========================================";
    for (const char *key : {"macroKey", "b_length", "serial_No", "mouse_F", "lighting_F", "button_F", "macro_F",
                            "Data_0", "Data_1", "Data_2", "Data_3", "Data_4", "Data_5"})
        qDebug().noquote() << QString::fromLatin1(key) + QStringLiteral(": ") << value(key).toString();

    if (integer("selectMacrokey") != 0) {
        // A macro the mouse already holds: only the button assignment.
        steps = 2;
        uint8_t b[5] = {};
        bool ok = argButtonBytes(b);
        if (ok && !slotHoldsSavedMacro(macroFilePath(), b[1])) {
            // The button would play whatever the slot happens to hold.
            qWarning() << "Macro refused: slot" << b[1] << "holds no saved macro; the button keeps its function";
            refuse(QStringLiteral("Macro slot %1 holds no saved macro: the button keeps its function.").arg(b[1]));
            ok = false;
            putStoredMacros(true);
        }
        if (ok && dev.Set_CurrentProfileButtons(b, devpath())) {
            ++steps;
            pause(kMacroWaitMs);
            if (dev.Save_Settings(kButtonFlags, devpath()))
                ++steps;
        }
    } else {
        uint8_t slot = 0, lengthByte = 0, data1 = 0;
        bool ok = argByte("macro_F", slot, 1, 40);
        ok = argByte("b_length", lengthByte) && ok;
        ok = argByte("Data_1", data1) && ok;
        const QVariantList actions = value("Actions").toList();
        if (actions.size() > kMaxMacroActions) {
            // More than the packets can carry: a cut macro would play
            // something else than what was recorded.
            qWarning() << "Macro refused:" << actions.size() << "actions, at most" << kMaxMacroActions
                       << "fit into the mouse's macro packets; nothing written";
            refuse(QStringLiteral("A macro holds at most %1 actions, this one %2: nothing was written.")
                       .arg(kMaxMacroActions)
                       .arg(actions.size()));
            ok = false;
            // The page keeps only the macros that are stored.
            putStoredMacros(true);
        }
        // Every key of the macro is looked up before anything goes to the
        // mouse: a key it has no usage for would be sent as no key, and the
        // macro would play without it.
        QVector<uint8_t> usages;
        for (int k = 0; ok && k < actions.size() && k < kEncodedActionsMax; ++k) {
            const QVariantMap action = actions[k].toMap();
            uint8_t usage = 0;
            if (action.value(QStringLiteral("deviceText")).toString() == QLatin1String("Keystroke")) {
                const QString key = action.value(QStringLiteral("key")).toString();
                usage = dev.getKeyboardUsageID(key);
                if (usage == 0) {
                    qWarning().noquote() << "Macro refused: the mouse has no usage for key" << key << "; nothing written";
                    refuse(dev.keyWithoutUsage(key) + QStringLiteral(": the macro was not written."));
                    ok = false;
                    putStoredMacros(true);
                }
            }
            usages.append(usage);
        }
        if (ok) {
            const uint8_t macroKey = uint8_t(slot + 31);
            macroBuffer.fill('\0');
            macroBuffer[1] = char(data1);
            int n = 0;
            for (const QVariant &a : actions) {
                if (n >= kEncodedActionsMax)
                    break;
                const QVariantMap action = a.toMap();
                const QString device = action.value(QStringLiteral("deviceText")).toString();
                char *rec = macroBuffer.data() + 6 + 6 * n;
                if (device == QLatin1String("Keystroke")) {
                    rec[0] = 1;
                    rec[2] = action.value(QStringLiteral("actionText")).toString() == QLatin1String("Release")
                                 ? 0
                                 : char(usages.value(n));
                    rec[4] = 100;
                } else if (device == QLatin1String("Consumer")) {
                    rec[0] = 2;
                }
                ++n;
            }
            qDebug() << "Actionindex: " << n;
            macroBuffer[0] = char(n);
            macroBuffer[2] = char((6 * n) & 0xFF);
            macroBuffer[3] = char((6 * n) >> 8);

            if (sendMacroPackets(macroKey, lengthByte, n))
                ++steps;
            if (steps == 1) {
                pause(kMacroWaitMs);
                qDebug().noquote()
                    << "================================ SaveMacroKey ================================";
                const bool saved = dev.Save_MacroKeyData(0, 0, 0, slot, devpath());
                if (saved) {
                    stored = storeMacroInFile();
                    ++steps;
                }
                putStoredMacros(false);
                assignMacroButton(steps == 2);
            }
        }
    }
    if (steps == 4)
        result = 1;
    // The page lists what the macro file holds: a macro the mouse did not
    // take must not stay listed from its recording.
    if (result != 1 && !reply.contains(QStringLiteral("mk_ListSize")))
        putStoredMacros(true);
    // On the mouse but not in the page's list (which is the file): the user
    // is told rather than shown a success with the macro missing.
    if (!stored)
        storeFailed(QStringLiteral("The macro"));
    reply.insert(QStringLiteral("RESULTS"), result);
    reply.insert(QStringLiteral("runFunction"), 7);
    w.sendReply(2);
    reply.insert(QStringLiteral("runFunction"), -1);
}
