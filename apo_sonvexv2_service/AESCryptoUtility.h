#pragma once
// AES-128 in ECB mode without padding, decrypting whole 16-byte blocks in
// place. The key is a setting of the service ("tuning.key"), never part of the
// program; it is wiped from memory as soon as the cipher holds it.
#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

class AESCryptoUtility {
public:
    static constexpr size_t kKeyLength = 16;

    AESCryptoUtility() = default;
    ~AESCryptoUtility();
    AESCryptoUtility(const AESCryptoUtility &) = delete;
    AESCryptoUtility &operator=(const AESCryptoUtility &) = delete;

    // Takes the key from the service's configuration; false (and a log line
    // that never shows the key) when it is missing or not 16 characters.
    bool initialize();
    bool initializeWithKey(const uint8_t key[kKeyLength]);
    // In place; length must be a whole number of blocks.
    bool decrypt(uint8_t *buffer, size_t length);
    void destroy();

    bool initialized() const { return m_initialized; }

private:
    bool m_initialized = false;
    evp_cipher_ctx_st *m_ctx = nullptr;
};
