#pragma once

#include <functional>
#include <vector>

#include <wx/window.h>

#include "app/ui/AnimatedImage.h"
#include "app/ui/SkinBitmap.h"

// What the skinned buttons ask of the window that owns them (the main dialog or the online panel).
class SkinButtonHost
{
public:
    virtual ~SkinButtonHost() = default;

    // Clears every lit button of this window.
    virtual void ResetButtonHover() = 0;
    // The animation a hover restarts, or null (the main dialog's for the credits button, the panel's for its
    // search button).
    virtual CAnimatedImage* HoverAnimation() { return nullptr; }

    // Internal list drags this host watches while the mouse crosses a button, in order; a release over a
    // button ends them.
    struct ListDrag
    {
        std::function<bool()> inProgress;
        std::function<void(const wxPoint& screen)> move;
        std::function<void()> end;
    };
    virtual std::vector<ListDrag> WatchedDrags() { return {}; }
    // Carries each drag in progress to `screen` while the left button is held, and ends it once released.
    static void FollowDrags(const std::vector<ListDrag>& drags, const wxPoint& screen, bool leftDown);

    // The ticker burst: the main dialog's shared state and the other window's buttons.
    virtual bool ToolTipsActive() const { return false; }
    virtual bool PanelSliding() const { return false; }
    virtual bool& TickerBurst() = 0;
    virtual void ResetOtherWindowHover() {}
    virtual void DrawNewsTicker() {}
    // Redraws the ticker `rounds` times, `pauseMs` apart, without holding up the window.
    virtual void RunTickerBurst(int rounds, int pauseMs) {}
    // Whether a burst takes the keyboard focus for the button.
    virtual bool BurstTakesFocus() const { return true; }
};

// An owner-drawn button that shows only skin bitmaps and lights while the mouse is over it. One button of an
// owner is lit at a time: entering a button first clears the owner's lit buttons.
class CSkinButtonBase : public wxWindow
{
public:
    CSkinButtonBase();
    bool Create(wxWindow* parent, int id, SkinButtonHost* host);

    int m_hover = 0;

    // What a paint does after drawing: the news-ticker burst of a lit button.
    void TickerBurst();
    // The bitmap a paint draws now.
    virtual CSkinBitmap& ChosenBitmap() = 0;

protected:
    // The control id whose hover restarts the host's animation, and the mode it plays.
    virtual int AnimatedControlId() const { return 0; }
    virtual int HoverAnimationMode() const { return CAnimatedImage::LOOP; }
    virtual bool HasHoverExtras() const { return true; }
    virtual bool HasTickerBurst() const { return true; }

    SkinButtonHost* m_host = nullptr;

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouseMove(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

    bool m_pressed = false;
};

// Two bitmaps: dark and lit. The main dialog's buttons.
class CSkinHoverButton : public CSkinButtonBase
{
public:
    CSkinBitmap m_dark;
    CSkinBitmap m_lit;

    static constexpr int CREDITS_BUTTON = 1013;

    CSkinBitmap& ChosenBitmap() override { return m_hover ? m_lit : m_dark; }

protected:
    int AnimatedControlId() const override { return CREDITS_BUTTON; }
    int HoverAnimationMode() const override { return CAnimatedImage::LOOP; }
};

// Two bitmaps: dark and lit. The online panel's buttons.
class CRolloutButton : public CSkinButtonBase
{
public:
    CSkinBitmap m_dark;
    CSkinBitmap m_lit;

    static constexpr int SEARCH_BUTTON = 1006;

    CSkinBitmap& ChosenBitmap() override { return m_hover ? m_lit : m_dark; }

protected:
    int AnimatedControlId() const override { return SEARCH_BUTTON; }
    int HoverAnimationMode() const override { return CAnimatedImage::REVERSE_LOOP; }
};

// Four bitmaps in two dark/lit pairs; state 1 selects the second pair.
class CSkinButton : public CSkinButtonBase
{
public:
    CSkinBitmap m_dark;
    CSkinBitmap m_lit;
    CSkinBitmap m_dark2;
    CSkinBitmap m_lit2;
    int m_state = 0;

    CSkinBitmap& ChosenBitmap() override
    {
        if (m_state == 1)
            return m_hover ? m_lit2 : m_dark2;
        return m_hover ? m_lit : m_dark;
    }

protected:
    bool HasHoverExtras() const override { return false; }
    bool HasTickerBurst() const override { return false; }
};
