#pragma once

#include <optional>
#include <string>

// The root text ("<mount point>/") of the drive that holds the path; none for an empty path or when no
// drive holds it.
std::optional<std::string> DriveRootOfPath(const std::string& path);

// Where the current card is: the device folder path and the root of the drive that holds it, kept
// together. The drive is found when the folder is set, so readers need not look it up again.
class CardLocation
{
public:
    CardLocation() = default;
    explicit CardLocation(std::string folder) { Set(std::move(folder)); }

    // The one writer: takes the folder as given and finds its drive.
    void Set(std::string folder);
    void Clear();
    // Looks the drive up again and keeps what it finds: a folder set before its card was mounted gets
    // its drive, one whose card went away loses it. The drive root, or none.
    const std::optional<std::string>& FindDriveAgain();

    // "<mount point>/WiiGaldric/", or the folder of the view on the card; empty without a card.
    const std::string& Folder() const { return m_folder; }
    bool Empty() const { return m_folder.empty(); }
    // The drive root found when the folder was set (or last looked up again); none without one.
    const std::optional<std::string>& Drive() const { return m_drive; }

private:
    std::string m_folder;
    std::optional<std::string> m_drive;
};
