#include "app/devicemedia/DeviceMedia.h"

#include "platform/fs/Drives.h"

CDeviceMedia::CDeviceMedia(DeviceMediaHost& host, DeviceProfile profile, platform::settings::Store* settings,
                           CardLocation* currentDevice)
    : m_drives(currentDevice ? *currentDevice : m_ownCurrentDevice), m_host(host),
      m_profile(std::move(profile)), m_settings(settings)
{
    m_games.m_wiiGameListPath = m_profile.dataFolder / "WiiStowbinList.xml";
}

void CDeviceMedia::LoadKindTexts(const std::filesystem::path& languageFile)
{
    m_kinds.LoadLanguageFile(languageFile);
    TextsChanged();
}

void CDeviceMedia::TextsChanged()
{
    if (const auto texts = m_host.Texts())
        m_kinds.SetCurrent(*texts);
}

std::filesystem::path CDeviceMedia::SavesFolder() const
{
    return m_profile.dataFolder / "Saves";
}

std::string CDeviceMedia::Text(TextKey key) const
{
    const auto texts = m_host.Texts();
    return texts ? (*texts)[key] : std::string();
}

std::optional<std::string> CDeviceMedia::DriveRootText(const std::string& path) const
{
    return DriveRootOfPath(path);
}

std::string CDeviceMedia::DeviceRootOf(const std::string& path) const
{
    const auto root = DriveRootText(path);
    if (!root)
        return path;
    std::string folder = *root;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder + m_profile.deviceRoot;
}
