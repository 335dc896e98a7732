/*
 * Works out how a frameless window follows the mouse, how much of a vertical bar is filled and in
 * what order lit buttons are darkened. FramelessMove keeps the pointer and window positions of the
 * last grab, and a move with the button held places the window relative to them. It acts on the
 * window only through WindowMouseHost; the caller keeps the two flags and passes them in.
 */
#include "app/shell/WindowMouse.h"

#include <algorithm>

namespace
{

// The control ids the hover reset darkens, in its order; the extended skin's three come last.
constexpr int HOVER_RESET_ORDER[] = {1001, 1002, 1006, 1007, 1008, 1009, 1010,
                                     1012, 1013, 1000, 1021, 1031, 1022};
constexpr int HOVER_RESET_EXTENDED[] = {1049, 1061, 1060};

// The animation's "play once" mode, and its stopped state.
constexpr int ANIMATION_STOPPED = 0;
constexpr int ANIMATION_ONCE = 2;

} // namespace

int ClampUsedShare(int used)
{
    return std::clamp(used, 0, 100);
}

VerticalBarStrip VerticalBarGeometry(int rectTop, int rectHeight, int used)
{
    VerticalBarStrip strip;
    if (rectHeight <= 0)
        return strip;
    // With rectTop 10, rectHeight 50 and 30 used, the strip is 15 high, destTop is 45 and srcTop
    // 35. The division rounds down.
    strip.height = rectHeight * ClampUsedShare(used) / 100;
    strip.destTop = rectTop + rectHeight - strip.height;
    strip.srcTop = rectHeight - strip.height;
    return strip;
}

void ResetHoverInOrder(bool extendedSkin, const std::function<bool(int id)>& isLit,
                       const std::function<void(int id)>& darken)
{
    auto reset = [&](int id)
    {
        if (isLit(id))
            darken(id);
    };
    for (int id : HOVER_RESET_ORDER)
        reset(id);
    if (extendedSkin)
        for (int id : HOVER_RESET_EXTENDED)
            reset(id);
}

void FramelessMove::OnLeftDown(MousePoint point, MousePoint screen, bool& menuClicked, bool& dragSuppressed,
                               WindowMouseHost& host)
{
    menuClicked = false;
    dragSuppressed = false;
    Grab(point, screen, host);
    host.CaptureMouse();
}

void FramelessMove::Grab(MousePoint point, MousePoint screen, WindowMouseHost& host)
{
    m_grab = point;
    m_grabScreen = screen;
    const ScreenRect rect = host.WindowRect();
    m_windowAtGrab = {rect.x, rect.y};
}

void FramelessMove::OnMouseMove(MousePoint point, MousePoint screen, bool leftDown, bool dragSuppressed,
                                WindowMouseHost& host)
{
    host.ResetPanelHover();
    if (leftDown && !dragSuppressed)
    {
        // The grab point stays, so the window follows the pointer while the button is held.
        const MousePoint target = {m_windowAtGrab.x + screen.x - m_grabScreen.x,
                                   m_windowAtGrab.y + screen.y - m_grabScreen.y};
        // Read before MoveWindow, so that m_lastOffset is the distance this one move adds.
        const ScreenRect rect = host.WindowRect();
        m_lastOffset = {target.x - rect.x, target.y - rect.y};
        host.MoveWindow(target.x, target.y);
    }
    else
    {
        // Moves that drag nothing renew the grab, so a later drag starts from the pointer's last
        // place and the window does not jump.
        Grab(point, screen, host);
    }
    if (host.ListDragging())
        host.MoveDragImage(screen);
    if (!leftDown)
        host.EndListDrags();
    host.ResetButtonHover();
    const int mode = host.AnimationMode();
    // A mode already at play once is left alone, so further moves do not ask for it again.
    if (mode != ANIMATION_STOPPED && mode != ANIMATION_ONCE)
        host.PlayAnimation(ANIMATION_ONCE);
}
