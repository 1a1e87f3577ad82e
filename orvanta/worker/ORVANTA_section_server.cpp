// Device enumeration (code 0), application update (7), firmware (8, 9, 10)
// and server information (11), with the download and tool-run slots.
#include "ORVANTA.h"

#include <QDebug>

void ORVANTA::sectionEnumeration()
{
    replyNotAvailable(0, "Device enumeration");
}

void ORVANTA::sectionAppUpdate()
{
    replyNotAvailable(7, "Application update");
}

void ORVANTA::sectionHeadsetFirmware()
{
    replyNotAvailable(8, "Headset firmware update");
}

void ORVANTA::sectionMouseFirmware(int code)
{
    // Code 10 replies as code 9.
    Q_UNUSED(code)
    replyNotAvailable(9, "Mouse firmware update");
}

void ORVANTA::sectionServerInformation()
{
    replyNotAvailable(11, "Server information");
}

QMap<QString, QVariantList> ORVANTA::check_NewVersionFromServer()
{
    qWarning() << "check_NewVersionFromServer is not available in this build";
    return {};
}

bool ORVANTA::downloadFileFromServer(std::wstring url, std::wstring savePath)
{
    Q_UNUSED(url)
    Q_UNUSED(savePath)
    qWarning() << "downloadFileFromServer is not available in this build";
    return false;
}

bool ORVANTA::downloadFileFromServerHeadphone(std::wstring url, std::wstring savePath)
{
    Q_UNUSED(url)
    Q_UNUSED(savePath)
    qWarning() << "downloadFileFromServerHeadphone is not available in this build";
    return false;
}

bool ORVANTA::runCommandAndCaptureStdout(QString fw_name, QString fw_version, std::string binPath)
{
    Q_UNUSED(fw_name)
    Q_UNUSED(fw_version)
    Q_UNUSED(binPath)
    qWarning() << "runCommandAndCaptureStdout is not available in this build";
    return false;
}

bool ORVANTA::runCommandAndCaptureStdout_MouseFW(std::string workDirStr)
{
    Q_UNUSED(workDirStr)
    qWarning() << "runCommandAndCaptureStdout_MouseFW is not available in this build";
    return false;
}

bool ORVANTA::runCommandAndCaptureStdout_MouseDongle(std::string workDirStr)
{
    Q_UNUSED(workDirStr)
    qWarning() << "runCommandAndCaptureStdout_MouseDongle is not available in this build";
    return false;
}

QByteArray ORVANTA::OnlyReadOutput(QString devicePath)
{
    Q_UNUSED(devicePath)
    qWarning() << "OnlyReadOutput is not available in this build";
    return QByteArray();
}
