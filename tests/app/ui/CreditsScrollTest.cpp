#include "app/ui/CreditsScroll.h"

#include <gtest/gtest.h>

namespace
{

std::vector<int> Ys(CreditsScroll& scroll)
{
    std::vector<int> ys;
    for (const CreditsScroll::Record& r : scroll.Records())
        ys.push_back(r.y);
    return ys;
}

TEST(CreditsScroll, LinesRiseTwoPixelsAPaintAndStartOverFromTheBottom)
{
    CreditsScroll scroll;
    scroll.SetLines({"a", "b", "c", "d", "e"});
    std::vector<CreditsScroll::Draw> draws = scroll.Paint(200);
    // Laid out below the visible area, 16 pixels apart; drawn from the last record to the first.
    ASSERT_EQ(draws.size(), 5u);
    const int laidOut[] = {264, 248, 232, 216, 200};
    const char* texts[] = {"e", "d", "c", "b", "a"};
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(draws[i].stripY, laidOut[i]);
        EXPECT_EQ(draws[i].shadowX, 61);
        EXPECT_EQ(draws[i].shadowY, laidOut[i] + 1);
        EXPECT_EQ(draws[i].textX, 60);
        EXPECT_EQ(draws[i].textY, laidOut[i] - 1);
        EXPECT_EQ(draws[i].text, texts[i]);
    }
    EXPECT_EQ(Ys(scroll), (std::vector<int>{198, 214, 230, 246, 262}));

    for (int paint = 2; paint <= 172; ++paint)
        scroll.Paint(200);
    EXPECT_EQ(Ys(scroll).back(), -80);
    // The 173rd paint takes the last line to -82 and empties the records; the 174th lays them out anew.
    EXPECT_EQ(scroll.Paint(200).size(), 5u);
    EXPECT_TRUE(scroll.Records().empty());
    scroll.SetLines({"new"});
    draws = scroll.Paint(200);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].stripY, 200);
    EXPECT_EQ(draws[0].text, "new");
}

TEST(CreditsScroll, NewLinesWaitForTheNextStartAndNoLinesDrawNothing)
{
    CreditsScroll scroll;
    scroll.SetLines({"a", "b"});
    scroll.Paint(100);
    scroll.SetLines({"x"});
    // The records laid out already go on scrolling.
    const std::vector<CreditsScroll::Draw> draws = scroll.Paint(100);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[1].text, "a");
    EXPECT_EQ(draws[1].stripY, 98);

    CreditsScroll empty;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(empty.Paint(100).empty());
    EXPECT_TRUE(empty.Records().empty());
}

} // namespace
