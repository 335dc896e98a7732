#include "app/ui/SkinButton.h"

#include <wx/dcclient.h>

namespace
{

constexpr int BURST_ROUNDS = 33;
constexpr int BURST_PAUSE_MS = 15;

} // namespace

void SkinButtonHost::FollowDrags(const std::vector<ListDrag>& drags, const wxPoint& screen, bool leftDown)
{
    for (const ListDrag& drag : drags)
    {
        if (!drag.inProgress || !drag.inProgress())
            continue;
        if (leftDown)
        {
            if (drag.move)
                drag.move(screen);
        }
        else if (drag.end)
        {
            drag.end();
        }
    }
}

CSkinButtonBase::CSkinButtonBase() = default;

bool CSkinButtonBase::Create(wxWindow* parent, int id, SkinButtonHost* host)
{
    m_host = host;
    if (!wxWindow::Create(parent, id, wxDefaultPosition, wxSize(1, 1),
                          wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
        return false;
    // The bitmap covers the whole button: nothing is erased first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CSkinButtonBase::OnPaint, this);
    Bind(wxEVT_MOTION, &CSkinButtonBase::OnMouseMove, this);
    Bind(wxEVT_LEFT_DOWN, &CSkinButtonBase::OnLeftDown, this);
    // A quick second click on the same spot comes as a double click: it presses the button again.
    Bind(wxEVT_LEFT_DCLICK, &CSkinButtonBase::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CSkinButtonBase::OnLeftUp, this);
    return true;
}

void CSkinButtonBase::OnPaint(wxPaintEvent&)
{
    {
        wxPaintDC dc(this);
        ChosenBitmap().Draw(&dc, 0, 0);
    }
    TickerBurst();
}

void CSkinButtonBase::TickerBurst()
{
    if (!HasTickerBurst() || !m_host || !m_host->ToolTipsActive())
        return;
    bool& burst = m_host->TickerBurst();
    if (!m_hover || m_host->PanelSliding())
    {
        burst = false;
        return;
    }
    // A burst is never followed directly by another: the paint after one is a plain one.
    if (burst)
    {
        burst = false;
        return;
    }
    m_host->ResetOtherWindowHover();
    if (m_host->BurstTakesFocus())
        SetFocus();
    burst = true;
    m_host->RunTickerBurst(BURST_ROUNDS, BURST_PAUSE_MS);
}

void CSkinButtonBase::OnMouseMove(wxMouseEvent& event)
{
    event.Skip();
    if (m_host)
        m_host->ResetButtonHover();
    m_hover = 1;

    if (HasHoverExtras() && m_host)
    {
        if (GetId() == AnimatedControlId())
            if (CAnimatedImage* animation = m_host->HoverAnimation())
                if (animation->GetMode() != HoverAnimationMode())
                    animation->Play(HoverAnimationMode(), false);
        const wxPoint screen = ClientToScreen(event.GetPosition());
        SkinButtonHost::FollowDrags(m_host->WatchedDrags(), screen, event.LeftIsDown());
    }
    Refresh(true);
}

void CSkinButtonBase::OnLeftDown(wxMouseEvent& event)
{
    m_pressed = true;
    if (!HasCapture())
        CaptureMouse();
    event.Skip();
}

void CSkinButtonBase::OnLeftUp(wxMouseEvent& event)
{
    if (HasCapture())
        ReleaseMouse();
    // A row drag that reached the button without the list holding the pointer ends where it is released,
    // with nothing dropped.
    if (HasHoverExtras() && m_host)
        SkinButtonHost::FollowDrags(m_host->WatchedDrags(), ClientToScreen(event.GetPosition()), false);
    const bool click = m_pressed && GetClientRect().Contains(event.GetPosition());
    m_pressed = false;
    if (click)
    {
        wxCommandEvent command(wxEVT_BUTTON, GetId());
        command.SetEventObject(this);
        ProcessWindowEvent(command);
    }
}
