#include "app/devicemedia/NewName.h"

namespace
{

constexpr size_t MAX_NAME_BYTES = 255;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string TrimBlanks(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> CheckNewName(std::string_view typed)
{
    std::string name = TrimBlanks(typed);
    if (name.empty() || name.size() > MAX_NAME_BYTES)
        return std::nullopt;
    if (name.find_first_not_of(". \t") == std::string::npos)
        return std::nullopt;
    if (name.back() == '.' || IsBlank(name.back()))
        return std::nullopt;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return std::nullopt;
    if (name.find_first_of("\\/:*?\"<>|") != std::string::npos)
        return std::nullopt;
    return name;
}

std::string FirstCharacters(const std::string& text, size_t count)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Every byte that does not continue a character starts one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
        {
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}
