/*
 * Checks a settings store both through its typed read and write calls and through the raw text and
 * permissions of the file behind it. Tests that touch a file keep it in a temporary folder, write
 * through one store, then read back through that store, another on the same path, or the plain
 * file. Separate stores and processes are linked by that file, so a newly built Store proves that
 * a value reached it. Expected failures show as a default value or a false return.
 */
#include "platform/settings/Store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using platform::settings::Store;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{

constexpr const char* SECTION = "Quillet";

// The mask drops the file type bits, so a regular file with st_mode 0100600 compares equal to
// 0600. If stat fails, the zeroed struct makes the result 0 instead of leftover memory.
unsigned Mode(const std::filesystem::path& p)
{
    struct stat st
    {
    };
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Each writer stores its own values; none may be lost to another writer's rewrite of the file.
void WriteMany(Store& store, const std::string& prefix, int count)
{
    // ASSERT_TRUE returns from this function alone, so after a failed write the calling test goes
    // on and ExpectAll reports the entries that were not written.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(store.WriteProfileInt(SECTION, prefix + std::to_string(i), i));
}

void ExpectAll(const Store& store, const std::string& prefix, int count)
{
    // The default of -1 is never a stored value, as those run from 0 to count - 1, so a lost entry
    // cannot pass unnoticed.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(store.GetProfileInt(SECTION, prefix + std::to_string(i), -1), i) << prefix << i;
}

} // namespace

TEST(SettingsStore, MissingValuesGiveTheDefault)
{
    TempDir dir;
    Store store(dir / "profile.ini");
    // Runs against three states of the file, which must look alike to the caller: no file, a
    // section without these entries, and an absent section.
    auto check = [&](const char* section)
    {
        EXPECT_EQ(store.GetProfileString(section, "EMail"), "");
        EXPECT_EQ(store.GetProfileString(section, "LangCode", "en"), "en");
        EXPECT_EQ(store.GetProfileInt(section, "VideoQuality", -1), -1);
        EXPECT_EQ(store.GetProfileInt(section, "AutoUpdate", 0), 0);
        EXPECT_FALSE(store.GetProfileBinary(section, "Password"));
        EXPECT_TRUE(store.GetProfileStringList(section, "DriveRoots").empty());
    };
    {
        SCOPED_TRACE("no file");
        check(SECTION);
    }
    ASSERT_TRUE(store.WriteProfileString(SECTION, "CountryCode", "UK"));
    {
        SCOPED_TRACE("other values present");
        check(SECTION);
    }
    {
        SCOPED_TRACE("other section");
        check("Elsewhere");
    }
    WriteFile(dir / "empty.ini", "");
    Store empty(dir / "empty.ini");
    EXPECT_EQ(empty.GetProfileString(SECTION, "EMail", "d"), "d");
}

TEST(SettingsStore, StringsRoundTripThroughASecondStore)
{
    TempDir dir;
    Store writer(dir / "profile.ini");
    struct Case
    {
        const char* name;
        std::string value;
    };
    // Many of these values use characters that mean something in the file format. hex:00ff has the
    // form of a stored binary value and must still return as text, and the last case is backslash
    // n backslash s, which must not become a line break. Case names double as entry names, so they
    // have to differ.
    const Case cases[] = {
        {"plain", "user@example.org"},
        {"empty", ""},
        {"outer blanks", "  padded  "},
        {"line breaks and tabs", "one\ntwo\r\n\tthree"},
        {"backslashes", "E:\\WiiGaldric\\"},
        {"separators", "a;b=c#d[e]"},
        {"non-ASCII", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"looks binary", "hex:00ff"},
        {"looks prefixed", "str:x"},
        {"escape-like", "\\n\\s"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writer.WriteProfileString(SECTION, c.name, c.value));
    }
    Store reader(dir / "profile.ini");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.GetProfileString(SECTION, c.name, "default"), c.value);
        EXPECT_FALSE(reader.GetProfileBinary(SECTION, c.name));
    }
}

TEST(SettingsStore, Integers)
{
    TempDir dir;
    Store store(dir / "profile.ini");
    for (int v : {0, 1, 3, -1, -7, INT_MAX, INT_MIN})
    {
        SCOPED_TRACE(v);
        ASSERT_TRUE(store.WriteProfileInt(SECTION, "VideoQuality", v));
        EXPECT_EQ(store.GetProfileInt(SECTION, "VideoQuality", 42), v);
    }
    struct Case
    {
        const char* name;
        const char* stored;
        int expected;
    };
    // Once outer blanks are dropped, the whole text has to be a decimal int, otherwise the default
    // 42 comes back. So 12abc gives 42 and not 12, and 4294967296 (2 to the power 32) gives 42,
    // not the 0 that 32-bit wrapping would leave.
    const Case texts[] = {
        {"decimal text", "12", 12},        {"negative text", "-3", -3},  {"blanks around", " 7 ", 7},
        {"trailing letters", "12abc", 42}, {"not a number", "high", 42}, {"empty", "", 42},
        {"too large", "4294967296", 42},   {"hexadecimal", "0x10", 42},
    };
    for (const Case& c : texts)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.WriteProfileString(SECTION, "Number", c.stored));
        EXPECT_EQ(store.GetProfileInt(SECTION, "Number", 42), c.expected);
    }
    // These bytes are the little-endian form of 1, so a reader that took them as a raw int would
    // return 1.
    ASSERT_TRUE(store.WriteProfileBinary(SECTION, "Number", std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(store.GetProfileInt(SECTION, "Number", 42), 42) << "a binary value is not a number";
}

TEST(SettingsStore, BinaryValuesAreKeptApartFromStrings)
{
    TempDir dir;
    Store store(dir / "profile.ini");
    // A zero, a line feed (0x0A) and bytes that are not valid UTF-8 are included, so storing the
    // value unencoded would spoil the text file.
    const std::vector<std::uint8_t> bytes{0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 0x0A, 0x3B};
    ASSERT_TRUE(store.WriteProfileBinary(SECTION, "Password", bytes));
    EXPECT_EQ(Store(dir / "profile.ini").GetProfileBinary(SECTION, "Password"), bytes);
    EXPECT_EQ(store.GetProfileString(SECTION, "Password", "none"), "none");

    // A password kept in clear as a string is replaced by its protected form at the next write.
    ASSERT_TRUE(store.WriteProfileString(SECTION, "Password", "clear"));
    EXPECT_FALSE(store.GetProfileBinary(SECTION, "Password"));
    EXPECT_EQ(store.GetProfileString(SECTION, "Password"), "clear");
    ASSERT_TRUE(store.WriteProfileBinary(SECTION, "Password", bytes));
    EXPECT_EQ(store.GetProfileBinary(SECTION, "Password"), bytes);

    ASSERT_TRUE(store.WriteProfileBinary(SECTION, "Empty", {}));
    // An empty value differs from a missing one: the optional is set and holds zero bytes. The
    // assertion protects the dereference after it.
    auto empty = store.GetProfileBinary(SECTION, "Empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // 0g contains a character that is not a hex digit and abc has an odd number of digits. Both
    // are refused whole, with no partly decoded bytes returned.
    WriteFile(dir / "bad.ini", "[Quillet]\nPassword=hex:0g\nOdd=hex:abc\n");
    Store bad(dir / "bad.ini");
    EXPECT_FALSE(bad.GetProfileBinary(SECTION, "Password"));
    EXPECT_FALSE(bad.GetProfileBinary(SECTION, "Odd"));
}

TEST(SettingsStore, StringLists)
{
    TempDir dir;
    Store store(dir / "profile.ini");
    // The file separates items with semicolons, so the one inside a path must not split it. The
    // empty last item counts too: four items come back, not three.
    const std::vector<std::string> roots{"/media/card", "/mnt/with;semicolon", "/path with spaces", ""};
    ASSERT_TRUE(store.WriteProfileStringList("Drives", "DriveRoots", roots));
    EXPECT_EQ(Store(dir / "profile.ini").GetProfileStringList("Drives", "DriveRoots"), roots);
    ASSERT_TRUE(store.WriteProfileStringList("Drives", "DriveRoots", {}));
    EXPECT_TRUE(store.GetProfileStringList("Drives", "DriveRoots").empty());

    WriteFile(dir / "hand.ini", "[Drives]\nDriveRoots=/a;/b\n");
    EXPECT_EQ(Store(dir / "hand.ini").GetProfileStringList("Drives", "DriveRoots"),
              (std::vector<std::string>{"/a", "/b"}));
}

TEST(SettingsStore, NamesMatchIgnoringCaseAndKeepTheirSpelling)
{
    TempDir dir;
    Store store(dir / "profile.ini");
    ASSERT_TRUE(store.WriteProfileString("Quillet", "LangCode", "en"));
    EXPECT_EQ(store.GetProfileString("QUILLET", "langcode"), "en");
    ASSERT_TRUE(store.WriteProfileString("quillet", "LANGCODE", "de"));
    EXPECT_EQ(store.GetProfileString("Quillet", "LangCode"), "de");
    // Comparing the whole text shows that the second write changed the existing line and added no
    // second section or entry.
    EXPECT_EQ(ReadFile(dir / "profile.ini"), "[Quillet]\nLangCode=de\n");
}

TEST(SettingsStore, InvalidNamesAndTextAreRefused)
{
    TempDir dir;
    Store store(dir / "profile.ini");
    ASSERT_TRUE(store.WriteProfileString(SECTION, "Kept", "yes"));
    const std::string before = ReadFile(dir / "profile.ini");
    struct Case
    {
        const char* name;
        std::string section;
        std::string entry;
        std::string value;
    };
    // Such names could not be read back from the text: a=b would split at the equals sign, a line
    // break would start another line and #Name would read as a comment. The NUL case passes its
    // length, because a plain literal would end after the a.
    const Case cases[] = {
        {"empty section", "", "Name", "v"},
        {"empty entry", SECTION, "", "v"},
        {"bracket in section", "Qu]illet", "Name", "v"},
        {"equals in entry", SECTION, "a=b", "v"},
        {"line break in entry", SECTION, "a\nb", "v"},
        {"comment-like entry", SECTION, "#Name", "v"},
        {"blank-edged entry", SECTION, " Name", "v"},
        {"value not UTF-8", SECTION, "Name", "\xFF\xFE"},
        {"value with NUL", SECTION, "Name", std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(store.WriteProfileString(c.section, c.entry, c.value));
        EXPECT_EQ(store.GetProfileString(c.section, c.entry, "d"), "d");
    }
    // One bad item refuses the whole list: 0xC3 opens a two-byte UTF-8 sequence and nothing
    // follows it.
    EXPECT_FALSE(store.WriteProfileStringList(SECTION, "List", {"ok", "\xC3"}));
    EXPECT_EQ(ReadFile(dir / "profile.ini"), before);
}

TEST(SettingsStore, FileIsPrivateToTheUser)
{
    TempDir dir;
    const auto path = dir / "config" / "Galdric" / "Wii Galdric Media Centre.ini";
    Store store(path);
    ASSERT_TRUE(store.WriteProfileString(SECTION, "EMail", "a@b"));
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(path.parent_path()), 0700u);
    EXPECT_EQ(Mode(path.parent_path().parent_path()), 0700u);

    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(store.WriteProfileString(SECTION, "EMail", "c@d"));
    EXPECT_EQ(Mode(path), 0600u) << "a rewrite makes it private again";

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, hence the sort. The lock file is expected to stay
    // beside the profile after a write.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Wii Galdric Media Centre.ini", "Wii Galdric Media Centre.ini.lock"}))
        << "no temporary file is left";
}

TEST(SettingsStore, ReadsSeeTheLatestFile)
{
    TempDir dir;
    // Both stores exist before the first write, so neither may answer from a copy it read earlier.
    // Lite and Dark have equal length, so comparing file sizes would miss that change.
    Store first(dir / "profile.ini"), second(dir / "profile.ini");
    ASSERT_TRUE(first.WriteProfileString(SECTION, "SkinName", "Lite"));
    EXPECT_EQ(second.GetProfileString(SECTION, "SkinName"), "Lite");
    ASSERT_TRUE(second.WriteProfileString(SECTION, "SkinName", "Dark"));
    EXPECT_EQ(first.GetProfileString(SECTION, "SkinName"), "Dark");
    WriteFile(dir / "profile.ini", "[Quillet]\nSkinName=ByHand\n");
    EXPECT_EQ(first.GetProfileString(SECTION, "SkinName"), "ByHand");
}

TEST(SettingsStore, WritesKeepEverythingElseInTheFile)
{
    TempDir dir;
    // Holds what a rewrite could easily drop: comments outside and inside a section, a foreign
    // section, and an entry name with brackets.
    WriteFile(dir / "profile.ini", "# kept comment\n[Other]\nA=1\n\n[Quillet]\n# about the mark\n"
                                   "LastUpdateFromROM=2008-01-01\nName[de]=Nom\n");
    Store store(dir / "profile.ini");
    ASSERT_TRUE(store.WriteProfileString(SECTION, "LangCode", "en"));
    const std::string text = ReadFile(dir / "profile.ini");
    EXPECT_NE(text.find("# kept comment"), std::string::npos);
    EXPECT_NE(text.find("# about the mark"), std::string::npos);
    EXPECT_NE(text.find("Name[de]=Nom"), std::string::npos);
    EXPECT_EQ(store.GetProfileInt("Other", "A", 0), 1);
    EXPECT_EQ(store.GetProfileString(SECTION, "LastUpdateFromROM"), "2008-01-01");
    EXPECT_EQ(store.GetProfileString(SECTION, "LangCode"), "en");
}

TEST(SettingsStore, AnUnreadableFileIsNotOverwritten)
{
    TempDir dir;
    // Lines without an equals sign and an unclosed header cannot be parsed. Reads fall back to the
    // default, but a write has to fail, since a fresh file would destroy the user's text.
    const std::string garbage = "this is not\nan ini file\n[Quillet\n";
    WriteFile(dir / "profile.ini", garbage);
    Store store(dir / "profile.ini");
    EXPECT_EQ(store.GetProfileString(SECTION, "EMail", "d"), "d");
    EXPECT_FALSE(store.WriteProfileString(SECTION, "EMail", "x"));
    EXPECT_EQ(ReadFile(dir / "profile.ini"), garbage);
}

TEST(SettingsStore, AFailedWriteLeavesTheOldFile)
{
    TempDir dir;
    Store store(dir / "profile.ini");
    ASSERT_TRUE(store.WriteProfileString(SECTION, "EMail", "old@example.org"));
    const std::string before = ReadFile(dir / "profile.ini");

    // A child limited to small files cannot write the large value: the write itself fails.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails
        // with an error that the store can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        Store child(dir / "profile.ini");
        bool wrote = child.WriteProfileString(SECTION, "EMail", std::string(100000, 'x'));
        // _exit skips destructors and exit handlers, so the child does not clean up dir, which the
        // parent still needs. Status 0 means that the write failed as wanted.
        _exit(wrote ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported its failure";
    EXPECT_EQ(ReadFile(dir / "profile.ini"), before);
    EXPECT_EQ(store.GetProfileString(SECTION, "EMail"), "old@example.org");

    // A regular file in place of the parent folder stops even root, which folder permissions would
    // not.
    WriteFile(dir / "blocker", "a file where a folder should be");
    Store blocked(dir / "blocker" / "profile.ini");
    EXPECT_FALSE(blocked.WriteProfileString(SECTION, "EMail", "x"));
}

TEST(SettingsStore, ConcurrentWritersLoseNothing)
{
    // The three blocks write to one file under different prefixes, so it grows from 80 entries to
    // 160 and 240, and later writers must also preserve earlier values.
    constexpr int COUNT = 40;
    TempDir dir;
    const auto path = dir / "profile.ini";
    {
        SCOPED_TRACE("two threads, one store");
        Store store(path);
        std::thread a([&] { WriteMany(store, "SameA", COUNT); });
        std::thread b([&] { WriteMany(store, "SameB", COUNT); });
        a.join();
        b.join();
        ExpectAll(store, "SameA", COUNT);
        ExpectAll(store, "SameB", COUNT);
    }
    {
        SCOPED_TRACE("two threads, two stores");
        // These stores share nothing but the file, so a lock kept inside one object would not be
        // enough.
        Store first(path), second(path);
        std::thread a([&] { WriteMany(first, "TwoA", COUNT); });
        std::thread b([&] { WriteMany(second, "TwoB", COUNT); });
        a.join();
        b.join();
        ExpectAll(first, "TwoA", COUNT);
        ExpectAll(first, "TwoB", COUNT);
    }
    {
        SCOPED_TRACE("two processes");
        std::vector<pid_t> children;
        for (const char* prefix : {"ProcA", "ProcB"})
        {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
            {
                // The child reports by exit status, because a gtest failure recorded in its own
                // copy of the process would not reach the parent.
                Store store(path);
                bool ok = true;
                for (int i = 0; i < COUNT && ok; ++i)
                    ok = store.WriteProfileInt(SECTION, prefix + std::to_string(i), i);
                _exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children)
        {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        Store reader(path);
        ExpectAll(reader, "ProcA", COUNT);
        ExpectAll(reader, "ProcB", COUNT);
        ExpectAll(reader, "SameA", COUNT);
    }
}

TEST(SettingsStore, ProfileLivesInTheUserConfigFolder)
{
    const testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt), home("HOME", "/home/someone");
    struct Case
    {
        const char* name;
        std::optional<std::string> xdg;
        const char* expected;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset and leads to .config below HOME.
    // DefaultPath() has to read the environment again at each call for these cases to differ.
    const Case cases[] = {
        {"configured", "/tmp/cfg", "/tmp/cfg/Galdric/Wii Galdric Media Centre.ini"},
        {"unset", std::nullopt, "/home/someone/.config/Galdric/Wii Galdric Media Centre.ini"},
        {"empty", "", "/home/someone/.config/Galdric/Wii Galdric Media Centre.ini"},
        {"relative is ignored", "cfg", "/home/someone/.config/Galdric/Wii Galdric Media Centre.ini"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        xdg.Set(c.xdg);
        EXPECT_EQ(Store::DefaultPath(), std::filesystem::path(c.expected));
    }
}

TEST(SettingsStore, DefaultStoreIsOnePerProcess)
{
    TempDir dir;
    const testsupport::ScopedEnv xdg("XDG_CONFIG_HOME",
                                     dir.Path().string()); // before the first use, which fixes the path
    // Has to be the first use of Store::Default() in the process; an earlier call would have fixed
    // another path and the check below would fail.
    Store& store = Store::Default();
    EXPECT_EQ(&store, &Store::Default());
    EXPECT_EQ(store.Path(), dir / "Galdric" / "Wii Galdric Media Centre.ini");
    ASSERT_TRUE(store.WriteProfileInt(SECTION, "VideoQuality", 3));
    EXPECT_EQ(
        Store(dir / "Galdric" / "Wii Galdric Media Centre.ini").GetProfileInt(SECTION, "VideoQuality", -1),
        3);
}
