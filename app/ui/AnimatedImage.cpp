/*
 * Plays a list of bitmaps in a small child window. The window's timer calls Step, which turns the
 * tick count into a frame index according to the mode; ApplyFrame then resizes the window to that
 * frame and asks for a repaint, and Paint draws it. Play sets the mode and the starting tick. The
 * window holds only a reference to its owner, so frames, mode and ticks survive when it is
 * destroyed and created again.
 */
#include "app/ui/AnimatedImage.h"

#include <wx/dcclient.h>
#include <wx/timer.h>

class CAnimatedImage::Window final : public wxWindow
{
public:
    Window(CAnimatedImage& owner, wxWindow* parent, int id, const wxPoint& pos)
        : wxWindow(parent, id, pos, wxSize(1, 1), wxBORDER_NONE), m_owner(owner), m_timer(this, TIMER_ID)
    {
        // Leaves the background to the paint handler; erasing it before each paint would flicker.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT,
             [this](wxPaintEvent&)
             {
                 wxPaintDC dc(this);
                 m_owner.Paint(dc);
             });
        Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent&)
            {
                m_owner.Step();
                // Step may just have ended a play-once run, in which case this stops the timer.
                Tick();
            },
            TIMER_ID);
    }
    ~Window() override { m_timer.Stop(); }

    bool Show(bool show = true) override
    {
        const bool changed = wxWindow::Show(show);
        Tick();
        return changed;
    }

    // Frames move only while they can be seen: a stopped or hidden animation's tick would only wake the idle
    // program 50 times a second.
    void Tick()
    {
        if (m_owner.m_mode == STOPPED || !IsShown())
            m_timer.Stop();
        else if (!m_timer.IsRunning())
            m_timer.Start(TICK_MS);
    }

private:
    CAnimatedImage& m_owner;
    wxTimer m_timer;
};

CAnimatedImage::CAnimatedImage() = default;

CAnimatedImage::~CAnimatedImage()
{
    // The window goes first, because it paints from m_frames through its reference to this object.
    Destroy();
    m_frames.RemoveAll();
}

bool CAnimatedImage::AddFrameFile(const std::filesystem::path& path, COLORREF key)
{
    // The frame is loaded in place in the list. The result is true whether or not the load worked.
    CSkinBitmap& frame = m_frames.AddTail();
    frame.Load(path);
    if (key != NO_KEY)
    {
        frame.MakeRegion(key);
        // One keyed frame turns clipping on for the whole list; Paint skips it for frames whose
        // region is empty.
        m_regionFlag = true;
    }
    return true;
}

bool CAnimatedImage::AddFrameFromFile(std::istream& file, COLORREF key)
{
    CSkinBitmap& frame = m_frames.AddTail();
    frame.LoadFromFile(file);
    if (key != NO_KEY)
    {
        frame.MakeRegion(key);
        m_regionFlag = true;
    }
    return true;
}

bool CAnimatedImage::AddFrameFromMemory(const uint8_t* image, size_t size, COLORREF key)
{
    CSkinBitmap& frame = m_frames.AddTail();
    frame.LoadFromMemory(image, size);
    if (key != NO_KEY)
    {
        frame.MakeRegion(key);
        m_regionFlag = true;
    }
    return true;
}

bool CAnimatedImage::RemoveFrame(uint32_t i)
{
    return m_frames.RemoveAt(i);
}

void CAnimatedImage::SetRegionMode(bool on, COLORREF key)
{
    if (on)
    {
        for (uint32_t i = 0; i < m_frames.GetCount(); ++i)
            m_frames.GetAt(i).MakeRegion(key);
        m_regionFlag = true;
    }
    else
    {
        // The frames keep their regions; Paint just stops using them.
        m_regionFlag = false;
    }
    // No frame has this index, so the next step that picks a frame applies it even if the index is
    // the same as before.
    m_shownFrame = -1;
    if (m_window)
        m_window->Refresh();
}

void CAnimatedImage::Play(int mode, bool keepForward)
{
    const uint32_t n = m_frames.GetCount();
    const uint32_t f = static_cast<uint32_t>(m_frameIndex);
    // Thousandths of a frame per tick: 15 * 20 = 300.
    const uint32_t perTick = static_cast<uint32_t>(m_rate) * TICK_MS;
    m_mode = STOPPED;
    // Picks the tick from which the current frame is reached, by the mode played last and not the
    // new one. With 10 frames at frame 3, this branch gives tick 10, and the next step lands on
    // position 3. The other gives tick 20 and position 6, which a reverse mode shows as frame 3.
    if (keepForward && (m_lastMode == REVERSE_LOOP || m_lastMode == REVERSE_ONCE))
        m_ticks = f * 1000u / perTick;
    else
        m_ticks = (n - f - 1u) * 1000u / perTick;
    m_mode = mode;
    m_lastMode = mode;
    if (m_window)
        m_window->Tick();
}

void CAnimatedImage::Step()
{
    const uint32_t n = m_frames.GetCount();
    ++m_ticks;
    // Position in whole frames since tick 0: tick 3 gives 900 / 1000 = 0, tick 4 gives 1, tick 7
    // gives 2.
    const uint32_t p = m_ticks * TICK_MS * static_cast<uint32_t>(m_rate) / 1000u;
    m_position = p;
    if (m_mode == STOPPED)
    {
        // Takes the count back, so a stopped animation does not advance.
        --m_ticks;
        return;
    }
    // Without frames nothing is chosen or shown.
    if (n == 0)
    {
        if (m_mode < STOPPED || m_mode > REVERSE_ONCE)
            m_ticks = 0;
        return;
    }
    uint32_t frame = 0;
    switch (m_mode)
    {
    case LOOP:
        frame = p % n;
        break;
    case ONCE:
        frame = p % n;
        if (p >= n)
        {
            // The run ends on the last frame, which is still applied below although the mode is
            // now stopped.
            frame = n - 1;
            m_mode = STOPPED;
        }
        break;
    case PING_PONG:
        // With 4 frames the positions 0 to 7 show 0 1 2 3 3 2 1 0, so both end frames are held
        // twice as long.
        frame = p % (2 * n);
        if (frame >= n)
            frame = 2 * n - frame - 1;
        break;
    case REVERSE_LOOP:
        frame = n - 1 - (p % n);
        break;
    case REVERSE_ONCE:
        frame = p % n;
        if (p >= n)
        {
            frame = n - 1;
            m_mode = STOPPED;
        }
        // Mirrored after the limit above, so the run ends on frame 0.
        frame = n - 1 - frame;
        break;
    default:
        m_ticks = 0;
        return;
    }
    m_frameIndex = static_cast<int32_t>(frame);
    if (m_frameIndex != m_shownFrame)
        ApplyFrame();
    m_shownFrame = m_frameIndex;
}

void CAnimatedImage::ApplyFrame()
{
    if (!m_window)
        return;
    SkinBitmapSize size;
    // When there is no bitmap the window keeps its size and is only repainted.
    if (m_frames.GetAt(static_cast<uint32_t>(m_frameIndex)).GetBitmap(&size))
        m_window->SetSize(size.width, size.height);
    m_window->Refresh();
}

void CAnimatedImage::Paint(wxDC& dc)
{
    if (m_frames.GetCount() == 0)
        return;
    CSkinBitmap& frame = m_frames.GetAt(static_cast<uint32_t>(m_frameIndex));
    if (m_regionFlag && !frame.GetRegion()->IsEmpty())
    {
        // A child window cannot be shaped here: clip the frame to its colour-key region instead.
        dc.SetDeviceClippingRegion(*frame.GetRegion());
    }
    frame.Draw(&dc, 0, 0);
    dc.DestroyClippingRegion();
}

bool CAnimatedImage::Create(wxWindow* parent, const wxString& text, int id, const wxPoint& pos, bool visible)
{
    Destroy();
    // Starts at 1 by 1 pixel and gets its real size when a step applies a frame.
    m_window = new Window(*this, parent, id, pos);
    m_window->SetLabel(text);
    m_window->Show(visible);
    m_shownFrame = -1;
    return true;
}

void CAnimatedImage::Destroy()
{
    if (m_window)
    {
        m_window->Destroy();
        m_window = nullptr;
    }
}

wxWindow* CAnimatedImage::GetWindow() const
{
    return m_window;
}
