/*
 * Text primitives that need no locale: comparison, search and decimal conversion over string
 * views. The comparison and both parsers first cut their input at a NUL.
 */
#include "GdrDbClientApp/common/TextHelpers.h"

namespace
{

std::string_view UpToNul(std::string_view s)
{
    const size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

int32_t CompareNoCase(std::string_view a, std::string_view b)
{
    a = UpToNul(a);
    b = UpToNul(b);
    for (size_t i = 0;; ++i)
    {
        // "abc" against "ab" gives 1, "ab" against "abc" gives -1. Any differing pair also gives
        // -1, whichever letter is greater, so the result cannot order a sort.
        if (i == b.size())
            return i == a.size() ? 0 : 1;
        if (i == a.size() || Fold(a[i]) != Fold(b[i]))
            return -1;
    }
}

std::string FormatDecimal(int32_t value)
{
    return std::to_string(value);
}

size_t FindText(std::string_view text, std::string_view pattern)
{
    if (text.empty())
        return std::string_view::npos;
    return text.find(pattern);
}

int32_t ParseDecimal(std::string_view text)
{
    text = UpToNul(text);
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    // Negating in unsigned arithmetic avoids signed overflow: "-2147483648" comes out as the
    // smallest int32_t.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

uint32_t ParseUnsignedDecimal(std::string_view text)
{
    text = UpToNul(text);
    uint32_t value = 0;
    for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    return value;
}
