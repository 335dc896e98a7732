/*
 * Exercises the ID3 tag class by building tags in memory, comparing them with bytes put together
 * by hand, and reading them back through the import path. Small helpers compose frames and headers
 * independently of the class, so a mistake in its encoder cannot hide behind the same mistake in
 * its decoder. The file tests then write tags in front of MP3 data, detect them and strip them,
 * comparing whole files, and FFmpeg's tools serve as a second reader. The last test runs the chain
 * from a CDDB reply through a rip device to a tagged file, and there the lookup has to finish
 * before the tag's setters are called.
 */
#include "media/ripper/ID3Tag.h"

#include <map>

#include <gtest/gtest.h>

#include "media/ripper/CDDBAccess.h"
#include "media/ripper/RipDevice.h"
#include "tests/media/ripper/RipperFixture.h"
#include "tests/platform/cdrom/FakeCddb.h"
#include "tests/support/TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Bytes = std::vector<uint8_t>;

namespace
{

// Taking ints lets callers put characters and shifted sizes inside the braces, where uint8_t
// elements would be rejected as narrowing. The cast keeps the low eight bits of each value.
Bytes B(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

// The left operand is taken by value, so the append works on a copy and the caller's vector stays
// unchanged. That lets shared pieces such as hello16 be used in several expectations.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Ascii(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

std::string AsString(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// A UTF-16 text frame of ASCII text as written with unsynchronisation: the order bytes 0xFF 0xFE get a
// zero between them.
Bytes Utf16Frame(const std::string& id, const std::string& text, bool unsync)
{
    // The leading 1 is the encoding byte for UTF-16 and comes before the order bytes. The text
    // itself is not escaped here, which is enough for ASCII because its bytes are never 0xFF.
    Bytes content = unsync ? B({1, 0xFF, 0x00, 0xFE}) : B({1, 0xFF, 0xFE});
    for (char c : text)
        content = content + B({c, 0});
    content = content + B({0, 0});
    // Counts the encoding byte, two order bytes, two bytes per character and the two-byte
    // terminator: "Hello" gives 2 * 5 + 5 = 15. The zero inserted by unsynchronisation is left
    // out, so the frame is then one byte longer than its size field says.
    const int size = static_cast<int>(2 * text.size() + 5);
    // A frame's size is a plain big-endian number with eight bits per byte, unlike the tag size in
    // Header, which has seven. The two zeros after it are the frame's flags.
    return Ascii(id) + B({size >> 24, (size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF, 0, 0}) + content;
}

// Packs the size into four bytes of seven bits each, so 1000 = 7 * 128 + 104 becomes 00 00 07 68.
// The sizes passed in these tests count the ten header bytes as well as what follows them. Flag
// 0x80 marks an unsynchronised tag and 0x40 an extended header.
Bytes Header(int flags, int size)
{
    return Ascii("ID3") +
           B({3, 0, flags, (size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F});
}

// A short MP3 with no tag, made by FFmpeg's encoder.
std::string MakeMp3(const std::filesystem::path& path)
{
    int status = 0;
    // Version 0 keeps FFmpeg from writing its own ID3v2 tag, and write_xing 0 leaves out the Xing
    // frame. The tests rely on the untagged file when they expect exactly the new tag followed by
    // these bytes.
    rippertest::RunProgram({"ffmpeg",
                            "-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:duration=1",
                            "-ac",
                            "2",
                            "-ar",
                            "44100",
                            "-c:a",
                            "libmp3lame",
                            "-b:a",
                            "128k",
                            "-id3v2_version",
                            "0",
                            "-write_xing",
                            "0",
                            path.string()},
                           status);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed run is recorded and
    // the caller still gets whatever the file holds.
    EXPECT_EQ(status, 0);
    return ReadFile(path);
}

// Returns ffprobe's key=value lines as a map. Tag fields keep ffprobe's prefix, so the line
// "TAG:title=Second" becomes the key "TAG:title" with the value "Second".
std::map<std::string, std::string> Probe(const std::filesystem::path& path)
{
    int status = 0;
    const std::string out = rippertest::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                                    "format_tags:format=format_name,duration", "-of",
                                                    "default=noprint_wrappers=1", path.string()},
                                                   status);
    EXPECT_EQ(status, 0);
    std::map<std::string, std::string> fields;
    std::size_t pos = 0;
    while (pos < out.size())
    {
        const std::size_t end = out.find('\n', pos);
        // Without a final newline, end is npos and the length is huge, but substr cuts it at the
        // end of the text. The next line then moves pos to the end, so the loop stops.
        const std::string line = out.substr(pos, end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        // Splitting at the first equals sign leaves later ones in the value. Lines without one are
        // skipped.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Checks the 28-bit number in both directions: from a value to four bytes of seven bits, and from
// those bytes back to the value.
TEST(Int28, Values)
{
    struct Case
    {
        const char* name;
        int32_t value;
        Bytes bytes;
    };
    // 300 is 2 * 128 + 44, hence 02 2C in the last two bytes. The last case sets the lowest bit of
    // each seven-bit group, so groups in the wrong order or shifted by eight bits would show.
    const Case cases[] = {
        {"zero", 0, B({0, 0, 0, 0})},
        {"300", 300, B({0x00, 0x00, 0x02, 0x2C})},
        {"the largest", (1 << 28) - 1, B({0x7F, 0x7F, 0x7F, 0x7F})},
        {"one in each group", 1 | 1 << 7 | 1 << 14 | 1 << 21, B({1, 1, 1, 1})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fifth byte is a guard: writing must touch four bytes and return the address just
        // past them, leaving 0xEE in place.
        uint8_t out[5] = {0, 0, 0, 0, 0xEE};
        EXPECT_EQ(int28(c.value)(out), out + 4);
        EXPECT_EQ(Bytes(out, out + 4), c.bytes);
        EXPECT_EQ(out[4], 0xEE);
        EXPECT_EQ(static_cast<int>(int28(c.bytes.data())), c.value);
        int28 copy;
        copy = int28(c.value);
        EXPECT_EQ(static_cast<int>(copy), c.value);
    }
    // The top bit of each stored byte is not part of the value.
    EXPECT_EQ(static_cast<int>(int28(B({0x80, 0x80, 0x82, 0xAC}).data())), 300);
    EXPECT_EQ(static_cast<int>(int28()), 0);
    // The valid range is 0 to 2^28 - 1. One above it and two negative values must make the
    // constructor throw the int -1, not store a truncated number.
    for (int32_t tooLarge : {1 << 28, -1, INT32_MIN})
    {
        SCOPED_TRACE(tooLarge);
        try
        {
            int28 v(tooLarge);
            ADD_FAILURE() << "no exception";
        }
        catch (int e)
        {
            EXPECT_EQ(e, -1);
        }
    }
}

TEST(ID3Tag, OneTitleFrameInEachForm)
{
    struct Case
    {
        const char* name;
        bool ascii;
        bool unsync;
        Bytes tag;
    };
    const Bytes hello16 = B({'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0, 0});
    // The UTF-16 tag is 10 header bytes, 10 frame header bytes and 15 content bytes, 35 in all.
    // Unsynchronised, it has one more byte and the tag size says 36, while the frame size stays
    // 15. The ISO-8859-1 text holds no 0xFF, so its header flag stays clear even with
    // unsynchronisation asked for.
    const Case cases[] = {
        {"UTF-16", false, false,
         Header(0, 35) + Ascii("TIT2") + B({0, 0, 0, 15, 0, 0, 1, 0xFF, 0xFE}) + hello16},
        {"ISO-8859-1", true, false,
         Header(0, 27) + Ascii("TIT2") + B({0, 0, 0, 7, 0, 0, 0}) + Ascii("Hello") + B({0})},
        {"UTF-16 unsynchronised", false, true,
         Header(0x80, 36) + Ascii("TIT2") + B({0, 0, 0, 15, 0, 0, 1, 0xFF, 0x00, 0xFE}) + hello16},
        {"ISO-8859-1 needs no unsynchronisation", true, true,
         Header(0, 27) + Ascii("TIT2") + B({0, 0, 0, 7, 0, 0, 0}) + Ascii("Hello") + B({0})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CID3Tag tag(nullptr, c.unsync);
        tag.ASCIITags(c.ascii);
        // TagSize describes the last tag built: it is 0 before the first build, matches the bytes
        // after one, and goes back to 0 as soon as a setter changes the frames.
        EXPECT_EQ(tag.TagSize(), 0);
        tag.Title("Hello");
        EXPECT_EQ(tag(), c.tag);
        EXPECT_EQ(tag.TagSize(), static_cast<int32_t>(c.tag.size()));
        tag.Track(1);
        EXPECT_EQ(tag.TagSize(), 0);

        CID3Tag back{std::span<const uint8_t>(c.tag)};
        EXPECT_EQ(back.GetTitle(), "Hello");
    }
    // A tag without frames builds to no bytes at all, not to a bare ten-byte header.
    CID3Tag empty;
    EXPECT_TRUE(empty().empty());
    EXPECT_EQ(empty.TagSize(), 0);
}

TEST(ID3Tag, Setters)
{
    CID3Tag tag(nullptr, false);
    tag.Title("First");
    tag.Album("Album", 0);
    tag.Title("Second");
    tag.Album("", 0);
    tag.Artist("", 0);
    tag.Year(0);
    tag.Category("", 0);
    // Setting the title again keeps one frame and moves it to the end; empty album and artist texts,
    // year 0 and an empty category set nothing.
    EXPECT_EQ(tag(), Header(0, 10 + 25 + 27) + Utf16Frame("TALB", "Album", false) +
                         Utf16Frame("TIT2", "Second", false));

    struct Case
    {
        const char* name;
        std::string category;
        std::string tcon;
    };
    // A name found in the list becomes its index in parentheses, and the match covers the whole
    // name with only case ignored. Any other text is stored as it was given.
    const Case genres[] = {
        {"a genre ignoring case", "rock", "(17)"},
        {"the first genre", "Blues", "(0)"},
        {"the last genre", "dance hall", "(125)"},
        {"the list's own spelling", "Psychadelic", "(67)"},
        {"no genre: kept as it is", "classicrock", "classicrock"},
    };
    for (const Case& c : genres)
    {
        SCOPED_TRACE(c.name);
        tag.Category(c.category, 0);
        EXPECT_EQ(tag.GetCategory(), c.tcon);
    }
    tag.Year(2005);
    EXPECT_EQ(tag.GetYear(), 2005);
    tag.Year(5);
    EXPECT_EQ(tag.GetYear(), 5);
    tag.Track(12);
    EXPECT_EQ(tag.GetTrack(), 12);
    tag.Artist("Someone", 3);
    EXPECT_EQ(tag.GetArtist(), "Someone");
    // Without a device a track's CDDB title sets nothing.
    tag.Title(1, 0);
    EXPECT_EQ(tag.GetTitle(), "Second");

    const auto built = tag();
    // The braces matter: with parentheses this line would declare a function taking a span named
    // built, and no tag would be read.
    CID3Tag back{std::span<const uint8_t>(built)};
    EXPECT_EQ(back.GetYear(), 5);
    EXPECT_EQ(AsString(CID3Tag(std::span<const uint8_t>(built))()).size(), built.size());
}

TEST(ID3Tag, TheGenreList)
{
    // The list ends with an entry whose name is null and whose id is -1. Ids have to equal
    // positions, because "(17)" in a tag is that number.
    int count = 0;
    for (const CID3Tag::GenreEntry* g = CID3Tag::Genres; g->name; ++g, ++count)
        EXPECT_EQ(g->id, count);
    EXPECT_EQ(count, 126);
    EXPECT_EQ(CID3Tag::Genres[126].id, -1);
    EXPECT_STREQ(CID3Tag::Genres[40].name, "AlternRock");
}

TEST(ID3Tag, TextsSurviveUnsynchronisation)
{
    struct Case
    {
        const char* name;
        std::string text;
        int extraBytes; // beyond the order bytes' inserted zero
    };
    // A zero goes in after 0xFF when the next byte is 0x00 or has its top three bits set. In the
    // last case the text is FE FF FF FF followed by the terminator 00 00, so each of the three
    // 0xFF bytes needs a zero. In the second, 0x41 does not have those bits and nothing is
    // inserted.
    const Case cases[] = {
        {"U+E0FF: bytes 0xFF 0xE0",
         "a\xEE\x83\xBF"
         "b",
         1},
        {"U+41FF: bytes 0xFF 0x41, no zero",
         "a\xE4\x87\xBF"
         "b",
         0},
        {"U+00FF: bytes 0xFF 0x00",
         "a\xC3\xBF"
         "b",
         1},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CID3Tag plain(nullptr, false);
        plain.Title(c.text);
        const auto raw = plain();
        CID3Tag tag(nullptr, true);
        tag.Title(c.text);
        const auto built = tag();
        // The added 1 is the zero between the order bytes 0xFF 0xFE, which a UTF-16 frame needs
        // whatever its text is.
        EXPECT_EQ(built.size(), raw.size() + 1 + c.extraBytes);
        EXPECT_EQ(built[5], 0x80);
        CID3Tag back{std::span<const uint8_t>(built)};
        EXPECT_EQ(back.GetTitle(), c.text);
    }
}

TEST(ID3Tag, FramesMadeWithoutUnsynchronisationSurviveInAnUnsynchronisedTag)
{
    CID3Tag tag(nullptr, true);
    tag.Title("Synced");
    // Switching the option between setters leaves one tag with frames made under different
    // settings.
    tag.UnSync(false);
    tag.Album("caf\xC3\xA9 \xC3\xBF", 0); // "ÿ" is 0xFF 0x00 in UTF-16
    tag.ASCIITags(true);
    tag.Artist("\xC3\xBF\xC3\xA0", 0); // ISO-8859-1 0xFF 0xE0
    const auto built = tag();
    // The flag covers the whole tag, and a reader drops the zero after each 0xFF. The album and
    // artist frames therefore have to be escaped too, or the 0xFF 0x00 of "ÿ" would lose its zero
    // when read back.
    ASSERT_EQ(built[5], 0x80);
    CID3Tag back{std::span<const uint8_t>(built)};
    EXPECT_EQ(back.GetTitle(), "Synced");
    EXPECT_EQ(back.GetAlbum(), "caf\xC3\xA9 \xC3\xBF");
    EXPECT_EQ(back.GetArtist(), "\xC3\xBF\xC3\xA0");
}

TEST(ID3Tag, ISO88591TextsHoldWhatTheyCan)
{
    CID3Tag tag(nullptr, false);
    tag.ASCIITags(true);
    tag.Title("\xC3\xA9\xC5\x81\xF0\x9F\x8E\xB5!"); // é, Ł, a note outside the BMP
    const auto built = tag();
    // Offset 21 skips the tag header, the frame header and the encoding byte. Each character that
    // ISO-8859-1 lacks becomes one question mark, including the note, which takes two units in
    // UTF-16.
    EXPECT_EQ(Bytes(built.begin() + 21, built.end()), B({0xE9, '?', '?', '!', 0}));
    CID3Tag back{std::span<const uint8_t>(built)};
    // The literal is split because two question marks followed by an exclamation mark would form a
    // trigraph under older language rules.
    EXPECT_EQ(back.GetTitle(), "\xC3\xA9?"
                               "?!");
}

TEST(ID3Tag, ImportingTagsOfOtherWriters)
{
    // These frames differ from what the class writes itself: a text without a terminator,
    // big-endian UTF-16, a track number with a total, a frame id it has no getter for, and a frame
    // with no content. TPE1 is accepted for the artist although the setter writes TPE2.
    const Bytes title = Utf16Frame("TIT2", "Song", false);
    const Bytes artist1 = Ascii("TPE1") + B({0, 0, 0, 4, 0, 0, 0}) + Ascii("Bob");
    const Bytes bigEndian = Ascii("TALB") + B({0, 0, 0, 9, 0, 0, 1, 0xFE, 0xFF, 0, 'L', 0, 'P', 0, 0});
    const Bytes track = Ascii("TRCK") + B({0, 0, 0, 5, 0, 0, 0}) + Ascii("3/12");
    const Bytes unknown = Ascii("COMM") + B({0, 0, 0, 2, 0, 0, 0, 'x'});
    const Bytes tooShort = Ascii("TYER") + B({0, 0, 0, 0, 0, 0});
    const Bytes padding(20, 0);
    struct Case
    {
        const char* name;
        Bytes tag;
        bool imported;
        std::string title, artist, album;
        int32_t track;
    };
    const Bytes frames = title + artist1 + bigEndian + track + unknown + tooShort;
    const int n = static_cast<int>(frames.size());
    // The extended header's size field says 6 and does not count its own four bytes, so ten bytes
    // are skipped before the first frame. A frame claiming 99 bytes with two left ends the reading
    // but keeps the title before it. A tag size beyond the data is cut to the bytes given.
    const Case cases[] = {
        {"frames of every kind, then padding", Header(0, 10 + n + 20) + frames + padding, true, "Song", "Bob",
         "LP", 3},
        {"an extended header", Header(0x40, 10 + 10 + n) + B({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}) + frames, true,
         "Song", "Bob", "LP", 3},
        {"a frame reaching past the tag ends the frames",
         Header(0, 10 + static_cast<int>(title.size()) + 12) + title + Ascii("TPE1") +
             B({0, 0, 0, 99, 0, 0, 'x', 'y'}),
         true, "Song", "", "", 0},
        {"a size larger than the bytes given", Header(0, 100000) + title, true, "Song", "", "", 0},
        {"version 4", Ascii("ID3") + B({4, 0, 0, 0, 0, 0, 30}) + title, false, "", "", "", 0},
        {"no tag", Ascii("TAG") + title, false, "", "", "", 0},
        {"too short for a header", Ascii("ID3"), false, "", "", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CID3Tag tag;
        EXPECT_EQ(tag.Import(c.tag), c.imported);
        EXPECT_EQ(tag.GetTitle(), c.title);
        EXPECT_EQ(tag.GetArtist(), c.artist);
        EXPECT_EQ(tag.GetAlbum(), c.album);
        EXPECT_EQ(tag.GetTrack(), c.track);
        // The empty TYER frame must read as no year, not as a failure of the import.
        EXPECT_EQ(tag.GetYear(), 0);
    }
}

TEST(ID3Tag, HasTag)
{
    TempDir dir;
    const std::string audio(500, 'a');
    std::string v1(128, '\0');
    v1.replace(0, 3, "TAG");
    struct Case
    {
        const char* name;
        std::string bytes;
        CID3Tag::TAGTYPE type;
    };
    // An ID3v1 tag is the last 128 bytes of a file, and it counts only if something comes before
    // it: 128 bytes are no tag, 129 are. Version 4 of ID3v2 is reported as no tag.
    const Case cases[] = {
        {"ID3v2.3", "ID3\x03" + audio, CID3Tag::TAG_ID3V23},
        {"ID3v2.4", "ID3\x04" + audio, CID3Tag::TAG_NONE},
        {"ID3v1", audio + v1, CID3Tag::TAG_ID3V1},
        {"only 128 bytes beginning with TAG", v1, CID3Tag::TAG_NONE},
        {"129 bytes", "x" + v1, CID3Tag::TAG_ID3V1},
        {"no tag", audio, CID3Tag::TAG_NONE},
        {"empty", "", CID3Tag::TAG_NONE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "f.mp3", c.bytes);
        EXPECT_EQ(CID3Tag::HasTag(dir / "f.mp3"), c.type);
    }
    EXPECT_EQ(CID3Tag::HasTag(dir / "missing.mp3"), CID3Tag::TAG_NONE);
}

TEST(ID3Tag, Strip)
{
    TempDir dir;
    // The pattern repeats after 256 bytes. Cutting 1000 bytes too few or too many would shift it
    // by 232, so a wrong cut cannot give the same contents.
    std::string audio(5000, '\0');
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<char>(i * 7);
    std::string v1(128, ' ');
    v1.replace(0, 3, "TAG");
    // Ten header bytes and 990 zeros make the 1000 bytes that the header states.
    const std::string tag1000 = AsString(Header(0, 1000)) + std::string(990, '\0');
    struct Case
    {
        const char* name;
        std::string before;
        std::string after;
    };
    // One call removes one tag, the ID3v2 tag first. A file that would have nothing left, or whose
    // tag claims more bytes than the file has, keeps its contents.
    const Case cases[] = {
        {"a tag of 1000 bytes before 5000 bytes of audio", tag1000 + audio, audio},
        {"the ID3v2 tag goes, the ID3v1 tag stays", tag1000 + audio + v1, audio + v1},
        {"an ID3v1 tag", audio + v1, audio},
        {"only the tag", tag1000, tag1000},
        {"a tag longer than the file", tag1000.substr(0, 600), tag1000.substr(0, 600)},
        {"no tag", audio, audio},
        {"128 bytes beginning with TAG", v1, v1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "f.mp3", c.before);
        CID3Tag::Strip(dir / "f.mp3");
        EXPECT_TRUE(ReadFile(dir / "f.mp3") == c.after);
        // The directory must hold the one file afterwards, so a temporary copy left behind would
        // fail here.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    }
    CID3Tag::Strip(dir / "missing.mp3");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.mp3"));
}

TEST(ID3Tag, WritingStrippingAndReadingAFile)
{
    TempDir dir;
    const auto mp3 = dir / "song.mp3";
    const std::string audio = MakeMp3(mp3);
    ASSERT_GT(audio.size(), 1000u);

    CID3Tag tag(nullptr, false);
    tag.Album("L\xC3\xA9 Album", 0);
    tag.Artist("The Band", 0);
    tag.Category("Jazz", 0);
    tag.Title("\xC3\xBF Song");
    tag.Track(4);
    tag.Year(1999);
    const auto built = tag();
    // Adding the tag to a path puts its bytes in front of the existing contents, which must follow
    // unchanged.
    tag += mp3;
    const std::string tagged = ReadFile(mp3);
    EXPECT_TRUE(tagged == AsString(built) + audio);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    EXPECT_EQ(CID3Tag::HasTag(mp3), CID3Tag::TAG_ID3V23);

    CID3Tag read(mp3);
    EXPECT_EQ(read.GetAlbum(), "L\xC3\xA9 Album");
    EXPECT_EQ(read.GetArtist(), "The Band");
    EXPECT_EQ(read.GetCategory(), "(8)");
    EXPECT_EQ(read.GetTitle(), "\xC3\xBF Song");
    EXPECT_EQ(read.GetTrack(), 4);
    EXPECT_EQ(read.GetYear(), 1999);

    // Not const, because the map's index operator inserts an empty string for a missing key. A
    // field ffprobe did not report then fails as a comparison with "".
    auto probed = Probe(mp3);
    EXPECT_EQ(probed["format_name"], "mp3");
    EXPECT_EQ(probed["TAG:title"], "\xC3\xBF Song");
    EXPECT_EQ(probed["TAG:album"], "L\xC3\xA9 Album");
    // The setter stores the artist in TPE2, which FFmpeg reports as album_artist.
    EXPECT_EQ(probed["TAG:album_artist"], "The Band");
    EXPECT_EQ(probed["TAG:genre"], "Jazz");
    EXPECT_EQ(probed["TAG:track"], "4");
    EXPECT_EQ(probed["TAG:date"], "1999");

    CID3Tag::Strip(mp3);
    EXPECT_TRUE(ReadFile(mp3) == audio);

    // A missing file stays missing.
    tag += dir / "none.mp3";
    EXPECT_FALSE(std::filesystem::exists(dir / "none.mp3"));
}

TEST(ID3Tag, ReadingAnID3v1Tag)
{
    TempDir dir;
    std::string v1(128, '\0');
    v1.replace(0, 3, "TAG");
    v1.replace(3, 9, "Caf\xE9 Song"); // ANSI
    // The artist fills its 30-byte field with no zero to end it, so the reader must stop at the
    // field's width or it would run on into "Album". The other texts end at a zero.
    v1.replace(33, 30, std::string(30, 'A'));
    v1.replace(63, 5, "Album");
    v1.replace(93, 4, "1987");
    struct Case
    {
        const char* name;
        int genre;
        std::string category;
    };
    const Case cases[] = {{"a genre", 17, "(17)"}, {"the last genre", 125, "(125)"}, {"no genre", 255, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The genre is the last byte of the tag. 255 must be read as a number outside the list,
        // giving no category.
        v1[127] = static_cast<char>(c.genre);
        WriteFile(dir / "v1.mp3", std::string(300, 'x') + v1);
        CID3Tag tag(dir / "v1.mp3");
        EXPECT_EQ(tag.GetTitle(), "Caf\xC3\xA9 Song");
        EXPECT_EQ(tag.GetArtist(), std::string(30, 'A'));
        EXPECT_EQ(tag.GetAlbum(), "Album");
        EXPECT_EQ(tag.GetYear(), 1987);
        EXPECT_EQ(tag.GetCategory(), c.category);
    }
    CID3Tag none(dir / "missing.mp3");
    EXPECT_TRUE(none().empty());
}

TEST(ID3Tag, TheTagOfADevicesCddbMatch)
{
    testsupport::FakeCddb fake;
    rippertest::Image(rippertest::Disc::Mixed);
    auto device = std::make_unique<CRipDevice>(rippertest::Index(rippertest::Disc::Mixed));
    rippertest::PointAt(*device->CDDB(), fake);
    fake.SetQueryReply("200 rock 1a003d03 The Artist / The Album\r\n");
    // The id follows from the entry: offsets 150, 4150 and 4487 start at seconds 2, 55 and 59,
    // whose digits add up to 26, or 1a. The length is 63 - 2 = 61 seconds, or 003d, and the disc
    // has 3 tracks.
    fake.SetEntry("rock", "1a003d03",
                  "# xmcd\r\n#\r\n# Track frame offsets:\r\n#\t150\r\n#\t4150\r\n#\t4487\r\n#\r\n"
                  "# Disc length: 63 seconds\r\n#\r\n# Revision: 2\r\n#\r\nDISCID=1a003d03\r\n"
                  "DTITLE=The Artist / The Album\r\nDYEAR=2005\r\nTTITLE0=First\r\nTTITLE1=Second\r\n"
                  "TTITLE2=Data\r\nEXTD=\r\nPLAYORDER=\r\n");
    // The lookup goes on after this call returns, so the test waits until it is ready. Setters
    // called earlier would not find the match.
    device->CDDB()->GetCDInfo();
    ASSERT_TRUE(rippertest::WaitUntil([&] { return device->CDDB()->IsReady(); }));
    ASSERT_EQ(device->CDDB()->NumCDDBEntries(), 1);

    CID3Tag tag(device.get());
    // With a match present the texts passed in give way to its values. Track 2 takes TTITLE1,
    // since the entry counts titles from zero.
    tag.Album("ignored", 0);
    tag.Artist("ignored", 0);
    tag.Category("ignored", 0);
    tag.Title(2, 0);
    tag.Track(2);
    tag.Year(0); // the match, not the year
    // The frames are expected in the order the setters were called.
    const Bytes frames = Utf16Frame("TALB", "The Album", true) + Utf16Frame("TPE2", "The Artist", true) +
                         Utf16Frame("TCON", "(17)", true) + Utf16Frame("TIT2", "Second", true) +
                         Utf16Frame("TRCK", "2", true) + Utf16Frame("TYER", "2005", true);
    const Bytes expected = Header(0x80, 10 + static_cast<int>(frames.size())) + frames;
    EXPECT_EQ(tag(), expected);

    TempDir dir;
    const auto mp3 = dir / "track02.mp3";
    const std::string audio = MakeMp3(mp3);
    tag += mp3;
    EXPECT_TRUE(ReadFile(mp3) == AsString(expected) + audio);
    CID3Tag read(mp3);
    EXPECT_EQ(read.GetTitle(), "Second");
    EXPECT_EQ(read.GetArtist(), "The Artist");
    EXPECT_EQ(read.GetYear(), 2005);
    CID3Tag::Strip(mp3);
    EXPECT_TRUE(ReadFile(mp3) == audio);

    // FFmpeg takes the frame sizes of an unsynchronised ID3v2.3 tag to count the inserted zeros, so it
    // reads the same tag made without unsynchronisation.
    CID3Tag plain(device.get(), false);
    // Empty texts still bring in the match's values here, while on a tag without a device they set
    // nothing.
    plain.Album("", 0);
    plain.Artist("", 0);
    plain.Category("", 0);
    plain.Title(2, 0);
    plain.Track(2);
    plain.Year(0);
    plain += mp3;
    auto probed = Probe(mp3);
    EXPECT_EQ(probed["TAG:album"], "The Album");
    EXPECT_EQ(probed["TAG:album_artist"], "The Artist");
    EXPECT_EQ(probed["TAG:genre"], "Rock");
    EXPECT_EQ(probed["TAG:title"], "Second");
    EXPECT_EQ(probed["TAG:track"], "2");
    EXPECT_EQ(probed["TAG:date"], "2005");
    EXPECT_NE(probed["duration"], "");

    // A title the match does not have falls back to the track's number.
    tag.Title(5, 0);
    EXPECT_EQ(tag.GetTitle(), "Track_5");
}

} // namespace
