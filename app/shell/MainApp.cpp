#include "app/shell/MainApp.h"

#include <cassert>
#include <span>
#include <vector>

#include "app/online/OnlineConstants.h"
#include "app/shell/LayerSettings.h"
#include "app/shell/RegistrationScript.h"
#include "platform/com/Runtime.h"
#include "platform/dataprotect/DataProtect.h"
#include "platform/settings/Store.h"
#include "platform/text/Text.h"

namespace
{

CMainApp* s_app = nullptr;

// Scheme and host of the online database server unless the setting "ServerAddress" names another. The
// reserved top-level name never resolves, so nothing is sent anywhere until the user sets an address.
constexpr const char* DEFAULT_SERVER_ADDRESS = "https://galdric.invalid";
// The server's path, passed on as it stands (with its trailing blank).
constexpr const char* SERVER_PATH = "/galdric/galdricserv.asp ";

} // namespace

CMainApp::CMainApp()
{
    assert(s_app == nullptr);
    s_app = this;
    m_deviceRoot = InitWiiSettings();
}

CMainApp::~CMainApp()
{
    if (s_app == this)
        s_app = nullptr;
}

CMainApp& GetApp()
{
    assert(s_app != nullptr);
    return *s_app;
}

bool HasApp()
{
    return s_app != nullptr;
}

int CMainApp::ExitInstance()
{
    if (m_comStarted)
    {
        // The class table is empty, so there are no class objects to revoke.
        m_comStarted = 0;
        platform::com::Uninitialize();
    }
    return 0;
}

bool CMainApp::StartComServer()
{
    m_comStarted = 1;
    if (platform::com::FAILED(platform::com::Initialize()))
    {
        m_comStarted = 0;
        return false;
    }

    bool run = true;
    std::optional<size_t> pos = FindCommandSwitch(m_cmdLine, "-/");
    while (pos)
    {
        // The switch must be the rest of the line, word for word.
        std::string_view rest = std::string_view(m_cmdLine).substr(*pos);
        if (platform::text::EqualsNoCase(rest, "UnregServer"))
        {
            ApplyRegistrationScript(false);
            run = false;
            break;
        }
        if (platform::text::EqualsNoCase(rest, "RegServer"))
        {
            ApplyRegistrationScript(true);
            run = false;
            break;
        }
        pos = FindCommandSwitch(m_cmdLine, "-/", *pos);
    }

    if (!run)
    {
        m_comStarted = 0;
        platform::com::Uninitialize();
        return false;
    }
    // The program serves no classes of its own: registering its empty class table publishes nothing.
    return true;
}

void CMainApp::LoadSettings()
{
    SetRegistryKey("Galdric");
    // An account no sign-in has confirmed is not used unasked: without it nothing signs in at start.
    if (GetProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 0) != 0)
    {
        m_email = GetProfileString(PROFILE_SECTION, "EMail");
        m_password = ReadStoredPassword();
    }
    m_nickName = GetProfileString(PROFILE_SECTION, "NickName");
    m_productId = GetProfileString(PROFILE_SECTION, "BuildType");
    if (m_productId.empty())
        m_productId = GetDefaultBuildType();
    m_defaultSkinFile = "LiteData.xml";
    m_serverUrl = GetServerUrl();
    m_cdImages = ApplyLayerSettings(*this);
}

std::optional<size_t> FindCommandSwitch(std::string_view text, std::string_view switchChars, size_t from)
{
    for (size_t i = from; i < text.size(); ++i)
        if (switchChars.find(text[i]) != std::string_view::npos)
            return i + 1;
    return std::nullopt;
}

void CMainApp::FillEditionFolders()
{
    m_editionIds = {"7610", "7600", "7601", "7602"};
    m_editionFolders = {"Quillet", "PSPReelboxData", "PSPPondellData", "PSPTunebenchData"};
}

std::string CMainApp::GetEditionFolder(std::string_view productId) const
{
    std::string folder;
    for (size_t i = 0; i < m_editionIds.size() && i < m_editionFolders.size(); ++i)
        if (platform::text::EqualsNoCase(m_editionIds[i], productId))
            folder = m_editionFolders[i];
    return folder;
}

std::string CMainApp::GetDefaultBuildType()
{
    FillEditionFolders();
    m_layoutName = "QuilletLayoutWii";
    return "7406";
}

std::string CMainApp::GetServerUrl() const
{
    std::string address = GetProfileString(PROFILE_SECTION, "ServerAddress", DEFAULT_SERVER_ADDRESS);
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address + SERVER_PATH;
}

std::string CMainApp::InitWiiSettings()
{
    m_deviceFolderName = "WiiGaldric";
    m_saveExtension = ".qdw";
    m_videoExtension = ".avi";
    m_frameRate = 25.0;
    return "/WiiGaldric/";
}

void CMainApp::SetRegistryKey(std::string_view key)
{
    m_profile = std::make_unique<platform::settings::Store>(
        platform::settings::Store::ProfilePath(key, m_profileName));
}

std::string CMainApp::GetProfileString(std::string_view section, std::string_view entry,
                                       std::string_view defaultValue) const
{
    if (!m_profile)
        return std::string(defaultValue);
    return m_profile->GetProfileString(section, entry, defaultValue);
}

int CMainApp::GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) const
{
    if (!m_profile)
        return defaultValue;
    return m_profile->GetProfileInt(section, entry, defaultValue);
}

bool CMainApp::WriteProfileString(std::string_view section, std::string_view entry, std::string_view value)
{
    return m_profile && m_profile->WriteProfileString(section, entry, value);
}

bool CMainApp::WriteProfileInt(std::string_view section, std::string_view entry, int value)
{
    return m_profile && m_profile->WriteProfileInt(section, entry, value);
}

std::string CMainApp::ReadStoredPassword()
{
    if (!m_profile)
        return {};
    if (std::optional<std::vector<uint8_t>> blob = m_profile->GetProfileBinary(PROFILE_SECTION, "Password"))
    {
        if (blob->empty())
            return {};
        std::vector<uint8_t> clear;
        if (platform::dataprotect::Unprotect(*blob, clear) != platform::dataprotect::Status::Ok)
            return {};
        return std::string(clear.begin(), clear.end());
    }
    // A password kept in the clear is still the password. It is stored protected as soon as that can be
    // done; until then it stays as it is, so the account is not lost.
    const std::string clear = m_profile->GetProfileString(PROFILE_SECTION, "Password");
    if (!clear.empty())
        StorePassword(clear);
    return clear;
}

bool CMainApp::StorePassword(std::string_view password)
{
    if (!m_profile)
        return false;
    if (password.empty())
        return m_profile->WriteProfileBinary(PROFILE_SECTION, "Password", std::span<const uint8_t>());
    std::vector<uint8_t> blob;
    const auto* bytes = reinterpret_cast<const uint8_t*>(password.data());
    if (platform::dataprotect::Protect(std::span<const uint8_t>(bytes, password.size()), blob) !=
        platform::dataprotect::Status::Ok)
        return false;
    return m_profile->WriteProfileBinary(PROFILE_SECTION, "Password", blob);
}

std::string DeviceFolderOnDrive(const std::string& driveRoot, const std::string& deviceRoot)
{
    std::string root = driveRoot;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + deviceRoot;
}
