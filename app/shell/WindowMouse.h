#pragma once

#include <functional>
#include <string>
#include <vector>

// The main window's own mouse and bar rules, free of the toolkit so they can be checked without a display.

struct MousePoint
{
    int x = 0;
    int y = 0;
    bool operator==(const MousePoint&) const = default;
};

struct ScreenRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A used share as the bar paints it: 0 to 100.
int ClampUsedShare(int used);

// The part of the vertical free-space bar that shows the bar picture: it fills the rectangle from the bottom.
struct VerticalBarStrip
{
    int destTop = 0; // window coordinates
    int height = 0;  // 0: only the background shows
    int srcTop = 0;  // in the bar picture
};
VerticalBarStrip VerticalBarGeometry(int rectTop, int rectHeight, int used);

// The buttons a move over the window's background darkens, in that order; the last three only with the
// extended skin. `isLit` tells whether a button is lit, `darken` clears it and repaints it.
void ResetHoverInOrder(bool extendedSkin, const std::function<bool(int id)>& isLit,
                       const std::function<void(int id)>& darken);

// What the frameless move needs of the window and of what lives beside it.
class WindowMouseHost
{
public:
    virtual ~WindowMouseHost() = default;
    virtual void CaptureMouse() = 0;
    virtual ScreenRect WindowRect() = 0;
    // Moves the window's top-left corner there, keeping its size, and raises it.
    virtual void MoveWindow(int x, int y) = 0;
    virtual void ResetPanelHover() {}
    virtual bool ListDragging() = 0;
    virtual void MoveDragImage(MousePoint screen) = 0;
    virtual void EndListDrags() = 0;
    virtual void ResetButtonHover() = 0;
    virtual int AnimationMode() = 0;
    virtual void PlayAnimation(int mode) = 0;
};

// The window has no frame: a press on its background and a move with the button held move the window.
// A popup menu takes the presses made while it is up, so they never reach the window: the first press the
// window sees after a menu is the user's own and starts a move like any other.
// The window follows the pointer's place on the screen: client coordinates of events sent while the window
// moves may still be those of its old place.
class FramelessMove
{
public:
    // A press at `point` (client) / `screen`. menuClicked: set when a menu button opened its popup menu,
    // read by the online panel until this press clears it; dragSuppressed: no move while this press is held.
    void OnLeftDown(MousePoint point, MousePoint screen, bool& menuClicked, bool& dragSuppressed,
                    WindowMouseHost& host);
    // A popup menu has been shut. A button still held was pressed while the menu was up, and the menu took
    // that press: moves with it move nothing.
    static void OnMenuShut(bool& dragSuppressed) { dragSuppressed = true; }
    // A move to `point` (client) / `screen`.
    void OnMouseMove(MousePoint point, MousePoint screen, bool leftDown, bool dragSuppressed,
                     WindowMouseHost& host);

    MousePoint Grab() const { return m_grab; }
    MousePoint GrabScreen() const { return m_grabScreen; }
    MousePoint LastOffset() const { return m_lastOffset; }

private:
    void Grab(MousePoint point, MousePoint screen, WindowMouseHost& host);

    MousePoint m_grab;
    MousePoint m_grabScreen;
    MousePoint m_lastOffset;
    MousePoint m_windowAtGrab;
};
