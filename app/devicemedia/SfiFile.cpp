/*
 * Converts a group's type text between UTF-8 in memory and one byte per character on disk. Reading
 * loads all bytes, cuts them at the first line feed and widens them; writing narrows the text and
 * hands it to an atomic file write. Broken UTF-8 does not stop a write but turns into "?".
 */
#include "app/devicemedia/SfiFile.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/fs/Files.h"
#include "platform/fs/Path.h"

namespace
{

std::string Latin1ToUtf8(std::string_view bytes)
{
    std::string text;
    for (unsigned char c : bytes)
    {
        if (c < 0x80)
        {
            text += static_cast<char>(c);
        }
        else
        {
            // Codes from 0x80 up need two bytes: 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::string Utf8ToLatin1(std::string_view text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        char32_t code = c;
        if (c >= 0xF0)
            length = 4, code = c & 0x07;
        else if (c >= 0xE0)
            length = 3, code = c & 0x0F;
        else if (c >= 0xC0)
            length = 2, code = c & 0x1F;
        else if (c >= 0x80)
            code = 0xFFFD;
        // A sequence cut off by the end of the text takes all that is left and becomes a single
        // "?", since 0xFFFD lies above 0xFF.
        if (i + length > text.size())
            length = text.size() - i, code = 0xFFFD;
        for (size_t k = 1; k < length && code != 0xFFFD; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
            {
                code = 0xFFFD;
                // Only the bytes before the wrong one are used up, so it is read again as the
                // start of a character: 0xC3 followed by "A" gives "?A".
                length = k;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        bytes += code <= 0xFF ? static_cast<char>(code) : '?';
        i += length;
    }
    return bytes;
}

} // namespace

std::string SfiFirstLine(std::string_view bytes)
{
    const size_t lf = bytes.find('\n');
    if (lf != std::string_view::npos)
    {
        bytes = bytes.substr(0, lf);
        if (!bytes.empty() && bytes.back() == '\r')
            bytes.remove_suffix(1);
    }
    return Latin1ToUtf8(bytes);
}

std::optional<std::string> ReadSfiFile(const std::filesystem::path& path)
{
    std::ifstream in(platform::fs::MatchCase(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A read error gives no value, while an empty file gives an empty line.
    if (in.bad())
        return std::nullopt;
    return SfiFirstLine(bytes);
}

bool WriteSfiFile(const std::filesystem::path& path, std::string_view typeText)
{
    std::error_code ec;
    return platform::fs::WriteFileAtomic(platform::fs::MatchCase(path), Utf8ToLatin1(typeText), ec);
}
