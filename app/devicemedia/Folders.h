#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/fs/Path.h"

// Small file operations on the card and in the save library (the listing itself is platform::fs::ListFolder).
// Paths are native paths as the models build them; each is looked up ignoring ASCII case.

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

// The files directly inside a folder, in listing order; nothing when it cannot be listed.
std::vector<std::string> FolderFiles(const std::string& folder);
