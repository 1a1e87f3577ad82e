#include "platform/settings/Settings.h"
#include "platform/readfile/ReadFile.h"

#include "platform/paths/AppFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QDebug>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {
QMutex &overrideLock()
{
    static QMutex m;
    return m;
}
QHash<QString, QString> &overrides()
{
    static QHash<QString, QString> h;
    return h;
}
QByteArray envName(const QString &key)
{
    QString n = key.toUpper();
    n.replace(QLatin1Char('.'), QLatin1Char('_'));
    n.replace(QLatin1Char('-'), QLatin1Char('_'));
    return "ORVANTA_" + n.toLatin1();
}

// QSettings reads an unquoted value that holds a comma as a list, which
// would come back as an empty text: such a value is taken as written after
// the '=' of its line (in the general section, where keys without '/' live).
QString rawIniValue(const QByteArray &bytes, const QString &key)
{
    bool general = true;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            general = line == QLatin1String("[General]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (general && eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}
} // namespace

QString setting(const QString &key, const QString &fallback)
{
    {
        QMutexLocker l(&overrideLock());
        auto it = overrides().constFind(key);
        if (it != overrides().constEnd())
            return it.value();
    }
    const QByteArray env = qgetenv(envName(key).constData());
    if (!env.isNull())
        return QString::fromUtf8(env);
    // A relative XDG_CONFIG_HOME or HOME is ignored: a file under the working
    // folder must not choose programs to run or servers to trust.
    const QString dir = appFolderUnder(userdirs::configHome());
    if (QDir::isAbsolutePath(dir)) {
        const QString path = dir + QStringLiteral("/settings.ini");
        // QSettings opens by name without a check: it is given the very file
        // the bounded reader opened and found to be a plain file of a sane
        // size, never the name again (a pipe put there meanwhile would hold
        // the start for ever).
        readfile::Outcome outcome = readfile::Outcome::Failed;
        std::string reason;
        struct stat st {};
        const int fd = readfile::openRegular(QFile::encodeName(path).toStdString(), outcome, reason, &st);
        if (fd < 0)
            return fallback;
        std::string bytes;
        QVariant v;
        const bool read = readfile::readOpened(fd, st, 1 << 20, bytes, reason) == readfile::Outcome::Read;
        if (read) {
            QSettings ini(QFile::decodeName(readfile::pathOfOpened(fd).c_str()), QSettings::IniFormat);
            v = ini.value(key);
        }
        ::close(fd);
        if (!read)
            return fallback;
        if (v.type() == QVariant::StringList)
            return rawIniValue(QByteArray::fromStdString(bytes), key);
        if (v.isValid())
            return v.toString();
    }
    return fallback;
}

int settingInt(const QString &key, int fallback)
{
    bool ok = false;
    const int v = setting(key).trimmed().toInt(&ok);
    return ok ? v : fallback;
}

int settingLimit(const QString &key, int fallback, int min, int max)
{
    const QString text = setting(key).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (ok && v >= min && v <= max)
        return int(v);
    // The programs' message handler escapes the text of the line.
    qWarning().noquote() << QStringLiteral("The setting %1 = \"%2\" is not a whole number from %3 to %4; %5 is used")
                                .arg(key, text)
                                .arg(min)
                                .arg(max)
                                .arg(fallback);
    return fallback;
}

bool settingBool(const QString &key, bool fallback)
{
    const QString v = setting(key).trimmed().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"))
        return false;
    return fallback;
}

void setSettingOverride(const QString &key, const QString &value)
{
    QMutexLocker l(&overrideLock());
    overrides().insert(key, value);
}

void clearSettingOverrides()
{
    QMutexLocker l(&overrideLock());
    overrides().clear();
}

bool simulatedDevices()
{
    return setting(QStringLiteral("devices")).trimmed().compare(QLatin1String("simulated"), Qt::CaseInsensitive) == 0;
}

} // namespace platform
