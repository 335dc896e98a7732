// The lit buttons of the online panel beside the running main window: which moves of the pointer darken
// them, and what the ticker burst of a lit panel button does.
#include <cctype>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/online/OnlineConstants.h"
#include "app/online/Rollout.h"
#include "app/shell/CommandIds.h"
#include "tests/app/online/OnlineFixture.h"
#include "tests/app/shell/MainDlgFixture.h"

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

void ClickOn(wxWindow& window)
{
    wxUIActionSimulator sim;
    sim.MouseMove(window.GetScreenPosition() + window.GetSize() / 2);
    PumpPending();
    sim.MouseClick();
    PumpPending();
}

class PanelHover : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        RegisterClientLibrary();
        CopyShippedData();
        m_server.AddAccount(EMAIL, PASSWORD);
        platform::settings::Store profile = Profile();
        profile.WriteProfileString(PROFILE_SECTION, "ServerAddress",
                                   "http://127.0.0.1:" + std::to_string(m_server.Port()));
        profile.WriteProfileString(PROFILE_SECTION, "EMail", EMAIL);
        profile.WriteProfileString(PROFILE_SECTION, "Password", PASSWORD);
        profile.WriteProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 1);
        profile.WriteProfileString(PROFILE_SECTION, "LangCode", "EN");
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

    fakes::OnlineDbServer m_server;
};

TEST_F(PanelHover, ThePointerOnTheMainWindowsBackgroundDarkensALitPanelButton)
{
    CRollout& panel = StartWithPanelOpen();
    const wxPoint spot = FreeSpot();
    for (int id : {CRollout::IDC_DOWNLOAD, CRollout::IDC_CLOSE, CRollout::IDC_SEARCH,
                   CRollout::IDC_CLOSE_DOWNLOADS})
    {
        SCOPED_TRACE(id);
        CRolloutButton* button = panel.Button(id);
        ASSERT_TRUE(SweepUntil(*button, [&] { return button->m_hover != 0; }));
        wxUIActionSimulator().MouseMove(spot);
        EXPECT_TRUE(PumpUntil([&] { return button->m_hover == 0; }, 3s));
    }
}

} // namespace
