/*
 * Repairs the stored video quality on reading, and reduces a device folder path to the form that
 * is stored.
 */
#include "app/shell/StoredSettings.h"

#include <filesystem>
#include <optional>

#include "app/shell/MainApp.h"
#include "platform/fs/Drives.h"

int ReadVideoQuality(CMainApp& app)
{
    // The default of -1 fails the range test, so a missing value takes the same repair as a stored
    // 0 or 4.
    int quality = app.GetProfileInt(PROFILE_SECTION, "VideoQuality", -1);
    if (quality < 1 || quality > 3)
    {
        quality = 3;
        app.WriteProfileInt(PROFILE_SECTION, "VideoQuality", quality);
    }
    return quality;
}

std::string MediaDriveToStore(const std::string& deviceFolderPath, const std::string& deviceRoot)
{
    const std::filesystem::path path(deviceFolderPath);
    // Relative text, the empty string included, comes back unchanged.
    if (!path.is_absolute())
        return deviceFolderPath;
    std::optional<platform::fs::Drive> drive = platform::fs::DriveOf(path);
    if (!drive)
        return deviceFolderPath;
    return DeviceFolderOnDrive(drive->root.string(), deviceRoot);
}
