// The Settings dialog (Advanced > Settings) as the running main window shows it: the country it keeps,
// and its keyboard order.
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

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

void ClickButton(wxDialog& dialog, int id)
{
    wxWindow& button = *dialog.FindWindow(id);
    ClickAt(button, wxPoint(button.GetClientSize().x / 2, button.GetClientSize().y / 2));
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
    void OpenSettings(const std::function<void(wxDialog&)>& answer)
    {
        CMainDlg& dlg = *m_dlg;
        m_prompts.menuAnswers = {WxCommandId(ID_ADVANCED_USER_CONFIG)};
        m_prompts.dialogAnswers.push_back(answer);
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
                ClickButton(dialog, IDCANCEL);
            });
        return shown;
    }

    void ChooseAndPressOk(int entry)
    {
        OpenSettings(
            [&](wxDialog& dialog)
            {
                ChooseWithKeys(dialog, entry);
                ClickButton(dialog, IDOK);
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
                ClickButton(dialog, IDOK);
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
            ClickButton(dialog, IDCANCEL);
        });
    using D = CUserConfigDlg;
    EXPECT_EQ(order, (std::vector<int>{D::IDC_LANGUAGE, D::IDC_SKIN, D::IDC_DRIVE, D::IDC_NICKNAME,
                                       D::IDC_EMAIL, D::IDC_PASSWORD, D::IDC_CHANGE, D::IDC_AUTO_UPDATE, IDOK,
                                       IDCANCEL, D::IDC_LANGUAGE}));
    EXPECT_TRUE(m_prompts.messages.empty());
}

} // namespace
