#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/ui/TextTable.h"

// Why a typed name cannot stand as a file or folder name.
enum class NameFault
{
    None,
    Empty,
    IllegalCharacter, // a separator or one of \ / : * ? " < > |
    ControlCharacter,
    OnlyDots,    // nothing but dots and blanks
    TrailingDot, // ends in a dot or a blank
    TooLong,     // more bytes than the folder takes in one name
};

// A typed name as checked: the trimmed name, and why it cannot stand when it cannot.
struct CheckedName
{
    std::string name;
    NameFault fault = NameFault::None;

    explicit operator bool() const { return fault == NameFault::None; }
    const std::string& operator*() const { return name; }
};

// The longest name, in bytes, that every folder the program makes names in takes.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

// The one rule for a name the user types for a new group, folder or file: trimmed of blanks at both ends,
// then not empty, free of separators, \ / : * ? " < > | and control characters, not only dots and blanks,
// not ending in a dot or a blank, and at most `maxBytes` bytes.
CheckedName CheckNewName(std::string_view typed, std::size_t maxBytes = MAX_NAME_BYTES);

// The same for the name of a library group in `library`: the group's folder and the group file inside it,
// the name followed by ".sfi", must both fit a name of that folder's file system.
CheckedName CheckNewGroupName(std::string_view typed, const std::filesystem::path& library);

// The message that tells the user what is wrong with the name.
TextKey NameFaultText(NameFault fault);

// The text with blanks and tabs removed at both ends.
std::string TrimBlanks(std::string_view text);

// The first `count` characters of a UTF-8 text (code points, not bytes).
std::string FirstCharacters(const std::string& text, size_t count);
