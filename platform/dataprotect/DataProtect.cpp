/*
 * Encrypts and decrypts byte strings with AES-256-GCM under a key kept in a file in the user's
 * configuration folder. Protect and Unprotect check sizes, get the key through LoadKey and hand
 * over to Encrypt or Decrypt. The key is read from disk on each call, and its copy in memory is
 * wiped afterwards. Protect may create a missing key file, Unprotect may not. A blob holds a
 * version byte, the nonce, the ciphertext and the tag, in that order. The output vector is
 * replaced only on success.
 */
#include "platform/dataprotect/DataProtect.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/fs/UniqueFd.h"
#include "platform/fs/UserFolders.h"
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::dataprotect
{

namespace
{

// Authenticated along with the data, although it is stored in the clear.
constexpr uint8_t BLOB_VERSION = 1;
constexpr size_t KEY_SIZE = 32;
constexpr size_t NONCE_SIZE = 12;
constexpr size_t TAG_SIZE = 16;
// 1 + 12 + 16 = 29 bytes, which is the whole blob for empty data and so the least Unprotect
// accepts.
constexpr size_t OVERHEAD = 1 + NONCE_SIZE + TAG_SIZE;

// Key bytes wiped when they go.
struct Key
{
    std::array<uint8_t, KEY_SIZE> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Mode 0600 passes, 0640 does not.
bool PrivateToUser(const struct stat& st)
{
    return st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The folder must be the user's and not writable by others, or the key file could be swapped.
Status CheckFolder(const std::filesystem::path& folder)
{
    struct stat st
    {
    };
    // lstat looks at the name itself, so a symbolic link to a folder fails the S_ISDIR test below.
    // Others may read the folder but not write to it: 0755 passes, 0775 does not.
    if (lstat(folder.c_str(), &st) != 0)
        return Status::KeyUnavailable;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Status::KeyRefused;
    return Status::Ok;
}

Status MakeFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    // The error is dropped because the mkdir below fails anyway when a parent is missing.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // A folder that already exists is not an error here; CheckFolder judges its owner and mode.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::KeyUnavailable;
    return CheckFolder(folder);
}

bool ReadExactly(int fd, uint8_t* out, size_t size)
{
    // read may deliver less than asked, so the loop runs until the size is met. End of file before
    // that is a failure.
    while (size > 0)
    {
        const ssize_t n = read(fd, out, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A missing file or one of the wrong size gives KeyUnavailable; a wrong type, owner or mode gives
// KeyRefused. LoadKey thinks of creating a key only after the former.
Status ReadKey(const std::filesystem::path& path, Key& key)
{
    if (Status s = CheckFolder(path.parent_path()); s != Status::Ok)
        return s;
    platform::fs::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW makes open fail with ELOOP when the key file's name is a symbolic link.
    if (fd.Get() < 0)
        return errno == ELOOP ? Status::KeyRefused : Status::KeyUnavailable;
    struct stat st
    {
    };
    // fstat asks about the opened file, so the checks apply to the very file that is read, even if
    // the name is changed meanwhile.
    if (fstat(fd.Get(), &st) != 0)
        return Status::KeyUnavailable;
    if (!S_ISREG(st.st_mode) || !PrivateToUser(st))
        return Status::KeyRefused;
    if (st.st_size != static_cast<off_t>(KEY_SIZE) || !ReadExactly(fd.Get(), key.bytes.data(), KEY_SIZE))
        return Status::KeyUnavailable;
    return Status::Ok;
}

// Makes the key file unless another process got there first; either way `key` is the one on disk.
Status CreateKey(const std::filesystem::path& path, Key& key)
{
    if (Status s = MakeFolder(path.parent_path()); s != Status::Ok)
        return s;
    // This copy is not handed out: it goes to disk, and ReadKey at the end loads whichever key
    // holds the final name.
    Key fresh;
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(KEY_SIZE)) != 1)
        return Status::CryptoFailure;

    // Eight random bytes become 16 hex digits (0xa7 gives "a7"), so processes making the key at
    // once get different temporary names. The file sits beside the key because link cannot cross
    // file systems.
    std::array<uint8_t, 8> suffix{};
    if (RAND_bytes(suffix.data(), static_cast<int>(suffix.size())) != 1)
        return Status::CryptoFailure;
    std::string temp = path.string() + ".";
    for (uint8_t b : suffix)
        temp += "0123456789abcdef"[b >> 4], temp += "0123456789abcdef"[b & 15];
    {
        platform::fs::UniqueFd fd(
            open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0)
            return Status::KeyUnavailable;
        // Written and flushed before link gives it the final name, so other processes do not find
        // a half-written key there.
        if (!platform::fs::WriteAll(fd.Get(), fresh.bytes.data(), KEY_SIZE) || fsync(fd.Get()) != 0)
        {
            unlink(temp.c_str());
            return Status::KeyUnavailable;
        }
    }
    // link, unlike rename, never replaces a key another process has just made.
    const bool linked = link(temp.c_str(), path.c_str()) == 0;
    // Saved first, since unlink may overwrite errno.
    const int linkError = errno;
    unlink(temp.c_str());
    // EEXIST means another process won, and its key is the one to read.
    if (!linked && linkError != EEXIST)
        return Status::KeyUnavailable;
    return ReadKey(path, key);
}

Status LoadKey(bool create, Key& key)
{
    const std::filesystem::path path = KeyFilePath();
    const Status s = ReadKey(path, key);
    if (s != Status::KeyUnavailable || !create)
        return s;
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) == 0)
        return s; // there but unreadable or malformed: never replace it, blobs depend on it
    return CreateKey(path, key);
}

Status Encrypt(const Key& key, std::span<const uint8_t> data, std::vector<uint8_t>& blob)
{
    // With 5 bytes of data the blob has 34: version at 0, nonce at 1, ciphertext at 13, tag at 18.
    std::vector<uint8_t> out(OVERHEAD + data.size());
    out[0] = BLOB_VERSION;
    uint8_t* nonce = out.data() + 1;
    uint8_t* cipher = nonce + NONCE_SIZE;
    uint8_t* tag = cipher + data.size();
    // GCM must not see the same nonce twice under one key, hence a new random one for each blob.
    if (RAND_bytes(nonce, static_cast<int>(NONCE_SIZE)) != 1)
        return Status::CryptoFailure;

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const uint8_t none = 0;
    // The order counts: cipher, nonce length, then key and nonce. The update without an output
    // buffer feeds in the version byte as authenticated data. `none` keeps the input pointer from
    // being null for empty data. The tag can be fetched only after the final call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len, data.empty() ? &none : data.data(),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE), tag) != 1)
        return Status::CryptoFailure;
    blob = std::move(out);
    return Status::Ok;
}

// The blob must have at least OVERHEAD bytes, which Unprotect has checked; the subtraction below
// would wrap otherwise.
Status Decrypt(const Key& key, std::span<const uint8_t> blob, std::vector<uint8_t>& data)
{
    const uint8_t* nonce = blob.data() + 1;
    const uint8_t* cipher = nonce + NONCE_SIZE;
    const size_t cipherSize = blob.size() - OVERHEAD;
    const uint8_t* tag = cipher + cipherSize;

    std::vector<uint8_t> out(cipherSize + 1); // never empty, so data() is a valid buffer
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The version byte is fed in as Encrypt did, or the tag would not match. After the second
    // update `out` holds plaintext that is not yet verified.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, blob.data(), 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, cipherSize ? cipher : out.data(),
                          static_cast<int>(cipherSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE),
                            const_cast<uint8_t*>(tag)) != 1)
        return Status::CryptoFailure;
    int finalLen = 0;
    // The tag is compared here. Another key or a changed byte in the blob ends in BlobRejected,
    // and the unverified plaintext is wiped without reaching the caller.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &finalLen) != 1)
    {
        OPENSSL_cleanse(out.data(), out.size());
        return Status::BlobRejected;
    }
    // Drops the spare byte.
    out.resize(cipherSize);
    data = std::move(out);
    return Status::Ok;
}

} // namespace

const char* StatusText(Status status)
{
    switch (status)
    {
    case Status::Ok:
        return "done";
    case Status::KeyUnavailable:
        return "the protection key is not available";
    case Status::KeyRefused:
        return "the protection key file is not private to this user";
    case Status::BlobMalformed:
        return "the protected data is malformed";
    case Status::BlobRejected:
        return "the protected data was made under another key or has been altered";
    case Status::CryptoFailure:
        return "the cipher failed";
    }
    return "unknown";
}

std::filesystem::path KeyFilePath()
{
    return platform::fs::UserConfigFolder() / "dataprotect.key";
}

Status Protect(std::span<const uint8_t> data, std::vector<uint8_t>& blob)
{
    try
    {
        // Keeps the finished blob within INT32_MAX, since OpenSSL takes lengths as int and
        // Unprotect refuses anything larger.
        if (data.size() > static_cast<size_t>(INT32_MAX) - OVERHEAD)
            return Status::CryptoFailure;
        Key key;
        if (Status s = LoadKey(true, key); s != Status::Ok)
            return s;
        return Encrypt(key, data, blob);
    }
    catch (const std::bad_alloc&)
    {
        return Status::CryptoFailure;
    }
}

Status Unprotect(std::span<const uint8_t> blob, std::vector<uint8_t>& data)
{
    try
    {
        // The size is tested first, as an empty blob has no byte 0 to look at.
        if (blob.size() < OVERHEAD || blob[0] != BLOB_VERSION)
            return Status::BlobMalformed;
        if (blob.size() > static_cast<size_t>(INT32_MAX))
            return Status::BlobMalformed;
        Key key;
        // No key is created here: a new one could not open a blob that already exists.
        if (Status s = LoadKey(false, key); s != Status::Ok)
            return s;
        return Decrypt(key, blob, data);
    }
    catch (const std::bad_alloc&)
    {
        return Status::CryptoFailure;
    }
}

} // namespace platform::dataprotect
