#include "app/online/PanelModel.h"

#include <gtest/gtest.h>

#include "app/online/OnlineConstants.h"
#include "app/online/OnlineRules.h"
#include "tests/app/online/OnlineFixture.h"

namespace
{

TEST(PanelRows, CodesGiveIndentAndIcon)
{
    struct Case
    {
        unsigned code;
        int mediaType;
        bool iconSet;
        int indent;
        int icon;
    };
    const Case cases[] = {
        {ROW_TEXT, 0, true, 0, 15}, // a text row: index 15 has no picture
        {ROW_GAME, 2, false, 0, 7}, // a game heading's icon comes from its code
        {ROW_SAVE, 0, true, 1, 0},  // indented rows take the media type's icon
        {ROW_SAVE, 3, true, 1, 10},
        {ROW_SAVE, 1, false, 1, 12}, // the struck-through set before any save search
        {ROW_CHEAT, 3, false, 1, 14},
        {ROW_SAVE, 4, true, 1, -1}, // no icon for another type
        {ROW_SAVE, -1, false, 1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const ResultRow row = MakeResultRow("x", c.code, c.mediaType, c.iconSet);
        EXPECT_EQ(row.code, c.code);
        EXPECT_EQ(row.indent, c.indent);
        EXPECT_EQ(row.icon, c.icon);
    }
}

TEST(PanelRows, LineBreaksBecomeBlanks)
{
    EXPECT_EQ(MakeResultRow("Cup 1\r\nAll gold\r\n", ROW_TEXT, 0, false).label, "Cup 1 All gold ");
    // A lone "\n" or "\r" stays.
    EXPECT_EQ(MakeResultRow("a\nb\rc", ROW_TEXT, 0, false).label, "a\nb\rc");
}

TEST(PanelRows, DownloadButtonIgnoresOneSelectedRowOfANotice)
{
    const CTextTable& t = ShippedTexts();
    const std::string ready = t[TextKey::GameMediaDatabaseReady];
    std::string shouted = ready;
    for (char& ch : shouted)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(DownloadButtonIgnored(1, ready, t));
    EXPECT_TRUE(DownloadButtonIgnored(1, shouted, t));
    EXPECT_TRUE(DownloadButtonIgnored(1, t[TextKey::PSPSubmittedSaves], t));
    EXPECT_TRUE(DownloadButtonIgnored(1, t[TextKey::PSPUserSubmittedSaves], t));
    // Two rows always download; search results always do.
    EXPECT_FALSE(DownloadButtonIgnored(2, ready, t));
    EXPECT_FALSE(DownloadButtonIgnored(1, "Super Kart", t));
}

TEST(PanelSlide, ToggleDuringASlideReversesFromWhereItStands)
{
    const std::pair<int, int> closed{396, 150};
    const std::pair<int, int> open{662, 170};
    PanelSlide slide;
    slide.StartOpening();
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(slide.Tick());
    EXPECT_EQ(slide.Place(closed, open), std::make_pair(396 + 266 * 7 / 20, 150 + 20 * 7 / 20));

    // Shut at step 7 of the opening: the shutting slide starts at 13 and its first tick is at 14.
    slide.StartShutting();
    EXPECT_EQ(slide.Count(), 13);
    EXPECT_FALSE(slide.Tick());
    EXPECT_EQ(slide.Place(closed, open),
              std::make_pair(662 + (396 - 662) * 14 / 20, 170 + (150 - 170) * 14 / 20));

    // The shutting slide ends at its 20th step and nothing runs after it.
    int ticks = 1;
    while (!slide.Tick())
        ++ticks;
    EXPECT_EQ(ticks, 6);
    EXPECT_EQ(slide.Place(closed, open), closed);
    slide.Stop();
    EXPECT_EQ(slide.Running(), PanelSlide::Timer::None);
    EXPECT_EQ(slide.Count(), 0);
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(slide.Tick());
    EXPECT_EQ(slide.Count(), 0);

    // A toggle with no slide running starts from 0.
    slide.StartOpening();
    EXPECT_EQ(slide.Count(), 0);
}

TEST(PanelSlide, CountStaysWithinItsSteps)
{
    PanelSlide slide;
    slide.StartShutting();
    // Ticks after the end (a timer that fires once more) never run past the last step.
    for (int i = 0; i < 25; ++i)
        slide.Tick();
    EXPECT_EQ(slide.Count(), PanelSlide::STEPS);
    slide.StartOpening();
    EXPECT_EQ(slide.Count(), 0);
    EXPECT_EQ(slide.Place({0, 0}, {100, 0}).first, 0);
}

TEST(EditionLists, EachListKeepsItsOwnIds)
{
    struct Case
    {
        const char* id;
        bool signIn;
        bool hide;
        bool panel;
    };
    for (const Case& c :
         {Case{"7406", true, true, true}, Case{"6660", true, false, false}, Case{"6600", false, true, true},
          Case{"7604", true, true, false}, Case{"6604", true, true, false}, Case{"9999", false, false, false},
          Case{"", false, false, false}})
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(IsSignInProductId(c.id), c.signIn);
        EXPECT_EQ(IsHideListProductId(c.id), c.hide);
        EXPECT_EQ(IsPanelListProductId(c.id), c.panel);
    }
}

TEST(SignInResults, TextOfEachCode)
{
    const CTextTable& t = ShippedTexts();
    EXPECT_EQ(SignInResultText(1, "c", t), t[TextKey::ServerUnavailable]);
    EXPECT_EQ(SignInResultText(1013, "c", t), t[TextKey::UserDetailsUpdateFailed]);
    EXPECT_EQ(SignInResultText(-2, "c", t), t[TextKey::FailedInternetConnection]);
    EXPECT_EQ(SignInResultText(1007, "the reply's words", t), "the reply's words");
    EXPECT_EQ(BranchOfSignInResult(1013), SignInBranch::ToggleAgain);
    EXPECT_EQ(BranchOfSignInResult(-2), SignInBranch::NoConnection);
    EXPECT_EQ(BranchOfSignInResult(-5), SignInBranch::Retry);
}

} // namespace

TEST(PanelBeside, TheWindowStartsSoThatItsOpenPanelFitsAndMovesOnlyWhereItCannot)
{
    // The shipped skin: a window of 680 x 768 whose panel of 268 x 470 opens at (662, 150).
    const PanelBeside shipped{680, 768, {662, 150}, 268, 470};
    struct Case
    {
        const char* name;
        ScreenRect workArea;
        PanelBeside geometry;
        std::pair<int, int> start;
        // How far a window at `at` moves when its panel opens.
        std::pair<int, int> at;
        std::pair<int, int> shift;
    };
    const Case cases[] = {
        // Window and panel are 930 wide together: centred, nothing moves on opening; a window where the
        // screen's centre would put its start-up size moves by the 35 pixels its panel would lose.
        {"the whole screen, from the start place", {0, 0, 1024, 768}, shipped, {47, 0}, {47, 0}, {0, 0}},
        {"the whole screen, from further right", {0, 0, 1024, 768}, shipped, {47, 0}, {129, 0}, {-35, 0}},
        // Too narrow for both: the window centred alone, moved left for its panel.
        {"a bar on the right", {0, 0, 824, 768}, shipped, {72, 0}, {72, 0}, {-178, 0}},
        {"a bar on the left", {160, 0, 864, 768}, shipped, {252, 0}, {252, 0}, {-158, 0}},
        // The window is taller than what a top bar leaves: it starts at the top of the work area.
        {"a bar at the top", {0, 90, 1024, 678}, shipped, {47, 90}, {47, 90}, {0, 0}},
        {"a panel on the window's left",
         {0, 0, 1024, 768},
         {680, 768, {-250, 150}, 268, 470},
         {297, 0},
         {100, 0},
         {150, 0}},
        // A panel wider than the work area keeps its left edge on it.
        {"a panel wider than the work area",
         {0, 0, 200, 768},
         {100, 100, {120, 0}, 268, 50},
         {50, 334},
         {50, 334},
         {-170, 0}},
        {"a panel that would run off the bottom",
         {0, 0, 1024, 768},
         {300, 300, {0, 300}, 300, 300},
         {362, 84},
         {0, 300},
         {0, -132}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartPlaceBesidePanel(c.workArea, c.geometry), c.start);
        EXPECT_EQ(ShiftToShowPanel(c.workArea, c.at, c.geometry), c.shift);
    }
}
