// Headphone tuning rows from a fixture database, and the AES-128 decryption.
#include "AESCryptoUtility.h"
#include "HeadphoneDatabaseUtility.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <sys/stat.h>

using namespace HeadphoneDatabaseUtility;

namespace {

// The same 16 characters as the key written to the fixture configuration, so blobs encrypted here
// decrypt under the key the service loads.
const char kKey[] = "0123456789abcdef";

// Encrypts with AES-128 in ECB mode after zero-filling up to the next multiple of 16, so no cipher
// padding is added; e.g. 33 bytes become 48 bytes of ciphertext, and the 15 trailing zeros are
// what FileSize later cuts away.
std::vector<uint8_t> encrypt(const std::vector<uint8_t> &plain, const char *key = kKey)
{
    std::vector<uint8_t> padded = plain;
    padded.resize((plain.size() + 15) / 16 * 16, 0);
    std::vector<uint8_t> out(padded.size());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uint8_t *>(key), nullptr);
    // Padding is off so the ciphertext is exactly padded.size() bytes, leaving whole ECB blocks
    // with nothing extra to strip.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    // Empty input skips the update, so encrypt({}) returns an empty vector.
    if (!padded.empty())
        EVP_EncryptUpdate(ctx, out.data(), &n, padded.data(), static_cast<int>(padded.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Byte i is seed + 7*i modulo 256, e.g. pattern(3, 1) is {1, 8, 15}; distinct seeds keep the
// fixture rows' contents apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(AESCryptoUtility, Fips197Aes128KnownAnswer)
{
    const uint8_t key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    // Two copies of one ciphertext block: ECB must yield the same plaintext twice, where a
    // chaining mode would change the second half.
    uint8_t block[32] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a,
                         0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    AESCryptoUtility aes;
    ASSERT_TRUE(aes.initializeWithKey(key));
    ASSERT_TRUE(aes.decrypt(block, sizeof block));  // ECB: both blocks decrypt alike, no padding removed
    EXPECT_EQ(0, memcmp(block, plain, 16));
    EXPECT_EQ(0, memcmp(block + 16, plain, 16));
    // 20 bytes is not a whole number of 16-byte blocks, so decrypt must refuse it.
    uint8_t partial[20] = {};
    EXPECT_FALSE(aes.decrypt(partial, sizeof partial));
    // After destroy even a correctly sized 16-byte buffer is refused.
    aes.destroy();
    EXPECT_FALSE(aes.decrypt(block, 16));
}

TEST(AESCryptoUtility, KeyComesFromAPrivateConfigurationFileOnly)
{
    servicetest::ServiceLogCapture log;
    struct Case {
        std::string content;
        unsigned mode;
        bool ok;
        const char *why;
    };
    // Only the 0600 file with a 16-character key initializes; each failing case must log its
    // reason text.
    const Case cases[] = {
        {"tuning.key = 0123456789abcdef\n", 0600, true, ""},
        {"tuning.key = 0123456789abcdef\n", 0640, false, "group or others have access to it (mode 0640"},
        {"tuning.key = 0123456789abcde\n", 0600, false, "must be 16 characters"},
        {"other = 1\n", 0600, false, "has no tuning.key"},
    };
    for (const Case &c : cases) {
        servicetest::ConfigFile config(c.content, c.mode);
        log.clear();
        AESCryptoUtility aes;
        EXPECT_EQ(aes.initialize(), c.ok) << c.content << " " << c.mode;
        if (!c.ok) {
            EXPECT_TRUE(log.contains(c.why)) << c.why;
        }
        // Searching for the first 15 characters catches both the full key and the 15-character key
        // from the third case.
        for (const std::string &line : log.lines())
            EXPECT_EQ(line.find("0123456789abcde"), std::string::npos) << "the key must never be logged";
    }
}

class TuningDatabaseTest : public ::testing::Test {
protected:
    // Builds a fresh database for each test next to the config file, one Asset row per edge case,
    // written through a raw sqlite3 handle before TuningDatabase opens it, since that handle
    // refuses writes.
    void SetUp() override
    {
        dbPath = config.dir() + "/tunings.db";
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "CREATE TABLE Asset (Uuid TEXT, AudioRouteEnum INTEGER, SampleRateEnum INTEGER, Data BLOB, "
                     "FileSize INTEGER)",
                     nullptr, nullptr, nullptr);
        normal44 = pattern(40, 1);
        normal48 = pattern(33, 50);
        dup1 = pattern(16, 90);
        dup2 = pattern(16, 120);
        // FileSize is the plaintext length before zero-filling: 40 and 33 bytes stored in 48-byte
        // blobs.
        insert(db, "model-a", 0, 1, encrypt(normal44), 40);
        insert(db, "model-a", 0, 2, encrypt(normal48), 33);
        // Two rows share Uuid, route and rate; the first inserted, dup1, is the one expected back.
        insert(db, "model-dup", 0, 1, encrypt(dup1), 16);
        insert(db, "model-dup", 0, 1, encrypt(dup2), 16);
        insert(db, "model-empty", 0, 1, {}, 0);
        // FileSize 10 inside a 48-byte blob, so only the first 10 plaintext bytes are expected.
        insert(db, "model-short", 0, 1, encrypt(normal44), 10);
        // FileSize 17 exceeds the 16-byte blob and the next row's -1 is negative; both must fail.
        insert(db, "model-long", 0, 1, encrypt(pattern(16, 3)), 17);
        insert(db, "model-negative", 0, 1, encrypt(pattern(16, 3)), -1);
        // Unencrypted and 20 bytes long, not a multiple of 16, so decryption rejects it.
        insert(db, "model-ragged", 0, 1, pattern(20, 3), 20);
        // Quotes and a comment marker in the Uuid check that the id is matched as a value; the
        // shorter "o'brien" must find nothing.
        insert(db, "o'brien\" --", 0, 1, encrypt(pattern(16, 7)), 16);
        sqlite3_close(db);
        ASSERT_TRUE(database.open(dbPath, nullptr));
    }

    void insert(sqlite3 *db, const char *id, int route, int rate, const std::vector<uint8_t> &data, int64_t size)
    {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Asset VALUES (?1, ?2, ?3, ?4, ?5)", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, route);
        sqlite3_bind_int(s, 3, rate);
        // An empty vector's data() may be null, and binding a null pointer stores SQL NULL;
        // zeroblob(0) stores a zero-length blob instead.
        if (data.empty())
            sqlite3_bind_zeroblob(s, 4, 0);
        else
            sqlite3_bind_blob(s, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 5, size);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }

    // readTuningBlob takes its key from this file, so rewriting it changes later reads.
    servicetest::ConfigFile config{"tuning.key = 0123456789abcdef\n"};
    servicetest::ServiceLogCapture log;
    std::string dbPath;
    TuningDatabase database;
    std::vector<uint8_t> normal44, normal48, dup1, dup2;
};

TEST_F(TuningDatabaseTest, RowsAreReadDecryptedAndCutToFileSize)
{
    struct Case {
        std::wstring id;
        int rate;
        bool ok;
        std::vector<uint8_t> expected;  // the bytes handed on
        const char *logged;
    };
    // A missing Uuid or an empty blob gives a non-null empty result plus a log line; a size
    // mismatch or undecryptable blob gives null with the fixed error text.
    const Case cases[] = {
        {L"model-a", 1, true, normal44, nullptr},
        {L"model-a", 2, true, normal48, nullptr},
        {L"model-dup", 1, true, dup1, "Found multiple entries for same Uuid, sample-rate, and audio route: 2"},
        {L"model-empty", 1, true, {}, "Blob read from database has size = 0"},
        {L"model-short", 1, true, std::vector<uint8_t>(normal44.begin(), normal44.begin() + 10), nullptr},
        {L"model-missing", 1, true, {}, "No tunings found for Uuid: model-missing"},
        {L"model-long", 1, false, {}, "does not fit the stored blob"},
        {L"model-negative", 1, false, {}, "does not fit the stored blob"},
        {L"model-ragged", 1, false, {}, nullptr},
        {L"o'brien\" --", 1, true, pattern(16, 7), nullptr},
        {L"o'brien", 1, true, {}, "No tunings found"},
    };
    for (const Case &c : cases) {
        log.clear();
        std::string error;
        auto blob = readTuningBlob(database.handle(), c.id, 0, c.rate, &error);
        // The id is narrowed character by character for the message, which works because every id
        // here is ASCII.
        ASSERT_EQ(blob != nullptr, c.ok) << std::string(c.id.begin(), c.id.end()) << " " << error;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        if (!c.ok) {
            EXPECT_EQ(error, "Decryption of headphone tuning failed");
            continue;
        }
        ASSERT_EQ(blob->size, c.expected.size());
        // Only the expected bytes are compared against the front of data, while the length is
        // checked through blob->size.
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), blob->data.begin()));
    }
}

TEST_F(TuningDatabaseTest, TheDuplicateRowNamesTheRow)
{
    std::string error;
    readTuningBlob(database.handle(), L"model-dup", 0, 1, &error);
    // The expected line is tab-indented, with two spaces between fields.
    EXPECT_TRUE(log.contains("\tUuid:model-dup  AudioRoute:0  SampleRate:1"));
}

TEST_F(TuningDatabaseTest, TheDatabaseIsOpenedReadOnlyAndMustExist)
{
    TuningDatabase missing;
    int code = 0;
    // A path that does not exist must fail with a nonzero code and must not be created.
    EXPECT_FALSE(missing.open(config.dir() + "/nothing-here.db", &code));
    EXPECT_NE(code, 0);
    struct stat st {};
    EXPECT_NE(::stat((config.dir() + "/nothing-here.db").c_str(), &st), 0) << "no file may be created";

    char *err = nullptr;
    // A write through the service's own handle must be rejected.
    EXPECT_NE(sqlite3_exec(database.handle(), "DELETE FROM Asset", nullptr, nullptr, &err), SQLITE_OK);
    sqlite3_free(err);
}

TEST_F(TuningDatabaseTest, WithoutAKeyNothingIsDecrypted)
{
    // The key is read when readTuningBlob runs, so after this rewrite the read has no key and
    // fails.
    config.rewrite("# no key\n");
    std::string error;
    EXPECT_EQ(readTuningBlob(database.handle(), L"model-a", 0, 1, &error), nullptr);
    EXPECT_EQ(error, "Decryption of headphone tuning failed");
    EXPECT_TRUE(log.contains("has no tuning.key"));
}

} // namespace
