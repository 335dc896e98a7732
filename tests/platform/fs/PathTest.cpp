/*
 * Checks the path helpers against tables of inputs and expected results, with the case's name
 * traced so that a failure inside a loop can be told apart. The slash and wildcard tests work on
 * text alone. The lookup tests first write real files into a temporary folder, then ask for them
 * in other spellings and compare the answer with the names as written to disk.
 */
#include "platform/fs/Path.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using namespace platform::fs;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(Path, FromWindowsPathTurnsEveryBackslash)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"mixed", "Saves\\Group/x.sfi", "Saves/Group/x.sfi"},
        {"trailing", "WiiGaldric\\MUSIC\\", "WiiGaldric/MUSIC/"},
        {"doubled stays doubled", "a\\\\b", "a//b"},
        {"already native", "/media/card", "/media/card"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromWindowsPath(c.text), c.expected);
    }
}

TEST(Path, TrailingSlashesAreTrimmedOrAddedButTheRootStays)
{
    struct Case
    {
        const char* name;
        const char* path;
        const char* without;
        const char* with;
    };
    // The two columns are separate rules. Trimming takes the whole run at the end, so
    // "/media/card///" gives "/media/card", while adding looks at the last character and leaves
    // the same text alone. An empty path gains a slash and so becomes the root.
    const Case cases[] = {
        {"folder with one", "/media/card/", "/media/card", "/media/card/"},
        {"folder without", "/media/card", "/media/card", "/media/card/"},
        {"several at the end", "/media/card///", "/media/card", "/media/card///"},
        {"inner ones stay", "/media//card/", "/media//card", "/media//card/"},
        {"root", "/", "/", "/"},
        {"doubled root", "//", "/", "//"},
        {"relative", "Saves/Group/", "Saves/Group", "Saves/Group/"},
        {"a backslash is a name's character", "card\\", "card\\", "card\\/"},
        {"empty", "", "", "/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithoutTrailingSlash(c.path), c.without);
        EXPECT_EQ(WithTrailingSlash(c.path), c.with);
    }
}

TEST(Path, FindNoCaseFindsNamesWhateverTheirCaseOnDisk)
{
    TempDir dir;
    WriteFile(dir / "param.sfo", "x");
    WriteFile(dir / "saves/Group A/x.SFI", "x");
    WriteFile(dir / "saves/Group A/deep/ICON0.PNG", "x");

    struct Case
    {
        const char* name;
        const char* relative;
        const char* expected; // relative to the folder; nullptr when nothing is found
    };
    // The expected text uses the disk's spelling, not the caller's. Components "." and ".." are
    // kept in the result rather than resolved, so they have to appear in the expected path as
    // well.
    const Case cases[] = {
        {"file", "PARAM.SFO", "param.sfo"},
        {"folder", "Saves", "saves"},
        {"several components", "SAVES/group a/x.sfi", "saves/Group A/x.SFI"},
        {"deeper", "Saves/GROUP A/Deep/icon0.png", "saves/Group A/deep/ICON0.PNG"},
        {"exact", "saves/Group A", "saves/Group A"},
        {"dot components pass through", "saves/./Group A/../Group A/x.SFI",
         "saves/./Group A/../Group A/x.SFI"},
        {"missing file", "PARAM.SFX", nullptr},
        {"missing in the middle", "Saves/Group B/x.sfi", nullptr},
        {"file is not a folder", "param.sfo/x", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto found = FindNoCase(dir.Path(), c.relative);
        if (c.expected)
        {
            // Dereferencing an empty optional is undefined, so a miss has to end the test here.
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, dir.Path() / c.expected);
        }
        else
        {
            EXPECT_FALSE(found.has_value());
        }
    }
}

TEST(Path, AnExactSpellingWinsOverOtherCases)
{
    TempDir dir;
    // The two names differ in case alone, so this test needs a file system that tells them apart.
    // Elsewhere the second write would land in the first file.
    WriteFile(dir / "Data", "upper");
    WriteFile(dir / "data", "lower");
    EXPECT_EQ(FindNoCase(dir.Path(), "data"), dir / "data");
    EXPECT_EQ(FindNoCase(dir.Path(), "Data"), dir / "Data");
    const auto other = FindNoCase(dir.Path(), "DATA");
    ASSERT_TRUE(other.has_value());
    // Neither file is spelled "DATA", so both are equally good answers and the test does not fix
    // which one is found.
    EXPECT_TRUE(*other == dir / "data" || *other == dir / "Data");
}

TEST(Path, MatchCaseSpellsTheExistingPartAsOnDiskAndKeepsTheRest)
{
    TempDir dir;
    WriteFile(dir / "saves/Group/x.sfi", "x");

    EXPECT_EQ(MatchCase(dir / "SAVES/group/X.SFI"), dir / "saves/Group/x.sfi");
    EXPECT_EQ(MatchCase(dir / "Saves/NewGroup/New.sfi"), dir / "saves/NewGroup/New.sfi");
    // The last "group" resembles the existing folder saves/Group, but it comes after NewGroup,
    // which is not on disk, so it keeps the caller's spelling.
    EXPECT_EQ(MatchCase(dir / "Saves/NewGroup/group"), dir / "saves/NewGroup/group")
        << "matching stops at the first missing component";
    EXPECT_EQ(MatchCase(dir / "SAVES/"), dir / "saves/");
}

TEST(Path, WildcardsMatchAsFolderSearchesDo)
{
    struct Case
    {
        const char* name;
        const char* file;
        const char* pattern;
        bool matches;
    };
    // "*.*" also accepts names without a dot, and "clip.*" accepts plain "clip", yet "*.mp3"
    // refuses "mp3". In "abcabd" against "*abd", the star first tries to stand for nothing, fails
    // at "c" against "d", and must then grow to cover "abc".
    const Case cases[] = {
        {"star dot star: any name", "param.sfo", "*.*", true},
        {"star dot star: no extension", "MUSIC", "*.*", true},
        {"star dot star: dot entry", ".", "*.*", true},
        {"star dot star: hidden file", ".hidden", "*.*", true},
        {"star: any name", "a.b.c", "*", true},
        {"extension ignores case", "Song.MP3", "*.mp3", true},
        {"other extension", "Song.mp4", "*.mp3", false},
        {"extension must end the name", "Song.mp3.bak", "*.mp3", false},
        {"extension needs the dot", "mp3", "*.mp3", false},
        {"name dot star with extension", "clip.THM", "clip.*", true},
        {"name dot star without extension", "clip", "clip.*", true},
        {"name dot star ignores case", "CLIP.avi", "clip.*", true},
        {"name dot star other name", "clip2.avi", "clip.*", false},
        {"exact name", "Saves", "saves", true},
        {"exact name differs", "Saves2", "saves", false},
        {"question mark one character", "a1.bin", "a?.bin", true},
        {"question mark needs a character", "a.bin", "a?.bin", false},
        {"several stars", "abcXdefXghi", "a*X*X*i", true},
        {"stars backtrack", "abcabd", "*abd", true},
        {"empty pattern", "a", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchesWildcard(c.file, c.pattern), c.matches);
    }
}
