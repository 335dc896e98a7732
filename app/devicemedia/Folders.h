#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/Files.h"

// Folder listings and small file operations on the card and in the save library. Paths are native paths
// as the models build them; each is looked up ignoring ASCII case.

struct FolderEntry
{
    std::string name;
    bool isFolder = false;
    bool isLink = false; // only when links are listed as themselves
    std::uint64_t size = 0;
    platform::fs::FileTimes times;
};

enum class LinkHandling
{
    // A symbolic link stands for its target while that stays on the drive of the folder; else it is left
    // out.
    FollowInsideDrive,
    // A symbolic link is listed as a file of its own (to be removed, never followed).
    AsThemselves,
};

// The entries of a folder in the order the file system lists them. The card is outside input, so the
// listing leaves out "." and "..", names that cannot stand as one file name (a separator of either kind,
// a control character), entries that are neither files nor folders, folders that are another mount, and
// links as `links` says; a folder reached through a link that leads off its drive is not listed at all.
std::vector<FolderEntry> ListEntries(const std::filesystem::path& folder, std::error_code& ec,
                                     LinkHandling links = LinkHandling::FollowInsideDrive);

// Whether the name can stand as one entry of a folder.
bool IsPlainEntryName(std::string_view name);

// The folder exists (and can be listed).
bool FolderHasEntries(const std::filesystem::path& folder);
bool FolderExists(const std::filesystem::path& folder);
// A file or folder of that path exists (a link counts, whatever it points at).
bool PathExists(const std::filesystem::path& path);
// <parent><name> exists and is a folder; the two texts are joined as they stand.
bool IsFolderPath(const std::string& parent, const std::string& name);
// The folder (a path ending in a separator) holds a folder of that name, ASCII case ignored; "." and
// ".." take part.
bool HasSubfolder(const std::string& folder, const std::string& name);
// The sizes of the files directly inside the folder added up.
std::uint64_t GetFolderSize(const std::filesystem::path& folder);
// The folder directly holds a file whose name ends in ".bin": a save folder.
bool FolderHasBinFile(const std::filesystem::path& folder);
// The path without its last four characters followed by ".THM", spelled as on disk, when that file
// exists; else empty.
std::string GetThumbnailPath(const std::string& path);
// Makes a read-only file writable; false when the attributes cannot be read or changed.
bool ClearReadOnly(const std::filesystem::path& path);

// The path spelled as on disk where its components exist (ASCII case ignored).
std::filesystem::path OnDisk(const std::filesystem::path& path);

// The files directly inside a folder, in listing order; nothing when it cannot be listed.
std::vector<std::string> FolderFiles(const std::string& folder);
