/*
 * Reads the updater's settings from the [CIM] section of INI/Default.ini beside the program, and
 * supplies the small helpers around them: the program folder, the version text, the command-line
 * switch tests and the usage text. load reads the whole file through platform::readRegularFile,
 * then walks it line by line. It keeps only the four known keys found under a CIM header. Any
 * failure to read gives the defaults, which are empty texts.
 */
#include "UpdaterConfig.h"

#include "platform/paths/AppPaths.h"

#include "platform/readfile/RegularFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>
#include <QFile>
#include <QTextStream>

UpdaterConfig UpdaterConfig::load(const QString &programFolder)
{
    UpdaterConfig c;
    QByteArray bytes;
    QString reason;
    const QString path = programFolder + QStringLiteral("/INI/Default.ini");
    // The read is capped at 1 << 20 bytes (1 MiB); any outcome other than Read falls back to the
    // empty defaults.
    const platform::ReadRegular outcome = platform::readRegularFile(path, 1 << 20, bytes, reason);
    if (outcome != platform::ReadRegular::Read) {
        // Our own reader refused it: said once, not taken for a missing file.
        static QSet<QString> told;
        if (outcome != platform::ReadRegular::Missing && !told.contains(path + reason)) {
            told.insert(path + reason);
            qWarning().noquote() << QStringLiteral("The settings file %1 is not used %2; the defaults are used")
                                        .arg(path, reason);
        }
        return c;
    }
    QTextStream in(&bytes, QIODevice::ReadOnly);
    in.setCodec("UTF-8");
    // Keys before the first header are ignored, and any later header other than CIM switches
    // collection off again.
    bool inSection = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The header name is trimmed and matched in any case, so "[ cim ]" counts.
            inSection = line.mid(1, line.size() - 2).trimmed().compare(QLatin1String("CIM"), Qt::CaseInsensitive) == 0;
            continue;
        }
        // The first '=' splits the line: "A=b=c" gives key "A" and value "b=c".
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // Only one pair of surrounding quotes is stripped: "\"x\"" becomes x, while a lone '"' of
        // size 1 is kept as it is.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // The cut comes after quote removal, so up to 259 characters of the unquoted text survive.
        value = value.left(259);
        auto is = [&key](const char *name) { return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
        // Unknown keys are skipped; when a key repeats, the later line wins.
        if (is("FWUpdateID"))
            c.fwUpdateId = value;
        else if (is("Company"))
            c.company = value;
        else if (is("Model"))
            c.model = value;
        else if (is("BootloaderId"))
            c.bootloaderId = value;
    }
    return c;
}

QString updaterProgramFolder()
{
    return platform::programDir();
}

QString updaterVersionText()
{
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral("1.0.0.0") : v;
}

bool isSilentSwitch(const QString &argument)
{
    // Each switch must match the whole argument, in any case: "/S" matches, "/sx" does not.
    static const char *const switches[] = {"/s", "-s", "/silent", "-silent", "--silent"};
    for (const char *s : switches)
        if (argument.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isHelpSwitch(const QString &argument)
{
    static const char *const switches[] = {"-h", "--help", "/?", "-?", "/h", "/help"};
    for (const char *s : switches)
        if (argument.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString updaterUsage()
{
    return QStringLiteral(
        "Usage: vr4172 [/S]\n"
        "Updates the firmware of the wireless receiver with the first FW/*.zip (by name) beside the program,\n"
        "through the receiver's serial bootloader and the tool FW/UartSecureDFU.exe beside the program.\n"
        "\n"
        "  /S, -s, /silent, -silent, --silent  no window: the update starts at once and the program\n"
        "                                      ends with its outcome (no display needed)\n"
        "  -h, --help, /?                      print this text and end\n"
        "\n"
        "Settings: INI/Default.ini beside the program, section [CIM]: Company and Model (the window's\n"
        "title), FWUpdateID (a further path text of the receiver's HID interface), BootloaderId (the\n"
        "bootloader's serial port, default VID_0b05&PID_1974&MI_00).\n"
        "\n"
        "Exit codes: 0 updated, or no update was run; 1 no display, or it went away (an update tool\n"
        "already started runs on to its end); 4 the update tool failed or could not start, or an\n"
        "update started earlier still runs; 6 no firmware package in FW/; 7 no receiver and no\n"
        "bootloader found, or the receiver did not enter its bootloader.\n");
}
