#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The per-user profile: sections of named string, integer and binary values in one INI file.
//
// Every read parses the file as it is on disk now, so a value another store or another running copy of the
// program wrote is seen at once. Every write takes an advisory lock on a file beside the profile, reads the
// profile again, changes the one value and replaces the file atomically (0600), so concurrent writers lose
// nothing and a failed write leaves the old file. Section and value names are matched ignoring ASCII case;
// a value keeps the spelling it was first written with.
//
// In the file, integers and strings are plain text, binary values "hex:" and their bytes in hex; a string
// that itself starts with "hex:" or "str:" is stored after the prefix "str:".

namespace platform::settings
{

class Store final
{
public:
    // A store over the given file; the file and its folder are created on the first write (folder 0700).
    explicit Store(std::filesystem::path file);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The process-wide store over DefaultPath(), made on first use.
    static Store& Default();
    // $XDG_CONFIG_HOME (or ~/.config) / registry key / profile name + ".ini".
    static std::filesystem::path ProfilePath(std::string_view registryKey, std::string_view profileName);
    // The program's profile: registry key "Galdric", profile "Wii Galdric Media Centre".
    static std::filesystem::path DefaultPath();

    const std::filesystem::path& Path() const { return m_path; }

    // A value that is absent, of another type or unreadable gives the default.
    std::string GetProfileString(std::string_view section, std::string_view entry,
                                 std::string_view defaultValue = {}) const;
    int GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) const;
    std::optional<std::vector<std::uint8_t>> GetProfileBinary(std::string_view section,
                                                              std::string_view entry) const;
    // Empty when absent.
    std::vector<std::string> GetProfileStringList(std::string_view section, std::string_view entry) const;

    // False when the value could not be stored (the profile is then unchanged): an invalid name, text that
    // is not UTF-8, a profile file that cannot be read as INI, or a failed write.
    bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
    bool WriteProfileInt(std::string_view section, std::string_view entry, int value);
    bool WriteProfileBinary(std::string_view section, std::string_view entry,
                            std::span<const std::uint8_t> value);
    bool WriteProfileStringList(std::string_view section, std::string_view entry,
                                const std::vector<std::string>& values);

private:
    struct Value;
    std::optional<Value> Read(std::string_view section, std::string_view entry) const;
    bool Write(std::string_view section, std::string_view entry, const Value& value);

    std::filesystem::path m_path;
    std::mutex m_writeMutex; // the file lock does not keep this process's own threads apart
};

} // namespace platform::settings
