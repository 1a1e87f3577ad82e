// Reads and enumeration: the search for our devices and the gathering of a
// mouse's whole state from the reads of the command families.
#include "DEV_MOUSE_protocol.h"

#include "platform/hid/HidDevices.h"
#include "platform/keyhook/KeyEvents.h"
#include "platform/sleep/Sleeper.h"
#include "util/utility.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// The name stored for every mouse by Get_Current_Mouse_Info, whatever the model-name reply holds;
// enumeration instead builds the name from the reply bytes.
const char *const kMouseModelName = "Selvane KP30 Wireless Gaming Mouse";

// Maps the wired rate code from performance block byte 9 to reports per second. Each known code is
// a single bit, e.g. code 4 gives 2000; any other value, 0 or a mix of bits included, gives 0.
int rateWired(unsigned code)
{
    switch (code) {
    case 1: return 8000;
    case 2: return 4000;
    case 4: return 2000;
    case 8: return 1000;
    case 16: return 500;
    case 32: return 250;
    default: return 0;
    }
}

// The wireless rate code from block byte 10 knows only 8, 16 and 32, so codes 1, 2 and 4, which
// the wired table accepts, give 0 here.
int rateWireless(unsigned code)
{
    switch (code) {
    case 8: return 1000;
    case 16: return 500;
    case 32: return 250;
    default: return 0;
    }
}

// Turns reply bytes 4 to 19 into 32 uppercase hex digits, two per byte (0x0A becomes "0A"). u8
// gives 0 past the end, so the length is checked first by validUuidReply.
QString uuidText(const QByteArray &reply)
{
    QString s;
    for (int i = 4; i <= 19; ++i)
        s += QStringLiteral("%1").arg(u8(reply, i), 2, 16, QChar('0')).toUpper();
    return s;
}

// A reply counts only with at least 20 bytes, so that all of bytes 4..19 are present, and with
// 0x82 and 0x10 in bytes 1 and 2; a long reply with another head is still refused.
bool validUuidReply(const QByteArray &r) { return r.size() > 19 && u8(r, 1) == 0x82 && u8(r, 2) == 0x10; }

} // namespace

// ---- enumeration -------------------------------------------------------------------

QString DEV_MOUSE::busTypeName(uint16_t pid)
{
    // Names the connection by product id, not by the HID bus field. An unknown id yields an empty
    // string, which callers test before storing BusTypeName; Get_Current_Mouse_Info2 stores
    // "Unknown" instead.
    switch (pid) {
    case kPid24G: return QStringLiteral("2.4G");
    case kPidUpdateDongle: return QStringLiteral("Update Dongle FW");
    case kPidUsb: return QStringLiteral("USB");
    case kPidBluetooth: return QStringLiteral("Bluetooth");
    case kPidUpdateMouse: return QStringLiteral("Update Mouse FW");
    default: return QString();
    }
}

// Makes up to 3 attempts of up to 10 reads each: a short reply is read again after 10 ms, and a
// failed attempt waits 100 ms. When no attempt gives a valid reply, key is not written, so the map
// keeps whatever it held for it.
void DEV_MOUSE::readUuidInto(const char *path, QVariantMap &map, const QString &key)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QByteArray r;
        for (int i = 0; i < 10; ++i) {
            r = Get_MCU_UUID(path);
            // A short reply is asked for again; none at all has already
            // waited out its reads.
            if (r.size() > 19 || r.isEmpty())
                break;
            platform::sleepMs(10);
        }
        if (validUuidReply(r)) {
            map[key] = uuidText(r);
            return;
        }
        platform::sleepMs(100);
    }
}

// Resets the count, walks every HID entry and keeps those with our vendor id, the vendor usage
// page, a usable path not seen before and an answer to the model-name query. Each kept device
// becomes MOUSE0, MOUSE1, … in resultDict, and mouseNum gets the count.
QVariantMap DEV_MOUSE::get_hid_devices_info()
{
    // These values remain when an exception leaves the try block, because the finishing values are
    // set only at its end; runFunction 999 thus marks a run that did not finish.
    resultDict["mouseNum"] = 0;
    resultDict["runFunction"] = 999;
    try {
        // A failed init is only printed; enumeration still goes on.
        if (!platform::hidio::init()) {
            std::fputs("hid_init error...\n", stdout);
            std::fflush(stdout);
        }
        const auto devices = platform::hidio::enumerate();
        mouseCount = 0;
        MouseInfoDict.clear();
        qDebug().noquote()
            << "\n\n================================ check valid Hid devices ================================";
        // hidraw lists a node once per top-level collection, all under one
        // path: the first entry of a path stands for the node.
        QSet<QByteArray> seenPaths;
        for (const auto &dev : devices) {
            // Every record starts empty: nothing of the previous device may
            // leak into it (its chip identifier names the data folder).
            MouseInfoDict.clear();
            MouseInfoDict["Path"] = QString();
            if (dev.vendorId != kVendorId && dev.vendorId != kVendorIdAlt)
                continue;
            // These members are set before the usage-page and path filters, so after the loop they
            // hold the last entry with our vendor id, kept or not. makeFrame places every later
            // frame by product_id, and setting it here lets Get_Model_Name build a frame for this
            // entry.
            vendor_id = dev.vendorId;
            product_id = dev.productId;
            usage_page = dev.usagePage;
            if (dev.productId == 1)
                qDebug() << "This might be our headphones: " << dev.path;
            if (dev.usagePage != kUsagePageVendor)
                continue;
            // The path must leave room for its terminator in the path field and hold no NUL, since
            // it is passed on as a C string through constData; an inner NUL would cut it to a
            // different path.
            if (dev.path.isEmpty() || dev.path.size() >= kDevPathSize || dev.path.contains('\0')) {
                qWarning() << "Device path refused (empty or longer than the path field)";
                continue;
            }
            if (seenPaths.contains(dev.path))
                continue;
            seenPaths.insert(dev.path);
            const QByteArray pathBytes = dev.path;
            const char *path = pathBytes.constData();
            qDebug() << dev.path;

            // Two tries, each followed by 100 ms. The reply must start C0 83 3C, byte 4 (the
            // colour) must not be FF and byte 5 must not be FA; an entry that never gives such a
            // reply is skipped and not counted.
            bool named = false;
            for (int attempt = 0; attempt < 2 && !named; ++attempt) {
                const QByteArray r = Get_Model_Name(path);
                platform::sleepMs(100);
                if (r.size() < 6 || u8(r, 0) != 0xC0 || u8(r, 1) != 0x83 || u8(r, 2) != 0x3C || u8(r, 5) == 0xFA
                    || u8(r, 4) == 0xFF)
                    continue;
                QString name;
                // Every byte from 5 to the end of the returned array goes through
                // getKeyboard_ASCII as decimal text, so trailing bytes after the name are
                // converted too.
                for (int i = 5; i < r.size(); ++i)
                    name += getKeyboard_ASCII(QString::number(u8(r, i)));
                MouseInfoDict["name"] = name;
                const unsigned colour = u8(r, 4);
                // Colour byte 1 gives Black and 2 gives White; any other value, such as 3, gives
                // Unknown.
                MouseInfoDict["mouse_color"] = colour == 1 ? "Black" : colour == 2 ? "White" : "Unknown";
                named = true;
            }
            if (!named)
                continue;

            // busType indexes the table only when it lies in 0..4; any other value, negative ones
            // included, gives "Unknown".
            static const char *const busNames[] = {"Unknown", "USB", "Bluetooth", "I2C", "SPI"};
            const QString busType = QString::fromLatin1(
                dev.busType >= 0 && dev.busType <= 4 ? busNames[dev.busType] : busNames[0]);
            MouseInfoDict["Vendor_ID"] = hexToQString(dev.vendorId);
            MouseInfoDict["Product_ID"] = hexToQString(dev.productId);
            MouseInfoDict["Usage_Page"] = hexToQString(dev.usagePage);
            MouseInfoDict["Usage"] = hexToQString(dev.usage);
            MouseInfoDict["Manufacturer"] = dev.manufacturer;
            MouseInfoDict["Path"] = QString::fromUtf8(dev.path);
            MouseInfoDict["SerialNumber"] = dev.serialNumber;
            MouseInfoDict["Product"] = dev.product;
            MouseInfoDict["Interface"] = QString::number(dev.interfaceNumber);
            MouseInfoDict["BusType"] = busType;
            // BusType comes from the HID layer and BusTypeName from the product id; both are kept,
            // and BusTypeName is left out for an unknown id.
            const QString bus = busTypeName(dev.productId);
            if (!bus.isEmpty())
                MouseInfoDict["BusTypeName"] = bus;
            qDebug().noquote() << "\nBusType: " << busType;
            platform::sleepMs(100);

            readUuidInto(path, MouseInfoDict, QStringLiteral("current_MCU_UUID"));
            platform::sleepMs(100);
            // The key uses the count before its increment, so the keys run MOUSE0 to MOUSE(n-1),
            // matching mouseNum.
            resultDict[QStringLiteral("MOUSE%1").arg(mouseCount)] = MouseInfoDict;
            ++mouseCount;
        }

        // When the file exists, the first entry with First at least 1 and Second above 10 wins;
        // e.g. {0, 40} then {15, 30} gives 15 and 30. With no such entry, no threshold is written
        // in this run. When the file is missing, 20 and 50 are used and saved.
        const QString thresholds = appDataPath + "/Mouse/BatteryLevelSettings.json";
        if (QFileInfo::exists(thresholds)) {
            for (const QVariantMap &e : readJsonArrayFile(thresholds)) {
                if (e.value("BatteryLevel_First").toInt() >= 1 && e.value("BatteryLevel_Second").toInt() > 10) {
                    resultDict["BatteryLevel_First"] = e.value("BatteryLevel_First").toInt();
                    resultDict["BatteryLevel_Second"] = e.value("BatteryLevel_Second").toInt();
                    break;
                }
            }
        } else {
            resultDict["BatteryLevel_First"] = 20;
            resultDict["BatteryLevel_Second"] = 50;
            QVariantMap defaults;
            defaults["BatteryLevel_First"] = 20;
            defaults["BatteryLevel_Second"] = 50;
            writeJsonArrayFile({defaults}, thresholds);
        }
        resultDict["mouseNum"] = int(mouseCount);
        resultDict["runFunction"] = -1;
        qDebug() << "BatteryLevel_First: " << resultDict.value("BatteryLevel_First");
        qDebug() << "BatteryLevel_Second: " << resultDict.value("BatteryLevel_Second");
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown";
    }
    return resultDict;
}

// ---- state gathering ------------------------------------------------------------------

void DEV_MOUSE::putInfoHeader(QVariantMap &map, int runFunction, const char *path) const
{
    // The header of every info map; runFunction tells which request the map answers (6, 42 or 43
    // in this file). strnlen stops at kDevPathSize, so an unterminated path is not read past the
    // field. qStr_MCU_UUID starts empty, so the key is present even when no identifier is read.
    map["runFunction"] = runFunction;
    map["vendor_id"] = vendor_id;
    map["product_id"] = product_id;
    map["devpath"] = path ? QString::fromUtf8(path, int(strnlen(path, kDevPathSize))) : QString();
    map["qStr_MCU_UUID"] = QString();
}

void DEV_MOUSE::putArgbKeys(QVariantMap &map, bool printLines) const
{
    // The 19 ARGB values are deviceData[9..27], filled by Get_ARGB_Function_Mode, so callers call
    // this only after that read returned true.
    for (int j = 0; j < 19; ++j) {
        if (printLines)
            std::printf("Get_ARGB_INT_IN[%d]: %u\n", j, unsigned(deviceData[9 + j]));
        map[QStringLiteral("Get_ARGB_DATA%1").arg(j)] = deviceData[9 + j];
    }
    if (printLines)
        std::fflush(stdout);
}

// Gathers the full state into MouseInfoDict with 100 ms pauses between reads: performance block,
// battery, model, identifier, buttons, redefined keys, ARGB, then the macro file. A failed read
// leaves out its keys and the next one runs; an exception ends the run but returns what was
// gathered.
QVariantMap DEV_MOUSE::Get_Current_Mouse_Info(const char *path)
{
    MouseInfoDict.clear();
    putInfoHeader(MouseInfoDict, 6, path);
    const QString bus = busTypeName(product_id);
    if (!bus.isEmpty())
        MouseInfoDict["BusTypeName"] = bus;
    try {
        // Performance block; a block marked 0xFA (or not a block) is read once more.
        QByteArray block = Read_Mouse_Information(path);
        platform::sleepMs(100);
        // One more read is made when the first one is not a whole block or is marked FA. The
        // second result is used as it stands, so a whole block still marked FA is decoded.
        if (!isWholePerformanceBlock(block) || u8(block, 5) == 0xFA)
            block = Read_Mouse_Information(path);
        if (isWholePerformanceBlock(block)) {
            // The firmware version is little-endian over bytes 4 and 5: 0x34 then 0x12 give
            // 0x1234, that is 4660.
            MouseInfoDict["FW_VER"] = u8(block, 4) | (u8(block, 5) << 8);
            MouseInfoDict["DPI_Quantity"] = u8(block, 6);
            MouseInfoDict["ProfileNo"] = u8(block, 8);
            const unsigned profile = u8(block, 8);
            // currentProfile changes only for 1..5; otherwise it keeps its earlier value, which
            // later chooses the profile folder.
            if (profile >= 1 && profile <= 5)
                currentProfile = profile;
            MouseInfoDict["ReportRate_wired"] = rateWired(u8(block, 9));
            MouseInfoDict["ReportRate_RF"] = rateWireless(u8(block, 10));
            MouseInfoDict["Snap"] = u8(block, 11);
            MouseInfoDict["LOD"] = u8(block, 12);
            MouseInfoDict["DPI_Level"] = u8(block, 13);
            for (int k = 1; k <= 5; ++k) {
                // Five DPI stages of 7 bytes from byte 14: X low, X high, Y low, Y high, R, G, B.
                // Stage 3 starts at byte 28, and stage 5 ends at byte 48.
                const int o = 14 + 7 * (k - 1);
                const QString p = QStringLiteral("DPI%1_").arg(k);
                MouseInfoDict[p + "X"] = u8(block, o) | (u8(block, o + 1) << 8);
                MouseInfoDict[p + "Y"] = u8(block, o + 2) | (u8(block, o + 3) << 8);
                MouseInfoDict[p + "LED_R"] = u8(block, o + 4);
                MouseInfoDict[p + "LED_G"] = u8(block, o + 5);
                MouseInfoDict[p + "LED_B"] = u8(block, o + 6);
            }
            qDebug() << "MouseInfoDict DPI_Level: " << MouseInfoDict.value("DPI_Level");
        } else {
            // A cut block would decode its missing stages as zeros.
            qCritical() << "[Get_Current_Mouse_Info] no whole performance block from the device:" << block.size()
                        << "bytes";
        }

        platform::sleepMs(100);
        QByteArray battery = Read_BTL_Percent(path);
        platform::sleepMs(100);
        // A reply not starting C0 0A 09 is read once more, and that second reply is kept whatever
        // it holds. Byte 5 gives the percent and byte 6 the charging state; both need more than 6
        // bytes.
        if (u8(battery, 0) != 0xC0 || u8(battery, 1) != 0x0A || u8(battery, 2) != 0x09) {
            battery = Read_BTL_Percent(path);
            platform::sleepMs(100);
        }
        if (battery.size() > 6) {
            MouseInfoDict["BTL_Percent"] = u8(battery, 5);
            MouseInfoDict["charging_STA"] = u8(battery, 6);
        }
        platform::sleepMs(100);

        QByteArray model = Get_Model_Name(path);
        platform::sleepMs(100);
        if (u8(model, 0) != 0xC0 || u8(model, 1) != 0x83) {
            model = Get_Model_Name(path);
            platform::sleepMs(100);
        }
        // The name is always the constant; the model reply only supplies the colour, and for codes
        // other than 1 or 2 no colour key is written.
        MouseInfoDict["name"] = QString::fromLatin1(kMouseModelName);
        if (u8(model, 4) == 1)
            MouseInfoDict["mouse_color"] = "Black";
        else if (u8(model, 4) == 2)
            MouseInfoDict["mouse_color"] = "White";
        platform::sleepMs(100);

        readUuidInto(path, MouseInfoDict, QStringLiteral("qStr_MCU_UUID"));
        platform::sleepMs(100);
        // The files of this mouse live under the identifier just read; with
        // none, there is no folder to read.
        const QString uuid = MouseInfoDict.value("qStr_MCU_UUID").toString();

        // Button codes are deviceData[0..8]. A code of 0 on any button but index 7 marks that
        // button disabled, Disable_Button holding its 1-based number, so the last such button
        // wins. When a matching launch entry has launch 3, Disable_Button holds its launchName
        // instead.
        if (Get_CurrentProfileButtons(path)) {
            for (int i = 0; i < 9; ++i) {
                const unsigned code = deviceData[i];
                MouseInfoDict[QStringLiteral("CurrentProfileButtons_DATA%1").arg(i)] = code;
                if (code == 0 && i != 7) {
                    MouseInfoDict["Disable_Button"] = i + 1;
                    if (!uuid.isEmpty()) {
                        // The folder is made only when an identifier was read. The profile file
                        // follows currentProfile, taken from the performance block or kept from
                        // before.
                        mouseFolder = appDataPath + "/Mouse/" + uuid;
                        ensureDirectory(mouseFolder);
                        // Where the launch assignment (worker function 40) writes them.
                        profileFile =
                            mouseFolder + QStringLiteral("/profile_%1/UserLaunchData.json").arg(currentProfile);
                        if (QFileInfo::exists(profileFile)) {
                            const QList<QVariantMap> launches = readJsonArrayFile(profileFile);
                            std::printf("index i: %d\n", i);
                            std::fflush(stdout);
                            for (const QVariantMap &e : launches) {
                                // Only the first entry whose currentButton equals the 1-based
                                // button number is used.
                                if (e.value("currentButton").toInt() != i + 1)
                                    continue;
                                MouseInfoDict[QStringLiteral("DisableButton_%1").arg(i + 1)] = e.value("launchName");
                                if (e.value("launch").toInt() == 3)
                                    MouseInfoDict["Disable_Button"] = e.value("launchName");
                                break;
                            }
                        } else {
                            qDebug() << "User settings not found.";
                        }
                    }
                }
                if (code >= 1 && code <= 40)
                    qDebug() << "Macro-Key index: " << i;
                else if (code == 0x40)
                    qDebug() << "Re-defined Key index: " << i;
                else if (code == 0x41)
                    qDebug() << "Change Profile index: " << i;
                else if (code == 0x42)
                    qDebug() << "DPI Button index: " << i;
            }
            platform::sleepMs(100);
        }

        if (Get_CurrentProfileButtons_RedefineKeyInfo(path)) {
            platform::sleepMs(100);
            // These 27 raw bytes are deviceData[28..54], three per button. When the first byte of
            // a triple is 1, its two values are replaced by keyUsageTable names whose text matches
            // their decimal, the last matching row winning; e.g. t = 2 reads bytes 34 to 36 into
            // DATA6 to DATA8.
            for (int j = 0; j < 27; ++j)
                MouseInfoDict[QStringLiteral("ReDefinedKEY_DATA%1").arg(j)] = deviceData[28 + j];
            for (int t = 0; t < 9; ++t) {
                if (deviceData[28 + 3 * t] != 1)
                    continue;
                const QString first = QString::number(deviceData[28 + 3 * t + 1]);
                const QString second = QString::number(deviceData[28 + 3 * t + 2]);
                for (const auto &row : keyUsageTable) {
                    if (row.second == first)
                        MouseInfoDict[QStringLiteral("ReDefinedKEY_DATA%1").arg(3 * t + 1)] = row.first;
                    if (row.second == second)
                        MouseInfoDict[QStringLiteral("ReDefinedKEY_DATA%1").arg(3 * t + 2)] = row.first;
                }
                // A character key reads back by what it types in the layout
                // in use, as it was named when it was put on the button (the
                // German "Z" is at the US "Y"); so does a key the US table
                // lacks (the Brazilian "/" and the Japanese backslash beside right
                // Shift).
                const QString keyKey = QStringLiteral("ReDefinedKEY_DATA%1").arg(3 * t + 2);
                const QVariant fromTable = MouseInfoDict.value(keyKey);
                // The layout name replaces the table's result when that result is no string or a
                // single character; an empty name keeps the table name or the raw number.
                if (fromTable.type() != QVariant::String || fromTable.toString().size() == 1) {
                    const QString named =
                        QString::fromStdString(platform::keyNameOfUsage(uint8_t(deviceData[28 + 3 * t + 2])));
                    if (!named.isEmpty())
                        MouseInfoDict[keyKey] = named;
                }
            }
        }

        if (Get_ARGB_Function_Mode(path))
            putArgbKeys(MouseInfoDict, true);

        platform::sleepMs(100);
        // The macro list lives in one file, not under the mouse's folder. Each entry is copied as
        // mk_AllData0, mk_AllData1, …; a missing file gives mk_ListSize 0.
        const QString macroFile = appDataPath + "/Mouse/UserMacroKeyData.json";
        if (QFileInfo::exists(macroFile)) {
            const QList<QVariantMap> macros = readJsonArrayFile(macroFile);
            MouseInfoDict["mk_ListSize"] = macros.size();
            for (int i = 0; i < macros.size(); ++i)
                MouseInfoDict[QStringLiteral("mk_AllData%1").arg(i)] = macros.at(i);
        } else {
            MouseInfoDict["mk_ListSize"] = 0;
        }
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown";
    }
    return MouseInfoDict;
}

// Fills a local map, not MouseInfoDict, so the member's result is left alone. An empty path
// returns an empty map without a header, and BusTypeName is always present.
QVariantMap DEV_MOUSE::Get_Current_Mouse_Info2(const char *path)
{
    QVariantMap map;
    if (emptyPath(path)) {
        qCritical() << "[Get_Current_Mouse_Info2] devpath is empty!";
        return map;
    }
    putInfoHeader(map, 42, path);
    const QString bus = busTypeName(product_id);
    map["BusTypeName"] = bus.isEmpty() ? QStringLiteral("Unknown") : bus;
    try {
        if (Get_ARGB_Function_Mode(path))
            putArgbKeys(map, false);
        else
            qCritical() << "[Get_Current_Mouse_Info2] Get_ARGB_Function_Mode failed!";
        platform::sleepMs(100);
        const QByteArray fw = Get_Firmware_Version(path);
        // NXP_FW_L and RF_FW_L need bytes 4 and 6, so at least 7 bytes.
        if (fw.size() < 7) {
            qCritical() << "[Get_Current_Mouse_Info2] Get_Firmware_Version returned too short!";
        } else {
            map["NXP_FW_L"] = u8(fw, 4);
            map["RF_FW_L"] = u8(fw, 6);
        }
        platform::sleepMs(100);
        // One flag serves both reads; each key is written only when ok is true after its own read.
        bool ok = false;
        const uint32_t eco = Read_ECO_Mode(path, &ok);
        if (ok)
            map["Read_ECO"] = eco;
        platform::sleepMs(100);
        const uint32_t sleepMinutes = Read_LED_OFF_Delay_Time(path, &ok);
        if (ok)
            map["Read_Sleep"] = sleepMinutes;
    } catch (const std::exception &e) {
        qCritical() << "[Get_Current_Mouse_Info2] Caught exception:" << e.what();
    } catch (...) {
        qCritical() << "[Get_Current_Mouse_Info2] Caught exception:" << "unknown";
    }
    return map;
}

// A refresh of the ARGB values alone under runFunction 43. It clears MouseInfoDict, so a full
// state gathered earlier is no longer in the member.
QVariantMap DEV_MOUSE::Get_CurrentMouse_ARGB_Info(const char *path)
{
    MouseInfoDict.clear();
    putInfoHeader(MouseInfoDict, 43, path);
    const QString bus = busTypeName(product_id);
    if (!bus.isEmpty())
        MouseInfoDict["BusTypeName"] = bus;
    try {
        if (Get_ARGB_Function_Mode(path))
            putArgbKeys(MouseInfoDict, true);
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown";
    }
    return MouseInfoDict;
}
