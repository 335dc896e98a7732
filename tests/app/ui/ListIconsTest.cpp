/*
 * Renders each list icon by its index and checks its size, its transparency and that no two look
 * alike. It also checks indexes out of range and filling an image list.
 */
#include "app/ui/ListIcons.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/image.h>

TEST(ListIcons, EightDistinctSixteenPixelPicturesOnATransparentGround)
{
    std::set<std::string> seen;
    for (int i = 0; i < LIST_ICON_COUNT; ++i)
    {
        SCOPED_TRACE(i);
        const wxBitmap bitmap = MakeListIcon(i);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetWidth(), 16);
        EXPECT_EQ(bitmap.GetHeight(), 16);
        const wxImage image = bitmap.ConvertToImage();
        ASSERT_TRUE(image.HasAlpha());
        int opaque = 0;
        std::string pixels;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                const unsigned char a = image.GetAlpha(x, y);
                EXPECT_TRUE(a == 0 || a == 255);
                opaque += a == 255;
                // Builds a signature of the picture: red xor blue for opaque pixels, 1 for
                // transparent ones. The set refuses a signature it already holds.
                pixels += static_cast<char>(a ? image.GetRed(x, y) ^ image.GetBlue(x, y) : 1);
            }
        EXPECT_GT(opaque, 40);
        EXPECT_LT(opaque, 256); // something of the row shows around it
        EXPECT_TRUE(seen.insert(pixels).second) << "same picture as another icon";
    }
    // Valid indexes run from 0 to LIST_ICON_COUNT - 1.
    EXPECT_FALSE(MakeListIcon(-1).IsOk());
    EXPECT_FALSE(MakeListIcon(LIST_ICON_COUNT).IsOk());

    // The 4 is only the initial size; the list grows as icons are added.
    wxImageList images(16, 16, true, 4);
    AddListIcons(images);
    EXPECT_EQ(images.GetImageCount(), LIST_ICON_COUNT);
}
