/*
 * Turns a 16-character secret setting into an OpenSSL AES-128-ECB decryption context with padding
 * off, then decrypts caller buffers in place. initialize or initializeWithKey must succeed before
 * decrypt, which refuses while m_initialized is false. destroy frees the context and clears that
 * flag, and initializeWithKey calls it first, so re-keying replaces the old context. The key's
 * text and byte copies are wiped once the context holds it.
 */
#include "AESCryptoUtility.h"

#include "platform/svcconfig/ServiceConfig.h"
#include "platform/svclog/ServiceLog.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

namespace {
void errorCodeLine()
{
    // ERR_get_error removes the oldest error from OpenSSL's per-thread error queue, so each call
    // logs a different entry.
    svclog::debug("Error code : " + std::to_string(ERR_get_error()));
}
} // namespace

AESCryptoUtility::~AESCryptoUtility()
{
    destroy();
}

bool AESCryptoUtility::initialize()
{
    std::string key;
    std::string why;
    if (!svcconfig::readSecret("tuning.key", key, why)) {
        svclog::error("AESCryptoUtility: No decryption key: " + why);
        return false;
    }
    if (key.size() != kKeyLength) {
        svcconfig::wipe(key);
        svclog::error("AESCryptoUtility: The decryption key \"tuning.key\" must be 16 characters");
        return false;
    }
    uint8_t bytes[kKeyLength];
    for (size_t i = 0; i < kKeyLength; ++i)
        bytes[i] = static_cast<uint8_t>(key[i]);
    svcconfig::wipe(key);
    bool ok = initializeWithKey(bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return ok;
}

bool AESCryptoUtility::initializeWithKey(const uint8_t key[kKeyLength])
{
    destroy();
    m_ctx = EVP_CIPHER_CTX_new();
    if (!m_ctx) {
        svclog::debug("AESCryptoUtility: Error acquiring cryptographic provider\n");
        errorCodeLine();
        return false;
    }
    if (EVP_DecryptInit_ex(m_ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1) {
        svclog::debug("AESCryptoUtility: Error during CryptImportKey. \n");
        errorCodeLine();
        destroy();
        return false;
    }
    // With padding off the decryptor holds back no final block, so decrypt can demand that a
    // single update call yields every input byte.
    if (EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1) {
        svclog::debug("Error during CryptSetKeyParam. \n");
        errorCodeLine();
        destroy();
        return false;
    }
    svclog::debug("AESCryptoUtility: Key initialized\n");
    m_initialized = true;
    return true;
}

bool AESCryptoUtility::decrypt(uint8_t *buffer, size_t length)
{
    if (!m_initialized) {
        svclog::debug("AESCryptoUtility: Decryption failed. Key was not initialized\n");
        return false;
    }
    if (length == 0)
        return true;
    // Zero-length input has already returned true. The upper bound keeps the length within the int
    // that EVP_DecryptUpdate takes. For example, 32 bytes pass, while 20 bytes fail as a partial
    // block.
    if (!buffer || length % 16 != 0 || length > 0x7FFFFFF0u) {
        svclog::debug("AESCryptoUtility: Failure occurred in CryptDecrypt. All bytes were not decrypted\n");
        svclog::debug("Error code : 0");
        return false;
    }
    int outLength = 0;
    if (EVP_DecryptUpdate(m_ctx, buffer, &outLength, buffer, static_cast<int>(length)) != 1) {
        svclog::debug("AESCryptoUtility: Failure occurred in CryptDecrypt\n");
        errorCodeLine();
        return false;
    }
    if (static_cast<size_t>(outLength) != length) {
        svclog::debug("AESCryptoUtility: Failure occurred in CryptDecrypt. All bytes were not decrypted\n");
        errorCodeLine();
        return false;
    }
    return true;
}

void AESCryptoUtility::destroy()
{
    if (m_ctx) {
        EVP_CIPHER_CTX_free(m_ctx);  // clears the expanded key
        m_ctx = nullptr;
    }
    m_initialized = false;
}
