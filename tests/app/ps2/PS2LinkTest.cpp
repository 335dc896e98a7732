// The adapter transport and the command client over the simulated console.
#include <gtest/gtest.h>

#include <cstring>

#include "app/ps2/ByteOrder.h"
#include "app/ps2/PS2Comms.h"
#include "tests/app/ps2/PS2TestSupport.h"

using fakes::PS2Console;
using fakes::PS2ConsoleBus;
using fakes::PS2FakeSlot;

namespace
{

// Tests prepare the simulated console or its bus, for instance with a stalled reply, then call the
// client and look at what reached the other side: packets and card contents on the console, single
// transfers on the bus. The client and the console meet only through the bus, so both ends of an
// exchange can be checked.
class PS2LinkTest : public ::testing::Test
{
protected:
    PS2LinkTest() : bus(console) { console.AddDemoContents(); }

    // Opens a client on the simulated bus and then forgets the traffic of the opening, so the
    // packets and transfers a test counts are its own. The client works on the fixture's bus and
    // its sleep call-back writes to the fixture, so it must not outlive the test.
    std::unique_ptr<PS2_COMMS> Connect()
    {
        bool ready = false;
        auto comms = std::make_unique<PS2_COMMS>(ready, bus, ps2test::ConsoleIdentity(console),
                                                 ps2test::SteppingClock());
        // Waits are added up instead of slept. The tests stay quick and can still check how long
        // the client would have waited.
        comms->SetSleepForTesting([this](unsigned ms) { sleptMs += ms; });
        // A fatal assertion cannot be used here, because it returns without a value and this
        // method returns the client.
        EXPECT_TRUE(ready);
        console.packets.clear();
        bus.transfers.clear();
        return comms;
    }

    // Gives the lengths of the write transfers in the order they were made and leaves out the
    // reads. No writes give an empty list.
    std::vector<size_t> Writes() const
    {
        std::vector<size_t> sizes;
        for (const auto& t : bus.transfers)
            if (t.kind == 'W')
                sizes.push_back(t.length);
        return sizes;
    }

    // The console has to be declared before the bus: members are built in the order of
    // declaration, and the bus is built on the console.
    PS2Console console;
    PS2ConsoleBus bus;
    unsigned sleptMs = 0;
};

// Records progress calls as text, in order. The call-backs are plain functions, so the log passes
// its own address as the user pointer and each function casts it back.
struct ProgressLog
{
    std::vector<std::string> events;
    // When set, each event also carries the number of transfers made so far, as in "step@2", which
    // ties a step to the chunk it followed. When null, the bare event is logged.
    const PS2ConsoleBus* bus = nullptr;

    static void Start(void* u, uint32_t n)
    {
        static_cast<ProgressLog*>(u)->Add("start " + std::to_string(n));
    }
    static void Step(void* u) { static_cast<ProgressLog*>(u)->Add("step"); }
    static void End(void* u) { static_cast<ProgressLog*>(u)->Add("end"); }
    void Add(const std::string& e)
    {
        events.push_back(bus ? e + "@" + std::to_string(bus->transfers.size()) : e);
    }
    // The returned structure holds this log's address, so the log must stay where it is while
    // transfers can report to it.
    PS2ProgressCallbacks Callbacks(uint32_t bytesPerStep) { return {Start, Step, End, bytesPerStep, this}; }
};

TEST(PS2Transport, IdentityAndChunkTimeouts)
{
    // "0000\0000" is nine characters: 9 x 9 plus the codes.
    EXPECT_EQ(PS2IdentityText(0x1209, 0x5032), "1209\\5032");
    // With the character codes 48 and 92 the sum is 81 + 384 + 92 = 557.
    EXPECT_EQ(PS2IdentityChecksum("0000\\0000"), 81u + 8 * '0' + '\\');

    struct Case
    {
        unsigned slice;
        // Every row fits the smallest whole number of slices that reaches 9000 ms: 4000 needs
        // three and gives 12000, while 16000 is enough by itself. A slice of zero gives 9000.
        unsigned timeout;
    } cases[] = {{3000, 9000}, {16000, 16000}, {4000, 12000}, {9000, 9000}, {22000, 22000}, {0, 9000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.slice);
        EXPECT_EQ(PS2ChunkTimeoutMs(c.slice), c.timeout);
    }
}

TEST_F(PS2LinkTest, TransfersGoInChunksOf4096)
{
    auto comms = Connect();
    struct Case
    {
        // The rows sit on the edges of a chunk: 4096 bytes are one transfer, and one byte more
        // adds a transfer of a single byte. A length of zero succeeds and writes nothing, not even
        // an empty transfer.
        int32_t length;
        std::vector<size_t> chunks;
    } cases[] = {{4096, {4096}}, {4097, {4096, 1}}, {8192, {4096, 4096}}, {0, {}}, {5, {5}}};
    std::vector<uint8_t> data(8192, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        bus.transfers.clear();
        EXPECT_TRUE(comms->Transport().BulkWrite(data.data(), c.length));
        EXPECT_EQ(Writes(), c.chunks);
    }
}

TEST_F(PS2LinkTest, ProgressStepsFollowWholeChunksPerStep)
{
    auto comms = Connect();
    ProgressLog log;
    log.bus = &bus;
    PS2_USB& usb = comms->Transport();
    // A step of 8192 bytes is two chunks of 4096. The 20000 bytes make four full chunks and one of
    // 3616. The start call announces 5 / 2 = 2, rounded down, yet three steps follow, so a
    // receiver must cope with one step more than announced.
    usb.SetCallbacks(log.Callbacks(8192));
    usb.EnableCallbacks(true);
    std::vector<uint8_t> data(20000, 0);
    EXPECT_TRUE(usb.BulkWrite(data.data(), 20000));
    // Five chunks, two a step: a step after chunks 2 and 4 and after the last one.
    EXPECT_EQ(log.events, (std::vector<std::string>{"start 2@0", "step@2", "step@4", "step@5", "end@5"}));
}

TEST_F(PS2LinkTest, StalledChunkTimesOutAndThePipesAreClearedBeforeTheNextCommand)
{
    auto comms = Connect();
    // One reply to command 6 is held back. The call has to fail, the read must have been given the
    // 9000 ms limit, and the pipes must have been cleared once by the time it returns.
    console.stallReplies[6] = 1;
    uint32_t state = 0;
    EXPECT_FALSE(comms->com_GetServerState(&state));
    EXPECT_EQ(comms->Transport().GetLastError(), PS2_USB::TRANSFER_FAILED);
    EXPECT_EQ(bus.transfers.back().timeoutMs, 9000u);
    EXPECT_EQ(console.purges, 1);

    // The new slice applies to the next command without reopening the link. At 16000 ms it is
    // already above 9000, so the timeout equals the slice.
    comms->com_SetWaitSlice(16000);
    console.truncateReply[8] = 6; // part of a reply is left behind
    EXPECT_FALSE(comms->com_GetCardInfo(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(bus.transfers.back().timeoutMs, 16000u);

    // The left-over bytes are gone: the next reply is read whole and right.
    console.serverState = 7;
    EXPECT_TRUE(comms->com_GetServerState(&state));
    EXPECT_EQ(state, 7u);
}

TEST_F(PS2LinkTest, StrayBytesGoBeforeTheNextCommandIsWritten)
{
    auto comms = Connect();
    uint32_t version = 0;
    uint32_t state = 0;
    console.serverState = 7;
    // Four extra bytes follow the reply to command 13. That reply still reads correctly, but the
    // bytes would be taken for the start of the next reply if they were not dropped before the
    // next command. The dropped count is therefore checked only after the second call.
    console.trailingBytes[13] = {1, 2, 3, 4};
    ASSERT_TRUE(comms->com_GetServerVersion(&version));
    EXPECT_EQ(version, 12u);
    ASSERT_TRUE(comms->com_GetServerState(&state));
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(bus.strayBytesDropped, 4u);

    // A drop that fails clears the pipes instead, and the command still goes.
    ASSERT_TRUE(comms->com_GetServerVersion(&version));
    bus.failStrayDrops = 1;
    ASSERT_TRUE(comms->com_GetServerState(&state));
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(console.purges, 1);
}

TEST_F(PS2LinkTest, LinkThatCannotClearItsPipesTakesNoFurtherCommand)
{
    auto comms = Connect();
    console.stallReplies[6] = 1;
    // Two things go wrong in a row: the reply stalls, and then clearing the pipes fails too. From
    // then on the two sides may be out of step, so the second call must fail without a packet
    // reaching the console.
    bus.failClearPipes = 1;
    EXPECT_FALSE(comms->com_GetServerState(nullptr));
    // The count is taken after the first call, whose own packet may have arrived, so the
    // comparison covers the second call alone.
    const size_t sent = console.packets.size();
    EXPECT_FALSE(comms->com_GetServerState(nullptr));
    EXPECT_EQ(console.packets.size(), sent);
}

TEST_F(PS2LinkTest, OpeningFindsTheAdapterAndWaitsForTheConsole)
{
    {
        // A device whose ids fail the identity test is skipped; the set-up request follows readiness.
        bus.foreignDevices = {{0x1234, 0x0001}};
        bool ready = false;
        PS2_USB usb(ready, bus, ps2test::ConsoleIdentity(console), ps2test::SteppingClock());
        EXPECT_TRUE(ready);
        EXPECT_EQ(usb.GetLastError(), 0);
        EXPECT_EQ(bus.opens, 1);
        ASSERT_EQ(console.controls.size(), 1u);
        EXPECT_EQ(console.controls[0], (std::array<uint16_t, 3>{3, 1, 0}));
    }
    EXPECT_EQ(console.resets, 1) << "destruction resets the device";

    // A console that becomes ready after a few attempts is found again.
    console.notReadyStatusReads = 3;
    bool ready = false;
    PS2_USB late(ready, bus, ps2test::ConsoleIdentity(console), ps2test::SteppingClock());
    EXPECT_TRUE(ready);
}

TEST_F(PS2LinkTest, OpeningFailsWithCodeSixWhenTheConsoleNeverGetsReady)
{
    struct Case
    {
        const char* name;
        // Every row sets all three conditions, because the console and the bus are shared by the
        // cases and would otherwise keep the values of the row before.
        int notReady;
        bool present;
        uint8_t missingPipe;
    } cases[] = {{"status bit stays clear", 1000000, true, 0},
                 {"no adapter", 0, false, 0},
                 {"bulk-out pipe missing", 0, true, 0x02}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console.notReadyStatusReads = c.notReady;
        bus.present = c.present;
        bus.missingPipe = c.missingPipe;
        // The clock moves on 100 ms at each reading and is shared with the test, which can then
        // see how much time the constructor used up. All three cases must use at least 4000 ms, so
        // even an absent adapter is waited for. The upper limit leaves room for a few more
        // readings.
        auto now = std::make_shared<uint64_t>(0);
        // Starts as true, so the check proves that the constructor writes the failure.
        bool ready = true;
        PS2_USB usb(ready, bus, ps2test::ConsoleIdentity(console), [now] { return *now += 100; });
        EXPECT_FALSE(ready);
        EXPECT_EQ(usb.GetLastError(), PS2_USB::NOT_READY);
        EXPECT_GE(*now, 4000u);
        EXPECT_LT(*now, 4400u);
    }
}

TEST_F(PS2LinkTest, PacketsCarryMagicCommandAndPadding)
{
    auto comms = Connect();
    ASSERT_TRUE(comms->com_SetBusy(true));
    ASSERT_TRUE(comms->com_GetServerVersion(nullptr));
    ASSERT_EQ(console.packets.size(), 2u);
    // A packet is 64 bytes whatever it carries, and the unused rest is filled with 0xEE. The
    // command number is in bytes 2 and 3, low byte first, and parameters follow from byte 4. A
    // command without parameters has padding from there on.
    std::array<uint8_t, 64> busy;
    busy.fill(0xEE);
    const uint8_t head[] = {0xD5, 0xFC, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(busy.data(), head, sizeof(head));
    EXPECT_EQ(console.packets[0], busy);
    std::array<uint8_t, 64> version;
    version.fill(0xEE);
    const uint8_t versionHead[] = {0xD5, 0xFC, 13, 0};
    std::memcpy(version.data(), versionHead, sizeof(versionHead));
    EXPECT_EQ(console.packets[1], version);

    // The four leading bytes leave 64 - 4 = 60 for parameters. Sixty-one are refused before
    // anything is sent, so the packet count grows from two to three, not to four.
    uint8_t parameters[61] = {};
    EXPECT_FALSE(comms->com_SendCommand(2, parameters, 61));
    EXPECT_TRUE(comms->com_SendCommand(2, parameters, 60));
    EXPECT_EQ(console.packets.size(), 3u);
}

TEST(PS2Protocol, PatternsBecomeFolderAndWildcard)
{
    struct Case
    {
        const char* pattern;
        const char* query;
    } cases[] = {{nullptr, "*"},  {"SAVES", "SAVES/*"}, {"SAVES/A*", "SAVES/A*"}, {"ABC*", "ABC/*"},
                 {"A?C", "A/?C"}, {"*", "*"},           {"SAVES/", "SAVES/*"},    {"A/B/C?", "A/B/C?"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pattern ? c.pattern : "null");
        EXPECT_EQ(PS2DirectoryQuery(c.pattern), c.query);
    }
}

TEST(PS2Protocol, AttributesMapToRecordFlags)
{
    // Bits move to other places, and some are dropped. The first two rows differ only in 0x20 and
    // 0x10: the first becomes flag 0x10, the second gives nothing. The bits of 0x6750 have no flag
    // at all, so with every bit set the result is still no more than 0xFF.
    struct Case
    {
        uint16_t attributes;
        uint32_t flags;
    } cases[] = {{0x8427, 0x17}, {0x8417, 0x07}, {0x0008, 0x08},
                 {0x1880, 0xE0}, {0x6750, 0x00}, {0xFFFF, 0xFF}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(PS2MapAttributes(c.attributes), c.flags);
    }
}

TEST_F(PS2LinkTest, DirectoryListsEntriesWithTimesSizesAndFlags)
{
    auto comms = Connect();
    // The outputs start at values no good listing gives, so a call that left them alone would be
    // noticed.
    int count = -1;
    int error = -1;
    std::vector<PS2CardDirRecord> records;
    ASSERT_TRUE(comms->com_ListDirectory(0, "BESLES-50001", &count, &records, &error));
    // "." and ".." are skipped.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(records[0].path, "icon.sys");
    EXPECT_EQ(records[1].path, "BESLES-50001");
    EXPECT_EQ(records[1].size, 5000u);
    EXPECT_EQ(records[1].flags, 0x07u);
    EXPECT_EQ(records[1].created.second, 5);
    EXPECT_EQ(records[1].created.year, 2004);
    EXPECT_EQ(records[1].modified.second, 6);

    // The same vector is passed again, and its first record must now come from the new listing. A
    // null pattern lists the top level.
    ASSERT_TRUE(comms->com_ListDirectory(0, nullptr, &count, &records, &error));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(records[0].flags, 0x17u);
    EXPECT_EQ(records[0].size, 4u);

    // The count is a required output: without it the call fails even though a vector is given.
    EXPECT_FALSE(comms->com_ListDirectory(0, nullptr, nullptr, &records, &error));
}

TEST_F(PS2LinkTest, DirectoryErrorCountsGiveNoRecordsAndSucceed)
{
    auto comms = Connect();
    struct Case
    {
        // The exchange itself works in these cases, so the call returns true and the reason is
        // found only in the error value. Four counts have a code of their own. The rest, among
        // them zero and the gap at -3, share code 5.
        int32_t count;
        int error;
    } cases[] = {{-2, 1}, {-4, 2}, {-5, 3}, {-6, 4}, {0, 5}, {-1, 5}, {-3, 5}, {-7, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        console.directoryCount = c.count;
        int count = -1;
        int error = -1;
        std::vector<PS2CardDirRecord> records;
        EXPECT_TRUE(comms->com_ListDirectory(0, "*", &count, &records, &error));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(records.empty());
    }
}

TEST_F(PS2LinkTest, LyingAndUnterminatedRepliesAreReadWithinBounds)
{
    auto comms = Connect();
    int count = 0;
    std::vector<PS2CardDirRecord> records;
    // A count far beyond any card, and one beyond what is sent: both fail, and the link stays in step.
    for (const int32_t lie : {0x7FFFFFFF, 0x04000001, 50})
    {
        SCOPED_TRACE(lie);
        console.directoryCount = lie;
        EXPECT_FALSE(comms->com_ListDirectory(0, "*", &count, &records, nullptr));
        uint32_t version = 0;
        ASSERT_TRUE(comms->com_GetServerVersion(&version));
        EXPECT_EQ(version, 12u);
    }
    console.directoryCount.reset();

    console.unterminatedTexts = true;
    console.slots[0].saves[0].folder = std::string(31, 'F') + "G"; // 32 bytes, no terminator
    ASSERT_TRUE(comms->com_ListDirectory(0, "*", &count, &records, nullptr));
    // All 32 bytes of the name field are filled, and 31 come back: the closing "G" is given up, so
    // reading stops inside the field even with no terminator.
    EXPECT_EQ(records[0].path, std::string(31, 'F'));
    std::string title;
    bool valid = false;
    // Success and validity are separate answers: the exchange worked, but the title it brought is
    // not usable. Callers have to look at both.
    ASSERT_TRUE(comms->com_GetSaveTitle(0, "BESLES-50002", &title, &valid));
    EXPECT_FALSE(valid);

    console.slots[0].saves[1] = PS2Console::MakeSave("LONGTITLE", std::string(60, 'T'));
    ASSERT_TRUE(comms->com_GetSaveTitle(0, "LONGTITLE", &title, &valid));
    EXPECT_TRUE(valid);
    // Sixty characters were stored and 44 come back, so a long title is cut and still counts as
    // valid.
    EXPECT_EQ(title.size(), 44u);
}

TEST_F(PS2LinkTest, FixedFieldsRefuseTextsThatDoNotFit)
{
    auto comms = Connect();
    // A name of 32 characters would fill its field and leave no room for a terminator, while 31
    // fit, as the last call shows. The empty packet list proves that oversized texts are refused
    // before anything is written, not cut to another name that might exist.
    const std::string path32(32, 'P');
    int count = 0;
    std::vector<PS2CardDirRecord> records;
    EXPECT_FALSE(comms->com_GetSaveTitle(0, path32, nullptr, nullptr));
    EXPECT_FALSE(comms->com_PackSave(0, path32, nullptr, nullptr));
    EXPECT_FALSE(comms->com_GetDirectory(0, std::string(56, 'Q'), &count, &records, nullptr));
    EXPECT_FALSE(comms->com_DeleteFile(0, std::string(256, 'D')));
    // This has to come before the last call, which does send a packet.
    EXPECT_TRUE(console.packets.empty());
    EXPECT_TRUE(comms->com_GetSaveTitle(0, std::string(31, 'P'), nullptr, nullptr));
}

TEST_F(PS2LinkTest, CardInformationMapsResultAndType)
{
    auto comms = Connect();
    struct Case
    {
        PS2FakeSlot::Kind kind;
        // Presence alone does not tell whether a card can be used: an unsupported card reports
        // presence 0 and formatted, just like a good one, and differs only in its type. Free space
        // is passed on for every kind.
        int presence;
        int type;
        bool formatted;
    } cases[] = {{PS2FakeSlot::Kind::Formatted, 0, 0, true},
                 {PS2FakeSlot::Kind::Unformatted, 2, 0, false},
                 {PS2FakeSlot::Kind::Absent, 3, 3, false},
                 {PS2FakeSlot::Kind::Unsupported, 0, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.kind));
        console.slots[1].kind = c.kind;
        console.slots[1].freeKb = 123;
        int presence = -1, type = -1, freeKb = -1;
        // Starts at the opposite of the expected value, so the check fails if the call leaves it
        // unwritten.
        bool formatted = !c.formatted;
        ASSERT_TRUE(comms->com_GetCardInfo(1, &presence, &type, &freeKb, &formatted));
        EXPECT_EQ(presence, c.presence);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(freeKb, 123);
        EXPECT_EQ(formatted, c.formatted);
    }
}

TEST_F(PS2LinkTest, ProgressLoopStopsAtANegativeStepAndUnpackReportsTheCardError)
{
    auto comms = Connect();
    ProgressLog log;
    comms->com_SetCallbacks(log.Callbacks(0x18000));
    comms->com_SetProgressMode(true);
    // The two zeros each give a step, and the negative value ends the loop without one. The end
    // call still comes, so a progress display is closed on failure too. The waits add up to 1000
    // ms, none of it really slept.
    console.progressValues = {0, 0, -2};
    int cardError = -1;
    EXPECT_FALSE(comms->com_UnpackSave(1, 0x100000, &cardError));
    // Here -2 gives error 2, while a directory count of -2 gives error 1. The two mappings are
    // different and must not be merged.
    EXPECT_EQ(cardError, 2);
    EXPECT_EQ(log.events, (std::vector<std::string>{"start 3", "step", "step", "end"}));
    EXPECT_EQ(sleptMs, 1000u);

    // Call-backs the caller left out are skipped.
    comms->com_SetCallbacks({nullptr, nullptr, nullptr, 0x18000, nullptr});
    console.progressValues = {0, -9};
    EXPECT_FALSE(comms->com_UnpackSave(1, 0x100000, &cardError));
    EXPECT_EQ(cardError, 5);
}

TEST_F(PS2LinkTest, PackAndUnpackRoundTripThroughConsoleMemory)
{
    auto comms = Connect();
    ProgressLog log;
    comms->com_SetCallbacks(log.Callbacks(4096));
    comms->com_SetProgressMode(true);
    uint32_t address = 0;
    uint32_t size = 0;
    // The packed image stays in console memory, and the caller has to free it after reading. The
    // live allocation count at the end would show a block left behind.
    ASSERT_TRUE(comms->com_PackSave(0, "BESLES-50001", &address, &size));
    EXPECT_TRUE(comms->com_SetProgressMode(true)) << "the progress mode comes back after packing";
    std::vector<uint8_t> image(size);
    ASSERT_TRUE(comms->com_ReadMemory(2, address, static_cast<int32_t>(size), image.data()));
    ASSERT_TRUE(comms->com_FreeMemory(2, 0, address));
    const CPS2SaveImage read(image);
    EXPECT_EQ(read.GetTitle(), "Racing Days");
    // One step per 4096-byte chunk, rounded up for the last part: an image of 5000 bytes would
    // give 9095 / 4096 = 2.
    EXPECT_EQ(log.events.front(), "start " + std::to_string((size + 4095) / 4096));

    uint32_t target = 0;
    // The way back needs this order: reserve a block, write the image into it, unpack from its
    // address, then free it. Unpacking goes to the other slot, so source and copy can be compared.
    ASSERT_TRUE(comms->com_AllocMemory(2, 0, size, &target));
    ASSERT_NE(target, 0u);
    ASSERT_TRUE(comms->com_WriteMemory(2, target, static_cast<int32_t>(size), image.data()));
    int cardError = -1;
    ASSERT_TRUE(comms->com_UnpackSave(1, target, &cardError));
    EXPECT_EQ(cardError, 0);
    ASSERT_TRUE(comms->com_FreeMemory(2, 0, target));
    const fakes::PS2FakeSave* copy = console.slots[1].Find("BESLES-50001");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->File("BESLES-50001")->data, console.slots[0].saves[0].File("BESLES-50001")->data);
    // The copy keeps the save's own modification time instead of taking the time of the unpacking.
    EXPECT_EQ(copy->modified.second, 6);
    EXPECT_EQ(console.LiveAllocations(), 0u);
    EXPECT_EQ(console.badAccesses, 0);
}

TEST_F(PS2LinkTest, DeletingWithContentsRemovesTheFilesFirst)
{
    auto comms = Connect();
    // Returns true although the folder stays, so this result does not say that the folder is gone.
    EXPECT_TRUE(comms->com_DeletePath(0, "BESLES-50001", false));
    EXPECT_NE(console.slots[0].Find("BESLES-50001"), nullptr) << "a folder with files stays";
    EXPECT_TRUE(comms->com_DeletePath(0, "BESLES-50001", true));
    EXPECT_EQ(console.slots[0].Find("BESLES-50001"), nullptr);
    // The first attempt sends one delete command. The second sends three: one for each of the two
    // files, then one for the folder, which can go only when it is empty.
    EXPECT_EQ(console.PacketCount(23), 4u);
    // A listing that fails deletes nothing.
    console.stallReplies[9] = 1;
    EXPECT_FALSE(comms->com_DeletePath(0, "BESLES-50002", true));
    EXPECT_NE(console.slots[0].Find("BESLES-50002"), nullptr);
}

TEST_F(PS2LinkTest, TvTextsUpTo241CharactersAreSent)
{
    auto comms = Connect();
    // The longest text accepted and the shortest one refused. The refused text and the null one do
    // not reach the console, which is why a single text is found there.
    const std::u16string ok(241, u'a');
    const std::u16string tooLong(242, u'a');
    EXPECT_TRUE(comms->com_ShowMessage(ok.c_str(), 0, 0, 640, 512, 100, 180, 2.0f));
    EXPECT_FALSE(comms->com_ShowMessage(tooLong.c_str(), 0, 0, 640, 512, 100, 180, 2.0f));
    EXPECT_FALSE(comms->com_ShowMessage(nullptr, 0, 0, 640, 512, 100, 180, 2.0f));
    ASSERT_EQ(console.tvTexts.size(), 1u);
    EXPECT_EQ(console.tvTexts[0].text, std::string(241, 'a'));
    EXPECT_EQ(console.tvTexts[0].x, 100u);
    EXPECT_EQ(console.tvTexts[0].y, 180u);
    EXPECT_EQ(console.tvTexts[0].scale, 2.0f);
}

TEST_F(PS2LinkTest, ConsoleInformationIsReadWithinItsFields)
{
    auto comms = Connect();
    // Two texts are longer than their fields and the others fit. The long ones are cut at 32 and
    // 14 characters without running into the next field, so the short values after them must still
    // be right. The build number is negative to show that its sign is kept.
    console.SetConsoleInfo(std::string(40, 'D'), "Cheat", std::string(20, 'B'), "DVD", "R", "Name", "CC", -5);
    PS2ConsoleInfo info;
    ASSERT_TRUE(comms->com_GetConsoleInfo(&info));
    EXPECT_EQ(info.dateOnCd, std::string(32, 'D'));
    EXPECT_EQ(info.bios, std::string(14, 'B'));
    EXPECT_EQ(info.cheatName, "Cheat");
    EXPECT_EQ(info.countryCode, "CC");
    EXPECT_EQ(info.build, -5);
}

} // namespace
