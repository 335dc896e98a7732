#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/utils.h>

#include "app/ui/ReportListCtrl.h"
#include "tests/app/ui/BmpFixture.h"

namespace listtest
{

// The owner picture: every pixel tells where it is, so a wrong source offset shows.
inline uint32_t BackgroundRgb(int x, int y)
{
    return static_cast<uint32_t>((x & 0xFF) << 16 | (y & 0xFF) << 8 | 0x40);
}

inline void LoadBackground(CSkinBitmap& bitmap, int width, int height)
{
    BmpSpec s;
    s.width = width;
    s.height = height;
    s.pixel = [](int x, int y) { return BackgroundRgb(x, y); };
    const auto bytes = MakeBmp(s);
    ASSERT_TRUE(bitmap.LoadFromMemory(bytes.data(), bytes.size()));
}

inline void LoadSolid(CSkinBitmap& bitmap, int width, int height, uint32_t rgb)
{
    BmpSpec s;
    s.width = width;
    s.height = height;
    s.pixel = [rgb](int, int) { return rgb; };
    const auto bytes = MakeBmp(s);
    ASSERT_TRUE(bitmap.LoadFromMemory(bytes.data(), bytes.size()));
}

inline uint32_t Rgb(const wxImage& image, int x, int y)
{
    return static_cast<uint32_t>(image.GetRed(x, y)) << 16 |
           static_cast<uint32_t>(image.GetGreen(x, y)) << 8 | image.GetBlue(x, y);
}

inline uint32_t Rgb(const wxColour& c)
{
    return static_cast<uint32_t>(c.Red()) << 16 | static_cast<uint32_t>(c.Green()) << 8 | c.Blue();
}

// What a paint of the window would show, drawn into a bitmap.
template <typename Window> wxImage Snapshot(Window& window)
{
    const wxSize size = window.GetClientSize();
    wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
    {
        wxMemoryDC dc(bitmap);
        window.PaintTo(dc);
    }
    return bitmap.ConvertToImage();
}

// An owner as the main dialog or the panel is one: a picture drawn at the frame's client origin.
class Owner : public SkinListOwner
{
public:
    explicit Owner(wxWindow* window) : window(window) {}

    wxWindow* BackgroundWindow() override { return window; }
    CSkinBitmap& Background() override { return background; }
    void ResetButtonHover() override { ++hoverResets; }
    std::vector<SkinButtonHost::ListDrag> WatchedDrags() override { return drags; }

    wxWindow* window;
    CSkinBitmap background;
    int hoverResets = 0;
    std::vector<SkinButtonHost::ListDrag> drags;
};

// The row's text as the list shows it, measured against the list: each line within what the list shows of
// its width (left of its scroll bar), the row within the list's height, and the lines, joined at the
// blanks they were broken at (`separator`; none for one word cut between characters), the whole text.
inline void ExpectShownWhole(const ReportListCtrl& list, int row, const std::string& text,
                             std::string_view separator = " ")
{
    SCOPED_TRACE(text);
    const std::vector<std::string> lines = list.ShownLines(row);
    wxRect label, bounds;
    ASSERT_TRUE(list.GetItemRect(row, label, ReportListCtrl::LABEL));
    ASSERT_TRUE(list.GetItemRect(row, bounds, ReportListCtrl::BOUNDS));
    const bool bar = list.m_scrollBar.HasWindow() && list.m_scrollBar.IsShown();
    const int visibleRight = list.GetClientSize().x - (bar ? list.m_scrollBar.GetSize().x : 0);
    std::string joined;
    for (const std::string& line : lines)
    {
        EXPECT_LE(label.x + list.GetTextExtent(wxString::FromUTF8(line)).x, visibleRight)
            << "\"" << line << "\" in a list " << list.GetClientSize().x << " wide";
        joined += (joined.empty() ? std::string() : std::string(separator)) + line;
    }
    EXPECT_EQ(joined, text);
    EXPECT_GE(bounds.y, 0);
    EXPECT_LE(bounds.GetBottom(), list.GetClientSize().y - 1);
}

inline wxMouseEvent Mouse(wxEventType type, wxPoint point, bool ctrl = false, bool shift = false,
                          bool leftDown = false)
{
    wxMouseEvent e(type);
    e.SetPosition(point);
    e.SetControlDown(ctrl);
    e.SetShiftDown(shift);
    e.SetLeftDown(leftDown || type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK);
    return e;
}

inline void Send(wxWindow& window, wxEvent& event)
{
    event.SetEventObject(&window);
    window.ProcessWindowEvent(event);
}

inline void Click(wxWindow& window, wxPoint point, bool ctrl = false, bool shift = false)
{
    wxMouseEvent down = Mouse(wxEVT_LEFT_DOWN, point, ctrl, shift);
    wxMouseEvent up = Mouse(wxEVT_LEFT_UP, point, ctrl, shift);
    Send(window, down);
    Send(window, up);
}

inline void Key(wxWindow& window, wxEventType type, int code, bool shift = false, bool ctrl = false)
{
    wxKeyEvent e(type);
    e.m_keyCode = code;
    e.SetShiftDown(shift);
    e.SetControlDown(ctrl);
    Send(window, e);
}

inline void Press(wxWindow& window, int code, bool shift = false, bool ctrl = false)
{
    Key(window, wxEVT_KEY_DOWN, code, shift, ctrl);
    Key(window, wxEVT_KEY_UP, code, shift, ctrl);
}

// Pumps events until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    return true;
}

// The centre of a row's label, in list client coordinates.
inline wxPoint RowPoint(const ReportListCtrl& list, int row)
{
    wxRect label;
    list.GetItemRect(row, label, ReportListCtrl::LABEL);
    return wxPoint(label.GetX() + 4, label.GetY() + label.GetHeight() / 2);
}

inline std::vector<int> Selected(const ReportListCtrl& list)
{
    std::vector<int> rows;
    for (int r = list.GetNextItem(-1, ReportListCtrl::SELECTED); r >= 0;
         r = list.GetNextItem(r, ReportListCtrl::SELECTED))
        rows.push_back(r);
    return rows;
}

} // namespace listtest
