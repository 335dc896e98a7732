/*
 * Keeps a card's folder and its drive root in step by deriving the root from the folder on each
 * change or renewed lookup.
 */
#include "app/devicemedia/CardLocation.h"

#include "platform/fs/Drives.h"
#include "platform/fs/Path.h"

std::optional<std::string> DriveRootOfPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    const auto drive = platform::fs::DriveOf(path);
    if (!drive)
        return std::nullopt;
    return platform::fs::WithTrailingSlash(drive->root.string());
}

void CardLocation::Set(std::string folder)
{
    m_folder = std::move(folder);
    // Reads the member, because the parameter has been moved from.
    m_drive = DriveRootOfPath(m_folder);
}

void CardLocation::Clear()
{
    m_folder.clear();
    m_drive.reset();
}

const std::optional<std::string>& CardLocation::FindDriveAgain()
{
    m_drive = DriveRootOfPath(m_folder);
    return m_drive;
}
