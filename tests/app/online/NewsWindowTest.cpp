#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/imagpng.h>
#include <wx/uiaction.h>

#include "GdrDbClientApp/client/FeedPoller.h"
#include "app/shell/CommandIds.h"
#include "app/shell/SmallDialogs.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/fakes/http/HttpServer.h"
#include "tests/support/Desktop.h"

namespace
{

std::string Feed(const std::string& channel, const std::string& item)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + channel +
           "</title><item><title>" + item + "</title></item></channel></rss>";
}

platform::com::ComPtr<IRSS> RealFeed()
{
    platform::com::ComPtr<IRSS> feed;
    platform::com::CreateObject<CRSS>(nullptr, IRSS::Iid, feed.PutVoid());
    return feed;
}

// The window's pixels in a rectangle of its client area, as the display shows them, read by a separate
// client of the display (the toolkit's own screen reads can hand back an earlier picture).
wxImage Capture(wxWindow& window, const wxRect& client, const std::filesystem::path& file)
{
    window.Update();
    PumpPending();
    const wxPoint origin = window.ClientToScreen(client.GetPosition());
    const std::string command = "import -silent -window root -crop " + std::to_string(client.GetWidth()) +
                                "x" + std::to_string(client.GetHeight()) + "+" + std::to_string(origin.x) +
                                "+" + std::to_string(origin.y) + " +repage png:'" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    return wxImage(wxString(file.string()), wxBITMAP_TYPE_PNG);
}

bool SameImage(const wxImage& a, const wxImage& b)
{
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

std::string ShownPage(CMainDlg& dlg)
{
    return dlg.News().m_browser ? dlg.News().m_browser->CurrentURL() : std::string();
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class NewsWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        CMainDlg::SetFeedFactoryForTesting(&RealFeed);
        CopyShippedData();
        m_server.Route(
            "GET", "/news.rss",
            fakes::Reply{200, {{"Content-Type", "application/rss+xml"}}, Feed("Galdric News", "Ticker")});
        m_server.Route(
            "GET", "/other.rss",
            fakes::Reply{200, {{"Content-Type", "application/rss+xml"}}, Feed("Other", "Second feed")});
    }

    // The shipped skin with its feed (and, when given, its start page) somewhere else.
    void EditSkin(const std::string& feed, const std::string& startPage = "LocalPage.html")
    {
        const auto path = DataFolder() / "LiteData.xml";
        std::string skin = testsupport::ReadFile(path);
        auto replace = [&](const std::string& from, const std::string& to)
        {
            const size_t at = skin.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            skin.replace(at, from.size(), to);
        };
        replace("<RSS_URL>LiteData/News.rss</RSS_URL>", "<RSS_URL>" + feed + "</RSS_URL>");
        replace("<BANNER_URL>LocalPage.html</BANNER_URL>", "<BANNER_URL>" + startPage + "</BANNER_URL>");
        testsupport::WriteFile(path, skin);
    }

    // As Start(), but back as soon as the dialog's start-up returns, before any event is handled.
    CMainDlg& StartWithoutEvents()
    {
        std::filesystem::current_path(DataFolder());
        m_app = std::make_unique<CMainApp>();
        EXPECT_TRUE(m_app->StartComServer());
        m_app->LoadSettings();
        m_dlg = new CMainDlg();
        m_app->m_mainWnd = m_dlg;
        m_dlg->SetPrompts(&m_prompts);
        m_dlg->DoModal();
        return *m_dlg;
    }

    // Once the ticker runs its text, the window stands at the top of the screen (the band lies at its foot,
    // below a 768-pixel screen's end elsewhere) and the text has come `room` pixels in from the band's right
    // (the skin's Width); the band, in the window's client area.
    void BandAtTheTop(CMainDlg& dlg, int room, wxRect& band)
    {
        ASSERT_TRUE(
            PumpUntil([&] { return dlg.News().m_feed->TickerText() == "Galdric News -- Ticker -- "; }));
        dlg.Move(0, 0);
        ASSERT_TRUE(PumpUntil([&] { return dlg.GetScreenPosition() == wxPoint(0, 0); }))
            << dlg.GetScreenPosition().x << "," << dlg.GetScreenPosition().y;
        const TickerMetrics& ticker = dlg.News().m_feed->Metrics();
        ASSERT_TRUE(PumpUntil([&] { return ticker.ready && ticker.left < dlg.GetClientSize().x - room; }));
        band = wxRect(0, ticker.top, dlg.GetClientSize().x, ticker.bottom - ticker.top);
    }

    fakes::HttpServer m_server;
};

} // namespace

TEST_F(NewsWindow, TheNewsAreaStartsOnlyAfterTheWindowsFirstPaint)
{
    EditSkin(m_server.Url("/news.rss"));
    CMainDlg& dlg = StartWithoutEvents();
    // Shared with the handler, which outlives the test's frame until the dialog is gone.
    struct Seen
    {
        int paints = 0;
        bool browserAtFirstPaint = true;
    };
    auto seen = std::make_shared<Seen>();
    dlg.Bind(wxEVT_PAINT,
             [seen, d = &dlg](wxPaintEvent& e)
             {
                 e.Skip();
                 if (seen->paints++ == 0)
                     seen->browserAtFirstPaint = d->News().m_browser != nullptr;
             });
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_EQ(dlg.News().m_browser, nullptr);
    EXPECT_EQ(dlg.News().m_feed, nullptr);

    ASSERT_TRUE(PumpUntil([&] { return EndsWith(ShownPage(dlg), "/LocalPage.html"); })) << ShownPage(dlg);
    EXPECT_GT(seen->paints, 0);
    EXPECT_FALSE(seen->browserAtFirstPaint);
    EXPECT_TRUE(dlg.News().m_reachabilityTimer.IsRunning());
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(NewsWindow, TheNewsAreaStartsInAWindowThatIsNeverShown)
{
    EditSkin(m_server.Url("/news.rss"));
    CMainDlg& dlg = StartWithoutEvents();
    dlg.Hide();

    ASSERT_TRUE(PumpUntil([&] { return EndsWith(ShownPage(dlg), "/LocalPage.html"); })) << ShownPage(dlg);
    EXPECT_FALSE(dlg.IsShown());
    EXPECT_TRUE(dlg.News().m_reachabilityTimer.IsRunning());
    EXPECT_TRUE(dlg.News().m_feed->Connected());
}

TEST_F(NewsWindow, AnExitBeforeTheFirstPaintNeverStartsTheNewsArea)
{
    EditSkin(m_server.Url("/news.rss"));
    CMainDlg& dlg = StartWithoutEvents();
    dlg.Close();
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});

    // Long enough for a paint and the idle after it.
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(dlg.News().m_browser, nullptr);
    EXPECT_EQ(dlg.News().m_feed, nullptr);
    EXPECT_FALSE(dlg.News().m_reachabilityTimer.IsRunning());
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
}

TEST_F(NewsWindow, TheLocalStartPageShowsAndTheTickerScrollsTheFeedsTitles)
{
    EditSkin(m_server.Url("/news.rss"));
    CMainDlg& dlg = Start();
    EXPECT_TRUE(m_prompts.messages.empty());

    ASSERT_TRUE(PumpUntil([&] { return EndsWith(ShownPage(dlg), "/LocalPage.html"); })) << ShownPage(dlg);
    // The feed is fetched with the start page's query: the band's Start_Y and Height - Width.
    ASSERT_TRUE(PumpUntil([&] { return dlg.News().m_feed->TickerText() == "Galdric News -- Ticker -- "; }));
    EXPECT_EQ(dlg.Skin().m_rssUrl, m_server.Url("/news.rss") + "?l=EN&w=680&h=22&p=Wii&r=UK&v=1.0.9.1");
    const auto requests = m_server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path, "/news.rss");

    // The text moves: the band's pixels change between two looks. It enters at the band's right and moves
    // left 1 pixel a tick.
    wxRect band;
    ASSERT_NO_FATAL_FAILURE(BandAtTheTop(dlg, 100, band));
    const TickerMetrics& ticker = dlg.News().m_feed->Metrics();
    const wxImage first = Capture(dlg, band, m_temp / "first.png");
    const int left = ticker.left;
    ASSERT_TRUE(PumpUntil([&] { return ticker.left < left - 20; }));
    PumpPending();
    const wxImage second = Capture(dlg, band, m_temp / "second.png");
    ASSERT_TRUE(first.IsOk() && second.IsOk());
    EXPECT_FALSE(SameImage(first, second));
    // The whole window with its news, left in the build folder to look at.
    Capture(dlg, wxRect(wxPoint(0, 0), dlg.GetClientSize()),
            std::string(GALDRIC_BINARY_DIR) + "/NewsWindow.png");

    // In the tray nothing moves.
    dlg.SendCommand(IDC_MINIMIZE);
    PumpPending();
    const int hidden = dlg.News().m_feed->Metrics().left;
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(dlg.News().m_feed->Metrics().left, hidden);
    EXPECT_FALSE(dlg.News().m_tickerTimer.IsRunning());
    // Back from the tray, it moves on.
    dlg.SendCommand(ID_TRAY_RESTORE);
    EXPECT_TRUE(PumpUntil([&] { return dlg.News().m_feed->Metrics().left < hidden - 5; }));
}

TEST_F(NewsWindow, AStepDrawsTheBandAsThePaintDrawsIt)
{
    EditSkin(m_server.Url("/news.rss"));
    CMainDlg& dlg = Start();
    wxRect band;
    ASSERT_NO_FATAL_FAILURE(BandAtTheTop(dlg, 200, band));

    // The clock stands still; steps by hand, then the toolkit paints the same place of the text.
    dlg.StopTickerForTesting();
    PumpPending();
    for (int i = 0; i < 3; ++i)
        dlg.DrawNewsTicker();
    const wxImage stepped = Capture(dlg, band, m_temp / "stepped.png");
    dlg.RefreshRect(band);
    const wxImage painted = Capture(dlg, band, m_temp / "painted.png");
    ASSERT_TRUE(stepped.IsOk() && painted.IsOk());
    EXPECT_TRUE(SameImage(stepped, painted));
    // The text is there: the band holds more than one colour.
    bool text = false;
    for (int x = 0; x < painted.GetWidth() && !text; ++x)
        for (int y = 0; y < painted.GetHeight() && !text; ++y)
            text = painted.GetRed(x, y) != painted.GetRed(0, 0) ||
                   painted.GetGreen(x, y) != painted.GetGreen(0, 0) ||
                   painted.GetBlue(x, y) != painted.GetBlue(0, 0);
    EXPECT_TRUE(text);
}

// Steps keep drawing the band as a paint does when what lies over the window changes between them.
TEST_F(NewsWindow, StepsDrawTheBandAsThePaintDrawsItWhenTheWindowChanges)
{
    EditSkin(m_server.Url("/news.rss"));
    CMainDlg& dlg = Start();
    wxRect band;
    ASSERT_NO_FATAL_FAILURE(BandAtTheTop(dlg, 300, band));
    const TickerMetrics& ticker = dlg.News().m_feed->Metrics();
    // A window of the dialog's own over part of the text, which stands still while the clock does.
    dlg.StopTickerForTesting();
    auto* cover =
        new wxWindow(&dlg, wxID_ANY, wxPoint(ticker.left + 20, band.y - 2), wxSize(60, band.height + 4));
    cover->SetBackgroundColour(*wxRED);
    cover->Hide();

    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool covered;
    };
    const Case cases[] = {
        {"a window shown over the band", [&] { cover->Show(); }, true},
        {"the window over the band gone again", [&] { cover->Hide(); }, false},
        {"the dialog back from the tray",
         [&]
         {
             dlg.SendCommand(IDC_MINIMIZE);
             ASSERT_TRUE(PumpUntil([&] { return !testsupport::IsMappedOnDisplay(dlg); }));
             // The step the clock would have made in the tray.
             dlg.DrawNewsTicker();
             dlg.SendCommand(ID_TRAY_RESTORE);
             ASSERT_TRUE(PumpUntil([&] { return dlg.IsShown() && !dlg.IsIconized(); }));
             ASSERT_TRUE(testsupport::WaitUntilOnScreen(dlg));
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A step before the change, so that one has drawn on the window as it was.
        dlg.StopTickerForTesting();
        dlg.DrawNewsTicker();
        c.change();
        dlg.StopTickerForTesting();
        dlg.Update();
        PumpPending();
        for (int i = 0; i < 3; ++i)
            dlg.DrawNewsTicker();
        const wxImage stepped = Capture(dlg, band, m_temp / "stepped.png");
        dlg.RefreshRect(band);
        const wxImage painted = Capture(dlg, band, m_temp / "painted.png");
        ASSERT_TRUE(stepped.IsOk() && painted.IsOk());
        EXPECT_TRUE(SameImage(stepped, painted));
        const wxPoint middle = cover->GetPosition() + wxPoint(30, 2 + band.height / 2) - band.GetPosition();
        const bool red =
            stepped.GetRed(middle.x, middle.y) == 255 && stepped.GetGreen(middle.x, middle.y) == 0;
        EXPECT_EQ(red, c.covered);
    }
}

TEST_F(NewsWindow, AStartPageThatDoesNotAnswerLeavesTheWindowWorkingAndShowsTheLocalPage)
{
    // The start page's server takes far longer than the reachability test allows.
    m_server.Route("GET", "/start", fakes::Reply{200, {}, "late", std::chrono::seconds(30)});
    EditSkin(m_server.Url("/news.rss"), m_server.Url("/start"));
    const auto started = std::chrono::steady_clock::now();
    CMainDlg& dlg = Start();
    // The window came up at once and goes on working meanwhile: the ticker moves.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    ASSERT_TRUE(PumpUntil([&] { return dlg.News().m_feed->Metrics().ready; }));
    const int left = dlg.News().m_feed->Metrics().left;
    ASSERT_TRUE(PumpUntil([&] { return dlg.News().m_feed->Metrics().left < left - 10; }));
    EXPECT_FALSE(EndsWith(ShownPage(dlg), "/LocalPage.html"));
    // Once the test gives up, the local page shows.
    ASSERT_TRUE(
        PumpUntil([&] { return EndsWith(ShownPage(dlg), "/LocalPage.html"); }, std::chrono::seconds(15)));
    EXPECT_FALSE(dlg.News().m_startPageReachable);
}

TEST_F(NewsWindow, ANavigationErrorWhileOnlineShowsTheNoConnectionPage)
{
    // The start page answers the reachability test, but the browser is sent on to a port where nothing
    // listens.
    m_server.Route("GET", "/start", fakes::Reply{302, {{"Location", "http://127.0.0.1:1/"}}, "moved"});
    EditSkin(m_server.Url("/news.rss"), m_server.Url("/start"));
    CMainDlg& dlg = Start();
    ASSERT_TRUE(
        PumpUntil([&] { return EndsWith(ShownPage(dlg), "/NoConnection.html"); }, std::chrono::seconds(20)))
        << ShownPage(dlg);
    EXPECT_TRUE(dlg.News().m_startPageReachable);
}

TEST_F(NewsWindow, TheEditMenuChangesTheFeedAddressAndRefreshesTheNews)
{
    EditSkin(m_server.Url("/news.rss"));
    CMainDlg& dlg = Start();
    ASSERT_TRUE(PumpUntil([&] { return dlg.News().m_feed->TickerText() == "Galdric News -- Ticker -- "; }));

    // A real click on the Edit button; the menu's news address item; a new address typed into the dialog.
    const std::string other = m_server.Url("/other.rss");
    m_prompts.menuAnswers = {WxCommandId(ID_EDIT_RSS_URL)};
    m_prompts.dialogAnswers.push_back(
        [&](wxDialog& d)
        {
            auto* edit = dynamic_cast<wxTextCtrl*>(d.FindWindow(CTextEntryDlg::IDC_EDIT));
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->GetValue().utf8_string().rfind(m_server.Url("/news.rss?l="), 0), 0u);
            edit->ChangeValue(wxString::FromUTF8(other));
            wxCommandEvent ok(wxEVT_BUTTON, IDOK);
            d.ProcessWindowEvent(ok);
        });
    CSkinHoverButton* edit = dlg.HoverButton(IDC_EDIT);
    ASSERT_NE(edit, nullptr);
    wxUIActionSimulator sim;
    sim.MouseMove(edit->ClientToScreen(wxPoint(edit->GetSize().x / 2, edit->GetSize().y / 2)));
    PumpPending();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.popupMenus.size() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return dlg.News().m_feed->TickerText() == "Other -- Second feed -- "; }));
    EXPECT_EQ(dlg.Skin().m_rssUrl, other);
    EXPECT_TRUE(m_prompts.messages.empty());

    // Refresh: the ticker measures its text again.
    ASSERT_TRUE(PumpUntil([&] { return dlg.News().m_feed->Metrics().ready; }));
    m_prompts.menuAnswers = {WxCommandId(ID_EDIT_RSS_REFRESH)};
    dlg.SendCommand(IDC_EDIT);
    EXPECT_FALSE(dlg.News().m_feed->Metrics().ready);
    EXPECT_TRUE(PumpUntil([&] { return dlg.News().m_feed->Metrics().ready; }));
}
