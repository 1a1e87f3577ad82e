// The device object: construction, the device path, the key tables and
// small conversions, and the worker-object convention. The command families
// live in DEV_MOUSE_*.cpp beside it.
#include "DEV_MOUSE.h"

#include "platform/hid/HidDevices.h"
#include "platform/hid/MouseSettings.h"
#include "platform/keyhook/KeyEvents.h"
#include "platform/paths/AppPaths.h"
#include "util/utility.h"

#include <QDebug>

#include <cstdio>
#include <cstring>

DEV_MOUSE::DEV_MOUSE(QObject *parent) : QObject(parent)
{
    appDataPath = platform::appDataDir();
    qDebug() << "appDataPath:" << appDataPath;
    ensureDirectory(appDataPath);
    ensureDirectory(appDataPath + "/Mouse");
    fillKeyTables();
    // The HID library is set up once, when the first mouse object is made,
    // and stays up while the program runs.
    if (!platform::hidio::init())
        qWarning() << "HID access could not be initialised";
}

DEV_MOUSE::~DEV_MOUSE() = default;

void DEV_MOUSE::fillKeyTables()
{
    static const char *const keys[][2] = {
        {"A", "4"},      {"B", "5"},     {"C", "6"},          {"D", "7"},    {"E", "8"},     {"F", "9"},
        {"G", "10"},     {"H", "11"},    {"I", "12"},         {"J", "13"},   {"K", "14"},    {"L", "15"},
        {"M", "16"},     {"N", "17"},    {"O", "18"},         {"P", "19"},   {"Q", "20"},    {"R", "21"},
        {"S", "22"},     {"T", "23"},    {"U", "24"},         {"V", "25"},   {"W", "26"},    {"X", "27"},
        {"Y", "28"},     {"Z", "29"},    {"1", "30"},         {"2", "31"},   {"3", "32"},    {"4", "33"},
        {"5", "34"},     {"6", "35"},    {"7", "36"},         {"8", "37"},   {"9", "38"},    {"0", "39"},
        {"Enter", "40"}, {"Esc", "41"},  {"Backspace", "42"}, {"Tab", "43"}, {"Space", "44"}, {"-", "45"},
        {"+", "87"},     {"*", "85"},    {"=", "46"},         {"|", "49"},   {";", "51"},    {":", "51"},
        {"'", "52"},     {",", "54"},    {"<", "54"},         {".", "55"},   {">", "55"},    {"/", "56"},
        {"?", "56"},     {"CapsLock", "57"}, {"F1", "58"},    {"F2", "59"},  {"F3", "60"},   {"F4", "61"},
        {"F5", "62"},    {"F6", "63"},   {"F7", "64"},        {"F8", "65"},  {"F9", "66"},   {"F10", "67"},
        {"F11", "68"},   {"F12", "69"},  {"Right", "79"},     {"Left", "80"}, {"Down", "81"}, {"Up", "82"},
        {"[", "47"},     {"]", "48"},    {"Alt", "226"},      {"Ctrl", "1"}, {"Shift", "2"}, {"Win", "8"},
        // The other keys the keyboard hook names.
        {"\\", "49"},    {"`", "53"},    {"Insert", "73"},    {"Home", "74"}, {"PageUp", "75"}, {"Delete", "76"},
        {"End", "77"},   {"PageDown", "78"},
        // The rest of a 105-key keyboard, by usage; the Windows keys by
        // their own usages ("Win" is the modifier bit of a button's key).
        {"PrintScreen", "70"}, {"ScrollLock", "71"}, {"Pause", "72"}, {"NumLock", "83"}, {"Clear", "93"},
        {"<>", "100"},   {"Menu", "101"}, {"LWin", "227"}, {"RWin", "231"},
        // The third-level shift: the mouse presses Right Alt, which types
        // the layout's AltGr characters (Left Alt does not).
        {"AltGr", "230"},
    };
    for (const auto &k : keys)
        keyUsageTable.append({QString::fromLatin1(k[0]), QString::fromLatin1(k[1])});
    for (int c = 32; c <= 126; ++c)
        asciiTable.append({QString(QChar(c)), QString::number(c)});
}

bool DEV_MOUSE::setDevicePath(const QByteArray &path)
{
    devpath[0] = '\0';
    if (path.size() >= kDevPathSize || path.contains('\0')) {
        qWarning() << "Device path refused: longer than" << (kDevPathSize - 1) << "bytes or not a path";
        return false;
    }
    std::memcpy(devpath, path.constData(), size_t(path.size()));
    devpath[path.size()] = '\0';
    return true;
}

bool DEV_MOUSE::setDevicePath(const char *path)
{
    if (!path) {
        devpath[0] = '\0';
        return false;
    }
    const size_t n = strnlen(path, kDevPathSize);
    if (n >= size_t(kDevPathSize)) {
        devpath[0] = '\0';
        qWarning() << "Device path refused: longer than" << (kDevPathSize - 1) << "bytes";
        return false;
    }
    return setDevicePath(QByteArray(path, int(n)));
}

// ---- key tables and small conversions -------------------------------------------------

uint8_t DEV_MOUSE::getKeyboardUsageID(const QString &keyName)
{
    // A key named by what it types ("Z", "-", "<>", "\u00f6") is the key that
    // types it in the layout in use: the mouse then types that character,
    // where the table's US places would type another one (German "Z" is
    // where US has "Y"). With the layouts at hand a name they have no key
    // for, or whose key the mouse cannot send, has no usage: the table's US
    // key would type something else. The table answers without a display,
    // and for the modifiers of a key combination, which are bits.
    static const QStringList modifierBits = {QStringLiteral("Alt"), QStringLiteral("Ctrl"), QStringLiteral("Shift"),
                                             QStringLiteral("Win")};
    if (!keyName.isEmpty() && !modifierBits.contains(keyName)) {
        const platform::UsageOfKey found = platform::usageOfKey(platform::keyCodeForName(keyName.toStdString()));
        if (found.display) {
            if (keyLoggingEnabled())
                qDebug().noquote() << "Key: " << keyName << ", Value: " << found.usage;
            return found.usage;
        }
    }
    for (const auto &row : keyUsageTable) {
        if (row.first == keyName) {
            if (keyLoggingEnabled())
                qDebug().noquote() << "Key: " << row.first << ", Value: " << row.second;
            return toUint8OrZero(row.second.toUInt());
        }
    }
    return 0;
}

QString DEV_MOUSE::keyWithoutUsage(const QString &keyName)
{
    if (keyName.isEmpty())
        return QStringLiteral("This key cannot be put on a mouse button");
    const platform::UsageOfKey found = platform::usageOfKey(platform::keyCodeForName(keyName.toStdString()));
    if (found.display && found.hasKey)
        return QStringLiteral("The mouse cannot send the key \"%1\" of this keyboard").arg(keyName);
    return QStringLiteral("The mouse has no key \"%1\"").arg(keyName);
}

QString DEV_MOUSE::getKeyboard_ASCII(const QString &code)
{
    QString found;
    for (const auto &row : asciiTable)
        if (row.second == code)
            found = row.first;
    return found;
}

uint16_t DEV_MOUSE::QstringToHex(const QString &text)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 16);
    return (ok && v <= 0xFFFF) ? uint16_t(v) : 0;
}

QString DEV_MOUSE::hexToQString(uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QChar('0')).toUpper();
}

std::unique_ptr<char[]> DEV_MOUSE::intToLast4HexDigitsString(int number)
{
    std::unique_ptr<char[]> s(new char[5]);
    std::snprintf(s.get(), 5, "%04x", unsigned(number) & 0xFFFFu);
    return s;
}

bool DEV_MOUSE::Open_Windows_System_Setting(bool *noneKnown)
{
    return platform::openDesktopMouseSettings(noneKnown);
}

void DEV_MOUSE::runExeProgram()
{
    // The outside mouse-state program has no counterpart here; nothing is
    // started and no search path is consulted.
    qDebug() << "MouseStatesWindows.exe is not available on this system; nothing started.";
}

// ---- worker-object convention ------------------------------------------------------------

void DEV_MOUSE::stopThread() { stopFlag = true; }

void DEV_MOUSE::setData(QVariantMap d)
{
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}

void DEV_MOUSE::setDataList(QVariantList l)
{
    if (l == dataList)
        return;
    dataList = l;
    emit dataListChanged(dataList);
}

void DEV_MOUSE::receiveDataFromQML(QVariantMap d) { dataFromQML = d; }
