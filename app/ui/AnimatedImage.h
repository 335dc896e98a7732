#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <wx/string.h>
#include <wx/window.h>

#include "app/ui/SkinBitmap.h"
#include "common/LockedList.h"

// Plays a list of skin bitmaps as frames at 15 frames per second on a 20 ms tick. The window takes the size
// (and, with colour keys, the shape) of the frame shown.
class CAnimatedImage
{
public:
    enum Mode : int32_t
    {
        STOPPED = 0,
        LOOP = 1,
        ONCE = 2,
        PING_PONG = 3,
        REVERSE_LOOP = 4,
        REVERSE_ONCE = 5,
    };
    static constexpr int TIMER_ID = static_cast<int>(0xBABEFACE);
    static constexpr int TICK_MS = 20;
    static constexpr COLORREF NO_KEY = static_cast<COLORREF>(-1);

    CAnimatedImage();
    ~CAnimatedImage();
    CAnimatedImage(const CAnimatedImage&) = delete;
    CAnimatedImage& operator=(const CAnimatedImage&) = delete;

    // Appends a frame; one that fails to load stays in the list, empty. Unless key is NO_KEY the frame
    // gets its colour-key region.
    bool AddFrameFile(const std::filesystem::path& path, COLORREF key);
    bool AddFrameFromFile(std::istream& file, COLORREF key);
    bool AddFrameFromMemory(const uint8_t* image, size_t size, COLORREF key);
    bool RemoveFrame(uint32_t i);
    CSkinBitmap* GetFrame(uint32_t i) { return &m_frames.GetAt(i); }
    uint32_t GetFrameCount() const { return m_frames.GetCount(); }

    void SetRegionMode(bool on, COLORREF key);
    void Play(int mode, bool keepForward);
    int GetMode() const { return m_mode; }

    // One timer tick.
    void Step();

    // Creates the child window, whose tick timer runs while the animation plays and the window is shown; a
    // hidden one until shown by the owner.
    bool Create(wxWindow* parent, const wxString& text, int id, const wxPoint& pos, bool visible);
    void Destroy();
    wxWindow* GetWindow() const;

    int32_t GetFrameIndex() const { return m_frameIndex; }
    int32_t GetShownFrame() const { return m_shownFrame; }
    uint32_t GetTicks() const { return m_ticks; }

private:
    class Window;
    friend class Window;
    void Paint(wxDC& dc);
    void ApplyFrame();

    CLockedList<CSkinBitmap> m_frames;
    uint32_t m_ticks = 0;
    uint32_t m_position = 0;
    int32_t m_frameIndex = 0;
    int32_t m_rate = 15;
    int32_t m_shownFrame = -1;
    bool m_regionFlag = false;
    int32_t m_mode = STOPPED;
    int32_t m_lastMode = STOPPED;
    Window* m_window = nullptr;
};
