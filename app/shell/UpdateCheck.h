#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The start-up update check and the hand-over to the updater, without a window: the dialog gives it the
// setting, the question, the error box, the wait and its close path.

// This program's own release number.
inline constexpr int32_t OWN_RELEASE = 1091;

// The number the leading decimal digits of `text` give; 0 when it has none, INT32_MAX when they are
// more than a 32-bit number holds.
int32_t LeadingReleaseNumber(std::string_view text);

// The arguments the updater's Get receives.
struct UpdaterArguments
{
    uint64_t window = 0;
    std::string appPath;
    std::string productId;
    std::string filename = "upgrade.msp";
    std::string appVersion;
    std::string provider = "7";
};

// The updater as the check reaches it.
class UpdaterLauncher
{
public:
    virtual ~UpdaterLauncher() = default;
    // False when the updater's class cannot be created (not registered, or its program will not start).
    virtual bool Create() = 0;
    // Hands the download over; its result code is not looked at.
    virtual void Get(const UpdaterArguments& arguments) = 0;
    virtual void Release() = 0;
};

// The updater created through the class layer.
std::unique_ptr<UpdaterLauncher> MakeClassUpdaterLauncher();

struct UpdateCheckHost
{
    std::function<int()> readAutoUpdate;              // the setting AutoUpdate, 0 when absent
    std::function<bool(const std::string&)> askYesNo; // the offer; true for Yes
    std::function<void(const std::string& text, const std::string& caption)> showError;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void()> close; // the close path; it ends the program
    std::function<uint64_t()> window;
    UpdaterLauncher* launcher = nullptr;
};

class CUpdateCheck final
{
public:
    static constexpr std::chrono::milliseconds HANDOVER_WAIT{2000};
    static constexpr const char* CREATE_FAILED =
        "CoCreate Instance Failed. Please check Patchwell.exe has been "
        "registered correctly or contact customer contact";

    // The newest known release, as text; empty while none is known, and then nothing is offered.
    std::string m_newestRelease;
    bool m_updateAccepted = false;

    // Offers the update once per run when AutoUpdate is 1 and the newest release is newer than ours.
    void CheckForUpdate(const UpdateCheckHost& host, const std::string& question,
                        const std::filesystem::path& dataFolder, const std::string& productId);
    // Starts the updater on the patch of `newestRelease`, then closes the program whatever happened.
    bool RunUpdater(const UpdateCheckHost& host, const std::filesystem::path& dataFolder,
                    const std::string& productId, const std::string& newestRelease);
};
