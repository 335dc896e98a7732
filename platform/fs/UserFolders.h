#pragma once

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace platform::fs
{

// $HOME; when it is unset or empty, the home folder of the user's account; "/" when neither is known.
inline std::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (a relative one is invalid and ignored,
// as the base directory rules say).
inline std::filesystem::path UserConfigHome()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    return HomeFolder() / ".config";
}

// The folder of this system's own per-user files: settings, registrations and the protection key.
inline std::filesystem::path UserConfigFolder()
{
    return UserConfigHome() / "Galdric";
}

} // namespace platform::fs
