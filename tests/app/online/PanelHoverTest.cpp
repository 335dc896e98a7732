// The lit buttons of the online panel beside the running main window: which moves of the pointer darken
// them, and what the ticker burst of a lit panel button does.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "app/maindlg/Rollout.h"
#include "app/online/OnlineConstants.h"
#include "app/online/SearchDlg.h"
#include "app/shell/CommandIds.h"
#include "tests/app/online/OnlineFixture.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/support/Desktop.h"
#include "tests/support/ScopedEnv.h"

namespace
{

using namespace std::chrono_literals;

constexpr const char* EMAIL = "player@example.test";
constexpr const char* PASSWORD = "secret77";

// Points across a window's face, from its top-left corner to its bottom-right one.
std::vector<wxPoint> FacePoints(wxWindow& window)
{
    const wxRect r = window.GetScreenRect();
    constexpr int STEPS = 6;
    std::vector<wxPoint> points;
    for (int i = 0; i <= STEPS; ++i)
        points.push_back(r.GetTopLeft() +
                         wxPoint(1 + (r.width - 3) * i / STEPS, 1 + (r.height - 3) * i / STEPS));
    return points;
}

// The pointer crosses the window's face back and forth, as a user's hand does, until `done` holds; false
// when it does not within the limit.
bool SweepUntil(wxWindow& window, const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    const std::vector<wxPoint> points = FacePoints(window);
    wxUIActionSimulator sim;
    size_t step = 0;
    return PumpUntil(
        [&]
        {
            if (done())
                return true;
            const size_t round = step / points.size();
            const size_t i = step % points.size();
            sim.MouseMove(points[round % 2 == 0 ? i : points.size() - 1 - i]);
            ++step;
            return false;
        },
        limit);
}

// The Search button's face, set looping by the pointer on the button, stops within a few frames.
bool SearchFaceComesToRest(CRollout& panel)
{
    return PumpUntil([&] { return panel.m_searchButtonAnim.GetMode() == CAnimatedImage::STOPPED; }, 3s);
}

void ClickOn(wxWindow& window)
{
    wxUIActionSimulator sim;
    sim.MouseMove(window.GetScreenPosition() + window.GetSize() / 2);
    PumpPending();
    sim.MouseClick();
    PumpPending();
}

// The pointer moved to `to`, once the display has it there, and what that brought dispatched.
void MoveAndSettle(const wxPoint& to)
{
    wxUIActionSimulator().MouseMove(to);
    PumpUntil([&] { return wxGetMousePosition() == to; }, 3s);
    PumpPending();
}

// A window of the test's own takes the pointer, as a message that comes up under it does, and the pointer
// goes on to `to` while it is up: no window of the program hears the pointer leave or arrive.
void MoveWhileAModalWindowHoldsThePointer(wxWindow* parent, const wxPoint& to)
{
    wxDialog box(parent, wxID_ANY, "A message");
    bool moved = false;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    testsupport::Poller step(
        [&]
        {
            if (std::chrono::steady_clock::now() > limit)
            {
                ADD_FAILURE() << "the window did not come up, or the pointer did not get there";
                box.EndModal(wxID_OK);
                return true;
            }
            if (!box.IsModal() || !testsupport::IsMappedOnDisplay(box))
                return false;
            if (!moved)
            {
                wxUIActionSimulator().MouseMove(to);
                moved = true;
            }
            // The display has the pointer there before the window goes.
            if (wxGetMousePosition() != to)
                return false;
            box.EndModal(wxID_OK);
            return true;
        });
    box.ShowModal();
}

// Counts the window's paints while `when` holds; the window's own painting runs as before.
class PaintCount
{
public:
    PaintCount(wxWindow& window, std::function<bool()> when) : m_window(window), m_when(std::move(when))
    {
        m_window.Bind(wxEVT_PAINT, &PaintCount::OnPaint, this);
    }
    ~PaintCount() { m_window.Unbind(wxEVT_PAINT, &PaintCount::OnPaint, this); }
    int Count() const { return m_count; }

private:
    void OnPaint(wxPaintEvent& event)
    {
        if (m_when())
            ++m_count;
        event.Skip();
    }
    wxWindow& m_window;
    std::function<bool()> m_when;
    int m_count = 0;
};

class PanelHover : public MainDlgFixture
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
        CMainDlg::SetHelpOpenerForTesting(nullptr);
        MainDlgFixture::TearDown();
    }

    // The program started and its panel opened with a click on Online saves, the slide ended.
    CRollout& StartWithPanelOpen()
    {
        CMainDlg& dlg = Start();
        EXPECT_TRUE(m_exitCodes.empty());
        CRollout* panel = dlg.Rollout();
        if (!panel)
        {
            ADD_FAILURE() << "no panel";
            throw std::runtime_error("no panel");
        }
        dlg.Raise();
        PumpPending();
        ClickOn(*dlg.HoverButton(IDC_ONLINE));
        EXPECT_TRUE(PumpUntil([&] { return dlg.Online().m_panelOpen && !Sliding(); }));
        return *panel;
    }
    bool Sliding() const { return m_dlg->Rollout()->m_slide.Running() != PanelSlide::Timer::None; }
    bool BurstRunning() const { return m_dlg->News().m_burstTimer.IsRunning(); }

    // A point of the main window's background: no control over it, not cut away by its shape and not
    // under the panel.
    wxPoint FreeSpot() const
    {
        CMainDlg& dlg = *m_dlg;
        const CSkinBitmap& bg = dlg.Skin().m_background;
        const COLORREF key = dlg.Skin().m_transColour;
        const uint32_t keyRgb = ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
        for (int y = 60; y < bg.Height() - 60; y += 8)
            for (int x = 60; x < bg.Width() - 60; x += 8)
            {
                const wxPoint screen = dlg.ClientToScreen(wxPoint(x, y));
                if (wxFindWindowAtPoint(screen) == &dlg && bg.PixelRgb(x, y) != keyRgb &&
                    !dlg.Rollout()->GetScreenRect().Contains(screen))
                    return screen;
            }
        ADD_FAILURE() << "no free spot on the window";
        return dlg.ClientToScreen(wxPoint(0, 0));
    }

    // A point of the screen off both the main window and the panel, where no window of the program lies.
    wxPoint OffBothWindows() const
    {
        const wxRect window = testsupport::FrameOnDisplay(*m_dlg).Union(m_dlg->GetScreenRect());
        const wxRect panel = m_dlg->Rollout()->GetScreenRect();
        const wxSize screen = wxGetDisplaySize();
        for (int y = 8; y < screen.y - 8; y += 16)
            for (int x = 8; x < screen.x - 8; x += 16)
            {
                const wxPoint p(x, y);
                if (!window.Contains(p) && !panel.Contains(p) && !wxFindWindowAtPoint(p))
                    return p;
            }
        ADD_FAILURE() << "no point of the screen off both windows";
        return wxPoint(0, 0);
    }

    fakes::OnlineDbServer m_server;
};

TEST_F(PanelHover, ThePointerOnTheMainWindowsBackgroundDarkensALitPanelButton)
{
    CRollout& panel = StartWithPanelOpen();
    const wxPoint spot = FreeSpot();
    for (int id :
         {CRollout::IDC_DOWNLOAD, CRollout::IDC_CLOSE, CRollout::IDC_SEARCH, CRollout::IDC_CLOSE_DOWNLOADS})
    {
        SCOPED_TRACE(id);
        CRolloutButton* button = panel.Button(id);
        ASSERT_TRUE(SweepUntil(*button, [&] { return button->m_hover != 0; }));
        wxUIActionSimulator().MouseMove(spot);
        EXPECT_TRUE(PumpUntil([&] { return button->m_hover == 0; }, 3s));
        // Search's face, looping while the pointer was on it, comes to rest.
        EXPECT_TRUE(SearchFaceComesToRest(panel))
            << "the face still plays mode " << panel.m_searchButtonAnim.GetMode();
    }
}

// The pointer on the Search button lights it and sets its face looping; once it goes on over the panel's
// own face, from Search or from a button lit after it, no button stays lit and the face comes to rest.
TEST_F(PanelHover, ThePointerOnThePanelsFaceDarkensItsButtonsAndBringsTheSearchFaceToRest)
{
    CRollout& panel = StartWithPanelOpen();
    CRolloutButton& search = *panel.Button(CRollout::IDC_SEARCH);
    const int buttons[] = {CRollout::IDC_DOWNLOAD, CRollout::IDC_CLOSE, CRollout::IDC_SEARCH,
                           CRollout::IDC_CLOSE_DOWNLOADS};
    struct Case
    {
        const char* name;
        CRolloutButton* litAfterSearch;
    };
    const Case cases[] = {
        {"from Search", nullptr},
        {"from a button lit after Search", panel.Button(CRollout::IDC_CLOSE_DOWNLOADS)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SweepUntil(search, [&] { return search.m_hover != 0; }));
        EXPECT_EQ(panel.m_searchButtonAnim.GetMode(), CAnimatedImage::REVERSE_LOOP);
        CRolloutButton& last = c.litAfterSearch ? *c.litAfterSearch : search;
        if (c.litAfterSearch)
        {
            ASSERT_TRUE(SweepUntil(last, [&] { return last.m_hover != 0; }));
        }
        // Off the button's left edge onto the face beside it, in small steps.
        const wxPoint from = last.GetScreenPosition() + wxPoint(2, last.GetSize().y / 2);
        const wxPoint face = from - wxPoint(8, 0);
        const wxPoint faceInPanel = panel.ScreenToClient(face);
        ASSERT_EQ(wxFindWindowAtPoint(face), &panel);
        ASSERT_EQ(panel.m_background.GetRegion()->Contains(faceInPanel), wxInRegion);
        wxUIActionSimulator sim;
        for (int x = from.x; x >= face.x; x -= 2)
        {
            sim.MouseMove(x, from.y);
            PumpPending();
        }
        EXPECT_TRUE(SearchFaceComesToRest(panel))
            << "the face still plays mode " << panel.m_searchButtonAnim.GetMode();
        for (int id : buttons)
            EXPECT_EQ(panel.Button(id)->m_hover, 0) << "button " << id << " stays lit";
    }
}

// Whichever way the pointer leaves the Search button, its face stops looping: also where no motion reaches
// a background of the program, where the window goes off the screen with the pointer still on it, and where
// a grab the program did not take held the pointer as it left.
TEST_F(PanelHover, TheSearchFaceComesToRestWheneverThePointerLeavesTheButton)
{
    CRollout& panel = StartWithPanelOpen();
    CMainDlg& dlg = *m_dlg;
    CRolloutButton& search = *panel.Button(CRollout::IDC_SEARCH);
    CRolloutButton& close = *panel.Button(CRollout::IDC_CLOSE);
    wxUIActionSimulator sim;
    const auto offBoth = [&]
    {
        sim.MouseMove(OffBothWindows());
        PumpPending();
    };
    // On the button near its left edge, and the panel's face a few pixels to the left of it.
    const wxPoint onButton = search.GetScreenPosition() + wxPoint(2, search.GetSize().y / 2);
    const wxPoint besideButton = onButton - wxPoint(8, 0);
    // The button is a row taller than its face: on that row the pointer is on the button alone.
    const wxPoint belowFace =
        search.GetScreenPosition() + wxPoint(search.GetSize().x / 2, search.GetSize().y - 1);
    ASSERT_EQ(wxFindWindowAtPoint(belowFace), &search);
    // A little further down the panel's face, clear of the main window, which overlaps the panel's edge and
    // lies above it; and a second spot of the main window's background.
    const wxPoint furtherBeside = besideButton + wxPoint(0, 3);
    const wxRect mainWindow = testsupport::FrameOnDisplay(dlg).Union(dlg.GetScreenRect());
    for (const wxPoint& p : {besideButton, furtherBeside})
    {
        ASSERT_FALSE(mainWindow.Contains(p));
        ASSERT_EQ(wxFindWindowAtPoint(p), &panel);
        ASSERT_EQ(panel.m_background.GetRegion()->Contains(panel.ScreenToClient(p)), wxInRegion);
    }
    const wxPoint spot = FreeSpot();
    const wxPoint nearSpot = spot + wxPoint(3, 0);
    ASSERT_EQ(wxFindWindowAtPoint(nearSpot), &dlg);
    ASSERT_FALSE(panel.GetScreenRect().Contains(nearSpot));

    using Act = std::function<void()>;
    const Act nothing = [] {};
    struct Case
    {
        const char* name;
        Act before; // with the pointer still on the button
        Act leave;
        Act after;
    };
    const Case cases[] = {
        {"one move off both windows", nothing, offBoth, nothing},
        {"the window manager's minimise", nothing,
         [&]
         {
             testsupport::MinimiseThroughWindowManager(dlg);
             ASSERT_TRUE(
                 PumpUntil([&] { return dlg.IsIconized() && !testsupport::IsMappedOnDisplay(dlg); }, 5s))
                 << "the window was not minimised";
         },
         [&]
         {
             testsupport::RestoreThroughWindowManager(dlg);
             ASSERT_TRUE(PumpUntil(
                 [&] { return dlg.WindowShown() && testsupport::IsMappedOnDisplay(panel) && !Sliding(); },
                 5s))
                 << "the window did not come back";
         }},
        {"a modal window, then one move off both windows", [&] { testsupport::RunModalDialogBriefly(&dlg); },
         offBoth, nothing},
        {"one move onto the panel's face beside the button",
         [&]
         {
             sim.MouseMove(onButton);
             PumpPending();
         },
         [&]
         {
             sim.MouseMove(besideButton);
             PumpPending();
         },
         nothing},
        {"onto Close, then one move off both windows", nothing,
         [&]
         {
             ASSERT_TRUE(SweepUntil(close, [&] { return close.m_hover != 0; }));
             offBoth();
         },
         nothing},
        {"from the button's row below its face, one move off both windows",
         [&]
         {
             MoveAndSettle(belowFace);
             ASSERT_TRUE(PumpUntil(
                 [&] { return panel.m_searchButtonAnim.GetMode() == CAnimatedImage::REVERSE_LOOP; }, 3s));
         },
         offBoth, nothing},
        // A grab the program did not take holds the pointer as it goes: only the motion on a background
        // after it can rest the face.
        {"held by a modal window onto the panel's face, then a move there", nothing,
         [&]
         {
             MoveWhileAModalWindowHoldsThePointer(&dlg, besideButton);
             MoveAndSettle(furtherBeside);
         },
         nothing},
        {"held by a modal window onto the main window's background, then a move there", nothing,
         [&]
         {
             MoveWhileAModalWindowHoldsThePointer(&dlg, spot);
             MoveAndSettle(nearSpot);
         },
         nothing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SweepUntil(
            search, [&] { return panel.m_searchButtonAnim.GetMode() == CAnimatedImage::REVERSE_LOOP; }));
        c.before();
        PumpPending();
        EXPECT_EQ(panel.m_searchButtonAnim.GetMode(), CAnimatedImage::REVERSE_LOOP)
            << "the face stopped before the pointer left";
        c.leave();
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(
            PumpUntil([&] { return panel.m_searchButtonAnim.GetMode() == CAnimatedImage::STOPPED; }, 1500ms))
            << "the face still plays mode " << panel.m_searchButtonAnim.GetMode();
        EXPECT_FALSE(
            PumpUntil([&] { return panel.m_searchButtonAnim.GetMode() != CAnimatedImage::STOPPED; }, 1s))
            << "the face played again, mode " << panel.m_searchButtonAnim.GetMode();
        c.after();
        if (HasFatalFailure())
            return;
    }
}

// A dialog or box that comes up while the pointer is on the Search button takes the pointer before the button
// hears it leave, and keeps it there while it is up: the face rests under it, and turns again on the next
// move over the button once it is gone.
TEST_F(PanelHover, TheSearchFaceRestsWhileADialogOrBoxIsUp)
{
    CRollout& panel = StartWithPanelOpen();
    CMainDlg& dlg = *m_dlg;
    CRolloutButton& search = *panel.Button(CRollout::IDC_SEARCH);
    wxWindow& face = *panel.m_searchButtonAnim.GetWindow();
    // No program opens the help page: F1 names it in a box.
    CMainDlg::SetHelpOpenerForTesting([](const std::filesystem::path&) { return false; });
    const std::string caption = dlg.MessageCaption();
    wxDialog* searchDialog = nullptr;
    const auto searchDialogShown = [&]
    {
        searchDialog = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<CNetSearchDlg*>(w);
                d && d->IsModal() && testsupport::IsMappedOnDisplay(*d))
                searchDialog = d;
        return searchDialog != nullptr;
    };
    struct Case
    {
        const char* name;
        std::function<void()> open; // with the pointer on the button
        std::function<bool()> up;
        std::function<void()> whileUp;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"a click on the face opens the search dialog", [&] { ClickOn(face); }, searchDialogShown,
         [&]
         {
             // The user's hand goes on to the dialog.
             wxUIActionSimulator().MouseMove(searchDialog->GetScreenPosition() + searchDialog->GetSize() / 2);
         },
         [&] { PressButton(*searchDialog, IDCANCEL); }},
        {"F1 opens the help's box",
         [&]
         {
             wxUIActionSimulator().Char(WXK_F1);
             PumpPending();
         },
         [&] { return testsupport::MessageBoxTitled(caption) != nullptr; }, [] {},
         [&]
         { testsupport::RespondToDialog(testsupport::MessageBoxTitled(caption), testsupport::RESPONSE_OK); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The keys go to the main window.
        dlg.Raise();
        dlg.PcList()->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return testsupport::FocusedControl(dlg) == dlg.PcList(); }));
        ASSERT_TRUE(SweepUntil(
            search, [&] { return panel.m_searchButtonAnim.GetMode() == CAnimatedImage::REVERSE_LOOP; }));
        MoveAndSettle(face.GetScreenPosition() + face.GetSize() / 2);
        ASSERT_EQ(panel.m_searchButtonAnim.GetMode(), CAnimatedImage::REVERSE_LOOP);

        // The program's own boxes and dialogs, on the display; it closes only what it has seen rest or turn
        // on for 1.5 s.
        dlg.SetPrompts(nullptr);
        bool seen = false;
        bool rested = false;
        bool closed = false;
        int modeAtClose = -1;
        std::chrono::steady_clock::time_point limit;
        testsupport::Poller watch(
            [&]
            {
                const auto now = std::chrono::steady_clock::now();
                if (!seen)
                {
                    if (!c.up())
                        return false;
                    seen = true;
                    limit = now + 1500ms;
                    c.whileUp();
                }
                rested = rested || panel.m_searchButtonAnim.GetMode() == CAnimatedImage::STOPPED;
                if (!rested && now < limit)
                    return false;
                modeAtClose = panel.m_searchButtonAnim.GetMode();
                c.close();
                closed = true;
                return true;
            });
        c.open();
        const bool gone = PumpUntil([&] { return closed && !c.up() && !panel.SearchDialogOpen(); }, 30s);
        dlg.SetPrompts(&m_prompts);
        ASSERT_TRUE(seen) << "no dialog or box came up";
        ASSERT_TRUE(gone) << "the dialog or box stayed";
        EXPECT_TRUE(rested) << "the face turned on under it";
        EXPECT_EQ(modeAtClose, CAnimatedImage::STOPPED);
        EXPECT_TRUE(SweepUntil(
            search, [&] { return panel.m_searchButtonAnim.GetMode() == CAnimatedImage::REVERSE_LOOP; }))
            << "the face does not turn again";
    }
}

TEST_F(PanelHover, ALitPanelButtonTakesTheFocusOnlyWhileTheResultsHoldNothingToWorkOn)
{
    CRollout& panel = StartWithPanelOpen();
    const std::string ready = m_dlg->Text(TextKey::GameMediaDatabaseReady);
    const std::string none = m_dlg->Text(TextKey::PSPSearchReturnedNone);
    std::string shouted = none;
    for (char& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(shouted, none);
    using Row = std::pair<std::string, unsigned>;
    struct Case
    {
        const char* rows;
        std::vector<Row> rowsShown;
        bool takesFocus;
    };
    const Case cases[] = {
        {"none", {}, true},
        {"the ready notice", {{ready, ROW_TEXT}}, true},
        {"the empty search's notice", {{none, ROW_TEXT}}, true},
        {"one game", {{"Super Game (Europe)", ROW_GAME}}, false},
        {"a game and its save", {{"Super Game (Europe)", ROW_GAME}, {"Slot 1", ROW_SAVE}}, false},
        {"the ready notice and a game", {{ready, ROW_TEXT}, {"Super Game (Europe)", ROW_GAME}}, false},
        {"the empty search's notice in capitals", {{shouted, ROW_TEXT}}, false},
    };
    CRolloutButton* button = panel.Button(CRollout::IDC_DOWNLOAD);
    CStatsListCtrl* status = panel.StatusList();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rows);
        panel.m_rows.Clear();
        panel.ResultList()->DeleteAllItems();
        for (const auto& [text, code] : c.rowsShown)
            panel.AddResultRow(text, code);
        // The pointer away from the button, the focus in the status list, the last burst over.
        wxUIActionSimulator().MouseMove(status->GetScreenPosition() + status->GetSize() / 2);
        status->SetFocus();
        ASSERT_TRUE(PumpUntil(
            [&] { return wxWindow::FindFocus() == status && button->m_hover == 0 && !BurstRunning(); }, 3s));

        // The lit button's paint runs the main window's ticker catch-up.
        ASSERT_TRUE(SweepUntil(*button, [&] { return BurstRunning(); }));
        if (c.takesFocus)
        {
            EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == button; }, 3s));
        }
        else
        {
            EXPECT_TRUE(PumpUntil([&] { return !BurstRunning(); }, 3s));
            EXPECT_EQ(wxWindow::FindFocus(), status);
        }
    }
}

TEST_F(PanelHover, EachWindowsBurstDarkensTheOtherWindowsLitButtons)
{
    CRollout& panel = StartWithPanelOpen();
    CSkinHoverButton* copy = m_dlg->HoverButton(IDC_COPY_TO_DEVICE);
    CRolloutButton* download = panel.Button(CRollout::IDC_DOWNLOAD);

    // The pointer goes from a lit main-window button straight onto a panel button: the main window hears
    // nothing of it, the panel's burst darkens its button.
    ASSERT_TRUE(SweepUntil(*copy, [&] { return copy->m_hover != 0; }));
    EXPECT_TRUE(SweepUntil(*download, [&] { return download->m_hover != 0 && copy->m_hover == 0; }));

    // And back: the main window's burst darkens the panel's button.
    EXPECT_TRUE(SweepUntil(*copy, [&] { return copy->m_hover != 0 && download->m_hover == 0; }));
}

TEST_F(PanelHover, AFailedSignInLeavesTheMainWindowsButtonsTheirBurst)
{
    // Nothing answers at the database's address: the sign-in fails and no slide starts.
    Profile().WriteProfileString(PROFILE_SECTION, "ServerAddress",
                                 "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()));
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    PumpPending();
    ClickOn(*dlg.HoverButton(IDC_ONLINE));
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() == 2; }));
    EXPECT_EQ(m_prompts.messages.back().text, dlg.Text(TextKey::FailedToEstablishConnection));
    EXPECT_FALSE(Sliding());
    EXPECT_FALSE(dlg.Online().m_panelOpen);

    CSkinHoverButton* copy = dlg.HoverButton(IDC_COPY_TO_DEVICE);
    wxUIActionSimulator().MouseMove(FreeSpot());
    ASSERT_TRUE(PumpUntil([&] { return copy->m_hover == 0 && !BurstRunning(); }, 3s));
    // No burst is owed: the next lit paint runs one.
    dlg.TickerBurst() = false;
    EXPECT_TRUE(SweepUntil(*copy, [&] { return BurstRunning(); }));
}

TEST_F(PanelHover, APanelButtonLitWhileThePanelSlidesRunsNoBurst)
{
    CRollout& panel = StartWithPanelOpen();
    CMainDlg& dlg = *m_dlg;
    // The main window's own Online saves command shuts the panel and leaves its tooltips on; opened again,
    // the panel slides with them on.
    dlg.SendCommand(IDC_ONLINE);
    ASSERT_TRUE(PumpUntil([&] { return !panel.IsShown() && !Sliding(); }));
    ASSERT_TRUE(panel.m_toolTipsActive);
    // A round of the main loop at a time: one yield can run the whole slide on a loaded machine.
    wxUIActionSimulator sim;
    wxWindow& online = *dlg.HoverButton(IDC_ONLINE);
    sim.MouseMove(online.GetScreenPosition() + online.GetSize() / 2);
    PumpPending();
    sim.MouseClick();
    ASSERT_TRUE(
        testsupport::PumpEachUntil([&] { return panel.m_slide.Running() == PanelSlide::Timer::Opening; }));
    // The slide held one step before its end, where the panel's buttons show.
    const_cast<wxTimer&>(dlg.Online().m_openTimer).Stop();
    while (panel.m_slide.Count() < PanelSlide::STEPS - 1)
        dlg.OnTimer(TIMER_PANEL_OPEN);
    ASSERT_TRUE(dlg.PanelSliding());
    ASSERT_TRUE(panel.IsShown());

    CRolloutButton* button = panel.Button(CRollout::IDC_CLOSE);
    CStatsListCtrl* status = panel.StatusList();
    ASSERT_EQ(panel.ResultList()->GetItemCount(), 0);
    wxUIActionSimulator().MouseMove(status->GetScreenPosition() + status->GetSize() / 2);
    status->SetFocus();
    ASSERT_TRUE(PumpUntil(
        [&] { return wxWindow::FindFocus() == status && button->m_hover == 0 && !BurstRunning(); }, 3s));
    // No burst is owed: the next lit paint would run one.
    dlg.TickerBurst() = false;
    {
        PaintCount litPaints(*button, [&] { return button->m_hover != 0; });
        ASSERT_TRUE(SweepUntil(*button, [&] { return litPaints.Count() > 0; }));
        PumpPending();
    }
    EXPECT_FALSE(BurstRunning());
    EXPECT_EQ(wxWindow::FindFocus(), status);

    // Once the slide has ended, the same button bursts.
    dlg.OnTimer(TIMER_PANEL_OPEN);
    ASSERT_FALSE(Sliding());
    ASSERT_FALSE(dlg.PanelSliding());
    wxUIActionSimulator().MouseMove(status->GetScreenPosition() + status->GetSize() / 2);
    ASSERT_TRUE(PumpUntil([&] { return button->m_hover == 0; }, 3s));
    EXPECT_TRUE(SweepUntil(*button, [&] { return BurstRunning(); }));
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == button; }, 3s));
}

} // namespace
