// The online panel and the user configuration in the running main window.
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/event.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "app/maindlg/Rollout.h"
#include "app/online/OnlineConstants.h"
#include "app/online/SearchDlg.h"
#include "app/online/UserConfigDlg.h"
#include "app/shell/CommandIds.h"
#include "app/ui/SubListCtrl.h"
#include "platform/com/Com.h"
#include "tests/app/devicemedia/LibrarySave.h"
#include "tests/app/online/OnlineFixture.h"
#include "tests/app/shell/DialogLayout.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/ui/ListTestSupport.h"
#include "tests/support/Desktop.h"
#include "tests/support/ToolkitSettings.h"

using fakes::DbRequest;

namespace
{

constexpr const char* EMAIL = "player@example.test";
constexpr const char* PASSWORD = "secret77";

// A real click of the pointer in the middle of the window.
void ClickOn(wxWindow& window)
{
    wxUIActionSimulator sim;
    sim.MouseMove(window.GetScreenPosition() + window.GetSize() / 2);
    PumpPending();
    sim.MouseClick();
    PumpPending();
}

// The pointer pressed at start, moved to end in ten steps and released, as a user drags.
void DragPointer(const wxPoint& start, const wxPoint& end, const std::function<void()>& beforeRelease = {})
{
    wxUIActionSimulator sim;
    sim.MouseMove(start);
    PumpPending();
    sim.MouseDown();
    PumpPending();
    for (int step = 1; step <= 10; ++step)
    {
        sim.MouseMove(start + (end - start) * step / 10);
        PumpPending();
    }
    if (beforeRelease)
        beforeRelease();
    sim.MouseUp();
    PumpPending();
}

class PanelWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        RegisterClientLibrary();
        CopyShippedData();
        platform::settings::Store profile = Profile();
        StoreConfirmedAccount(profile, m_server, EMAIL, PASSWORD);
    }
    void TearDown() override
    {
        EXPECT_EQ(m_server.ShapeErrors(), std::vector<std::string>());
        MainDlgFixture::TearDown();
    }

    std::vector<DbRequest> RequestKinds() const
    {
        std::vector<DbRequest> kinds;
        for (const fakes::DbExchange& e : m_server.Exchanges())
            kinds.push_back(e.kind);
        return kinds;
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& m : m_prompts.messages)
            texts.push_back(m.text);
        return texts;
    }
    // Opens the panel with a click on Online saves and waits for the slide to end.
    void OpenPanel(CMainDlg& dlg)
    {
        dlg.Raise();
        PumpPending();
        ClickOn(*dlg.HoverButton(IDC_ONLINE));
        ASSERT_TRUE(PumpUntil([&] { return dlg.Online().m_panelOpen && SlideDone(dlg); }));
    }
    static bool SlideDone(CMainDlg& dlg)
    {
        return dlg.Rollout()->m_slide.Running() == PanelSlide::Timer::None;
    }
    // The search dialog on the display, opened with a real click on the panel's Search button; `answer` acts
    // on it once the window manager has given it the keyboard. Waits until it has closed and a search it
    // made has come back.
    void SearchThroughTheDialog(CRollout& panel, std::function<void(wxDialog&)> answer)
    {
        m_prompts.showDialogs = true;
        m_prompts.dialogAnswers.push_back(
            [answer](wxDialog& search)
            {
                EXPECT_TRUE(PumpUntil([&] { return search.IsActive(); }, std::chrono::seconds(3)));
                answer(search);
            });
        ClickOn(*panel.Button(CRollout::IDC_SEARCH));
        ASSERT_TRUE(PumpUntil(
            [&] {
                return m_prompts.dialogAnswers.empty() && !panel.SearchDialogOpen() &&
                       panel.m_pendingSearch.empty();
            }));
    }

    fakes::OnlineDbServer m_server;
};

TEST_F(PanelWindow, OnlineSavesOpensThePanelSignedInAndItsCloseButtonShutsIt)
{
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    CRollout* panel = dlg.Rollout();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->IsShown());

    // Drawn from the skin: picture, lists, buttons and both animations.
    ASSERT_TRUE(panel->m_background.IsLoaded());
    EXPECT_EQ(panel->m_openOffset, std::make_pair(662, 150));
    EXPECT_EQ(panel->m_closedOffset, std::make_pair(396, 150));
    EXPECT_EQ(panel->ResultList()->GetRect(), wxRect(34, 56, 212, 260));
    EXPECT_EQ(panel->StatusList()->GetRect(), wxRect(34, 334, 212, 48));
    for (int id : {CRollout::IDC_DOWNLOAD, CRollout::IDC_CLOSE, CRollout::IDC_CLOSE_DOWNLOADS})
    {
        CRolloutButton* button = panel->Button(id);
        ASSERT_TRUE(button->m_dark.IsLoaded()) << id;
        EXPECT_TRUE(button->m_lit.IsLoaded()) << id;
        EXPECT_EQ(button->GetSize(), wxSize(button->m_dark.Width(), button->m_dark.Height() + 1)) << id;
    }
    EXPECT_EQ(panel->m_searchButtonAnim.GetFrameCount(), 12u);
    EXPECT_TRUE(panel->m_searchButtonAnim.GetFrame(11)->IsLoaded());
    EXPECT_EQ(panel->m_searchAnim.GetFrameCount(), 12u);
    EXPECT_TRUE(panel->m_searchAnim.GetFrame(0)->IsLoaded());
    ASSERT_NE(panel->m_searchAnim.GetWindow(), nullptr);
    EXPECT_FALSE(panel->m_searchAnim.GetWindow()->IsShown());
    ASSERT_EQ(panel->ResultList()->GetItemCount(), 1);
    EXPECT_EQ(panel->ResultList()->GetItemText(0), dlg.Text(TextKey::GameMediaDatabaseReady));

    dlg.Raise();
    PumpPending();
    CSkinHoverButton* online = dlg.HoverButton(IDC_ONLINE);
    ClickOn(*online);
    ASSERT_TRUE(PumpUntil([&] { return dlg.Online().m_panelOpen && SlideDone(dlg); }));
    EXPECT_TRUE(panel->Session().SignedIn());
    EXPECT_EQ(RequestKinds(), std::vector<DbRequest>{DbRequest::SignIn});
    EXPECT_TRUE(panel->IsShown());
    // Where the display shows both, a moment after the last placing.
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            return testsupport::ClientOriginOnDisplay(*panel) ==
                   testsupport::ClientOriginOnDisplay(dlg) + wxPoint(662, 150);
        },
        std::chrono::seconds(3)));
    // This edition hides the online button while the panel is open.
    EXPECT_FALSE(online->IsShown());
    EXPECT_TRUE(panel->m_toolTipsActive);
    EXPECT_TRUE(panel->ResultList()->m_scrollBar.HasWindow());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "CountryCode"), "UK");

    // Enter and Esc inside the panel leave it open.
    SendKey(*panel, WXK_ESCAPE);
    SendKey(*panel, WXK_RETURN);
    PumpPending();
    EXPECT_TRUE(dlg.Online().m_panelOpen);
    EXPECT_TRUE(m_exitCodes.empty());

    // The panel follows the window.
    const wxPoint moved = testsupport::ClientOriginOnDisplay(dlg) + wxPoint(-40, 0);
    dlg.Move(moved);
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            return testsupport::ClientOriginOnDisplay(dlg) == moved &&
                   testsupport::ClientOriginOnDisplay(*panel) == moved + wxPoint(662, 150);
        },
        std::chrono::seconds(3)));

    // Its "close the panel" button signs out and slides it back in.
    ClickOn(*panel->Button(CRollout::IDC_CLOSE_DOWNLOADS));
    ASSERT_TRUE(PumpUntil([&] { return !panel->IsShown() && SlideDone(dlg); }));
    EXPECT_FALSE(dlg.Online().m_panelOpen);
    EXPECT_FALSE(panel->Session().SignedIn());
    EXPECT_EQ(RequestKinds(), (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::SignOut}));
    EXPECT_TRUE(online->IsShown());
    EXPECT_EQ(panel->ResultList()->GetItemCount(), 0);
    EXPECT_FALSE(dlg.Online().m_openTimer.IsRunning());
    EXPECT_FALSE(dlg.Online().m_shutTimer.IsRunning());

    // Online saves again opens it; the button's command once more closes it.
    ClickOn(*online);
    ASSERT_TRUE(PumpUntil([&] { return dlg.Online().m_panelOpen && SlideDone(dlg); }));
    dlg.SendCommand(IDC_ONLINE);
    ASSERT_TRUE(PumpUntil([&] { return !panel->IsShown() && SlideDone(dlg); }));
    EXPECT_EQ(RequestKinds(), (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::SignOut,
                                                      DbRequest::SignIn, DbRequest::SignOut}));
}

// Where the display shows a top-level window.
wxRect RectOnDisplay(wxWindow& window)
{
    return wxRect(testsupport::ClientOriginOnDisplay(window), window.GetSize());
}

// The open panel lies on the work area whatever the desktop leaves of the screen; where the window had to
// move aside for it, it goes back once the panel has shut.
TEST_F(PanelWindow, TheOpenPanelLiesOnTheScreensWorkArea)
{
    using Edge = testsupport::ReservedScreenEdge::Edge;
    struct Case
    {
        const char* name;
        // 0: no bar.
        int rightBar;
        // Whether window and panel fit the work area side by side.
        bool bothFit;
    };
    const Case cases[] = {{"the whole screen", 0, true}, {"a bar on the right", 200, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::optional<testsupport::ReservedScreenEdge> bar;
        if (c.rightBar > 0)
        {
            bar.emplace(Edge::Right, c.rightBar);
            ASSERT_TRUE(bar->Ready());
        }
        const wxRect area = testsupport::WorkAreaOnDisplay();
        CMainDlg& dlg = Start();
        CRollout* panel = dlg.Rollout();
        const wxRect started = RectOnDisplay(dlg);
        EXPECT_TRUE(area.Contains(started))
            << testsupport::Describe(started) << " on " << testsupport::Describe(area);

        ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
        EXPECT_TRUE(PumpUntil([&] { return area.Contains(RectOnDisplay(*panel)); }, std::chrono::seconds(5)))
            << testsupport::Describe(RectOnDisplay(*panel)) << " on " << testsupport::Describe(area);
        if (c.bothFit)
        {
            EXPECT_EQ(RectOnDisplay(dlg), started);
        }

        ClickOn(*panel->Button(CRollout::IDC_CLOSE_DOWNLOADS));
        ASSERT_TRUE(PumpUntil([&] { return !panel->IsShown() && SlideDone(dlg); }));
        EXPECT_TRUE(PumpUntil([&] { return RectOnDisplay(dlg) == started; }, std::chrono::seconds(5)))
            << testsupport::Describe(RectOnDisplay(dlg)) << " after starting at "
            << testsupport::Describe(started);

        // The next case starts the program again.
        Stop();
    }
}

std::string At(const wxPoint& p)
{
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

// Where the display has the window and the panel, and where the toolkit believes the window is.
std::string DescribePlaces(wxWindow& window, wxWindow& panel)
{
    return "window at " + At(testsupport::ClientOriginOnDisplay(window)) + ", panel at " +
           At(testsupport::ClientOriginOnDisplay(panel)) + " (the toolkit's window at " +
           At(window.GetScreenPosition()) + ")";
}

// Everything placed from the main window is placed from where the display shows it, in every start: the
// panel opened with a click the moment the window is on the screen, the window's move aside for it and
// back, the menu of the File button, and the panel opened and followed once the window manager has moved
// the window. The clicks come without a raise of the window first: in some starts the toolkit's own place
// of a new window stays where it was before the window manager placed it, so the program is started many
// times over.
TEST_F(PanelWindow, EveryPlaceFromTheWindowIsWhereTheDisplayShowsTheWindowInEveryStart)
{
    using Edge = testsupport::ReservedScreenEdge::Edge;
    struct Case
    {
        const char* name;
        // 0: no bar.
        int rightBar;
        int starts;
    };
    const Case cases[] = {{"the whole screen", 0, 20}, {"a bar on the right", 200, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::optional<testsupport::ReservedScreenEdge> bar;
        if (c.rightBar > 0)
        {
            bar.emplace(Edge::Right, c.rightBar);
            ASSERT_TRUE(bar->Ready());
        }
        const wxRect area = testsupport::WorkAreaOnDisplay();
        for (int start = 1; start <= c.starts; ++start)
        {
            SCOPED_TRACE("start " + std::to_string(start));
            CMainDlg& dlg = Start();
            CRollout* panel = dlg.Rollout();
            ASSERT_NE(panel, nullptr);
            const wxPoint offset(panel->m_openOffset.first, panel->m_openOffset.second);
            const wxPoint started = testsupport::ClientOriginOnDisplay(dlg);
            // The window manager carries out the program's last place a moment later.
            const auto besideAndOnArea = [&]
            {
                return PumpUntil(
                    [&]
                    {
                        return testsupport::ClientOriginOnDisplay(*panel) ==
                                   testsupport::ClientOriginOnDisplay(dlg) + offset &&
                               area.Contains(RectOnDisplay(*panel));
                    },
                    std::chrono::seconds(3));
            };
            const auto open = [&]
            {
                ClickOn(*dlg.HoverButton(IDC_ONLINE));
                return PumpUntil([&] { return dlg.Online().m_panelOpen && SlideDone(dlg); });
            };
            const auto shut = [&]
            {
                ClickOn(*panel->Button(CRollout::IDC_CLOSE_DOWNLOADS));
                return PumpUntil([&] { return !panel->IsShown() && SlideDone(dlg); });
            };

            ASSERT_TRUE(open());
            EXPECT_TRUE(besideAndOnArea()) << DescribePlaces(dlg, *panel);
            ASSERT_TRUE(shut());
            EXPECT_TRUE(PumpUntil([&] { return testsupport::ClientOriginOnDisplay(dlg) == started; },
                                  std::chrono::seconds(3)))
                << DescribePlaces(dlg, *panel) << " after starting at " << At(started);
            const size_t menus = m_prompts.popupPoints.size();
            ClickOn(*dlg.HoverButton(IDC_FILE));
            ASSERT_TRUE(PumpUntil([&] { return m_prompts.popupPoints.size() > menus; }));
            EXPECT_EQ(At(m_prompts.popupPoints.back() - testsupport::ClientOriginOnDisplay(dlg)),
                      At(wxPoint(dlg.Skin().m_fileButtonX, 23)))
                << DescribePlaces(dlg, *panel);

            for (const wxPoint by : {wxPoint(-30, 40), wxPoint(20, -30)})
            {
                const wxPoint moved = testsupport::ClientOriginOnDisplay(dlg) + by;
                testsupport::MoveThroughWindowManager(dlg, moved);
                ASSERT_TRUE(PumpUntil([&] { return testsupport::ClientOriginOnDisplay(dlg) == moved; }))
                    << DescribePlaces(dlg, *panel);
                if (!dlg.Online().m_panelOpen)
                {
                    ASSERT_TRUE(open());
                    EXPECT_TRUE(besideAndOnArea()) << "opened after a move: " << DescribePlaces(dlg, *panel);
                }
                else
                {
                    EXPECT_TRUE(PumpUntil(
                        [&] {
                            return testsupport::ClientOriginOnDisplay(*panel) ==
                                   testsupport::ClientOriginOnDisplay(dlg) + offset;
                        },
                        std::chrono::seconds(3)))
                        << "followed a move: " << DescribePlaces(dlg, *panel);
                }
            }
            Stop();
        }
    }
}

// The panel's notices show whole, across the result list and over as many lines as they need: the ready
// notice of a fresh panel and the one of a search that found nothing.
TEST_F(PanelWindow, ThePanelsNoticesShowWhole)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();
    NetListCtrl& results = *panel->ResultList();
    ASSERT_EQ(results.GetItemCount(), 1);
    EXPECT_EQ(results.GetItemText(0), dlg.Text(TextKey::GameMediaDatabaseReady));
    listtest::ExpectShownWhole(results, 0, dlg.Text(TextKey::GameMediaDatabaseReady));

    // The database holds nothing: the search finds nothing.
    m_prompts.dialogAnswers.push_back([](wxDialog& dialog) { PressButton(dialog, IDOK); });
    ClickOn(*panel->Button(CRollout::IDC_SEARCH));
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            return panel->m_pendingSearch.empty() && results.GetItemCount() == 1 &&
                   results.GetItemText(0) == dlg.Text(TextKey::PSPSearchReturnedNone);
        }));
    listtest::ExpectShownWhole(results, 0, dlg.Text(TextKey::PSPSearchReturnedNone));
}

TEST_F(PanelWindow, FailedSignInLeavesThePanelShutAndNoSlideRunning)
{
    // Nobody answers at the configured address.
    std::string address;
    {
        fakes::OnlineDbServer gone;
        address = "http://127.0.0.1:" + std::to_string(gone.Port());
    }
    Profile().WriteProfileString(PROFILE_SECTION, "ServerAddress", address);
    CMainDlg& dlg = Start();
    ASSERT_NE(dlg.Rollout(), nullptr);
    dlg.Raise();
    PumpPending();
    ClickOn(*dlg.HoverButton(IDC_ONLINE));
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() >= 2; }));
    EXPECT_EQ(Messages(), (std::vector<std::string>{dlg.Text(TextKey::FailedInternetConnection),
                                                    dlg.Text(TextKey::FailedToEstablishConnection)}));
    for (int i = 0; i < 10; ++i)
        PumpPending();
    EXPECT_FALSE(dlg.Rollout()->IsShown());
    EXPECT_FALSE(dlg.Online().m_panelOpen);
    EXPECT_FALSE(dlg.Online().m_openTimer.IsRunning());
    EXPECT_FALSE(dlg.Online().m_shutTimer.IsRunning());
    EXPECT_EQ(dlg.Rollout()->m_slide.Count(), 0);
    EXPECT_TRUE(dlg.HoverButton(IDC_ONLINE)->IsShown());
}

TEST_F(PanelWindow, UserConfigurationChangesTheLanguageAndTheNickname)
{
    // A second language whose texts show which one is loaded.
    WriteLanguageFile(
        [](std::string& text)
        {
            const size_t from = text.find("  <Language id=\"EN\">");
            const size_t to = text.find("</Language>", from) + std::string("</Language>").size();
            std::string french = text.substr(from, to - from);
            french.replace(french.find("id=\"EN\""), 7, "id=\"FR\"");
            auto swap = [&](const std::string& before, const std::string& after)
            {
                const size_t at = french.find(before);
                ASSERT_NE(at, std::string::npos) << before;
                french.replace(at, before.size(), after);
            };
            swap("<HelpFile>File</HelpFile>", "<HelpFile>Fichier</HelpFile>");
            swap("<GameMediaDatabaseReady>The online", "<GameMediaDatabaseReady>FR The online");
            text.insert(to, "\n" + french);
        });
    // No online account: the configuration keeps the other settings all the same.
    Profile().WriteProfileString(PROFILE_SECTION, "EMail", "");
    Profile().WriteProfileString(PROFILE_SECTION, "Password", "");
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    EXPECT_EQ(dlg.HoverButton(IDC_FILE)->GetToolTipText().utf8_string(), "File");

    m_prompts.menuAnswers.push_back(WxCommandId(ID_ADVANCED_USER_CONFIG));
    m_prompts.dialogAnswers.push_back(
        [](wxDialog& dialog)
        {
            auto* language = dynamic_cast<wxChoice*>(dialog.FindWindow(CUserConfigDlg::IDC_LANGUAGE));
            ASSERT_NE(language, nullptr);
            const int france = language->FindString("France", true);
            ASSERT_GE(france, 0);
            language->SetSelection(france);
            auto* nick = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CUserConfigDlg::IDC_NICKNAME));
            ASSERT_NE(nick, nullptr);
            nick->SetValue("Kartmaster");
            // The password is never shown in the clear.
            EXPECT_TRUE(dialog.FindWindow(CUserConfigDlg::IDC_PASSWORD)->HasFlag(wxTE_PASSWORD));
            PressButton(dialog, IDOK);
        });
    dlg.Raise();
    PumpPending();
    ClickOn(*dlg.HoverButton(IDC_ADVANCED));
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty(); }));
    PumpPending();

    EXPECT_EQ(m_prompts.dialogTitles,
              std::vector<std::string>{dlg.Text(TextKey::UserConfigurationPSP_Title)});
    // France's own code, by which the loader finds French and the dialog France again.
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "LangCode"), "FRA");
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "NickName"), "Kartmaster");
    EXPECT_EQ(dlg.NickName(), "Kartmaster");
    EXPECT_EQ(dlg.Language()->m_langCode, "FRA");
    // The tooltips and the panel's notice row speak the new language.
    EXPECT_EQ(dlg.HoverButton(IDC_FILE)->GetToolTipText().utf8_string(), "Fichier");
    ASSERT_NE(dlg.Rollout(), nullptr);
    EXPECT_EQ(dlg.Rollout()->ResultList()->GetItemText(0).rfind("FR The online", 0), 0u);
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(PanelWindow, SkinWithoutAPanelKeyRunsWithoutThePanel)
{
    std::string skin = testsupport::ReadFile(DataFolder() / "LiteData.xml");
    const size_t from = skin.find("<OPEN_POS>");
    ASSERT_NE(from, std::string::npos);
    skin.erase(from, skin.find("</OPEN_POS>") + 11 - from);
    testsupport::WriteFile(DataFolder() / "LiteData.xml", skin);

    CMainDlg& dlg = Start();
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_EQ(dlg.Rollout(), nullptr);
    ASSERT_EQ(m_prompts.messages.size(), 1u);
    EXPECT_NE(m_prompts.messages[0].text.find(dlg.Text(TextKey::LayoutFileNotSupported)), std::string::npos);
    // The online button then does nothing.
    dlg.SendCommand(IDC_ONLINE);
    PumpPending();
    EXPECT_TRUE(m_server.Exchanges().empty());
    EXPECT_TRUE(dlg.IsShown());
}

} // namespace

namespace
{

TEST_F(PanelWindow, ChangeBoxOpensTheLockedAccountFields)
{
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    std::vector<std::string> shown;
    CUserConfigDlg config(&dlg, GetApp(), [&](const std::string& text) { shown.push_back(text); });
    config.m_model.m_accountVerified = true;
    config.m_model.m_languageNames = {"United Kingdom"};
    config.m_model.m_languageCodes = {"EN"};
    config.m_model.m_langCode = "EN";
    config.InitDialog();
    config.Show();
    // The click below lands where the display has the box.
    ASSERT_TRUE(testsupport::WaitUntilOnScreen(config));
    wxWindow* email = config.FindWindow(CUserConfigDlg::IDC_EMAIL);
    wxWindow* password = config.FindWindow(CUserConfigDlg::IDC_PASSWORD);
    ASSERT_NE(email, nullptr);
    EXPECT_FALSE(email->IsEnabled());
    EXPECT_FALSE(password->IsEnabled());
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(email)->GetValue().utf8_string(), EMAIL);

    ClickOn(*config.FindWindow(CUserConfigDlg::IDC_CHANGE));
    ASSERT_TRUE(PumpUntil([&] { return email->IsEnabled(); }));
    EXPECT_TRUE(password->IsEnabled());
    EXPECT_TRUE(shown.empty());
    config.Hide();
}

} // namespace

namespace
{

TEST_F(PanelWindow, SearchTypedInTheDialogFillsTheResults)
{
    m_server.AddSave({101, "Super Kart", "Cup 1", "All gold", "2008-03-01T10:00:00", "cup1.qdw", {1, 2, 3}});
    m_server.AddSave({102, "Super Kart", "Cup 2", "", "2008-03-02T10:00:00", "cup2.qdw", {4}});
    m_server.AddSave({103, "Tennis", "Set", "Won", "2008-03-03T10:00:00", "set.qdw", {5}});
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();

    m_prompts.dialogAnswers.push_back(
        [](wxDialog& dialog)
        {
            auto* game = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CNetSearchDlg::IDC_GAME));
            ASSERT_NE(game, nullptr);
            game->SetValue("kart");
            PressButton(dialog, IDOK);
        });
    ClickOn(*panel->Button(CRollout::IDC_SEARCH));
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            return m_prompts.dialogAnswers.empty() && panel->m_pendingSearch.empty() &&
                   panel->ResultList()->GetItemCount() > 1;
        }));
    NetListCtrl& results = *panel->ResultList();
    ASSERT_EQ(results.GetItemCount(), 3);
    EXPECT_EQ(results.GetItemText(0), "Super Kart");
    EXPECT_EQ(results.GetItemText(1), "All gold");
    EXPECT_EQ(results.GetItemText(2), "Cup 2");
    EXPECT_EQ(results.GetItemIndent(1), 1);
    EXPECT_EQ(RequestKinds(), (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::Search}));
    EXPECT_NE(m_server.Exchanges().back().body.find("<title>kart</title>"), std::string::npos);
    EXPECT_FALSE(panel->m_searchAnim.GetWindow()->IsShown());
    EXPECT_EQ(panel->m_mediaTypeName, "SAVEDATA");

    // A click on a save row shows its details.
    wxRect row;
    ASSERT_TRUE(results.GetItemRect(1, row, ReportListCtrl::LABEL));
    wxUIActionSimulator sim;
    sim.MouseMove(results.ClientToScreen(row.GetPosition() + wxPoint(4, row.height / 2)));
    PumpPending();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return dlg.DetailList()->GetItemCount() >= 5; }));
    const int lines = dlg.DetailList()->GetItemCount();
    EXPECT_EQ(dlg.DetailList()->GetItemText(lines - 2), dlg.Text(TextKey::PSPSaveID) + " 101");
    EXPECT_EQ(dlg.DetailList()->GetItemText(lines - 1),
              dlg.Text(TextKey::LastModified) + " 01-03-2008 10:00:00");
}

} // namespace

namespace
{

TEST_F(PanelWindow, ResultRowDraggedOntoALibraryGroupArrivesAsAContainer)
{
    testsupport::TempDir work;
    const std::string container = PackedWiiSave(work.Path());
    ASSERT_FALSE(container.empty());
    m_server.AddSave({201, "Super Kart", "Cup 1", "All gold", "2008-03-01T10:00:00", "cup1.qdw",
                      std::vector<uint8_t>(container.begin(), container.end())});
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();
    m_prompts.dialogAnswers.push_back([](wxDialog& dialog) { PressButton(dialog, IDOK); });
    ClickOn(*panel->Button(CRollout::IDC_SEARCH));
    ASSERT_TRUE(PumpUntil(
        [&] { return panel->m_pendingSearch.empty() && panel->ResultList()->GetItemCount() == 2; }));

    // The save row, pressed and dragged onto the library's saves group.
    NetListCtrl& results = *panel->ResultList();
    CGroupListCtrl& pc = *dlg.PcList();
    const std::string groupName = dlg.Text(TextKey::PSPMyStowbin);
    int groupRow = -1;
    for (int row = 0; row < pc.GetItemCount(); ++row)
        if (pc.GetItemText(row) == groupName)
            groupRow = row;
    ASSERT_GE(groupRow, 0);
    wxRect from, to;
    ASSERT_TRUE(results.GetItemRect(1, from, ReportListCtrl::LABEL));
    ASSERT_TRUE(pc.GetItemRect(groupRow, to, ReportListCtrl::LABEL));
    const wxPoint start = results.ClientToScreen(from.GetPosition() + wxPoint(4, from.height / 2));
    const wxPoint end = pc.ClientToScreen(to.GetPosition() + wxPoint(4, to.height / 2));
    // The rows' picture follows the pointer.
    DragPointer(start, end, [&] { EXPECT_NE(panel->m_dragShown, nullptr); });
    const std::filesystem::path arrived = DataFolder() / "Saves" / groupName / "cup1.qdw";
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(arrived); }))
        << testing::PrintToString(Messages());
    EXPECT_EQ(testsupport::ReadFile(arrived), container);
    EXPECT_FALSE(panel->m_dragging);
    EXPECT_EQ(panel->m_dragShown, nullptr);

    // It restores through the console save class.
    platform::com::InitScope com;
    platform::com::ComPtr<IWII> wii;
    ASSERT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
    const std::filesystem::path restored = work.Path() / "restored";
    std::filesystem::create_directories(restored);
    int32_t error = -1;
    wii->RestoreSave(arrived.string(), restored.string(), 1, 0, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(testsupport::ReadFile(restored / "data.bin"), std::string(3000, 'k'));
}

// A point of the panel's own face: no control over it, not cut away by its shape and clear of the main
// window, which lies above the panel.
wxPoint FreeSpot(CRollout& panel, const wxRect& mainWindow)
{
    const wxRegion& shape = *panel.m_background.GetRegion();
    for (int y = 8; y < panel.GetClientSize().y - 8; y += 6)
        for (int x = 8; x < panel.GetClientSize().x - 8; x += 6)
        {
            const wxPoint screen = panel.ClientToScreen(wxPoint(x, y));
            if (wxFindWindowAtPoint(screen) == &panel && shape.Contains(x, y) == wxInRegion &&
                !mainWindow.Contains(screen))
                return screen;
        }
    ADD_FAILURE() << "no free spot on the panel";
    return panel.ClientToScreen(wxPoint(0, 0));
}

// Whether a left button release has reached any window of the program since it was made.
class ReleaseWatch final : public wxEventFilter
{
public:
    ReleaseWatch() { wxEvtHandler::AddFilter(this); }
    ~ReleaseWatch() override { wxEvtHandler::RemoveFilter(this); }
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_LEFT_UP)
            seen = true;
        return Event_Skip;
    }

    bool seen = false;
};

// A message that comes up in the middle of the drag takes the pointer from the result list, and the drag
// goes on without it: a panel button held over carries the rows' picture and ends the drag when released
// over; a main window button crossed after a release that ended nothing ends it too. Nothing is dropped
// either way.
TEST_F(PanelWindow, AResultRowDragThatLostThePointerEndsOverASkinnedButtonDroppingNothing)
{
    m_server.AddSave({201, "Super Kart", "Cup 1", "All gold", "2008-03-01T10:00:00", "cup1.qdw",
                      std::vector<uint8_t>(100, 'q')});
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();
    m_prompts.dialogAnswers.push_back([](wxDialog& dialog) { PressButton(dialog, IDOK); });
    ClickOn(*panel->Button(CRollout::IDC_SEARCH));
    ASSERT_TRUE(PumpUntil(
        [&] { return panel->m_pendingSearch.empty() && panel->ResultList()->GetItemCount() == 2; }));
    const std::vector<DbRequest> searched = RequestKinds();

    NetListCtrl& results = *panel->ResultList();
    struct Case
    {
        const char* name;
        wxWindow* button;
        bool heldOver;
    };
    const Case cases[] = {
        {"held onto the panel's Download and released there", panel->Button(CRollout::IDC_DOWNLOAD), true},
        {"released on the panel's face, then the main window's To PC crossed",
         dlg.HoverButton(IDC_COPY_TO_PC), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        wxRect from;
        ASSERT_TRUE(results.GetItemRect(1, from, ReportListCtrl::LABEL));
        const wxPoint start = results.ClientToScreen(from.GetPosition() + wxPoint(4, from.height / 2));
        const wxPoint button = c.button->GetScreenPosition() + c.button->GetSize() / 2;
        const wxPoint end = c.heldOver ? button : FreeSpot(*panel, dlg.GetScreenRect());
        wxUIActionSimulator sim;
        sim.MouseMove(start);
        PumpPending();
        sim.MouseDown();
        PumpPending();
        for (int step = 1; step <= 10; ++step)
        {
            if (step == 4)
            {
                // The moves so far may still be on their way from the display server.
                ASSERT_TRUE(PumpUntil([&] { return panel->m_dragging; }));
                testsupport::RunModalDialogBriefly(&dlg);
            }
            sim.MouseMove(start + (end - start) * step / 10);
            PumpPending();
        }
        if (c.heldOver)
        {
            EXPECT_TRUE(panel->m_dragging);
            // The last move may still be on its way from the display server.
            EXPECT_TRUE(PumpUntil([&] { return panel->m_dragAt == end; }))
                << panel->m_dragAt.x << "," << panel->m_dragAt.y;
        }
        ReleaseWatch released;
        sim.MouseUp();
        if (!c.heldOver)
        {
            // The release on the face, once delivered, left the drag running; the button, once crossed,
            // ends it.
            ASSERT_TRUE(PumpUntil([&] { return released.seen; }));
            EXPECT_TRUE(panel->m_dragging);
            sim.MouseMove(button);
            PumpPending();
        }
        EXPECT_TRUE(PumpUntil([&] { return !panel->m_dragging; }));
        EXPECT_EQ(panel->m_dragShown, nullptr);
        for (int i = 0; i < 5; ++i)
            PumpPending();
        EXPECT_EQ(RequestKinds(), searched);
        EXPECT_FALSE(
            std::filesystem::exists(DataFolder() / "Saves" / dlg.Text(TextKey::PSPMyStowbin) / "cup1.qdw"));
        EXPECT_TRUE(Messages().empty());
    }
}

} // namespace

namespace
{

int RowOf(ReportListCtrl& list, const std::string& text)
{
    for (int row = 0; row < list.GetItemCount(); ++row)
        if (list.GetItemText(row) == text)
            return row;
    return -1;
}

wxPoint RowPoint(ReportListCtrl& list, int row)
{
    wxRect rect;
    list.GetItemRect(row, rect, ReportListCtrl::LABEL);
    return list.ClientToScreen(rect.GetPosition() + wxPoint(4, rect.height / 2));
}

// A search the dialog sends at once, its two rows come back, and the second chosen with a real click.
void SearchAndChooseTheSecondRow(ScriptedPrompts& prompts, CRollout& panel)
{
    NetListCtrl& results = *panel.ResultList();
    prompts.dialogAnswers.push_back([](wxDialog& dialog) { PressButton(dialog, IDOK); });
    ClickOn(*panel.Button(CRollout::IDC_SEARCH));
    ASSERT_TRUE(PumpUntil([&] { return panel.m_pendingSearch.empty() && results.GetItemCount() == 2; }));
    wxUIActionSimulator sim;
    sim.MouseMove(RowPoint(results, 1));
    PumpPending();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return results.GetItemState(1, ReportListCtrl::SELECTED) != 0; }));
}

TEST_F(PanelWindow, UploadSavesSubmitsALibrarySave)
{
    testsupport::TempDir work;
    const std::filesystem::path group = PutLibrarySave(ShippedTexts(), DataFolder(), work.Path());
    Profile().WriteProfileString(PROFILE_SECTION, "NickName", "Kartmaster");
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    PumpPending();

    CGroupListCtrl& pc = *dlg.PcList();
    int groupRow = -1;
    for (int row = 0; row < pc.GetItemCount(); ++row)
        if (pc.GetItemText(row) == dlg.Text(TextKey::PSPMyStowbin))
            groupRow = row;
    ASSERT_GE(groupRow, 0);
    wxRect rect;
    ASSERT_TRUE(pc.GetItemRect(groupRow, rect, ReportListCtrl::LABEL));
    wxUIActionSimulator sim;
    sim.MouseMove(pc.ClientToScreen(rect.GetPosition() + wxPoint(4, rect.height / 2)));
    PumpPending();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return pc.GetItemState(groupRow, ReportListCtrl::SELECTED) != 0; }));

    ClickOn(*dlg.HoverButton(IDC_UPLOAD));
    ASSERT_TRUE(PumpUntil([&] { return RequestKinds().size() >= 3; }, std::chrono::seconds(20)))
        << testing::PrintToString(Messages());
    EXPECT_EQ(RequestKinds(),
              (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::Submit, DbRequest::SignOut}));
    const std::vector<fakes::DbSubmission> taken = m_server.Submissions();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_NE(taken[0].document.find("<user>Kartmaster</user>"), std::string::npos);
    EXPECT_NE(taken[0].document.find("<title>Super Kart</title>"), std::string::npos);
    EXPECT_NE(taken[0].document.find("<mdname>KartSave.qdw</mdname>"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(group / "KartSave.qdw"),
              std::string(taken[0].data.begin(), taken[0].data.end()));
    EXPECT_EQ(Messages(), std::vector<std::string>{dlg.Text(TextKey::PSPUploadMayTakeSomeTime)});
}

} // namespace

namespace
{

// Upload saves with a save in the library but no row of the PC list selected: each press says so once and
// nothing reaches the server.
TEST_F(PanelWindow, UploadSavesWithNoSaveSelectedSaysSoOncePerPress)
{
    testsupport::TempDir work;
    PutLibrarySave(ShippedTexts(), DataFolder(), work.Path());
    Profile().WriteProfileString(PROFILE_SECTION, "NickName", "Kartmaster");
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    ASSERT_GE(RowOf(pc, dlg.Text(TextKey::PSPMyStowbin)), 0);
    ASSERT_LT(pc.GetNextItem(-1, ReportListCtrl::SELECTED), 0);

    for (size_t press = 1; press <= 2; ++press)
    {
        SCOPED_TRACE(press);
        ClickOn(*dlg.HoverButton(IDC_UPLOAD));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() >= press; }))
            << "no box after the press";
        PumpPending();
        ASSERT_EQ(m_prompts.messages.size(), press) << testing::PrintToString(Messages());
        const ScriptedPrompts::Shown& box = m_prompts.messages.back();
        EXPECT_EQ(box.text, dlg.Text(TextKey::NoSavesSelected));
        EXPECT_EQ(box.caption, dlg.MessageCaption());
        EXPECT_EQ(box.icon, MessageIcon::Information);
        EXPECT_EQ(RequestKinds(), std::vector<DbRequest>{});
        EXPECT_FALSE(dlg.Online().m_panelOpen);
    }
}

TEST_F(PanelWindow, LibrarySaveDroppedOnTheResultListIsSubmitted)
{
    testsupport::TempDir work;
    PutLibrarySave(ShippedTexts(), DataFolder(), work.Path());
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CGroupListCtrl& pc = *dlg.PcList();
    const int groupRow = RowOf(pc, dlg.Text(TextKey::PSPMyStowbin));
    ASSERT_GE(groupRow, 0);
    NetListCtrl& results = *dlg.Rollout()->ResultList();
    const wxPoint start = RowPoint(pc, groupRow);
    const wxPoint end =
        results.GetScreenPosition() + wxPoint(results.GetSize().x / 2, results.GetSize().y / 2);
    auto drag = [&] { DragPointer(start, end); };

    // Without a nickname the user is asked for one first.
    m_prompts.dialogAnswers.push_back([](wxDialog& dialog) { PressButton(dialog, IDCANCEL); });
    drag();
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty(); }));
    EXPECT_EQ(Messages(), std::vector<std::string>{dlg.Text(TextKey::EnterNickName)});
    EXPECT_TRUE(m_server.Submissions().empty());

    dlg.SetNickNameForTesting("Kartmaster");
    m_prompts.messages.clear();
    drag();
    ASSERT_TRUE(PumpUntil([&] { return m_server.Submissions().size() == 1; }, std::chrono::seconds(20)))
        << testing::PrintToString(Messages());
    // The status row gave way to the summary rows; the panel stays signed in.
    ASSERT_TRUE(PumpUntil([&] { return results.GetItemCount() == 2; }));
    EXPECT_EQ(results.GetItemText(0), dlg.Text(TextKey::PSPSubmittedSaves));
    EXPECT_EQ(results.GetItemText(1), dlg.Text(TextKey::PSPUserSubmittedSaves));
    EXPECT_TRUE(dlg.Rollout()->Session().SignedIn());
}

} // namespace

// The tray's Open (no tray menu of this edition carries it, so it is sent): everything hidden comes back,
// the open panel with the skinned scroll bars of its lists.
TEST_F(PanelWindow, TrayOpenShowsTheWindowAndTheOpenPanelWithEveryScrollBar)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();
    std::vector<ReportListCtrl*> lists = {dlg.PcList(),   dlg.DeviceList(),    dlg.DetailList(),
                                          dlg.DescList(), panel->ResultList(), panel->StatusList()};
    for (ReportListCtrl* list : lists)
        ASSERT_TRUE(list->m_scrollBar.HasWindow());
    // Hidden as the exit hides them: the window, every skinned scroll bar and the panel.
    dlg.Hide();
    panel->Hide();
    for (ReportListCtrl* list : lists)
        list->m_scrollBar.Hide();

    dlg.SendCommand(ID_TRAY_OPEN);
    PumpPending();
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_TRUE(panel->IsShown());
    for (size_t i = 0; i < lists.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lists[i]->m_scrollBar.IsShown());
    }
}

TEST_F(PanelWindow, TrayCloseCancelsAnOpenSearchDialogBeforeTheProgramEnds)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();

    bool cancelledBeforeTheEnd = false;
    m_prompts.dialogAnswers.push_back(
        [&](wxDialog& dialog)
        {
            EXPECT_TRUE(panel->SearchDialogOpen());
            dialog.Bind(
                wxEVT_BUTTON,
                [&](wxCommandEvent& e)
                {
                    cancelledBeforeTheEnd = m_exitCodes.empty();
                    e.Skip();
                },
                IDCANCEL);
            // The user picks Close from the tray icon's menu while the dialog is open.
            dlg.SendCommand(ID_TRAY_CLOSE);
            EXPECT_EQ(dialog.GetReturnCode(), IDCANCEL);
        });
    ClickOn(*panel->Button(CRollout::IDC_SEARCH));
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty() && !m_exitCodes.empty(); }));
    PumpPending();
    EXPECT_TRUE(cancelledBeforeTheEnd);
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_FALSE(panel->SearchDialogOpen());
    // Cancelled: nothing was searched.
    EXPECT_TRUE(panel->m_pendingSearch.empty());
    EXPECT_EQ(RequestKinds(), std::vector<DbRequest>{DbRequest::SignIn});
}

// The real dialogs under the window manager: the panel lies behind the main window, and what it opens
// must not.
TEST_F(PanelWindow, TheSearchDialogAndTheMessageItRaisesOpenAboveTheMainWindow)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();
    dlg.SetPrompts(nullptr);
    const std::string caption = dlg.MessageCaption();
    const unsigned long main = testsupport::ClientWindowId(dlg);
    // The window manager restacks a moment after a window is mapped: each check waits for it, bounded.
    const auto settled = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(2); };

    bool searchSeen = false;
    bool searchAbove = false;
    bool messageSeen = false;
    bool messageAbove = false;
    std::unique_ptr<testsupport::Poller> messagePoll;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    testsupport::Poller searchPoll(
        [&]
        {
            CNetSearchDlg* search = nullptr;
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<CNetSearchDlg*>(w); d && d->IsModal())
                    search = d;
            if (!search || !testsupport::IsMappedOnDisplay(*search))
                return std::chrono::steady_clock::now() > deadline;
            if (!searchSeen)
            {
                searchSeen = true;
                deadline = settled();
            }
            searchAbove = testsupport::StackedAbove(*search, dlg);
            if (!searchAbove && std::chrono::steady_clock::now() < deadline)
                return false;
            // A date that does not read as one: OK answers with a message box.
            dynamic_cast<wxCheckBox*>(search->FindWindow(CNetSearchDlg::IDC_ADVANCED))->SetValue(true);
            dynamic_cast<wxTextCtrl*>(search->FindWindow(CNetSearchDlg::IDC_DATE))->ChangeValue("no date");
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            messagePoll = std::make_unique<testsupport::Poller>(
                [&, search]
                {
                    GtkWidget* box = testsupport::ToolkitWindowTitled(caption);
                    if (!box)
                    {
                        if (std::chrono::steady_clock::now() < deadline)
                            return false;
                        search->EndModal(IDCANCEL);
                        return true;
                    }
                    if (!messageSeen)
                    {
                        messageSeen = true;
                        deadline = settled();
                    }
                    const unsigned long id = testsupport::ClientWindowId(box);
                    messageAbove = testsupport::StackedAbove(id, main) &&
                                   testsupport::StackedAbove(id, testsupport::ClientWindowId(*search));
                    if (!messageAbove && std::chrono::steady_clock::now() < deadline)
                        return false;
                    testsupport::RespondToDialog(box, testsupport::RESPONSE_OK);
                    search->CallAfter([search] { search->EndModal(IDCANCEL); });
                    return true;
                });
            PressButton(*search, IDOK);
            return true;
        });
    ClickOn(*panel->Button(CRollout::IDC_SEARCH));
    ASSERT_TRUE(PumpUntil([&]
                          { return !panel->SearchDialogOpen() && messagePoll && !messagePoll->IsRunning(); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(searchSeen);
    EXPECT_TRUE(searchAbove);
    EXPECT_TRUE(messageSeen);
    EXPECT_TRUE(messageAbove);
    EXPECT_EQ(RequestKinds(), std::vector<DbRequest>{DbRequest::SignIn});
}

// The search dialog comes up centred across the window and its panel, below the window's middle, as far
// down as the work area lets it lie whole: on a low screen its buttons would be below the edge. It keeps
// that place from the window wherever the window manager has moved the window (left or down: a move to the
// right makes the window step aside to keep the open panel on the screen).
TEST_F(PanelWindow, TheSearchDialogLiesOnTheWorkAreaFromWhereverTheWindowIs)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();
    m_prompts.showDialogs = true;
    const wxRect area = testsupport::WorkAreaOnDisplay();
    const wxPoint beside(panel->m_openOffset.first, panel->m_openOffset.second);
    // As wide as the window and its open panel together.
    const int across = dlg.GetClientSize().x + panel->GetSize().x;
    struct Case
    {
        const char* name;
        wxPoint by;
    };
    const Case cases[] = {{"the window at its start place", {0, 0}},
                          {"the window moved left", {-40, 0}},
                          {"the window moved down", {0, 70}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.by != wxPoint(0, 0))
        {
            const wxPoint moved = testsupport::ClientOriginOnDisplay(dlg) + c.by;
            testsupport::MoveThroughWindowManager(dlg, moved);
            ASSERT_TRUE(PumpUntil(
                [&]
                {
                    return testsupport::ClientOriginOnDisplay(dlg) == moved &&
                           testsupport::ClientOriginOnDisplay(*panel) == moved + beside;
                },
                std::chrono::seconds(3)))
                << DescribePlaces(dlg, *panel);
        }
        const wxPoint window = testsupport::ClientOriginOnDisplay(dlg);
        wxRect frame;
        bool placed = false;
        m_prompts.dialogAnswers.push_back(
            [&](wxDialog& search)
            {
                // Where the display has it once it has come to rest: it is placed again once framed.
                placed = PumpUntil(
                    [&]
                    {
                        frame = testsupport::FrameOnDisplay(search);
                        return area.Contains(frame) && frame.x - window.x == (across - frame.width) / 2;
                    },
                    std::chrono::seconds(3));
                PressButton(search, IDCANCEL);
            });
        ClickOn(*panel->Button(CRollout::IDC_SEARCH));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty() && !panel->SearchDialogOpen(); }));
        EXPECT_TRUE(placed) << "the dialog at " << testsupport::Describe(frame) << " on the work area "
                            << testsupport::Describe(area) << ", its left edge " << frame.x - window.x
                            << " right of the window's at " << At(window) << ", where it belongs "
                            << (across - frame.width) / 2;
    }
    EXPECT_EQ(RequestKinds(), std::vector<DbRequest>{DbRequest::SignIn});
}

TEST_F(PanelWindow, TheSearchDialogFitsItsTexts)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    m_prompts.dialogAnswers.push_back(
        [](wxDialog& dialog)
        {
            ExpectLaidOutForItsTexts(dialog);
            PressButton(dialog, IDCANCEL);
        });
    // Pressed outside a yield, so that the check can wait for the dialog on the display.
    PressButton(*dlg.Rollout(), CRollout::IDC_SEARCH);
    EXPECT_TRUE(
        PumpUntil([&] { return m_prompts.dialogAnswers.empty() && !dlg.Rollout()->SearchDialogOpen(); }));
}

// A user types the game name as soon as the search dialog comes up, without clicking a field, and presses
// Return: the name goes into Game name at every opening, whatever the last search ticked and wherever the
// window has gone since. Typed at once and typed once the dialog has been placed again for its frame.
TEST_F(PanelWindow, ANameTypedAsTheSearchDialogOpensIsSearchedFor)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout* panel = dlg.Rollout();
    struct Round
    {
        const char* name;
        wxPoint windowMovedBy;
        bool typedOnceAtRest;
        bool advanced;
        const char* typed;
    };
    const Round rounds[] = {
        {"the first opening", {0, 0}, false, false, "kart"},
        {"a search made with Advanced ticked", {0, 0}, false, true, "tennis"},
        {"the opening after the advanced search", {0, 0}, false, false, "golf"},
        {"typed once the dialog has come to rest", {0, 0}, true, false, "chess"},
        {"the window moved by the window manager", {-40, 30}, false, false, "darts"},
    };
    for (const Round& r : rounds)
    {
        SCOPED_TRACE(r.name);
        if (r.windowMovedBy != wxPoint(0, 0))
        {
            const wxPoint moved = testsupport::ClientOriginOnDisplay(dlg) + r.windowMovedBy;
            testsupport::MoveThroughWindowManager(dlg, moved);
            ASSERT_TRUE(PumpUntil([&] { return testsupport::ClientOriginOnDisplay(dlg) == moved; },
                                  std::chrono::seconds(3)))
                << DescribePlaces(dlg, *panel);
        }
        const size_t requests = m_server.Exchanges().size();
        std::string focused = "no control";
        ASSERT_NO_FATAL_FAILURE(SearchThroughTheDialog(
            *panel,
            [&](wxDialog& search)
            {
                if (r.typedOnceAtRest)
                {
                    EXPECT_TRUE(PumpUntil([&] { return search.GetSize() != search.GetClientSize(); },
                                          std::chrono::seconds(3)));
                }
                if (wxWindow* control = testsupport::FocusedControl(search))
                    focused = "control " + std::to_string(control->GetId());
                wxUIActionSimulator keys;
                keys.Text(r.typed);
                PumpPending();
                if (r.advanced)
                {
                    ClickOn(*search.FindWindow(CNetSearchDlg::IDC_ADVANCED));
                    ClickOn(*search.FindWindow(IDOK));
                }
                else
                    keys.Char(WXK_RETURN);
            }));
        ASSERT_EQ(m_server.Exchanges().size(), requests + 1) << "no search was sent";
        const std::string request = m_server.Exchanges().back().body;
        EXPECT_NE(request.find("<title>" + std::string(r.typed) + "</title>"), std::string::npos)
            << request << "\nwith the focus on " << focused << " as the keys came";
        EXPECT_EQ(request.find("<date>") != std::string::npos, r.advanced) << request;
    }
}

// The pointer on the Search button sets its face looping, on a tick that wakes the program 50 times a
// second; the dialog the click opens takes the pointer off the button before it can leave it. The face is
// at rest by the time the dialog is up, and however the dialog closes it stays so.
TEST_F(PanelWindow, TheSearchButtonsFaceComesToRestOnceTheSearchDialogCloses)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout& panel = *dlg.Rollout();
    struct Case
    {
        const char* name;
        std::function<void(wxDialog&)> close;
    };
    const Case cases[] = {
        {"Cancel", [](wxDialog& search) { ClickOn(*search.FindWindow(IDCANCEL)); }},
        {"Esc", [](wxDialog&) { wxUIActionSimulator().Char(WXK_ESCAPE); }},
        {"a search made", [](wxDialog& search) { ClickOn(*search.FindWindow(IDOK)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int modeWhileOpen = -1;
        ASSERT_NO_FATAL_FAILURE(SearchThroughTheDialog(panel,
                                                       [&](wxDialog& search)
                                                       {
                                                           modeWhileOpen = panel.m_searchButtonAnim.GetMode();
                                                           c.close(search);
                                                       }));
        EXPECT_NE(modeWhileOpen, CAnimatedImage::REVERSE_LOOP);
        EXPECT_TRUE(PumpUntil([&] { return panel.m_searchButtonAnim.GetMode() == CAnimatedImage::STOPPED; },
                              std::chrono::seconds(3)))
            << "the face still plays mode " << panel.m_searchButtonAnim.GetMode();
    }
}

// The panel is a window of its own beside the main window, which the window manager leaves alone when the
// window is minimised: the program takes it off the screen with the window and brings it back beside it.
namespace
{

bool OffTheScreen(wxWindow& window)
{
    return !testsupport::IsMappedOnDisplay(window);
}

// Off the display, and the program told so by the window manager.
bool Minimised(CMainDlg& dlg)
{
    return OffTheScreen(dlg) && dlg.IsIconized();
}

// Back on the display, and the program told so.
bool Restored(CMainDlg& dlg)
{
    return testsupport::IsMappedOnDisplay(dlg) && !dlg.IsIconized() && dlg.WindowShown();
}

// The panel on the display at its open place beside the window.
bool OpenBesideTheWindow(CMainDlg& dlg, CRollout& panel)
{
    const wxPoint open(panel.m_openOffset.first, panel.m_openOffset.second);
    return testsupport::IsMappedOnDisplay(panel) &&
           testsupport::ClientOriginOnDisplay(panel) == testsupport::ClientOriginOnDisplay(dlg) + open;
}

// Waits, dispatching nothing, until the display has the window off the screen: the window manager's unmap
// done before the program hears of it.
bool WaitUntilOffTheDisplay(wxWindow& window)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!OffTheScreen(window))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits until the panel is on the display at its open place beside the window; says where both are if not.
testing::AssertionResult ComesOpenBesideTheWindow(CMainDlg& dlg, CRollout& panel)
{
    if (PumpUntil([&] { return OpenBesideTheWindow(dlg, panel); }, std::chrono::seconds(3)))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << DescribePlaces(dlg, panel) << (testsupport::IsMappedOnDisplay(panel) ? "" : ", not shown");
}

} // namespace

TEST_F(PanelWindow, EveryMinimiseTakesTheOpenPanelAlongAndEveryRestoreBringsItBackBesideTheWindow)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout& panel = *dlg.Rollout();
    ASSERT_TRUE(ComesOpenBesideTheWindow(dlg, panel));

    using Act = std::function<void()>;
    const Act minimiseButton = [&] { ClickOn(*dlg.HoverButton(IDC_MINIMIZE)); };
    const Act fileMinimise = [&]
    {
        m_prompts.menuAnswers.push_back(WxCommandId(ID_MENU_MINIMIZE));
        ClickOn(*dlg.HoverButton(IDC_FILE));
    };
    // The commands the tray menu's items carry, and the icon's double click.
    const Act trayMinimise = [&] { dlg.SendCommand(ID_TRAY_MINIMIZE); };
    const Act trayRestore = [&] { dlg.SendCommand(ID_TRAY_RESTORE); };
    const Act trayDoubleClick = [&] { dlg.OnTrayNotify(ID_TRAY_MENU, TRAY_LEFT_DOUBLE_CLICK); };
    const Act managerMinimise = [&] { testsupport::MinimiseThroughWindowManager(dlg); };
    const Act managerRestore = [&] { testsupport::RestoreThroughWindowManager(dlg); };
    struct Case
    {
        const char* name;
        Act minimise;
        Act restore;
    };
    const Case cases[] = {
        {"the minimise button, then the tray's Restore", minimiseButton, trayRestore},
        {"File > Minimise, then a double click on the tray icon", fileMinimise, trayDoubleClick},
        {"the tray's Minimise, then the window manager", trayMinimise, managerRestore},
        {"the window manager's minimise, then the tray's Restore", managerMinimise, trayRestore},
        {"the window manager both ways", managerMinimise, managerRestore},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.minimise();
        ASSERT_TRUE(PumpUntil([&] { return Minimised(dlg); }, std::chrono::seconds(5)))
            << "the window was not minimised";
        EXPECT_TRUE(PumpUntil([&] { return OffTheScreen(panel); }, std::chrono::seconds(3)))
            << "the panel stayed on the screen at "
            << testsupport::Describe(testsupport::FrameOnDisplay(panel));
        c.restore();
        ASSERT_TRUE(PumpUntil([&] { return Restored(dlg); }, std::chrono::seconds(5)))
            << "the window did not come back";
        EXPECT_TRUE(ComesOpenBesideTheWindow(dlg, panel));
    }
}

// A shut panel stays shut; a panel that was sliding ends its slide off the screen and comes back where the
// slide was going: minimised before the slide's first step, and through the window manager after each of its
// first steps, as the minimise comes and with the window manager's unmap done before the program hears of it.
// The toolkit sends a place given to the hidden panel at the next show only where it differs from the last it
// sent at a show: an earlier restore of the open panel beside the window at the same place hid the slide's
// steps from it.
TEST_F(PanelWindow, APanelComesBackFromAMinimiseAsItsSlideLeftIt)
{
    CMainDlg& dlg = Start();
    CRollout& panel = *dlg.Rollout();
    struct Case
    {
        const char* name;
        bool toggle;
        bool open;
    };
    const Case cases[] = {
        {"shut", false, false},
        {"sliding open", true, true},
        {"sliding shut", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The commands, not clicks, so that the minimise comes before the slide's first step.
        if (c.toggle)
        {
            dlg.SendCommand(IDC_ONLINE);
            ASSERT_NE(panel.m_slide.Running(), PanelSlide::Timer::None);
        }
        dlg.SendCommand(IDC_MINIMIZE);
        ASSERT_TRUE(PumpUntil([&] { return Minimised(dlg) && SlideDone(dlg); }, std::chrono::seconds(5)));
        EXPECT_EQ(dlg.Online().m_panelOpen, c.open);
        EXPECT_FALSE(panel.IsShown()) << "the slide showed the panel beside the minimised window";
        EXPECT_TRUE(OffTheScreen(panel));

        dlg.SendCommand(ID_TRAY_RESTORE);
        ASSERT_TRUE(PumpUntil([&] { return Restored(dlg); }, std::chrono::seconds(5)));
        if (c.open)
        {
            EXPECT_TRUE(ComesOpenBesideTheWindow(dlg, panel));
        }
        else
        {
            PumpPending();
            EXPECT_FALSE(panel.IsShown()) << "the shut panel came back";
            EXPECT_TRUE(OffTheScreen(panel));
        }
    }

    // Each slide starts from the panel at rest on the screen, with a press of Online saves or of the panel's
    // close button.
    for (const bool open : {true, false})
        for (const bool unmapFirst : {false, true})
            for (int steps = 1; steps <= 4; ++steps)
            {
                SCOPED_TRACE(std::string(open ? "sliding open" : "sliding shut") + ", minimised after step " +
                             std::to_string(steps) +
                             (unmapFirst ? ", unmapped before the program hears" : ""));
                if (!open)
                {
                    dlg.SendCommand(IDC_ONLINE);
                    ASSERT_TRUE(PumpUntil([&] { return dlg.Online().m_panelOpen && SlideDone(dlg); }));
                }
                // The click is dispatched a round at a time with the slide it starts: one yield can run the
                // whole slide on a loaded machine, and the step would pass unseen.
                wxWindow& button = open
                                       ? static_cast<wxWindow&>(*dlg.HoverButton(IDC_ONLINE))
                                       : static_cast<wxWindow&>(*panel.Button(CRollout::IDC_CLOSE_DOWNLOADS));
                wxUIActionSimulator sim;
                sim.MouseMove(button.GetScreenPosition() + button.GetSize() / 2);
                PumpPending();
                sim.MouseClick();
                ASSERT_TRUE(testsupport::PumpEachUntil([&] { return panel.m_slide.Count() >= steps; }))
                    << "the slide stood at step " << panel.m_slide.Count();
                const int made = panel.m_slide.Count();
                testsupport::MinimiseThroughWindowManager(dlg);
                if (unmapFirst)
                {
                    ASSERT_TRUE(WaitUntilOffTheDisplay(dlg));
                }
                ASSERT_TRUE(
                    PumpUntil([&] { return Minimised(dlg) && SlideDone(dlg); }, std::chrono::seconds(5)))
                    << "the window was not minimised";
                EXPECT_EQ(dlg.Online().m_panelOpen, open);
                EXPECT_TRUE(OffTheScreen(panel));

                testsupport::RestoreThroughWindowManager(dlg);
                ASSERT_TRUE(PumpUntil([&] { return Restored(dlg); }, std::chrono::seconds(5)))
                    << "the window did not come back";
                if (open)
                {
                    EXPECT_TRUE(ComesOpenBesideTheWindow(dlg, panel)) << ", minimised at step " << made;
                    dlg.SendCommand(IDC_ONLINE);
                    ASSERT_TRUE(PumpUntil([&] { return !panel.IsShown() && SlideDone(dlg); }));
                }
                else
                {
                    PumpPending();
                    EXPECT_FALSE(panel.IsShown()) << "the shut panel came back, minimised at step " << made;
                    EXPECT_TRUE(OffTheScreen(panel));
                }
            }

    // The open panel follows a window that the window manager moves while it is minimised, also back to where
    // it went the time before, having been moved away on the screen meanwhile.
    dlg.SendCommand(IDC_ONLINE);
    ASSERT_TRUE(PumpUntil([&] { return dlg.Online().m_panelOpen && SlideDone(dlg); }));
    const wxPoint open(panel.m_openOffset.first, panel.m_openOffset.second);
    const wxPoint start = testsupport::ClientOriginOnDisplay(dlg);
    const wxPoint away = start + wxPoint(-30, 20);
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE("open, the window moved to " + At(away) + " while minimised, round " +
                     std::to_string(round));
        testsupport::MinimiseThroughWindowManager(dlg);
        ASSERT_TRUE(PumpUntil([&] { return Minimised(dlg); }, std::chrono::seconds(5)))
            << "the window was not minimised";
        testsupport::MoveThroughWindowManager(dlg, away);
        ASSERT_TRUE(PumpUntil([&] { return panel.GetPosition() == away + open; }, std::chrono::seconds(3)))
            << "the program did not hear of the move";
        EXPECT_TRUE(OffTheScreen(panel));
        testsupport::RestoreThroughWindowManager(dlg);
        ASSERT_TRUE(PumpUntil([&] { return Restored(dlg); }, std::chrono::seconds(5)))
            << "the window did not come back";
        EXPECT_TRUE(ComesOpenBesideTheWindow(dlg, panel));
        testsupport::MoveThroughWindowManager(dlg, start);
        EXPECT_TRUE(PumpUntil([&] { return testsupport::ClientOriginOnDisplay(dlg) == start; },
                              std::chrono::seconds(3)));
        EXPECT_TRUE(ComesOpenBesideTheWindow(dlg, panel));
    }
}

// The tray's Open leaves a minimised window minimised, and its open panel off the screen with it.
TEST_F(PanelWindow, TheTraysOpenLeavesTheMinimisedWindowsPanelOffTheScreen)
{
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout& panel = *dlg.Rollout();
    dlg.SendCommand(ID_TRAY_MINIMIZE);
    ASSERT_TRUE(PumpUntil([&] { return Minimised(dlg); }, std::chrono::seconds(5)));

    dlg.SendCommand(ID_TRAY_OPEN);
    PumpPending();
    EXPECT_TRUE(Minimised(dlg));
    EXPECT_FALSE(panel.IsShown()) << "the panel is shown beside the minimised window";
    EXPECT_TRUE(OffTheScreen(panel));

    dlg.SendCommand(ID_TRAY_RESTORE);
    ASSERT_TRUE(PumpUntil([&] { return Restored(dlg); }, std::chrono::seconds(5)));
    EXPECT_TRUE(ComesOpenBesideTheWindow(dlg, panel));
}

namespace
{

// Settings as a sign-in opens it, answered as a user who types the account the moment it comes up, without
// clicking a field: the address, Tab, the password, Return. Where the toolkit does not select a field's text
// as Tab brings the keys to it, the user selects the old password first (Ctrl+A). `shown` gets what E-mail
// held as it opened, and `focused` the control that had the keyboard as the keys came.
std::function<void(wxDialog&)> TypeTheAccount(const std::string& email, const std::string& password,
                                              std::string& shown, std::string& focused)
{
    return [email, password, &shown, &focused](wxDialog& settings)
    {
        const bool selectOnFocus =
            testsupport::ScopedToolkitSetting::Value(testsupport::ENTRY_SELECT_ON_FOCUS);
        EXPECT_TRUE(PumpUntil([&] { return settings.IsActive(); }, std::chrono::seconds(3)));
        shown = dynamic_cast<wxTextCtrl&>(*settings.FindWindow(CUserConfigDlg::IDC_EMAIL))
                    .GetValue()
                    .utf8_string();
        wxWindow* control = testsupport::FocusedControl(settings);
        focused = control ? "control " + std::to_string(control->GetId()) : "no control";
        wxUIActionSimulator keys;
        keys.Text(email.c_str());
        keys.Char(WXK_TAB);
        if (!selectOnFocus)
            keys.Char('a', wxMOD_CONTROL);
        keys.Text(password.c_str());
        keys.Char(WXK_RETURN);
    };
}

} // namespace

// With the account never confirmed, Online saves asks for it in Settings. The address typed as Settings opens
// goes into E-mail, replacing the one shown, also where the toolkit does not select a field's text as it
// takes the focus; Settings comes again, showing the address typed, after one the database rejects and after
// one that OK refuses without asking it, and the right account typed the same way signs in and opens the
// panel.
TEST_F(PanelWindow, AnAccountTypedAsTheSignInsSettingsOpenSignsIn)
{
    const std::string unknown = "nobody@example.test";
    struct Case
    {
        const char* name;
        bool selectOnFocus;
        std::string firstTyped;
        TextKey said;           // between the two openings
        std::string shownAgain; // in E-mail as Settings comes again
        std::vector<DbRequest> requests;
    };
    const Case cases[] = {
        {"an address the database does not know",
         true,
         unknown,
         TextKey::PasswordFailure,
         unknown,
         {DbRequest::SignIn, DbRequest::SignIn}},
        {"no address at all, so that OK applies nothing",
         true,
         "nobody",
         TextKey::InvalidEmail,
         "nobody",
         {DbRequest::SignIn}},
        {"an address the database does not know, the toolkit's select-on-focus off",
         false,
         unknown,
         TextKey::PasswordFailure,
         unknown,
         {DbRequest::SignIn, DbRequest::SignIn}},
        {"no address at all, select-on-focus off",
         false,
         "nobody",
         TextKey::InvalidEmail,
         "nobody",
         {DbRequest::SignIn}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const testsupport::ScopedToolkitSetting selectOnFocus(testsupport::ENTRY_SELECT_ON_FOCUS,
                                                              c.selectOnFocus);
        Stop();
        Profile().WriteProfileString(PROFILE_SECTION, "EMail", EMAIL);
        Profile().WriteProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 0);
        CMainDlg& dlg = Start();
        ASSERT_TRUE(m_exitCodes.empty());
        const size_t before = m_server.Exchanges().size();
        m_prompts.messages.clear();
        m_prompts.showDialogs = true;
        std::string firstShown, firstFocused, secondShown, secondFocused;
        m_prompts.dialogAnswers.push_back(
            TypeTheAccount(c.firstTyped, "wrongpass", firstShown, firstFocused));
        m_prompts.dialogAnswers.push_back(TypeTheAccount(EMAIL, PASSWORD, secondShown, secondFocused));
        dlg.Raise();
        PumpPending();
        ClickOn(*dlg.HoverButton(IDC_ONLINE));
        ASSERT_TRUE(PumpUntil(
            [&] { return m_prompts.dialogAnswers.empty() && dlg.Online().m_panelOpen && SlideDone(dlg); },
            std::chrono::seconds(20)))
            << "sign-ins sent: " << m_server.Exchanges().size() - before
            << "; the keys came with the focus on " << firstFocused << ", then on " << secondFocused << "; "
            << testing::PrintToString(Messages());
        EXPECT_EQ(firstShown, EMAIL);
        EXPECT_EQ(secondShown, c.shownAgain);
        EXPECT_EQ(Messages(), std::vector<std::string>{dlg.Text(c.said)});
        const std::vector<DbRequest> kinds = RequestKinds();
        ASSERT_EQ(std::vector<DbRequest>(kinds.begin() + static_cast<long>(before), kinds.end()), c.requests);
        const std::vector<fakes::DbExchange> exchanges = m_server.Exchanges();
        EXPECT_NE(exchanges.back().body.find("<user>" + std::string(EMAIL) + "</user>"), std::string::npos)
            << exchanges.back().body;
        if (c.requests.size() == 2)
        {
            EXPECT_NE(exchanges[before].body.find("<user>" + unknown + "</user>"), std::string::npos);
        }
        EXPECT_TRUE(dlg.Rollout()->Session().SignedIn());
    }
}

// Download before any search: the list holds only the notice that the database is ready, and no row of it
// stands for a save. Each press says to choose the saves and asks nothing of the server; after a search the
// chosen save downloads.
TEST_F(PanelWindow, DownloadBeforeAnySearchSaysToChooseTheSavesOncePerPress)
{
    testsupport::TempDir work;
    const std::string container = PackedWiiSave(work.Path());
    ASSERT_FALSE(container.empty());
    m_server.AddSave({201, "Super Kart", "Cup 1", "All gold", "2008-03-01T10:00:00", "cup1.qdw",
                      std::vector<uint8_t>(container.begin(), container.end())});
    CMainDlg& dlg = Start();
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout& panel = *dlg.Rollout();
    NetListCtrl& results = *panel.ResultList();
    ASSERT_EQ(results.GetItemCount(), 1);
    ASSERT_EQ(results.GetItemText(0), dlg.Text(TextKey::GameMediaDatabaseReady));
    ASSERT_EQ(results.GetSelectedCount(), 0);

    for (size_t press = 1; press <= 2; ++press)
    {
        SCOPED_TRACE(press);
        ClickOn(*panel.Button(CRollout::IDC_DOWNLOAD));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() >= press; }, std::chrono::seconds(3)))
            << "no box after the press";
        PumpPending();
        ASSERT_EQ(m_prompts.messages.size(), press) << testing::PrintToString(Messages());
        const ScriptedPrompts::Shown& box = m_prompts.messages.back();
        EXPECT_EQ(box.text, dlg.Text(TextKey::PSPSelectFilesFromServer));
        EXPECT_EQ(box.caption, dlg.MessageCaption());
        EXPECT_EQ(box.icon, MessageIcon::Information);
        EXPECT_EQ(RequestKinds(), std::vector<DbRequest>{DbRequest::SignIn});
    }

    // After a search, the save row chosen and Download pressed, the save arrives in the library.
    ASSERT_NO_FATAL_FAILURE(SearchAndChooseTheSecondRow(m_prompts, panel));
    ClickOn(*panel.Button(CRollout::IDC_DOWNLOAD));
    const std::filesystem::path arrived =
        DataFolder() / "Saves" / dlg.Text(TextKey::PSPMyStowbin) / "cup1.qdw";
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(arrived); }, std::chrono::seconds(10)))
        << testing::PrintToString(Messages());
    EXPECT_EQ(testsupport::ReadFile(arrived), container);
    EXPECT_EQ(RequestKinds(),
              (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::Search, DbRequest::Save}));
    // Only the two presses before the search asked for a choice.
    int asked = 0;
    for (const std::string& text : Messages())
        asked += text == dlg.Text(TextKey::PSPSelectFilesFromServer);
    EXPECT_EQ(asked, 2) << testing::PrintToString(Messages());
}

namespace
{

// A transfer's progress window as the display has it while a box the transfer raised is up.
struct TransferWindowSeen
{
    bool answered = false;
    bool placed = false;
    std::string where;
};

// The shown progress window whose title starts with `caption`, or null.
wxDialog* ShownProgressWindow(const std::string& caption)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w);
            d && d->IsShown() && d->GetTitle().utf8_string().rfind(caption, 0) == 0)
            return d;
    return nullptr;
}

// Answers the program's message boxes (titled `boxCaption`) as they come, with OK. The first that comes
// while the progress window is shown is answered with `response` once the window manager has that window
// above the main window (and the open panel) and centred on the main window, or after a generous wait.
std::unique_ptr<testsupport::Poller> WatchTransferWindow(CMainDlg& dlg, wxWindow* openPanel,
                                                         const std::string& boxCaption,
                                                         const std::string& progressCaption, int response,
                                                         TransferWindowSeen& seen)
{
    auto deadline = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return std::make_unique<testsupport::Poller>(
        [&dlg, openPanel, boxCaption, progressCaption, response, &seen, deadline]
        {
            GtkWidget* box = testsupport::ToolkitDialogTitled(boxCaption);
            if (!box)
                return false;
            wxDialog* progress = ShownProgressWindow(progressCaption);
            if (!progress || seen.answered)
            {
                testsupport::RespondToDialog(box, testsupport::RESPONSE_OK);
                return false;
            }
            if (!*deadline)
                *deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            const wxRect frame = testsupport::FrameOnDisplay(*progress);
            const wxRect owner(testsupport::ClientOriginOnDisplay(dlg), dlg.GetClientSize());
            const wxRect centred = wxRect(frame.GetSize()).CentreIn(owner);
            const bool aboveWindow = testsupport::StackedAbove(*progress, dlg);
            const bool abovePanel = !openPanel || testsupport::StackedAbove(*progress, *openPanel);
            seen.placed =
                testsupport::IsMappedOnDisplay(*progress) && aboveWindow && abovePanel && frame == centred;
            seen.where = "the progress window at " + testsupport::Describe(frame) +
                         ", centred on the main window at " + testsupport::Describe(centred) +
                         "; above the main window: " + (aboveWindow ? "yes" : "no") +
                         (openPanel ? std::string(", above the panel: ") + (abovePanel ? "yes" : "no") : "");
            if (!seen.placed && std::chrono::steady_clock::now() < **deadline)
                return false;
            seen.answered = true;
            testsupport::RespondToDialog(box, response);
            return false;
        });
}

// A download that asks whether to replace the save it brings: its progress window stays above the main
// window, which lies above the panel, and centred on it while the question is up; the question brings the
// main window up, and nothing of the progress window is hidden under it.
TEST_F(PanelWindow, TheDownloadsProgressWindowStaysAboveTheMainWindowCentredOnIt)
{
    m_server.AddSave({201, "Super Kart", "Cup 1", "All gold", "2008-03-01T10:00:00", "cup1.qdw",
                      std::vector<uint8_t>(3000, 'n')});
    CMainDlg& dlg = Start();
    const std::filesystem::path old = DataFolder() / "Saves" / dlg.Text(TextKey::PSPMyStowbin) / "cup1.qdw";
    ASSERT_TRUE(std::filesystem::is_directory(old.parent_path()));
    testsupport::WriteFile(old, "the old save");
    ASSERT_NO_FATAL_FAILURE(OpenPanel(dlg));
    CRollout& panel = *dlg.Rollout();
    ASSERT_NO_FATAL_FAILURE(SearchAndChooseTheSecondRow(m_prompts, panel));

    dlg.SetPrompts(nullptr);
    const std::string caption = dlg.Text(TextKey::DownloadingSaves);
    constexpr int RESPONSE_NO = -9;
    TransferWindowSeen seen;
    const auto watch = WatchTransferWindow(dlg, &panel, dlg.MessageCaption(), caption, RESPONSE_NO, seen);
    ClickOn(*panel.Button(CRollout::IDC_DOWNLOAD));
    ASSERT_TRUE(
        PumpUntil([&] { return seen.answered && !ShownProgressWindow(caption); }, std::chrono::seconds(30)))
        << "no question came while the progress window was shown";
    EXPECT_TRUE(seen.placed) << seen.where;
    EXPECT_EQ(testsupport::ReadFile(old), "the old save") << "the question was answered No";
}

// A submission the server refuses, from a window the window manager has moved off the screen's centre: the
// upload's progress window is centred on the main window and above it while the failure is told.
TEST_F(PanelWindow, TheUploadsProgressWindowStaysAboveTheMainWindowCentredOnIt)
{
    testsupport::TempDir work;
    PutLibrarySave(ShippedTexts(), DataFolder(), work.Path());
    Profile().WriteProfileString(PROFILE_SECTION, "NickName", "Kartmaster");
    m_server.FailNext(DbRequest::Submit, 3001, std::string("refused"));
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    const wxPoint moved = testsupport::WorkAreaOnDisplay().GetPosition() + wxPoint(12, 16);
    testsupport::MoveThroughWindowManager(dlg, moved);
    ASSERT_TRUE(PumpUntil([&] { return testsupport::ClientOriginOnDisplay(dlg) == moved; }));
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    const int groupRow = RowOf(pc, dlg.Text(TextKey::PSPMyStowbin));
    ASSERT_GE(groupRow, 0);
    wxUIActionSimulator sim;
    sim.MouseMove(RowPoint(pc, groupRow));
    PumpPending();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return pc.GetItemState(groupRow, ReportListCtrl::SELECTED) != 0; }));

    dlg.SetPrompts(nullptr);
    const std::string caption = dlg.Text(TextKey::UploadingSaves);
    TransferWindowSeen seen;
    const auto watch =
        WatchTransferWindow(dlg, nullptr, dlg.MessageCaption(), caption, testsupport::RESPONSE_OK, seen);
    ClickOn(*dlg.HoverButton(IDC_UPLOAD));
    ASSERT_TRUE(PumpUntil(
        [&] { return seen.answered && !ShownProgressWindow(caption) && RequestKinds().size() >= 3; },
        std::chrono::seconds(30)))
        << "no message came while the progress window was shown";
    EXPECT_TRUE(seen.placed) << seen.where;
    EXPECT_EQ(RequestKinds(),
              (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::Submit, DbRequest::SignOut}));
}

} // namespace
