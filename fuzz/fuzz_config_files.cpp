// Configuration and state files of the suite, as a user or another program
// may have left them: the control centre's settings INI, the service's
// configuration and state files, and the updater's INI.
//
// Input byte 0 picks the file; the rest is its content.
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "UpdaterConfig.h"
#include "platform/settings/Settings.h"
#include "platform/svcconfig/ServiceConfig.h"
#include "platform/svcstate/StateFile.h"

#include <QDir>
#include <QStandardPaths>
#include <sys/stat.h>

namespace {

// The keys named by the file's own lines, and a few the suite reads.
std::vector<std::string> keysOf(const std::string &text)
{
    std::vector<std::string> keys = {"server.baseUrl", "devices", "rpc.allowedGroup", "tuning.key",
                                     "rpc.maxConnections", "BypassCount"};
    size_t start = 0;
    while (start < text.size() && keys.size() < 64) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const size_t eq = text.find('=', start);
        if (eq != std::string::npos && eq < end)
            keys.push_back(text.substr(start, eq - start));
        start = end + 1;
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initQtApplication(argc, argv);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    QDir().mkpath(QString::fromStdString(fuzz::scratchDir()) + "/updater/INI");
    ::setenv("ZYPHON_APO_SERVICE_CONFIG", (fuzz::scratchDir() + "/service.conf").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::vector<std::string> keys = keysOf(text);
    switch (data[0] % 4) {
    case 0: {
        const QString ini = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/settings.ini";
        fuzz::writeScratch("settings.ini", data + 1, size - 1);
        QFile::remove(ini);
        QFile::copy(QString::fromStdString(fuzz::scratchDir() + "/settings.ini"), ini);
        for (const std::string &key : keys) {
            const QString k = QString::fromStdString(key);
            platform::setting(k);
            platform::settingInt(k, 0);
            platform::settingBool(k, false);
        }
        platform::simulatedDevices();
        break;
    }
    case 1: {
        const std::string path = fuzz::writeScratch("service.conf", data + 1, size - 1);
        ::chmod(path.c_str(), 0600);
        for (const std::string &key : keys) {
            svcconfig::value(key);
            svcconfig::intValue(key, 0);
            std::string secret, why;
            if (svcconfig::readSecret(key, secret, why))
                svcconfig::wipe(secret);
        }
        break;
    }
    case 2: {
        svcstate::StateFile file(fuzz::writeScratch("service-state", data + 1, size - 1));
        const auto values = file.readAll();
        uint32_t n = 0;
        for (const std::string &key : keys)
            file.readUInt32(key, n);
        // A value written is read back as written.
        if (file.writeUInt32("BypassCount", 7)) {
            FUZZ_CHECK(file.readUInt32("BypassCount", n) && n == 7);
        }
        break;
    }
    default:
        fuzz::writeScratch("updater/INI/Default.ini", data + 1, size - 1);
        UpdaterConfig::load(QString::fromStdString(fuzz::scratchDir() + "/updater"));
        break;
    }
    return 0;
}
