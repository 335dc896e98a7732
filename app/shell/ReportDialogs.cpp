/*
 * Builds a dialog listing the latest report lines and a popup with a painted percentage bar. The
 * report's lines live in the object, apart from its window: AddLine may be called before Create,
 * which fills the list from them, and afterwards both are changed together. The popup makes its
 * bar picture in memory once per Create, and each paint stretches it over the rectangle that
 * PercentBarGeometry works out from the stored percentage.
 */
#include "app/shell/ReportDialogs.h"

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>

#include "app/shell/DialogUnits.h"
#include "app/shell/OwnerPlace.h"

namespace
{

// The bar picture: 32 x 24, a vertical blue shade, as a 24-bit bitmap file in memory.
std::vector<uint8_t> PercentBarPicture()
{
    // Bitmap rows must be a multiple of four bytes long; 32 * 3 = 96 is, so no padding is needed.
    // Changing W may call for some.
    constexpr int W = 32, H = 24, STRIDE = W * 3;
    std::vector<uint8_t> bmp(54 + STRIDE * H, 0);
    auto put32 = [&](size_t at, uint32_t v)
    {
        // Writes the lowest byte first, as the format requires, whatever the machine's own byte
        // order.
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    // Pixels start after the 14-byte file header and the 40-byte info header; the fields left at
    // zero include the compression, meaning none.
    put32(10, 54);
    put32(14, 40);
    put32(18, W);
    put32(22, H);
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, STRIDE * H);
    for (int row = 0; row < H; ++row) // bottom-up
    {
        // The first stored row is the bottom one: row 0 has y = 23 and light 255 - 138 = 117, and
        // the last has y = 0 and light 255.
        const int y = H - 1 - row;
        const uint8_t light = static_cast<uint8_t>(255 - y * 6);
        for (int x = 0; x < W; ++x)
        {
            uint8_t* p = &bmp[54 + row * STRIDE + x * 3];
            p[0] = light;                           // blue
            p[1] = static_cast<uint8_t>(light / 2); // green
            p[2] = 0x20;                            // red
        }
    }
    return bmp;
}

} // namespace

bool CReportDlg::Create(wxWindow* owner)
{
    if (!wxDialog::Create(owner, wxID_ANY, wxString::FromUTF8(m_caption), wxDefaultPosition, wxDefaultSize,
                          wxCAPTION))
        return false;
    // The font comes first because dialog units are measured from it.
    SetTemplateFont(this);
    SetClientSize(DluSize(this, 202, 137));
    m_list = new wxListCtrl(this, LIST_ID, DluRect(this, 7, 7, 188, 99).GetPosition(),
                            DluRect(this, 7, 7, 188, 99).GetSize(), wxLC_REPORT | wxLC_NO_HEADER);
    m_list->InsertColumn(0, "", wxLIST_FORMAT_LEFT, m_list->GetClientSize().GetWidth() - 18);
    for (const std::string& line : m_lines)
        m_list->InsertItem(m_list->GetItemCount(), wxString::FromUTF8(line));
    const wxRect ok = DluRect(this, 71, 113, 50, 14);
    new wxButton(this, wxID_OK, wxString::FromUTF8(m_okText), ok.GetPosition(), ok.GetSize());
    // The list and OK keep their places.
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    CentreOnOwner(*this);
    return true;
}

void CReportDlg::AddLine(const std::string& text)
{
    // Measured before the append: with 33 lines held, the 34th is added and then the first is
    // dropped from both deque and list, so list rows keep matching m_lines.
    const bool full = m_lines.size() > MAX_LINES - 1;
    m_lines.push_back(text);
    if (m_list)
        m_list->InsertItem(m_list->GetItemCount(), wxString::FromUTF8(text));
    if (full)
    {
        m_lines.pop_front();
        if (m_list)
            m_list->DeleteItem(0);
    }
}

PercentBarRect PercentBarGeometry(int clientWidth, int percent)
{
    PercentBarRect r;
    r.x = 10;
    r.y = 20;
    r.height = 24;
    // A client width of 320 leaves 300, so 50 percent gives 150 pixels; a window narrower than 20
    // gives 0, not a negative width.
    const int full = std::max(0, clientWidth - 20);
    r.width = full * std::clamp(percent, 0, 100) / 100;
    return r;
}

bool CPercentPopup::Create(wxWindow* owner)
{
    if (!wxDialog::Create(owner, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE))
        return false;
    SetTemplateFont(this);
    SetClientSize(DluSize(this, 188, 65));
    const wxRect cancel = DluRect(this, 65, 44, 50, 14);
    new wxButton(this, wxID_CANCEL, "Cancel", cancel.GetPosition(), cancel.GetSize());
    const std::vector<uint8_t> picture = PercentBarPicture();
    m_bar.LoadFromMemory(picture.data(), picture.size());
    m_percent = 0;
    Bind(wxEVT_PAINT, &CPercentPopup::OnPaint, this);
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    return true;
}

void CPercentPopup::SetPercent(int percent)
{
    // Stored as given, so Percent() may return a value outside 0 to 100; only the drawing clamps
    // it.
    m_percent = percent;
    Refresh(false);
    // Paints at once, so the bar moves even while the caller is busy and no events are dispatched.
    Update();
}

void CPercentPopup::OnPaint(wxPaintEvent&)
{
    // A paint handler must create its wxPaintDC even when there is nothing to draw.
    wxPaintDC dc(this);
    const PercentBarRect r = PercentBarGeometry(GetClientSize().GetWidth(), m_percent);
    if (r.width > 0)
        m_bar.DrawStretched(&dc, r.x, r.y, r.width, r.height, 0, 0, m_bar.Width(), m_bar.Height());
}
