// The download server's version document, served over loopback HTTP to the
// worker's server-information turn, which reads the versions, links and
// firmware list from it.
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "LoopbackHttpServer.h"
#include "ORVANTA.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"

#include <QDir>

namespace {
testsupport::LoopbackHttpServer *g_server = nullptr;
ORVANTA *g_worker = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initQtApplication(argc, argv);
    static testsupport::LoopbackHttpServer server;
    FUZZ_CHECK(server.start());
    g_server = &server;
    const QString dir = QString::fromStdString(fuzz::scratchDir());
    platform::setSettingOverride("server.baseUrl", QString::fromStdString(server.url("")));
    platform::setSettingOverride("programDir", dir + "/program");
    platform::setSettingOverride("update.manifest", dir + "/manifest.sha256");
    static platform::RecordingSleeper sleeper;
    platform::setSleeper(&sleeper);
    static ORVANTA worker;
    QDir().mkpath(worker.appDataPath + "/Mouse");
    QDir().mkpath(worker.appDataPath + "/Headphone");
    g_worker = &worker;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_server->setRoute("/Ravik/latest__version_v2.json",
                       {200, std::string(reinterpret_cast<const char *>(data), size), true, -1, 0, "application/json"});
    // Control 11: the server information turn.
    g_worker->receiveDataFromQML({{"Control", 11}});
    g_worker->runTurn();
    return 0;
}
