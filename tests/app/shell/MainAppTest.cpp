/*
 * Exercises the application object without opening a window: its fixed values, its command line,
 * its registration entries, its profile and the settings it hands to the layers below. The fixture
 * points XDG_CONFIG_HOME at a temporary folder, so a test can prepare the profile through a Store
 * of its own, start a CMainApp, and then compare the object's members with what is left on disk.
 * LoadSettings performs the whole start-up read, while tests of a single value call SetRegistryKey
 * first, because the profile cannot be written before it. Drive roots and the code page belong to
 * the process rather than to the application object, so they have to be put back after a test
 * changes them.
 */
#include "app/shell/MainApp.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/RegistrationScript.h"
#include "app/shell/StoredSettings.h"
#include "platform/dataprotect/DataProtect.h"
#include "platform/fs/Drives.h"
#include "platform/settings/Store.h"
#include "tests/support/ScopedEnv.h"
#include "platform/text/Text.h"
#include "tests/support/TempDir.h"

namespace
{

// Each test has its own per-user configuration folder: profile, class registry and protection key.
class MainAppTest : public ::testing::Test
{
protected:
    // The drive roots outlive the test that sets them. Clearing them here also covers a test that
    // stops early at a failed ASSERT, before any cleanup of its own.
    void TearDown() override { platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{}); }

    // The path mirrors how the application builds it: the registry key "Galdric" names the folder
    // and the profile name names the .ini file. The file does not exist until something is
    // written, and some tests rely on that to show that nothing was.
    std::filesystem::path ProfileFile() const
    {
        return m_dir / "config" / "Galdric" / "Wii Galdric Media Centre.ini";
    }
    // Returns a separate Store on the application's file, so values can be prepared before a
    // CMainApp exists and checked without going through its own accessors.
    platform::settings::Store Profile() const { return platform::settings::Store(ProfileFile()); }

    // Must stay declared before m_config, whose initializer uses this path. Members are destroyed
    // in reverse order, so the folder also outlasts the variable that points into it.
    testsupport::TempDir m_dir;
    const testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").string()};
};

TEST_F(MainAppTest, EditionValuesOfTheApplicationObject)
{
    CMainApp app;
    // Constructing the object is enough to make it the one GetApp returns. The tests therefore use
    // blocks to end one application before they create the next.
    EXPECT_EQ(&GetApp(), &app);
    EXPECT_EQ(app.m_platform, "Wii");
    EXPECT_EQ(app.m_version, "1.0.9.1");
    EXPECT_EQ(app.m_deviceRoot, "/WiiGaldric/");
    EXPECT_EQ(app.m_deviceFolderName, "WiiGaldric");
    EXPECT_EQ(app.m_saveExtension, ".qdw");
    EXPECT_EQ(app.m_videoExtension, ".avi");
    EXPECT_DOUBLE_EQ(app.m_frameRate, 25.0);
    EXPECT_EQ(app.m_appName, "Wii Galdric Media Centre");
    EXPECT_EQ(app.m_exeName, "Wii Galdric Media Centre");
    EXPECT_EQ(app.m_profileName, "Wii Galdric Media Centre");
    // The edition table is not part of the fixed values; it stays empty until LoadSettings fills
    // it.
    EXPECT_TRUE(app.m_editionIds.empty());
}

TEST_F(MainAppTest, FindCommandSwitch)
{
    struct Case
    {
        const char* name;
        const char* text;
        size_t from;
        // The index just after the switch character, counted from the start of the text even when
        // the search begins later; nullopt when there is no switch.
        std::optional<size_t> expected;
    };
    // In "a/b-c" the slash is at 1, which gives 2; searching from 2 finds the dash at 3, which
    // gives 4. In "word-" the dash is the last character, at 4, so the result 5 equals the length
    // of the text, and a caller must accept an empty remainder.
    const Case cases[] = {
        {"slash", "/RegServer", 0, 1},          {"dash after a word", "abc -x", 0, 5},
        {"the first of either", "a/b-c", 0, 2}, {"from a later place", "a/b-c", 2, 4},
        {"none", "RegServer", 0, std::nullopt}, {"empty", "", 0, std::nullopt},
        {"switch at the end", "word-", 0, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // "-/" is a set of characters, not a sequence: the earliest of either in the text wins,
        // whatever their order here.
        EXPECT_EQ(FindCommandSwitch(c.text, "-/", c.from), c.expected);
    }
}

TEST_F(MainAppTest, RegistrationSwitches)
{
    struct Case
    {
        const char* name;
        const char* commandLine;
        // What StartComServer returns: true lets the program go on, false means that the command
        // line asked only for registration work.
        bool runs;
        bool registeredAfter; // starting from a registered program
    };
    // Everything after a switch character must equal the word, ignoring case, so a further word or
    // even one trailing blank makes it an ordinary start. A switch that does not match is passed
    // over and the search goes on, which is how "-x /UnregServer" still unregisters.
    const Case cases[] = {
        {"no switch", "", true, true},
        {"slash RegServer", "/RegServer", false, true},
        {"RegServer in any case", "-rEGsERVER", false, true},
        {"dash UnregServer", "-UnregServer", false, false},
        {"slash unregserver", "/unregserver", false, false},
        {"a word after the switch", "/RegServer now", true, true},
        {"a word after UnregServer", "-UnregServer /x", true, true},
        {"the switch after another", "-x /UnregServer", false, false},
        {"no switch character", "RegServer", true, true},
        {"a blank after the switch", "/RegServer ", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Registers again for every case, since an earlier one may have removed the keys. A
        // missing key afterwards is then the work of this command line.
        ASSERT_TRUE(ApplyRegistrationScript(true));
        CMainApp app;
        app.SetCommandLine(c.commandLine);
        EXPECT_EQ(app.StartComServer(), c.runs);
        EXPECT_EQ(app.m_comStarted, c.runs ? 1 : 0);
        app.ExitInstance();
        // ExitInstance must leave the count at 0 both after a normal start, where it was 1, and
        // after a registration run, where it never rose.
        EXPECT_EQ(app.m_comStarted, 0);
        EXPECT_EQ(ReadAppIdValue(APP_ID, "@").has_value(), c.registeredAfter);
        EXPECT_EQ(ReadAppIdValue(APP_ID_EXE, "AppID").has_value(), c.registeredAfter);
    }
}

TEST_F(MainAppTest, RegisterWritesBothKeysAndUnregisterKeepsOtherApplicationIds)
{
    // Puts another application's entry in the registry file by hand before the program registers.
    // The parent folder has to be made first, as the temporary configuration starts out empty.
    // Unlike the table of switches, this test begins with the program unregistered, so it shows
    // that /RegServer really writes the keys.
    const std::filesystem::path file = AppIdRegistryPath();
    std::filesystem::create_directories(file.parent_path());
    testsupport::WriteFile(file, "[AppID\\{00000000-0000-0000-0000-000000000001}]\n@=Other\n");

    CMainApp app;
    app.SetCommandLine("/RegServer");
    EXPECT_FALSE(app.StartComServer());
    EXPECT_EQ(ReadAppIdValue(APP_ID, "@"), "PS2Fenwick");
    EXPECT_EQ(ReadAppIdValue(APP_ID_EXE, "AppID"), APP_ID);

    app.SetCommandLine("/UnregServer");
    EXPECT_FALSE(app.StartComServer());
    EXPECT_FALSE(ReadAppIdValue(APP_ID, "@"));
    EXPECT_FALSE(ReadAppIdValue(APP_ID_EXE, "AppID"));
    // Unregistering removes the program's own keys, not the whole file or the AppID branch.
    EXPECT_EQ(ReadAppIdValue("{00000000-0000-0000-0000-000000000001}", "@"), "Other");
}

TEST_F(MainAppTest, ProductIdAndEditionTable)
{
    {
        CMainApp app;
        app.LoadSettings();
        // With no BuildType in the profile the product id falls back to this value, and the layout
        // name and edition table are filled to go with it.
        EXPECT_EQ(app.m_productId, "7406");
        EXPECT_EQ(app.m_layoutName, "QuilletLayoutWii");
        // Ids and folders are parallel lists matched by position: "7601" is at index 2, and so is
        // "PSPPondellData". A change to one list needs the same change in the other.
        EXPECT_EQ(app.m_editionIds, (std::vector<std::string>{"7610", "7600", "7601", "7602"}));
        EXPECT_EQ(app.m_editionFolders, (std::vector<std::string>{"Quillet", "PSPReelboxData",
                                                                  "PSPPondellData", "PSPTunebenchData"}));
        EXPECT_EQ(app.m_defaultSkinFile, "LiteData.xml");
        // The start-up reads values; it writes none.
        EXPECT_FALSE(std::filesystem::exists(ProfileFile()));

        struct Case
        {
            const char* id;
            const char* folder;
        };
        // An unknown id and an empty one both give an empty folder name rather than an error.
        for (const Case& c :
             {Case{"7601", "PSPPondellData"}, Case{"7610", "Quillet"}, Case{"9999", ""}, Case{"", ""}})
        {
            SCOPED_TRACE(c.id);
            EXPECT_EQ(app.GetEditionFolder(c.id), c.folder);
        }
    }
    {
        CMainApp app;
        EXPECT_EQ(app.GetEditionFolder("7601"), "") << "before the table is filled";
        // A stored BuildType replaces the default product id. "7601" is an entry in the default
        // product's table, yet as the product id itself it leaves the layout name and the table
        // empty, so even its own folder is not found.
        ASSERT_TRUE(Profile().WriteProfileString("Quillet", "BuildType", "7601"));
        app.LoadSettings();
        EXPECT_EQ(app.m_productId, "7601");
        EXPECT_EQ(app.m_layoutName, "");
        EXPECT_TRUE(app.m_editionIds.empty());
        EXPECT_EQ(app.GetEditionFolder("7601"), "");
    }
}

TEST_F(MainAppTest, EditionFolderComparisonIgnoresCaseAndTheLastMatchWins)
{
    CMainApp app;
    // "Ab" equals both of the first two ids when case is ignored. The later one, at index 1,
    // decides, hence "second".
    app.m_editionIds = {"ab", "AB", "cd"};
    app.m_editionFolders = {"first", "second", "third"};
    EXPECT_EQ(app.GetEditionFolder("Ab"), "second");
}

TEST_F(MainAppTest, AccountValuesAtStartUp)
{
    platform::settings::Store profile = Profile();
    ASSERT_TRUE(profile.WriteProfileString("Quillet", "EMail", "user@example.org"));
    ASSERT_TRUE(profile.WriteProfileString("Quillet", "NickName", "Nick"));
    ASSERT_TRUE(profile.WriteProfileInt("Quillet", "AccountConfirmed", 1));
    CMainApp app;
    app.LoadSettings();
    EXPECT_EQ(app.m_email, "user@example.org");
    EXPECT_EQ(app.m_nickName, "Nick");
    // A confirmed account without a stored password still loads; the password is simply empty.
    EXPECT_EQ(app.m_password, "");
}

// The stored account is taken at start only once a sign-in has confirmed it; the nickname always is.
TEST_F(MainAppTest, TheAccountIsLoadedAtStartUpOnlyWhenConfirmed)
{
    struct Case
    {
        const char* name;
        // nullopt leaves AccountConfirmed out of the profile, which must act the same as a stored
        // 0.
        std::optional<int> confirmed;
        bool loaded;
    };
    const Case cases[] = {
        {"never signed in", std::nullopt, false},
        {"not confirmed", 0, false},
        {"confirmed", 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts each case from no profile, so that a confirmation written by one case cannot
        // reach the next. Removing a file that is not there is not an error, which covers the
        // first pass.
        std::filesystem::remove(ProfileFile());
        {
            // The password goes in through an application object because it is stored protected,
            // not as plain text. The block ends this object before the one under test is created.
            CMainApp writer;
            writer.SetRegistryKey("Galdric");
            ASSERT_TRUE(writer.StorePassword("s3cret-word"));
        }
        platform::settings::Store profile = Profile();
        ASSERT_TRUE(profile.WriteProfileString("Quillet", "EMail", "user@example.org"));
        ASSERT_TRUE(profile.WriteProfileString("Quillet", "NickName", "Nick"));
        if (c.confirmed)
        {
            ASSERT_TRUE(profile.WriteProfileInt("Quillet", "AccountConfirmed", *c.confirmed));
        }

        CMainApp app;
        app.LoadSettings();
        EXPECT_EQ(app.m_email, c.loaded ? "user@example.org" : "");
        EXPECT_EQ(app.m_password, c.loaded ? "s3cret-word" : "");
        EXPECT_EQ(app.m_nickName, "Nick");
        // What is not loaded stays stored for the next sign-in to offer.
        EXPECT_EQ(Profile().GetProfileString("Quillet", "EMail"), "user@example.org");
        // ReadStoredPassword does not depend on the confirmation; only the loading into m_password
        // does.
        EXPECT_EQ(app.ReadStoredPassword(), "s3cret-word");
    }
}

TEST_F(MainAppTest, StoredPassword)
{
    // Protected: read back; the file holds no clear text.
    {
        CMainApp app;
        app.SetRegistryKey("Galdric");
        ASSERT_TRUE(app.StorePassword("s3cret-word"));
        EXPECT_EQ(app.ReadStoredPassword(), "s3cret-word");
        EXPECT_EQ(testsupport::ReadFile(ProfileFile()).find("s3cret-word"), std::string::npos);
        EXPECT_TRUE(Profile().GetProfileBinary("Quillet", "Password"));
    }
    // In the clear: read as the password and rewritten protected at once.
    {
        // Replaces the protected value under the same key with a plain string. The confirmation is
        // needed as well, or LoadSettings would not put the password into m_password.
        ASSERT_TRUE(Profile().WriteProfileString("Quillet", "Password", "plain-pass"));
        ASSERT_TRUE(Profile().WriteProfileInt("Quillet", "AccountConfirmed", 1));
        CMainApp app;
        app.LoadSettings();
        EXPECT_EQ(app.m_password, "plain-pass");
        EXPECT_EQ(testsupport::ReadFile(ProfileFile()).find("plain-pass"), std::string::npos);
        EXPECT_EQ(app.ReadStoredPassword(), "plain-pass");
    }
    // Empty: an empty value.
    {
        CMainApp app;
        app.SetRegistryKey("Galdric");
        ASSERT_TRUE(app.StorePassword(""));
        // An empty password is stored as a binary value of no bytes, which differs from a missing
        // value: the optional is set and the vector in it is empty.
        std::optional<std::vector<uint8_t>> stored = Profile().GetProfileBinary("Quillet", "Password");
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->empty());
        EXPECT_EQ(app.ReadStoredPassword(), "");
    }
    // Made under another user's key (a copied profile): empty, so the user is asked again.
    {
        CMainApp app;
        app.SetRegistryKey("Galdric");
        ASSERT_TRUE(app.StorePassword("theirs"));
        // Removing the key file and then protecting one byte makes a new key, so the stored
        // password now belongs to a key that is gone. Reading it must give an empty string, not an
        // error or stray bytes. The output of Protect is not needed.
        std::filesystem::remove(platform::dataprotect::KeyFilePath());
        std::vector<uint8_t> unused;
        ASSERT_EQ(platform::dataprotect::Protect(std::vector<uint8_t>{1}, unused),
                  platform::dataprotect::Status::Ok);
        EXPECT_EQ(app.ReadStoredPassword(), "");
    }
}

TEST_F(MainAppTest, PasswordFoundInTheClearIsKeptUntilItCanBeProtected)
{
    ASSERT_TRUE(Profile().WriteProfileString("Quillet", "Password", "plain-pass"));
    // A key folder others can reach is refused, so nothing can be protected.
    const std::filesystem::path keyFolder = platform::dataprotect::KeyFilePath().parent_path();
    std::filesystem::create_directories(keyFolder);
    std::filesystem::permissions(keyFolder, std::filesystem::perms::all);
    // The key file exists and is filled, so the refusal comes from the permissions and not from a
    // missing key.
    testsupport::WriteFile(platform::dataprotect::KeyFilePath(), std::string(32, 'k'));
    std::filesystem::permissions(platform::dataprotect::KeyFilePath(), std::filesystem::perms::all);

    {
        CMainApp app;
        app.SetRegistryKey("Galdric");
        // The read still returns the password although protecting it fails. The profile must keep
        // the plain string, since dropping it would lose the only copy.
        EXPECT_EQ(app.ReadStoredPassword(), "plain-pass");
        EXPECT_EQ(Profile().GetProfileString("Quillet", "Password"), "plain-pass");
        EXPECT_FALSE(Profile().GetProfileBinary("Quillet", "Password"));
    }

    // Once the key can be used again, the next read protects it.
    std::filesystem::permissions(keyFolder, std::filesystem::perms::owner_all);
    // The key file was made with open permissions too, so repairing the folder is not enough. With
    // the file gone, a new key can be made.
    std::filesystem::remove(platform::dataprotect::KeyFilePath());
    {
        CMainApp app;
        app.SetRegistryKey("Galdric");
        EXPECT_EQ(app.ReadStoredPassword(), "plain-pass");
        EXPECT_EQ(testsupport::ReadFile(ProfileFile()).find("plain-pass"), std::string::npos);
        EXPECT_TRUE(Profile().GetProfileBinary("Quillet", "Password"));
        // The first read returned the plain text and rewrote it; this second one has to go through
        // the protected form.
        EXPECT_EQ(app.ReadStoredPassword(), "plain-pass");
    }
}

TEST_F(MainAppTest, VideoQualityAtStartUp)
{
    struct Case
    {
        const char* name;
        std::optional<int> stored;
        int expected;
    };
    // Only 1 to 3 are valid. Anything else, on either side of the range or absent, becomes 3.
    const Case cases[] = {
        {"absent", std::nullopt, 3},
        {"zero", 0, 3},
        {"four", 4, 3},
        {"negative", -7, 3},
        {"low", 1, 1},
        {"medium", 2, 2},
        {"high", 3, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ProfileFile());
        if (c.stored)
        {
            ASSERT_TRUE(Profile().WriteProfileInt("Quillet", "VideoQuality", *c.stored));
        }
        CMainApp app;
        app.SetRegistryKey("Galdric");
        EXPECT_EQ(ReadVideoQuality(app), c.expected);
        // The corrected value is also written back to the profile. The default of -100 lies
        // outside the expected results, so a value that was never written would show up here.
        EXPECT_EQ(Profile().GetProfileInt("Quillet", "VideoQuality", -100), c.expected);
    }
}

TEST_F(MainAppTest, ProfileBeforeItsKeyIsSet)
{
    CMainApp app;
    EXPECT_EQ(app.GetProfileString("Quillet", "EMail", "dflt"), "dflt");
    EXPECT_EQ(app.GetProfileInt("Quillet", "AutoUpdate", 0), 0);
    // Until SetRegistryKey is called the profile has no place on disk: reads return the caller's
    // default, and writes report failure without creating a file.
    EXPECT_FALSE(app.WriteProfileString("Quillet", "EMail", "x"));
    EXPECT_FALSE(std::filesystem::exists(ProfileFile()));
}

TEST_F(MainAppTest, ProfileLivesUnderTheRegistryKeyAndProfileName)
{
    CMainApp app;
    app.SetRegistryKey("Galdric");
    ASSERT_TRUE(app.WriteProfileInt("Quillet", "AutoUpdate", 1));
    // Reading through the separate Store shows that the value reached the expected file; the
    // application's own read alone would not show where it went.
    EXPECT_EQ(Profile().GetProfileInt("Quillet", "AutoUpdate", 0), 1);
    EXPECT_EQ(app.GetProfileInt("Quillet", "AutoUpdate", 0), 1);
}

TEST_F(MainAppTest, MediaDriveAsStoredAtExit)
{
    std::filesystem::create_directories(m_dir / "F" / "WiiGaldric" / "MUSIC");
    std::filesystem::create_directories(m_dir / "E");
    // Two temporary folders stand as drives, and only F holds the device folder. TearDown clears
    // them.
    platform::fs::SetDriveRoots(std::vector<std::filesystem::path>{m_dir / "E", m_dir / "F"});
    const std::string f = (m_dir / "F").string();
    struct Case
    {
        const char* name;
        std::string path;
        std::string stored;
    };
    // A path on a known drive is reduced to that drive's root plus the device folder, so
    // ".../F/WiiGaldric/MUSIC/" becomes ".../F/WiiGaldric/". Text that lies on no drive, such as
    // "MUSIC" or the empty string, comes back unchanged.
    const Case cases[] = {
        {"the device folder itself", f + "/WiiGaldric/", f + "/WiiGaldric/"},
        {"a bare drive", f, f + "/WiiGaldric/"},
        {"a drive with its separator", f + "/", f + "/WiiGaldric/"},
        {"a media view on the drive", f + "/WiiGaldric/MUSIC/", f + "/WiiGaldric/"},
        {"empty", "", ""},
        {"not a path", "MUSIC", "MUSIC"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaDriveToStore(c.path, "/WiiGaldric/"), c.stored);
    }
}

TEST_F(MainAppTest, ServerAddressIsASetting)
{
    CMainApp app;
    app.SetRegistryKey("Galdric");
    // The blank at the end is part of the expected address, here and below.
    EXPECT_EQ(app.GetServerUrl(), "https://galdric.invalid/galdric/galdricserv.asp ");
    ASSERT_TRUE(app.WriteProfileString("Quillet", "ServerAddress", "http://127.0.0.1:8080/"));
    // The same object gives the new address straight after the write, so the setting is not fixed
    // at start-up. The slash that ends the setting is not doubled when the path is added.
    EXPECT_EQ(app.GetServerUrl(), "http://127.0.0.1:8080/galdric/galdricserv.asp ");
}

} // namespace

// The layers' settings take effect at start-up: the folders replace the mount table as removable drives,
// the code page converts 8-bit text, the cue sheets are kept for the CD library.
TEST_F(MainAppTest, LayerSettingsReachTheLayersAtStartUp)
{
    testsupport::TempDir folders;
    std::filesystem::create_directories(folders.Path() / "reader");
    platform::settings::Store profile = Profile();
    ASSERT_TRUE(profile.WriteProfileStringList("Quillet", "DriveRoots", {(folders.Path() / "reader").string()}));
    ASSERT_TRUE(profile.WriteProfileStringList("Quillet", "CdImages", {"/discs/one.cue", "/discs/two.cue"}));
    ASSERT_TRUE(profile.WriteProfileString("Quillet", "AnsiCodePage", "CP1251"));
    // Kept so that the code page can be put back; it would otherwise carry over into later tests
    // in the same process.
    const std::string oldCodePage = platform::text::AnsiCodePage();
    {
        CMainApp app;
        app.LoadSettings();
        const std::vector<platform::fs::Drive> drives = platform::fs::Drives();
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0].root, folders.Path() / "reader");
        EXPECT_EQ(drives[0].kind, platform::fs::DriveKind::Removable);
        EXPECT_EQ(platform::text::AnsiCodePage(), "CP1251");
        // The two bytes are the UTF-8 form of U+0416, a Cyrillic capital letter, whose single byte
        // in CP1251 is C6.
        EXPECT_EQ(platform::text::ToAnsi("\xD0\x96"), "\xC6");
        EXPECT_EQ(app.m_cdImages,
                  (std::vector<std::filesystem::path>{"/discs/one.cue", "/discs/two.cue"}));
    }
    // Undoes the first half before the second, which could otherwise pass on values left over from
    // it.
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{});
    platform::text::SetAnsiCodePage(oldCodePage);

    // Without the settings the layers keep what they had.
    testsupport::TempDir other;
    std::filesystem::remove(ProfileFile());
    // This root is set directly and not through the profile. LoadSettings finds no DriveRoots
    // setting and must leave it alone instead of clearing the list.
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{{other.Path(), std::nullopt}});
    CMainApp app;
    app.LoadSettings();
    ASSERT_EQ(platform::fs::Drives().size(), 1u);
    EXPECT_EQ(platform::text::AnsiCodePage(), oldCodePage);
    EXPECT_TRUE(app.m_cdImages.empty());
    // Cleared here, before the temporary folder named as a drive is destroyed at the end of the
    // test body; TearDown runs only after that.
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{});
}
