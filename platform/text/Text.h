#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Texts are UTF-8 in std::string throughout the program; these helpers convert at the edges where files,
// libraries and peers want other encodings. All functions are safe to call from any thread.
namespace platform::text
{

// UTF-16. Invalid UTF-8 and unpaired surrogates become U+FFFD; nothing is dropped silently.
std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(std::u16string_view utf16);
// The same as little-endian bytes, no byte-order mark. An odd trailing byte becomes U+FFFD.
std::string ToUtf16Le(std::string_view utf8);
std::string FromUtf16Le(std::string_view bytes);
// Decodes the code point of UTF-8 text at `pos` and advances past it. A malformed sequence (bad lead, bad or
// missing continuation, overlong form, surrogate, beyond U+10FFFF) gives U+FFFD and advances by one byte.
char32_t NextUtf8(std::string_view utf8, std::size_t& pos);

// The ANSI code page: any iconv code page name, Windows-1252 until the application sets another.
// An unknown name is refused (false) and the current code page stays.
bool SetAnsiCodePage(const std::string& name);
std::string AnsiCodePage();
// Characters the code page cannot hold become "?"; bytes it does not define decode to "?".
std::string ToAnsi(std::string_view utf8);
std::string FromAnsi(std::string_view ansi);
// Narrowed to the code page and widened back: what survives a trip through 8-bit text.
std::string ThroughAnsi(std::string_view utf8);

// Shift-JIS as Windows writes it (code page 932); "?" for what either side cannot hold.
std::string ToShiftJis(std::string_view utf8);
std::string FromShiftJis(std::string_view sjis);

// Case folding of the ASCII letters A-Z only; every other byte compares as it is.
char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
// Negative, 0 or positive like strcmp, on the folded bytes.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool EndsWithNoCase(std::string_view s, std::string_view suffix);
// Position of the first match at or after `from`, or std::string_view::npos.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// printf-style formatting into a std::string ("%d KB (%d MB)", "0x%x", "%04d", "%s").
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads an integer the way scanf "%i" does: leading white space, an optional sign, then "0x"/"0X"
// hexadecimal, a leading "0" octal, or decimal; reading stops at the first character that does not fit.
// Digits past the 32-bit range wrap. No digits at all gives nullopt.
std::optional<std::int32_t> ScanInteger(std::string_view text);
// The same with decimal digits only, as scanf "%d" reads them.
std::optional<std::int32_t> ScanDecimal(std::string_view text);

} // namespace platform::text
