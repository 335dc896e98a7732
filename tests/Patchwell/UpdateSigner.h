#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

// An Ed25519 key pair made for one test, as the update server's publisher would hold it.
class UpdateSigner final
{
public:
    UpdateSigner()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1)
            EVP_PKEY_keygen(ctx.get(), &key);
        m_key.reset(key);
    }

    // 64 hex digits, as the setting holds it.
    std::string PublicKeyHex() const
    {
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size);
        static constexpr char HEX[] = "0123456789abcdef";
        std::string text;
        for (size_t i = 0; i < size; ++i)
        {
            text += HEX[raw[i] >> 4];
            text += HEX[raw[i] & 15];
        }
        return text;
    }

    // The detached signature: 64 raw bytes.
    std::string Sign(const std::string& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        size_t size = signature.size();
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        signature.resize(size);
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};
