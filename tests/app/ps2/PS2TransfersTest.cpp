// Saves between the simulated console's card and group files in a fresh data folder.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GdrDbClientApp/client/ProgressSink.h"
#include "app/ps2/CheatList.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/PS2Transfers.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"
#include "tests/app/ps2/PS2TestSupport.h"
#include "tests/app/ps2/UnsafeImages.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using fakes::PS2Console;
using fakes::PS2ConsoleBus;
using platform::text::Format;
using testsupport::ReadFile;

namespace
{

// Drops the record progress; the tests follow transfers through the recorded windows instead.
class NullSink final : public CProgressSink
{
public:
    void Begin(uint32_t) override {}
    void Step(uint32_t) override {}
    void End() override {}
};

// Plays the user and the surrounding windows for the groups and the transfers. A test sets the
// answer fields before a call; the questions, messages and window titles gather in lists that it
// compares afterwards.
class Host final : public ps2test::RecordingCardHost, public PS2GroupsHost, public PS2TransfersHost
{
public:
    Host()
    {
        // Short fragments make the assembled messages easy to compare. The blank at the end of
        // "cannot open " counts, because the file's path is joined straight to it.
        texts.Set(TextKey::FileIsCopyProtected, "is protected");
        texts.Set(TextKey::FileOpenFailed, "cannot open ");
        texts.Set(TextKey::FileExistsOnMemoryCard, "Slot");
        texts.Set(TextKey::Overwrite, "overwrite?");
        texts.Set(TextKey::DeleteFilesFromPC, "delete?");
        texts.Set(TextKey::FileFromMUtoPC, "to PC");
        texts.Set(TextKey::FilesFromPCtoMU, "to card");
        texts.Set(TextKey::TotalText, "total");
        texts.Set(TextKey::CannotRename, "is used");
    }

    const CTextTable& Texts() override { return texts; }
    void ShowInfo(const std::string& text) override { infos.push_back(text); }
    bool AskYesNo(const std::string& text) override { return Ask(text); }
    bool Ask(const std::string& text) override
    {
        // AskYesNo comes through here as well, so both kinds of question share one list and one
        // answer.
        questions.push_back(text);
        return answer;
    }
    CProgressSink& RecordProgress(const std::string&) override { return sink; }
    // One unit for each character against a column of 1000, so the short texts of these tests fit
    // the column.
    int MeasureDetailsText(const std::string& text) override { return static_cast<int>(text.size()); }
    int DetailsColumnWidth() override { return 1000; }

    CheatFileExists AskCheatFileExists(const std::string& message) override
    {
        questions.push_back(message);
        return cheatAnswer;
    }
    Regroup AskRegroup() override
    {
        ++regroupQuestions;
        return regroup;
    }
    bool InputName(std::string& text) override
    {
        // An unset answer plays Cancel: the result is false and the caller's text stays as it was.
        if (!inputAnswer)
            return false;
        text = *inputAnswer;
        return true;
    }
    bool EditDescription(std::string& text) override
    {
        if (!descriptionAnswer)
            return false;
        text = *descriptionAnswer;
        return true;
    }
    std::unique_ptr<PS2ProgressWindow> CreateTransferWindow(const std::string& title, const std::string&,
                                                            uint32_t overall) override
    {
        // Title and overall count go into one string, such as "to PC 4"; what happens inside the
        // window goes into `windowLog`.
        windows.push_back(title + " " + std::to_string(overall));
        return std::make_unique<ps2test::RecordingWindow>(windowLog);
    }
    bool IsPlainName(const std::string& name) override
    {
        // A dot is allowed and a slash is not: "New.name" passes and "a/b" fails.
        return !name.empty() && name.find('/') == std::string::npos;
    }
    int PCRowUnderCursor() override { return cursorRow; }
    void RunCopyToPC() override { ++copyToPcCommands; }
    bool PCListActive() override { return true; }
    std::string RecycleBinRefusalText() override { return "not in the bin"; }
    std::string EmptyRecycleBinText() override { return "empty the bin?"; }
    std::string KeptInRecycleBinText() override { return "kept in the bin"; }
    std::string SaveNotReadText() override { return "could not be read"; }

    CTextTable texts;
    std::vector<std::string> infos;
    std::vector<std::string> questions;
    std::vector<std::string> windows;
    bool answer = true;
    Regroup regroup = Regroup::Copy;
    CheatFileExists cheatAnswer = CheatFileExists::Merge;
    int regroupQuestions = 0;
    std::optional<std::string> inputAnswer;
    std::optional<std::string> descriptionAnswer;
    // -1 means that the drop landed beside the rows.
    int cursorRow = -1;
    int copyToPcCommands = 0;
    NullSink sink;
};

// Builds the packed bytes of a save whose data file bears the folder's name and holds `extra`
// bytes of 0x42.
std::vector<uint8_t> Image(const std::string& folder, const std::string& title, size_t extra = 100)
{
    CPS2SaveImage image;
    image.CreateFromTemplate(folder, title);
    std::vector<uint8_t> data(extra, 0x42);
    image.AddEntry(folder, data.data(), static_cast<uint32_t>(data.size()),
                   PS2SaveImageEntry::FILE_ATTRIBUTES);
    // Packing comes after the last entry and before the bytes are taken; they are copied out
    // because the image object ends with this function.
    image.Pack();
    return std::vector<uint8_t>(image.Data(), image.Data() + image.GetImageSize());
}

// One name serves as the record's name and the save's title, and the description is derived from
// it, so a test can tell from the text alone which record it has.
std::unique_ptr<CP2MFile> Record(const std::string& name, const std::string& folder)
{
    auto r = std::make_unique<CP2MFile>();
    r->SetName(name);
    r->SetDescription("about " + name);
    r->data = Image(folder, name);
    // The size is a separate field and has to be set to match the data.
    r->SetDataSize(static_cast<uint32_t>(r->data.size()));
    return r;
}

void WriteGroup(const fs::path& path, const std::vector<std::string>& names)
{
    std::error_code ec;
    // The group starts empty even when the path already holds one, which lets a loop call this
    // again for each case.
    ASSERT_TRUE(CreateEmptyGroupFile(path, ec));
    // Keeps the records alive while the append works through the plain pointers in `list`.
    std::vector<std::unique_ptr<CP2MFile>> owned;
    std::vector<CP2MFile*> list;
    for (const std::string& n : names)
    {
        // The save's folder is the name with "BES-" before it, so record "Two" belongs to card
        // folder "BES-Two".
        owned.push_back(Record(n, "BES-" + n));
        list.push_back(owned.back().get());
    }
    ASSERT_TRUE(AppendGroupRecords(path, list, nullptr, ec));
}

std::vector<std::string> Names(const fs::path& path)
{
    std::vector<std::string> names;
    // A file that cannot be read gives an empty list, just as a group without records does. Tests
    // that must tell the two apart call ReadGroupRecords themselves.
    if (auto records = ReadGroupRecords(path))
        for (const auto& r : *records)
            names.push_back(r->GetName());
    return names;
}

// A plain user.dat with one cheat of one code for each game.
std::vector<uint8_t> PlainUserDat(const std::vector<std::u16string>& games)
{
    // Numbers are little-endian and names are UTF-16 closed by a zero. For the one game "A" the
    // result has 66 bytes: 12 for the counts, 50 for the game with its cheat and code, and 4 for
    // the closing zero.
    std::vector<uint8_t> b;
    const auto u16 = [&](uint16_t v) {
        b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    };
    const auto u32 = [&](uint32_t v)
    {
        // Low half first, so 7 is laid down as 07 00 00 00.
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    };
    const auto name = [&](const std::u16string& n)
    {
        for (const char16_t c : n)
            u16(c);
        u16(0);
    };
    // The three counts are equal because each game brings exactly one cheat and that cheat exactly
    // one code.
    u32(static_cast<uint32_t>(games.size()));
    u32(static_cast<uint32_t>(games.size()));
    u32(static_cast<uint32_t>(games.size()));
    for (const std::u16string& g : games)
    {
        u16(1);
        name(g);
        u32(7);
        u16(1);
        name(u"Infinite " + g);
        u32(8);
        u32(1), u32(2), u32(3);
    }
    u32(0);
    return b;
}

std::vector<uint8_t> Stored(std::vector<uint8_t> plain)
{
    // The card holds cheat lists in scrambled form, so the plain bytes go through Scramble before
    // they serve as a user.dat.
    CCheatList list(std::move(plain));
    list.Scramble();
    return std::vector<uint8_t>(list.Buffer(), list.Buffer() + list.Length());
}

std::vector<std::string> Games(const std::vector<uint8_t>& stored)
{
    CCheatList list(stored);
    // Scramble undoes itself: applied to stored bytes it gives back the plain list, which has to
    // happen before Parse.
    list.Scramble();
    list.Parse();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.Titles().GetCount(); ++i)
        names.push_back(platform::text::FromUtf16(list.Titles().GetAt(i).name));
    // Sorted so that the tests compare which games are present and not the order a merge left them
    // in. "{?B" comes after "C", since '{' is the higher character.
    std::sort(names.begin(), names.end());
    return names;
}

// A PC record with a cheat save in folder BEKORRIN_PC. The tests expect its cheats in a folder
// named for the card or console instead, such as BEKORRIN_UK.
std::unique_ptr<CP2MFile> CheatRecord(const std::vector<std::u16string>& games)
{
    CPS2SaveImage image;
    image.CreateFromTemplate("BEKORRIN_PC", "PC Cheats");
    const std::vector<uint8_t> dat = Stored(PlainUserDat(games));
    image.AddEntry("user.dat", dat.data(), static_cast<uint32_t>(dat.size()),
                   PS2SaveImageEntry::FILE_ATTRIBUTES);
    image.Pack();
    auto r = std::make_unique<CP2MFile>();
    r->SetName("PC Cheats");
    r->data.assign(image.Data(), image.Data() + image.GetImageSize());
    r->SetDataSize(image.GetImageSize());
    return r;
}

class PS2TransfersTest : public ::testing::Test
{
protected:
    // The transfers work on `groups` and `ps2` by reference, so those members are declared before
    // `transfers`.
    PS2TransfersTest() : groups(temp.Path(), host), transfers(ps2, groups, host)
    {
        console.AddDemoContents();
        // The link refers to this bus, so the bus has to exist first and stay in place as long as
        // the link does.
        ps2.m_bus = std::make_unique<PS2ConsoleBus>(console);
        ps2.m_cardLink =
            std::make_unique<CPS2CardLink>(static_cast<ps2test::RecordingCardHost&>(host), *ps2.m_bus,
                                           ps2test::ConsoleIdentity(console), ps2test::SteppingClock());
        // Together with the stepping clock this lets the link's timeouts run out without any real
        // waiting.
        ps2.m_cardLink->Comms().SetSleepForTesting([](unsigned) {});
        ps2.m_cardLink->Texts().insufficientSpace = "no room";
        fs::create_directories(temp / "Saves");
        // Deleting needs an existing bin to move saves into, so each test starts with an empty
        // one.
        WriteGroup(Bin(), {});
    }

    fs::path Group(const std::string& name) { return temp / "Saves" / (name + ".P2M"); }
    fs::path Bin() { return Group("Recycle Bin"); }

    void ReadCard(int slot)
    {
        // Call this before setting CardSelection, whose entries stand for the rows of the
        // directory read here.
        ps2.m_currentSlot = slot;
        ASSERT_TRUE(ps2.m_cardLink->ReadDirectory(slot, nullptr, ps2.m_cardDirectory, "*"));
        transfers.RedrawCardList();
    }

    // Selects PC rows by their texts.
    void SelectRows(const std::vector<std::string>& texts)
    {
        // Each row is set one way or the other, so an earlier selection is cleared. Refresh the
        // list first; a text that matches no row is passed over, and one that matches several
        // selects them all.
        for (PCSaveRow& r : groups.Rows())
            r.selected = std::find(texts.begin(), texts.end(), r.text) != texts.end();
    }

    // Slot 2's files: each path with its data's size and CRC.
    std::vector<std::string> CardContents()
    {
        std::vector<std::string> contents;
        for (const auto& save : console.slots[1].saves)
            for (const auto& f : save.files)
                contents.push_back(Format("%s/%s %zu %08x", save.folder.c_str(), f.name.c_str(),
                                          f.data.size(), CPS2SaveImage::Crc32(f.data.data(), f.data.size())));
        return contents;
    }

    struct CardAndGroup
    {
        std::vector<std::string> card;
        int freeKb = 0;
        std::string group;
    };

    // Copies `image` as the one record of a group to slot 2, which first holds a save of `folder` when
    // `onCard`, answering Yes to every question; gives the card and the group file as they were before.
    CardAndGroup CopyAsARecord(const std::vector<uint8_t>& image, const std::string& folder, bool onCard)
    {
        // Removes what an earlier case left in the folder, so that `onCard` alone decides whether
        // the save exists.
        std::erase_if(console.slots[1].saves, [&](const auto& save) { return save.folder == folder; });
        if (onCard)
        {
            fakes::PS2FakeFile kept;
            kept.name = folder;
            // Four recognisable bytes: if the save is deleted or replaced, its size and CRC in
            // CardContents change.
            kept.data = {'k', 'e', 'p', 't'};
            console.slots[1].saves.push_back(PS2Console::MakeSave(folder, "Kept", {kept}));
        }
        // Status 0 marks the card as usable; with 2, 3 or 4 the copy would stop at the card's
        // state and never look at the image.
        ps2.m_slotStatus[1] = 0;
        ReadCard(1);
        // Taken after the kept save is in place. The group's bytes can only follow once its file
        // is written below.
        CardAndGroup before{CardContents(), console.slots[1].freeKb, {}};
        auto record = std::make_unique<CP2MFile>();
        record->SetName("Spoilt");
        record->data = image;
        record->SetDataSize(static_cast<uint32_t>(image.size()));
        std::error_code ec;
        EXPECT_TRUE(CreateEmptyGroupFile(Group("Spoilt"), ec));
        CP2MFile* list[] = {record.get()};
        EXPECT_TRUE(AppendGroupRecords(Group("Spoilt"), list, nullptr, ec));
        before.group = ReadFile(Group("Spoilt"));
        groups.RefreshPCSaveList();
        SelectRows({"Spoilt"});
        host.answer = true;
        // Forgets the packets of the directory read, so the counts in ExpectRefused cover the copy
        // alone.
        console.packets.clear();
        transfers.CopyPCSavesToCard();
        return before;
    }

    // The copy of CopyAsARecord sends the console no command that allocates, writes, unpacks or deletes, and
    // the card and the group file stay as they were.
    void ExpectRefused(const std::vector<uint8_t>& image, const std::string& folder, bool onCard)
    {
        // The host answers Yes to every question, so a refusal cannot come from an overwrite the
        // user declined.
        const CardAndGroup before = CopyAsARecord(image, folder, onCard);
        for (const int command : {3, 1, 12, 23})
            EXPECT_EQ(console.PacketCount(static_cast<uint16_t>(command)), 0u) << "command " << command;
        EXPECT_EQ(CardContents(), before.card);
        EXPECT_EQ(console.slots[1].freeKb, before.freeKb);
        EXPECT_TRUE(ReadFile(Group("Spoilt")) == before.group);
        EXPECT_EQ(console.LiveAllocations(), 0u);
        EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
    }

    int RowOf(const std::string& text)
    {
        for (size_t i = 0; i < groups.Rows().size(); ++i)
            if (groups.Rows()[i].text == text)
                return static_cast<int>(i);
        // The same -1 that stands for a drop beside the rows, so a misspelt name used as
        // `cursorRow` acts as such a drop.
        return -1;
    }

    PS2Console console;
    testsupport::TempDir temp;
    Host host;
    MainDlgPS2 ps2;
    CPS2SaveGroups groups;
    CPS2Transfers transfers;
};

TEST_F(PS2TransfersTest, CardSavesGoToTheDroppedGroupExceptCopyProtectedOnes)
{
    console.slots[0].saves[1] = PS2Console::MakeSave("BESLES-50002", "Locked Game");
    // This attribute bit is what marks the save as protected, and so what keeps it out of the
    // group.
    console.slots[0].saves[1].attributes |= 0x0008;
    WriteGroup(Group("Target"), {"Old"});
    // Collapsed beforehand, because an append that rewrote the state would show the group expanded
    // again.
    ASSERT_TRUE(SetGroupExpanded(Group("Target"), false));
    ReadCard(0);
    groups.RefreshPCSaveList();
    transfers.CardSelection() = {true, true};
    host.cursorRow = RowOf("Target");
    transfers.CopyCardSavesToPC();

    EXPECT_EQ(host.infos, (std::vector<std::string>{"\"Locked Game\" is protected"}));
    EXPECT_EQ(Names(Group("Target")), (std::vector<std::string>{"Old", "Racing Days"}));
    EXPECT_FALSE(IsGroupExpanded(Group("Target"))) << "an append keeps the state the group had";
    EXPECT_EQ(host.windows, (std::vector<std::string>{"to PC 4"}));
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
    EXPECT_EQ(console.busyValues.back(), 0u);
    auto records = ReadGroupRecords(Group("Target"));
    // The title is read out of the packed image, which shows that the save's bytes arrived and not
    // just the record's name.
    EXPECT_EQ(CPS2SaveImage((*records)[1]->data).GetTitle(), "Racing Days");

    // Dropped beside the rows: the Copy To PC command runs instead.
    transfers.CardSelection() = {true, false};
    host.cursorRow = -1;
    transfers.CopyCardSavesToPC();
    EXPECT_EQ(host.copyToPcCommands, 1);
    // Still "Old" and "Racing Days": such a drop appends nothing itself and hands the work to the
    // command.
    EXPECT_EQ(Names(Group("Target")).size(), 2u);
}

// The console answers the first 4096-byte chunk of the second of two saves with other bytes: that save is
// told and left out, the first is stored as the console packed it.
TEST_F(PS2TransfersTest, ACardSaveThatComesBackGarbledIsLeftOutOfTheGroupFile)
{
    const auto save = [](const std::string& folder, const std::string& title, uint8_t seed)
    {
        fakes::PS2FakeFile game;
        game.name = folder;
        // Large enough for the packed save to span several 4096-byte chunks, so a garbled first
        // chunk still leaves genuine ones after it.
        game.data.resize(20'000);
        for (size_t i = 0; i < game.data.size(); ++i)
            game.data[i] = static_cast<uint8_t>(i * seed);
        return PS2Console::MakeSave(folder, title, {game});
    };
    console.slots[0].saves = {save("BESLES-60000", "Great Game-Save 0", 3),
                              save("BESLES-60001", "Great Game-Save 1", 5)};
    // Read before any garbling is set up, so these bytes are the reference for what a good copy
    // has to store.
    const std::vector<uint8_t> first =
        ps2.m_cardLink->ReadSave(0, "BESLES-60000", "x", nullptr, 3).value_or(std::vector<uint8_t>{});
    const std::vector<uint8_t> second =
        ps2.m_cardLink->ReadSave(0, "BESLES-60001", "x", nullptr, 3).value_or(std::vector<uint8_t>{});
    ASSERT_GT(second.size(), 4096u);

    // A fixed seed gives the same noise on every run.
    std::mt19937 random(35);
    std::vector<uint8_t> noise(4096);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    // The header intact, the game file's data placed past the end of the image.
    std::vector<uint8_t> moved(second.begin(), second.begin() + 4096);
    // The third entry, after the folder's own and icon.sys, describes the game file.
    const size_t gameEntry = CPS2SaveImage::HEADER_SIZE + 2 * PS2SaveImageEntry::SIZE;
    // The data offset stands 64 bytes into the entry, low byte first. Flipping 0x10 in its second
    // byte changes the offset by 4096.
    moved[gameEntry + 64 + 1] ^= 0x10;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> chunk;
    } cases[] = {{"random bytes", noise}, {"a file's data moved past the image", moved}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the single record counted below comes from this copy.
        WriteGroup(Group("Copied"), {});
        ReadCard(0);
        groups.RefreshPCSaveList();
        transfers.CardSelection() = {true, true};
        host.cursorRow = RowOf("Copied");
        host.infos.clear();
        // Keyed by folder, so the save of BESLES-60000 still arrives as packed.
        console.garbledPacks["BESLES-60001"] = c.chunk;
        transfers.CopyCardSavesToPC();

        const auto records = ReadGroupRecords(Group("Copied"));
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ((*records)[0]->GetName(), "Great Game-Save 0");
        // Byte for byte the earlier read: a bad neighbour must not touch a good save.
        EXPECT_TRUE((*records)[0]->data == first);
        EXPECT_EQ(host.infos, (std::vector<std::string>{"\"Great Game-Save 1\" could not be read"}));
        // The failed save, too, has to end its busy state and free its console memory.
        EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
        EXPECT_EQ(console.LiveAllocations(), 0u);
    }
}

TEST_F(PS2TransfersTest, PCSavesGoToTheCardWithTheSpaceCheckAndTheOverwriteQuestion)
{
    // "Two" also lies on the card already, so one copy meets both a free folder and a used one.
    WriteGroup(Group("Three"), {"One", "Two", "Three"});
    console.slots[1].saves.push_back(PS2Console::MakeSave("BES-Two", "Two"));
    ps2.m_slotStatus[1] = 0;
    ReadCard(1);
    groups.RefreshPCSaveList();
    // The text names the group and also its third record. Choosing the group brings in all its
    // records, and each of them is to be copied once.
    SelectRows({"Three"});
    // No skips only the save that was asked about; "One" and "Three" are still written.
    host.answer = false;
    transfers.CopyPCSavesToCard();
    EXPECT_EQ(host.windows, (std::vector<std::string>{"to card 4"}));
    // The question is put together from the two texts, the slot counted from one, and the save's
    // title and folder.
    EXPECT_EQ(host.questions, (std::vector<std::string>{"Slot 2 \"Two <BES-Two>\" overwrite?"}));
    EXPECT_NE(console.slots[1].Find("BES-One"), nullptr);
    EXPECT_NE(console.slots[1].Find("BES-Three"), nullptr);
    // The directory is brought up to date as well: the two new saves and the "Two" that was there.
    EXPECT_EQ(ps2.m_cardDirectory.GetCount(), 3u);
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
    EXPECT_EQ(console.LiveAllocations(), 0u);

    // A card without room refuses with the card manager's message and writes nothing.
    console.slots[1].freeKb = 1;
    WriteGroup(Group("More"), {"Four"});
    groups.RefreshPCSaveList();
    SelectRows({"Four"});
    transfers.CopyPCSavesToCard();
    EXPECT_EQ(host.messages.back(), "no room");
    EXPECT_EQ(console.slots[1].Find("BES-Four"), nullptr);

    struct Case
    {
        int status;
        const char* start;
    } cases[] = {{2, "unformatted"}, {3, "no card"}, {4, "unsupported"}};
    host.texts.Set(TextKey::CardIsUnformatted, "unformatted ");
    host.texts.Set(TextKey::NoCardPresent, "no card ");
    host.texts.Set(TextKey::CardIsUnSupported, "unsupported ");
    for (const Case& c : cases)
    {
        // The selection from above still stands, so the card's state is what stops the copy.
        ps2.m_slotStatus[1] = c.status;
        transfers.CopyPCSavesToCard();
        // The message is the state's text followed by the slot counted from one and a full stop,
        // as in "no card 2.".
        EXPECT_EQ(host.infos.back(), std::string(c.start) + " 2.");
    }
}

TEST_F(PS2TransfersTest, MovingRecordsRenumbersTheLaterRowsOfTheirGroup)
{
    WriteGroup(Group("Source"), {"S1", "S2", "S3", "S4"});
    WriteGroup(Group("Target"), {"T1"});
    groups.RefreshPCSaveList();
    // T1 already lies in the target and has to stay there once. Taking S2 out moves S3 from index
    // 2 to 1, so a move that kept the old index would remove S4 in its place.
    SelectRows({"S2", "S3", "T1"});
    host.cursorRow = RowOf("Target");
    host.regroup = PS2TransfersHost::Regroup::Move;
    transfers.RegroupPCSaves();
    EXPECT_EQ(host.regroupQuestions, 1);
    EXPECT_EQ(Names(Group("Target")), (std::vector<std::string>{"T1", "S2", "S3"}));
    EXPECT_EQ(Names(Group("Source")), (std::vector<std::string>{"S1", "S4"}));
    EXPECT_TRUE(Names(Bin()).empty()) << "a move does not go through the bin";
}

TEST_F(PS2TransfersTest, RegroupCancelCopyAndTheRecycleBinTarget)
{
    WriteGroup(Group("Source"), {"S1", "S2"});
    WriteGroup(Group("Target"), {"T1"});
    const std::string before = ReadFile(Group("Target"));
    groups.RefreshPCSaveList();

    // A group's row stands for all its records, here S1 and S2.
    SelectRows({"Source"});
    host.cursorRow = RowOf("Target");
    host.regroup = PS2TransfersHost::Regroup::Cancel;
    transfers.RegroupPCSaves();
    // Comparing the file's bytes shows that Cancel did not even rewrite it.
    EXPECT_EQ(ReadFile(Group("Target")), before);

    SelectRows({"Source"});
    host.cursorRow = RowOf("Recycle Bin");
    transfers.RegroupPCSaves();
    EXPECT_TRUE(Names(Bin()).empty());

    SelectRows({"T1"});
    host.cursorRow = RowOf("Target");
    // Counted afresh, since the earlier drops may have raised the number.
    host.regroupQuestions = 0;
    transfers.RegroupPCSaves();
    EXPECT_EQ(host.regroupQuestions, 0) << "its own group copies nothing and asks nothing";

    SelectRows({"Source"});
    host.cursorRow = RowOf("Target");
    host.regroup = PS2TransfersHost::Regroup::Copy;
    transfers.RegroupPCSaves();
    EXPECT_EQ(Names(Group("Target")), (std::vector<std::string>{"T1", "S1", "S2"}));
    // Unlike a move, a copy leaves the source group complete.
    EXPECT_EQ(Names(Group("Source")), (std::vector<std::string>{"S1", "S2"}));
}

TEST_F(PS2TransfersTest, AGroupAndItsOwnRecordSelectedTogetherAreCopiedOnce)
{
    WriteGroup(Group("Source"), {"S1", "S2"});
    WriteGroup(Group("Target"), {"T1"});
    groups.RefreshPCSaveList();
    // S2 is reached twice, through its group's row and through its own, but must be appended only
    // once.
    SelectRows({"Source", "S2"});
    host.cursorRow = RowOf("Target");
    host.regroup = PS2TransfersHost::Regroup::Copy;
    transfers.RegroupPCSaves();
    EXPECT_EQ(Names(Group("Target")), (std::vector<std::string>{"T1", "S1", "S2"}));
    EXPECT_EQ(Names(Group("Source")), (std::vector<std::string>{"S1", "S2"}));
}

TEST_F(PS2TransfersTest, DeletingGoesThroughTheRecycleBin)
{
    WriteGroup(Group("Mine"), {"M1", "M2", "M3"});
    WriteGroup(Group("Whole"), {"W1", "W2"});
    groups.RefreshPCSaveList();
    // Mixes single records with a whole group: "Mine" is rewritten with M2 alone, while the file
    // of "Whole" goes away altogether.
    SelectRows({"M1", "M3", "Whole"});
    EXPECT_TRUE(transfers.DeleteSelectedPCSaves());
    EXPECT_EQ(host.questions.back(), "delete?");
    EXPECT_EQ(Names(Group("Mine")), (std::vector<std::string>{"M2"}));
    EXPECT_FALSE(fs::exists(Group("Whole")));
    // The bin takes the records in the order of the rows, and those of the group follow in their
    // own order.
    EXPECT_EQ(Names(Bin()), (std::vector<std::string>{"M1", "M3", "W1", "W2"}));

    // Out of the bin they go for good.
    groups.RefreshPCSaveList();
    // M3 now lies only in the bin, and a record deleted from there is not put back into it.
    SelectRows({"M3"});
    EXPECT_TRUE(transfers.DeleteSelectedPCSaves());
    EXPECT_EQ(Names(Bin()), (std::vector<std::string>{"M1", "W1", "W2"}));

    // The delete command goes through the same path and then refreshes the list.
    WriteGroup(Group("Cmd"), {"C1"});
    groups.RefreshPCSaveList();
    SelectRows({"C1"});
    EXPECT_TRUE(transfers.OnDeleteSaves());
    // Losing its last record does not remove the group: its row is still looked up below.
    EXPECT_TRUE(Names(Group("Cmd")).empty());
    EXPECT_EQ(Names(Bin()), (std::vector<std::string>{"M1", "W1", "W2", "C1"}));
    EXPECT_LT(RowOf("C1"), RowOf("Cmd")) << "the refreshed list shows the save in the bin";
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);

    // The bin's row alone asks to empty it, which leaves an empty group file.
    groups.RefreshPCSaveList();
    SelectRows({"Recycle Bin"});
    EXPECT_TRUE(transfers.DeleteSelectedPCSaves());
    EXPECT_EQ(host.questions.back(), "empty the bin?");
    // The length is given because the text holds zero bytes; without it the string would end after
    // "P2MS". These 8 bytes are the mark and the closing zero of a group without records.
    EXPECT_EQ(ReadFile(Bin()), std::string("P2MS\0\0\0\0", 8));
}

TEST_F(PS2TransfersTest, SavesStayWhenTheRecycleBinCannotTakeThem)
{
    WriteGroup(Group("Mine"), {"M1"});
    fs::remove(Bin());
    groups.RefreshPCSaveList();
    SelectRows({"M1"});
    // The result is true although nothing was deleted; the refusal shows in the message and in the
    // record that stays.
    EXPECT_TRUE(transfers.DeleteSelectedPCSaves());
    EXPECT_EQ(Names(Group("Mine")), (std::vector<std::string>{"M1"}));
    EXPECT_EQ(host.infos.back(), "cannot open " + Bin().string());
}

// The group's header row: a bin that cannot take the saves leaves the whole group as it was.
TEST_F(PS2TransfersTest, AGroupStaysWholeWhenTheRecycleBinCannotTakeItsSaves)
{
    struct Case
    {
        const char* name;
        // Run only after the list is refreshed and the row selected, so the bin fails during the
        // deletion itself.
        std::function<void()> spoilBin;
    } cases[] = {
        {"no bin", [&] { fs::remove(Bin()); }},
        {"a folder in the bin's place",
         [&]
         {
             fs::remove(Bin());
             fs::create_directory(Bin());
         }},
        {"a bin that is no group file", [&] { testsupport::WriteFile(Bin(), "not a group"); }},
    };
    WriteGroup(Group("Whole"), {"W1", "W2"});
    // The collapsed state is part of what has to survive, so it is set to differ from an expanded
    // group.
    ASSERT_TRUE(SetGroupExpanded(Group("Whole"), false));
    const std::string before = ReadFile(Group("Whole"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        groups.RefreshPCSaveList();
        SelectRows({"Whole"});
        c.spoilBin();
        EXPECT_TRUE(transfers.DeleteSelectedPCSaves());
        EXPECT_TRUE(ReadFile(Group("Whole")) == before) << "the group file is the one it was";
        EXPECT_FALSE(IsGroupExpanded(Group("Whole")));
        EXPECT_EQ(host.infos.back(), "cannot open " + Bin().string());
        // Copes with all three cases, whether a folder, a file or nothing is in the bin's place,
        // and then gives the next case a good bin.
        fs::remove_all(Bin());
        WriteGroup(Bin(), {});
    }
}

TEST_F(PS2TransfersTest, RemovingRecordsAndEditingDescriptionsRewriteTheFileWhole)
{
    WriteGroup(Group("One"), {"Only"});
    // Indexes count from 0, so 1 lies past the only record and is refused without touching the
    // file.
    EXPECT_FALSE(transfers.RemoveGroupRecord(Group("One"), 1));
    EXPECT_TRUE(transfers.RemoveGroupRecord(Group("One"), 0));
    EXPECT_EQ(ReadFile(Group("One")), std::string("P2MS\0\0\0\0", 8));

    WriteGroup(Group("Three"), {"A", "B", "C"});
    // The images carry the clock's time, so the untouched record is compared with itself as written.
    const auto before = ReadGroupRecords(Group("Three"));
    ASSERT_TRUE(before);
    const std::vector<uint8_t> untouched = (*before)[2]->data;
    groups.RefreshPCSaveList();
    SelectRows({"B"});
    // Shorter than "about B", so the file shrinks; bytes of the old text left at the end would
    // show up in the check of the last four.
    host.descriptionAnswer = "x";
    transfers.EditSelectedPCSaves();
    auto records = ReadGroupRecords(Group("Three"));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[0]->GetDescription(), "about A");
    EXPECT_EQ((*records)[1]->GetDescription(), "x");
    // Record C lies behind the edited one and has to come through the rewrite byte for byte.
    EXPECT_EQ((*records)[2]->data, untouched);
    const std::string bytes = ReadFile(Group("Three"));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'))
        << "the file ends right after its closing zero";

    SelectRows({"Recycle Bin"});
    // The bin's row cannot be renamed: the edit returns false and the host's refusal text is
    // shown.
    EXPECT_FALSE(transfers.EditSelectedPCSaves());
    EXPECT_EQ(host.infos.back(), "not in the bin");
}

// A group file whose middle record is too short to read: the records after it must survive the rewrites.
TEST_F(PS2TransfersTest, ARecordThatCannotBeReadStopsTheRewritesThatWouldDropTheRecordsAfterIt)
{
    WriteGroup(Group("A"), {"A1"});
    WriteGroup(Group("C"), {"C3"});
    const std::string first = ReadFile(Group("A"));
    const std::string last = ReadFile(Group("C"));
    // "P2MS", record 1, a 10-byte record, record 3, the closing zero.
    const std::string damaged = first.substr(0, first.size() - 4) + std::string("\x0a\0\0\0", 4) +
                                std::string(10, 'x') + last.substr(4);
    testsupport::WriteFile(Group("Damaged"), damaged);
    {
        const platform::fs::UniqueFd fd(::open(Group("Damaged").c_str(), O_RDONLY));
        // The file check alone accepts this file, so the rewrites have to notice the bad record
        // when they read it.
        ASSERT_TRUE(CP2MFile::IsValidFile(fd.Get()));
    }

    // One unreadable record fails the whole read; handing out just the records before it would let
    // a rewrite lose A1's followers.
    EXPECT_FALSE(ReadGroupRecords(Group("Damaged")));
    EXPECT_FALSE(transfers.RemoveGroupRecord(Group("Damaged"), 0));
    groups.RefreshPCSaveList();
    SelectRows({"A1"});
    host.descriptionAnswer = "x";
    transfers.EditSelectedPCSaves();
    EXPECT_TRUE(ReadFile(Group("Damaged")) == damaged) << "the damaged group is left as it was";

    // Deleting the whole group would put only part of it into the bin.
    SelectRows({"Damaged"});
    host.answer = true;
    EXPECT_TRUE(transfers.DeleteSelectedPCSaves());
    EXPECT_TRUE(ReadFile(Group("Damaged")) == damaged);
    // The message names the group that could not be read and not the bin, which stays empty.
    EXPECT_EQ(host.infos.back(), "cannot open " + Group("Damaged").string());
    EXPECT_EQ(Names(Bin()), std::vector<std::string>{});
}

TEST_F(PS2TransfersTest, RenamingAGroupRefusesAUsedName)
{
    WriteGroup(Group("Old"), {"O1"});
    WriteGroup(Group("Taken"), {});
    // Set so that the rename can be seen to carry the state over to the new file.
    ASSERT_TRUE(SetGroupExpanded(Group("Old"), false));
    groups.RefreshPCSaveList();
    SelectRows({"Old"});
    host.inputAnswer = "Taken";
    EXPECT_FALSE(transfers.EditSelectedPCSaves());
    EXPECT_EQ(host.infos.back(), "\"Taken\" is used");
    // Refused by the host's IsPlainName, because a slash would lead out of the group folder.
    host.inputAnswer = "a/b";
    EXPECT_FALSE(transfers.EditSelectedPCSaves());
    EXPECT_TRUE(fs::exists(Group("Old")));
    // What follows the dot is dropped and the group's own extension put there, so the file becomes
    // New.P2M.
    host.inputAnswer = "New.name";
    EXPECT_TRUE(transfers.EditSelectedPCSaves());
    EXPECT_TRUE(fs::exists(Group("New")));
    EXPECT_FALSE(IsGroupExpanded(Group("New")));
}

TEST_F(PS2TransfersTest, RetitleRewritesTheSaveAndKeepsItWhenTheWriteFails)
{
    ReadCard(0);
    // The first row is the save BESLES-50001, read back below to check its title.
    transfers.CardSelection() = {true, false};
    host.inputAnswer = "New Title";
    EXPECT_TRUE(transfers.RetitleCardSaves());
    {
        // Reads from the card again, so the title is checked in what was written and not in the
        // PC's copy.
        const CPS2SaveImage image(
            ps2.m_cardLink->ReadSave(0, "BESLES-50001", "x", nullptr, 3).value_or(std::vector<uint8_t>{}));
        EXPECT_EQ(image.GetTitle(), "New Title");
    }

    // No room for the rewritten save: the image goes into the bin and the user is told.
    console.slots[0].freeKb = -100;
    host.inputAnswer = "Third Title";
    EXPECT_FALSE(transfers.RetitleCardSaves());
    EXPECT_EQ(host.infos.back(), "kept in the bin");
    auto kept = ReadGroupRecords(Bin());
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    // The user loses nothing: the bin's record has the new title as its name and also inside the
    // image.
    EXPECT_EQ((*kept)[0]->GetName(), "Third Title");
    EXPECT_EQ(CPS2SaveImage((*kept)[0]->data).GetTitle(), "Third Title");
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
}

// A save whose icon.sys cannot take a title, or that could not be written back: the title is refused before
// anything on the card changes.
TEST_F(PS2TransfersTest, ARetitleThatCannotBeWrittenLeavesTheCardSaveAlone)
{
    fakes::PS2FakeFile data;
    data.name = "data.bin";
    data.data = {4, 5, 6};
    fakes::PS2FakeFile shortIconSys;
    shortIconSys.name = "icon.sys";
    shortIconSys.data.assign(100, 0x20); // shorter than the field the title goes into
    fakes::PS2FakeFile upper = data;
    // Differs from data.bin only in case, which is enough for the two to count as one name.
    upper.name = "DATA.BIN";
    const fakes::PS2FakeSave titled = PS2Console::MakeSave("BESLES-50009", "Short Game", {data});
    // folder, icon.sys and data.bin
    const auto titledSize =
        static_cast<uint32_t>(8 + 3 * 128 + titled.files[0].data.size() + data.data.size());
    struct Case
    {
        const char* name;
        fakes::PS2FakeSave save;
        std::optional<uint32_t> packedSize;
    } cases[] = {
        {"no icon.sys", PS2Console::MakeSave("BESLES-50009", "", {data}), std::nullopt},
        {"an icon.sys too short for a title", PS2Console::MakeSave("BESLES-50009", "", {shortIconSys, data}),
         std::nullopt},
        // icon.sys lies inside the bytes that come.
        {"an image 3 bytes short of its header", titled, titledSize - 3},
        // The card's own names, which could not be sent back to it.
        {"two files of one name but for case",
         PS2Console::MakeSave("BESLES-50009", "Case Game", {data, upper}), std::nullopt},
    };
    const std::string bin = ReadFile(Bin());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set for each case, so a case without a size also clears the one before it.
        console.packedSize = c.packedSize;
        // The first save stays in front, which puts the save under test in row 1. The list copies
        // it before the assignment replaces the vector.
        console.slots[0].saves = {console.slots[0].saves[0], c.save};
        const int freeKb = console.slots[0].freeKb;
        ReadCard(0);
        // Makes sure the selection below hits the intended save and not the first one.
        ASSERT_EQ(ps2.m_cardDirectory.GetAt(1).record.path, "BESLES-50009");
        transfers.CardSelection() = {false, true};
        host.inputAnswer = "New Title";
        // Only the packets of the retitle itself may count in the checks for deletes and writes.
        console.packets.clear();
        EXPECT_FALSE(transfers.RetitleCardSaves());

        const fakes::PS2FakeSave* save = console.slots[0].Find("BESLES-50009");
        ASSERT_NE(save, nullptr) << "the save is still on the card";
        // The sizes have to agree before the loop indexes both lists.
        ASSERT_EQ(save->files.size(), c.save.files.size());
        for (size_t i = 0; i < save->files.size(); ++i)
        {
            EXPECT_EQ(save->files[i].name, c.save.files[i].name);
            EXPECT_EQ(save->files[i].data, c.save.files[i].data);
        }
        EXPECT_EQ(console.slots[0].freeKb, freeKb);
        EXPECT_EQ(console.PacketCount(23), 0u) << "nothing was deleted";
        EXPECT_EQ(console.PacketCount(3), 0u) << "nothing was written";
        // The bin stays unchanged too: the title is refused before there is a rewritten image to
        // keep.
        EXPECT_TRUE(ReadFile(Bin()) == bin);
        EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
        EXPECT_EQ(console.LiveAllocations(), 0u);
    }
}

// Records that the console could not unpack without reading past their image are refused on the PC, before
// the card's save of their folder is asked about or deleted.
TEST_F(PS2TransfersTest, APCRecordWhoseImageIsNotWholeNeverReachesTheConsole)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"cut 3 bytes short of its header", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
        {"a file's data placed past the image", [](std::vector<uint8_t>& b)
         { b[CPS2SaveImage::HEADER_SIZE + 3 * PS2SaveImageEntry::SIZE + 66] ^= 1; }},
    };
    for (const Case& c : cases)
    {
        // With the folder on the card, the refusal has to come before the overwrite question,
        // whose Yes would delete the kept save.
        for (const bool onCard : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (onCard ? ", its folder on the card" : ""));
            std::vector<uint8_t> image = Image("BES-SPOILT", "Spoilt");
            c.spoil(image);
            // Confirms that the spoiling worked, so the refusal is tested for the reason the case
            // names.
            ASSERT_FALSE(CPS2SaveImage::IsWhole(image.data(), image.size()));
            ExpectRefused(image, "BES-SPOILT", onCard);
        }
    }
}

TEST_F(PS2TransfersTest, APCRecordThatWouldUnpackOutsideItsFolderNeverReachesTheConsole)
{
    for (const ps2test::UnsafeImage& c : ps2test::UnsafeImages("BES-SPOILT", "Spoilt"))
    {
        for (const bool onCard : {false, true})
        {
            // The kept save on the card has to survive here as well, though every question would
            // be answered with Yes.
            SCOPED_TRACE(std::string(c.name) + (onCard ? ", its folder on the card" : ""));
            ExpectRefused(c.bytes, "BES-SPOILT", onCard);
        }
    }

    // The same save with plain names is written, and on Yes replaces the card's.
    for (const bool onCard : {false, true})
    {
        SCOPED_TRACE(onCard ? "plain names, its folder on the card" : "plain names");
        CopyAsARecord(ps2test::SaveWithEntries("BES-SPOILT", "Spoilt"), "BES-SPOILT", onCard);
        const fakes::PS2FakeSave* save = console.slots[1].Find("BES-SPOILT");
        ASSERT_NE(save, nullptr);
        ASSERT_NE(save->File("BES-SPOILT"), nullptr);
        // The new file has 64 bytes where the kept one had 4, so in the second round the card's
        // save really was replaced.
        EXPECT_EQ(save->File("BES-SPOILT")->data.size(), 64u);
    }
}

TEST_F(PS2TransfersTest, CardDirectoryEntriesAndDetails)
{
    ReadCard(0);
    auto record = Record("Added", "BES-ADDED");
    EXPECT_FALSE(transfers.IsSaveOnCard(*record));
    transfers.AddCardDirEntry(*record);
    EXPECT_TRUE(transfers.IsSaveOnCard(*record));
    // The card's directory starts with two saves, so the added entry is at index 2.
    const PS2CardListElement& e = ps2.m_cardDirectory.GetAt(2);
    EXPECT_EQ(e.record.path, "BES-ADDED");
    EXPECT_EQ(e.record.flags, 0x17u);
    // The selection grows together with the directory, which keeps one flag for each row.
    EXPECT_EQ(transfers.CardSelection().size(), 3u);

    const std::vector<std::string> details = transfers.ShowCardSaveDetails(0);
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details[0], "Racing Days");
    EXPECT_EQ(details[1], "BESLES-50001");
    // Month and day are written without leading zeros, the time with them.
    EXPECT_EQ(details[2], "Created: 2004/1/2 03:04:05");
    // A row of -1, as when nothing is chosen, gives no lines at all.
    EXPECT_TRUE(transfers.ShowCardSaveDetails(-1).empty());
}

TEST_F(PS2TransfersTest, CheatSaveMergesIntoTheCardsCheats)
{
    fakes::PS2FakeFile dat;
    dat.name = "user.dat";
    dat.data = Stored(PlainUserDat({u"A", u"B"}));
    fakes::PS2FakeFile crc;
    crc.name = "user.crc";
    // Three little-endian words: a CRC of 0, the validation word 0x1111 and the build 0x2222. The
    // merge has to replace the first and keep the other two.
    crc.data = {0, 0, 0, 0, 0x11, 0x11, 0, 0, 0x22, 0x22, 0, 0};
    console.slots[0].saves.push_back(PS2Console::MakeSave("BEKORRIN_UK", "Card Cheats", {dat, crc}));
    ReadCard(0);
    // "{?B" counts as the card's game B in spite of its two leading characters, so it replaces B,
    // while C is new and A stays.
    auto record = CheatRecord({u"{?B", u"C"});
    int flags = CPS2CardLink::BEGIN_BUSY;
    // The result is false for a finished merge and also for the cancelled one below, so what
    // happened is checked on the card.
    EXPECT_FALSE(transfers.WriteSaveToCard(*record, flags, nullptr));
    EXPECT_EQ(host.questions, (std::vector<std::string>{"Cheat file < Card Cheats > exists."}));

    const fakes::PS2FakeSave* merged = console.slots[0].Find("BEKORRIN_UK");
    ASSERT_NE(merged, nullptr);
    ASSERT_NE(merged->File("user.dat"), nullptr);
    const std::vector<uint8_t>& stored = merged->File("user.dat")->data;
    EXPECT_EQ(Games(stored), (std::vector<std::string>{"A", "C", "{?B"}))
        << "the PC's B wins over the card's";
    CheatCrcFile words;
    ASSERT_TRUE(CheatCrcFile::FromBytes(merged->File("user.crc")->data.data(), 12, words));
    // The CRC covers user.dat as it is stored, in scrambled form, and not the plain list.
    EXPECT_EQ(words.crc, CPS2SaveImage::Crc32(stored.data(), stored.size()));
    EXPECT_EQ(words.validation, 0x1111u);
    EXPECT_EQ(words.build, 0x2222u);
    // Only BEGIN_BUSY was passed in, yet the busy state has to be closed again when the merge is
    // done.
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
    EXPECT_EQ(console.LiveAllocations(), 0u);

    // Cancel leaves the card's cheats alone.
    host.cheatAnswer = PS2TransfersHost::CheatFileExists::Cancel;
    auto other = CheatRecord({u"Z"});
    EXPECT_FALSE(transfers.WriteSaveToCard(*other, flags, nullptr));
    EXPECT_EQ(console.slots[0].Find("BEKORRIN_UK")->File("user.dat")->data, stored);
}

TEST_F(PS2TransfersTest, NewCheatSaveTakesTheConsolesCheatsAndTheValidationWord)
{
    // The console's own list, handed over in plain form. With no cheat save of this folder on the
    // card, its D is joined with the record's C.
    console.serverData = PlainUserDat({u"D"});
    // The country code ends the folder's name, KORRIN_UK, and the cheat name becomes the save's
    // title.
    ps2.m_countryCode = "UK";
    ps2.m_cheatName = "Quillet Cheat Device";
    ps2.m_build = 0x16;
    // With no user.crc on the card to take words from, the validation word comes from here and the
    // build from the console's 0x16.
    ps2.m_cheatCrcWord = 0xABCD;
    ReadCard(1);
    auto record = CheatRecord({u"C"});
    int flags = CPS2CardLink::BEGIN_BUSY | CPS2CardLink::END_BUSY;
    EXPECT_FALSE(transfers.WriteSaveToCard(*record, flags, nullptr));
    // The flags go in by reference and are cleared once used, so a following save would neither
    // begin nor end the busy state again.
    EXPECT_EQ(flags, 0);
    const fakes::PS2FakeSave* save = console.slots[1].Find("KORRIN_UK");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(Games(save->File("user.dat")->data), (std::vector<std::string>{"C", "D"}));
    CheatCrcFile words;
    ASSERT_TRUE(CheatCrcFile::FromBytes(save->File("user.crc")->data.data(), 12, words));
    EXPECT_EQ(words.validation, 0xABCDu);
    EXPECT_EQ(words.build, 0x16u);
    const CPS2SaveImage written(
        ps2.m_cardLink->ReadSave(1, "KORRIN_UK", "x", nullptr, 3).value_or(std::vector<uint8_t>{}));
    EXPECT_EQ(written.GetTitle(), "Quillet Cheat Device");
    EXPECT_EQ(console.LiveAllocations(), 0u);
}

// A child keeps rewriting a group file and is killed at different moments: the file is always the old one or
// the new one, whole.
TEST(GroupFileWrites, AKilledWriterLeavesTheOldOrTheNewFile)
{
    testsupport::TempDir temp;
    const fs::path path = temp / "Busy.P2M";
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(path, ec));
    for (int round = 0; round < 8; ++round)
    {
        const size_t before = Names(path).size();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            auto big = std::make_unique<CP2MFile>();
            big->SetName("big");
            // 4 MiB for each append keeps the child writing for most of the time, so the kill is
            // likely to land in the middle of a write.
            big->data.assign(4u << 20, static_cast<uint8_t>(round));
            big->SetDataSize(static_cast<uint32_t>(big->data.size()));
            CP2MFile* list[] = {big.get()};
            // The child must never leave this loop, or it would go on to run the rest of the test
            // program beside its parent.
            for (;;)
            {
                std::error_code childEc;
                AppendKeepingExpandedState(path, list, nullptr, childEc);
            }
        }
        // The delay grows from 5 ms in the first round to 96 ms in the eighth, so the kills fall
        // at different stages of the writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 13 * round));
        kill(child, SIGKILL);
        // Reaps the child and makes sure it is gone before its file is examined.
        waitpid(child, nullptr, 0);
        platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY));
        ASSERT_TRUE(CP2MFile::IsValidFile(fd.Get())) << "round " << round;
        EXPECT_GE(Names(path).size(), before);
        // Start the next round from a small file again.
        ASSERT_TRUE(CreateEmptyGroupFile(path, ec));
    }
}

} // namespace
