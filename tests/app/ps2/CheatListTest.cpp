/*
 * Checks the cheat list through its whole life: built as a tree, serialised to bytes, scrambled,
 * stored in a PS2 save beside a checksum file, read back and merged. Plain spec structs describe a
 * tree by value; Fill writes them into a list and Dump copies a list back into them, so that whole
 * trees can be compared. Writing goes Serialize then Scramble, and reading goes Scramble then
 * Parse. Serialize empties the tree, and Merge empties the other list, so expectations are held in
 * the specs and not in the list that was written.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ps2/CheatList.h"
#include "app/ps2/SaveImage.h"

namespace
{

struct CodeSpec
{
    uint32_t a, b, c;
};
struct CheatSpec
{
    std::u16string name;
    uint32_t value;
    std::vector<CodeSpec> codes;
};
struct TitleSpec
{
    std::u16string name;
    uint32_t value;
    std::vector<CheatSpec> cheats;
};

// Appends to what the list already holds. The title reference is used only while entries are added
// to that title's own cheats, and is taken anew for the next title, so no title is appended while
// it is in use.
void Fill(CCheatList& list, const std::vector<TitleSpec>& titles)
{
    for (const TitleSpec& t : titles)
    {
        CheatTitle& title = list.Titles().AddTail();
        title.name = t.name;
        title.value = t.value;
        for (const CheatSpec& c : t.cheats)
        {
            CheatEntry& cheat = title.cheats.AddTail();
            cheat.name = c.name;
            cheat.value = c.value;
            for (const CodeSpec& k : c.codes)
                cheat.codes.AddTail() = CheatCode{{k.a, k.b, k.c}};
        }
    }
}

// The result is a copy and stays valid when the list is later emptied by Serialize or Merge.
std::vector<TitleSpec> Dump(CCheatList& list)
{
    std::vector<TitleSpec> out;
    for (uint32_t t = 0; t < list.Titles().GetCount(); ++t)
    {
        CheatTitle& title = list.Titles().GetAt(t);
        TitleSpec ts{title.name, title.value, {}};
        for (uint32_t c = 0; c < title.cheats.GetCount(); ++c)
        {
            CheatEntry& cheat = title.cheats.GetAt(c);
            CheatSpec cs{cheat.name, cheat.value, {}};
            for (uint32_t k = 0; k < cheat.codes.GetCount(); ++k)
            {
                const CheatCode& code = cheat.codes.GetAt(k);
                cs.codes.push_back({code.words[0], code.words[1], code.words[2]});
            }
            ts.cheats.push_back(cs);
        }
        out.push_back(ts);
    }
    return out;
}

// Keeps the order of the list, which the merge tests compare as well as the names.
std::vector<std::u16string> Names(CCheatList& list)
{
    std::vector<std::u16string> names;
    for (uint32_t t = 0; t < list.Titles().GetCount(); ++t)
        names.push_back(list.Titles().GetAt(t).name);
    return names;
}

// The three operators build on each other: comparing vectors of codes or cheats calls the operator
// of the element type. They have to live in the namespace of the structs, where std::vector's
// comparison finds them.
bool operator==(const CodeSpec& x, const CodeSpec& y)
{
    return x.a == y.a && x.b == y.b && x.c == y.c;
}
bool operator==(const CheatSpec& x, const CheatSpec& y)
{
    return x.name == y.name && x.value == y.value && x.codes == y.codes;
}
bool operator==(const TitleSpec& x, const TitleSpec& y)
{
    return x.name == y.name && x.value == y.value && x.cheats == y.cheats;
}

// Covers the shapes a tree can take: a name beyond ASCII, a cheat with two codes, one with none,
// and a title without cheats. The round-trip test counts on these totals, 3 titles, 3 cheats and 2
// + 0 + 1 = 3 codes, and on the name lengths, so a change here changes its numbers.
const std::vector<TitleSpec> SAMPLE = {
    {u"Racing \u30B2\u30FC\u30E0",
     0x11,
     {{u"Infinite Money", 0x21, {{0x2012ABCD, 0x0000FFFF, 0}, {0x1, 0x2, 0x3}}}, {u"Master Code", 0x22, {}}}},
    {u"Empty Game", 0x12, {}},
    {u"Puzzle", 0x13, {{u"All Levels", 0x23, {{0xDEADBEEF, 0x12345678, 0x9ABCDEF0}}}}},
};

uint32_t Get32(const uint8_t* p)
{
    // Lowest byte first. Each byte is widened to uint32_t before the shift, since a promoted int
    // shifted by 24 could run into its sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

TEST(CheatScramble, GeneratorFollowsTheSeededSequence)
{
    // Values from a separate modular-index formulation of the same generator and seeding.
    SeedRandom(4357);
    EXPECT_EQ(NextRandom(), 2867219139u);
    EXPECT_EQ(NextRandom(), 1585203162u);
    EXPECT_EQ(NextRandom(), 3113124129u);
    // 624 outputs later the state has been twisted again.
    for (int i = 0; i < 700; ++i)
        NextRandom();
    // After 703 draws a new seeding has to reset both the state and the position in it; otherwise
    // the first value would not come back.
    SeedRandom(4357);
    EXPECT_EQ(NextRandom(), 2867219139u);
}

TEST(CheatScramble, ScramblingTwiceRestoresAndDependsOnLength)
{
    std::vector<uint8_t> plain(16, 0);
    CCheatList list(plain);
    ASSERT_TRUE(list.Scramble());
    const std::vector<uint8_t> stored(list.Buffer(), list.Buffer() + list.Length());
    const std::vector<uint8_t> expected = {0xC8, 0x0A, 0x70, 0xF5, 0xF5, 0xCD, 0x8E, 0x52,
                                           0x13, 0xA8, 0xB2, 0xE0, 0xE2, 0x15, 0x79, 0xDC};
    EXPECT_EQ(stored, expected) << "zero bytes scramble to the low bytes of the stream seeded with 16";
    // There is no separate way back: the same call on the same length undoes the first one.
    ASSERT_TRUE(list.Scramble());
    EXPECT_EQ(std::vector<uint8_t>(list.Buffer(), list.Buffer() + list.Length()), plain);

    std::vector<uint8_t> longer(17, 0);
    CCheatList other(longer);
    other.Scramble();
    // The length seeds the stream, so with 17 bytes even the first 16 come out differently. Only
    // those 16 are compared, because stored has no more.
    EXPECT_NE(std::vector<uint8_t>(other.Buffer(), other.Buffer() + 16), stored);

    // The process-wide generator in use elsewhere changes nothing, and a scramble leaves it alone.
    SeedRandom(99);
    NextRandom();
    // The second output after seed 99 is the reference. Below, the same seeding and one draw are
    // followed by a scramble, and the next draw must still be this second output.
    const uint32_t second = NextRandom();
    SeedRandom(99);
    NextRandom();
    CCheatList again(plain);
    again.Scramble();
    EXPECT_EQ(std::vector<uint8_t>(again.Buffer(), again.Buffer() + again.Length()), expected);
    EXPECT_EQ(NextRandom(), second);

    // A list without a buffer and one with a pointer but length 0 are both refused with false.
    CCheatList none;
    EXPECT_FALSE(none.Scramble());
    uint8_t byte = 0;
    CCheatList zero(&byte, 0);
    EXPECT_FALSE(zero.Scramble());
}

TEST(CheatListFormat, EmptyListSerialisesToSixteenZeroBytes)
{
    CCheatList list;
    ASSERT_TRUE(list.Serialize());
    // The sixteen bytes are the 12-byte header, three zero counts, and the closing zero word of 4
    // bytes.
    EXPECT_EQ(std::vector<uint8_t>(list.Buffer(), list.Buffer() + list.Length()),
              std::vector<uint8_t>(16, 0));
}

TEST(CheatListFormat, TreeRoundTripsThroughStoredForm)
{
    CCheatList list;
    Fill(list, SAMPLE);
    uint32_t titles = 0, cheats = 0, codes = 0;
    // The size has to be asked for before Serialize, which leaves no tree to measure. For SAMPLE
    // it is 12 + 28 + 28 + 20 + 60 + 30 + 40 = 218.
    const uint32_t size = list.GetSerializedSize(titles, cheats, codes);
    EXPECT_EQ(titles, 3u);
    EXPECT_EQ(cheats, 3u);
    EXPECT_EQ(codes, 3u);
    // 12 + titles (2 x name + 8) + cheats (2 x name + 8 + 12 x codes).
    EXPECT_EQ(size, 12u + (2 * 10 + 8) + (2 * 10 + 8) + (2 * 6 + 8) + (2 * 14 + 8 + 24) + (2 * 11 + 8) +
                        (2 * 10 + 8 + 12));
    ASSERT_TRUE(list.Serialize());
    EXPECT_EQ(list.Titles().GetCount(), 0u) << "serialising empties the tree";
    // The closing word is not part of the computed size: the buffer holds 218 + 4 = 222 bytes, and
    // the zero word starts at offset 218.
    ASSERT_EQ(list.Length(), size + 4u);
    const uint8_t* b = list.Buffer();
    EXPECT_EQ(Get32(b), 3u);
    EXPECT_EQ(Get32(b + 4), 3u);
    EXPECT_EQ(Get32(b + 8), 3u);
    EXPECT_EQ(Get32(b + size), 0u);
    // First title: cheat count 2, then the name in UTF-16LE.
    EXPECT_EQ(b[12], 2);
    EXPECT_EQ(b[14], 'R');
    EXPECT_EQ(b[15], 0);

    ASSERT_TRUE(list.Scramble());
    // The bytes are copied into a second list, so the tree that is compared can come only from the
    // stored form.
    std::vector<uint8_t> stored(list.Buffer(), list.Buffer() + list.Length());
    CCheatList back(stored);
    back.Scramble();
    back.Parse();
    EXPECT_TRUE(Dump(back) == SAMPLE);
}

TEST(CheatListFormat, LongNamesAreCutAndTheNextRecordIsStillFound)
{
    CCheatList list;
    Fill(list, {{std::u16string(130, u'x'), 1, {{u"c", 2, {{1, 2, 3}}}}}, {u"Next", 3, {}}});
    list.Serialize();
    std::vector<uint8_t> plain(list.Buffer(), list.Buffer() + list.Length());
    CCheatList back(plain);
    back.Parse();
    const auto titles = Dump(back);
    ASSERT_EQ(titles.size(), 2u);
    // 130 characters go in and 127 come out. The cheat and the next title are checked as well,
    // because a wrong step over the long name would shift every record after it.
    EXPECT_EQ(titles[0].name, std::u16string(127, u'x'));
    EXPECT_EQ(titles[0].cheats.size(), 1u);
    EXPECT_EQ(titles[1].name, u"Next");
}

TEST(CheatListFormat, TruncatedAndLyingListsAreReadInsideTheBuffer)
{
    CCheatList full;
    Fill(full, SAMPLE);
    full.Serialize();
    const std::vector<uint8_t> plain(full.Buffer(), full.Buffer() + full.Length());
    // Every cut of the list: Parse stays inside the bytes (the sanitizers watch) and keeps a prefix.
    for (size_t cut = 0; cut <= plain.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        // A vector of exactly the cut length, so that a read one byte past the end leaves the
        // allocation and is noticed.
        std::vector<uint8_t> bytes(plain.begin(), plain.begin() + cut);
        CCheatList list(bytes.data(), bytes.size());
        // Even a cut of 0 bytes counts as a successful parse; it just yields no titles.
        EXPECT_TRUE(list.Parse());
        const auto titles = Dump(list);
        ASSERT_LE(titles.size(), SAMPLE.size());
        // The last title found may have lost some of its cheats to the cut, so only those before
        // it must be equal. Writing i + 1 keeps the unsigned size from wrapping when there are no
        // titles.
        for (size_t i = 0; i + 1 < titles.size(); ++i)
            EXPECT_TRUE(titles[i] == SAMPLE[i]);
    }

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t titles;
    };
    // A count is only a claim, and reading ends where the bytes do. In the second case the title's
    // own record is complete, 2 bytes of count, 4 of name with its terminator and 4 of value, so
    // it stays although its 65535 cheats are missing. In the third the name never ends, and the
    // title is dropped.
    const Case cases[] = {
        {"title count huge, no titles", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"cheat count huge", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 'A', 0, 0, 0, 1, 0, 0, 0}, 1},
        {"name without terminator", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'B', 0}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        CCheatList list(bytes.data(), bytes.size());
        list.Parse();
        EXPECT_EQ(list.Titles().GetCount(), c.titles);
    }
}

TEST(CheatMerge, NamesMatchPastBlanksAndMarkers)
{
    struct Case
    {
        const char* name;
        std::u16string a;
        std::u16string b;
        bool match;
    };
    // Leading blanks go first, then one marker together with the character after it: " {xABC"
    // becomes "ABC", while "{x{yA" becomes "{yA" and does not match "A". A lone "{" has no
    // character after it and leaves an empty name.
    const Case cases[] = {
        {"blank, marker and the character after it", u" {xABC", u"ABC", true},
        {"each marker", u"\\1A", u"^2A", true},
        {"bar marker", u"|zGame", u"}yGame", true},
        {"case matters", u"abc", u"ABC", false},
        {"only one marker is skipped", u"{x{yA", u"A", false},
        {"marker at the very end", u"{", u"", true},
        {"tabs are blanks", u"\t\tGame", u"Game", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheatNamesMatch(c.a, c.b), c.match);
        // Asked both ways round, since either list may hold the decorated name.
        EXPECT_EQ(CheatNamesMatch(c.b, c.a), c.match);
    }
}

TEST(CheatMerge, ThisListWinsAndOtherAddsNewGames)
{
    CCheatList mine;
    Fill(mine, {{u"A", 1, {{u"mine", 1, {}}}}, {u"B", 2, {{u"mine", 2, {{1, 1, 1}}}}}});
    CCheatList other;
    // "^qB" compares as "B", so it meets the game already in mine and is not added; the plain "B"
    // after it fares the same. Only "C" is new and goes to the end.
    Fill(other, {{u"^qB", 9, {{u"theirs", 9, {}}}}, {u"C", 3, {{u"theirs", 3, {{7, 8, 9}}}}}, {u"B", 4, {}}});
    mine.Merge(other);
    EXPECT_EQ(other.Titles().GetCount(), 0u);
    EXPECT_EQ(Names(mine), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    const auto titles = Dump(mine);
    // The game present in both keeps the value and first cheat of mine: 2, not the 9 or 4 of the
    // other list.
    EXPECT_EQ(titles[1].value, 2u);
    EXPECT_EQ(titles[1].cheats[0].name, u"mine");
    EXPECT_TRUE(titles[2] == (TitleSpec{u"C", 3, {{u"theirs", 3, {{7, 8, 9}}}}}));
}

TEST(CheatSave, CheatSaveWithCrcFileRoundTrips)
{
    CCheatList list;
    Fill(list, SAMPLE);
    list.Serialize();
    list.Scramble();
    // The checksum covers the scrambled bytes, as they lie in the save, so it is taken after
    // Scramble.
    const auto crc = CheatCrcFile::For(list.Buffer(), list.Length(), 0x1234ABCD, 2050);
    const auto crcBytes = crc.ToBytes();

    CPS2SaveImage image;
    ASSERT_TRUE(image.CreateFromTemplate("BEKORRIN_UK", "Cheat Device"));
    ASSERT_TRUE(image.AddEntry("user.dat", list.Buffer(), static_cast<uint32_t>(list.Length()),
                               PS2SaveImageEntry::FILE_ATTRIBUTES));
    // The file is three 32-bit words, the checksum and the two values given to For, which makes 12
    // bytes.
    ASSERT_TRUE(image.AddEntry("user.crc", crcBytes.data(), 12, PS2SaveImageEntry::FILE_ATTRIBUTES));
    ASSERT_TRUE(image.Pack());

    std::vector<uint8_t> bytes(image.Data(), image.Data() + image.GetImageSize());
    CPS2SaveImage read(bytes);
    EXPECT_EQ(read.GetTitle(), "Cheat Device");
    PS2SaveImageEntry datEntry, crcEntry;
    const uint8_t* dat = read.FindEntry("user.dat", datEntry);
    const uint8_t* crcFile = read.FindEntry("user.crc", crcEntry);
    ASSERT_NE(dat, nullptr);
    ASSERT_NE(crcFile, nullptr);
    CheatCrcFile back;
    ASSERT_TRUE(CheatCrcFile::FromBytes(crcFile, crcEntry.dataSize, back));
    EXPECT_EQ(back.crc, CPS2SaveImage::Crc32(dat, datEntry.dataSize));
    // The word in user.crc, a checksum computed over the data read back and the one the image
    // gives for the entry must all agree.
    EXPECT_EQ(back.crc, datEntry.crc);
    EXPECT_EQ(back.validation, 0x1234ABCDu);
    EXPECT_EQ(back.build, 2050u);
    // One byte short of the three words is refused.
    EXPECT_FALSE(CheatCrcFile::FromBytes(crcFile, 11, back));

    CCheatList parsed(std::vector<uint8_t>(dat, dat + datEntry.dataSize));
    parsed.Scramble();
    parsed.Parse();
    EXPECT_TRUE(Dump(parsed) == SAMPLE);
}

// Returns a packed save holding the titles as a scrambled list. It checks with EXPECT because
// gtest's ASSERT macros return without a value and so do not compile in a function that returns
// one.
std::vector<uint8_t> CheatSaveImage(const std::string& folder, const std::string& title,
                                    const std::vector<TitleSpec>& titles, bool withCrc, uint32_t word1,
                                    uint32_t word2)
{
    CCheatList list;
    Fill(list, titles);
    list.Serialize();
    list.Scramble();
    const auto crc = CheatCrcFile::For(list.Buffer(), list.Length(), word1, word2).ToBytes();
    CPS2SaveImage image;
    EXPECT_TRUE(image.CreateFromTemplate(folder, title));
    image.AddEntry("user.dat", list.Buffer(), static_cast<uint32_t>(list.Length()), 0x8417);
    if (withCrc)
        image.AddEntry("user.crc", crc.data(), 12, 0x8417);
    EXPECT_TRUE(image.Pack());
    return std::vector<uint8_t>(image.Data(), image.Data() + image.GetImageSize());
}

TEST(CheatSave, MergedSaveKeepsCardTitleAndWordsAndPcGamesWin)
{
    const auto card =
        CheatSaveImage("BEKORRIN_CARD", "Card Cheats",
                       {{u"Shared", 1, {{u"card", 1, {}}}}, {u"CardOnly", 2, {}}}, true, 0xCAFE, 77);
    // The shared game has a marker in front here, so it has to be recognised by the name rules of
    // the merge and not by equal text.
    const auto pc = CheatSaveImage("BEKORRIN_PC", "PC Cheats",
                                   {{u" {xShared", 5, {{u"pc", 5, {}}}}, {u"PcOnly", 6, {}}}, true, 1, 2);
    CPS2SaveImage cardSave(card), pcSave(pc), merged;
    ASSERT_TRUE(MergeCheatSaves(cardSave, pcSave, "BEKORRIN_CARD", merged));
    EXPECT_EQ(merged.GetTitle(), "Card Cheats");
    PS2SaveImageEntry first;
    ASSERT_TRUE(merged.GetEntry(0, first));
    EXPECT_EQ(first.Name(), "BEKORRIN_CARD");

    PS2SaveImageEntry datEntry, crcEntry;
    const uint8_t* dat = merged.FindEntry("user.dat", datEntry);
    const uint8_t* crc = merged.FindEntry("user.crc", crcEntry);
    ASSERT_NE(dat, nullptr);
    ASSERT_NE(crc, nullptr);
    CheatCrcFile words;
    ASSERT_TRUE(CheatCrcFile::FromBytes(crc, crcEntry.dataSize, words));
    // The checksum belongs to the merged list and matches its bytes, while the other two words are
    // the card's 0xCAFE and 77, not the 1 and 2 of the PC save.
    EXPECT_EQ(words.crc, CPS2SaveImage::Crc32(dat, datEntry.dataSize));
    EXPECT_EQ(words.validation, 0xCAFEu);
    EXPECT_EQ(words.build, 77u);

    CCheatList list(std::vector<uint8_t>(dat, dat + datEntry.dataSize));
    list.Scramble();
    list.Parse();
    // The PC list comes first, in its own order and with its own spelling of the shared name; the
    // card adds only the game the PC lacks.
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u" {xShared", u"PcOnly", u"CardOnly"}));
    // The saves given stay as they were.
    EXPECT_EQ(std::vector<uint8_t>(cardSave.Data(), cardSave.Data() + cardSave.GetImageSize()), card);

    CPS2SaveImage plain;
    ASSERT_TRUE(plain.CreateFromTemplate("BESLES-1", "Game"));
    plain.Pack();
    CPS2SaveImage out;
    // A save without cheat files is refused in either position.
    EXPECT_FALSE(MergeCheatSaves(plain, pcSave, "BEKORRIN_CARD", out));
    EXPECT_FALSE(MergeCheatSaves(cardSave, plain, "BEKORRIN_CARD", out));
}

} // namespace
