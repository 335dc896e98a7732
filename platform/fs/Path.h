#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Paths as the program's texts hold them: either separator, names compared ignoring ASCII case.
namespace platform::fs
{

// Every "\" becomes "/"; texts read from files or the network may hold either separator.
std::string FromWindowsPath(std::string_view text);

// `path` without the "/"s at its end; the root "/" stays the root.
std::string WithoutTrailingSlash(std::string path);

// `folder` ending in "/": one is added when it has none, and an empty folder is the root "/".
std::string WithTrailingSlash(std::string folder);

// Finds an existing entry below `folder` whose every component of `relative` equals the one on disk
// ignoring ASCII case ("PARAM.SFO" finds "param.sfo"). An exact spelling wins over other matches; among
// several inexact ones the first in listing order. nullopt when a component has no match.
std::optional<std::filesystem::path> FindNoCase(const std::filesystem::path& folder,
                                                const std::filesystem::path& relative);

// `path` with each leading component that exists spelled as it is on disk; from the first component that
// has no match on, the rest stays as given. Use it to open or create a file the program names.
std::filesystem::path MatchCase(const std::filesystem::path& path);

// Wildcard match ignoring ASCII case: "*" any run, "?" one character; a pattern ending in ".*" also
// matches the name without an extension, so "*.*" matches every name and "name.*" matches "name".
bool MatchesWildcard(std::string_view name, std::string_view pattern);

} // namespace platform::fs
