/*
 * Turns a typed name into a trimmed name with the first fault found in it, and picks the message
 * for that fault. The check for group names is the same one with a smaller byte limit, which
 * leaves room for the extension of the group file.
 */
#include "app/devicemedia/NewName.h"

#include <algorithm>

#include "platform/fs/Files.h"

namespace
{

constexpr std::string_view GROUP_FILE_EXTENSION = ".sfi";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string TrimBlanks(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The begin < end test stops at the end of a text of nothing but blanks, which gives an empty
    // name.
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

CheckedName CheckNewName(std::string_view typed, std::size_t maxBytes)
{
    CheckedName checked{TrimBlanks(typed)};
    const std::string& name = checked.name;
    // The first matching test wins, and name.back() further down relies on the empty name having
    // been caught here. So "..." is OnlyDots, while "a." is TrailingDot.
    if (name.empty())
        checked.fault = NameFault::Empty;
    else if (name.find_first_of("\\/:*?\"<>|") != std::string::npos)
        checked.fault = NameFault::IllegalCharacter;
    else if (std::any_of(name.begin(), name.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        checked.fault = NameFault::ControlCharacter;
    else if (name.find_first_not_of(". \t") == std::string::npos)
        checked.fault = NameFault::OnlyDots;
    else if (name.back() == '.' || IsBlank(name.back()))
        checked.fault = NameFault::TrailingDot;
    else if (name.size() > maxBytes)
        checked.fault = NameFault::TooLong;
    return checked;
}

CheckedName CheckNewGroupName(std::string_view typed, const std::filesystem::path& library)
{
    // With a limit of 255 the name itself may have 255 - 4 = 251 bytes. A limit of 4 or less gives
    // 0, as the unsigned subtraction would otherwise wrap round to a huge limit.
    const std::size_t longest = std::min(MAX_NAME_BYTES, platform::fs::LongestNameIn(library));
    return CheckNewName(typed,
                        longest > GROUP_FILE_EXTENSION.size() ? longest - GROUP_FILE_EXTENSION.size() : 0);
}

TextKey NameFaultText(NameFault fault)
{
    switch (fault)
    {
    case NameFault::Empty:
        return TextKey::PSPRenameFileWasEmpty;
    case NameFault::ControlCharacter:
        return TextKey::PSPFileNameControlChars;
    case NameFault::OnlyDots:
        return TextKey::PSPFileNameOnlyDots;
    case NameFault::TrailingDot:
        return TextKey::PSPFileNameTrailingDot;
    case NameFault::TooLong:
        return TextKey::PSPFileNameTooLong;
    case NameFault::IllegalCharacter:
    case NameFault::None:
        break;
    }
    return TextKey::PSPFileIllegalChars;
}

std::string FirstCharacters(const std::string& text, size_t count)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Every byte that does not continue a character starts one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
        {
            // The cut falls on the first byte of the next character, so none is split: "aéb" with
            // count 2 is cut before the "b", after 3 bytes.
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}
