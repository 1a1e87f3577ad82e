// Folders come from one resolver: only platform/paths reads HOME, XDG_* or
// TMPDIR, or asks Qt for a folder that Qt derives from them. Any other road
// would follow a relative value into the working folder, or differ between
// two sessions of one user.
#include "ProductCode.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const char *const kResolver = "platform/paths/";

// A shell script reads them as $NAME or ${NAME...}.
QString shellRoadOf(const QString &line)
{
    static const QRegularExpression road(QStringLiteral("\\$\\{?(HOME|XDG_[A-Z_]+|TMPDIR)\\b"));
    const QString code = line.trimmed();
    if (code.startsWith(QLatin1Char('#')))
        return QString();
    const auto m = road.match(code);
    return m.hasMatch() ? m.captured(0) : QString();
}

// A shipped script: a .sh or .bat file, or any file that starts with "#!".
bool isScript(const QString &path)
{
    if (path.endsWith(QLatin1String(".sh")) || path.endsWith(QLatin1String(".bat")))
        return true;
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(2) == "#!";
}

// One pattern per road to these variables; empty when the line takes none.
QString roadOf(const QString &line)
{
    static const QString vars = QStringLiteral("(HOME|XDG_[A-Z_]+|TMPDIR)\\b");
    static const QList<QRegularExpression> roads = {
        // std::getenv, secure_getenv, qgetenv
        QRegularExpression(QStringLiteral("getenv\\s*\\(\\s*\"") + vars),
        // qEnvironmentVariable, qEnvironmentVariableIsSet, ...
        QRegularExpression(QStringLiteral("qEnvironmentVariable\\w*\\s*\\(\\s*\"") + vars),
        // QProcessEnvironment::systemEnvironment().value("HOME")
        QRegularExpression(QStringLiteral("\\.value\\s*\\(\\s*(QStringLiteral\\s*\\(\\s*)?\"") + vars),
        // Qt's own readers of them
        QRegularExpression(QStringLiteral("QDir::(homePath|home|tempPath|temp)\\s*\\(")),
        QRegularExpression(QStringLiteral("QStandardPaths::(writableLocation|standardLocations|locate|locateAll)\\b")),
        QRegularExpression(QStringLiteral("\\bStandardPaths\\.(writableLocation|standardLocations|locate)\\b")),
    };
    const QString code = layers::withoutComment(line).trimmed();
    if (code.startsWith(QLatin1Char('*')))
        return QString();
    for (const QRegularExpression &re : roads) {
        const auto m = re.match(code);
        if (m.hasMatch())
            return m.captured(0);
    }
    return QString();
}

TEST(EnvironmentRoads, OnlyThePathsResolverReadsHomeXdgOrTmpdir)
{
    const QString root = testsupport::sourceDir();
    const auto kept = [&root](const QString &rel) {
        return !rel.startsWith(QLatin1String(kResolver))
               && (QDir::match(layers::kCodeAndScripts, rel.section(QLatin1Char('/'), -1)) || isScript(root + '/' + rel));
    };
    int files = 0;
    int scripts = 0;
    QStringList found;
    for (const layers::SourceFile &f : layers::sourceFiles(layers::productFolders(), {}, kept)) {
        ++files;
        const bool script = isScript(root + '/' + f.rel);
        scripts += script;
        found << layers::roadsOnLines(f, script ? shellRoadOf : roadOf);
    }
    EXPECT_GT(files, 100) << "the product's folders were not found under " << root.toStdString();
    // The start-with-login scripts at least.
    EXPECT_GE(scripts, 2);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(take the folder from platform/paths/UserDirs.h)";
}

// The patterns themselves, on lines written out.
TEST(EnvironmentRoads, ThePatternsTellEveryRoadFromOtherVariables)
{
    struct Case {
        const char *line;
        bool road;
    };
    const Case cases[] = {
        {"const char *home = std::getenv(\"HOME\");", true},
        {"const QByteArray xdg = qgetenv(\"XDG_DATA_HOME\");", true},
        {"if (const char *r = secure_getenv(\"XDG_RUNTIME_DIR\"))", true},
        {"auto t = qEnvironmentVariable(\"TMPDIR\");", true},
        {"env.value(QStringLiteral(\"XDG_CONFIG_HOME\"))", true},
        {"const QString home = QDir::homePath();", true},
        {"QDir::tempPath() + \"/x\"", true},
        {"QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)", true},
        {"property string dir: StandardPaths.writableLocation(StandardPaths.HomeLocation)", true},
        {"std::getenv(\"ORVANTA_APO_STATEFILE\")", false},
        {"qEnvironmentVariableIsEmpty(\"QT_QUICK_BACKEND\")", false},
        {"std::getenv(\"HOMEPAGE\")", false},
        {"QStandardPaths::findExecutable(name)", false},
        {"// QDir::homePath() follows a relative HOME", false},
        {"int n = 0;  // not QDir::homePath(): it follows a relative HOME", false},
        {"const char *u = \"http://x\", *h = std::getenv(\"HOME\");", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!roadOf(QString::fromUtf8(c.line)).isEmpty(), c.road) << c.line;
}

// Shipped scripts take their folders from the program too.
TEST(EnvironmentRoads, ThePatternsTellEveryRoadInAScript)
{
    struct Case {
        const char *line;
        bool road;
    };
    const Case cases[] = {
        {"config=\"${XDG_CONFIG_HOME:-}\"", true},
        {"config=\"$HOME/.config\"", true},
        {"case \"${HOME:-}\" in", true},
        {"tmp=$TMPDIR/x", true},
        {"dir=\"${1:-}\"", false},
        {"echo \"$HOMEPAGE\"", false},
        {"# $HOME is not read here", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!shellRoadOf(QString::fromUtf8(c.line)).isEmpty(), c.road) << c.line;
    EXPECT_TRUE(isScript(testsupport::sourceDir() + "/orvanta/app/create_task.bat"));
    EXPECT_FALSE(isScript(testsupport::sourceDir() + "/orvanta/app/CMakeLists.txt"));
}

// ---- settings that name a file, a folder or a program --------------------
// They are read only through the check beside the resolver
// (platform/paths/PathSettings.h, userdirs::pathFromEnvironment,
// svcconfig::pathValue): a relative value would follow the working folder.

bool namesAPlace(const QString &key)
{
    static const QRegularExpression place(
        QStringLiteral("(dir|file|root|path|manifest|program|fixture|script|config|folder|socket|systemctl)$"),
        QRegularExpression::CaseInsensitiveOption);
    return place.match(key).hasMatch();
}

// The key of a path setting that the line reads another way; empty when none.
QString rawPathRead(const QString &line)
{
    static const QList<QRegularExpression> reads = {
        // platform::setting("key"), settingInt, settingBool, settingLimit
        QRegularExpression(QStringLiteral(
            "\\bsetting(Int|Bool|Limit)?\\s*\\(\\s*(QStringLiteral|QLatin1String|QString)?\\s*\\(?\\s*\"([^\"]+)\"")),
        // the service's settings file
        QRegularExpression(QStringLiteral("\\bsvcconfig::(value|intValue|intSetting)\\s*\\(\\s*\"([^\"]+)\"")),
        // the environment
        QRegularExpression(QStringLiteral("\\b(getenv|qgetenv|qEnvironmentVariable\\w*)\\s*\\(\\s*\"([^\"]+)\"")),
    };
    const QString code = layers::withoutComment(line).trimmed();
    if (code.startsWith(QLatin1Char('*')))
        return QString();
    for (const QRegularExpression &re : reads) {
        auto it = re.globalMatch(code);
        while (it.hasNext()) {
            const QString key = it.next().captured(re.captureCount());
            // PATH is a search list; the spawner skips its relative entries.
            if (key != QLatin1String("PATH") && namesAPlace(key))
                return key;
        }
    }
    return QString();
}

TEST(EnvironmentRoads, PathSettingsAreReadOnlyThroughTheRelativePathCheck)
{
    // The rest of platform/paths takes the road too.
    static const layers::Exempt theCheck[] = {
        {"platform/paths/PathSettings.cpp", "the check itself"},
        {"platform/paths/UserDirs.cpp", "the check itself, of the environment's variables"},
    };
    int files = 0;
    QStringList found;
    for (const layers::SourceFile &f : layers::sourceFiles(layers::productFolders(), layers::kCodeAndScripts, layers::allBut(theCheck))) {
        ++files;
        found << layers::roadsOnLines(f, rawPathRead);
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(these keys name a place: read them with pathSetting/programSetting/"
                                    "pathOrAddressSetting (platform/paths/PathSettings.h), userdirs::pathFromEnvironment "
                                    "or svcconfig::pathValue)";
}

TEST(EnvironmentRoads, ThePathSettingRuleKnowsEveryPlaceNamingKey)
{
    // Every key and variable of the suite that names a file, a folder or a
    // program, and some that do not.
    for (const char *key : {"programDir", "steam.root", "hid.stateFile", "apo.stateFile", "usb.sysfsRoot",
                            "update.manifest", "serialports.fixture", "curl.program", "rpc.runtimeDir", "state.file",
                            "systemd.unitDir", "systemd.systemctl", "ORVANTA_APO_STATEFILE", "ORVANTA_HID_SCRIPT",
                            "ZYPHON_APO_SERVICE_CONFIG"})
        EXPECT_TRUE(namesAPlace(QLatin1String(key))) << key;
    for (const char *key : {"server.baseUrl", "steam.imageBaseUrl", "devices", "tuning.key", "rpc.allowedGroup",
                            "exitWaitMs", "graphics.renderer", "ORVANTA_DEVICES", "QT_QUICK_BACKEND", "PATH"})
        EXPECT_TRUE(rawPathRead(QStringLiteral("x = setting(QStringLiteral(\"%1\"));").arg(key)).isEmpty()) << key;

    struct Case {
        const char *line;
        bool raw;
    };
    const Case cases[] = {
        {"const QString dir = setting(QStringLiteral(\"programDir\"));", true},
        {"platform::setting(QStringLiteral(\"update.manifest\")).trimmed()", true},
        {"setting(QLatin1String(\"usb.sysfsRoot\"), QStringLiteral(\"/sys\"))", true},
        {"svcconfig::value(\"state.file\", \"/var/lib/x\")", true},
        {"const char *p = std::getenv(\"ORVANTA_HID_SCRIPT\");", true},
        {"qgetenv(\"ORVANTA_APO_STATEFILE\")", true},
        {"const QString dir = pathSetting(QStringLiteral(\"programDir\"));", false},
        {"svcconfig::pathValue(\"state.file\", \"/var/lib/x\")", false},
        {"userdirs::pathFromEnvironment(\"ORVANTA_HID_SCRIPT\", &ignored)", false},
        {"setting(QStringLiteral(\"devices\"))", false},
        {"std::getenv(\"PATH\")", false},
        {"// setting(QStringLiteral(\"programDir\")) once followed the working folder", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!rawPathRead(QString::fromUtf8(c.line)).isEmpty(), c.raw) << c.line;
}

// A numeric setting read past the limit rule (settingLimit, or the
// service's range check svcconfig::intSetting), where 0 or a negative number
// could mean "at once", "never" or "unlimited"; empty when none.
QString rawNumberRead(const QString &line)
{
    static const QRegularExpression read(QStringLiteral(
        "\\b(settingInt|svcconfig::intValue)\\s*\\(|\\bsetting\\s*\\([^;]*\\)\\s*(\\.\\s*trimmed\\s*\\(\\s*\\)\\s*)?"
        "\\.\\s*to(Int|UInt|Long|LongLong|ULongLong|Double|Float)\\s*\\(|\\b(std::)?(stoi|stol|stoll|atoi|strtol)\\s*\\("
        "\\s*(svcconfig::)?value\\s*\\("));
    const QString code = layers::withoutComment(line).trimmed();
    if (code.startsWith(QLatin1Char('*')))
        return QString();
    const auto m = read.match(code);
    return m.hasMatch() ? m.captured(0) : QString();
}

TEST(EnvironmentRoads, NumericSettingsAreReadOnlyThroughTheLimitRule)
{
    // The readers themselves.
    const auto notAReader = [](const QString &rel) {
        return !rel.startsWith(QLatin1String("platform/settings/")) && !rel.startsWith(QLatin1String("platform/svcconfig/"));
    };
    int files = 0;
    QStringList found;
    for (const layers::SourceFile &f : layers::sourceFiles(layers::productFolders(), layers::kCode, notAReader)) {
        ++files;
        found << layers::roadsOnLines(f, rawNumberRead);
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(a number setting read past the limit rule: use platform::settingLimit "
                                    "(platform/settings/Settings.h) or svcconfig::intSetting)";
}

TEST(EnvironmentRoads, TheLimitRuleTellsEachRoad)
{
    struct Case {
        const char *line;
        bool raw;
    };
    const Case cases[] = {
        {"request.timeoutMs = platform::settingInt(QStringLiteral(\"startWithLogin.timeoutMs\"), 30000);", true},
        {"const int n = svcconfig::intValue(\"rpc.maxConnections\", 64);", true},
        {"const int ms = platform::setting(QStringLiteral(\"exitWaitMs\")).trimmed().toInt(&ok);", true},
        {"const int ms = setting(QStringLiteral(\"exitWaitMs\")).toUInt();", true},
        {"const int n = std::stoi(svcconfig::value(\"rpc.maxConnections\"));", true},
        {"request.timeoutMs = platform::settingLimit(QStringLiteral(\"startWithLogin.timeoutMs\"), 30000);", false},
        {"if (!svcconfig::intSetting(\"rpc.maxConnections\", 64, 1, kMax, out, why))", false},
        {"const QString url = platform::setting(QStringLiteral(\"server.baseUrl\")).trimmed();", false},
        {"// settingInt(\"x\", 1) would take 0 as at once", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!rawNumberRead(QString::fromUtf8(c.line)).isEmpty(), c.raw) << c.line;
}

} // namespace

// One flash claim per device for the user, shared by every program: a claim
// is named only by the devices' flash names, and its name and mark are made
// in one place, from nothing a session's environment can change.
TEST(EnvironmentRoads, FlashClaimsAreNamedOnlyByTheDevicesFlashNames)
{
    static const QRegularExpression claimMade(
        QStringLiteral("\\bFlashClaim\\s*(\\w+\\s*)?[({]|make_unique<\\s*(platform::)?FlashClaim\\s*>\\s*\\("));
    static const QRegularExpression madeHere(QStringLiteral("FIRMWARE_FLASH_DEVICE|orvanta-flash/"));
    static const QRegularExpression sessionFolder(
        QStringLiteral("\\b(runtimeDir|tempDir|appDataDir|dataHome|configHome|home)\\s*\\(|getenv|qEnvironmentVariable"));
    const auto claimRoad = [](const QString &line) {
        const QString code = layers::withoutComment(line);
        const auto m = claimMade.match(code);
        // A literal name, or anything but a device's flash name, in the call.
        if (m.hasMatch() && layers::stringLiteral().match(code.mid(m.capturedEnd())).hasMatch())
            return m.captured(0);
        return QString();
    };
    QStringList found;
    int files = 0;
    for (const layers::SourceFile &f : layers::sourceFiles(layers::productFolders(), layers::kCode)) {
        ++files;
        const bool claimItself = f.rel.startsWith(QLatin1String("platform/process/FlashClaim."));
        if (!claimItself)
            found << layers::roadsOnLines(f, claimRoad);
        const bool claimCode = f.rel == QLatin1String("platform/process/FlashClaim.cpp")
                               || f.rel == QLatin1String("platform/process/FlashDevices.cpp");
        if (!claimItself)
            found << layers::roadsOnLines(f, [](const QString &line) {
                const auto m = madeHere.match(layers::withoutComment(line));
                return m.hasMatch() ? m.captured(0) : QString();
            });
        if (claimCode)
            found << layers::roadsOnLines(f, [](const QString &line) {
                const auto m = sessionFolder.match(layers::withoutComment(line));
                return m.hasMatch() ? m.captured(0) : QString();
            });
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(claim a device by platform::flashDeviceName; FlashClaim alone names the claim)";
}
