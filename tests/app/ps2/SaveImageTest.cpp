/*
 * Checks how PS2 save images are built, read and judged fit for the console. TemplateSave builds
 * the common sample: an 8-byte header holding the entry count and data length, then 128-byte
 * entries, then the file data without gaps. Most tests wrap those bytes in a second CPS2SaveImage
 * and read them back, some after overwriting chosen fields through Put32 or memset. An image made
 * from a pointer and a size works on the caller's own bytes, so the vector must outlive it and
 * must not be resized meanwhile. The remaining tests cover the CRC, the title conversions and the
 * choice of icon model.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ps2/CheatList.h"
#include "app/ps2/SaveImage.h"
#include "tests/app/ps2/UnsafeImages.h"
#include "tests/support/TempDir.h"

namespace
{

// Reads a little-endian word at any alignment. The caller must make sure that at + 3 lies inside
// the vector, since nothing is checked here.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The counterpart of Get32: it overwrites four bytes in place, lowest first, so 0x11223344 is
// stored as 44 33 22 11. It does not grow the vector.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Takes the characters without a terminating zero, so that a CRC over "a" covers exactly one byte.
std::vector<uint8_t> Bytes(std::string_view s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A save built from the template with one 10-byte file, as the card writer builds it.
std::vector<uint8_t> TemplateSave(const std::string& title)
{
    CPS2SaveImage image;
    // EXPECT rather than ASSERT in this helper, because a fatal gtest assertion returns without a
    // value and so compiles only in functions returning void.
    EXPECT_TRUE(image.CreateFromTemplate("BESLES-12345GAME", title));
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_TRUE(image.AddEntry("extra.bin", data, sizeof(data), PS2SaveImageEntry::FILE_ATTRIBUTES));
    EXPECT_TRUE(image.Pack());
    // The bytes are copied out because the image that holds them ends with this function.
    return std::vector<uint8_t>(image.Data(), image.Data() + image.GetImageSize());
}

TEST(SaveImageCrc, MatchesHandComputedValues)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t expected;
    };
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    // Polynomial 0x04C11DB7, MSB first, initial 0, no final XOR: the check value of "123456789" is
    // 0x89A1897F (the variant starting from 0xFFFFFFFF gives 0x0376E6E7 instead).
    const Case cases[] = {
        {"check string", Bytes("123456789"), 0x89A1897Fu},
        {"no bytes", {}, 0},
        {"zero bytes keep a zero CRC", {0, 0, 0, 0}, 0},
        {"one letter", Bytes("a"), 0xA864DB20u},
        {"every byte value", all, 0xAC148725u},
    };
    // Because the CRC starts from 0, zero bytes leave it at 0, so it cannot tell runs of zeros of
    // different lengths apart. An empty vector may also hand over a null pointer here, with length
    // 0.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CPS2SaveImage::Crc32(c.data.data(), c.data.size()), c.expected);
    }
}

TEST(SaveImageTitle, LineBreakIsTheBlankOrDashNearestTheMiddle)
{
    struct Case
    {
        const char* name;
        const char* title;
        size_t position;
    };
    // Positions count characters from 0, and the middle is half the length rounded down. The first
    // title has 15 characters and middle 7: its blanks at 4 and 13 are 3 and 6 away, the dash at 9
    // only 2. In "a b-c" the middle is 2, and the blank at 1 and the dash at 3 are equally near.
    const Case cases[] = {
        {"dash nearest the middle wins", "abcd efgh-ijk m", 9},
        {"blank first on a tie", "a b-c", 1},
        {"no break gives the length", "abcdefg", 7},
        {"empty title", "", 0},
        {"blank after the middle", "abcdefgh ij", 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseLineBreak(c.title), c.position);
    }
}

TEST(SaveImageTitle, FullWidthShiftJisBothWays)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string sjis;
        std::string back;
    };
    // The Shift-JIS texts carry one closing zero byte, so four characters give 4 * 2 + 1 = 9
    // bytes. The explicit lengths keep that zero, at which a string made from the bare literal
    // would stop. The trip back loses something in two cases: a character without a code becomes
    // "_", and an empty text comes back as "?".
    const Case cases[] = {
        {"lower case", "ab", std::string("\x82\x81\x82\x82\0", 5), "ab"},
        {"upper case and digits", "AZ09", std::string("\x82\x60\x82\x79\x82\x4F\x82\x58\0", 9), "AZ09"},
        {"punctuation", " -", std::string("\x81\x40\x81\x7C\0", 5), " -"},
        {"pound sign", "\xA3", std::string("\x81\x92\0", 3), "\xA3"},
        {"character outside the table", "|", std::string("\x81\x51\0", 3), "_"},
        {"empty text", "", std::string("\0", 1), "?"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string sjis;
        AsciiToShiftJis(c.text, sjis);
        EXPECT_EQ(sjis, c.sjis);
        std::string back;
        ShiftJisToAscii(sjis, back);
        EXPECT_EQ(back, c.back);
    }
}

TEST(SaveImageTitle, ShiftJisReadsForeignCodesSafely)
{
    struct Case
    {
        const char* name;
        std::string sjis;
        std::string text;
        // Counted in characters, not bytes: a two-byte code counts once, and so does a half-width
        // byte.
        size_t length;
    };
    // Unknown or incomplete codes give one "?" instead of being dropped, so the text keeps its
    // character count. With 82 81 82, the first pair is "a" and the lone lead byte becomes "?",
    // which makes 2; the converter must not look for its missing second byte.
    const Case cases[] = {
        {"second apostrophe code", "\x81\x66", "'", 1},
        {"code outside the table", "\x88\x9F", "?", 1},
        {"half-width bytes are copied", "A1", "A1", 2},
        {"lead byte cut off at the end", std::string("\x82\x81\x82", 3), "a?", 2},
        {"stops at the terminator", std::string("\x82\x81\0\x82\x82", 5), "a", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text;
        ShiftJisToAscii(c.sjis, text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(ShiftJisLength(c.sjis), c.length);
    }
}

TEST(SaveImageBuild, TemplateSaveHasFolderIconSysModelAndFiles)
{
    const std::vector<uint8_t> bytes = TemplateSave("Racing Game Data");
    CPS2SaveImage image(bytes);

    // Any country but "US" gets model 163 as "korrin.ico".
    PS2IconResource model;
    model.Load(163);
    // A model that failed to load would have size 0, and the sums and comparisons below would then
    // say nothing about the icon.
    ASSERT_GT(model.Size(), 0u);
    ASSERT_EQ(Get32(bytes, 0), 4u);
    // The header's data length covers the files alone: 964 for icon.sys, the model, and 10 for
    // extra.bin. The image size below adds the header and the four entries.
    EXPECT_EQ(Get32(bytes, 4), 964u + model.Size() + 10u);
    EXPECT_EQ(image.GetImageSize(), 8u + 4 * 128 + 974 + model.Size());

    PS2SaveImageEntry folder;
    ASSERT_TRUE(image.GetEntry(0, folder));
    EXPECT_EQ(folder.Name(), "BESLES-12345GAME");
    EXPECT_EQ(folder.attributes, 0x8427);
    // A folder entry owns no data, which is marked by all ones in both offset and size. Code that
    // adds these fields up without looking at the attributes would run far outside the image.
    EXPECT_EQ(folder.dataOffset, 0xFFFFFFFFu);
    EXPECT_EQ(folder.dataSize, 0xFFFFFFFFu);
    EXPECT_EQ(folder.crc, 0u);
    EXPECT_GE(folder.created.year, 2000);

    PS2SaveImageEntry entry;
    // Names are matched without regard to case, as the extraction of "EXTRA.BIN" further down also
    // shows.
    const uint8_t* iconSys = image.FindEntry("ICON.SYS", entry);
    ASSERT_NE(iconSys, nullptr);
    // Data offsets count from the start of the image, not from the end of the entries, so the
    // first file begins at 8 + 4 * 128 = 520.
    EXPECT_EQ(entry.dataOffset, 8u + 4 * 128);
    EXPECT_EQ(entry.dataSize, 964u);
    EXPECT_EQ(entry.attributes, 0x8417);
    EXPECT_EQ(entry.crc, CPS2SaveImage::Crc32(iconSys, 964));
    EXPECT_EQ(std::memcmp(iconSys, "PS2D", 4), 0);
    // "Racing Game Data": blanks at 6 and 11, middle 8: the first blank wins, two bytes a character.
    EXPECT_EQ(iconSys[6] | iconSys[7] << 8, 12);

    const uint8_t* extra = image.FindEntry("extra.bin", entry);
    ASSERT_NE(extra, nullptr);
    // The data lies in the order of the entries: icon.sys, then the model, then the added file.
    EXPECT_EQ(entry.dataOffset, 8u + 4 * 128 + 964 + model.Size());
    EXPECT_EQ(extra[9], 10);
    EXPECT_EQ(entry.crc, CPS2SaveImage::Crc32(extra, 10));
    const uint8_t* ico = image.FindEntry("korrin.ico", entry);
    ASSERT_NE(ico, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(ico, ico + entry.dataSize), model.data);

    EXPECT_EQ(image.GetTitle(), "Racing Game Data");
    EXPECT_EQ(image.GetListIconName(), "korrin.ico");
    EXPECT_EQ(image.GetCopyIconName(), "korrin.ico");
    EXPECT_EQ(image.GetDeleteIconName(), "korrin.ico");
    EXPECT_EQ(image.FindEntry("missing", entry), nullptr);
    // A folder has no data to hand out.
    EXPECT_EQ(image.FindEntry("BESLES-12345GAME", entry), nullptr);
}

TEST(SaveImageBuild, SetTitleRewritesTitleAndCrcInPlace)
{
    std::vector<uint8_t> bytes = TemplateSave("Old");
    const size_t size = bytes.size();
    CPS2SaveImage image(bytes.data(), bytes.size());
    ASSERT_TRUE(image.SetTitle("New Title-Two"));
    EXPECT_EQ(image.GetTitle(), "New Title-Two");
    EXPECT_EQ(bytes.size(), size);
    PS2SaveImageEntry entry;
    // The entry is fetched after the title change, so its CRC is the one SetTitle stored. A title
    // written without renewing the CRC would fail the comparison below.
    const uint8_t* iconSys = image.FindIconSys(entry);
    ASSERT_NE(iconSys, nullptr);
    EXPECT_EQ(entry.crc, CPS2SaveImage::Crc32(iconSys, 964));
    // 13 characters, middle 6: blank at 3 (distance 3), dash at 9 (distance 3): the blank wins.
    EXPECT_EQ(iconSys[6], 6);
}

TEST(SaveImageBuild, LongTitleStaysInsideItsField)
{
    std::vector<uint8_t> bytes = TemplateSave(std::string(40, 'x'));
    CPS2SaveImage image(bytes.data(), bytes.size());
    // The title field has 68 bytes. Two of them are kept for the terminator, which leaves 66
    // bytes, or 33 full-width characters; the rest of the title is dropped without an error.
    EXPECT_EQ(image.GetTitle(), std::string(33, 'x'));
    ASSERT_TRUE(image.SetTitle(std::string(50, 'y')));
    EXPECT_EQ(image.GetTitle(), std::string(33, 'y'));
    // The icon names follow the title directly, so a title running past its field would damage
    // them.
    EXPECT_EQ(image.GetListIconName(), "korrin.ico");
}

TEST(SaveImageBuild, TitleTextIsUtf8OutsideTheImage)
{
    // The literal is split because a hex escape takes every hex digit that follows: "\xA35" would
    // be read as one escape. The title goes in and comes out as the two UTF-8 bytes C2 A3, whereas
    // the Shift-JIS conversion tested above takes the single byte A3.
    std::vector<uint8_t> bytes = TemplateSave("\xC2\xA3"
                                              "5 Game");
    CPS2SaveImage image(bytes.data(), bytes.size());
    EXPECT_EQ(image.GetTitle(), "\xC2\xA3"
                                "5 Game");
}

TEST(SaveImageBuild, WrappedImageRefusesNewEntries)
{
    std::vector<uint8_t> bytes = TemplateSave("T");
    CPS2SaveImage image(bytes.data(), bytes.size());
    const uint8_t b = 1;
    // A wrapped image has a fixed buffer owned by the caller, so adding and packing are refused;
    // only changes in place, such as SetTitle, work on it.
    EXPECT_FALSE(image.AddEntry("x", &b, 1, PS2SaveImageEntry::FILE_ATTRIBUTES));
    EXPECT_FALSE(image.Pack());
    // An image that was neither wrapped nor built from the template answers with empty results
    // instead of failing.
    CPS2SaveImage empty;
    EXPECT_EQ(empty.GetImageSize(), 0u);
    EXPECT_EQ(empty.GetTitle(), "");
    EXPECT_FALSE(empty.SetTitle("x"));
}

TEST(SaveImageBuild, ExtractFileWritesTheEntryData)
{
    testsupport::TempDir dir;
    const std::vector<uint8_t> bytes = TemplateSave("T");
    CPS2SaveImage image(bytes);
    ASSERT_TRUE(image.ExtractFile(dir / "out.bin", "EXTRA.BIN"));
    EXPECT_EQ(testsupport::ReadFile(dir / "out.bin"),
              std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10));
    // A name that is not found must be noticed before the output is opened, or an empty file would
    // be left behind.
    EXPECT_FALSE(image.ExtractFile(dir / "none.bin", "nothing"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.bin"));
}

TEST(SaveImageUntrusted, LyingImagesAreReadOnlyInsideTheirBytes)
{
    const std::vector<uint8_t> good = TemplateSave("Title");
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        // Whether GetImageSize gives a size; it returns 0 when the header claims more than the
        // bytes held.
        bool sizeKnown;
        // Independent of sizeKnown: icon.sys can still be found when a later file is cut or the
        // header is wrong, provided its own entry and data lie inside the bytes.
        bool iconSysFound;
        bool whole; // fit to go to the console or to come from it
    };
    // Gives a copy of the good image with one word replaced, so that each case differs from it in
    // a single field.
    auto with = [&](size_t at, uint32_t v)
    {
        std::vector<uint8_t> b = good;
        Put32(b, at, v);
        return b;
    };
    // icon.sys is the second entry, after the folder. Within an entry the data offset is at 64 and
    // the data size at 68.
    const size_t iconSysEntry = 8 + 128;
    std::vector<uint8_t> trailing = good;
    trailing.resize(good.size() + 16, 0xEE);
    // The header gives one byte less than the files take; the bytes held still cover them.
    std::vector<uint8_t> shortData = with(4, Get32(good, 4) - 1);
    // Several values catch sums done in 32 bits. An entry count of 0xFFFFFFFF times 128 wraps to
    // -128, which would make a believable size smaller than the bytes held. An icon.sys offset of
    // 0xFFFFFF00 plus 964 wraps to 708, which lies inside the image. Bytes after the image do no
    // harm, but files reaching past the header's data length make it not whole.
    const Case cases[] = {
        {"whole image", good, true, true, true},
        {"three bytes", std::vector<uint8_t>(good.begin(), good.begin() + 3), false, false, false},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), false, false, false},
        {"cut inside the entries", std::vector<uint8_t>(good.begin(), good.begin() + 8 + 128 + 60), false,
         false, false},
        {"cut inside icon.sys", std::vector<uint8_t>(good.begin(), good.begin() + 8 + 4 * 128 + 100), false,
         false, false},
        {"three bytes short", std::vector<uint8_t>(good.begin(), good.end() - 3), false, true, false},
        {"entry count huge", with(0, 0xFFFFFFFFu), false, true, false},
        {"data length huge", with(4, 0xFFFFFFF0u), false, true, false},
        {"icon.sys offset past the end", with(iconSysEntry + 64, 0xFFFFFF00u), true, false, false},
        {"icon.sys size past the end", with(iconSysEntry + 68, 0x7FFFFFFFu), true, false, false},
        {"icon.sys offset plus size wraps", with(iconSysEntry + 64, 0x80000000u), true, false, false},
        {"icon.sys too small for a title", with(iconSysEntry + 68, 100), true, true, true},
        {"bytes after the image", trailing, true, true, true},
        {"the last file past the header's data length", shortData, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A copy for each case, because SetTitle below writes into the bytes it wraps.
        std::vector<uint8_t> bytes = c.bytes;
        // Asked before the image is touched, so that the answer concerns the bytes as the case
        // gives them.
        EXPECT_EQ(CPS2SaveImage::IsWhole(bytes.data(), bytes.size()), c.whole);
        CPS2SaveImage image(bytes.data(), bytes.size());
        EXPECT_EQ(image.GetImageSize() != 0, c.sizeKnown);
        PS2SaveImageEntry entry;
        EXPECT_EQ(image.FindIconSys(entry) != nullptr, c.iconSysFound);
        // Must not read outside the bytes whatever the fields claim (the sanitizers watch).
        const std::string title = image.GetTitle();
        image.SetTitle("Another");
        image.GetDeleteIconName();
        // Of the cases where icon.sys is found, this holds only for the one of 100 bytes: the
        // title field starts at 0xC0 = 192, past its end, so the title must be empty. The title
        // was read before SetTitle ran.
        if (c.iconSysFound && entry.dataSize < 964)
        {
            EXPECT_EQ(title, "");
        }
    }
}

TEST(SaveImageUntrusted, OnlyImagesThatUnpackIntoTheirOneFolderMayGoToTheConsole)
{
    for (const ps2test::UnsafeImage& c : ps2test::UnsafeImages("BESLES-60007", "Title"))
    {
        SCOPED_TRACE(c.name);
        // Each image must pass the size checks first; otherwise the refusal below could come from
        // those and prove nothing about the names.
        ASSERT_TRUE(CPS2SaveImage::IsWhole(c.bytes.data(), c.bytes.size())) << "refused for its names alone";
        EXPECT_FALSE(CPS2SaveImage::UnpacksIntoItsFolder(c.bytes.data(), c.bytes.size()));
    }

    CCheatList cheats;
    cheats.Serialize();
    cheats.Scramble();
    CPS2SaveImage cheatSave;
    ASSERT_TRUE(BuildCheatSave("BEKORRIN_GB", "Cheats", cheats, 1, 2, cheatSave));
    constexpr uint16_t FILE = PS2SaveImageEntry::FILE_ATTRIBUTES;
    struct Fit
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The near misses that must still be accepted. A file may share its folder's name, 31
    // characters leave one of the 32 name bytes for the terminator, and dots are refused only when
    // the whole name is "." or "..".
    const Fit fits[] = {
        {"a template save", TemplateSave("Title")},
        {"a cheat save", std::vector<uint8_t>(cheatSave.Data(), cheatSave.Data() + cheatSave.GetImageSize())},
        {"a file named as its folder", ps2test::SaveWithEntries("BESLES-60007", "Title")},
        {"names of 31 characters",
         ps2test::SaveWithEntries(std::string(31, 'F'), "Title", {{std::string(31, 'N'), FILE}})},
        {"dots inside names", ps2test::SaveWithEntries("..BES", "Title", {{"...", FILE}, {"a..b", FILE}})},
    };
    for (const Fit& c : fits)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CPS2SaveImage::UnpacksIntoItsFolder(c.bytes.data(), c.bytes.size()));
    }

    // Entries claimed past the bytes are not read.
    const std::vector<uint8_t> good = TemplateSave("Title");
    // The header still claims four entries, but the bytes end 40 bytes into the third. The next
    // check goes further: 4 bytes hold the entry count but not the data length.
    const std::vector<uint8_t> cut(good.begin(), good.begin() + 8 + 2 * 128 + 40);
    EXPECT_FALSE(CPS2SaveImage::UnpacksIntoItsFolder(cut.data(), cut.size()));
    EXPECT_FALSE(CPS2SaveImage::UnpacksIntoItsFolder(good.data(), 4));
    EXPECT_FALSE(CPS2SaveImage::UnpacksIntoItsFolder(nullptr, 0));
}

TEST(SaveImageUntrusted, UnterminatedFieldsAreCutAtTheirEnd)
{
    std::vector<uint8_t> bytes = TemplateSave("T");
    CPS2SaveImage image(bytes.data(), bytes.size());
    PS2SaveImageEntry entry;
    uint8_t* iconSys = image.FindIconSys(entry);
    ASSERT_NE(iconSys, nullptr);
    // Fills 68 + 192 = 260 bytes from offset 192, ending at 452, well inside the 964 of icon.sys.
    // The letter A is a half-width byte that is copied as it is, so the title comes back with 68
    // characters, not the 34 that two-byte codes would give.
    std::memset(iconSys + 0xC0, 'A', 68 + 64 * 3); // title and all three names without terminators
    EXPECT_EQ(image.GetTitle(), std::string(68, 'A'));
    EXPECT_EQ(image.GetListIconName(), std::string(64, 'A'));
    // An entry name filling all 32 bytes.
    std::memset(bytes.data() + 8 + 32, 'N', 32);
    PS2SaveImageEntry folder;
    // The name was overwritten through the vector, and the image sees it because it works on those
    // same bytes. Name() must stop after 32 bytes, where the next field begins.
    ASSERT_TRUE(image.GetEntry(0, folder));
    EXPECT_EQ(folder.Name(), std::string(32, 'N'));
}

} // namespace

TEST(SaveImageBuild, IconModelFollowsTheCountryCode)
{
    PS2IconResource us;
    us.Load(139);
    PS2IconResource other;
    other.Load(163);
    ASSERT_GT(us.Size(), 20u);
    // If both models were equal, the cases below would pass whichever one was chosen.
    EXPECT_NE(us.data, other.data);
    EXPECT_EQ(Get32(us.data, 0), 0x00010000u);
    struct Case
    {
        const char* code;
        // Points at the models loaded above, which therefore have to outlive the table.
        const std::vector<uint8_t>* model;
    } cases[] = {{"US", &us.data}, {"us", &other.data}, {"UK", &other.data}, {"", &other.data}};
    // Only the exact code "US" selects model 139; the comparison heeds case, so "us" gets 163, as
    // do "UK" and an empty code. The file is named korrin.ico either way, so only its content
    // tells the models apart.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        CPS2SaveImage image(c.code);
        ASSERT_TRUE(image.CreateFromTemplate("BESLES-1", "Title"));
        ASSERT_TRUE(image.Pack());
        PS2SaveImageEntry entry;
        const uint8_t* ico = image.FindEntry("korrin.ico", entry);
        ASSERT_NE(ico, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(ico, ico + entry.dataSize), *c.model);
    }
}
