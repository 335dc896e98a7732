#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A library group's ".sfi" file: one line, the group's type text, one byte per character (ISO 8859-1),
// no byte-order mark and no line end.

// The first line: up to the first line feed, without a carriage return before it; nothing when the file
// cannot be read.
std::optional<std::string> ReadSfiFile(const std::filesystem::path& path);
// The first line of the file's bytes.
std::string SfiFirstLine(std::string_view bytes);
// Writes the type text, replacing the file atomically; a character above code 255 is written as "?".
bool WriteSfiFile(const std::filesystem::path& path, std::string_view typeText);
