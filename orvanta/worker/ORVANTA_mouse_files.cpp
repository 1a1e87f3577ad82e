// The mouse data files: the per-mouse folder named by the chip identifier,
// the profile folders, the settings record that every mouse request updates,
// and the readers of the profile-name, launch and macro files.
#include "ORVANTA_mouse_section.h"

#include "util/utility.h"

#include <QDebug>

QString MouseSection::mouseFolder() const { return w.appDataPath + QStringLiteral("/Mouse"); }

QString MouseSection::perMouseFolder() const
{
    // Without a proper identifier the path would name the shared "Mouse"
    // folder itself (or somewhere else entirely): no per-mouse file work then.
    if (!isWellFormedUuid(w.mouseMcuUuid)) {
        qWarning() << "No well-formed chip identifier of the mouse (" << w.mouseMcuUuid
                   << "): its data files are left alone";
        return QString();
    }
    return mouseFolder() + QLatin1Char('/') + w.mouseMcuUuid;
}

QString MouseSection::profileFolder(int profile) const
{
    const QString folder = perMouseFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/profile_") + QString::number(profile);
}

QString MouseSection::macroFilePath() const { return w.appDataPath + QStringLiteral("/Mouse/UserMacroKeyData.json"); }

void MouseSection::putProfileNames(bool listEachName)
{
    reply.insert(QStringLiteral("hasProfileName"), 0);
    reply.insert(QStringLiteral("userData"), QVariant());
    const QString folder = perMouseFolder();
    if (folder.isEmpty())
        return;
    const QString file = folder + QStringLiteral("/UserProfileName.json");
    if (!fileExists(file))
        return;
    const QList<QVariantMap> list = readJsonArrayFile(file);
    if (list.isEmpty())
        return;
    const QVariantMap first = list.first();
    reply.insert(QStringLiteral("userData"), first);
    const QVariant names = first.value(QStringLiteral("profileName"));
    if (listEachName) {
        qDebug() << "================ profileNameList ===================";
        for (const QVariant &n : names.toList())
            qDebug() << n.toString();
    } else {
        qDebug() << "================ userData ===================";
        qDebug() << names;
    }
    if (first.contains(QStringLiteral("profileName")) && !names.isNull())
        reply.insert(QStringLiteral("hasProfileName"), 1);
}

void MouseSection::putLaunchData()
{
    w.mouseProfileFolder = profileFolder(w.currentMouseProfile);
    if (w.mouseProfileFolder.isEmpty())
        return;
    const QString launchFile = w.mouseProfileFolder + QStringLiteral("/UserLaunchData.json");
    qDebug() << "qStr_MCU_UUID: " << w.mouseMcuUuid;
    qDebug() << "mouseProfile: " << w.currentMouseProfile;
    qDebug() << "AppData Folder Path: " << launchFile;
    if (!fileExists(launchFile))
        return;
    const QList<QVariantMap> list = readJsonArrayFile(launchFile);
    reply.insert(QStringLiteral("LaunchData_listSize"), list.size());
    for (int i = 0; i < list.size(); ++i)
        reply.insert(QStringLiteral("LaunchData") + QString::number(i + 1), list.at(i));
}

bool MouseSection::removeMacroNamed(QList<QVariantMap> &list, const QString &name)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).value(QStringLiteral("macroName")).toString() == name) {
            list.removeAt(i);
            return true;
        }
    }
    return false;
}

void MouseSection::putStoredMacros(bool zeroWhenAbsent)
{
    const QString file = macroFilePath();
    if (!fileExists(file)) {
        if (zeroWhenAbsent)
            reply.insert(QStringLiteral("mk_ListSize"), 0);
        return;
    }
    const QList<QVariantMap> list = readJsonArrayFile(file);
    reply.insert(QStringLiteral("mk_ListSize"), list.size());
    for (int i = 0; i < list.size(); ++i)
        reply.insert(QStringLiteral("mk_AllData") + QString::number(i), list.at(i));
}

void MouseSection::persistStep(int code)
{
    if (code < 1 || code == 35 || code == 41 || code == 999)
        return;
    const QString folder = perMouseFolder();
    if (folder.isEmpty())
        return;
    w.mouseSettingsFilePath = folder + QStringLiteral("/userSettingData.json");
    const QVariantMap request = w.currentRequest();
    QList<QVariantMap> list;
    // Read once: a file read whole here needs no second look before it is replaced.
    bool whole = false;
    if (fileExists(w.mouseSettingsFilePath)) {
        list = readJsonArrayFile(w.mouseSettingsFilePath, &whole);
        for (QVariantMap &entry : list)
            for (auto it = request.constBegin(); it != request.constEnd(); ++it)
                entry.insert(it.key(), it.value());
    }
    // A missing, empty or damaged record (kept aside by the writer) starts
    // again from this request instead of staying empty for good.
    if (list.isEmpty())
        list.append(request);
    writeJsonArrayFile(list, w.mouseSettingsFilePath, whole);
}
