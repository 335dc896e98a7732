/*
 * Draws small bitmaps into an off-screen target and reads single pixels back to check position,
 * orientation, source offset, stretching and colour depth. Checker builds the source, DrawInto
 * runs a drawing function on a white target, and At reads the result, so white means nothing was
 * drawn there. The display depth is a static setting shared by all bitmaps, so the test that
 * changes it sets it back to 0 at the end.
 */
#include "app/ui/SkinBitmap.h"

#include <memory>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "tests/app/ui/BmpFixture.h"

namespace
{

std::unique_ptr<CSkinBitmap> Checker()
{
    BmpSpec s;
    s.width = 8;
    s.height = 6;
    s.topDown = true;
    // Red on top, green and blue below: a flipped or mirrored drawing changes the colours.
    s.pixel = [](int x, int y) { return y < 3 ? 0xFF0000u : (x < 4 ? 0x00FF00u : 0x0000FFu); };
    const auto bytes = MakeBmp(s);
    auto bitmap = std::make_unique<CSkinBitmap>();
    EXPECT_TRUE(bitmap->LoadFromMemory(bytes.data(), bytes.size()));
    return bitmap;
}

wxImage DrawInto(int w, int h, const std::function<void(wxDC&)>& draw)
{
    // The inner block ends the memory DC first, which releases the bitmap before it is converted.
    wxBitmap target(w, h, 24);
    {
        wxMemoryDC dc(target);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        draw(dc);
    }
    return target.ConvertToImage();
}

wxColour At(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

} // namespace

TEST(SkinBitmapDraw, ZeroSizeDrawsTheWholeBitmapUpright)
{
    auto bitmap = Checker();
    const wxImage out = DrawInto(10, 8, [&](wxDC& dc) { bitmap->Draw(&dc, 1, 1); });
    EXPECT_EQ(At(out, 0, 0), *wxWHITE);
    EXPECT_EQ(At(out, 1, 1), wxColour(255, 0, 0));
    EXPECT_EQ(At(out, 1, 6), wxColour(0, 255, 0));
    EXPECT_EQ(At(out, 8, 6), wxColour(0, 0, 255));
    EXPECT_EQ(At(out, 9, 7), *wxWHITE);
}

TEST(SkinBitmapDraw, SourceOffsetAndStretch)
{
    auto bitmap = Checker();
    // Copies 2 by 2 pixels from (4, 4), inside the blue part, so (2, 2) stays white.
    wxImage out = DrawInto(4, 4, [&](wxDC& dc) { bitmap->Draw(&dc, 0, 0, 2, 2, 4, 4); });
    EXPECT_EQ(At(out, 0, 0), wxColour(0, 0, 255));
    EXPECT_EQ(At(out, 2, 2), *wxWHITE);

    out = DrawInto(16, 12, [&](wxDC& dc) { bitmap->DrawStretched(&dc, 0, 0, 16, 12, 0, 0, 8, 6); });
    EXPECT_EQ(At(out, 1, 1), wxColour(255, 0, 0));
    EXPECT_EQ(At(out, 14, 10), wxColour(0, 0, 255));
}

TEST(SkinBitmapDraw, ADepthChangeRebuildsTheDisplayBitmap)
{
    auto bitmap = Checker();
    // Loading alone makes no display bitmap; the first drawing does.
    EXPECT_FALSE(bitmap->IsRealised());
    CSkinBitmap::SetDisplayDepthForTesting(32);
    DrawInto(8, 6, [&](wxDC& dc) { bitmap->Draw(&dc, 0, 0); });
    EXPECT_TRUE(bitmap->IsRealised());
    EXPECT_EQ(bitmap->RealisedDepth(), 32);

    CSkinBitmap::SetDisplayDepthForTesting(16);
    const wxImage out = DrawInto(8, 6, [&](wxDC& dc) { bitmap->Draw(&dc, 0, 0); });
    EXPECT_EQ(bitmap->RealisedDepth(), 16);
    EXPECT_EQ(At(out, 0, 0), wxColour(255, 0, 0));
    CSkinBitmap::SetDisplayDepthForTesting(0);
}

TEST(SkinBitmapDraw, AnEmptyBitmapDrawsNothing)
{
    CSkinBitmap empty;
    const wxImage out = DrawInto(4, 4, [&](wxDC& dc) { empty.Draw(&dc, 0, 0); });
    EXPECT_EQ(At(out, 2, 2), *wxWHITE);
}
