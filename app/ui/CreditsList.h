#pragma once

#include <string>

#include <wx/gdicmn.h>
#include <wx/window.h>

#include "app/ui/CreditsScroll.h"
#include "app/ui/SkinBitmap.h"

// The list of the credits popup: draws the scrolling credit lines over the popup's picture, each with a
// white shadow, one step per paint; a click on it closes the popup (OK to the parent). The scroll state
// belongs to the popup object, so it outlives this window.
class CCreditsList final : public wxWindow
{
public:
    static constexpr int ID = 1003;

    // `picture` is the popup's picture; the list takes `rect` of the popup, where it lies on that picture.
    CCreditsList(wxWindow* parent, CreditsScroll& scroll, CSkinBitmap& picture, const wxRect& rect);

    void SetTextColour(COLORREF colour) { m_textColour = colour; }
    COLORREF TextColour() const { return m_textColour; }
    // How many paints the list has made.
    int Paints() const { return m_paints; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnClick(wxMouseEvent& event);

    CreditsScroll& m_scroll;
    CSkinBitmap& m_picture;
    wxPoint m_origin;
    COLORREF m_textColour = 0x515151;
    int m_paints = 0;
};
