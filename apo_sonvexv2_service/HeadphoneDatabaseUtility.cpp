/*
 * Opens the tuning database as a read-only, immutable SQLite connection and reads one encrypted
 * tuning row from it. The connection goes through a descriptor that was first checked to be a
 * regular file within the size bound. TuningDatabase owns that descriptor and the connection
 * together: close releases both, and open calls close on every failure, so a failed open holds
 * neither. readTuningBlob takes a handle such as TuningDatabase::handle returns and copies the
 * first row matching the headphone id, route and sample-rate number. It then checks the row's
 * stored plain length against the blob and decrypts the blob buffer through AESCryptoUtility.
 */
#include "HeadphoneDatabaseUtility.h"

#include "AESCryptoUtility.h"
#include "ControllerLog.h"
#include "platform/readfile/ReadFile.h"
#include "platform/svclog/Text.h"

#include <sqlite3.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace HeadphoneDatabaseUtility {

TuningDatabase::~TuningDatabase()
{
    close();
}

bool TuningDatabase::open(const std::string &path, int *errorCode, long namedBy)
{
    // Releases any earlier connection and descriptor first, so reopening the same object does not
    // leave them open.
    close();
    // A FIFO or a device at the path would block the open, the call and the
    // service's stop for good: only a regular file is a database. The library
    // opens the very file that was checked, not whatever the name holds later.
    readfile::Outcome outcome;
    std::string reason;
    struct stat st {};
    m_fd = readfile::openRegular(path, outcome, reason, &st, true, namedBy);
    // Every refusal logs, reports SQLITE_CANTOPEN and releases the descriptor before returning
    // false.
    const auto refuse = [&](const std::string &why) {
        ApoLog::error("The tuning database " + path + " " + why);
        if (errorCode)
            *errorCode = SQLITE_CANTOPEN;
        close();
        return false;
    };
    if (m_fd < 0)
        return refuse(outcome == readfile::Outcome::NotRegular ? "is not a regular file" : reason);
    // st was filled from the checked descriptor, so this is the size of the very file opened; the
    // bound is 64 << 20 bytes.
    if (st.st_size > kMaxDatabaseBytes)
        return refuse("is larger than " + std::to_string(kMaxDatabaseBytes) + " bytes");
    // Read-only and unchanging for the connection: no journal or lock files
    // are looked for beside it.
    const std::string uri = "file:" + readfile::pathOfOpened(m_fd) + "?immutable=1";
    // On failure the library may still have made a handle; it then carries the more specific error
    // code and must be closed here.
    int rc = sqlite3_open_v2(uri.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        if (errorCode)
            *errorCode = m_db ? sqlite3_errcode(m_db) : rc;
        if (m_db)
            sqlite3_close(m_db);
        // m_db is cleared before close, so close only releases the descriptor and never closes the
        // handle a second time.
        m_db = nullptr;
        close();
        return false;
    }
    // Caps any value the connection hands back at kMaxBlobBytes (1 << 20); a larger Data makes the
    // step fail instead of being read.
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, kMaxBlobBytes);
    m_open = true;
    return true;
}

void TuningDatabase::close()
{
    // The handle is closed here only after an open that succeeded; a failing open closes its own
    // handle before calling close.
    if (m_open && m_db)
        sqlite3_close(m_db);
    m_open = false;
    m_db = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::shared_ptr<HeadphoneTuningBlob> readTuningBlob(sqlite3 *database, const std::wstring &headphoneId, int route,
                                                    int sampleRateEnum, std::string *error)
{
    auto blob = std::make_shared<HeadphoneTuningBlob>();
    // The id is bound as UTF-8 text, so Uuid must match it byte for byte.
    const std::string id = svclog::toUtf8(headphoneId);
    static const char kQuery[] =
        "SELECT Data, length(Data), FileSize FROM Asset WHERE Uuid = ?1 AND AudioRouteEnum = ?2 AND SampleRateEnum = ?3";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(database, kQuery, -1, &stmt, nullptr) != SQLITE_OK) {
        ApoLog::error("Prepare statement failed. Sqlite error code: " + std::to_string(sqlite3_errcode(database)));
        sqlite3_finalize(stmt);
        if (error)
            *error = std::string("Prepare statement failed : ") + sqlite3_errmsg(database);
        return nullptr;
    }
    // SQLITE_TRANSIENT makes the library copy the text, so it does not depend on id staying alive.
    sqlite3_bind_text(stmt, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, route);
    sqlite3_bind_int(stmt, 3, sampleRateEnum);

    int rows = 0;
    int rc;
    sqlite3_int64 fileSize = 0;
    // Every row is stepped so that duplicates can be counted, but only the first row's blob and
    // FileSize are kept. For example, three matching rows keep row one's data and log a count of
    // 3.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (rows++ == 0) {
            int length = sqlite3_column_bytes(stmt, 0);
            const void *bytes = sqlite3_column_blob(stmt, 0);
            fileSize = sqlite3_column_int64(stmt, 2);
            // A NULL or empty Data leaves data empty while FileSize is still taken; the check
            // below then rejects any FileSize above 0.
            if (length <= 0 || !bytes) {
                ApoLog::error("Blob read from database has size = 0");
            } else {
                blob->data.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
            }
        }
    }
    if (rc != SQLITE_DONE) {
        ApoLog::error("SELECT failed. SQlite error code: " + std::to_string(rc));
    } else if (rows > 1) {
        ApoLog::error("Found multiple entries for same Uuid, sample-rate, and audio route: " + std::to_string(rows));
        ApoLog::error("\tUuid:" + id + "  AudioRoute:" + std::to_string(route)
                      + "  SampleRate:" + std::to_string(sampleRateEnum));
    } else if (rows == 0) {
        ApoLog::error("No tunings found for Uuid: " + id);
    }
    sqlite3_finalize(stmt);
    // True for a finished query with at least one row, even when duplicates were logged or the
    // blob was empty.
    blob->found = rc == SQLITE_DONE && rows > 0;

    // The plain length must lie within the stored blob, which is whole blocks.
    if (fileSize < 0 || static_cast<uint64_t>(fileSize) > blob->data.size()) {
        ApoLog::error("Tuning FileSize " + std::to_string(fileSize) + " does not fit the stored blob of "
                      + std::to_string(blob->data.size()) + " bytes");
        if (error)
            *error = "Decryption of headphone tuning failed";
        return nullptr;
    }
    if (blob->hasData()) {
        AESCryptoUtility aes;
        // The blob must be whole 16-byte blocks: a 4000-byte blob passes, while a 4001-byte one
        // fails before initialize runs.
        bool ok = blob->data.size() % 16 == 0 && aes.initialize() && aes.decrypt(blob->data.data(), blob->data.size());
        // Runs whether or not initialize or decrypt succeeded.
        aes.destroy();
        if (!ok) {
            if (error)
                *error = "Decryption of headphone tuning failed";
            return nullptr;
        }
    }
    // The check above keeps FileSize within data.size(). With no row, both are 0 and an empty blob
    // with found false comes back, not nullptr.
    blob->size = static_cast<uint32_t>(fileSize);
    return blob;
}

} // namespace HeadphoneDatabaseUtility
