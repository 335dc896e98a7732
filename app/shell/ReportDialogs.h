#pragma once

#include <deque>
#include <string>

#include <wx/dialog.h>

#include "app/ui/SkinBitmap.h"

class wxListCtrl;

// A dialog that shows the last lines of a running report (at most 33) and an OK button.
class CReportDlg final : public wxDialog
{
public:
    static constexpr int LIST_ID = 1003;
    static constexpr size_t MAX_LINES = 33;

    // Makes the window (no close box), its one-column list and OK, centred on `owner`.
    bool Create(wxWindow* owner);
    // Appends the line; the first one goes once more than MAX_LINES would be held.
    void AddLine(const std::string& text);
    const std::deque<std::string>& Lines() const { return m_lines; }

    std::string m_caption;
    std::string m_okText;

private:
    std::deque<std::string> m_lines;
    wxListCtrl* m_list = nullptr;
};

// The part of the popup's client area the percentage bar fills: 10 pixels in from the left and right, from
// 20 pixels below the top, 24 high, as wide as the percentage (0 to 100) of that width.
struct PercentBarRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PercentBarRect&) const = default;
};
PercentBarRect PercentBarGeometry(int clientWidth, int percent);

// A small bordered popup with a Cancel button and a bar painted to a percentage.
class CPercentPopup final : public wxDialog
{
public:
    bool Create(wxWindow* owner);
    // Stores the percentage and repaints the bar now.
    void SetPercent(int percent);
    int Percent() const { return m_percent; }

private:
    void OnPaint(wxPaintEvent& event);

    int m_percent = 0;
    CSkinBitmap m_bar;
};
