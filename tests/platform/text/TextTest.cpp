/*
 * Pins down the text helpers: conversion between UTF-8 and UTF-16, the ANSI code page and
 * Shift-JIS, then ASCII case handling, printf-style formatting and integer scanning. Most tests
 * run a table of named cases, in both directions where the conversion can be reversed. The ANSI
 * code page is one setting shared by the whole process, so tests that change it hold a guard that
 * puts the default back for the tests that follow.
 */
#include "platform/text/Text.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace platform::text;

namespace
{

// Restores the default code page whatever a test set.
class AnsiCodePageGuard
{
public:
    // Being a destructor, this also runs when a failed ASSERT leaves the test early.
    ~AnsiCodePageGuard() { SetAnsiCodePage("WINDOWS-1252"); }
};

std::string AllBytes(unsigned from, unsigned to)
{
    std::string s;
    // Both ends are included. The counter is wider than a byte because an 8-bit one would wrap
    // from 255 to 0 and never end the loop.
    for (unsigned b = from; b <= to; ++b)
        s += static_cast<char>(b);
    return s;
}

} // namespace

TEST(Utf16, RoundTripsEveryPlaneIncludingSurrogatePairs)
{
    struct Case
    {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        std::string le;
    };
    // Strings with zero bytes carry their length, since a plain literal would stop at the first
    // one. For the surrogate pair, U+1F3AE less 0x10000 is 0xF3AE; its upper bits 0x3C give D83C
    // and its lower ten bits 0x3AE give DFAE, stored low byte first as 3C D8 AE DF.
    const Case cases[] = {
        {"empty", "", u"", ""},
        {"ascii", "Saves", u"Saves", std::string("S\0a\0v\0e\0s\0", 10)},
        {"latin", "Caf\xC3\xA9", u"Caf\u00E9", std::string("C\0a\0f\0\xE9\0", 8)},
        {"bmp high", "\xE2\x82\xAC\xEF\xBF\xBD", u"\u20AC\uFFFD", "\xAC\x20\xFD\xFF"},
        {"surrogate pair", "\xF0\x9F\x8E\xAE", u"\U0001F3AE", "\x3C\xD8\xAE\xDF"},
        {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", "\xFF\xDB\xFF\xDF"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0\0\0b\0", 6)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(FromUtf16(c.utf16), c.utf8);
        EXPECT_EQ(ToUtf16Le(c.utf8), c.le);
        EXPECT_EQ(FromUtf16Le(c.le), c.utf8);
    }
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case
    {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    // Here each byte that can't be decoded yields its own U+FFFD: two for the cut-off E2 82, three
    // for the encoded surrogate, four for F4 90 80 80. Decoding picks up again at the next good
    // byte, as the z shows.
    const Case cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated sequence at end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16);
    }

    EXPECT_EQ(FromUtf16(std::u16string(1, char16_t(0xD83C))), fffd) << "lone high surrogate";
    EXPECT_EQ(FromUtf16(std::u16string{char16_t(0xDFAE), u'x'}), fffd + "x") << "lone low surrogate";
    // 41 00 makes the A, and the single byte 42 left over is half a unit.
    EXPECT_EQ(FromUtf16Le(std::string("A\0B", 3)), "A" + fffd) << "odd trailing byte";
}

TEST(Ansi, Windows1252IsTheDefaultAndRoundTripsEveryByte)
{
    EXPECT_EQ(AnsiCodePage(), "WINDOWS-1252");
    // Includes the bytes that Windows-1252 leaves undefined, which must also survive the round
    // trip.
    const std::string bytes = AllBytes(1, 255);
    const std::string utf8 = FromAnsi(bytes);
    EXPECT_EQ(ToAnsi(utf8), bytes);
}

TEST(Ansi, Windows1252MapsTheRange80To9FAsWindowsDoes)
{
    struct Case
    {
        const char* name;
        std::string ansi;
        std::string utf8;
    };
    // Undefined bytes map to the control character of the same number, so 0x81 becomes U+0081 and
    // returns. 0x80 is the euro sign, which leaves U+0080 without a byte; the next test expects a
    // question mark for it.
    const Case cases[] = {
        {"euro", "\x80", "\xE2\x82\xAC"},
        {"single low quote", "\x82", "\xE2\x80\x9A"},
        {"ellipsis", "\x85", "\xE2\x80\xA6"},
        {"trade mark", "\x99", "\xE2\x84\xA2"},
        {"y diaeresis", "\x9F", "\xC5\xB8"},
        {"undefined 0x81 keeps its value", "\x81", "\xC2\x81"},
        {"undefined 0x9D keeps its value", "\x9D", "\xC2\x9D"},
        {"e acute", "\xE9", "\xC3\xA9"},
        {"ascii", "PARAM.SFO", "PARAM.SFO"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromAnsi(c.ansi), c.utf8);
        EXPECT_EQ(ToAnsi(c.utf8), c.ansi);
    }
}

TEST(Ansi, WhatTheCodePageCannotHoldBecomesQuestionMark)
{
    struct Case
    {
        const char* name;
        std::string utf8;
        std::string ansi;
    };
    // A character gives one question mark however many bytes it takes: three for the CJK case,
    // four for the astral one. The Cyrillic literal is split because the a after \x96 would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"cyrillic",
         "\xD0\x96"
         "ar",
         "?ar"},
        {"cjk between latin", "a\xE6\x97\xA5z", "a?z"},
        {"astral", "\xF0\x9F\x8E\xAE!", "?!"},
        {"c1 control without 1252 byte", "\xC2\x80", "?"},
        {"invalid utf-8", "a\xFFz", "a?z"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToAnsi(c.utf8), c.ansi);
    }
    EXPECT_EQ(ThroughAnsi("Caf\xC3\xA9 \xD0\x96"), "Caf\xC3\xA9 ?");
}

TEST(Ansi, AnotherCodePageCanBeSetAndAnUnknownOneIsRefused)
{
    AnsiCodePageGuard guard;
    ASSERT_TRUE(SetAnsiCodePage("CP1251"));
    EXPECT_EQ(AnsiCodePage(), "CP1251");
    EXPECT_EQ(ToAnsi("\xD0\x96"), "\xC6");
    EXPECT_EQ(FromAnsi("\xC6"), "\xD0\x96");
    EXPECT_EQ(ToAnsi("\xC3\xA9"), "?") << "e acute is not in Windows-1251";
    // Unlike the undefined bytes of Windows-1252, this one does not keep its value.
    EXPECT_EQ(FromAnsi("\x98"), "?") << "0x98 is undefined in Windows-1251";

    // A refused name leaves the page set before it in force.
    EXPECT_FALSE(SetAnsiCodePage("NO-SUCH-CODE-PAGE"));
    EXPECT_FALSE(SetAnsiCodePage(""));
    EXPECT_EQ(AnsiCodePage(), "CP1251");
}

TEST(Ansi, ConversionsAreSafeWhileTheCodePageChanges)
{
    AnsiCodePageGuard guard;
    std::vector<std::thread> workers;
    std::atomic<bool> ok{true};
    for (int t = 0; t < 4; ++t)
        workers.emplace_back(
            [&ok]
            {
                for (int i = 0; i < 200; ++i)
                {
                    // "A" is the same byte in both code pages, so the answer never depends on the race.
                    if (ToAnsi("A") != "A" || FromAnsi("A") != "A")
                        ok = false;
                }
            });
    // The last round, i = 199, is odd and leaves CP1251 set, so the guard is needed even when the
    // test passes.
    for (int i = 0; i < 200; ++i)
        SetAnsiCodePage(i % 2 ? "CP1251" : "WINDOWS-1252");
    // Joining comes before ok is read, and destroying a thread that is still joinable would end
    // the program.
    for (auto& w : workers)
        w.join();
    EXPECT_TRUE(ok);
}

TEST(ShiftJis, RoundTripsFullWidthAndKanaAndMarksWhatItCannotHold)
{
    struct Case
    {
        const char* name;
        std::string sjis;
        std::string utf8;
    };
    // Second bytes can fall in the ASCII range, such as 0x5F and 0x60, so a lead byte and its
    // follower have to be read together. The last case gives U+FF5E, as code page 932 does, where
    // other Shift-JIS tables give U+301C.
    const Case cases[] = {
        {"ascii", "ABC", "ABC"},
        {"full-width A", "\x82\x60", "\xEF\xBC\xA1"},
        {"full-width a", "\x82\x81", "\xEF\xBD\x81"},
        {"full-width digit 0", "\x82\x4F", "\xEF\xBC\x90"},
        {"ideographic space", "\x81\x40", "\xE3\x80\x80"},
        {"hiragana a", "\x82\xA0", "\xE3\x81\x82"},
        {"half-width katakana", "\xB1", "\xEF\xBD\xB1"},
        {"kanji nichi", "\x93\xFA", "\xE6\x97\xA5"},
        {"full-width backslash (code page 932)", "\x81\x5F", "\xEF\xBC\xBC"},
        {"wave dash (code page 932)", "\x81\x60", "\xEF\xBD\x9E"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromShiftJis(c.sjis), c.utf8);
        EXPECT_EQ(ToShiftJis(c.utf8), c.sjis);
    }
    EXPECT_EQ(ToShiftJis("a\xF0\x9F\x8E\xAEz"), "a?z");
    EXPECT_EQ(FromShiftJis("a\x82"), "a?") << "a lead byte at the end";
}

TEST(CaseFolding, OnlyAsciiLettersFold)
{
    EXPECT_EQ(ToLowerAscii("PARAM.SFO"), "param.sfo");
    EXPECT_EQ(ToUpperAscii("saves"), "SAVES");
    EXPECT_EQ(ToLowerAscii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89") << "E acute stays upper case";
    // These characters sit directly outside the two letter ranges. Folding one place too far would
    // turn [ (0x5B) into { (0x7B), which lies 0x20 higher just as lower-case letters do.
    EXPECT_EQ(ToLowerAscii("[@]^_`{"), "[@]^_`{");

    struct Case
    {
        const char* name;
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"equal ignoring case", "GET", "get", 0},
        {"longer first", "GETS", "GET", 1},
        {"shorter first", "GET", "GETS", -1},
        {"letter order", "apple", "BANANA", -1},
        {"non-letters are not folded", "[", "{", -1},
        {"no folding beyond ascii", "\xC3\xA9", "\xC3\x89", 1},
        {"both empty", "", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int r = CompareNoCase(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so the size of the difference is left open.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0);
    }
    EXPECT_TRUE(StartsWithNoCase("Unknown Wii Game 2", "UNKNOWN WII GAME"));
    EXPECT_FALSE(StartsWithNoCase("Unk", "Unknown"));
    EXPECT_TRUE(EndsWithNoCase("clip.MP4", ".mp4"));
    EXPECT_FALSE(EndsWithNoCase("mp4", ".mp4"));
}

TEST(CaseFolding, FindNoCase)
{
    struct Case
    {
        const char* name;
        const char* haystack;
        const char* needle;
        std::size_t from;
        std::size_t expected;
    };
    const auto npos = std::string_view::npos;
    // Positions count from the start of the haystack, not from the search start: searching from 3
    // skips the match at 2 and returns 8. An empty needle matches at the start position itself,
    // while a start beyond the end finds nothing.
    const Case cases[] = {
        {"first match", "a/SAVES/saves", "saves", 0, 2},
        {"from past the first", "a/SAVES/saves", "saves", 3, 8},
        {"absent", "abc", "x", 0, npos},
        {"needle longer", "ab", "abc", 0, npos},
        {"from past the end", "abc", "c", 4, npos},
        {"empty needle", "abc", "", 1, 1},
        {"match at end", "xxAB", "ab", 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindNoCase(c.haystack, c.needle, c.from), c.expected);
    }
}

TEST(Numbers, FormatUsesPrintfForms)
{
    EXPECT_EQ(Format("%d KB (%d MB)", 2048, 2), "2048 KB (2 MB)");
    // %x takes an unsigned value, and -5 becomes 2 to the power 32 less 5. ScanInteger turns the
    // same text back into -5.
    EXPECT_EQ(Format("0x%x", static_cast<unsigned>(-5)), "0xfffffffb");
    EXPECT_EQ(Format("%s%04d.bmp", "Globe", 7), "Globe0007.bmp");
    EXPECT_EQ(Format("%04x\\%04x", 0x54c, 0x1a), "054c\\001a");
    EXPECT_EQ(Format("%d", INT32_MIN), "-2147483648");
    EXPECT_EQ(Format("%s", ""), "");
    const std::string big(10000, 'x');
    EXPECT_EQ(Format("<%s>", big.c_str()), "<" + big + ">");
}

TEST(Numbers, ScanIntegerReadsLikePercentI)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::optional<std::int32_t> expected;
    };
    // The prefix chooses the base: 0x for hex, a leading 0 for octal, otherwise decimal. Reading
    // stops at the first character that is no digit in that base, so 08 gives 0. Large values keep
    // their low 32 bits: 4294967301 less 4294967296 is 5. The result is empty when no digit was
    // read.
    const Case cases[] = {
        {"decimal", "42", 42},
        {"negative", "-42", -42},
        {"plus sign and blanks", " \t+12", 12},
        {"hex", "0x1e", 0x1e},
        {"hex upper", "0X1E", 0x1e},
        {"hex colour", "0x00BBGGRR", 0xBB},
        {"octal", "017", 15},
        {"octal stops at 8", "08", 0},
        {"zero", "0", 0},
        {"0x without digits reads the zero", "0x", 0},
        {"stops at garbage", "12ab", 12},
        {"negative as hex travels back", "0xfffffffb", -5},
        {"hex wraps past 32 bits", "0x1ffffffff", -1},
        {"decimal wraps past 32 bits", "4294967301", 5},
        {"largest", "2147483647", INT32_MAX},
        {"wraps to smallest", "2147483648", INT32_MIN},
        {"negative hex", "-0x10", -16},
        {"empty", "", std::nullopt},
        {"sign only", "-", std::nullopt},
        {"letters", "abc", std::nullopt},
        {"blank then letters", "  x1", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanInteger(c.text), c.expected);
    }
}

TEST(Numbers, ScanDecimalIgnoresBasePrefixes)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::optional<std::int32_t> expected;
    };
    // 0012 is 12 here, while octal reading would make it 10. 4294967296 wraps to 0, so the result
    // alone does not tell it from a written zero.
    const Case cases[] = {
        {"decimal", "2003", 2003},
        {"leading zeros stay decimal", "0012", 12},
        {"0x reads the zero", "0x1F", 0},
        {"blanks and sign", "  -7 ", -7},
        {"stops at first non-digit", "12/06", 12},
        {"wraps", "4294967296", 0},
        {"no digits", "abc", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanDecimal(c.text), c.expected);
    }
}
