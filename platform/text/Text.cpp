/*
 * Converts text between UTF-8 and UTF-16, a settable ANSI code page and Shift-JIS, and adds
 * ASCII-only case handling, printf-style formatting and integer scanning. NextUtf8 and AppendUtf8
 * do the UTF-16 side by hand; the other encodings go through Convert, an iconv loop that calls a
 * Fallback where iconv gives up. Bad input does not stop a conversion: it becomes U+FFFD on the
 * UTF-16 paths and usually "?" on the iconv paths. The ANSI code page name is shared state,
 * guarded by a mutex and copied out before use.
 */
#include "platform/text/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>

#include <iconv.h>

namespace platform::text
{
namespace
{

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr const char* DEFAULT_ANSI = "WINDOWS-1252";
constexpr const char* SHIFT_JIS = "CP932";

std::mutex s_ansiMutex;
std::string s_ansiCodePage = DEFAULT_ANSI;

// The lead byte holds the length mark and the top bits, each later byte six more bits: U+00E9
// becomes C3 A9. The caller must pass a valid code point, as neither surrogates nor values above
// 0x10FFFF are caught here.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Decodes one character and moves pos past it; pos must be less than s.size(). A malformed
// sequence moves pos by a single byte and gives U+FFFD, so loops keep advancing and a good
// character after a broken one is still found.
char32_t NextUtf8(std::string_view s, std::size_t& pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
    {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0)
    {
        len = 2;
        cp = b0 & 0x1F;
        // The smallest value that needs this length; anything below it is an overlong form, such
        // as C0 80 for zero, and is refused at the end.
        min = 0x80;
    }
    else if ((b0 & 0xF0) == 0xE0)
    {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    }
    else if ((b0 & 0xF8) == 0xF0)
    {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    }
    else
    {
        ++pos;
        return REPLACEMENT;
    }
    if (pos + len > s.size())
    {
        ++pos;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i < len; ++i)
    {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80)
        {
            ++pos;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    {
        ++pos;
        return REPLACEMENT;
    }
    pos += len;
    return cp;
}

namespace
{

std::size_t Utf8Length(std::string_view s, std::size_t pos)
{
    std::size_t next = pos;
    NextUtf8(s, next);
    return next - pos;
}

bool IsWindows1252(const std::string& name)
{
    return EqualsNoCase(name, "WINDOWS-1252") || EqualsNoCase(name, "CP1252");
}

// Bytes that Windows-1252 leaves undefined; Windows maps them to the C1 controls of the same value, and so
// do we, so that every byte survives a round trip.
bool IsUndefinedIn1252(unsigned char b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

class Iconv final
{
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (Ok())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Called on an input sequence iconv cannot convert: appends what stands for it and returns how many input
// bytes it stood for (at least one).
using Fallback = std::function<std::size_t(std::string_view rest, std::string& out)>;

// Converts the input through a fixed buffer in rounds. iconv moves inPtr and inLeft itself, so
// after a full buffer or a replaced sequence the next round goes on where the last stopped. An
// encoding iconv does not know gives an empty string, the same as empty input.
std::string Convert(const char* to, const char* from, std::string_view in, const Fallback& fallback)
{
    Iconv cd(to, from);
    if (!cd.Ok())
        return {};
    std::string out;
    // Most texts convert to about their own length: growing by doubling would briefly hold two and a half
    // times a large text.
    out.reserve(in.size());
    std::array<char, 4096> buf;
    auto* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    bool flushed = false;
    while (!flushed)
    {
        char* outPtr = buf.data();
        std::size_t outLeft = buf.size();
        std::size_t r;
        if (inLeft > 0)
        {
            r = iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
        }
        else
        {
            // With null input iconv writes whatever closes its shift state. That too can fill the
            // buffer, so flushed is set only when the call succeeds.
            r = iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft);
            if (r != static_cast<std::size_t>(-1))
                flushed = true;
        }
        out.append(buf.data(), outPtr - buf.data());
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        if (errno == EILSEQ || errno == EINVAL)
        {
            const std::size_t used = fallback(std::string_view(inPtr, inLeft), out);
            // At least one byte is skipped so the loop advances, and at most what is left so
            // inLeft cannot wrap.
            const std::size_t skip = std::min(std::max<std::size_t>(used, 1), inLeft);
            inPtr += skip;
            inLeft -= skip;
            continue;
        }
        break;
    }
    return out;
}

// Skips a whole character, so a three-byte character missing from the target leaves one "?" and
// not three.
std::size_t FromUtf8Fallback(std::string_view rest, std::string& out)
{
    out += '?';
    return Utf8Length(rest, 0);
}

// The length of the bad sequence is unknown here, so one byte is dropped and iconv tries again at
// the next.
std::size_t ToUtf8Fallback(std::string_view, std::string& out)
{
    out += '?';
    return 1;
}

// Reads a number at the start of the text in the manner of strtol: blanks, a sign, then digits up
// to the first character that does not fit, so "12abc" gives 12. Text without a digit gives
// nullopt. With anyBase, "0x1F" is 31 and "010" is 8; without it "010" is 10.
std::optional<std::int32_t> Scan(std::string_view text, bool anyBase)
{
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (anyBase && i < text.size() && text[i] == '0')
    {
        base = 8;
        // Without a hex digit after the x only the zero is a number: "0xg" gives 0, read in base
        // 8.
        const bool hexDigitFollows =
            i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]));
        if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && hexDigitFollows)
        {
            base = 16;
            i += 2;
        }
    }
    std::uint32_t value = 0;
    bool any = false;
    for (; i < text.size(); ++i)
    {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (digit >= base)
            break;
        // Unsigned arithmetic wraps modulo 2^32 instead of failing, so "4294967295" ends as -1.
        value = value * base + digit;
        any = true;
    }
    if (!any)
        return std::nullopt;
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::u16string ToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();)
    {
        const char32_t cp = NextUtf8(utf8, pos);
        if (cp >= 0x10000)
        {
            // U+1F600 leaves 0xF600 after the subtraction; the top ten bits give D83D, the low ten
            // DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
        {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string FromUtf16(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i)
    {
        const char16_t u = utf16[i];
        // Only a high unit followed by a low one makes a pair. A lone half becomes U+FFFD and
        // takes one unit, so the unit after it is still decoded.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
        {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        }
        else if (u >= 0xD800 && u <= 0xDFFF)
        {
            AppendUtf8(out, REPLACEMENT);
        }
        else
        {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string ToUtf16Le(std::string_view utf8)
{
    const std::u16string units = ToUtf16(utf8);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units)
    {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// The casts to unsigned char stop bytes from 0x80 up from spreading sign bits into the other half.
// An odd last byte becomes U+FFFD.
std::string FromUtf16Le(std::string_view bytes)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    std::string out = FromUtf16(units);
    if (bytes.size() % 2)
        AppendUtf8(out, REPLACEMENT);
    return out;
}

// Opens the converter both ways first, since ToAnsi and FromAnsi need one each; a name that fails
// either leaves the current page in force.
bool SetAnsiCodePage(const std::string& name)
{
    Iconv probe(name.c_str(), "UTF-8");
    Iconv back("UTF-8", name.c_str());
    if (name.empty() || !probe.Ok() || !back.Ok())
        return false;
    std::lock_guard<std::mutex> lock(s_ansiMutex);
    s_ansiCodePage = name;
    return true;
}

std::string AnsiCodePage()
{
    std::lock_guard<std::mutex> lock(s_ansiMutex);
    return s_ansiCodePage;
}

std::string ToAnsi(std::string_view utf8)
{
    const std::string cp = AnsiCodePage();
    if (!IsWindows1252(cp))
        return Convert(cp.c_str(), "UTF-8", utf8, FromUtf8Fallback);
    return Convert(cp.c_str(), "UTF-8", utf8,
                   [](std::string_view rest, std::string& out)
                   {
                       std::size_t pos = 0;
                       const char32_t c = NextUtf8(rest, pos);
                       // The range check must precede the cast: U+0181 would otherwise shrink to
                       // 0x81 and be taken for a control.
                       if (c < 0x100 && IsUndefinedIn1252(static_cast<unsigned char>(c)))
                           out += static_cast<char>(c);
                       else
                           out += '?';
                       return pos;
                   });
}

std::string FromAnsi(std::string_view ansi)
{
    const std::string cp = AnsiCodePage();
    if (!IsWindows1252(cp))
        return Convert("UTF-8", cp.c_str(), ansi, ToUtf8Fallback);
    return Convert("UTF-8", cp.c_str(), ansi,
                   [](std::string_view rest, std::string& out)
                   {
                       const auto b = static_cast<unsigned char>(rest[0]);
                       // The byte 0x81 becomes U+0081, written C2 81, which ToAnsi turns back into
                       // 0x81.
                       if (IsUndefinedIn1252(b))
                           AppendUtf8(out, b);
                       else
                           out += '?';
                       return std::size_t{1};
                   });
}

std::string ThroughAnsi(std::string_view utf8)
{
    return FromAnsi(ToAnsi(utf8));
}

std::string ToShiftJis(std::string_view utf8)
{
    return Convert(SHIFT_JIS, "UTF-8", utf8, FromUtf8Fallback);
}

std::string FromShiftJis(std::string_view sjis)
{
    return Convert("UTF-8", SHIFT_JIS, sjis, ToUtf8Fallback);
}

char ToLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ToUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToLowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = ToLowerAscii(c);
    return out;
}

std::string ToUpperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = ToUpperAscii(c);
    return out;
}

// Compares byte by byte after folding A to Z; as unsigned char, non-ASCII bytes sort after ASCII.
// When one text begins the other, the shorter comes first.
int CompareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto ca = static_cast<unsigned char>(ToLowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(ToLowerAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix)
{
    // The length test must run first, or the subtraction would wrap and substr would throw.
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from)
{
    // The start is tested first so the subtraction cannot wrap. An empty needle is found at from
    // itself, even at the end.
    if (from > haystack.size() || needle.size() > haystack.size() - from)
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i)
        if (EqualsNoCase(haystack.substr(i, needle.size()), needle))
            return i;
    return std::string_view::npos;
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // A va_list can be walked only once, so the copy serves the measuring call and args the
    // writing one.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0)
    {
        // One extra character makes room for the terminator vsnprintf writes, and is cut off
        // afterwards. A formatting error skips this block and gives an empty string.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

std::optional<std::int32_t> ScanInteger(std::string_view text)
{
    return Scan(text, true);
}

std::optional<std::int32_t> ScanDecimal(std::string_view text)
{
    return Scan(text, false);
}

} // namespace platform::text
