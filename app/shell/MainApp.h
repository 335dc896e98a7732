#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::settings
{
class Store;
}

class CMainDlg;

// The profile section that holds every stored value of the program.
inline constexpr const char* PROFILE_SECTION = "Quillet";

// The program's one application object: the edition values every part reads, the per-user profile, the
// registration switches and the start-up and shut-down of the process-wide services. Other parts reach it
// through GetApp().
class CMainApp
{
public:
    // Makes this the current application object (GetApp()) until it is destroyed.
    CMainApp();
    ~CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    // Start-up once StartComServer has let the program go on: settings location, account values, product id,
    // server address, then the main dialog, which the caller's event loop then serves. The program's entry
    // runs StartComServer before the window toolkit starts, so the registration switches need no display.
    bool InitInstance();
    // Shuts down what StartComServer brought up; the process's exit code.
    int ExitInstance();
    // The main dialog, once InitInstance made it.
    CMainDlg* m_mainWnd = nullptr;

    // The class layer and the registration switches; true when the program is to go on.
    bool StartComServer();
    // The start-up's settings: the profile's place, the account values (only once a sign-in has confirmed
    // the stored account), the product id (with the edition table and the default layout when none is
    // stored), the default skin file and the server address.
    void LoadSettings();

    // The command line after the program's name, its words joined by single blanks.
    void SetCommandLine(std::string commandLine) { m_cmdLine = std::move(commandLine); }
    const std::string& CommandLine() const { return m_cmdLine; }

    void FillEditionFolders();
    // The data folder of the edition with that product id (ASCII case ignored; the last match wins).
    std::string GetEditionFolder(std::string_view productId) const;
    std::string GetDefaultBuildType();
    // The online database server: the setting "ServerAddress" (scheme and host) and the server's path.
    std::string GetServerUrl() const;
    // Sets the device profile; gives the device root folder.
    std::string InitWiiSettings();

    // The profile lives under this key from now on (Software\<key>\<profile name>).
    void SetRegistryKey(std::string_view key);
    bool HasProfile() const { return m_profile != nullptr; }
    platform::settings::Store* Profile() const { return m_profile.get(); }

    // Profile values of one section; before SetRegistryKey reads give the default and writes fail.
    std::string GetProfileString(std::string_view section, std::string_view entry,
                                 std::string_view defaultValue = {}) const;
    int GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) const;
    bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
    bool WriteProfileInt(std::string_view section, std::string_view entry, int value);

    // The stored account password: decrypted for this user; empty when absent or unreadable. A password
    // found in the clear is returned and stored protected at once; when it cannot be protected it is kept
    // as it was.
    std::string ReadStoredPassword();
    // Stores the password protected for this user; an empty text stores an empty value.
    bool StorePassword(std::string_view password);

    // Account values, read at start-up when the stored account is confirmed.
    std::string m_email;
    std::string m_password;
    std::string m_platform = "Wii";
    std::string m_version = "1.0.9.1";
    std::string m_nickName;
    std::string m_serverUrl;
    // Texts the loader fills for the online panel.
    std::string m_helpRolloutDownload;
    std::string m_helpRolloutClose;
    std::string m_helpRolloutSearch;
    std::string m_helpRolloutCloseDownloads;
    std::string m_gameMediaDatabaseReady;
    // The device profile: a device folder is a drive's root followed by the device root folder.
    std::string m_deviceRoot;
    std::string m_deviceFolderName;
    std::string m_saveExtension;
    std::string m_videoExtension;
    double m_frameRate = 0.0;
    std::string m_productId;
    std::string m_layoutName;
    std::vector<std::string> m_editionIds;
    std::vector<std::string> m_editionFolders;
    std::string m_defaultSkinFile;
    int m_comStarted = 0;
    // The cue sheets of the setting CdImages, read at start-up for the CD library.
    std::vector<std::filesystem::path> m_cdImages;

    // The application name, the executable name and the profile name.
    std::string m_appName = "Wii Galdric Media Centre";
    std::string m_exeName = "Wii Galdric Media Centre";
    std::string m_profileName = "Wii Galdric Media Centre";

private:
    std::string m_cmdLine;
    std::unique_ptr<platform::settings::Store> m_profile;
};

// The current application object; there is exactly one while the program runs.
CMainApp& GetApp();
bool HasApp();

// The position just after the first character of `text` that is one of `switchChars`, from `from` on.
std::optional<size_t> FindCommandSwitch(std::string_view text, std::string_view switchChars, size_t from = 0);

// The device folder of a drive: its root followed by the device root folder ("/media/card/WiiGaldric/").
std::string DeviceFolderOnDrive(const std::string& driveRoot, const std::string& deviceRoot);
