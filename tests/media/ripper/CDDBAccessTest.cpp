/*
 * Runs CD look-ups against a fake CDDB server and checks the matches, the fallback texts and the
 * requests sent. The fixture sets up the mixed disc's image, opens a device on it and points the
 * device's CDDB object at the fake. A test then sets the query reply and the entries, starts a
 * look-up that runs in the background, waits until it is ready and reads the matches by index.
 */
#include "media/ripper/CDDBAccess.h"

#include <gtest/gtest.h>

#include "media/ripper/RipDevice.h"
#include "tests/media/ripper/RipperFixture.h"
#include "tests/platform/cdrom/FakeCddb.h"

using rippertest::Disc;
using testsupport::FakeCddb;

namespace
{

// The mixed disc: tracks at frames 0, 4000 and 4337, lead-out at 4637.
constexpr const char* DISC_ID = "1a003d03";

// An entry as a CDDB server keeps it, for the mixed disc; an empty title leaves its line out.
std::string Entry(const std::string& dtitle, const std::vector<std::string>& titles,
                  const std::string& year = "")
{
    // Offsets in an entry include the 150-frame lead-in, so the track at frame 4000 is listed as
    // 4150. The lead-out at 4787 frames, at 75 a second, gives 63 seconds.
    std::string e = "# xmcd\r\n#\r\n# Track frame offsets:\r\n#\t150\r\n#\t4150\r\n#\t4487\r\n#\r\n"
                    "# Disc length: 63 seconds\r\n#\r\n# Revision: 2\r\n#\r\n";
    // The id follows from those offsets. The tracks start at seconds 2, 55 and 59, whose digits
    // add up to 2 + 10 + 14 = 26, or 1a; 63 - 2 = 61 seconds is 003d; and there are 03 tracks.
    e += std::string("DISCID=") + DISC_ID + "\r\nDTITLE=" + dtitle + "\r\n";
    if (!year.empty())
        e += "DYEAR=" + year + "\r\n";
    // TTITLE numbers start at 0, so track 1 is TTITLE0. A title left out does not renumber those
    // after it.
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (!titles[i].empty())
            e += "TTITLE" + std::to_string(i) + "=" + titles[i] + "\r\n";
    return e + "EXTD=\r\nPLAYORDER=\r\n";
}

class CddbLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rippertest::Image(Disc::Mixed);
        device = std::make_unique<CRipDevice>(rippertest::Index(Disc::Mixed));
        rippertest::PointAt(*device->CDDB(), fake);
    }

    // Runs one look-up to its end. The returned reference belongs to the device and is dead once a
    // test resets it.
    CCDDBAccess& Lookup()
    {
        CCDDBAccess& cddb = *device->CDDB();
        EXPECT_TRUE(cddb.IsReady());
        cddb.GetCDInfo();
        EXPECT_TRUE(rippertest::WaitUntil([&] { return cddb.IsReady(); }));
        return cddb;
    }

    // Declared before device and so destroyed after it, which keeps the server alive while a
    // device with a look-up still running is torn down.
    FakeCddb fake;
    std::unique_ptr<CRipDevice> device;
};

TEST_F(CddbLookup, OneHit)
{
    fake.SetQueryReply(std::string("200 rock ") + DISC_ID + " The Artist / The Album\r\n");
    fake.SetEntry("rock", DISC_ID, Entry("The Artist / The Album", {"First", "Second", "Third"}, "2005"));
    CCDDBAccess& cddb = Lookup();

    // The query carries the id, the track count, the three offsets with the lead-in added, and the
    // length in seconds.
    EXPECT_EQ(fake.Requests().front().cmd, std::string("cddb query ") + DISC_ID + " 3 150 4150 4487 63");
    ASSERT_EQ(cddb.NumCDDBEntries(), 1);
    EXPECT_EQ(cddb.Category(0), "rock");
    EXPECT_EQ(cddb.Artist(0), "The Artist");
    EXPECT_EQ(cddb.Title(0), "The Album");
    EXPECT_EQ(cddb.NumTracks(0), 3);
    EXPECT_EQ(cddb.Year(0), 2005);

    struct Case
    {
        const char* name;
        int32_t match;
        int32_t track;
        const char* title;
    };
    // A title that cannot be found becomes "Track_" with the number asked for, even when that
    // number or the match is out of range.
    const Case cases[] = {
        {"first track", 0, 1, "First"},     {"last track", 0, 3, "Third"},
        {"track 0", 0, 0, "Track_0"},       {"past the disc's tracks", 0, 4, "Track_4"},
        {"no such match", 1, 1, "Track_1"}, {"a negative match", -1, 2, "Track_2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cddb.TrackTitle(c.match, c.track), c.title);
    }
    // Asking past the matches adds none.
    for (int32_t match : {-1, 1})
    {
        EXPECT_EQ(cddb.Artist(match), "");
        EXPECT_EQ(cddb.Title(match), "");
        EXPECT_EQ(cddb.Category(match), "");
        EXPECT_EQ(cddb.NumTracks(match), 0);
        EXPECT_EQ(cddb.Year(match), 0);
    }
    EXPECT_EQ(cddb.NumCDDBEntries(), 1);
}

// The jazz hit is listed but has no entry on the server. It must still occupy index 1, or misc
// would move down from index 2. Both list codes, 210 and 211, are handled alike.
TEST_F(CddbLookup, SeveralHitsOneOfWhichCannotBeRead)
{
    for (const char* code : {"210 Found exact matches", "211 close matches found"})
    {
        SCOPED_TRACE(code);
        fake.SetQueryReply(std::string(code) + ", list follows (until terminating `.')\r\n" + "rock " +
                           DISC_ID + " One / Alpha\r\n" + "jazz " + DISC_ID + " Two / Beta\r\n" + "misc " +
                           DISC_ID + " Three / Gamma\r\n.\r\n");
        fake.SetEntry("rock", DISC_ID, Entry("One / Alpha", {"a1", "a2", "a3"}, "1999"));
        fake.SetEntry("misc", DISC_ID, Entry("Three / Gamma", {"c1", "c2", "c3"}));
        CCDDBAccess& cddb = Lookup();

        ASSERT_EQ(cddb.NumCDDBEntries(), 3);
        EXPECT_EQ(cddb.Artist(0), "One");
        EXPECT_EQ(cddb.Title(2), "Gamma");
        EXPECT_EQ(cddb.Category(2), "misc");
        EXPECT_EQ(cddb.TrackTitle(2, 3), "c3");
        // The hit whose entry could not be read keeps its place, empty.
        EXPECT_EQ(cddb.Artist(1), "");
        EXPECT_EQ(cddb.Category(1), "");
        EXPECT_EQ(cddb.TrackTitle(1, 1), "Track_1");
        EXPECT_EQ(cddb.NumTracks(1), 0);
        EXPECT_EQ(cddb.Year(1), 0);
        EXPECT_EQ(cddb.Year(0), 1999);
    }
}

TEST_F(CddbLookup, NoHit)
{
    fake.SetQueryReply("202 No match found\r\n");
    CCDDBAccess& cddb = Lookup();
    EXPECT_EQ(cddb.NumCDDBEntries(), 0);
    EXPECT_EQ(cddb.Artist(0), "");
    EXPECT_EQ(cddb.TrackTitle(0, 1), "Track_1");
    EXPECT_EQ(cddb.NumTracks(0), 0);
}

// Four look-ups on one device find 2, 1, 0 and 0 matches. The old entries stay on the server, so
// only the latest query reply may decide what is listed.
TEST_F(CddbLookup, ALookUpForgetsTheLastOnesMatches)
{
    fake.SetQueryReply(std::string("210 exact matches\r\nrock ") + DISC_ID + " A / B\r\njazz " + DISC_ID +
                       " C / D\r\n.\r\n");
    fake.SetEntry("rock", DISC_ID, Entry("A / B", {"1", "2", "3"}));
    fake.SetEntry("jazz", DISC_ID, Entry("C / D", {"1", "2", "3"}));
    ASSERT_EQ(Lookup().NumCDDBEntries(), 2);

    fake.SetQueryReply(std::string("200 misc ") + DISC_ID + " E / F\r\n");
    fake.SetEntry("misc", DISC_ID, Entry("E / F", {"x", "y", "z"}));
    CCDDBAccess& cddb = Lookup();
    EXPECT_EQ(cddb.NumCDDBEntries(), 1);
    EXPECT_EQ(cddb.Artist(0), "E");
    EXPECT_EQ(cddb.Artist(1), "");

    fake.SetQueryReply("202 No match found\r\n");
    EXPECT_EQ(Lookup().NumCDDBEntries(), 0);

    // A failed HTTP request ends the look-up with no matches.
    fake.SetHttpStatus(503);
    EXPECT_EQ(Lookup().NumCDDBEntries(), 0);
}

TEST_F(CddbLookup, TitlesMissingFromARefusedEntryFallBack)
{
    // The entry lacks the third title, so the parser refuses it; the titles before it stay.
    fake.SetQueryReply(std::string("200 rock ") + DISC_ID + " A / B\r\n");
    // The empty third title makes Entry leave out the TTITLE2 line.
    fake.SetEntry("rock", DISC_ID, Entry("A / B", {"One", "Two", ""}));
    CCDDBAccess& cddb = Lookup();
    ASSERT_EQ(cddb.NumCDDBEntries(), 1);
    EXPECT_EQ(cddb.TrackTitle(0, 2), "Two");
    EXPECT_EQ(cddb.TrackTitle(0, 3), "Track_3");
}

TEST_F(CddbLookup, TextsFromTheServerAreCutToTheirFields)
{
    const std::string artist(120, 'a'), title(120, 't'), track(600, 'x');
    // The long artist and title stand only in the query reply, while the entry says "A / B"; the
    // expected texts therefore come from the reply.
    fake.SetQueryReply(std::string("200 rock ") + DISC_ID + " " + artist + " / " + title + "\r\n");
    // A track title is read in lines of at most 256 characters, so a long one comes in three.
    std::string entry = Entry("A / B", {"One", "Two", "Three"});
    // The 600 characters are split into 240, 240 and 120. A full line is 8 + 240 + 2 = 250
    // characters, below the limit, and lines with the same key are joined.
    const std::string lines = "TTITLE0=" + track.substr(0, 240) + "\r\nTTITLE0=" + track.substr(240, 240) +
                              "\r\nTTITLE0=" + track.substr(480) + "\r\n";
    // 13 is the length of the replaced line: 8 for the key and equals sign, 3 for the title and 2
    // for the line end.
    entry.replace(entry.find("TTITLE0=One\r\n"), 13, lines);
    fake.SetEntry("rock", DISC_ID, entry);
    CCDDBAccess& cddb = Lookup();
    EXPECT_EQ(cddb.Artist(0), std::string(80, 'a'));
    EXPECT_EQ(cddb.Title(0), std::string(82, 't'));
    EXPECT_EQ(cddb.TrackTitle(0, 1), std::string(511, 'x'));
}

TEST_F(CddbLookup, TheSettersReachTheServer)
{
    fake.SetQueryReply("202 No match found\r\n");
    device->CDDB()->User("someone@host.example");
    Lookup();
    ASSERT_EQ(fake.Requests().size(), 1u);
    // The address is split at the @ sign into user and host, as the CDDB hello expects.
    EXPECT_EQ(fake.Requests()[0].hello, "someone host.example VoskCD v0.05");
    EXPECT_EQ(fake.Requests()[0].target.rfind(std::string(FakeCddb::PATH) + "?", 0), 0u);

    // A device made afterwards starts from the settings in force.
    device.reset();
    // This device is not pointed at the fake, so a second request arriving there shows that the
    // server settings outlived the first device.
    device = std::make_unique<CRipDevice>(rippertest::Index(Disc::Mixed));
    Lookup();
    ASSERT_EQ(fake.Requests().size(), 2u);
    EXPECT_EQ(fake.Requests()[1].hello, "someone host.example VoskCD v0.05");

    // A server that cannot be reached is a look-up without matches.
    uint16_t closedPort;
    {
        // Borrows a port and gives it up at the end of the block, leaving a number on which
        // nothing should be listening.
        fakes::HttpServer gone;
        closedPort = gone.Port();
    }
    device->CDDB()->Port(closedPort);
    EXPECT_EQ(Lookup().NumCDDBEntries(), 0);
    // The count stays at 2, so the last look-up did not reach the fake.
    EXPECT_EQ(fake.Requests().size(), 2u);
}

TEST(CddbAccess, WithoutADeviceNoLookUpStarts)
{
    CCDDBAccess cddb;
    cddb.GetCDInfo();
    EXPECT_TRUE(cddb.IsReady());
    EXPECT_EQ(cddb.NumCDDBEntries(), 0);
    EXPECT_EQ(cddb.TrackTitle(0, 5), "Track_5");
}

// Destroys the device around a look-up that was held on the server, and checks that it ends in
// good order.
TEST_F(CddbLookup, ADeviceWaitsForItsLookUp)
{
    fake.SetQueryReply(std::string("200 rock ") + DISC_ID + " A / B\r\n");
    fake.SetEntry("rock", DISC_ID, Entry("A / B", {"1", "2", "3"}));
    fake.HoldQueries();
    device->CDDB()->GetCDInfo();
    // Waits until the query has arrived, so the look-up is certainly under way when the next call
    // is made.
    ASSERT_TRUE(fake.server.WaitForRequests(1));
    // A second request while the first runs changes nothing.
    device->CDDB()->GetCDInfo();
    EXPECT_FALSE(device->CDDB()->IsReady());
    // The query must be let go before the reset, or a destructor waiting for the look-up could not
    // finish.
    fake.Release();
    device.reset();
    const auto requests = fake.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().cmd.rfind("cddb query", 0), 0u);
    // One look-up sends a query and at most one entry read; a second look-up would push the count
    // higher.
    EXPECT_LE(requests.size(), 2u);
}

} // namespace
