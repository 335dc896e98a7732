#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// File-system steps of packing and restoring beyond the file layer: names found whatever their letter case,
// and a restore folder that no name can leave, whose files replace their targets only when complete.
namespace platform::fs
{
class AtomicFile;
}

namespace containers::files
{

// Microseconds reach the whole calendar range of the format's dates (years 1601 to 30827).
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The name of an existing entry of the folder that equals `name` ignoring ASCII case (the exact name first).
std::optional<std::string> FindNameNoCase(const std::filesystem::path& folder, std::string_view name);
// folder / the existing entry's name, or folder / name when there is none.
std::filesystem::path ResolveNoCase(const std::filesystem::path& folder, std::string_view name);

// Writes the pieces to a new file beside `path`, flushes it to disk and renames it over `path`: a failure
// leaves what was there before. Stale temporaries of interrupted writes in that folder are removed first.
bool ReplaceFile(const std::filesystem::path& path, std::span<const std::span<const uint8_t>> pieces);

// One plain name: no separator, no NUL, not empty, "." or "..", no drive prefix.
bool IsPlainName(std::string_view name);

// A folder that restored files go into, held open so that every name resolves inside it and no symbolic
// link is ever followed.
class RestoreFolder final
{
public:
    RestoreFolder() = default;
    ~RestoreFolder();
    RestoreFolder(const RestoreFolder&) = delete;
    RestoreFolder& operator=(const RestoreFolder&) = delete;

    // followLink: whether the folder itself may be reached through a symbolic link (the caller's own
    // destination may; a folder named by a container may not). Stale temporaries of interrupted restores
    // in the folder are removed.
    bool Open(const std::filesystem::path& folder, bool followLink);
    bool IsOpen() const { return m_fd >= 0; }

    // A file that receives its bytes in pieces and replaces the entry of that name (found ignoring case),
    // a link included and never followed, only when Commit succeeds.
    class Writer final
    {
    public:
        ~Writer();
        Writer(Writer&& other) noexcept;
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        Writer& operator=(Writer&&) = delete;

        bool IsOpen() const;
        bool Write(const uint8_t* bytes, size_t count);
        // Sets access and modification times when given, then renames into place.
        bool Commit(std::optional<FileTime> time);

    private:
        friend class RestoreFolder;
        Writer(RestoreFolder& folder, const std::string& target);

        std::unique_ptr<platform::fs::AtomicFile> m_file;
    };

    // The name must be plain; an invalid Writer when it is not or no temporary file can be made.
    Writer Create(std::string_view name);

private:
    std::string TargetName(std::string_view name);

    int m_fd = -1;
    std::map<std::string, std::string> m_namesByFolded; // entries of the folder by their folded name
};

} // namespace containers::files
