#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one rule for a name the user types for a new group, folder or file: trimmed of blanks at both ends,
// then not empty, not only dots and blanks, not ending in a dot or a blank, free of control characters,
// separators and \ / : * ? " < > |, and at most 255 bytes. The trimmed name when it passes.
std::optional<std::string> CheckNewName(std::string_view typed);

// The text with blanks and tabs removed at both ends.
std::string TrimBlanks(std::string_view text);

// The first `count` characters of a UTF-8 text (code points, not bytes).
std::string FirstCharacters(const std::string& text, size_t count);
