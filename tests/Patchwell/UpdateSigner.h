#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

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

    // A patch's signature as the publisher makes it: over the product, release, file name and the SHA-512
    // of the bytes, written out here as the format is documented.
    std::string SignPatch(const std::string& patch, const std::string& productId = "7406",
                          const std::string& release = "1.2",
                          const std::string& filename = "upgrade.msp") const
    {
        unsigned char digest[64];
        unsigned int size = 0;
        EVP_Digest(patch.data(), patch.size(), digest, &size, EVP_sha512(), nullptr);
        static constexpr char HEX[] = "0123456789abcdef";
        std::string hex;
        for (unsigned i = 0; i < size; ++i)
        {
            hex += HEX[digest[i] >> 4];
            hex += HEX[digest[i] & 15];
        }
        return Sign("galdric-patch-signature-2\nproduct " + productId + "\nrelease " + release + "\nfile " +
                    filename + "\nsha512 " + hex + "\n");
    }

    // The private key as a PEM file, for the signing script.
    bool WritePrivateKey(const std::string& path) const
    {
        std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "w"), &fclose);
        return file &&
               PEM_write_PrivateKey(file.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};
