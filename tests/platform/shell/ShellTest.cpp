/*
 * Tests folder lookup and the opening of files and addresses against a desktop set-up made for
 * this process. A global environment writes the user folders, two desktop entries and their
 * default associations before the first test runs. Both entries start the same recorder script,
 * which writes its arguments to the file named by GALDRIC_RECORD. The opening tests set that
 * variable, make the call and then wait for the record, so they see exactly what the started
 * program received.
 */
#include "platform/shell/Shell.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using platform::shell::KnownFolder;
using platform::shell::OpenResult;

namespace
{

// A home, XDG folders and desktop set-up of our own, in place before the desktop library first reads
// them (it keeps what it read for the life of the process).
class DesktopEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::TempDir>();
        // Sets the static copy as well, which is how tests reach the folder. Root() is empty until
        // this has run, so it can't be used in static initialisers.
        const std::filesystem::path root = s_root = m_dir->Path();
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        std::filesystem::create_directories(root / "home");

        // Covers paths relative to $HOME and one absolute path. Videos has no line here, which the
        // case that falls back to home depends on.
        testsupport::WriteFile(root / "config/user-dirs.dirs", "# written by the test\n"
                                                               "XDG_DOCUMENTS_DIR=\"$HOME/Galdric Docs\"\n"
                                                               "XDG_MUSIC_DIR=\"" +
                                                                   (root / "elsewhere/Music").string() +
                                                                   "\"\n"
                                                                   "XDG_PICTURES_DIR=\"$HOME/Pics\"\n"
                                                                   "XDG_DESKTOP_DIR=\"$HOME/Work Desk\"\n");
        // Writes its arguments, one per line, to the file the test names; the rename makes it appear whole.
        const std::filesystem::path recorder = root / "record.sh";
        // With one line per argument, a path split into several words would show as extra lines,
        // and one expanded by a shell would show changed text.
        testsupport::WriteFile(recorder,
                               "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$GALDRIC_RECORD.tmp\"\n"
                               "mv \"$GALDRIC_RECORD.tmp\" \"$GALDRIC_RECORD\"\n");
        chmod(recorder.c_str(), 0755);
        // In a desktop entry %f stands for a single file path, and %u in the next one for a single
        // address.
        testsupport::WriteFile(root / "data/applications/galdric-test-opener.desktop",
                               "[Desktop Entry]\nType=Application\nName=Test Opener\nNoDisplay=true\n"
                               "Exec=" +
                                   recorder.string() + " %f\nMimeType=text/plain;\n");
        testsupport::WriteFile(root / "data/applications/galdric-test-browser.desktop",
                               "[Desktop Entry]\nType=Application\nName=Test Browser\nNoDisplay=true\n"
                               "Exec=" +
                                   recorder.string() + " %u\nMimeType=x-scheme-handler/http;\n");
        // Names the defaults outright, so that another installed program for text or http is not
        // picked instead.
        testsupport::WriteFile(root / "config/mimeapps.list",
                               "[Default Applications]\n"
                               "text/plain=galdric-test-opener.desktop\n"
                               "x-scheme-handler/http=galdric-test-browser.desktop\n");
    }

    void TearDown() override { m_dir.reset(); }

    static const std::filesystem::path& Root() { return s_root; }

private:
    std::unique_ptr<testsupport::TempDir> m_dir;
    static inline std::filesystem::path s_root;
};

// Registration happens during static initialisation, before main can start the tests. gtest owns
// the object from then on and deletes it, so nothing here may do so.
[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// What the recorder was started with, once it has run.
std::string WaitForRecord(const std::filesystem::path& record)
{
    // The program runs on its own after the open call returns, so its record is polled for: 1000
    // rounds of 10 ms, about 10 seconds at most. The fallback text matches no expected record.
    for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(record) ? testsupport::ReadFile(record) : "(not started)";
}

} // namespace

TEST(Shell, KnownFoldersFollowTheUserDirectories)
{
    const std::filesystem::path root = DesktopEnvironment::Root();
    struct Case
    {
        const char* name;
        KnownFolder folder;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"below home", KnownFolder::Documents, root / "home/Galdric Docs"},
        {"absolute", KnownFolder::Music, root / "elsewhere/Music"},
        {"pictures", KnownFolder::Pictures, root / "home/Pics"},
        {"desktop", KnownFolder::Desktop, root / "home/Work Desk"},
        {"not set is home", KnownFolder::Videos, root / "home"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::shell::GetKnownFolder(c.folder), c.expected);
    }
}

TEST(Shell, OpensAFileWithItsProgramAsOneArgument)
{
    testsupport::TempDir dir;
    // If this name went through a shell, the semicolon would split the command and the bracketed
    // part would create a file called pwned, which is looked for below.
    const std::filesystem::path file = dir / "a song; $(touch pwned) 'q' \"x\".txt";
    testsupport::WriteFile(file, "plain text\n");
    const std::filesystem::path record = dir / "record";
    // The recorder inherits this variable, so it has to be set before the program starts.
    const testsupport::ScopedEnv recordTo("GALDRIC_RECORD", record.string());

    platform::shell::OpenOutcome outcome = platform::shell::OpenWithDefaultProgram(file);
    EXPECT_EQ(outcome.result, OpenResult::Opened) << outcome.errorText;
    EXPECT_EQ(outcome.program, (DesktopEnvironment::Root() / "record.sh").string());
    EXPECT_EQ(WaitForRecord(record), file.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Shell, FilesThatCannotBeOpened)
{
    testsupport::TempDir dir;
    // The length is given because the first byte is zero. The content must not pass for
    // text/plain, since that type has an opener registered.
    testsupport::WriteFile(dir / "save.qdw", std::string("\x00\x01\x02\x03\xff\xfe", 6));
    struct Case
    {
        const char* name;
        std::filesystem::path file;
        OpenResult result;
    };
    const Case cases[] = {
        {"missing", dir / "missing.txt", OpenResult::FileNotFound},
        {"no program for the type", dir / "save.qdw", OpenResult::NoAssociation},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::shell::OpenWithDefaultProgram(c.file).result, c.result);
    }
}

TEST(Shell, OpensAnAddressWithTheProgramForItsScheme)
{
    testsupport::TempDir dir;
    const std::filesystem::path record = dir / "record";
    const testsupport::ScopedEnv recordTo("GALDRIC_RECORD", record.string());
    // Nothing has to answer at this address, as the recorder just writes it down. The %20 has to
    // arrive undecoded.
    const std::string address = "http://127.0.0.1:9/help?q=$(touch%20pwned);x='1'";

    EXPECT_TRUE(platform::shell::OpenAddress(address));
    EXPECT_EQ(WaitForRecord(record), address + "\n");
    EXPECT_FALSE(platform::shell::OpenAddress("galdric-no-such-scheme:thing"));
}
