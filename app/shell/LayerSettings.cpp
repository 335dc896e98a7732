/*
 * Reads start-up settings from the application's profile and passes them to the platform layers;
 * the CD image paths go back to the caller instead. SetRegistryKey must have run first, or there
 * is no profile and nothing is applied.
 */
#include "app/shell/LayerSettings.h"

#include "app/shell/MainApp.h"
#include "platform/fs/Drives.h"
#include "platform/settings/Store.h"
#include "platform/text/Text.h"

std::vector<std::filesystem::path> ApplyLayerSettings(CMainApp& app)
{
    std::vector<std::filesystem::path> cdImages;
    platform::settings::Store* profile = app.Profile();
    if (!profile)
        return cdImages;
    std::vector<platform::fs::DriveRoot> roots;
    for (const std::string& folder : profile->GetProfileStringList(PROFILE_SECTION, DRIVE_ROOTS_SETTING))
        if (!folder.empty())
            roots.push_back({folder, platform::fs::DriveKind::Removable});
    // SetDriveRoots replaces the whole table, so an empty list is not passed on.
    if (!roots.empty())
        platform::fs::SetDriveRoots(std::move(roots));
    if (const std::string codePage = app.GetProfileString(PROFILE_SECTION, ANSI_CODE_PAGE_SETTING);
        !codePage.empty())
        platform::text::SetAnsiCodePage(codePage);
    for (const std::string& cue : profile->GetProfileStringList(PROFILE_SECTION, CD_IMAGES_SETTING))
        if (!cue.empty())
            cdImages.emplace_back(cue);
    return cdImages;
}
