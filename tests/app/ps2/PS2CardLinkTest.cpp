// The card manager over the simulated console.
#include <gtest/gtest.h>

#include "tests/app/ps2/PS2Simulator.h"
#include "tests/app/ps2/PS2TestSupport.h"
#include "tests/app/ps2/UnsafeImages.h"
#include "tests/support/TempDir.h"

using fakes::PS2Console;
using fakes::PS2ConsoleBus;
using fakes::PS2FakeSlot;

namespace
{

// An image of one empty folder, then zeros up to `size` bytes.
std::vector<uint8_t> EmptyFolderImage(uint32_t size)
{
    CPS2SaveImage image;
    image.AddEntry("BESLES-1", nullptr, 0, PS2SaveImageEntry::FOLDER_ATTRIBUTES);
    image.Pack();
    std::vector<uint8_t> bytes(image.Data(), image.Data() + image.GetImageSize());
    // The resize would also cut, so the size asked for must not be smaller than the packed image
    // itself.
    bytes.resize(size, 0);
    return bytes;
}

// The link is built on the host and the bus, and the bus on the console. Members are destroyed in
// reverse order of declaration, so the link has to stay last to go before the objects it was
// given.
class PS2CardLinkTest : public ::testing::Test
{
protected:
    PS2CardLinkTest() : bus(console)
    {
        console.AddDemoContents();
        link = std::make_unique<CPS2CardLink>(host, bus, ps2test::ConsoleIdentity(console),
                                              ps2test::SteppingClock());
        // Waits become calls that do nothing, so tests with stalls and retries spend no real time
        // sleeping.
        link->Comms().SetSleepForTesting([](unsigned) {});
        // Each text gets a short wording of its own, so a test can tell from the recorded string
        // which message or status was chosen.
        link->Texts().noConnection = "no console";
        link->Texts().insufficientSpace = "no room";
        link->Texts().reading = "Reading ";
        link->Texts().downloading = "Downloading ";
        link->Texts().uploading = "Uploading ";
        link->Texts().writing = "Writing ";
        // Anything sent while the link was set up is dropped, so that a test's packet counts start
        // from its own first operation.
        console.packets.clear();
    }

    // Flags 3 raise the busy indicator at the start and lower it at the end, so a test that uses
    // this starts its own part with the nesting back at 0. A failed read is reported and gives an
    // empty vector instead of reading an empty optional.
    std::vector<uint8_t> ReadDemoSave()
    {
        auto image = link->ReadSave(0, "BESLES-50001", "Racing Days", nullptr, 3);
        EXPECT_TRUE(image.has_value());
        return image.value_or(std::vector<uint8_t>{});
    }

    PS2Console console;
    PS2ConsoleBus bus;
    ps2test::RecordingCardHost host;
    std::unique_ptr<CPS2CardLink> link;
};

TEST_F(PS2CardLinkTest, ConstructionThrowsWhenTheLinkIsNotReady)
{
    bus.present = false;
    // The constructor reports failure by throwing an int, so the catch must name int; a handler
    // for std::exception would not see it.
    try
    {
        CPS2CardLink none(host, bus, ps2test::ConsoleIdentity(console), ps2test::SteppingClock());
        FAIL() << "no exception";
    }
    catch (int e)
    {
        EXPECT_EQ(e, -1);
    }
}

TEST_F(PS2CardLinkTest, BusyIndicatorNestsAndNeverGoesNegative)
{
    EXPECT_TRUE(link->SetBusy(true));
    EXPECT_TRUE(link->SetBusy(true));
    EXPECT_TRUE(link->SetBusy(false));
    EXPECT_TRUE(link->SetBusy(false));
    // Four calls send just two values: the indicator goes up with the first call and down with the
    // last, while the inner pair only changes the count.
    EXPECT_EQ(console.busyValues, (std::vector<uint32_t>{1, 0}));
    // One call too many succeeds without sending anything and leaves the count at 0. Were it to
    // drop to -1, the next SetBusy(true) would not show the indicator again.
    EXPECT_TRUE(link->SetBusy(false));
    EXPECT_EQ(link->BusyNesting(), 0);
    EXPECT_EQ(console.busyValues.size(), 2u);
    EXPECT_TRUE(link->SetBusy(true));
    EXPECT_EQ(console.busyValues.back(), 1u);

    // The nesting is 1 here, so lowering it has to reach the console, and the changed server state
    // makes that fail.
    console.serverState = 1;
    EXPECT_FALSE(link->SetBusy(false));
}

TEST_F(PS2CardLinkTest, BusyGuardIsExclusive)
{
    {
        // The inner scope ends the first guard's life. Without it the guard named "again" would be
        // refused just like "second".
        CCardBusyGuard guard(link.get());
        try
        {
            CCardBusyGuard second(link.get());
            FAIL() << "no exception";
        }
        catch (int e)
        {
            EXPECT_EQ(e, -1);
        }
    }
    CCardBusyGuard again(link.get());
    try
    {
        // A null link has its own code, -2, which keeps it apart from -1 for a link that is
        // already held.
        CCardBusyGuard none(nullptr);
        FAIL() << "no exception";
    }
    catch (int e)
    {
        EXPECT_EQ(e, -2);
    }
}

TEST_F(PS2CardLinkTest, DirectoryGetsTitlesFreeSpaceAndTheTvLine)
{
    PS2CardList list;
    int freeKb = 0;
    ASSERT_TRUE(link->ReadDirectory(0, &freeKb, list, "*"));
    EXPECT_EQ(freeKb, 7990);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetAt(0).record.path, "BESLES-50001");
    EXPECT_EQ(list.GetAt(0).title, "Racing Days");
    // A save whose title cannot be shown still has its place in the list, with this word as its
    // title.
    EXPECT_EQ(list.GetAt(1).title, "DAMAGED");
    ASSERT_FALSE(console.tvTexts.empty());
    EXPECT_EQ(console.tvTexts[0].text, "Taking Directory");
    EXPECT_EQ(console.tvTexts[0].x, 230u);
    // 3.5 has an exact binary form, so comparing the floats for equality is sound here.
    EXPECT_EQ(console.tvTexts[0].scale, 3.5f);
    EXPECT_EQ(console.busyValues, (std::vector<uint32_t>{1, 0}));

    // A title request that fails ends the listing with the indicator down.
    console.stallReplies[10] = 1;
    // Command 10 asks for a title, so the listing is already under way with the indicator up when
    // it fails. The failure path has to lower it itself.
    EXPECT_FALSE(link->ReadDirectory(0, &freeKb, list, "*"));
    EXPECT_EQ(link->BusyNesting(), 0);
    EXPECT_EQ(console.busyValues.back(), 0u);
}

TEST_F(PS2CardLinkTest, NoConnectionMessagesAreCountedAsEachOperationSays)
{
    console.serverState = 0;
    PS2CardList list;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(link->ReadSave(0, "BESLES-50001", "x", nullptr, 3));
    // Three failed reads count three messages but show only the first one, and its text carries a
    // line break that the directory's message does not have.
    EXPECT_EQ(host.messages, (std::vector<std::string>{"no console\n"}));
    EXPECT_EQ(link->MessageCount(), 3);

    host.messages.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(link->ReadDirectory(0, nullptr, list, "*"));
    // A directory listing shows its message on each failure, with no limit after the first.
    EXPECT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(host.messages[0], "no console");

    host.messages.clear();
    // The count is taken again here, since earlier failures have moved it. Fetching server data
    // shows a message each time yet must leave this count alone.
    const int counted = link->MessageCount();
    EXPECT_FALSE(link->FetchServerData(nullptr, 3));
    EXPECT_FALSE(link->FetchServerData(nullptr, 3));
    EXPECT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(link->MessageCount(), counted);
}

TEST_F(PS2CardLinkTest, SaveRoundTripsFromOneCardToTheOther)
{
    std::vector<std::string> log;
    ps2test::RecordingWindow window(log);
    // Flag 1 raises the indicator at the start and flag 2 lowers it at the end. A read with 1
    // followed by a write with 2 therefore looks to the console like one busy period.
    auto image = link->ReadSave(0, "BESLES-50001", "Racing Days", &window, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(CPS2SaveImage(*image).GetTitle(), "Racing Days");
    EXPECT_EQ(link->BusyNesting(), 1) << "flags 1 leave the indicator on for the next operation";
    EXPECT_EQ(log.front(), "status Reading Racing Days");
    EXPECT_NE(std::find(log.begin(), log.end(), "status Downloading Racing Days"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "step"), log.end());
    EXPECT_EQ(link->Comms().Transport().WaitSlice(), 3000u);

    ASSERT_TRUE(
        link->WriteSave(1, image->data(), static_cast<uint32_t>(image->size()), "Racing Days", nullptr, 2));
    EXPECT_EQ(host.windowsMade, 1) << "a window of its own when the caller gives none";
    EXPECT_EQ(link->BusyNesting(), 0);
    // One 1 and one 0 for two operations: the indicator did not flicker between the read and the
    // write.
    EXPECT_EQ(console.busyValues, (std::vector<uint32_t>{1, 0}));
    const fakes::PS2FakeSave* copy = console.slots[1].Find("BESLES-50001");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->files.size(), 2u);
    EXPECT_EQ(console.LiveAllocations(), 0u);
    EXPECT_EQ(console.tvTexts.back().text, "Writing Racing Days");
    // The line starts 5 units left of 320 for each character: "Writing Racing Days" has 19, so x
    // is 320 - 95 = 225.
    EXPECT_EQ(console.tvTexts.back().x, static_cast<uint32_t>(320 - 5 * 19));
}

TEST_F(PS2CardLinkTest, SpaceCheckNeedsWholeKilobytes)
{
    const std::vector<uint8_t> image = ReadDemoSave();
    struct Case
    {
        uint32_t size;
        int32_t freeKb;
        // Free space comes in whole kilobytes and the size is rounded up: 1024 bytes fit in 1 KB,
        // 1025 need 2, and even 136 bytes are refused when 0 KB are free.
        bool refused;
    } cases[] = {{136, 1, false}, {1024, 1, false}, {1025, 1, true}, {1025, 2, false}, {136, 0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        host.messages.clear();
        console.packets.clear();
        console.slots[1].freeKb = c.freeKb;
        std::vector<uint8_t> data = EmptyFolderImage(c.size);
        // The result is left unused because only the space check matters here; the message and the
        // packets below show which way it went.
        link->WriteSave(1, data.data(), c.size, "x", nullptr, 3);
        EXPECT_EQ(!host.messages.empty() && host.messages[0] == "no room", c.refused);
        if (c.refused)
        {
            // A refusal must come before the transfer starts, so neither of these two commands may
            // have gone out.
            EXPECT_EQ(console.PacketCount(3), 0u);
            EXPECT_EQ(console.PacketCount(1), 0u);
        }
    }
    EXPECT_EQ(console.LiveAllocations(), 0u);
    EXPECT_EQ(link->BusyNesting(), 0);
}

TEST_F(PS2CardLinkTest, LargeWriteWaitsLongerPerChunkAndThenGoesBack)
{
    console.slots[1].freeKb = 8000;
    // 3 MiB is 3072 KB, which fits the 8000 KB set above, so the space check lets the write go on
    // to its chunks.
    std::vector<uint8_t> image = EmptyFolderImage(3u << 20);
    bus.transfers.clear();
    link->WriteSave(1, image.data(), static_cast<uint32_t>(image.size()), "big", nullptr, 3);
    size_t big = 0;
    // The length filter picks out the full data chunks from the shorter writes around them.
    // 3145728 / 4096 gives 768 chunks, and each one must carry the longer timeout.
    for (const auto& t : bus.transfers)
        if (t.kind == 'W' && t.length == 4096)
        {
            ++big;
            EXPECT_EQ(t.timeoutMs, 22000u);
        }
    EXPECT_EQ(big, (3u << 20) / 4096);
    // The longer wait belongs to the one transfer. If it stayed, later commands would take 22
    // seconds a slice to notice a dead link instead of 3.
    EXPECT_EQ(link->Comms().Transport().WaitSlice(), 3000u);
}

TEST_F(PS2CardLinkTest, FailedTransfersFreeConsoleMemoryAndEndTheIndicator)
{
    // The image is read before any fault is set, and it must outlive the cases because their
    // lambdas hold it by reference.
    const std::vector<uint8_t> image = ReadDemoSave();
    struct Case
    {
        const char* name;
        std::function<void()> fault;
        bool write;
    } cases[] = {
        {"unpack refused by an unformatted card",
         [&] { console.slots[1].kind = PS2FakeSlot::Kind::Unformatted; }, true},
        {"card full on the console",
         [&] {
             console.progressValues = {0, -4};
         },
         true},
        {"upload stalls", [&] { console.truncateReply[13] = 0; }, true},
        {"packed size lies", [&] { console.packedSize = 0x7FFFFFFF; }, false},
        {"packed image 3 bytes short of its header",
         [&] { console.packedSize = static_cast<uint32_t>(image.size() - 3); }, false},
        {"packed image's entry count garbled",
         [&] {
             console.garbledPacks["BESLES-50001"] = {0x00, 0x00, 0x00, 0x01};
         },
         false},
        {"packed image read stalls", [&] { console.truncateReply[0] = 100; }, false},
        {"pack of a missing save", [&] { console.slots[0].saves.clear(); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Faults stay set on the console until cleared, so all of them are reset before each case;
        // otherwise a case could fail for the reason of the one before.
        console.slots[1].kind = PS2FakeSlot::Kind::Formatted;
        console.truncateReply.clear();
        console.packedSize.reset();
        console.garbledPacks.clear();
        console.progressValues.clear();
        c.fault();
        // Flag 1 alone would leave the indicator up after a success. A failed operation has to
        // lower it all the same, since the follow-up that would have done so will not come.
        if (c.write)
            EXPECT_FALSE(
                link->WriteSave(1, image.data(), static_cast<uint32_t>(image.size()), "x", nullptr, 1));
        else
            EXPECT_FALSE(link->ReadSave(0, "BESLES-50001", "x", nullptr, 1));
        EXPECT_EQ(link->BusyNesting(), 0);
        EXPECT_EQ(console.busyValues.back(), 0u);
        // Only the server's own packed image of a failed read may remain when the free itself never arrived.
        EXPECT_EQ(console.LiveAllocations(), 0u);
        // One case empties this slot. Clearing it before the demo contents are added again gives
        // each case the same saves without duplicates.
        console.slots[0].saves.clear();
        console.AddDemoContents();
    }
}

TEST_F(PS2CardLinkTest, AnImageThatIsNotWholeIsRefusedBeforeAnythingIsSent)
{
    const std::vector<uint8_t> image = ReadDemoSave();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // 0xFFFFFF00 plus a file size of 256 or more passes the 32-bit limit and comes out as a small
    // number, so a check on the plain sum would accept it. 0x7FFFFFFF does not wrap that way and
    // tests the ordinary upper bound.
    const Case cases[] = {
        {"last file's offset wraps below the image", ps2test::WithLastOffset(image, 0xFFFFFF00u)},
        {"last file's offset far past the image", ps2test::WithLastOffset(image, 0x7FFFFFFFu)},
        {"three bytes short of its header", std::vector<uint8_t>(image.begin(), image.end() - 3)},
        {"shorter than a header", std::vector<uint8_t>(image.begin(), image.begin() + 4)},
    };
    // Reading the demo save may already have opened windows, so the cases compare with this count
    // and not with 0.
    const int windows = host.windowsMade;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console.packets.clear();
        EXPECT_FALSE(
            link->WriteSave(1, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), "x", nullptr, 3));
        // The check works on the bytes alone: not even a query about the server or the card may go
        // out before the refusal.
        EXPECT_TRUE(console.packets.empty());
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.windowsMade, windows);
        EXPECT_EQ(link->BusyNesting(), 0);
        EXPECT_EQ(console.slots[1].Find("BESLES-50001"), nullptr);
    }
}

TEST_F(PS2CardLinkTest, AnImageThatWouldUnpackOutsideItsFolderIsRefusedBeforeAnythingIsSent)
{
    const int windows = host.windowsMade;
    for (const ps2test::UnsafeImage& c : ps2test::UnsafeImages("BESLES-60007", "Outside"))
    {
        SCOPED_TRACE(c.name);
        console.packets.clear();
        EXPECT_FALSE(
            link->WriteSave(1, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), "x", nullptr, 3));
        EXPECT_TRUE(console.packets.empty());
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.windowsMade, windows);
        EXPECT_EQ(link->BusyNesting(), 0);
        // The whole slot is checked, not one folder name, so a save that landed under some other
        // name would be noticed too.
        EXPECT_TRUE(console.slots[1].saves.empty());
    }

    // The same save with plain names goes, as does one the console packed.
    const std::vector<uint8_t> plain = ps2test::SaveWithEntries("BESLES-60007", "Outside");
    // The plain image uses the same folder and title as the refused ones. Its success shows that
    // the entries caused the refusals, and not the rest of the image.
    EXPECT_TRUE(link->WriteSave(1, plain.data(), static_cast<uint32_t>(plain.size()), "x", nullptr, 3));
    EXPECT_NE(console.slots[1].Find("BESLES-60007"), nullptr);
    const std::vector<uint8_t> packed = ReadDemoSave();
    EXPECT_TRUE(link->WriteSave(1, packed.data(), static_cast<uint32_t>(packed.size()), "x", nullptr, 3));
    EXPECT_NE(console.slots[1].Find("BESLES-50001"), nullptr);
}

TEST_F(PS2CardLinkTest, CardStatusMapsTheSlotAndThrowsOnLinkFailures)
{
    struct Case
    {
        PS2FakeSlot::Kind kind;
        int status;
    } cases[] = {{PS2FakeSlot::Kind::Formatted, 0},
                 {PS2FakeSlot::Kind::Unformatted, 2},
                 {PS2FakeSlot::Kind::Absent, 3},
                 {PS2FakeSlot::Kind::Unsupported, 4}};
    // An absent or unsupported card is an answer and comes back as a status; exceptions are kept
    // for a link that gives no answer. The second argument must not change the result.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        console.slots[0].kind = c.kind;
        EXPECT_EQ(link->GetCardStatus(0, false), c.status);
        EXPECT_EQ(link->GetCardStatus(0, true), c.status);
    }
    EXPECT_EQ(console.tvTexts.back().text, "Checking Device Status");
    EXPECT_EQ(console.tvTexts.back().x, 210u);

    console.serverState = 3;
    EXPECT_THROW(link->GetCardStatus(0, false), int);
    EXPECT_EQ(link->MessageCount(), 1);
    // The server state is put back so that the call gets as far as the card information command,
    // number 8, whose reply then stalls. That failure throws too, and it must leave the indicator
    // down.
    console.serverState = 2;
    console.stallReplies[8] = 1;
    try
    {
        link->GetCardStatus(0, false);
        FAIL() << "no exception";
    }
    catch (int e)
    {
        EXPECT_EQ(e, -1);
    }
    EXPECT_EQ(link->BusyNesting(), 0);
}

TEST_F(PS2CardLinkTest, DeleteFormatServerDataAndTexture)
{
    EXPECT_TRUE(link->DeleteSave(0, "BESLES-50001"));
    EXPECT_EQ(console.slots[0].Find("BESLES-50001"), nullptr);
    EXPECT_EQ(console.tvTexts.back().text, "Deleting File");

    console.slots[1].kind = PS2FakeSlot::Kind::Unformatted;
    EXPECT_TRUE(link->FormatCard(1));
    EXPECT_EQ(console.slots[1].kind, PS2FakeSlot::Kind::Formatted);
    EXPECT_EQ(console.tvTexts.back().text, "Formatting Card");
    EXPECT_EQ(console.tvTexts.back().x, 245u);

    console.serverData = {9, 8, 7, 6};
    auto data = link->FetchServerData(nullptr, 3);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, console.serverData);
    EXPECT_EQ(console.LiveAllocations(), 0u);

    // Textures of every size, down to fewer bytes than one progress step.
    for (const uint32_t size : {16384u, 10u})
    {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> texture(size, 0x5A);
        EXPECT_NE(link->UploadTexture(texture.data(), size), 0u);
        EXPECT_EQ(console.textures.back(), texture);
        EXPECT_EQ(console.placements.back().x, 64u);
        EXPECT_EQ(console.placements.back().y, 170u);
    }
    console.refuseAllocation = true;
    // With the allocation refused the upload returns 0, the value that the successful uploads
    // above never give. The buffer is the last texture sent, which holds exactly the 10 bytes
    // passed here.
    EXPECT_EQ(link->UploadTexture(console.textures.back().data(), 10), 0u);
    EXPECT_EQ(link->BusyNesting(), 0);
}

// Bytes a reply carries past its size: the next command must still read its own reply, so that one bad reply
// costs no more than its own command, whichever command it answered.
TEST_F(PS2CardLinkTest, ARepliesStrayBytesNeverReachTheNextReply)
{
    struct Case
    {
        const char* name;
        uint16_t command;
        bool everyReply;
    } cases[] = {{"one directory reply", 9, false},
                 {"every directory reply", 9, true},
                 {"every title reply", 10, true},
                 {"every card information reply", 8, true},
                 {"every server state reply", 6, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that the check at the end speaks for this case's replies alone.
        bus.strayBytesDropped = 0;
        console.trailingBytes = {{c.command, {0xAB, 0xCD, 0xEF, 0x01}}};
        // The first listing meets the extra bytes; the second and third would read them as the
        // start of their own replies if any were left waiting.
        for (int listing = 1; listing <= 3; ++listing)
        {
            SCOPED_TRACE(listing);
            PS2CardList list;
            int freeKb = 0;
            ASSERT_TRUE(link->ReadDirectory(0, &freeKb, list, "*"));
            EXPECT_EQ(freeKb, 7990);
            ASSERT_EQ(list.GetCount(), 2u);
            EXPECT_EQ(list.GetAt(0).title, "Racing Days");
            EXPECT_EQ(list.GetAt(1).title, "DAMAGED");
            if (!c.everyReply)
                console.trailingBytes.clear();
        }
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(link->BusyNesting(), 0);
        EXPECT_EQ(console.busyValues.back(), 0u) << "the indicator goes down";
        // Shows that extra bytes really arrived and were dropped. Without this a case would also
        // pass if the console had sent none.
        EXPECT_GT(bus.strayBytesDropped, 0u);
    }
}

// The same over the simulator's socket, where the stray bytes may come in any frame.
TEST(PS2CardLinkOverSocket, ARepliesStrayBytesNeverReachTheNextReply)
{
    testsupport::TempDir temp;
    const std::string socketPath = (temp / "ps2.sock").string();
    // The arguments attach the bytes AB CD EF 01 to the replies of commands 9 and 10, the
    // directory and title commands.
    const ps2test::Simulator simulator(PS2SIM_PATH, socketPath,
                                       {"--trailing", "9:ABCDEF01", "--trailing", "10:ABCDEF01"});
    ASSERT_TRUE(simulator.Started());
    {
        // The inner scope destroys the link and then the bus while the simulator is still running,
        // so neither outlives the other end of the socket.
        ps2test::RecordingCardHost host;
        const auto bus = platform::usb::MakeSocketBus(socketPath);
        // Neither a test clock nor a sleep replacement is given here, so this link runs on its
        // defaults against a separate process.
        CPS2CardLink link(host, *bus, ps2test::ConsoleIdentity(PS2Console()));
        for (int listing = 1; listing <= 3; ++listing)
        {
            SCOPED_TRACE(listing);
            PS2CardList list;
            ASSERT_TRUE(link.ReadDirectory(0, nullptr, list, "*"));
            ASSERT_EQ(list.GetCount(), 2u);
            EXPECT_EQ(list.GetAt(0).title, "Racing Days");
            EXPECT_EQ(list.GetAt(1).title, "DAMAGED");
        }
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(link.BusyNesting(), 0);
    }
}

// A descriptor that is refused hands nothing over, so nothing is freed; one that was read is freed, whether
// or not the read came through.
TEST_F(PS2CardLinkTest, OnlyAServerDataBlockThatWasReadIsFreed)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
        std::optional<uint32_t> size;
        bool readStalls;
        bool fetched;
        size_t frees;
        size_t leftWithConsole;
    } cases[] = {
        {"no block prepared", {}, std::nullopt, false, false, 0, 0},
        {"a size of 0", {1, 2, 3}, 0u, false, false, 0, 1},
        {"a size beyond any block", {1, 2, 3}, CPS2CardLink::MAX_SERVER_DATA + 1, false, false, 0, 1},
        {"a block whose read stalls", {1, 2, 3}, std::nullopt, true, false, 1, 0},
        {"a block read whole", {1, 2, 3}, std::nullopt, false, true, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console.serverData = c.data;
        // A set value replaces the size the console reports for the block, while nullopt leaves
        // the report as it is. This lets 3 real bytes be announced as 0 or as one more than the
        // allowed maximum.
        console.serverDataSize = c.size;
        if (c.readStalls)
            console.truncateReply[0] = 1;
        console.packets.clear();
        // The two cases with a refused size each leave a block with the console, so later cases
        // start above 0. Only the difference from this count belongs to the current case.
        const size_t live = console.LiveAllocations();
        const auto data = link->FetchServerData(nullptr, 3);
        EXPECT_EQ(data.has_value(), c.fetched);
        if (c.fetched)
        {
            EXPECT_EQ(*data, c.data);
        }
        // Command 4 is the free. It must go out once even after a stalled read, and not at all
        // when the size was refused.
        EXPECT_EQ(console.PacketCount(4), c.frees);
        EXPECT_EQ(console.LiveAllocations() - live, c.leftWithConsole);
        EXPECT_EQ(console.badAccesses, 0);
        EXPECT_EQ(link->BusyNesting(), 0);
        EXPECT_EQ(console.busyValues.back(), 0u);
    }
}

} // namespace
