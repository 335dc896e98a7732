#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"

// Where a downloaded patch waits for its check. Every folder from the data folder down is opened without
// following a link (and made when missing); the bytes go to a fresh temporary in the last folder, and only
// Commit gives them the file's name, replacing the name and not the file, so that a reader of an earlier
// patch keeps the bytes it opened. A file that another writer put at the temporary's name is never given
// the name, and the store keeps a descriptor of its own file, so that what is handed on is what was written
// here whatever the names lead to later. Whatever was not committed goes with the object: the temporary,
// and the folders this object made once they are empty.
class PatchStore final
{
public:
    // `folders` are plain names below `dataFolder` (absolute); `name` is the file's plain name.
    PatchStore(std::filesystem::path dataFolder, std::vector<std::string> folders, std::string name);
    ~PatchStore();
    PatchStore(const PatchStore&) = delete;
    PatchStore& operator=(const PatchStore&) = delete;

    // Opens the folders and makes the temporary; false when a folder is a link or anything else fails.
    bool Open();
    bool IsOpen() const { return m_temporary != nullptr; }
    bool Write(const void* bytes, std::size_t count);
    // Flushes the temporary and renames it onto the file's name; afterwards the object is spent.
    bool Commit();

    // How the body's bytes go into the temporary: the temporary's own write, unless a test put another in
    // place for the calling thread (to fill the disk). Gives the write's error; none when every byte went in.
    using BodyWrite = std::function<std::error_code(platform::fs::AtomicFile& temporary, const void* bytes,
                                                    std::size_t count)>;
    static BodyWrite SystemBodyWrite();
    // Puts `write` in place for the calling thread; returns the one that was in place.
    static BodyWrite SetBodyWriteForThread(BodyWrite write);

    // dataFolder/folders.../name
    std::filesystem::path FinalPath() const;
    // The last folder, open; -1 before Open.
    int FolderDescriptor() const { return m_folders.empty() ? -1 : m_folders.back().Get(); }
    // The file written here, open for reading (the temporary, then the committed file); -1 before Open.
    int PatchDescriptor() const { return m_patch.Get(); }

    // Why Open, Write or Commit failed: the system's error, and the folder that is a link when that was it.
    const std::error_code& Error() const { return m_error; }
    const std::filesystem::path& LinkedFolder() const { return m_linkedFolder; }

private:
    bool OpenFolders();
    bool Fail(std::error_code error, std::filesystem::path linked = {});
    void RemoveMadeFolders();

    std::filesystem::path m_dataFolder;
    std::vector<std::string> m_names;
    std::string m_name;
    bool m_madeDataFolder = false;
    // The data folder and each folder below it, open; m_made[i] when folder i+1 was made here.
    std::vector<platform::fs::UniqueFd> m_folders;
    std::vector<bool> m_made;
    std::unique_ptr<platform::fs::AtomicFile> m_temporary;
    platform::fs::UniqueFd m_patch;
    bool m_committed = false;
    std::error_code m_error;
    std::filesystem::path m_linkedFolder;
};
