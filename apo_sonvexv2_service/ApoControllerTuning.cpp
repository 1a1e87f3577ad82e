// Loading a headphone model's tunings from the tuning database.
#include "ApoControllerSystem.h"

#include "ControllerLog.h"
#include "HeadphoneDatabaseUtility.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/svclog/Text.h"

namespace ZyphonService {
using namespace apo_helpers;

bool ApoControllerSystem::SetHeadphoneTuning(const std::wstring &headphoneId, int route)
{
    if (!apoOnDefaultEndpoint)
        return false;
    std::wstring path;
    long namedBy = -1;
    {
        std::lock_guard<std::mutex> l(apoLock);
        ComPtr<IZyphonOpMode> current;
        Bstr b;
        if (!currentMode(m_defaultEndpoint.get(), current) || FAILED(current->GetTuningDatabasePath(b.put()))
            || !b.get())
            return false;
        path = b.str();
        // The path comes from the processing object's state file, which may
        // be a user's: that user names only files of their own (or root's
        // reader would open, for them, a database they cannot read).
        namedBy = apo::sim::stateFileOwner();
    }
    HeadphoneDatabaseUtility::TuningDatabase database;
    int code = 0;
    if (!database.open(svclog::toUtf8(path), &code, namedBy)) {
        ApoLog::error("Can't open database. Sqlite error code: " + std::to_string(code));
        return false;
    }
    std::string error;
    auto first = HeadphoneDatabaseUtility::readTuningBlob(database.handle(), headphoneId, route, 1, &error);
    if (!first) {
        ApoLog::error(error);
        return false;
    }
    auto second = HeadphoneDatabaseUtility::readTuningBlob(database.handle(), headphoneId, route, 2, &error);
    if (!second) {
        ApoLog::error(error);
        return false;
    }
    // A model or route the database does not have is a failure: the tuning
    // loaded before stays.
    if (!first->found || !second->found)
        return false;
    bool ok = loadTuningBlob(first->hasData() ? first->data.data() : nullptr, first->size, 44100);
    if (ok) {
        ok = loadTuningBlob(second->hasData() ? second->data.data() : nullptr, second->size, 48000);
        if (ok)
            ApoLog::info(L"ZyphonService::RpcServer::Set headphone tuning blobs with Uuid: " + headphoneId);
    }
    return ok;
}

} // namespace ZyphonService
