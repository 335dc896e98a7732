/*
 * Sets up the card and library models and changes their state directly, without touching a disk
 * apart from handing over the language file to load. The constructor ties the drives to a card
 * location and derives the game list path from the data folder. Texts come from the host at each
 * call, so a language change needs no copy here. The setters replace model data and leave it to
 * the caller to have the host redraw a list.
 */
#include "app/devicemedia/DeviceMedia.h"

#include "platform/fs/Drives.h"

// The drives keep a reference to the location, so one passed in must outlive this object. The own
// location is declared before the drives in the class and therefore exists when they bind to it.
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
    // Without a text table the kinds keep the language set before.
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

void CDeviceMedia::StartDeviceList()
{
    m_device.m_rows.clear();
    // Entries, view type and detected drives keep their values; only rows, open folders and the
    // prepare state start over.
    m_device.m_firstNotice = true;
    m_device.m_openDeviceFolders.clear();
    m_drives.m_prepareCandidates.clear();
    m_drives.m_prepareOfferOpen = false;
    m_drives.m_cardDialogOpen = false;
}

void CDeviceMedia::SetDefaultGroups(std::vector<std::string> names, std::vector<std::string> types)
{
    // Both lists are matched by index, so they must have the same length and order; nothing here
    // checks it.
    m_pc.m_defaultGroupNames = std::move(names);
    m_pc.m_defaultGroupTypes = std::move(types);
}

void CDeviceMedia::ForgetPreview()
{
    m_details.m_previousPreviewPath.clear();
    m_details.m_previewReload = false;
    m_details.m_photoGroup = false;
    m_details.m_previewCounter = 0;
}

// The entries that ListRow::entry points to stay.
void CDeviceMedia::ClearRows(ListKind list)
{
    (list == ListKind::PC ? m_pc.m_rows : m_device.m_rows).clear();
}

void CDeviceMedia::ForgetContainerTexts()
{
    // The container's title and last error are kept.
    m_info.m_containerName.clear();
    m_info.m_containerDescription.clear();
}

void CDeviceMedia::SetFreeSpaceForTesting(std::uint64_t freeBytes, std::uint64_t totalBytes)
{
    m_drives.m_freeBytes = freeBytes;
    m_drives.m_totalBytes = totalBytes;
}

void CDeviceMedia::SetDetectedDevicesForTesting(std::vector<std::string> devices)
{
    m_drives.m_detectedDevices = std::move(devices);
}

void CDeviceMedia::SetPrepareCandidatesForTesting(std::vector<std::string> roots)
{
    m_drives.m_prepareCandidates = std::move(roots);
}

void CDeviceMedia::SetDeviceEntriesForTesting(std::vector<DeviceEntry> entries)
{
    m_device.m_entries = std::move(entries);
}

void CDeviceMedia::SetOpenDeviceFoldersForTesting(std::vector<std::string> folders)
{
    m_device.m_openDeviceFolders = std::move(folders);
}

void CDeviceMedia::SetLibraryEntriesForTesting(std::vector<PcEntry> entries)
{
    m_pc.m_entries = std::move(entries);
}

void CDeviceMedia::SetLibraryRowsForTesting(std::vector<ListRow> rows)
{
    m_pc.m_rows = std::move(rows);
}

void CDeviceMedia::SetDetailRowsForTesting(std::vector<std::string> rows)
{
    m_details.m_detailRows = std::move(rows);
}
