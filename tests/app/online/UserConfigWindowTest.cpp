// The Settings dialog (Advanced > Settings) as the running main window shows it: the country it keeps,
// and its keyboard order.
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/online/OnlineConstants.h"
#include "app/online/UserConfigDlg.h"
#include "app/shell/CommandIds.h"
#include "platform/fs/Drives.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/support/Desktop.h"

namespace
{

namespace fs = std::filesystem;

// A real click of the pointer on the point of the window.
void ClickAt(wxWindow& window, const wxPoint& point)
{
    wxUIActionSimulator sim;
    sim.MouseMove(window.ClientToScreen(point));
    PumpPending();
    sim.MouseClick();
    PumpPending();
}

wxChoice& LanguageList(wxDialog& dialog)
{
    return *dynamic_cast<wxChoice*>(dialog.FindWindow(CUserConfigDlg::IDC_LANGUAGE));
}

std::string Shown(wxDialog& dialog)
{
    return LanguageList(dialog).GetStringSelection().utf8_string();
}

// The user, with the keyboard on the language list, goes to its top and down to the entry.
void ChooseWithKeys(wxDialog& dialog, int entry)
{
    wxChoice& list = LanguageList(dialog);
    ASSERT_TRUE(PumpUntil([&] { return testsupport::FocusedControl(dialog) == &list; }));
    wxUIActionSimulator keys;
    keys.Char(WXK_HOME);
    ASSERT_TRUE(PumpUntil([&] { return list.GetSelection() == 0; }));
    for (int i = 0; i < entry; ++i)
    {
        keys.Char(WXK_DOWN);
        ASSERT_TRUE(PumpUntil([&] { return list.GetSelection() == i + 1; }));
    }
}

void ClickControl(wxDialog& dialog, int id)
{
    wxWindow& control = *dialog.FindWindow(id);
    ClickAt(control, wxPoint(control.GetClientSize().x / 2, control.GetClientSize().y / 2));
}

wxTextCtrl& Field(wxDialog& dialog, int id)
{
    return *dynamic_cast<wxTextCtrl*>(dialog.FindWindow(id));
}

wxCheckBox& ChangeBox(wxDialog& dialog)
{
    return *dynamic_cast<wxCheckBox*>(dialog.FindWindow(CUserConfigDlg::IDC_CHANGE));
}

// The user clicks into a text field and types over what it holds.
void TypeInto(wxDialog& dialog, int id, const std::string& text)
{
    wxTextCtrl& field = Field(dialog, id);
    ClickControl(dialog, id);
    ASSERT_TRUE(PumpUntil([&] { return testsupport::FocusedControl(dialog) == &field; }));
    wxUIActionSimulator keys;
    keys.Char('a', wxMOD_CONTROL);
    keys.Text(text.c_str());
    ASSERT_TRUE(PumpUntil([&] { return field.GetValue().utf8_string() == text; }))
        << field.GetValue().utf8_string();
}

class UserConfigWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        CopyShippedData();
        // A card, so that the drive list has its entry.
        const fs::path card = m_temp / "card";
        fs::create_directories(card / "WiiGaldric" / "MUSIC");
        platform::fs::SetDriveRoots(
            std::vector<platform::fs::DriveRoot>{{card, platform::fs::DriveKind::Removable}});
        // No online account: OK applies the settings without an account check.
        Profile().WriteProfileString(PROFILE_SECTION, "EMail", "");
        Profile().WriteProfileString(PROFILE_SECTION, "Password", "");
    }

    // The program started, or started again as a user would restart it.
    CMainDlg& Restart()
    {
        if (m_dlg)
        {
            m_dlg->Destroy();
            m_dlg = nullptr;
            PumpPending();
            m_app.reset();
        }
        CMainDlg& dlg = Start();
        EXPECT_TRUE(m_exitCodes.empty());
        dlg.Raise();
        PumpPending();
        m_prompts.showDialogs = true;
        return dlg;
    }

    // Advanced > Settings, chosen with the pointer; `answer` acts on the dialog on the screen.
    void OpenSettings(const std::function<void(wxDialog&)>& answer) { OpenSettingsShownFor({answer}); }
    // The same, for a dialog shown once for each answer.
    void OpenSettingsShownFor(const std::vector<std::function<void(wxDialog&)>>& answers)
    {
        CMainDlg& dlg = *m_dlg;
        m_prompts.menuAnswers = {WxCommandId(ID_ADVANCED_USER_CONFIG)};
        m_prompts.dialogAnswers.insert(m_prompts.dialogAnswers.end(), answers.begin(), answers.end());
        // Each press on another side of the button: two quick presses on one spot are a double click.
        m_side = 3 - m_side;
        wxWindow& advanced = *dlg.HoverButton(IDC_ADVANCED);
        ClickAt(advanced, wxPoint(advanced.GetClientSize().x * m_side / 3, advanced.GetClientSize().y / 2));
        EXPECT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty(); }));
        PumpPending();
    }

    // The entry the dialog shows when it opens; it is closed with Cancel.
    std::string ShownOnOpening()
    {
        std::string shown = "(not opened)";
        OpenSettings(
            [&](wxDialog& dialog)
            {
                shown = Shown(dialog);
                ClickControl(dialog, IDCANCEL);
            });
        return shown;
    }

    void ChooseAndPressOk(int entry)
    {
        OpenSettings(
            [&](wxDialog& dialog)
            {
                ChooseWithKeys(dialog, entry);
                ClickControl(dialog, IDOK);
            });
    }

    std::string StoredCode() const { return Profile().GetProfileString(PROFILE_SECTION, "LangCode"); }

    int m_side = 1;
};

// The languages the shipped language file holds.
std::set<std::string> ShippedLanguages()
{
    const std::string text = testsupport::ReadFile(fs::path(GALDRIC_DATA_DIR) / "Language.xml");
    std::set<std::string> ids;
    const std::regex language("<Language id=\"([^\"]+)\">");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), language); it != std::sregex_iterator();
         ++it)
        ids.insert((*it)[1].str());
    return ids;
}

TEST_F(UserConfigWindow, EachCountryOfALanguageTheFileHoldsStaysChosen)
{
    CMainDlg& dlg = Restart();
    const std::vector<std::string> names = dlg.Language()->m_countryNames;
    const std::vector<std::string> languages = dlg.Language()->m_countryLangCodes;
    const std::set<std::string> held = ShippedLanguages();
    std::vector<int> entries;
    for (size_t i = 0; i < names.size(); ++i)
        if (held.count(languages[i]))
            entries.push_back(static_cast<int>(i));
    // What is at stake: several countries share one language of the file.
    ASSERT_GE(entries.size(), 2u);
    for (int i : entries)
    {
        SCOPED_TRACE(names[i]);
        ChooseAndPressOk(i);
        EXPECT_EQ(ShownOnOpening(), names[i]);
        Restart();
        EXPECT_EQ(ShownOnOpening(), names[i]);
    }
}

TEST_F(UserConfigWindow, ACountryWhoseLanguageIsMissingShowsTheCountryOfTheLanguageUsed)
{
    CMainDlg& dlg = Restart();
    const std::vector<std::string>& names = dlg.Language()->m_countryNames;
    const std::vector<std::string>& languages = dlg.Language()->m_countryLangCodes;
    const std::set<std::string> held = ShippedLanguages();
    int missing = -1;
    for (size_t i = 0; i < names.size() && missing < 0; ++i)
        if (!held.count(languages[i]))
            missing = static_cast<int>(i);
    ASSERT_GE(missing, 0);
    ASSERT_TRUE(held.count(languages.front()));
    SCOPED_TRACE(names[missing]);
    // The loader falls back to the first country's language and stores that code; the dialog shows the
    // country of the stored code, there and after a restart.
    const std::string fallback = names.front();
    ChooseAndPressOk(missing);
    EXPECT_EQ(StoredCode(), languages.front());
    EXPECT_EQ(ShownOnOpening(), fallback);
    Restart();
    EXPECT_EQ(ShownOnOpening(), fallback);
}

TEST_F(UserConfigWindow, AnOkThatChangesNothingKeepsTheStoredCode)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> stored; // none: the first start takes the locale's
        std::string stays;
        std::string shown;
    };
    const Case cases[] = {
        {"the first start's code from the locale", std::nullopt, "ENU", "United States"},
        {"a language code", "EN", "EN", "United Kingdom"},
        {"a country's code", "ENE", "ENE", "Singapore"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.stored)
            Profile().WriteProfileString(PROFILE_SECTION, "LangCode", *c.stored);
        else
        {
            Profile().WriteProfileString(PROFILE_SECTION, "LangCode", "");
            CMainDlg::SetEnvironmentForTesting(
                [](const char* name) {
                    return std::string_view(name) == "LANG" ? std::optional<std::string>("en_US.UTF-8")
                                                            : std::nullopt;
                });
        }
        Restart();
        ASSERT_EQ(StoredCode(), c.stays);
        OpenSettings(
            [&](wxDialog& dialog)
            {
                EXPECT_EQ(Shown(dialog), c.shown);
                ClickControl(dialog, IDOK);
            });
        EXPECT_EQ(StoredCode(), c.stays);
        EXPECT_EQ(ShownOnOpening(), c.shown);
        CMainDlg::SetEnvironmentForTesting(nullptr);
    }
}

TEST_F(UserConfigWindow, TabGoesThroughTheSettingsInTheOrderShown)
{
    Restart();
    std::vector<int> order;
    OpenSettings(
        [&](wxDialog& dialog)
        {
            // A password long enough that leaving its field asks nothing.
            dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CUserConfigDlg::IDC_PASSWORD))
                ->ChangeValue("secret77");
            auto focused = [&] { return testsupport::FocusedControl(dialog); };
            ASSERT_TRUE(PumpUntil([&] { return focused() != nullptr; }));
            wxUIActionSimulator keys;
            for (int step = 0; step <= 10; ++step)
            {
                wxWindow* now = focused();
                order.push_back(now ? now->GetId() : 0);
                keys.Char(WXK_TAB);
                PumpUntil([&] { return focused() != now; }, std::chrono::seconds(2));
            }
            ClickControl(dialog, IDCANCEL);
        });
    using D = CUserConfigDlg;
    EXPECT_EQ(order, (std::vector<int>{D::IDC_LANGUAGE, D::IDC_SKIN, D::IDC_DRIVE, D::IDC_NICKNAME,
                                       D::IDC_EMAIL, D::IDC_PASSWORD, D::IDC_CHANGE, D::IDC_AUTO_UPDATE, IDOK,
                                       IDCANCEL, D::IDC_LANGUAGE}));
    EXPECT_TRUE(m_prompts.messages.empty());
}

// With a confirmed account OK leaves it locked and unticked: the dialog comes again so that the user
// confirms it. The second showing holds the nickname and country chosen in the first, with the account open
// to editing, and its OK stores them beside the account as it was. Change ticked with a valid account at the
// first OK shuts the dialog at once.
TEST_F(UserConfigWindow, ShownAgainToConfirmTheAccountKeepsWhatTheUserChose)
{
    Profile().WriteProfileString(PROFILE_SECTION, "EMail", "old@example.test");
    Profile().WriteProfileString(PROFILE_SECTION, "Password", "oldsecret");
    Profile().WriteProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 1);
    Profile().WriteProfileString(PROFILE_SECTION, "NickName", "Before");
    Profile().WriteProfileString(PROFILE_SECTION, "LangCode", "EN");
    CMainDlg& dlg = Restart();
    const CLanguage& language = *dlg.Language();
    // Another country of the language the file holds, so that the loader keeps it.
    int chosen = -1;
    for (size_t i = 1; i < language.m_countryNames.size() && chosen < 0; ++i)
        if (language.m_countryLangCodes[i] == "EN" && language.m_countryNames[i] != "United Kingdom")
            chosen = static_cast<int>(i);
    ASSERT_GT(chosen, 0);
    const std::string chosenName = language.m_countryNames[chosen];
    const std::string chosenCode =
        LanguageCodeToStore(language.m_countryCodes[chosen], language.m_countryLangCodes[chosen]);
    SCOPED_TRACE(chosenName);

    struct Seen
    {
        std::string language;
        std::string nickName;
        bool changeTicked = false;
        bool emailEnabled = false;
        bool passwordEnabled = false;
    };
    std::optional<Seen> first, second;
    m_prompts.dialogTitles.clear();
    auto see = [](wxDialog& dialog)
    {
        return Seen{Shown(dialog), Field(dialog, CUserConfigDlg::IDC_NICKNAME).GetValue().utf8_string(),
                    ChangeBox(dialog).GetValue(), Field(dialog, CUserConfigDlg::IDC_EMAIL).IsEnabled(),
                    Field(dialog, CUserConfigDlg::IDC_PASSWORD).IsEnabled()};
    };
    OpenSettingsShownFor({[&](wxDialog& dialog)
                          {
                              first = see(dialog);
                              ChooseWithKeys(dialog, chosen);
                              TypeInto(dialog, CUserConfigDlg::IDC_NICKNAME, "Renamed");
                              ClickControl(dialog, IDOK);
                          },
                          [&](wxDialog& dialog)
                          {
                              second = see(dialog);
                              ClickControl(dialog, IDOK);
                          }});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->language, "United Kingdom");
    EXPECT_EQ(first->nickName, "Before");
    EXPECT_FALSE(first->changeTicked);
    EXPECT_FALSE(first->emailEnabled);
    EXPECT_EQ(second->language, chosenName);
    EXPECT_EQ(second->nickName, "Renamed");
    EXPECT_TRUE(second->changeTicked);
    EXPECT_TRUE(second->emailEnabled);
    EXPECT_TRUE(second->passwordEnabled);
    EXPECT_EQ(m_prompts.dialogTitles.size(), 2u);
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "NickName"), "Renamed");
    EXPECT_EQ(StoredCode(), chosenCode);
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "EMail"), "old@example.test");
    EXPECT_EQ(m_app->ReadStoredPassword(), "oldsecret");
    EXPECT_TRUE(m_prompts.messages.empty()) << m_prompts.messages.front().text;

    // Change ticked by the user and a valid account typed: the first OK applies it.
    m_prompts.dialogTitles.clear();
    OpenSettings(
        [&](wxDialog& dialog)
        {
            ClickControl(dialog, CUserConfigDlg::IDC_CHANGE);
            ASSERT_TRUE(PumpUntil([&] { return Field(dialog, CUserConfigDlg::IDC_EMAIL).IsEnabled(); }));
            TypeInto(dialog, CUserConfigDlg::IDC_EMAIL, "new@example.test");
            ClickControl(dialog, IDOK);
        });
    EXPECT_EQ(m_prompts.dialogTitles.size(), 1u);
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "EMail"), "new@example.test");
    EXPECT_EQ(m_app->ReadStoredPassword(), "oldsecret");
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "NickName"), "Renamed");
}

} // namespace
