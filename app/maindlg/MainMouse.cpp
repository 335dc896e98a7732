// The main window's own mouse: the frameless move and the hover reset over its background; the credits
// popup and the help file.
#include <wx/utils.h>
#include <wx/window.h>

#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "platform/fs/Path.h"
#include "platform/shell/Shell.h"

namespace
{

std::function<bool(const std::filesystem::path&)>& HelpOpener()
{
    static std::function<bool(const std::filesystem::path&)> s_opener;
    return s_opener;
}

// The main dialog as the frameless move sees it.
class MainWindowMouse final : public WindowMouseHost
{
public:
    explicit MainWindowMouse(CMainDlg& dlg) : m_dlg(dlg) {}

    void CaptureMouse() override
    {
        if (!m_dlg.HasCapture())
            m_dlg.CaptureMouse();
    }
    ScreenRect WindowRect() override
    {
        const wxPoint at = m_dlg.WindowOrigin();
        const wxSize size = m_dlg.GetSize();
        return {at.x, at.y, size.x, size.y};
    }
    void MoveWindow(int x, int y) override
    {
        m_dlg.Move(x, y);
        m_dlg.Raise();
    }
    void ResetPanelHover() override { m_dlg.ResetOtherWindowHover(); }
    bool ListDragging() override { return m_dlg.ListDrag().m_listDragging; }
    void MoveDragImage(MousePoint screen) override { m_dlg.MoveListDragImage(wxPoint(screen.x, screen.y)); }
    void EndListDrags() override { m_dlg.EndListDrag(); }
    void ResetButtonHover() override { m_dlg.ResetButtonHover(); }
    int AnimationMode() override { return m_dlg.HoverAnimation()->GetMode(); }
    void PlayAnimation(int mode) override { m_dlg.HoverAnimation()->Play(mode, false); }

private:
    CMainDlg& m_dlg;
};

} // namespace

void CMainDlg::BindWindowMouse()
{
    // A second press soon after the first comes as a double click; it starts a move all the same.
    for (const auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK})
        Bind(type,
             [this](wxMouseEvent& e)
             {
                 OnLButtonDown({e.GetX(), e.GetY()});
                 e.Skip();
             });
    Bind(wxEVT_LEFT_UP,
         [this](wxMouseEvent& e)
         {
             OnLButtonUp();
             e.Skip();
         });
    Bind(wxEVT_MOTION,
         [this](wxMouseEvent& e)
         {
             OnMouseMove({e.GetX(), e.GetY()}, e.LeftIsDown());
             e.Skip();
         });
    // A capture taken away (another window grabbed the pointer) ends the move; nothing is left to release.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
}

namespace
{

// Where the pointer is now on the screen, asked of the display: the window's own idea of its place lags
// behind while it moves.
MousePoint PointerOnScreen()
{
    const wxPoint p = wxGetMousePosition();
    return {p.x, p.y};
}

} // namespace

void CMainDlg::OnLButtonDown(MousePoint point)
{
    // Where the press was, not where the pointer is now: it may have gone on before the press is handled,
    // and the window would then lag behind the pointer by that much for the whole move.
    const wxPoint pressed = ClientToScreen(wxPoint(point.x, point.y));
    MainWindowMouse host(*this);
    m_frameless.OnLeftDown(point, {pressed.x, pressed.y}, m_menus.m_menuClicked, m_listDrag.m_noWindowDrag,
                           host);
}

void CMainDlg::OnLButtonUp()
{
    if (HasCapture())
        ReleaseMouse();
}

void CMainDlg::OnMouseMove(MousePoint point, bool leftDown)
{
    MainWindowMouse host(*this);
    m_frameless.OnMouseMove(point, PointerOnScreen(), leftDown, m_listDrag.m_noWindowDrag, host);
}

void CMainDlg::ResetOtherWindowHover()
{
    if (!m_online.m_rollout)
        return;
    m_online.m_rollout->ResetButtonHover();
    // The pointer may come here from the panel's Search button without crossing the panel's background.
    m_online.m_rollout->SearchFaceToRest();
}

void CMainDlg::OnAbout()
{
    m_credits.m_owner = this;
    m_credits.DoModal(*this);
}

void CMainDlg::SetHelpOpenerForTesting(std::function<bool(const std::filesystem::path&)> opener)
{
    HelpOpener() = std::move(opener);
}

bool CMainDlg::OnHelpF1()
{
    std::error_code ec;
    const std::filesystem::path page = platform::fs::MatchCase(m_dataFolder / "Help" / "index.html");
    if (!std::filesystem::is_regular_file(page, ec))
        return false;
    using platform::shell::OpenResult;
    OpenResult result = OpenResult::LaunchFailed;
    if (HelpOpener())
        result = HelpOpener()(page) ? OpenResult::Opened : OpenResult::NoAssociation;
    else
        result = platform::shell::OpenWithDefaultProgram(page).result;
    // As for a card or library file; the path lets the user open the page by hand.
    if (result == OpenResult::NoAssociation)
        MessageBox(Text(TextKey::PSPFileNoAssociation) + " " + page.string(), m_msgCaption,
                   MessageIcon::Information);
    return result == OpenResult::Opened;
}
