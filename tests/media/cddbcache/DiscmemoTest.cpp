/*
 * Exercises the C-style functions for CDDB entry texts, which work on an integer handle: make an
 * entry, set options, parse it, then read its fields. The helpers build a well-formed text from
 * header lines and keyword lines, and many cases then change a single spot in it, so that a
 * different result can be traced to that spot. Reads come back as optionals, which keeps a refused
 * read apart from an empty text. The parse cases check not only whether an entry passes but also
 * which fields a refused one leaves behind, so the order of the lines in the built text matters.
 */
#include "media/cddbcache/Discmemo.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Owns one entry handle for a test.
class Entry final
{
public:
    explicit Entry(const std::string& text) : m_handle(cddbNewEntry(text.c_str())) {}
    // Lets a null pointer through to cddbNewEntry; a std::string can't be built from null, so the
    // other constructor won't do for that case.
    explicit Entry(const char* text) : m_handle(cddbNewEntry(text)) {}
    ~Entry() { cddbFreeEntry(m_handle); }
    // A copy would free the same handle a second time.
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    intptr_t Handle() const { return m_handle; }

private:
    intptr_t m_handle;
};

// Puts end after the last line too, so a text appended to the result starts on a line of its own.
std::string Join(const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const auto& line : lines)
        text += line + end;
    return text;
}

// Gives the comment lines that open an entry, 12 of them for three offsets. Offsets count CD
// frames, 75 to a second, so the default length of 800 seconds puts the end of the disc at frame
// 60000. Length and revision are strings so that a case can pass something that is no number, such
// as "many" or "x".
std::vector<std::string> Header(const std::vector<int>& offsets, const std::string& discLength = "800",
                                const std::string& revision = "3")
{
    std::vector<std::string> lines = {"# xmcd", "#", "# Track frame offsets:"};
    for (int offset : offsets)
        lines.push_back("#\t" + std::to_string(offset));
    lines.insert(lines.end(), {"#", "# Disc length: " + discLength + " seconds", "#",
                               "# Revision: " + revision, "# Submitted via: tester 1.0", "#"});
    return lines;
}

// Gives the keyword lines in an order that the parser accepts; cases that move DYEAR away from
// DTITLE or drop EXTD before EXTT0 expect a refusal. Each title gets a TTITLE and an EXTT line
// with the same index, counted from 0. A title may hold a line end of its own, which is how a test
// makes a continued title.
std::vector<std::string> Keywords(const std::vector<std::string>& titles)
{
    std::vector<std::string> lines = {"DISCID=0a0b0c03", "DTITLE=Some Artist / Some Album", "DYEAR=1999",
                                      "DGENRE=Rock"};
    for (std::size_t i = 0; i < titles.size(); ++i)
        lines.push_back("TTITLE" + std::to_string(i) + "=" + titles[i]);
    lines.push_back("EXTD=");
    for (std::size_t i = 0; i < titles.size(); ++i)
        lines.push_back("EXTT" + std::to_string(i) + "=");
    lines.push_back("PLAYORDER=");
    return lines;
}

// Both operands are std types, so argument-dependent lookup won't find this operator; it works
// because the calls can see this namespace. Taking a by value leaves the caller's lines unchanged,
// and the shared header of a test can be used again.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string StandardEntry()
{
    return Join(Header({150, 20000, 40000}) + Keywords({"First", "Second", "Third"}));
}

// nullopt means that the call returned 0, while an empty artist gives an empty string. The cases
// rely on the difference: an accepted entry without a DTITLE line has the artist "", a refused
// entry has none.
std::optional<std::string> Artist(intptr_t h)
{
    char buffer[256] = {};
    return cddbGetArtist(h, buffer, sizeof buffer) ? std::optional<std::string>(buffer) : std::nullopt;
}

std::optional<std::string> Title(intptr_t h)
{
    char buffer[256] = {};
    return cddbGetTitle(h, buffer, sizeof buffer) ? std::optional<std::string>(buffer) : std::nullopt;
}

std::optional<std::string> Genre(intptr_t h)
{
    char buffer[256] = {};
    return cddbGetDGenre(h, buffer, sizeof buffer) ? std::optional<std::string>(buffer) : std::nullopt;
}

std::optional<std::string> TrackTitle(intptr_t h, int track)
{
    // Larger than the other buffers, because a title continued over two lines of 240 characters
    // comes to 480 and would be cut at 255.
    char buffer[512] = {};
    return cddbGetTrackTitle(h, track, buffer, sizeof buffer) ? std::optional<std::string>(buffer)
                                                              : std::nullopt;
}

// Reads from index 0 up, whatever cddbGetNumTracks says, so a count above the number of tracks
// also shows how an index past the end is answered.
std::vector<std::optional<std::string>> TrackTitles(intptr_t h, int count)
{
    std::vector<std::optional<std::string>> titles;
    for (int i = 0; i < count; ++i)
        titles.push_back(TrackTitle(h, i));
    return titles;
}

using Titles = std::vector<std::optional<std::string>>;

// One entry text, the values for its two options and the state expected after the parse. The
// fields from artist on are checked for refused entries too, as a refusal does not wipe the
// titles, year and genre read before the bad line.
struct ParseCase
{
    const char* name;
    std::string text;
    int finalValidation;
    int yearAndGenre;
    int accepted;
    std::optional<std::string> artist; // nullopt: no artist made
    std::optional<std::string> title;
    int numTracks;
    Titles titles; // read for indexes 0 .. titles.size() - 1
    int year;
    std::optional<std::string> genre;
};

// Positions count through the header and keyword lines together: header.size() + 1 lands right
// after DISCID, header.size() + 2 right after DTITLE.
std::string WithLine(std::vector<std::string> lines, std::size_t at, const std::string& line)
{
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    return Join(lines);
}

// Changes the first match only. If from is not found the text stays as it was and the case would
// run on the plain entry, so from has to be kept in step with what Header and Keywords write.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

const std::vector<std::string> THREE = {"First", "Second", "Third"};
const Titles THREE_READ = {"First", "Second", "Third"};

} // namespace

TEST(CddbParse, EntriesAcceptedOrRefusedWithTheFieldsTheyLeave)
{
    const auto header = Header({150, 20000, 40000});
    const auto keywords = Keywords(THREE);
    // An entry with no offsets and no title lines. It passes with option 100 at 0 and fails with
    // it at 1, so it is the final validation that asks for at least one track.
    const std::string noTracks =
        Join(Header({}) + std::vector<std::string>{"DISCID=0a0b0c03", "DTITLE=Some Artist / Some Album",
                                                   "DYEAR=1999", "DGENRE=Rock", "PLAYORDER="});
    // What came before a bad line stays readable: a blank line after DTITLE leaves year 0, one
    // after DYEAR leaves 1999 but no genre, and an empty TTITLE1 leaves "First" and two empty
    // titles. The offset limit is 800 * 75 = 60000 frames, so 59999 passes and 60000 does not.
    // With option 100 at 0 that limit, a missing last title and an entry without tracks all pass.
    // With option 101 at 0 an entry with DYEAR and DGENRE is refused, but one with neither passes.
    const std::vector<ParseCase> cases = {
        {"standard entry", StandardEntry(), 1, 1, 1, "Some Artist", "Some Album", 3, THREE_READ, 1999,
         "Rock"},
        {"CR LF line ends", Join(header + keywords, "\r\n"), 1, 1, 1, "Some Artist", "Some Album", 3,
         THREE_READ, 1999, "Rock"},
        {"LF CR line ends", Join(header + keywords, "\n\r"), 1, 1, 1, "Some Artist", "Some Album", 3,
         THREE_READ, 1999, "Rock"},
        {"lone CR line ends", Join(header + keywords, "\r"), 1, 1, 1, "Some Artist", "Some Album", 3,
         THREE_READ, 1999, "Rock"},
        {"no line end after the last line", StandardEntry() + "PLAYORDER=1,2,3", 1, 1, 1, "Some Artist",
         "Some Album", 3, THREE_READ, 1999, "Rock"},
        {"DTITLE without separator is both artist and title",
         Replace(StandardEntry(), "DTITLE=Some Artist / Some Album", "DTITLE=Various"), 1, 1, 1, "Various",
         "Various", 3, THREE_READ, 1999, "Rock"},
        {"split at the first separator only",
         Replace(StandardEntry(), "Some Artist / Some Album", "A / B / C"), 1, 1, 1, "A", "B / C", 3,
         THREE_READ, 1999, "Rock"},
        {"slash without blanks does not split", Replace(StandardEntry(), "Some Artist / Some Album", "AC/DC"),
         1, 1, 1, "AC/DC", "AC/DC", 3, THREE_READ, 1999, "Rock"},
        {"DTITLE continued on a second line is joined before the split",
         Replace(StandardEntry(), "DTITLE=Some Artist / Some Album",
                 "DTITLE=Some Art\nDTITLE=ist / Some Album"),
         1, 1, 1, "Some Artist", "Some Album", 3, THREE_READ, 1999, "Rock"},
        {"TTITLE continued over three lines",
         Replace(StandardEntry(), "TTITLE1=Second", "TTITLE1=Se\nTTITLE1=con\nTTITLE1=d"), 1, 1, 1,
         "Some Artist", "Some Album", 3, THREE_READ, 1999, "Rock"},
        {"no DTITLE line gives empty artist and title",
         Replace(StandardEntry(), "DTITLE=Some Artist / Some Album\nDYEAR=1999\nDGENRE=Rock\n", ""), 1, 1, 1,
         "", "", 3, THREE_READ, 0, std::nullopt},
        {"year and genre refused when option 101 is 0",
         StandardEntry(),
         1,
         0,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"", "", ""},
         0,
         std::nullopt},
        {"no year and genre lines with option 101 at 0",
         Replace(StandardEntry(), "DYEAR=1999\nDGENRE=Rock\n", ""), 1, 0, 1, "Some Artist", "Some Album", 3,
         THREE_READ, 0, std::nullopt},
        {"DGENRE without DYEAR before it",
         Replace(StandardEntry(), "DYEAR=1999\n", ""),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"", "", ""},
         0,
         std::nullopt},
        {"DYEAR not after DTITLE",
         Replace(StandardEntry(), "DYEAR=1999\nDGENRE=Rock\nTTITLE0=First\n", "TTITLE0=First\nDYEAR=1999\n"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         0,
         std::nullopt},
        {"entry cut short after the first title keeps that title",
         Join(header + std::vector<std::string>{"DISCID=0a0b0c03", "DTITLE=Some Artist / Some Album",
                                                "DYEAR=1999", "DGENRE=Rock", "TTITLE0=First"}),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"entry cut short inside the offsets",
         "# Track frame offsets:\n#\t150\n#\t20000",
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         0,
         {"", "", std::nullopt},
         0,
         std::nullopt},
        {"blank line",
         WithLine(header + keywords, header.size() + 2, ""),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"", "", ""},
         0,
         std::nullopt},
        {"blank line made by LF LF",
         Replace(StandardEntry(), "DYEAR=1999\n", "DYEAR=1999\n\n"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"", "", ""},
         1999,
         std::nullopt},
        {"header line after the first keyword line",
         WithLine(header + keywords, header.size() + 1, "# late"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"", "", ""},
         0,
         std::nullopt},
        {"keyword line before the revision",
         Replace(Join(Header({150}) + Keywords({"Only"})), "# Revision: 3\n", ""),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         1,
         {""},
         0,
         std::nullopt},
        {"revision without a number",
         Join(Header({150}, "800", "x") + Keywords({"Only"})),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         1,
         {""},
         0,
         std::nullopt},
        {"disc length without a number",
         Join(Header({150}, "many") + Keywords({"Only"})),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         1,
         {""},
         0,
         std::nullopt},
        {"unknown keyword", Replace(StandardEntry(), "PLAYORDER=", "COMMENT=hello"), 1, 1, 0, std::nullopt,
         std::nullopt, 3, THREE_READ, 1999, "Rock"},
        {"disc id 0",
         Replace(StandardEntry(), "DISCID=0a0b0c03", "DISCID=0"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"", "", ""},
         0,
         std::nullopt},
        {"more than ten disc ids are dropped",
         Replace(StandardEntry(), "DISCID=0a0b0c03",
                 "DISCID=1,2,3,4,5,6,7,8,9,a,b,c\nDISCID=ffffffffffffffff"),
         1, 1, 1, "Some Artist", "Some Album", 3, THREE_READ, 1999, "Rock"},
        {"empty track title",
         Replace(StandardEntry(), "TTITLE1=Second", "TTITLE1="),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"track title without equals sign",
         Replace(StandardEntry(), "TTITLE1=Second", "TTITLE1 Second"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"track index skipped",
         Replace(StandardEntry(), "TTITLE1=Second\nTTITLE2=Third", "TTITLE2=Third"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"more track titles than offsets",
         Replace(StandardEntry(), "TTITLE2=Third", "TTITLE2=Third\nTTITLE3=Fourth"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "Second", "Third", std::nullopt},
         1999,
         "Rock"},
        {"track title index far out of range",
         Replace(StandardEntry(), "TTITLE1=Second", "TTITLE99999=Second"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"track title index beyond 32 bits",
         Replace(StandardEntry(), "TTITLE1=Second", "TTITLE99999999999999999999=Second"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"negative track title index",
         Replace(StandardEntry(), "TTITLE1=Second", "TTITLE-1=Second"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"most negative track title index",
         Replace(StandardEntry(), "TTITLE1=Second", "TTITLE-99999999999999=Second"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"First", "", ""},
         1999,
         "Rock"},
        {"track title index 100",
         Replace(StandardEntry(), "TTITLE0=First", "TTITLE100=First"),
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         3,
         {"", "", ""},
         1999,
         "Rock"},
        {"extended track index out of range", Replace(StandardEntry(), "EXTT1=", "EXTT99999=x"), 1, 1, 0,
         std::nullopt, std::nullopt, 3, THREE_READ, 1999, "Rock"},
        {"negative extended track index", Replace(StandardEntry(), "EXTT0=", "EXTT-5=x"), 1, 1, 0,
         std::nullopt, std::nullopt, 3, THREE_READ, 1999, "Rock"},
        {"extended track of a track that does not exist",
         Replace(StandardEntry(), "EXTT2=", "EXTT2=\nEXTT3=x"), 1, 1, 0, std::nullopt, std::nullopt, 3,
         THREE_READ, 1999, "Rock"},
        {"extended track without extended disc before it", Replace(StandardEntry(), "EXTD=\n", ""), 1, 1, 0,
         std::nullopt, std::nullopt, 3, THREE_READ, 1999, "Rock"},
        {"extended texts continued over lines",
         Replace(StandardEntry(), "EXTD=\n", "EXTD=line one\nEXTD=line two\n"), 1, 1, 1, "Some Artist",
         "Some Album", 3, THREE_READ, 1999, "Rock"},
        {"last offset at the disc length", Join(Header({150, 20000, 60000}) + keywords), 1, 1, 0,
         std::nullopt, std::nullopt, 3, THREE_READ, 1999, "Rock"},
        {"last offset just below the disc length", Join(Header({150, 20000, 59999}) + keywords), 1, 1, 1,
         "Some Artist", "Some Album", 3, THREE_READ, 1999, "Rock"},
        {"last offset at the disc length without final validation",
         Join(Header({150, 20000, 60000}) + keywords), 0, 1, 1, "Some Artist", "Some Album", 3, THREE_READ,
         1999, "Rock"},
        {"missing title without final validation",
         Replace(StandardEntry(), "TTITLE2=Third\n", ""),
         0,
         1,
         1,
         "Some Artist",
         "Some Album",
         3,
         {"First", "Second", ""},
         1999,
         "Rock"},
        {"huge disc length does not overflow the frame count",
         Join(Header({150, 20000, 2147483647}, "99999999999999") + keywords), 1, 1, 1, "Some Artist",
         "Some Album", 3, THREE_READ, 1999, "Rock"},
        {"negative disc length", Join(Header({150, 20000, 40000}, "-5") + keywords), 1, 1, 0, std::nullopt,
         std::nullopt, 3, THREE_READ, 1999, "Rock"},
        {"huge year is clamped", Replace(StandardEntry(), "DYEAR=1999", "DYEAR=99999999999"), 1, 1, 1,
         "Some Artist", "Some Album", 3, THREE_READ, INT_MAX, "Rock"},
        {"year that is no number", Replace(StandardEntry(), "DYEAR=1999", "DYEAR=soon"), 1, 1, 1,
         "Some Artist", "Some Album", 3, THREE_READ, 0, "Rock"},
        {"no tracks with final validation",
         noTracks,
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         0,
         {std::nullopt},
         1999,
         "Rock"},
        {"no tracks without final validation",
         noTracks,
         0,
         1,
         1,
         "Some Artist",
         "Some Album",
         0,
         {std::nullopt},
         1999,
         "Rock"},
        {"empty text", "", 1, 1, 0, std::nullopt, std::nullopt, 0, {std::nullopt}, 0, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Entry entry(c.text);
        // Ends the test at once, as the checks below would say nothing about the parser with a
        // handle of 0.
        ASSERT_NE(entry.Handle(), 0);
        // Both options have to be in place before the parse, which depends on them. Setting them
        // for every case keeps the table free of the defaults.
        EXPECT_EQ(cddbSetOption(entry.Handle(), 100, c.finalValidation), 1);
        EXPECT_EQ(cddbSetOption(entry.Handle(), 101, c.yearAndGenre), 1);
        EXPECT_EQ(cddbParseEntry(entry.Handle()), c.accepted);
        EXPECT_EQ(Artist(entry.Handle()), c.artist);
        // A DTITLE without " / " serves as both artist and title, so "AC/DC" comes back twice,
        // while "A / B / C" gives "A" and "B / C". Continued lines are joined first: "Some Art"
        // and "ist / Some Album" still give "Some Artist".
        EXPECT_EQ(Title(entry.Handle()), c.title);
        // The count survives a refusal once the list of offsets has ended, so a bad keyword line
        // still leaves 3. The text cut inside its offsets gives 0, although its first two indexes
        // read as empty titles.
        EXPECT_EQ(cddbGetNumTracks(entry.Handle()), c.numTracks);
        // An index that has an offset but no title reads as "", one past the offsets as nullopt.
        // With a TTITLE3 line too many, index 3 is therefore nullopt and the three real titles
        // stay.
        EXPECT_EQ(TrackTitles(entry.Handle(), static_cast<int>(c.titles.size())), c.titles);
        // 0 is the result both for a year that was not read and for one that is no number, such as
        // "soon". A year too large for an int becomes INT_MAX and does not refuse the entry.
        EXPECT_EQ(cddbGetDYear(entry.Handle()), c.year);
        // Unlike the artist, a genre that is absent from an accepted entry comes back as nullopt,
        // not as an empty text.
        EXPECT_EQ(Genre(entry.Handle()), c.genre);
    }
}

TEST(CddbParse, RevisionIsReadFromTheHeader)
{
    struct Case
    {
        const char* name;
        std::string revision;
        int expected;
    };
    const Case cases[] = {
        {"plain", "7", 7},
        {"negative", "-3", -3},
        {"beyond 32 bits is clamped", "123456789012345", INT_MAX},
        {"below 32 bits is clamped", "-123456789012345", INT_MIN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the revision differs between the cases. A number outside the range of int moves to
        // the nearest limit and the entry still passes, whereas a revision of "x" refuses it in
        // the table above.
        Entry entry(Join(Header({150}, "800", c.revision) + Keywords({"Only"})));
        EXPECT_EQ(cddbParseEntry(entry.Handle()), 1);
        EXPECT_EQ(cddbGetEntryVersion(entry.Handle()), c.expected);
    }
}

TEST(CddbParse, OneHundredTracksFillEverySlot)
{
    std::vector<int> offsets;
    std::vector<std::string> titles;
    for (int i = 0; i < 100; ++i)
    {
        // The last offset is 150 + 99 * 100 = 10050, well under the 60000 frames of the default
        // disc length, so the final validation has no offset to object to.
        offsets.push_back(150 + i * 100);
        titles.push_back("Track " + std::to_string(i));
    }
    Entry entry(Join(Header(offsets) + Keywords(titles)));
    EXPECT_EQ(cddbParseEntry(entry.Handle()), 1);
    EXPECT_EQ(cddbGetNumTracks(entry.Handle()), 100);
    EXPECT_EQ(TrackTitle(entry.Handle(), 99), "Track 99");
    // Slots run from 0 to 99, which makes 100 the first index without one.
    EXPECT_EQ(TrackTitle(entry.Handle(), 100), std::nullopt);
}

TEST(CddbParse, MoreThanOneHundredOffsetsAreRefusedWithoutOverrun)
{
    // 101 is the first count over the limit; 5000 goes so far past it that a write without a
    // bounds check would run well beyond the slots.
    for (int count : {101, 150, 5000})
    {
        SCOPED_TRACE(count);
        std::vector<int> offsets;
        std::vector<std::string> titles;
        for (int i = 0; i < count; ++i)
        {
            // Steps of 1 keep even the last of 5000 offsets at 5149, below the 60000 frames of the
            // disc, so the refusal comes from the count and not from the disc length.
            offsets.push_back(150 + i);
            titles.push_back("T" + std::to_string(i));
        }
        Entry entry(Join(Header(offsets) + Keywords(titles)));
        EXPECT_EQ(cddbParseEntry(entry.Handle()), 0);
        EXPECT_EQ(cddbGetNumTracks(entry.Handle()), 0);
        EXPECT_EQ(Artist(entry.Handle()), std::nullopt);
        // Index 99 reads as an empty title and not as nullopt: an offset has taken that slot, even
        // though the count above is 0 and no title was read.
        EXPECT_EQ(TrackTitle(entry.Handle(), 99), "");
    }
}

TEST(CddbParse, OverlongLineEndsTheParse)
{
    const auto header = Header({150, 20000, 40000});
    struct Case
    {
        const char* name;
        std::string text;
        int finalValidation;
        int accepted;
        Titles titles;
    };
    // 300 characters are over the line limit whatever keyword stands in front of them.
    const std::string longTitle(300, 'x');
    // A line may have 256 characters without its line end. TTITLE2= takes 8 of them, which leaves
    // 248 for the title; the "z" added in the second case makes it 257.
    const std::string longestTitle = std::string(256 - 8, 'y');
    // An overlong line stops the reading, and the entry is then judged by what came before it.
    // After the last title it passes, and the FOO line proves that nothing later was read, since
    // an unknown keyword would refuse the entry. In the middle it costs the titles at index 1 and
    // 2, so the entry passes only with option 100 at 0.
    const Case cases[] = {
        {"256 characters are one line",
         Join(header + Keywords({"First", "Second", longestTitle})),
         1,
         1,
         {"First", "Second", longestTitle}},
        {"257 characters end the parse",
         Join(header + Keywords({"First", "Second", longestTitle + "z"})),
         1,
         0,
         {"First", "Second", ""}},
        {"long line after every title: the rest is not parsed",
         Join(header + Keywords(THREE)) + "EXTD=" + longTitle + "\nFOO=not parsed\n", 1, 1, THREE_READ},
        {"long title in the middle",
         Join(header + Keywords({"First", longTitle, "Third"})),
         1,
         0,
         {"First", "", ""}},
        {"long title in the middle without final validation",
         Join(header + Keywords({"First", longTitle, "Third"})),
         0,
         1,
         {"First", "", ""}},
        {"long line in the header", "# Track frame offsets:\n#\t150\n#" + longTitle + "\n", 1, 0, {""}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Entry entry(c.text);
        // Option 101 keeps its default, under which the DYEAR and DGENRE lines are accepted, as
        // the passing cases show.
        cddbSetOption(entry.Handle(), 100, c.finalValidation);
        EXPECT_EQ(cddbParseEntry(entry.Handle()), c.accepted);
        EXPECT_EQ(TrackTitles(entry.Handle(), static_cast<int>(c.titles.size())), c.titles);
    }
}

TEST(CddbParse, EveryTruncationOfAnEntryIsHandledSafely)
{
    // Entries arrive over the network and may stop anywhere. Once the last title has begun, a cut entry
    // passes exactly when its last, partial line is still a well-formed line.
    const std::string text = Join(Header({150, 20000, 40000}) + Keywords(THREE), "\r\n");
    // Nine is the 8 characters of TTITLE2= plus the first one of the title. A cut one character
    // earlier leaves an empty title, which is refused, so this is the shortest length that can
    // pass.
    const std::size_t lastTitleBegun = text.find("TTITLE2=") + 9;
    // The upper bound is included, so the last round parses the whole text and the first one an
    // empty text.
    for (std::size_t length = 0; length <= text.size(); ++length)
    {
        SCOPED_TRACE(length);
        const std::string cut = text.substr(0, length);
        // Looks for either character, because a cut can fall between CR and LF. The last line is
        // complete then, and partial is empty.
        const std::size_t lineEnd = cut.find_last_of("\r\n");
        const std::string partial = lineEnd == std::string::npos ? cut : cut.substr(lineEnd + 1);
        // A line cut to EXT has no equals sign and refuses the entry, while EXTD= passes. This
        // alone is not enough for a pass: a cut in the header or before the last title fails on
        // the length test below.
        const bool wellFormed = partial.empty() || partial.find('=') != std::string::npos;
        const int expected = length >= lastTitleBegun && wellFormed ? 1 : 0;
        Entry entry(cut);
        EXPECT_EQ(cddbParseEntry(entry.Handle()), expected);
        // A refused cut must give no title, even when its DTITLE line had been read in full.
        EXPECT_EQ(Title(entry.Handle()), expected ? std::optional<std::string>("Some Album") : std::nullopt);
    }
}

TEST(CddbParse, SecondParseOfTheSameEntryIsRefused)
{
    Entry entry(StandardEntry());
    EXPECT_EQ(cddbParseEntry(entry.Handle()), 1);
    // The repeat returns 0 but must not clear what the first parse stored, which the next check
    // reads.
    EXPECT_EQ(cddbParseEntry(entry.Handle()), 0);
    EXPECT_EQ(Artist(entry.Handle()), "Some Artist");
}

TEST(CddbEntryTexts, NewAndSetEntry)
{
    // A null text still makes an entry with a valid handle; it is the parse that fails. Setting a
    // null text succeeds as well, and the parse after it fails in the same way.
    Entry empty(nullptr);
    ASSERT_NE(empty.Handle(), 0);
    EXPECT_EQ(cddbParseEntry(empty.Handle()), 0);
    EXPECT_EQ(cddbSetEntry(empty.Handle(), nullptr), 1);
    EXPECT_EQ(cddbParseEntry(empty.Handle()), 0);

    // A text longer than the buffer a null entry starts with.
    std::vector<std::string> titles, expected;
    for (int i = 0; i < 99; ++i)
    {
        // A title of 480 characters does not fit on one line, so each is split in two. Keywords
        // writes the first TTITLE prefix and the text built here holds the second. The longest
        // line is TTITLE98= with 240 characters, 249 in all and under the limit of 256.
        const std::string half(240, static_cast<char>('a' + i % 26));
        titles.push_back(half + "\nTTITLE" + std::to_string(i) + "=" + half);
        expected.push_back(half + half);
    }
    std::vector<int> offsets;
    for (int i = 0; i < 99; ++i)
        offsets.push_back(150 + i * 100);
    const std::string big = Join(Header(offsets) + Keywords(titles));
    // Guards the point of the test: the titles alone come to 99 * 480 = 47520 characters, and
    // shorter ones could slip under the size that has to be exceeded.
    ASSERT_GT(big.size(), 32768u);
    // This handle has been through two refused parses. Setting a new text makes it ready for
    // another one, where merely repeating the parse would not.
    EXPECT_EQ(cddbSetEntry(empty.Handle(), big.c_str()), 1);
    EXPECT_EQ(cddbParseEntry(empty.Handle()), 1);
    EXPECT_EQ(cddbGetNumTracks(empty.Handle()), 99);
    EXPECT_EQ(TrackTitle(empty.Handle(), 98), expected[98]);

    Entry replaced("not an entry");
    EXPECT_EQ(cddbParseEntry(replaced.Handle()), 0);
    // The same holds for an entry that began with a text of its own: the failed parse leaves
    // nothing behind that spoils the next.
    EXPECT_EQ(cddbSetEntry(replaced.Handle(), StandardEntry().c_str()), 1);
    EXPECT_EQ(cddbParseEntry(replaced.Handle()), 1);
    EXPECT_EQ(Title(replaced.Handle()), "Some Album");
}

TEST(CddbEntryTexts, CopiesStayInsideTheDestination)
{
    // The artist has 12 characters, so 13 is the smallest size that holds it together with its
    // closing zero.
    Entry entry(Replace(StandardEntry(), "Some Artist / Some Album", "Twelve chars / Album"));
    ASSERT_EQ(cddbParseEntry(entry.Handle()), 1);
    const intptr_t h = entry.Handle();
    struct Case
    {
        const char* name;
        // A plain function pointer lets one loop run all the getters. The lambda track1 captures
        // nothing and so converts to it, with the track index fixed at 1.
        int (*copy)(intptr_t, char*, int);
        // Counts the closing zero: size 5 leaves room for "Twel", and size 1 for nothing but the
        // zero.
        int size;
        // A cut text still counts as success with 1; the cases with a size of 0 or below give 0.
        int result;
        const char* written;
    };
    auto track1 = [](intptr_t handle, char* d, int s) { return cddbGetTrackTitle(handle, 1, d, s); };
    const Case cases[] = {
        {"artist cut to size 5", cddbGetArtist, 5, 1, "Twel"},
        {"artist exactly fills", cddbGetArtist, 13, 1, "Twelve chars"},
        {"artist one short", cddbGetArtist, 12, 1, "Twelve char"},
        {"size 1 gives the empty text", cddbGetArtist, 1, 1, ""},
        {"size 0 writes nothing", cddbGetArtist, 0, 0, ""},
        {"negative size writes nothing", cddbGetArtist, -4, 0, ""},
        {"title cut", cddbGetTitle, 3, 1, "Al"},
        {"genre cut", cddbGetDGenre, 3, 1, "Ro"},
        {"genre size 0", cddbGetDGenre, 0, 0, ""},
        {"track title cut", track1, 4, 1, "Sec"},
        {"track title size 0", track1, 0, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fills the whole buffer with a mark, so that a write beyond the given size shows up as a
        // changed character.
        std::string buffer(32, '#');
        EXPECT_EQ(c.copy(h, buffer.data(), c.size), c.result);
        if (c.result)
        {
            EXPECT_EQ(std::string(buffer.c_str()), c.written);
            // Nothing past the given size is touched.
            EXPECT_EQ(buffer.substr(static_cast<std::size_t>(c.size)), std::string(32 - c.size, '#'));
        }
        else
        {
            // A refused size has to leave even the first byte alone, so not so much as a closing
            // zero may be written.
            EXPECT_EQ(buffer, std::string(32, '#'));
        }
    }
    // The size is usable here, so the null destination is the reason for the 0.
    EXPECT_EQ(cddbGetArtist(h, nullptr, 10), 0);
    EXPECT_EQ(cddbGetDGenre(h, nullptr, 10), 0);
    EXPECT_EQ(cddbGetTrackTitle(h, 0, nullptr, 10), 0);
}

TEST(CddbEntryTexts, TrackIndexesOutsideTheTracks)
{
    Entry entry(StandardEntry());
    ASSERT_EQ(cddbParseEntry(entry.Handle()), 1);
    // 3 is the first index after the three tracks, 99 and 100 lie on either side of the end of the
    // slots, and the two limits of int catch a range check that overflows or looks at one end
    // only.
    for (int track : {-1, 3, 99, 100, INT_MAX, INT_MIN})
    {
        SCOPED_TRACE(track);
        EXPECT_EQ(TrackTitle(entry.Handle(), track), std::nullopt);
    }
}

TEST(CddbEntryTexts, NullHandleDoesNothing)
{
    // Seven marks and the closing zero fill the 8 bytes that the calls below are told they may
    // use. The comparison at the end fails if one of them wrote a text or just a zero at the
    // front.
    char buffer[8] = "#######";
    EXPECT_EQ(cddbSetEntry(0, "x"), 0);
    EXPECT_EQ(cddbParseEntry(0), 0);
    // With a real entry this call returns 1, so the 0 comes from the handle and not from the
    // option.
    EXPECT_EQ(cddbSetOption(0, 100, 0), 0);
    EXPECT_EQ(cddbGetArtist(0, buffer, 8), 0);
    EXPECT_EQ(cddbGetTitle(0, buffer, 8), 0);
    EXPECT_EQ(cddbGetTrackTitle(0, 0, buffer, 8), 0);
    EXPECT_EQ(cddbGetNumTracks(0), 0);
    EXPECT_EQ(cddbGetEntryVersion(0), 0);
    EXPECT_EQ(cddbGetDYear(0), 0);
    EXPECT_EQ(cddbGetDGenre(0, buffer, 8), 0);
    EXPECT_EQ(cddbFreeEntry(0), 0);
    EXPECT_STREQ(buffer, "#######");
}
