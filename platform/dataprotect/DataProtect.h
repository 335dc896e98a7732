#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace platform::dataprotect
{

// Protects bytes for the current user: only this user, on this machine, can unprotect them. The key is a
// random one kept in a file only the user may read; it is made on first use.
//
// A protected blob is: version byte (1), 12-byte nonce, ciphertext, 16-byte tag (AES-256-GCM, the version
// byte authenticated with it).

enum class Status
{
    Ok,
    KeyUnavailable, // no key yet (Unprotect), or it cannot be made or read
    KeyRefused,     // the key file or its folder is not private to this user
    BlobMalformed,  // too short or of an unknown version
    BlobRejected,   // made under another key, or altered
    CryptoFailure,  // the cipher library failed
};

const char* StatusText(Status status);

// The key file: "$XDG_CONFIG_HOME/Galdric/dataprotect.key" ($HOME/.config when XDG_CONFIG_HOME is unset
// or relative).
std::filesystem::path KeyFilePath();

// `blob` is set only on Ok. Neither throws.
Status Protect(std::span<const uint8_t> data, std::vector<uint8_t>& blob);
// `data` is set only on Ok.
Status Unprotect(std::span<const uint8_t> blob, std::vector<uint8_t>& data);

} // namespace platform::dataprotect
