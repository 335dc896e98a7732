#include "app/ui/CreditsList.h"

#include <wx/dcclient.h>

namespace
{

constexpr COLORREF SHADOW_COLOUR = 0xFFFFFF;

wxColour ColourOfRef(COLORREF c)
{
    return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

CCreditsList::CCreditsList(wxWindow* parent, CreditsScroll& scroll, CSkinBitmap& picture, const wxRect& rect)
    : wxWindow(parent, ID, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE), m_scroll(scroll),
      m_picture(picture), m_origin(rect.GetPosition())
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CCreditsList::OnPaint, this);
    Bind(wxEVT_LEFT_UP, &CCreditsList::OnClick, this);
}

void CCreditsList::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    ++m_paints;
    const wxSize size = GetClientSize();
    if (size.GetWidth() <= 0 || size.GetHeight() <= 0)
        return;
    // A paint must cover everything it was asked to repaint, so the picture under the whole list goes first
    // (the part of the popup's picture where the list lies); it also takes the lines' last places away.
    if (m_picture.IsLoaded())
        m_picture.Draw(&dc, 0, 0, size.GetWidth(), size.GetHeight(), m_origin.x, m_origin.y);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    for (const CreditsScroll::Draw& draw : m_scroll.Paint(size.GetHeight()))
    {
        const wxString text = wxString::FromUTF8(draw.text);
        dc.SetTextForeground(ColourOfRef(SHADOW_COLOUR));
        dc.DrawText(text, draw.shadowX, draw.shadowY);
        dc.SetTextForeground(ColourOfRef(m_textColour));
        dc.DrawText(text, draw.textX, draw.textY);
    }
}

void CCreditsList::OnClick(wxMouseEvent& event)
{
    event.Skip();
    if (wxWindow* parent = GetParent())
    {
        auto* ok = new wxCommandEvent(wxEVT_BUTTON, wxID_OK);
        ok->SetEventObject(parent);
        parent->GetEventHandler()->QueueEvent(ok);
    }
}
