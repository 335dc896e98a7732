/*
 * Tests the disc identifier and the CDDB client against a fake HTTP server that records requests
 * and returns prepared replies. The identifier is computed from tables of contents built by hand,
 * while queries go through a real drive object opened on a two-track image. The fixture opens that
 * drive and points the shared CDDB options at the fake server, then resets the images and the
 * options after each test. The tests check both directions: the command text that was sent and how
 * the replies are parsed, cut or rejected.
 */
#include "platform/cdrom/Cddb.h"

#include <gtest/gtest.h>

#include "tests/platform/cdrom/DiscImage.h"
#include "tests/platform/cdrom/FakeCddb.h"
#include "tests/support/TempDir.h"

namespace cd = platform::cdrom;
using testsupport::FakeCddb;
using testsupport::TempDir;

namespace
{

// Fills in only the track range and the addresses, highest byte first, in frames from the first
// track. The lead-out goes into the entry right after the last track, so 99 tracks use entry 99.
cd::Toc TocOf(const std::vector<uint32_t>& starts, uint32_t leadOut)
{
    cd::Toc toc;
    toc.firstTrack = 1;
    toc.lastTrack = static_cast<uint8_t>(starts.size());
    auto put = [](cd::TocEntry& e, uint32_t v) {
        e.address = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    for (std::size_t i = 0; i < starts.size(); ++i)
        put(toc.entries[i], starts[i]);
    put(toc.entries[starts.size()], leadOut);
    return toc;
}

// The identifier packs the digit sum modulo 255 into the top byte, the playing seconds into the
// middle two and the track count into the lowest. For three tracks that is 23 = 0x17, 800 = 0x0320
// and 3, giving 0x17032003. Starts are cut to whole seconds: frame 40000 is 533 + 2 = 535.
TEST(CddbDiscId, OfKnownTables)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> starts;
        uint32_t leadOut;
        uint32_t id;
    };
    const Case cases[] = {
        // Seconds 2 and 4 from the disc's start: digit sum 6; 7 - 2 = 5 seconds; 2 tracks.
        {"two short tracks", {0, 150}, 375, 0x06000502},
        // Seconds 2, 242 and 535: digit sum 2 + 8 + 13 = 23; 802 - 2 = 800 seconds; 3 tracks.
        {"three tracks", {0, 18000, 40000}, 60000, 0x17032003},
        // 99 tracks a second apart from second 2: digit sums of 2..100 add up to 900, 900 % 255 = 135.
        {"ninety-nine tracks", {}, 0, 0},
    };
    // Taken by value because the empty case is filled in below.
    for (Case c : cases)
    {
        SCOPED_TRACE(c.name);
        // An empty start list marks the 99-track case, whose table is easier to generate than to
        // write out.
        if (c.starts.empty())
        {
            for (uint32_t t = 0; t < 99; ++t)
                c.starts.push_back(t * 75);
            c.leadOut = 99 * 75;
            c.id = 135u << 24 | 99u << 8 | 99u;
        }
        EXPECT_EQ(cd::CddbDiscId(TocOf(c.starts, c.leadOut)), c.id);
    }
    EXPECT_EQ(cd::CddbDiscId(cd::Toc{}), 0u);
}

class CddbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The same layout as the first known table, starts 0 and 150 with lead-out 375, so the
        // identifier is 06000502 throughout these tests.
        image = testsupport::WriteDiscImage(dir.Path(), "disc", {{true, 150}, {true, 225}});
        cd::SetCdImages({image.cue});
        for (const auto& d : cd::ListDrives(8))
            if (d.source == image.cue)
                drive = cd::Drive::Open(d, cd::OpenParams{});
        ASSERT_TRUE(drive);
        cd::SetCddbOptions(fake.Options());
    }
    void TearDown() override
    {
        // Images and options are shared by the whole process and would otherwise reach later
        // tests.
        cd::SetCdImages({});
        cd::SetCddbOptions(cd::CddbOptions{});
    }

    TempDir dir;
    testsupport::DiscImage image;
    std::unique_ptr<cd::Drive> drive;
    FakeCddb fake;
};

TEST_F(CddbTest, TheQueryCarriesTheDiscAndTheGreeting)
{
    std::vector<cd::CddbHit> hits;
    ASSERT_TRUE(cd::CddbQuery(*drive, hits, 32));
    auto seen = fake.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // After the identifier come the track count, each start with 150 frames added, and the whole
    // length in seconds: (375 + 150) / 75 = 7.
    EXPECT_EQ(seen[0].cmd, "cddb query 06000502 2 150 300 7");
    EXPECT_EQ(seen[0].hello, "tester example.invalid VoskCD v0.05");
    EXPECT_EQ(seen[0].proto, "5");
    // rfind with position 0 can match only at the beginning, so this tests that the target starts
    // with the path.
    EXPECT_EQ(seen[0].target.rfind(FakeCddb::PATH, 0), 0u);
}

TEST_F(CddbTest, QueryReplies)
{
    const std::string longArtist(100, 'A'), longTitle(100, 'T'), longCategory(40, 'c');
    struct Case
    {
        const char* name;
        std::string reply;
        bool ok;
        std::vector<cd::CddbHit> hits;
    };
    // Status 202 is a successful query with no hits, unlike the error codes, which fail. A text
    // without a separator is used as both artist and title. Overlong texts are cut to 27
    // characters for the category, 80 for the artist and 82 for the title.
    const Case cases[] = {
        {"one exact match",
         "200 rock 06000502 The Artist / The Title\r\n",
         true,
         {{"rock", "06000502", "The Artist", "The Title"}}},
        {"exact matches",
         "210 Found exact matches, list follows (until terminating `.')\r\n"
         "rock 06000502 First / One\r\nmisc 06000502 Second / Two\r\n.\r\n",
         true,
         {{"rock", "06000502", "First", "One"}, {"misc", "06000502", "Second", "Two"}}},
        {"close matches with bare line feeds",
         "211 close matches found\nblues 06000503 Only Title\n.\n",
         true,
         {{"blues", "06000503", "Only Title", "Only Title"}}},
        {"the first separator splits",
         "200 jazz 06000502 A / B / C\r\n",
         true,
         {{"jazz", "06000502", "A", "B / C"}}},
        {"texts cut to their fields",
         "200 " + longCategory + " 06000502 " + longArtist + " / " + longTitle + "\r\n",
         true,
         {{std::string(27, 'c'), "06000502", std::string(80, 'A'), std::string(82, 'T')}}},
        {"no match", "202 No match found\r\n", true, {}},
        {"corrupt entry", "403 Database entry is corrupt\r\n", false, {}},
        {"no handshake", "409 No handshake\r\n", false, {}},
        {"not a reply", "hello\r\n", false, {}},
        {"empty body", "", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.SetQueryReply(c.reply);
        // The old hit must disappear in every case, including the failing ones, so a caller never
        // sees results of an earlier query.
        std::vector<cd::CddbHit> hits = {{"stale", "0", "x", "y"}};
        EXPECT_EQ(cd::CddbQuery(*drive, hits, 32), c.ok);
        // An assertion, because the loop below indexes both lists by this size.
        ASSERT_EQ(hits.size(), c.hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_EQ(hits[i].category, c.hits[i].category);
            EXPECT_EQ(hits[i].discId, c.hits[i].discId);
            EXPECT_EQ(hits[i].artist, c.hits[i].artist);
            EXPECT_EQ(hits[i].title, c.hits[i].title);
        }
    }
}

TEST_F(CddbTest, AQueryKeepsNoMoreHitsThanItsRoom)
{
    std::string reply = "211 close matches found\r\n";
    for (int i = 0; i < 40; ++i)
        reply += "misc 0600050" + std::to_string(i % 10) + " Artist " + std::to_string(i) + " / Title\r\n";
    fake.SetQueryReply(reply + ".\r\n");
    std::vector<cd::CddbHit> hits;
    ASSERT_TRUE(cd::CddbQuery(*drive, hits, 32));
    ASSERT_EQ(hits.size(), 32u);
    // The first 32 of the 40 offered hits are kept, in the server's order.
    EXPECT_EQ(hits[31].artist, "Artist 31");
}

TEST_F(CddbTest, FailuresOfTheServer)
{
    std::vector<cd::CddbHit> hits;
    fake.SetHttpStatus(500);
    EXPECT_FALSE(cd::CddbQuery(*drive, hits, 32));
    std::string entry;
    EXPECT_FALSE(cd::CddbReadEntry({"rock", "06000502", "", ""}, entry, 32000));

    uint16_t closedPort;
    {
        // Borrows a port from a server that is destroyed at the end of the scope, so the query
        // then finds nothing listening there.
        fakes::HttpServer gone;
        closedPort = gone.Port();
    }
    auto options = fake.Options();
    options.port = closedPort;
    cd::SetCddbOptions(options);
    EXPECT_FALSE(cd::CddbQuery(*drive, hits, 32));
}

TEST_F(CddbTest, ReadingAnEntry)
{
    fake.SetEntry("rock", "06000502", "# xmcd\r\nDISCID=06000502\r\nDTITLE=A / B\r\n");
    std::string entry;
    ASSERT_TRUE(cd::CddbReadEntry({"rock", "06000502", "A", "B"}, entry, 32000));
    // The line ends arrive as CR LF and are handed on as bare line feeds.
    EXPECT_EQ(entry, "# xmcd\nDISCID=06000502\nDTITLE=A / B\n");
    EXPECT_EQ(fake.Requests().back().cmd, "cddb read rock 06000502");

    EXPECT_FALSE(cd::CddbReadEntry({"misc", "06000502", "A", "B"}, entry, 32000));
    // The failed read also clears the text left by the successful one before it.
    EXPECT_TRUE(entry.empty());
}

TEST_F(CddbTest, AnEntryLongerThanItsRoomIsCut)
{
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "EXTD=" + std::string(90, 'x') + "\r\n";
    fake.SetEntry("rock", "06000502", lines);
    std::string entry;
    ASSERT_TRUE(cd::CddbReadEntry({"rock", "06000502", "", ""}, entry, 1000));
    // One byte less than the room given. Each line is 5 + 90 + 1 = 96 bytes after the line ends
    // are converted, so the cut falls inside a later line and the first is whole.
    EXPECT_EQ(entry.size(), 999u);
    EXPECT_EQ(entry.substr(0, 96), "EXTD=" + std::string(90, 'x') + "\n");
}

TEST_F(CddbTest, ServerTextsCannotChangeTheNextRequest)
{
    // A category from a query reply goes back into the read command; it must stay one word of it.
    std::string entry;
    EXPECT_FALSE(cd::CddbReadEntry({"rock&cmd=x#", "06000502 1", "", ""}, entry, 32000));
    auto seen = fake.Requests().back();
    EXPECT_EQ(seen.cmd, "cddb read rock&cmd=x# 06000502 1");
    // The characters that could end the parameter are escaped: & as %26, = as %3D and # as %23. A
    // plus separates the words of the command, while a space inside a field becomes %20, so the
    // two stay distinct in the raw target.
    EXPECT_NE(seen.target.find("rock%26cmd%3Dx%23+06000502%201"), std::string::npos) << seen.target;
}

} // namespace
