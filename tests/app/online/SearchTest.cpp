/*
 * Checks how a search is put into XML and how the reply becomes rows, detail lines and wrapped
 * text. The document tests start from Choices, change single fields and compare the whole string
 * that BuildSearchXml returns. The reply tests parse small XML texts with Reply, run a fill on
 * them and compare label and code pairs through Texts. TWO_GAMES is shared by the fill, row lookup
 * and detail line tests, so its element order fixes the row numbers in all three.
 */
#include "app/online/Search.h"

#include <gtest/gtest.h>

#include "app/online/OnlineConstants.h"
#include "tests/app/online/OnlineFixture.h"

namespace
{

// Stops inside the open match attribute, so each expected text must go on with the match word and
// then close the quote and the tag.
const std::string PROLOGUE = "<?xml version=\"1.0\"?><search caseSensitive=\"false\" match=\"";

// Gives the common starting point: a Wii search dated 9 March 2008. tm_year counts from 1900 and
// tm_mon from 0, so 108, 2 and 9 mean 09/03/2008. ApplySearchType comes last because it needs the
// searchType set above.
SearchChoices Choices(int type, bool advanced)
{
    SearchChoices c;
    c.console = "Wii";
    c.searchType = type;
    c.advanced = advanced;
    std::tm today{};
    today.tm_year = 2008 - 1900;
    today.tm_mon = 2;
    today.tm_mday = 9;
    SetSearchDate(c, today);
    ApplySearchType(c);
    return c;
}

TEST(SearchDocument, EachChoiceAsItGoesOut)
{
    struct Case
    {
        // Only labels the failure trace; several cases of one loop share it.
        const char* what;
        SearchChoices choices;
        std::string country;
        std::string expected;
    };
    std::vector<Case> cases;
    {
        // Not advanced: "contains", no date, no description, whatever the fields hold.
        SearchChoices c = Choices(0, false);
        // Mode 0 gives "exact" in an advanced search, so the expected "contains" proves that the
        // field is ignored here.
        c.matchMode = 0;
        c.gameName = "Kart";
        c.searchTerm = "gold";
        // The game name still goes out as the title in a plain search; only the search term is
        // dropped.
        cases.push_back({"plain", c, "UK",
                         PROLOGUE +
                             "contains\"><platform>Wii</platform><region>UK</region><language>EN</language>"
                             "<save><title>Kart</title></save></search>"});
    }
    // Mode 7 has no word and must leave the match attribute empty instead of falling back to
    // "contains". The country matters too: "USA" goes out as region "US", while "UK" in the other
    // cases stays as it is.
    for (const auto& [mode, word] :
         std::vector<std::pair<int, std::string>>{{0, "exact"}, {1, "fuzzy"}, {2, "contains"}, {7, ""}})
    {
        SearchChoices c = Choices(0, true);
        c.matchMode = mode;
        c.dateMode = 1;
        c.searchTerm = "a&b";
        cases.push_back({"match", c, "USA",
                         PROLOGUE + word +
                             "\"><platform>Wii</platform><region>US</region><language>EN</language>"
                             "<date><from>2008-03-09T00:00:00</from></date><save>"
                             "<description>a&amp;b</description></save></search>"});
    }
    // Mode 2 covers the one chosen day, from 00:00:00 to 23:59:59. The unknown mode 5 still writes
    // the date element, but with nothing in it.
    for (const auto& [mode, date] : std::vector<std::pair<int, std::string>>{
             {0, "<to>2008-03-09T00:00:00</to>"},
             {1, "<from>2008-03-09T00:00:00</from>"},
             {2, "<from>2008-03-09T00:00:00</from><to>2008-03-09T23:59:59</to>"},
             {5, ""}})
    {
        // Match mode, name and term keep their defaults, which must yield "contains" and an empty
        // save element even in an advanced search.
        SearchChoices c = Choices(0, true);
        c.dateMode = mode;
        cases.push_back({"date", c, "UK",
                         PROLOGUE +
                             "contains\"><platform>Wii</platform><region>UK</region><language>EN</language>"
                             "<date>" +
                             date + "</date><save></save></search>"});
    }
    // Types 1 to 3 send their own word in place of the console. Type 9 must send "PSP" although
    // Choices set the console to "Wii".
    for (const auto& [type, platform] :
         std::vector<std::pair<int, std::string>>{{1, "music"}, {2, "picture"}, {3, "video"}, {9, "PSP"}})
    {
        // Descriptions go only with saves.
        SearchChoices c = Choices(type, true);
        c.dateMode = 1;
        c.searchTerm = "gold";
        // Holds four characters that need escaping, so the title must come out as
        // a&lt;b&gt;&apos;c&quot;.
        c.gameName = "a<b>'c\"";
        cases.push_back({"type", c, "UK",
                         PROLOGUE + "contains\"><platform>" + platform +
                             "</platform><region>UK</region><language>EN</language>"
                             "<date><from>2008-03-09T00:00:00</from></date><save>"
                             "<title>a&lt;b&gt;&apos;c&quot;</title></save></search>"});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BuildSearchXml(c.choices, c.country, "EN"), c.expected);
    }
}

// These names differ from the platform words in the document: type 2 is "PHOTO" here and "picture"
// there. Type 4 stands for a value outside the known range.
TEST(SearchDocument, TypeNames)
{
    const std::pair<int, const char*> names[] = {
        {0, "SAVEDATA"}, {1, "MUSIC"}, {2, "PHOTO"}, {3, "VIDEO"}, {4, "Not Known"}};
    for (const auto& [type, name] : names)
        EXPECT_EQ(Choices(type, false).typeName, name);
}

// Pins the accepted form: two digits, slash, two digits, slash, four digits. "1/2/2005" fails for
// its missing zeros and "01/01/20000" for its extra digit. Day and month have their own ranges,
// and 31/02/1990 passes because the day is not compared with the length of the month. 1989 is too
// early, 1990 is not.
TEST(SearchDate, ParseDate)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"31/02/1990", true}, Case{"09/03/2008", true}, Case{"01/12/2030", true},
                          Case{"1/2/2005", false}, Case{"01/01/1989", false}, Case{"00/01/2000", false},
                          Case{"32/01/2000", false}, Case{"01/13/2000", false}, Case{"01-01-2000", false},
                          Case{"01/01/20000", false}, Case{"aa/01/2000", false}, Case{"", false}})
    {
        SCOPED_TRACE(c.text);
        SearchChoices choices = Choices(0, true);
        EXPECT_EQ(ParseDate(c.text, choices), c.valid);
        // Choices has already stored 09/03/2008, so a refused text must leave that earlier date in
        // place.
        EXPECT_EQ(choices.validatedDate, c.valid ? c.text : "09/03/2008");
    }
    // Starts without any date, so the three parts checked below can come only from this parse.
    SearchChoices choices;
    ASSERT_TRUE(ParseDate("31/12/1999", choices));
    EXPECT_EQ(choices.day, "31");
    EXPECT_EQ(choices.month, "12");
    EXPECT_EQ(choices.year, "1999");
}

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void. Malformed
// text is therefore reported, but the calling test goes on with the document.
platform::xml::Document Reply(const std::string& xml)
{
    platform::xml::Document doc;
    EXPECT_TRUE(doc.LoadXml(xml));
    return doc;
}

// Fills to five rows: 0 is Super Kart, 1 to 3 are its saves and 4 is Tennis, which has none. Save
// 11 has a description, 12 only a name, and 13 neither of them nor a date. Changing the order or
// the gaps breaks the row numbers and label fallbacks expected below.
const char* TWO_GAMES =
    "<response><game><title>Super Kart</title><saves>"
    "<save id=\"11\"><name>Cup 1</name><description>All gold</description><date>2008-12-31T23:59:59</date>"
    "<file><mdname>cup1.qdw</mdname></file></save>"
    "<save id=\"12\"><name>Cup 2</name><description/><date>2008-01-02T03:04:05</date>"
    "<file><mdname>cup2.qdw</mdname></file></save>"
    "<save id=\"13\"><name/><description/><file><mdname>cup3.qdw</mdname></file></save>"
    "</saves></game>"
    "<game><title>Tennis</title><saves/></game>"
    "</response>";

// Keeps only label and code, so icons and indents have to be checked on the rows themselves.
std::vector<std::pair<std::string, unsigned>> Texts(const ResultRows& rows)
{
    std::vector<std::pair<std::string, unsigned>> out;
    for (const ResultRow& r : rows.Rows())
        out.emplace_back(r.label, r.code);
    return out;
}

TEST(SearchResults, SaveFillPairsByPosition)
{
    using Rows = std::vector<std::pair<std::string, unsigned>>;
    const CTextTable& t = ShippedTexts();
    ResultRows rows;
    // The label of a save is its description, else its name, else its file name: "All gold", "Cup
    // 2" and "cup3.qdw" show the three steps.
    ASSERT_TRUE(FillSaveResults(Reply(TWO_GAMES), true, rows, t));
    EXPECT_EQ(Texts(rows), (Rows{{"Super Kart", ROW_GAME},
                                 {"All gold", ROW_SAVE},
                                 {"Cup 2", ROW_SAVE},
                                 {"cup3.qdw", ROW_SAVE},
                                 {"Tennis", ROW_GAME}}));
    // Save rows take the first icon set.
    EXPECT_EQ(rows.Rows()[1].icon, 0);
    EXPECT_TRUE(rows.m_iconSetFlag);

    // Two titles and one game element: the second heading stays without saves.
    ASSERT_TRUE(
        FillSaveResults(Reply("<response><game><title>A</title><saves><save><description>d</description>"
                              "</save></saves></game><title>B</title></response>"),
                        true, rows, t));
    // B stands directly under the response and not in a game, and the expected rows hold no
    // heading for it.
    EXPECT_EQ(Texts(rows), (Rows{{"A", ROW_GAME}, {"d", ROW_SAVE}}));
    ASSERT_TRUE(FillSaveResults(Reply("<response><game><title>A</title></game><game><title>B</title></game>"
                                      "</response>"),
                                true, rows, t));
    EXPECT_EQ(Texts(rows), (Rows{{"A", ROW_GAME}, {"B", ROW_GAME}}));

    // The rows object still holds A and B from the previous fill; a single expected row shows that
    // each fill replaces the old content.
    ASSERT_TRUE(FillSaveResults(Reply("<response/>"), true, rows, t));
    EXPECT_EQ(Texts(rows), (Rows{{t[TextKey::PSPSearchReturnedNone], ROW_TEXT}}));
    // The same empty reply with the flag false must fail and leave no rows, not even the
    // nothing-found text.
    EXPECT_FALSE(FillSaveResults(Reply("<response/>"), false, rows, t));
    EXPECT_EQ(rows.Count(), 0u);

    // The PS2 fill shows descriptions only and has its own nothing-found row.
    ResultRows ps2;
    // Saves 12 and 13 have no description and get empty labels here, without the fallback to name
    // or file. They still take up a row, so later rows keep their positions.
    ASSERT_TRUE(FillPs2SaveResults(Reply(TWO_GAMES), true, ps2));
    EXPECT_EQ(Texts(ps2), (Rows{{"Super Kart", ROW_GAME},
                                {"All gold", ROW_SAVE},
                                {"", ROW_SAVE},
                                {"", ROW_SAVE},
                                {"Tennis", ROW_GAME}}));
    EXPECT_FALSE(ps2.m_iconSetFlag);
    ASSERT_TRUE(FillPs2SaveResults(Reply("<response/>"), true, ps2));
    EXPECT_EQ(Texts(ps2), (Rows{{"Search returned no results", ROW_TEXT}}));
}

// An opening brace and digit are cut from the label, and the digit picks the high hex digit of the
// code: 2 gives 4, 3 gives 3, 4 gives 5 and 5 gives 6. Unmarked names get 2. The low hex digit
// depends on what came before: "plain" at the start has 0, while "inner" right after the group has
// 3. A lone brace leaves an empty label and code 0x22.
TEST(SearchResults, CheatLevels)
{
    using Rows = std::vector<std::pair<std::string, unsigned>>;
    ResultRows rows;
    ASSERT_TRUE(FillCheatResults(Reply("<response><game><title>G</title><cheats>"
                                       "<cheat><name>plain</name></cheat>"
                                       "<cheat><name>{3group</name></cheat>"
                                       "<cheat><name>inner</name></cheat>"
                                       "<cheat><name>{2two</name></cheat>"
                                       "<cheat><name>{5five</name></cheat>"
                                       "<cheat><name>{4four</name></cheat>"
                                       "<cheat><name>{</name></cheat>"
                                       "</cheats></game></response>"),
                                 true, rows));
    EXPECT_EQ(Texts(rows), (Rows{{"G", 0x70},
                                 {"plain", 0x20},
                                 {"group", 0x32},
                                 {"inner", 0x23},
                                 {"two", 0x43},
                                 {"five", 0x61},
                                 {"four", 0x52},
                                 {"", 0x22}}));
    // Row 2 is "group" with code 0x32; its indent equals the low hex digit.
    EXPECT_EQ(rows.Rows()[2].indent, 2);
    ASSERT_TRUE(FillCheatResults(Reply("<response/>"), true, rows));
    EXPECT_EQ(Texts(rows), (Rows{{"Search returned no results", ROW_TEXT}}));
}

// Row numbers must lead back to the node from which the fill made that row. Heading rows give a
// title but no save. Row 5 lies past the end and still reports the last title, while -1 reports
// nothing.
TEST(SearchResults, FindSaveNodeForRowWalksLikeTheFill)
{
    const platform::xml::Document reply = Reply(TWO_GAMES);
    struct Case
    {
        int row;
        const char* id; // empty: no save
        const char* title;
        const char* description;
    };
    for (const Case& c : {Case{0, "", "Super Kart", ""}, Case{1, "11", "Super Kart", "All gold"},
                          Case{2, "12", "Super Kart", ""}, Case{3, "13", "Super Kart", ""},
                          Case{4, "", "Tennis", ""}, Case{5, "", "Tennis", ""}, Case{-1, "", "", ""}})
    {
        SCOPED_TRACE(c.row);
        platform::xml::Node title;
        std::string description;
        const platform::xml::Node save = FindSaveNodeForRow(reply, c.row, &title, &description);
        // The "?" keeps a save without an id apart from no save at all, which compares as an empty
        // string.
        EXPECT_EQ(save ? save.GetAttribute("id").value_or("?") : std::string(), c.id);
        EXPECT_EQ(title ? title.Text() : std::string(), c.title);
        // The description is pinned only for save rows; what a heading row leaves in it is not
        // checked.
        if (*c.id)
        {
            EXPECT_EQ(description, c.description);
        }
    }
    // Both output pointers may be null.
    EXPECT_FALSE(FindSaveNodeForRow(Reply("<response/>"), 0, nullptr, nullptr));
}

// The results fit a cut by position: day, a dash that is there in any case, month with its dash,
// year, then the rest. For "2008-1" the day is missing, so the dash, "1" and "2008" join to
// "-12008".
TEST(SearchResults, FormatItemDate)
{
    for (const auto& [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"2008-12-31 23:59:59", "31-12-2008 23:59:59"},
                                                          {"2008-12-31", "31-12-2008"},
                                                          {"2008-1", "-12008"},
                                                          {"", "-"},
                                                          {"abc", "-abc"}})
        EXPECT_EQ(FormatItemDate(in), out) << in;
}

TEST(SearchResults, DescriptionWrapsAtTheColumn)
{
    // Every character 6 pixels wide; a column of 68 leaves lines of under 60 pixels: at most 9 characters.
    const auto measure = [](const std::string& s) { return static_cast<int>(s.size()) * 6; };
    const std::string longWord(200, 'x');
    const std::vector<std::string> cut = WrapDescription(longWord, 68, measure);
    // 200 characters at 9 a line make 22 full lines and one of 2.
    ASSERT_EQ(cut.size(), 23u);
    for (size_t i = 0; i + 1 < cut.size(); ++i)
        EXPECT_EQ(cut[i].size(), 9u);
    EXPECT_EQ(cut.back(), std::string(2, 'x'));

    // All 11 characters would take 66 pixels, so the line breaks before the space, which stays at
    // the head of the next line.
    EXPECT_EQ(WrapDescription("golden cups", 68, measure), (std::vector<std::string>{"golden", " cups"}));
    // The carriage return and line feed count as one break and appear in neither line.
    EXPECT_EQ(WrapDescription("one\r\ntwo", 68, measure), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(WrapDescription("", 68, measure).empty());
    // A multi-byte character is never split.
    const std::vector<std::string> accents =
        WrapDescription(std::string(20, 'a') + "\u00e9\u00e9", 68, measure);
    // A byte with both top bits set starts a multi-byte UTF-8 character, so a line must not end on
    // one.
    for (const std::string& line : accents)
        EXPECT_NE(static_cast<unsigned char>(line.back()) & 0xC0, 0xC0u) << line;
}

TEST(SearchResults, DetailLinesOfASaveRow)
{
    const CTextTable& t = ShippedTexts();
    const platform::xml::Document reply = Reply(TWO_GAMES);
    const auto measure = [](const std::string& s) { return static_cast<int>(s.size()) * 6; };
    // Row 1 is save 11; its title comes from the game above it. The stored date
    // 2008-12-31T23:59:59 is shown day first, with a space for the T.
    EXPECT_EQ(ItemDetailLines(reply, 1, "All gold", 0, t, 400, measure),
              (std::vector<std::string>{t[TextKey::PSPFileName] + " Super Kart",
                                        t[TextKey::PSPFileType] + " " + t[TextKey::PSPSaveData],
                                        t[TextKey::Description] + " All gold", t[TextKey::PSPSaveID] + " 11",
                                        t[TextKey::LastModified] + " 31-12-2008 23:59:59"}));
    EXPECT_TRUE(ItemDetailLines(reply, 0, "Super Kart", 0, t, 400, measure).empty());
    // The reply has no row 9, so the label passed in comes back as the only line.
    EXPECT_EQ(ItemDetailLines(reply, 9, t[TextKey::PSPSubmittedSaves], 0, t, 400, measure),
              std::vector<std::string>{t[TextKey::PSPSubmittedSaves]});
}

} // namespace
