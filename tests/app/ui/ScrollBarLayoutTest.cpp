/*
 * Checks the arithmetic that turns a list's scroll state into the rectangles of a skinned scroll
 * bar. Each case passes a range, page and position to the static ComputeLayout, so no window is
 * needed.
 */
#include <gtest/gtest.h>

#include "app/ui/SkinScrollBar.h"

TEST(ScrollBarLayout, ThumbSizeAndPlaceFollowTheScrollState)
{
    struct Case
    {
        const char* name;
        ListScrollInfo info;
        int track; // pixels between the arrows
        bool valid;
        int thumbTop; // from the top of the track
        int thumbHeight;
    };
    // Ten of 100 rows make the thumb a tenth of the track, 20 pixels. Row 45 is half of the
    // highest top, 90, so the thumb takes half of the 180 free pixels. Rows that fit one page give
    // no valid layout.
    const Case cases[] = {
        {"100 rows, 10 a page, at the top", {0, 99, 10, 0}, 200, true, 0, 20},
        {"row 45 at the top", {0, 99, 10, 45}, 200, true, 90, 20},
        {"the last page ends at the track's end", {0, 99, 10, 90}, 200, true, 180, 20},
        {"a first row other than 0", {5, 104, 10, 45}, 200, true, 90, 20},
        {"one row more than a page", {0, 10, 10, 1}, 200, true, 0, 200},
        {"one row", {0, 0, 1, 0}, 200, false, 0, 0},
        {"no rows", {0, 0, 0, 0}, 200, false, 0, 0},
        {"rows that fit the page", {0, 8, 10, 0}, 200, false, 0, 0},
        {"a bar shorter than its arrows", {0, 99, 10, 45}, -10, true, 0, 0},
    };
    const int w = 15;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The arrows are squares as wide as the bar, so a track of -10 means a bar 20 pixels high.
        const int height = c.track + 2 * w;
        const ScrollBarLayout layout = CSkinScrollBar::ComputeLayout(c.info, wxSize(w, height));
        ASSERT_EQ(layout.valid, c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(layout.upArrow, wxRect(0, 0, w, w));
        EXPECT_EQ(layout.downArrow, wxRect(0, height - w, w, w));
        EXPECT_EQ(layout.track.GetTop(), w);
        EXPECT_EQ(layout.track.GetHeight(), std::max(c.track, 0));
        EXPECT_EQ(layout.thumb.GetTop() - w, c.thumbTop);
        EXPECT_EQ(layout.thumb.GetHeight(), c.thumbHeight);
        EXPECT_EQ(layout.thumb.GetWidth(), w);
    }
}
