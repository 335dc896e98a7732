#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The updater's work for one request: download the patch and its detached signature, store the patch,
// verify it against the configured public key and hand it to the apply command.

// The arguments of one IUpdater::Get, copied for the worker that runs it.
struct UpdateRequest
{
    uint32_t window = 0;
    std::string appPath;
    std::string productId;
    std::string filename;
    std::string appVersion;
    std::string provider;
};

// Section "Updater" of the user's profile.
struct UpdaterSettings
{
    std::string host = "https://galdric.invalid"; // Host: scheme and host, optionally ":port"
    std::string publicKey;                        // PublicKey: the Ed25519 key, 64 hex digits
    std::vector<std::string> applyCommand;        // ApplyCommand: program (absolute) and arguments
    // Not read from the profile: how long the transport waits for a byte; nothing keeps its own default.
    std::optional<std::chrono::milliseconds> receiveTimeout;
};
UpdaterSettings ReadUpdaterSettings();

struct UpdaterHost
{
    // A message box without owner.
    std::function<void(const std::string& text, const std::string& caption)> showMessage;
    // Starts the program of argv[0] with the rest as its arguments, without waiting: its working folder the
    // folder open as folderFd, and patchFd its descriptor 3. False when it could not be started.
    std::function<bool(const std::vector<std::string>& argv, int folderFd, int patchFd)> start;
};
// Starts programs through platform/process.
bool StartProgram(const std::vector<std::string>& argv, int folderFd, int patchFd);

// What the apply command gets after its own arguments: the verified patch as its open descriptor 3.
constexpr const char* PATCH_ARGUMENT = "/dev/fd/3";

// DownloadAndInstall's results beyond the HTTP client's.
enum UpdateResult : int32_t
{
    UPDATE_DONE = 0,
    UPDATE_FAILED = -1, // out of memory or another exception
    UPDATE_UNSAFE_NAMES = 100,
    UPDATE_NOT_STORED = 101,
    UPDATE_NOT_VERIFIED = 102,
    UPDATE_NO_APPLY_COMMAND = 103,
    UPDATE_APPLY_FAILED = 104,
};

// Where the update server is: TLS or not, host name, port (443 or 80 unless the address names one).
struct UpdateHost
{
    bool secure = true;
    std::string host;
    uint16_t port = 443;
};
// Nothing for an address that is not "[http[s]://]host[:port][/]".
std::optional<UpdateHost> ParseUpdateHost(std::string_view address);

// A name that may stand as one path component: not empty, not "." or "..", no "..", no separator and no
// control character.
bool IsPlainName(std::string_view name);

// "/liveupdate/<provider>/<productId>/<appVersion>/<filename>", percent-encoded where a name needs it.
std::string UpdatePath(const UpdateRequest& request);
// appPath/liveupdate/<productId>/<appVersion>/<filename>
std::filesystem::path StoredPatchPath(const UpdateRequest& request);

// What a patch's detached signature signs, so that it stands for one product, release and file name only:
//   "galdric-patch-signature-2\n" "product " <productId> "\n" "release " <appVersion> "\n"
//   "file " <filename> "\n" "sha512 " <128 lowercase hex digits of the patch's SHA-512> "\n"
// The names are plain names (no line break), so the message splits back into its fields one way only.
std::string PatchSignatureMessage(const UpdateRequest& request, std::string_view sha512Hex);

// SHA-512 over bytes handed in pieces.
class Sha512 final
{
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;

    void Update(const void* bytes, size_t count);
    // 128 lowercase hex digits; empty when the library failed.
    std::string HexDigest();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether signature (64 bytes) is the Ed25519 signature of message under the key (64 hex digits).
bool VerifySignature(std::string_view message, std::string_view signature, std::string_view publicKeyHex);

// The whole job; reports every failure through host.showMessage and returns its result.
int32_t DownloadAndInstall(const UpdateRequest& request, const UpdaterSettings& settings,
                           const UpdaterHost& host);
