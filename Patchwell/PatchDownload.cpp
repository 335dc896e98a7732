/*
 * Carries one update from the request to a started apply command. DownloadAndInstall catches
 * whatever Run throws; Run refuses unfit names, streams the patch into a PatchStore while a Sha512
 * hashes the same bytes, fetches the detached signature, checks it, and only then commits the file
 * and starts the command. The steps share the store and the hash, so their order counts: the
 * digest can be taken once, after the last byte, and the descriptors given to the command last
 * only as long as the store. A failed step tells the user through the host and ends the run with a
 * result code.
 */
#include "Patchwell/PatchDownload.h"

#include <cctype>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "Patchwell/HttpClient.h"
#include "Patchwell/PatchStore.h"
#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "platform/settings/Store.h"

namespace
{

constexpr const char* AGENT = "Galdric Updater";
constexpr const char* DOWNLOAD_FAILURE = "Download Failure";
constexpr const char* FAILURE = "Failure";
constexpr const char* DOWNLOAD_FAILED = "Failed to download upgrade\r\n";
constexpr size_t MESSAGE_MAX = 256;
constexpr size_t SIGNATURE_BYTES = 64;
constexpr size_t PUBLIC_KEY_BYTES = 32;

// At most MESSAGE_MAX bytes, never ending inside a character.
std::string Limit(std::string text)
{
    if (text.size() <= MESSAGE_MAX)
        return text;
    // text[end] is the first byte to be cut. If it is a UTF-8 continuation byte (10xxxxxx), the
    // cut falls inside a character and moves back to that character's first byte. With a two-byte
    // character at 255 and 256, end goes from 256 to 255 and the whole character is dropped.
    size_t end = MESSAGE_MAX;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The fixed first line takes 28 of the 256 bytes, so a comment longer than 228 bytes loses its
// end.
void DownloadFailure(const UpdaterHost& host, const std::string& comment)
{
    host.showMessage(Limit(DOWNLOAD_FAILED + comment), DOWNLOAD_FAILURE);
}

// Works on bytes, so a UTF-8 character becomes one escape per byte: "a b" gives "a%20b" and "é"
// gives "%C3%A9". The unsigned type matters, since a negative char would index HEX out of range.
std::string PercentEncode(std::string_view name)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain)
        {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

// The result to give when a name of the request is unsafe to build a path or an address from (the user
// told); nothing when all are plain.
std::optional<int32_t> RefuseUnsafeNames(const UpdateRequest& request, const UpdaterHost& host)
{
    // The first name that fails ends the check, so the user sees one message however many names
    // are bad.
    for (const std::string* name :
         {&request.provider, &request.productId, &request.appVersion, &request.filename})
    {
        if (!IsPlainName(*name))
        {
            DownloadFailure(host,
                            "The update's provider, product, version or file name is not a plain name.\r\n");
            return UPDATE_UNSAFE_NAMES;
        }
    }
    // A name of the downloads' temporaries could be taken for one being written, or cleared as stale.
    if (platform::fs::IsAtomicTemporaryName(request.filename))
    {
        DownloadFailure(host, "The update's file name is that of a temporary file.\r\n");
        return UPDATE_UNSAFE_NAMES;
    }
    // A relative folder would depend on the updater's own working directory. appPath is a whole
    // path and may hold separators, so IsPlainName is not asked about it.
    if (!std::filesystem::path(request.appPath).is_absolute())
    {
        DownloadFailure(host, "The application folder is not an absolute path.\r\n");
        return UPDATE_UNSAFE_NAMES;
    }
    return std::nullopt;
}

// What the two requests brought: the patch (in the store, hashed) and its signature.
struct Fetched
{
    int32_t result = CHttpClient::OK;
    bool storeFailed = false;
    bool signatureCame = false;
    std::string signature;
    std::string comment;
};

Fetched FetchPatch(const UpdateRequest& request, const UpdaterSettings& settings, PatchStore& store,
                   Sha512& hash)
{
    Fetched fetched;
    const CHttpClient::BodySink keep = [&](const char* bytes, size_t count)
    {
        // The folders are made only once the server has a patch to give.
        if ((!store.IsOpen() && !store.Open()) || !store.Write(bytes, count))
        {
            // Run looks at this flag before the client's result, so that the user reads the
            // store's reason and not that of a broken-off transfer.
            fetched.storeFailed = true;
            return false;
        }
        // Hashed only after the store took the bytes, so the digest covers what was written, in
        // the same order.
        hash.Update(bytes, count);
        return true;
    };

    auto client = std::make_unique<CHttpClient>();
    fetched.result = client->OpenSession(AGENT);
    if (fetched.result == CHttpClient::OK && settings.receiveTimeout)
        client->SetReceiveTimeout(*settings.receiveTimeout);
    if (fetched.result == CHttpClient::OK)
    {
        const std::string path = UpdatePath(request);
        // An address that does not parse leaves the host name empty; no part of the bad text is
        // used.
        const UpdateHost where = ParseUpdateHost(settings.host).value_or(UpdateHost{});
        fetched.result = client->Request("GET", where.host, path, "", "", where.port, where.secure, keep,
                                         &fetched.comment);
        // The sink opens the store on the first bytes, so a body without any leaves it closed.
        // Opening it here gives Commit a temporary to rename.
        if (fetched.result == CHttpClient::OK && !store.IsOpen() && !store.Open())
            fetched.storeFailed = true; // an empty patch
        if (fetched.result == CHttpClient::OK && !fetched.storeFailed)
        {
            // One byte more than a signature has tells a longer reply from a good one.
            std::string signatureComment;
            const CHttpClient::BodySink keepSignature = [&](const char* bytes, size_t count)
            {
                fetched.signature.append(bytes, count);
                return true;
            };
            // A signature that fails to come does not change fetched.result, and its comment is
            // dropped; WhyUnverified then reports the patch as unsigned.
            fetched.signatureCame =
                client->Request("GET", where.host, path + ".sig", "", "", where.port, where.secure,
                                keepSignature, &signatureComment, SIGNATURE_BYTES + 1) == CHttpClient::OK;
        }
    }
    client->CloseSession();
    return fetched;
}

// Why the patch cannot be trusted; empty when its signature matches.
std::string WhyUnverified(const UpdateRequest& request, const UpdaterSettings& settings,
                          const Fetched& fetched, Sha512& hash)
{
    // Without a key nothing can be verified, so an unconfigured updater refuses the patch instead
    // of skipping the check.
    if (settings.publicKey.empty())
        return "No public key is configured to verify the update.\r\n";
    if (!fetched.signatureCame || fetched.signature.empty())
        return "The update has no signature.\r\n";
    if (fetched.signature.size() != SIGNATURE_BYTES)
        return "The update's signature is not " + std::to_string(SIGNATURE_BYTES) + " bytes long.\r\n";
    // This spends the hash: a second HexDigest would return an empty string.
    const std::string digest = hash.HexDigest();
    // An empty digest means that hashing failed at some point. It is refused here, before a
    // message without a digest is built.
    if (digest.empty() ||
        !VerifySignature(PatchSignatureMessage(request, digest), fetched.signature, settings.publicKey))
        return "The update's signature does not match.\r\n";
    return {};
}

// Why the patch could not be kept, for the user.
std::string WhyNotStored(const PatchStore& store)
{
    // Asked first, because the system's error for a link would not tell the user which folder to
    // look at.
    if (!store.LinkedFolder().empty())
        return "The update folder " + store.LinkedFolder().string() + " is a link.\r\n";
    // EDQUOT and ESTALE have no std::errc enumerator, so they are compared by their errno value.
    const std::error_code& error = store.Error();
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT)
        return "The disk is full.\r\n";
    if (error.value() == ESTALE)
        return "The update's temporary file was replaced by another program.\r\n";
    if (error)
        return "The update could not be stored: " + error.message() + ".\r\n";
    return "The update could not be stored.\r\n";
}

// The command reads the verified file through the store's own descriptor and runs in the folder the store
// holds: nothing it gets was looked up by name after the check.
int32_t StartApply(const UpdaterSettings& settings, const UpdaterHost& host, const PatchStore& store)
{
    // The window's notice cannot reach another process; the caller has closed by now anyway.
    if (settings.applyCommand.empty() || settings.applyCommand[0].empty())
    {
        host.showMessage(Limit("The update was verified, but no apply command is configured.\r\n" +
                               store.FinalPath().string()),
                         FAILURE);
        return UPDATE_NO_APPLY_COMMAND;
    }
    // The patch argument goes last: a command of "/opt/apply" and "-q" is started with "-q" and
    // "/dev/fd/3" as its arguments.
    std::vector<std::string> argv = settings.applyCommand;
    argv.push_back(PATCH_ARGUMENT);
    // The program runs in the store's folder, where a relative name could mean another file than
    // the one configured. When the start fails, the committed patch stays where it is.
    if (!std::filesystem::path(argv[0]).is_absolute() ||
        !host.start(argv, store.FolderDescriptor(), store.PatchDescriptor()))
    {
        host.showMessage(Limit("App Updater Failed\r\nThe apply command could not be started: " + argv[0]),
                         FAILURE);
        return UPDATE_APPLY_FAILED;
    }
    // Tells only that the command was started; its exit status is not waited for.
    return UPDATE_DONE;
}

int32_t Run(const UpdateRequest& request, const UpdaterSettings& settings, const UpdaterHost& host)
{
    // Comes before the store is built, because the names become folders on disk and parts of the
    // address.
    if (const std::optional<int32_t> refused = RefuseUnsafeNames(request, host))
        return *refused;

    // Nothing gets the patch's name before it is verified: the body goes to a temporary as it comes, hashed
    // on the way, and a failure leaves an earlier patch as it was.
    PatchStore store(request.appPath, {"liveupdate", request.productId, request.appVersion},
                     request.filename);
    Sha512 hash;
    const Fetched fetched = FetchPatch(request, settings, store, hash);
    // From here on each early return destroys the store uncommitted, which removes its temporary
    // and the empty folders it made.
    if (fetched.storeFailed)
    {
        DownloadFailure(host, WhyNotStored(store));
        return UPDATE_NOT_STORED;
    }
    if (fetched.result != CHttpClient::OK)
    {
        DownloadFailure(host, fetched.comment);
        return fetched.result;
    }
    if (const std::string why = WhyUnverified(request, settings, fetched, hash); !why.empty())
    {
        DownloadFailure(host, why);
        return UPDATE_NOT_VERIFIED;
    }
    // The patch gets its final name only here, after the signature matched; an earlier patch of
    // that name is replaced at this step.
    if (!store.Commit())
    {
        DownloadFailure(host, WhyNotStored(store));
        return UPDATE_NOT_STORED;
    }
    // The store is still alive during this call, which keeps the folder and patch descriptors open
    // until the command has been started.
    return StartApply(settings, host, store);
}

} // namespace

UpdaterSettings ReadUpdaterSettings()
{
    platform::settings::Store& store = platform::settings::Store::Default();
    UpdaterSettings settings;
    // The struct's own default host is passed along as the fallback for a profile without the
    // entry.
    settings.host = store.GetProfileString("Updater", "Host", settings.host);
    settings.publicKey = store.GetProfileString("Updater", "PublicKey");
    settings.applyCommand = store.GetProfileStringList("Updater", "ApplyCommand");
    return settings;
}

bool StartProgram(const std::vector<std::string>& argv, int folderFd, int patchFd)
{
    // Also guards argv.begin() + 1 below, which needs at least one element.
    if (argv.empty())
        return false;
    return platform::process::StartInFolder(argv[0], {argv.begin() + 1, argv.end()}, folderFd, nullptr,
                                            patchFd) >= 0;
}

// Narrows the view step by step: scheme, one trailing slash, port, then the name. Without a scheme
// the defaults stay, which are TLS and port 443.
std::optional<UpdateHost> ParseUpdateHost(std::string_view address)
{
    UpdateHost host;
    auto startsNoCase = [&](std::string_view prefix)
    {
        if (address.size() < prefix.size())
            return false;
        // Only the address is lowered, so the prefix must be given in lower case.
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i])
                return false;
        return true;
    };
    if (startsNoCase("https://"))
        address.remove_prefix(8);
    else if (startsNoCase("http://"))
    {
        address.remove_prefix(7);
        host.secure = false;
        // Only the default for plain HTTP; a port in the address replaces it below.
        host.port = 80;
    }
    if (!address.empty() && address.back() == '/')
        address.remove_suffix(1);
    // The last colon is taken. An address with more than one keeps a colon in the name, which the
    // character check refuses, so IPv6 literals are not accepted. Without a colon, substr with
    // npos gives the whole text.
    const size_t colon = address.rfind(':');
    std::string_view name = address.substr(0, colon);
    if (colon != std::string_view::npos)
    {
        const std::string_view digits = address.substr(colon + 1);
        unsigned port = 0;
        // Five digits at most keep the sum below from overflowing: "99999" gives 99999, which the
        // range check then refuses. Leading zeros are accepted, so "080" is port 80.
        if (digits.empty() || digits.size() > 5)
            return std::nullopt;
        for (char c : digits)
        {
            if (c < '0' || c > '9')
                return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535)
            return std::nullopt;
        host.port = static_cast<uint16_t>(port);
    }
    if (name.empty())
        return std::nullopt;
    // A slash, a user name's "@" or a blank ends here, so a path after the host is refused and not
    // ignored.
    for (char c : name)
    {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.';
        if (!allowed)
            return std::nullopt;
    }
    host.host = std::string(name);
    return host;
}

bool IsPlainName(std::string_view name)
{
    // ".." is refused anywhere, so "a..b" is not plain either. Bytes from 0x80 up pass the loop
    // below, which lets UTF-8 names through.
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return name != ".";
}

std::string UpdatePath(const UpdateRequest& request)
{
    // Each name is encoded by itself, so the slashes between them stay separators. FetchPatch
    // appends ".sig" to this path for the signature.
    return "/liveupdate/" + PercentEncode(request.provider) + "/" + PercentEncode(request.productId) + "/" +
           PercentEncode(request.appVersion) + "/" + PercentEncode(request.filename);
}

std::filesystem::path StoredPatchPath(const UpdateRequest& request)
{
    // Names the same file as the FinalPath of the store that Run builds. The names must be plain:
    // operator/ drops everything before a component that starts with a slash.
    return std::filesystem::path(request.appPath) / "liveupdate" / request.productId / request.appVersion /
           request.filename;
}

std::string PatchSignatureMessage(const UpdateRequest& request, std::string_view sha512Hex)
{
    // The signer must build exactly these bytes. A changed word, a missing line break or
    // upper-case hex digits would make existing signatures fail.
    std::string message = "galdric-patch-signature-2\n";
    message += "product " + request.productId + "\n";
    message += "release " + request.appVersion + "\n";
    message += "file " + request.filename + "\n";
    message += "sha512 ";
    message += sha512Hex;
    message += "\n";
    return message;
}

// Defined here so that the header needs no OpenSSL types. ok turns false at the first failure, and
// also once the digest was taken; nothing sets it back.
struct Sha512::State
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    bool ok = false;
};

Sha512::Sha512() : m_state(std::make_unique<State>())
{
    m_state->ok = m_state->ctx && EVP_DigestInit_ex(m_state->ctx.get(), EVP_sha512(), nullptr) == 1;
}

// Defaulted here and not in the header, because the unique_ptr can destroy State only where the
// type is complete.
Sha512::~Sha512() = default;

void Sha512::Update(const void* bytes, size_t count)
{
    // After a failure further bytes are ignored, and the error surfaces as an empty HexDigest.
    if (m_state->ok && count > 0)
        m_state->ok = EVP_DigestUpdate(m_state->ctx.get(), bytes, count) == 1;
}

std::string Sha512::HexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_state->ok || EVP_DigestFinal_ex(m_state->ctx.get(), digest, &size) != 1 || size != 64)
    {
        m_state->ok = false;
        return {};
    }
    // A finalized context takes no more data, so the object is marked as spent.
    m_state->ok = false;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i)
    {
        // High half first: the byte 0x3F becomes "3f".
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 15];
    }
    return text;
}

bool VerifySignature(std::string_view message, std::string_view signature, std::string_view publicKeyHex)
{
    unsigned char key[PUBLIC_KEY_BYTES];
    size_t keySize = 0;
    // The OpenSSL call reads up to a terminating null, which a string_view need not have.
    const std::string keyText(publicKeyHex);
    // The buffer size makes a longer key fail, and the keySize comparison catches a shorter one.
    // The '\0' separator means that the digits stand without anything between them.
    if (OPENSSL_hexstr2buf_ex(key, sizeof key, &keySize, keyText.c_str(), '\0') != 1 ||
        keySize != PUBLIC_KEY_BYTES || signature.size() != SIGNATURE_BYTES)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, keySize), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named here and the message is verified in one
    // call, not in pieces.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means a match; 0 and negative values both count as failure.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

int32_t DownloadAndInstall(const UpdateRequest& request, const UpdaterSettings& settings,
                           const UpdaterHost& host)
{
    try
    {
        return Run(request, settings, host);
    }
    catch (...)
    {
        // Showing the message can throw as well, for instance when memory ran out. The inner catch
        // keeps that from leaving the function, and the caller still gets UPDATE_FAILED.
        try
        {
            host.showMessage("App Updater Failed", FAILURE);
        }
        catch (...)
        {
        }
        return UPDATE_FAILED;
    }
}
