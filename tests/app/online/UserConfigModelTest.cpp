/*
 * Checks the logic behind the settings dialogs without opening a window: the functions that choose
 * list entries and judge input, and the models that write the settings. A test fills a model with
 * its lists and current values, calls Initialise to turn them into selections, edits the controls
 * as a user would and calls OnOK. It then reads the profile back to see what was written. In
 * UserConfigModel, m_applied tells whether OK went through, and complaints reach the test through
 * a callback. The same model can be initialised again with m_forceChange set, and it then keeps
 * what the user had entered.
 */
#include "app/online/UserConfigModel.h"

#include <gtest/gtest.h>

#include "app/shell/MainApp.h"
#include "tests/app/online/OnlineFixture.h"

namespace
{

TEST(UserConfigChoices, ListSelections)
{
    // Three entries of one language, as the country table has them, and two of another.
    const std::vector<std::string> countries = {"ENG", "ENU", "ENE", "FRA", "FRC"};
    // The two lists run in parallel: entry 3 is the country FRA with the language FR.
    const std::vector<std::string> languages = {"EN", "EN", "EN", "FR", "FR"};
    struct Case
    {
        const char* name;
        std::vector<std::string> countries;
        std::string current;
        int selected;
    };
    // A country code is tried first, ignoring case, so enu finds entry 1. Next comes the language,
    // taken from the first two letters with case counting: FRB gives FR and finds entry 3, but fr
    // finds nothing and falls back to 0. Country codes may be absent or fewer than the languages,
    // and the language then decides.
    const Case cases[] = {
        {"a country's own code", countries, "ENU", 1},
        {"the last of a language by its code", countries, "ENE", 2},
        {"a country's code in other letters", countries, "enu", 1},
        {"a language code: its first country", countries, "EN", 0},
        {"a language code of the second language", countries, "FR", 3},
        {"an unknown country of a known language", countries, "FRB", 3},
        {"a language code's case counts", countries, "fr", 0},
        {"no match selects the first", countries, "DEU", 0},
        {"without country codes, by language", {}, "FR", 3},
        {"country codes for some entries only", {"ENG"}, "FR", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelectLanguage(c.countries, languages, c.current), c.selected);
    }
    // With no entries there is nothing to select, hence -1 and not the usual fallback to the
    // first.
    EXPECT_EQ(SelectLanguage({}, {}, "en"), -1);
    // When a skin name occurs twice the last one wins. Skin names must match in case, so dark
    // misses Dark and gives 0; drive paths match in any case.
    EXPECT_EQ(SelectSkin({"Lite", "Dark", "Lite"}, "Lite"), 2);
    EXPECT_EQ(SelectSkin({"Lite", "Dark"}, "dark"), 0);
    EXPECT_EQ(SelectDrive({"/media/a/WiiGaldric/", "/media/B/WiiGaldric/"}, "/MEDIA/b/wiigaldric/"), 1);
    EXPECT_EQ(SelectDrive({"/media/a/WiiGaldric/"}, "/elsewhere/"), 0);
}

TEST(UserConfigChoices, TheCodeStoredForAChosenCountry)
{
    struct Case
    {
        std::string country;
        std::string language;
        std::string stored;
    };
    // The country code is stored only if its first two letters are the language code. ENU begins
    // with EN and is kept, CHT begins with CH and not ZH, so ZH is stored. Without a language the
    // result is empty, whatever the country.
    const Case cases[] = {
        {"ENU", "EN", "ENU"}, // the loader takes EN by the first two letters
        {"FRC", "FR", "FRC"}, {"ZHH", "ZH", "ZHH"},
        {"JPN", "JA", "JA"}, // JP would reach no language: the language itself
        {"CHT", "ZH", "ZH"},  {"", "EN", "EN"},
        {"ENU", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageCodeToStore(c.country, c.language), c.stored) << c.country << " " << c.language;
}

TEST(UserConfigChoices, EmailAndPasswordRules)
{
    // The rows ask for exactly one at sign and at least one dot, which may stand on either side:
    // a.b@c passes, a@b has no dot, and a@@b.c has one at sign too many.
    for (const auto& [address, ok] : std::vector<std::pair<std::string, bool>>{{"a@b", false},
                                                                               {"a.b@c", true},
                                                                               {"a@b.c", true},
                                                                               {"a@@b.c", false},
                                                                               {"a@b@c.d", false},
                                                                               {"", false}})
        EXPECT_EQ(IsEmailShaped(address), ok) << address;
    // Characters, not bytes: seven accented letters are fourteen bytes.
    EXPECT_EQ(CharacterCount("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), 7u);
    // Six characters is one short of what OK accepts as a password; seven is enough, as the table
    // for OK below shows.
    EXPECT_EQ(CharacterCount("abcdef"), 6u);
}

// The model over a profile of the test's own.
class UserConfigTest : public OnlineTest
{
protected:
    // Set in the constructor because gtest runs that before SetUp, so the base fixture already
    // finds the value there.
    UserConfigTest() { m_register = false; }

    // Returns a model ready for Initialise. It has no country codes, so languages are matched by
    // language code alone, and its current drive is the second in the list, which should select
    // entry 1. Its complaints are added to the fixture's m_messages, which outlives the single
    // model, so a test that loops clears the list itself.
    UserConfigModel Model()
    {
        UserConfigModel model(*m_app, [this](const std::string& text) { m_messages.push_back(text); });
        // Three different texts let a test tell which check complained.
        model.m_invalidPasswordLen = "too short";
        model.m_invalidEmail = "bad address";
        model.m_inputEmail = "enter an address";
        model.m_languageNames = {"United Kingdom", "France"};
        model.m_languageCodes = {"EN", "FR"};
        model.m_langCode = "EN";
        model.m_skinNames = {"Lite", "Other"};
        model.m_skinName = "Lite";
        model.m_drives = {"/media/a/WiiGaldric/", "/media/b/WiiGaldric/"};
        model.m_currentDrive = "/media/b/WiiGaldric/";
        model.m_nickName = "Nick";
        return model;
    }
    // Writes an account straight into the profile, past the model, as if an earlier session had
    // left it there. The password has its own pair of calls, StorePassword here and
    // ReadStoredPassword in the checks.
    void StoreAccount()
    {
        m_app->WriteProfileString(PROFILE_SECTION, "EMail", "old@example.test");
        m_app->StorePassword("oldsecret");
    }
    std::string Stored(const char* name) { return m_app->GetProfileString(PROFILE_SECTION, name); }

    std::vector<std::string> m_messages;
};

TEST_F(UserConfigTest, ChangeBoxAndAccountFieldsAtStart)
{
    // The box starts unticked and the fields locked only when an account is stored and verified,
    // no new entry is required and no change is forced. If one of these fails, the dialog opens
    // for entry.
    struct Case
    {
        bool stored;
        bool verified;
        int entryRequired;
        bool force;
        bool ticked;
        bool enabled;
    };
    const Case cases[] = {
        {true, true, 0, false, false, false}, // a verified account opens locked
        {true, true, 1, false, true, true},   // a rejected one opens for entry
        {true, true, 0, true, true, true},    // shown again: ticked and open
        {true, false, 0, false, true, true},  {false, true, 0, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.stored << c.verified << c.entryRequired << c.force);
        if (c.stored)
            StoreAccount();
        else
        {
            // The profile lasts through the loop, so the account stored by an earlier row has to
            // be blanked out for a row without one.
            m_app->WriteProfileString(PROFILE_SECTION, "EMail", "");
            m_app->StorePassword("");
        }
        UserConfigModel model = Model();
        model.m_accountVerified = c.verified;
        model.m_accountEntryRequired = c.entryRequired;
        model.m_forceChange = c.force;
        model.Initialise();
        EXPECT_EQ(model.m_controls.changeTicked, c.ticked);
        EXPECT_EQ(model.m_controls.accountFieldsEnabled, c.enabled);
        EXPECT_EQ(model.m_controls.email, c.stored ? "old@example.test" : "");
        EXPECT_EQ(model.m_controls.password, c.stored ? "oldsecret" : "");
        EXPECT_EQ(model.m_controls.drive, 1);
        EXPECT_FALSE(model.m_applied);
    }
}

TEST_F(UserConfigTest, TickingChangeOpensTheFields)
{
    StoreAccount();
    UserConfigModel model = Model();
    // A verified account makes the dialog open with its fields locked, so it is the tick that
    // opens them here.
    model.m_accountVerified = true;
    model.Initialise();
    model.OnChangeAccount(true);
    EXPECT_TRUE(model.m_controls.accountFieldsEnabled);
    model.OnChangeAccount(false);
    EXPECT_FALSE(model.m_controls.accountFieldsEnabled);
}

TEST_F(UserConfigTest, OkChecksTheAccountBeforeWritingAnything)
{
    struct Case
    {
        std::string email;
        std::string password;
        std::vector<std::string> messages;
        bool applied;
        std::string storedEmail;
    };
    // OK checks in a fixed order: an address must be present, then be well shaped, and it is
    // stored before the password length is looked at. In the third row abcdef therefore leaves the
    // new address beside the old password and the old nickname. The last row has seven accented
    // letters, which pass because characters are counted and not bytes.
    const Case cases[] = {
        {"", "abcdefg", {"enter an address"}, false, "old@example.test"},
        {"a@b", "abcdefg", {"bad address"}, false, "old@example.test"},
        // A short password leaves the new address written, as the dialog always did.
        {"new@example.test", "abcdef", {"too short"}, false, "new@example.test"},
        {"new@example.test", "abcdefg", {}, true, "new@example.test"},
        {"new@example.test", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", {}, true, "new@example.test"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.email + " / " + c.password);
        // Later rows write a new address and password, so the old account is put back before each
        // one.
        StoreAccount();
        m_app->WriteProfileString(PROFILE_SECTION, "NickName", "before");
        m_messages.clear();
        UserConfigModel model = Model();
        // The model is not marked verified, so the change box opens ticked and OK goes on to check
        // the account.
        model.Initialise();
        model.m_controls.email = c.email;
        model.m_controls.password = c.password;
        model.m_controls.nickName = "after";
        model.OnOK();
        EXPECT_EQ(m_messages, c.messages);
        EXPECT_EQ(model.m_applied, c.applied);
        EXPECT_EQ(Stored("EMail"), c.storedEmail);
        EXPECT_EQ(m_app->ReadStoredPassword(), c.applied ? c.password : "oldsecret");
        EXPECT_EQ(Stored("NickName"), c.applied ? "after" : "before");
    }
}

TEST_F(UserConfigTest, AppliedOkWritesEverySetting)
{
    UserConfigModel model = Model();
    model.Initialise();
    // The values chosen here differ from those Model sets, so finding them in the profile shows
    // that OK wrote them.
    model.m_controls.language = 1;
    model.m_controls.skin = 1;
    model.m_controls.drive = 0;
    model.m_controls.nickName = "Nick2";
    model.m_controls.autoUpdateTicked = true;
    model.m_controls.email = "me@example.test";
    model.m_controls.password = "longenough";
    // A value of 1 asks for the account to be entered again; an OK that goes through sets it back
    // to 0.
    model.m_accountEntryRequired = 1;
    model.OnOK();
    ASSERT_TRUE(model.m_applied);
    EXPECT_EQ(Stored("LangCode"), "FR");
    EXPECT_EQ(Stored("SkinName"), "Other");
    EXPECT_EQ(Stored("NickName"), "Nick2");
    EXPECT_EQ(Stored("PSPMediaDrive"), "/media/a/WiiGaldric/");
    EXPECT_EQ(model.m_currentDrive, "/media/a/WiiGaldric/");
    // The default of -1 separates a setting that was never written from one written as 0 or 1.
    EXPECT_EQ(m_app->GetProfileInt(PROFILE_SECTION, "AutoUpdate", -1), 1);
    EXPECT_EQ(Stored("EMail"), "me@example.test");
    EXPECT_EQ(m_app->ReadStoredPassword(), "longenough");
    EXPECT_EQ(model.m_accountEntryRequired, 0);
}

TEST_F(UserConfigTest, OkKeepsTheStoredLanguageUnlessAnotherCountryIsChosen)
{
    struct Case
    {
        const char* name;
        std::string stored;
        int chosen; // -1: the selection as the dialog opened
        std::string written;
    };
    // OK writes a new code only if the selection has moved since the dialog opened. DEU matches no
    // entry and opens on the first, yet stays DEU when left alone and does not turn into ENG. When
    // ENU is stored, the dialog opens on entry 1, and choosing entry 0 writes ENG.
    const Case cases[] = {
        {"a country's code, untouched", "ENU", -1, "ENU"},
        {"a language code, untouched", "EN", -1, "EN"},
        {"a code of no entry, untouched", "DEU", -1, "DEU"},
        {"another country of the language", "EN", 1, "ENU"},
        {"another language", "ENU", 2, "FRA"},
        {"the first country chosen over its language code", "ENU", 0, "ENG"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_app->WriteProfileString(PROFILE_SECTION, "LangCode", c.stored);
        UserConfigModel model = Model();
        model.m_languageNames = {"United Kingdom", "United States", "France"};
        model.m_languageCodes = {"EN", "EN", "FR"};
        model.m_countryCodes = {"ENG", "ENU", "FRA"};
        // The code is set both in the profile and in the model: the model selects its entry from
        // m_langCode, and the check reads the profile.
        model.m_langCode = c.stored;
        model.Initialise();
        if (c.chosen >= 0)
            model.m_controls.language = c.chosen;
        model.OnOK();
        ASSERT_TRUE(model.m_applied);
        EXPECT_EQ(Stored("LangCode"), c.written);
    }
}

TEST_F(UserConfigTest, OkWithChangeUntickedWritesNothing)
{
    StoreAccount();
    UserConfigModel model = Model();
    // With a verified account the box opens unticked, and OK then leaves even the changed nickname
    // unwritten.
    model.m_accountVerified = true;
    model.Initialise();
    model.m_controls.nickName = "changed";
    model.OnOK();
    EXPECT_FALSE(model.m_applied);
    // This test never stored a nickname or a language, so an empty result means that OK wrote
    // neither.
    EXPECT_EQ(Stored("NickName"), "");
    EXPECT_EQ(Stored("LangCode"), "");
}

// OK that applied nothing brings the same dialog back with the change forced: it holds what the user chose
// the first time, its account fields open, and its OK writes those choices.
TEST_F(UserConfigTest, ShownAgainAfterAnUntickedOkHoldsWhatTheUserChose)
{
    StoreAccount();
    m_app->WriteProfileString(PROFILE_SECTION, "LangCode", "EN");
    m_app->WriteProfileString(PROFILE_SECTION, "NickName", "Nick");
    UserConfigModel model = Model();
    model.m_accountVerified = true;
    model.Initialise();
    ASSERT_FALSE(model.m_controls.accountFieldsEnabled);
    // Each choice differs from the model's current values, which would select language 0, skin 0
    // and drive 1. The second Initialise must not go back to those.
    model.m_controls.language = 1;
    model.m_controls.skin = 1;
    model.m_controls.drive = 0;
    model.m_controls.nickName = "Renamed";
    model.m_controls.autoUpdateTicked = true;
    model.OnOK();
    ASSERT_FALSE(model.m_applied);

    // The flag has to be set before Initialise, which reads it. The same model must be used again,
    // since the unwritten choices live in its controls and nowhere in the profile.
    model.m_forceChange = true;
    model.Initialise();
    const UserConfigModel::Controls& c = model.m_controls;
    EXPECT_EQ(c.language, 1);
    EXPECT_EQ(c.skin, 1);
    EXPECT_EQ(c.drive, 0);
    EXPECT_EQ(c.nickName, "Renamed");
    EXPECT_TRUE(c.autoUpdateTicked);
    EXPECT_TRUE(c.changeTicked);
    EXPECT_TRUE(c.accountFieldsEnabled);
    EXPECT_EQ(c.email, "old@example.test");
    EXPECT_FALSE(model.m_applied);

    // The account fields hold the stored account, whose nine-character password and well-shaped
    // address pass the checks, so this OK writes the choices made before the first one.
    model.OnOK();
    ASSERT_TRUE(model.m_applied);
    EXPECT_EQ(Stored("LangCode"), "FR");
    EXPECT_EQ(Stored("SkinName"), "Other");
    EXPECT_EQ(Stored("NickName"), "Renamed");
    EXPECT_EQ(Stored("PSPMediaDrive"), "/media/a/WiiGaldric/");
    EXPECT_EQ(m_app->GetProfileInt(PROFILE_SECTION, "AutoUpdate", -1), 1);
    EXPECT_EQ(Stored("EMail"), "old@example.test");
    EXPECT_EQ(m_app->ReadStoredPassword(), "oldsecret");
    EXPECT_TRUE(m_messages.empty());
}

// An address OK refused comes back as typed, to be corrected rather than typed again.
TEST_F(UserConfigTest, ShownAgainAfterARefusedAccountHoldsWhatWasTyped)
{
    StoreAccount();
    UserConfigModel model = Model();
    model.Initialise();
    ASSERT_TRUE(model.m_controls.changeTicked);
    // The address has one at sign but no dot, so OK refuses it before anything is stored.
    model.m_controls.email = "new@example";
    model.m_controls.password = "newsecret";
    model.m_controls.nickName = "Renamed";
    model.OnOK();
    ASSERT_FALSE(model.m_applied);
    EXPECT_EQ(m_messages, std::vector<std::string>{"bad address"});

    model.m_forceChange = true;
    model.Initialise();
    EXPECT_EQ(model.m_controls.email, "new@example");
    EXPECT_EQ(model.m_controls.password, "newsecret");
    EXPECT_EQ(model.m_controls.nickName, "Renamed");
    EXPECT_TRUE(model.m_controls.accountFieldsEnabled);

    // Only the address is corrected. The password and nickname stored afterwards are the ones
    // typed before the refusal, which shows that they survived it.
    model.m_controls.email = "new@example.test";
    model.OnOK();
    ASSERT_TRUE(model.m_applied);
    EXPECT_EQ(Stored("EMail"), "new@example.test");
    EXPECT_EQ(m_app->ReadStoredPassword(), "newsecret");
    EXPECT_EQ(Stored("NickName"), "Renamed");
}

// An empty address beside a password brings a complaint in the table for OK above. Here both
// fields are left empty, and OK applies the other settings without a word.
TEST_F(UserConfigTest, UserWithoutAnAccountStillKeepsTheSettings)
{
    UserConfigModel model = Model();
    model.Initialise();
    ASSERT_TRUE(model.m_controls.changeTicked);
    model.m_controls.nickName = "NoAccount";
    model.OnOK();
    EXPECT_TRUE(model.m_applied);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(Stored("NickName"), "NoAccount");
}

TEST_F(UserConfigTest, PasswordFieldComplainsWhenLeftShort)
{
    UserConfigModel model = Model();
    model.Initialise();
    model.m_controls.password = "abc";
    // Leaving the field with three characters complains at once, without waiting for OK; with
    // seven it stays silent, so one message is expected for the two calls.
    model.OnPasswordKillFocus();
    model.m_controls.password = "abcdefg";
    model.OnPasswordKillFocus();
    EXPECT_EQ(m_messages, std::vector<std::string>{"too short"});
    EXPECT_EQ(model.m_controls.password, "abcdefg");
}

TEST_F(UserConfigTest, OlderDialogsWriteTheirOwnValues)
{
    StoreAccount();
    UserSettingsModel user;
    user.m_languageNames = {"United Kingdom", "France"};
    user.m_languageCodes = {"EN", "FR"};
    // The first two letters, FR, select entry 1. OK then stores plain FR, whereas UserConfigModel
    // keeps an untouched code as it was.
    user.m_langCode = "FR-xx";
    user.m_skinNames = {"Lite"};
    user.m_skinName = "Lite";
    user.Initialise(*m_app);
    EXPECT_EQ(user.m_language, 1);
    EXPECT_EQ(user.m_storedEmail, "old@example.test");
    EXPECT_EQ(user.m_storedPassword, "oldsecret");
    user.m_nickName = "Older";
    user.OnOK(*m_app);
    EXPECT_EQ(Stored("LangCode"), "FR");
    EXPECT_EQ(Stored("SkinName"), "Lite");
    EXPECT_EQ(Stored("NickName"), "Older");

    BasicSettingsModel basic;
    basic.m_languageCodes = {"EN"};
    basic.m_langCode = "EN";
    basic.m_skinNames = {"Lite", "Other"};
    basic.m_skinName = "Other";
    basic.m_drives = {"/media/a/", "/media/b/"};
    // The drive is matched in any case, but OK stores the list's own spelling, /media/b/.
    basic.m_currentDrive = "/MEDIA/B/";
    basic.Initialise(*m_app);
    EXPECT_EQ(basic.m_skin, 1);
    EXPECT_EQ(basic.m_drive, 1);
    EXPECT_EQ(basic.m_storedEmail, "old@example.test");
    basic.OnOK(*m_app);
    EXPECT_EQ(Stored("SkinName"), "Other");
    EXPECT_EQ(Stored("PSPMediaDrive"), "/media/b/");
    EXPECT_EQ(Stored("NickName"), "Older"); // not this dialog's value

    // This model is given no application object, so its OK writes no setting through one and
    // leaves the chosen drive in m_currentDrive. An unknown drive selects the first entry.
    SaveDriveModel drive;
    drive.m_drives = {"/media/a/", "/media/b/"};
    drive.m_currentDrive = "/nowhere/";
    drive.Initialise();
    EXPECT_EQ(drive.m_drive, 0);
    EXPECT_EQ(drive.m_type, 0);
    drive.m_drive = 1;
    drive.OnOK();
    EXPECT_EQ(drive.m_currentDrive, "/media/b/");
}

} // namespace
