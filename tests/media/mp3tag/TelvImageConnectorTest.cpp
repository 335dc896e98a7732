/*
 * Tests the functions that put title, artist, album and artwork into an MP3 by reading the result
 * back through independent routes: id3lib for the ID3v2 frames, plain byte offsets for the ID3v1
 * tag, and ffprobe for what a player would see. The fixture makes a freshly tagged file for each
 * test and remembers its audio bytes, so that a test can show that retagging left the sound alone.
 * Tests of refused calls compare the whole file and the folder listing with copies taken
 * beforehand.
 */
#include "media/mp3tag/TelvImageConnector.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <id3/tag.h>

#include "tests/media/mp3tag/MediaFixture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{

// A copy of one frame's fields that outlives the id3lib tag it came from. An empty optional means
// that the frame has no such field or no raw text in it.
struct V2Frame
{
    ID3_FrameID id;
    std::optional<std::string> text;
    std::optional<uint32_t> encoding;
    std::string data;
    std::string mime;
};

V2Frame Describe(const ID3_Frame& frame)
{
    V2Frame f{frame.GetID(), std::nullopt, std::nullopt, {}, {}};
    // The pointer is tested as well as the field's presence, since a string cannot be built from
    // null.
    if (frame.Contains(ID3FN_TEXT) && frame.GetField(ID3FN_TEXT)->GetRawText())
        f.text = frame.GetField(ID3FN_TEXT)->GetRawText();
    if (frame.Contains(ID3FN_TEXTENC))
        f.encoding = frame.GetField(ID3FN_TEXTENC)->Get();
    if (frame.Contains(ID3FN_DATA))
    {
        ID3_Field* data = frame.GetField(ID3FN_DATA);
        // The size is passed explicitly because picture bytes may contain zeros.
        f.data.assign(reinterpret_cast<const char*>(data->GetRawBinary()), data->Size());
    }
    if (frame.Contains(ID3FN_MIMETYPE) && frame.GetField(ID3FN_MIMETYPE)->GetRawText())
        f.mime = frame.GetField(ID3FN_MIMETYPE)->GetRawText();
    return f;
}

// The frames of one kind in the file's ID3v2 tag alone, as id3lib reads them. id3lib's iterators cannot be
// deleted safely, so this walks its search, which goes round the frames of that kind and back to the first.
std::vector<V2Frame> FramesOf(const fs::path& path, ID3_FrameID id)
{
    ID3_Tag tag;
    tag.Link(path.c_str(), ID3TT_ID3V2);
    std::vector<V2Frame> frames;
    const ID3_Frame* first = tag.Find(id);
    // The empty test lets the first frame in, and meeting it again ends the walk: with a single
    // frame the second search returns that same frame and the result has size 1. A null first
    // search gives an empty result, and the cap of 64 bounds the loop if the search does not come
    // back to its start.
    for (const ID3_Frame* frame = first; frame && (frames.empty() || frame != first) && frames.size() < 64;
         frame = tag.Find(id))
        frames.push_back(Describe(*frame));
    return frames;
}

// Gives nothing when the frame is missing, duplicated or without text, so comparing the result
// with a string also checks that exactly one such frame exists.
std::optional<std::string> OnlyText(const fs::path& path, ID3_FrameID id)
{
    auto found = FramesOf(path, id);
    if (found.size() != 1)
        return std::nullopt;
    return found[0].text;
}

// genre is -1 when there is no tag; otherwise it is the raw byte, 0 to 255.
struct V1Tag
{
    bool present = false;
    std::string title, artist, album;
    int genre = -1;
};

V1Tag ReadV1(const fs::path& path)
{
    const std::string bytes = ReadFile(path);
    V1Tag v1;
    // An ID3v1 tag is the last 128 bytes of the file and begins with "TAG".
    if (bytes.size() < 128 || bytes.compare(bytes.size() - 128, 3, "TAG") != 0)
        return v1;
    const char* tag = bytes.data() + bytes.size() - 128;
    // Text fields are 30 bytes wide and have no terminator when full, so strnlen stops at the
    // field's edge instead of running into the next one.
    auto field = [&](int from) { return std::string(tag + from, strnlen(tag + from, 30)); };
    // Going through unsigned char keeps a genre byte of 0xFF at 255 rather than -1.
    v1 = {true, field(3), field(33), field(63), static_cast<unsigned char>(tag[127])};
    return v1;
}

// The MPEG audio between the ID3v2 tag and the ID3v1 tag.
std::string AudioPayload(const fs::path& path)
{
    std::string bytes = ReadFile(path);
    // The trailing tag is cut first, while its position can still be counted from the end of the
    // whole file.
    if (bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0)
        bytes.resize(bytes.size() - 128);
    if (bytes.size() >= 10 && bytes.compare(0, 3, "ID3") == 0)
    {
        // The tag size is stored in four bytes of seven bits each, highest first, and leaves out
        // the 10-byte header. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so 267 bytes are
        // removed. Padding counts towards the size, so a tag with more or less spare room yields
        // the same payload.
        std::size_t size = 0;
        for (int i = 6; i < 10; ++i)
            size = size << 7 | (static_cast<unsigned char>(bytes[i]) & 0x7F);
        bytes.erase(0, 10 + size);
    }
    return bytes;
}

struct Probe
{
    std::map<std::string, std::string> tags;
    std::vector<std::map<std::string, std::string>> streams;
};

// Parses ffprobe's key=value lines. Container tags carry the prefix "TAG:", which is stripped; the
// other keys belong to the stream opened by the latest codec_name line, so that key has to come
// first for each stream.
Probe RunProbe(const fs::path& path)
{
    int status = -1;
    const std::string out =
        testsupport::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                 "format_tags:stream=codec_name,width,height:stream_disposition=attached_pic",
                                 "-of", "default=noprint_wrappers=1", path.string()},
                                status);
    EXPECT_EQ(status, 0) << out;
    Probe probe;
    std::size_t pos = 0;
    while (pos < out.size())
    {
        std::size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        // A last line without a newline still counts: find gives npos, substr stops at the end of
        // the text, and pos moves there to end the loop.
        pos = end == std::string::npos ? out.size() : end + 1;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The split is at the first equals sign, so a value may contain others.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key.starts_with("TAG:"))
            probe.tags[key.substr(4)] = value;
        else
        {
            if (key == "codec_name")
                probe.streams.emplace_back();
            if (!probe.streams.empty())
                probe.streams.back()[key] = value;
        }
    }
    return probe;
}

std::optional<std::string> ProbeTag(const Probe& probe, const std::string& key)
{
    auto it = probe.tags.find(key);
    return it == probe.tags.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// File names only, used to notice temporary files left behind or files created by mistake.
std::set<std::string> Listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

const std::map<std::string, std::string> RIPPED = {
    {"title", "Old Title"}, {"artist", "Some Artist"}, {"album", "Some Album"}, {"genre", "Rock"}};

class Mp3TagTest : public ::testing::Test
{
protected:
    // Checks the starting state, so that a later comparison cannot pass on an empty payload or on
    // a genre that was missing from the outset. 17 is the ID3v1 number for Rock.
    void SetUp() override
    {
        testsupport::MakeMp3(m_mp3, RIPPED);
        m_audio = AudioPayload(m_mp3);
        ASSERT_GT(m_audio.size(), 1000u);
        // The fixture starts with a genre in both tags, so its removal shows.
        ASSERT_EQ(OnlyText(m_mp3, ID3FID_CONTENTTYPE), "Rock");
        ASSERT_EQ(ReadV1(m_mp3).genre, 17);
        ASSERT_EQ(ProbeTag(RunProbe(m_mp3), "genre"), "Rock");
    }

    // Must stay declared before m_mp3, whose initializer uses it.
    TempDir m_dir;
    const fs::path m_mp3 = m_dir / "01 Track.mp3";
    std::string m_audio;
};

} // namespace

// Each case attaches twice, so a function that added a frame instead of replacing it would leave
// two. Setting the title also drops the genre from both tags, while artist and album leave the
// ID3v2 genre in place.
TEST_F(Mp3TagTest, TextFramesAreReplacedInBothTags)
{
    struct Case
    {
        const char* name;
        bool (*attach)(const char*, const char*);
        ID3_FrameID frame;
        const char* probeKey;
        std::string V1Tag::*v1Field;
        bool genreKept;
    };
    const Case cases[] = {
        {"title", AttachTrackTitle, ID3FID_TITLE, "title", &V1Tag::title, false},
        {"artist", AttachTrackArtist, ID3FID_LEADARTIST, "artist", &V1Tag::artist, true},
        {"album", AttachTrackAlbum, ID3FID_ALBUM, "album", &V1Tag::album, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The file is made anew for each case, because the title case removes the genre that the
        // later cases expect to find.
        testsupport::MakeMp3(m_mp3, RIPPED);
        EXPECT_TRUE(c.attach(m_mp3.c_str(), "First Text"));
        EXPECT_TRUE(c.attach(m_mp3.c_str(), "Second Text"));

        auto replaced = FramesOf(m_mp3, c.frame);
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_EQ(replaced[0].text, "Second Text");
        EXPECT_EQ(replaced[0].encoding, ID3TE_ISO8859_1);
        EXPECT_EQ(FramesOf(m_mp3, ID3FID_CONTENTTYPE).size(), c.genreKept ? 1u : 0u);
        // The other texts stay.
        if (c.frame != ID3FID_TITLE)
        {
            EXPECT_EQ(OnlyText(m_mp3, ID3FID_TITLE), "Old Title");
        }
        if (c.frame != ID3FID_ALBUM)
        {
            EXPECT_EQ(OnlyText(m_mp3, ID3FID_ALBUM), "Some Album");
        }

        V1Tag v1 = ReadV1(m_mp3);
        EXPECT_TRUE(v1.present);
        // The member access binds first, so this reads v1.*(c.v1Field), the ID3v1 text that
        // belongs to the case.
        EXPECT_EQ(v1.*c.v1Field, "Second Text");
        // id3lib fills the ID3v1 genre only from numbered genres, so only its absence is ours to check.
        if (!c.genreKept)
        {
            // 255 is the ID3v1 value for no genre.
            EXPECT_EQ(v1.genre, 255);
        }

        Probe probe = RunProbe(m_mp3);
        EXPECT_EQ(ProbeTag(probe, c.probeKey), "Second Text");
        EXPECT_EQ(ProbeTag(probe, "genre"), c.genreKept ? std::optional<std::string>("Rock") : std::nullopt);
        ASSERT_EQ(probe.streams.size(), 1u);
        EXPECT_EQ(probe.streams[0]["codec_name"], "mp3");
        // m_audio came from the file made in SetUp, so this also relies on MakeMp3 producing the
        // same audio on each run.
        EXPECT_EQ(AudioPayload(m_mp3), m_audio);
    }
}

TEST_F(Mp3TagTest, AnsiTextsAreStoredAsGiven)
{
    // "Café déjà" in the ANSI code page; one byte a character, no UTF-16 frame.
    const std::string ansi = "Caf\xE9 d\xE9j\xE0";
    EXPECT_TRUE(AttachTrackArtist(m_mp3.c_str(), ansi.c_str()));
    auto artist = FramesOf(m_mp3, ID3FID_LEADARTIST);
    ASSERT_EQ(artist.size(), 1u);
    EXPECT_EQ(artist[0].text, ansi);
    EXPECT_EQ(artist[0].encoding, ID3TE_ISO8859_1);
    EXPECT_EQ(ReadV1(m_mp3).artist, ansi);
    // ffprobe prints UTF-8, so the single stored byte E9 comes back as C3 A9. This shows that the
    // frame's encoding mark fits its bytes.
    EXPECT_EQ(ProbeTag(RunProbe(m_mp3), "artist"), "Caf\u00e9 d\u00e9j\u00e0");
}

// The second picture goes into the file that already holds the first, so a count of one proves
// replacement. The two differ in size and MIME spelling, which tells them apart in both readers.
TEST_F(Mp3TagTest, ArtworkIsAttachedAndReplaced)
{
    const std::string first = testsupport::MakeJpeg(16, 16, 200);
    const std::string second = testsupport::MakeJpeg(8, 8, 40);
    // FF D8 is the marker that starts a JPEG.
    ASSERT_EQ(first.compare(0, 2, "\xFF\xD8"), 0);
    WriteFile(m_dir / "cover.jpeg", first);
    WriteFile(m_dir / "back.jpg", second);

    struct Case
    {
        const char* image;
        const char* mime;
        const std::string& bytes;
        const char* size;
    };
    const Case cases[] = {{"cover.jpeg", "image/jpeg", first, "16"}, {"back.jpg", "image/jpg", second, "8"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.image);
        EXPECT_TRUE(AttachArtworkToMp3File(m_mp3.c_str(), (m_dir / c.image).c_str(), c.mime));
        auto pictures = FramesOf(m_mp3, ID3FID_PICTURE);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].data, c.bytes);
        EXPECT_EQ(pictures[0].mime, c.mime);
        EXPECT_EQ(OnlyText(m_mp3, ID3FID_TITLE), "Old Title");

        Probe probe = RunProbe(m_mp3);
        // ffprobe shows an attached picture as a second stream beside the audio.
        ASSERT_EQ(probe.streams.size(), 2u);
        EXPECT_EQ(probe.streams[0]["codec_name"], "mp3");
        EXPECT_EQ(probe.streams[1]["codec_name"], "mjpeg");
        EXPECT_EQ(probe.streams[1]["DISPOSITION:attached_pic"], "1");
        EXPECT_EQ(probe.streams[1]["width"], c.size);
        EXPECT_EQ(probe.streams[1]["height"], c.size);
        EXPECT_EQ(ProbeTag(probe, "title"), "Old Title");
        EXPECT_EQ(AudioPayload(m_mp3), m_audio);
    }
    EXPECT_EQ(Listing(m_dir.Path()), (std::set<std::string>{"01 Track.mp3", "cover.jpeg", "back.jpg"}));
}

// The file gets a picture first, so there is a tag with artwork to lose. Its bytes and the listing
// are recorded after all set-up, folder.mp3 included, and must still match after each refused
// call.
TEST_F(Mp3TagTest, FilesThatCannotBeTaggedAreLeftAsTheyWere)
{
    WriteFile(m_dir / "cover.jpg", testsupport::MakeJpeg(16, 16, 100));
    const std::string image = (m_dir / "cover.jpg").string();
    ASSERT_TRUE(AttachArtworkToMp3File(m_mp3.c_str(), image.c_str(), "image/jpg"));
    const std::string tagged = ReadFile(m_mp3);
    fs::create_directory(m_dir / "folder.mp3");
    const std::set<std::string> listing = Listing(m_dir.Path());

    // Wraps the four functions so that each takes only the MP3 path, which lets one loop try the
    // same bad paths on all of them.
    struct Call
    {
        const char* name;
        std::function<bool(const std::string&)> run;
    };
    const Call calls[] = {
        {"artwork",
         [&](const std::string& p) { return AttachArtworkToMp3File(p.c_str(), image.c_str(), "image/jpg"); }},
        {"title", [](const std::string& p) { return AttachTrackTitle(p.c_str(), "T"); }},
        {"artist", [](const std::string& p) { return AttachTrackArtist(p.c_str(), "A"); }},
        {"album", [](const std::string& p) { return AttachTrackAlbum(p.c_str(), "B"); }},
    };
    const std::string missing = (m_dir / "missing.mp3").string();
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.name);
        EXPECT_FALSE(call.run(missing));
        EXPECT_FALSE(call.run((m_dir / "no folder" / "x.mp3").string()));
        EXPECT_FALSE(call.run((m_dir / "folder.mp3").string()));
        EXPECT_FALSE(call.run(""));

        fs::permissions(m_mp3, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_FALSE(call.run(m_mp3.string()));
        // Adds the write bit back without touching the read bits, so the next call starts from a
        // writable file.
        fs::permissions(m_mp3, fs::perms::owner_write, fs::perm_options::add);

        EXPECT_EQ(ReadFile(m_mp3), tagged);
        EXPECT_EQ(Listing(m_dir.Path()), listing);
    }

    // Here the MP3 is writable again, so in the cases that name it the refusal has to come from
    // the other argument. The strings are kept in locals because the lambdas take pointers into
    // them.
    struct Refused
    {
        const char* name;
        std::function<bool()> run;
    };
    const std::string mp3 = m_mp3.string();
    const std::string noImage = (m_dir / "gone.jpg").string();
    const std::string folderImage = (m_dir / "folder.mp3").string();
    const Refused refused[] = {
        {"missing image", [&] { return AttachArtworkToMp3File(mp3.c_str(), noImage.c_str(), "image/jpg"); }},
        {"image that is a folder",
         [&] { return AttachArtworkToMp3File(mp3.c_str(), folderImage.c_str(), "image/jpg"); }},
        {"no image path", [&] { return AttachArtworkToMp3File(mp3.c_str(), nullptr, "image/jpg"); }},
        {"no mime type", [&] { return AttachArtworkToMp3File(mp3.c_str(), image.c_str(), nullptr); }},
        {"no mp3 path", [&] { return AttachTrackTitle(nullptr, "T"); }},
        {"no title", [&] { return AttachTrackTitle(mp3.c_str(), nullptr); }},
        {"no artist", [&] { return AttachTrackArtist(mp3.c_str(), nullptr); }},
        {"no album", [&] { return AttachTrackAlbum(mp3.c_str(), nullptr); }},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(r.run());
        EXPECT_EQ(ReadFile(m_mp3), tagged);
        EXPECT_EQ(Listing(m_dir.Path()), listing);
    }
}

TEST_F(Mp3TagTest, ReplacedFileKeepsItsPermissionsAndLinks)
{
    WriteFile(m_dir / "cover.jpg", testsupport::MakeJpeg(64, 64, 100));
    fs::permissions(m_mp3, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's target is a bare file name, which is resolved against the folder that holds the
    // link.
    fs::create_symlink(m_mp3.filename(), m_dir / "link.mp3");

    // The picture makes the tag outgrow the room it had, so the whole file is rewritten.
    EXPECT_TRUE(
        AttachArtworkToMp3File((m_dir / "link.mp3").c_str(), (m_dir / "cover.jpg").c_str(), "image/jpg"));
    // A second write through the link shows that it still leads to the file after the rewrite.
    EXPECT_TRUE(AttachTrackTitle((m_dir / "link.mp3").c_str(), "Linked"));

    // is_symlink looks at the link itself. Had a regular file taken its place, the new title would
    // be missing from m_mp3, which the next check reads by its real path.
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.mp3"));
    EXPECT_EQ(OnlyText(m_mp3, ID3FID_TITLE), "Linked");
    EXPECT_EQ(FramesOf(m_mp3, ID3FID_PICTURE).size(), 1u);
    EXPECT_EQ(fs::status(m_mp3).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Listing(m_dir.Path()), (std::set<std::string>{"01 Track.mp3", "cover.jpg", "link.mp3"}));
}
