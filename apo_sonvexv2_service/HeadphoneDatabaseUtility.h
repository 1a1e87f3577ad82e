#pragma once
// Reading the headphone tunings (two encrypted blobs per model, one per
// sample rate) from the tuning database that the processing object names.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace HeadphoneDatabaseUtility {

struct HeadphoneTuningBlob {
    std::vector<uint8_t> data;  // empty when nothing was read
    uint32_t size = 0;          // bytes handed on
    bool found = false;         // the query ended and gave a row
    bool hasData() const { return !data.empty(); }
};

// Bounds on what a path named by the processing object (a file users may
// write) can make the service read: the database file and one tuning blob.
constexpr long long kMaxDatabaseBytes = 64LL << 20;
constexpr int kMaxBlobBytes = 1 << 20;

// Scope-bound connection; the database is opened read-only and must exist, be
// a plain file and lie within kMaxDatabaseBytes.
class TuningDatabase {
public:
    TuningDatabase() = default;
    ~TuningDatabase();
    TuningDatabase(const TuningDatabase &) = delete;
    TuningDatabase &operator=(const TuningDatabase &) = delete;

    // false with the library's error code in errorCode. namedBy: the user
    // whose file gave the path (-1: none), whose files alone it may name.
    bool open(const std::string &path, int *errorCode, long namedBy = -1);
    void close();
    sqlite3 *handle() const { return m_db; }

private:
    bool m_open = false;
    sqlite3 *m_db = nullptr;
    int m_fd = -1;  // the checked file, which the connection reads through
};

// nullptr and the error text in error when the statement cannot be prepared,
// the row is not sound (FileSize negative or beyond the blob, a blob that is
// not whole blocks) or the blob cannot be decrypted.
std::shared_ptr<HeadphoneTuningBlob> readTuningBlob(sqlite3 *database, const std::wstring &headphoneId, int route,
                                                    int sampleRateEnum, std::string *error);

} // namespace HeadphoneDatabaseUtility
