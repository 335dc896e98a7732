/*
 * Draws the program's icon in memory instead of loading an image, and hands it out by resource id.
 */
#include "app/shell/AppIcon.h"

#include <memory>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

namespace
{

// A rounded disc of the skin's blue with a white card outline: the console's card.
wxIcon DrawProgramIcon()
{
    constexpr int SIZE = 32;
    wxImage image(SIZE, SIZE);
    image.InitAlpha();
    // InitAlpha leaves the image opaque, so every pixel is cleared by hand; otherwise the corners
    // outside the rounded shape would be black.
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            image.SetAlpha(x, y, 0);
    wxBitmap bitmap(image, 32);
    {
        // This block ends before the icon is made, so the context finishes its drawing and the DC
        // releases the bitmap first.
        wxMemoryDC dc(bitmap);
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (gc)
        {
            gc->SetPen(wxPen(wxColour(0x1c, 0x4e, 0x8a), 1));
            gc->SetBrush(wxBrush(wxColour(0x2f, 0x7f, 0xd0)));
            gc->DrawRoundedRectangle(1, 1, SIZE - 2, SIZE - 2, 7);
            gc->SetPen(wxPen(*wxWHITE, 2));
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            // A card with its corner cut.
            wxGraphicsPath card = gc->CreatePath();
            card.MoveToPoint(10, 7);
            card.AddLineToPoint(19, 7);
            card.AddLineToPoint(23, 11);
            card.AddLineToPoint(23, 25);
            card.AddLineToPoint(10, 25);
            card.CloseSubpath();
            gc->StrokePath(card);
            gc->StrokeLine(13, 10, 13, 13);
            gc->StrokeLine(16, 10, 16, 13);
            gc->StrokeLine(19, 10, 19, 13);
        }
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}

} // namespace

wxIcon LoadAppIcon(int id)
{
    if (id != IDR_MAINFRAME)
        return wxIcon();
    // Drawn once, on the first matching call, so wxWidgets must be initialized by then.
    static const wxIcon icon = DrawProgramIcon();
    return icon;
}
