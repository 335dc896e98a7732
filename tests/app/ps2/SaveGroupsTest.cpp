// The PC save-group list over group files in a fresh data folder.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "GdrDbClientApp/client/ProgressSink.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/SaveGroups.h"
#include "app/ps2/SaveImage.h"
#include "platform/fs/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace
{

// Keeps the Begin and End calls as text, in order, and only counts the steps, so a test can check
// the announced total without fixing how finely the work is reported.
class RecordingSink final : public CProgressSink
{
public:
    void Begin(uint32_t n) override { calls.push_back("Begin " + std::to_string(n)); }
    void Step(uint32_t) override { ++steps; }
    void End() override { calls.push_back("End"); }
    std::vector<std::string> calls;
    int steps = 0;
};

// Plays the user interface for the list. Texts, question answers and text widths are all fixed
// here, and whatever the list reports is stored for the test to read. Set answer before the call
// that may ask.
class GroupsHost final : public PS2GroupsHost
{
public:
    GroupsHost()
    {
        texts.Set(TextKey::ApplicationSize, "Size:");
        texts.Set(TextKey::Created, "Created:");
        texts.Set(TextKey::LastModified, "Modified:");
        texts.Set(TextKey::CannotRename, "exists");
        // The trailing space matters: the path is expected straight after this text, while the
        // labels above have their space added by the caller.
        texts.Set(TextKey::FileOpenFailed, "cannot open ");
    }
    const CTextTable& Texts() override { return texts; }
    void ShowInfo(const std::string& text) override { infos.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
    // Hands out the same sink each time, so calls from successive operations pile up in one list.
    CProgressSink& RecordProgress(const std::string& caption) override
    {
        captions.push_back(caption);
        return sink;
    }
    // Ten pixels a character.
    int MeasureDetailsText(const std::string& text) override { return 10 * static_cast<int>(text.size()); }
    // At ten pixels a character this leaves room for ten characters a line; "aaaa bbbb cccc" needs
    // 140 pixels and has to wrap.
    int DetailsColumnWidth() override { return 100; }

    CTextTable texts;
    std::vector<std::string> infos;
    std::vector<std::string> questions;
    std::vector<std::string> captions;
    bool answer = true;
    RecordingSink sink;
};

// Builds a save image with fixed dates, so that detail rows can be compared literally. The bytes
// are copied only after Pack, and the entry behind the header is then patched in the copy.
std::vector<uint8_t> SaveImage(const std::string& folder, const std::string& title)
{
    CPS2SaveImage image;
    image.CreateFromTemplate(folder, title);
    image.Pack();
    std::vector<uint8_t> bytes(image.Data(), image.Data() + image.GetImageSize());
    PS2SaveImageEntry e = PS2SaveImageEntry::FromBytes(bytes.data() + CPS2SaveImage::HEADER_SIZE);
    // After the leading zero come seconds, minutes, hours, day, month and year: this one shows as
    // 2004/1/2 03:04:05.
    e.created = {0, 5, 4, 3, 2, 1, 2004};
    e.modified = {0, 9, 8, 7, 6, 5, 2005};
    // FromBytes gave a separate entry, so the new dates reach the image only through this write.
    e.ToBytes(bytes.data() + CPS2SaveImage::HEADER_SIZE);
    return bytes;
}

// Creates an empty group, appends the records in one call and sets the expanded state last. The
// folder must already exist. A failed ASSERT leaves only this helper, not the calling test.
void WriteGroup(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& records,
                bool expanded = true)
{
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(path, ec));
    // Owns the records while list holds plain pointers to them. Moving a unique_ptr leaves its
    // record in place, so the pointers stay good until the append is done.
    std::vector<std::unique_ptr<CP2MFile>> owned;
    std::vector<CP2MFile*> list;
    for (const auto& [name, description] : records)
    {
        auto r = std::make_unique<CP2MFile>();
        r->SetName(name);
        r->SetDescription(description);
        r->data = SaveImage("BES-" + name, name);
        r->SetDataSize(static_cast<uint32_t>(r->data.size()));
        list.push_back(r.get());
        owned.push_back(std::move(r));
    }
    ASSERT_TRUE(AppendGroupRecords(path, list, nullptr, ec));
    ASSERT_TRUE(SetGroupExpanded(path, expanded));
}

// Flattens each row into one string, with two leading spaces for an indented row and the image
// number after "#", as in "  A1#0".
std::vector<std::string> RowTexts(CPS2SaveGroups& groups)
{
    std::vector<std::string> texts;
    for (const PCSaveRow& r : groups.Rows())
        texts.push_back(std::string(r.indent ? "  " : "") + r.text + "#" + std::to_string(r.image));
    return texts;
}

// Runs each test twice, once for each way of storing the expanded state.
class SaveGroupsTest : public ::testing::TestWithParam<bool>
{
protected:
    SaveGroupsTest() : groups(temp.Path(), host)
    {
        UseExpandedSidecarForTesting(GetParam());
        fs::create_directories(temp / "saves"); // found although the program names it "Saves"
    }
    // The switch is not tied to the fixture's lifetime, so it is put back for whatever runs next.
    ~SaveGroupsTest() override { UseExpandedSidecarForTesting(false); }

    fs::path Group(const std::string& name) { return temp / "saves" / (name + ".P2M"); }

    // Declaration order matters: groups is constructed from temp and host, so both must come
    // before it and outlive it.
    testsupport::TempDir temp;
    GroupsHost host;
    CPS2SaveGroups groups;
};

INSTANTIATE_TEST_SUITE_P(ExpandedState, SaveGroupsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "Attribute"; });

TEST_P(SaveGroupsTest, ListShowsRecycleBinFirstThenGroupsIgnoringCase)
{
    WriteGroup(Group("zeta"), {{"Z1", ""}});
    WriteGroup(Group("Alpha"), {{"A1", ""}, {"A2", ""}});
    WriteGroup(Group("beta"), {{"B1", ""}}, false);
    WriteGroup(Group("Recycle Bin"), {}, false);
    WriteGroup(temp / "saves" / "lower.p2m", {});
    // The explicit lengths keep the zero bytes, which would otherwise end the string. This file
    // has seven bytes, one fewer than an empty group; the next has 0x50 after the mark but just
    // ten bytes behind its first eight. Neither may be listed.
    WriteFile(Group("cut"), std::string("P2MS\0\0\0", 7));
    WriteFile(Group("runs past"), std::string("P2MS\x50\0\0\0", 8) + std::string(10, 'x'));
    WriteFile(temp / "saves" / "notes.txt", "P2MS");
    groups.RefreshPCSaveList();
    // Image 2 is the recycle bin, 3 an expanded group, 1 a collapsed one and 0 a record. Collapsed
    // "beta" hides B1, and "lower" is listed despite its small-letter extension.
    EXPECT_EQ(RowTexts(groups), (std::vector<std::string>{"Recycle Bin#2", "Alpha#3", "  A1#0", "  A2#0",
                                                          "beta#1", "lower#3", "zeta#3", "  Z1#0"}));
    EXPECT_EQ(groups.Rows()[2].itemData, PCSaveRow::RECORD);
    EXPECT_EQ(groups.Rows()[1].itemData, 0u);

    // A new group equal to one ignoring case goes before it.
    groups.InsertPCSaveItem("ALPHA", 1);
    EXPECT_EQ(groups.Rows()[1].text, "ALPHA");
    int groupRow = -1, distance = -1;
    // Row 4 is now A2: ALPHA took row 1 and pushed Alpha to row 2, two rows above it.
    ASSERT_TRUE(groups.FindGroupHeader(4, groupRow, distance));
    EXPECT_EQ(groupRow, 2);
    EXPECT_EQ(distance, 2);
}

TEST_P(SaveGroupsTest, ExpandedStateSurvivesAppendsThroughRename)
{
    WriteGroup(Group("Kept"), {{"K1", ""}});
    EXPECT_TRUE(IsGroupExpanded(Group("Kept")));
    // Ends with true, so the group is expanded when the rows are counted below.
    for (const bool state : {false, true})
    {
        SCOPED_TRACE(state);
        ASSERT_TRUE(SetGroupExpanded(Group("Kept"), state));
        CP2MFile record;
        record.SetName("more");
        record.data = {1, 2, 3};
        record.SetDataSize(3);
        CP2MFile* list[] = {&record};
        std::error_code ec;
        ASSERT_TRUE(AppendKeepingExpandedState(Group("Kept"), list, nullptr, ec));
        EXPECT_EQ(IsGroupExpanded(Group("Kept")), state);
    }
    // The sidecar never shows up as a group.
    groups.RefreshPCSaveList();
    // The header, K1 and the two appended records.
    EXPECT_EQ(groups.Rows().size(), 4u);
}

TEST_P(SaveGroupsTest, DetailsOfARecordAndOfAGroup)
{
    WriteGroup(Group("my.group"), {{"Racing", "aaaa bbbb cccc\r\nx"}});
    groups.RefreshPCSaveList();
    EXPECT_EQ(groups.GetSelectedPCSaveName(1), "BES-Racing");
    EXPECT_EQ(groups.GetSelectedPCSaveName(0), "");

    groups.ShowPCSaveDetails(1);
    // Whole kilobytes, with the remainder dropped.
    const uint32_t kb = static_cast<uint32_t>(SaveImage("BES-Racing", "Racing").size() / 1024);
    EXPECT_EQ(groups.DetailRows(),
              (std::vector<std::string>{"Racing", "aaaa", "bbbb cccc", "x", "BES-Racing",
                                        "Size: " + std::to_string(kb) + " KB", "Created: 2004/1/2 03:04:05",
                                        "Modified: 2005/5/6 07:08:09"}));

    groups.ShowPCSaveDetails(0);
    ASSERT_EQ(groups.DetailRows().size(), 4u);
    // The shown name stops at the first dot of "my.group.P2M".
    EXPECT_EQ(groups.DetailRows()[0], "my (Group)");
    // Size and dates depend on the file just written, so only the start of each row is compared.
    EXPECT_EQ(groups.DetailRows()[1].rfind("Size: ", 0), 0u);
    EXPECT_EQ(groups.DetailRows()[2].rfind("Created: ", 0), 0u);
}

TEST_P(SaveGroupsTest, DefaultGroupsAreCreatedWhenMissing)
{
    groups.EnsureDefaultGroups();
    EXPECT_EQ(ReadFile(Group("Recycle Bin")), std::string("P2MS\0\0\0\0", 8));
    EXPECT_EQ(ReadFile(Group("Default Group")), std::string("P2MS\0\0\0\0", 8));

    testsupport::TempDir other;
    CPS2SaveGroups second(other.Path(), host);
    fs::create_directories(other / "Saves");
    // With another group present, only the recycle bin is added.
    WriteGroup(other / "Saves" / "Mine.P2M", {});
    second.EnsureDefaultGroups();
    EXPECT_TRUE(fs::exists(other / "Saves" / "Recycle Bin.P2M"));
    EXPECT_FALSE(fs::exists(other / "Saves" / "Default Group.P2M"));
}

TEST_P(SaveGroupsTest, ImportStoresExactlyTheBytesRead)
{
    WriteFile(temp / "raw save.bin", "0123456789");
    ASSERT_TRUE(groups.ImportSaveFile(temp / "raw save.bin"));
    {
        platform::fs::UniqueFd fd(::open(Group("raw save").c_str(), O_RDONLY));
        ASSERT_TRUE(CP2MFile::IsValidFile(fd.Get()));
        CP2MFile record;
        ASSERT_TRUE(record.Read(fd.Get(), 1));
        EXPECT_EQ(record.GetDataSize(), 10u);
        EXPECT_EQ(std::string(record.data.begin(), record.data.end()), "0123456789");
        EXPECT_EQ(record.GetName(), "raw save.bin");
        EXPECT_EQ(record.GetDescription(), "raw save");
        // Records are numbered from 1, so asking for the second of one fails.
        EXPECT_FALSE(record.Read(fd.Get(), 2));
    }
    EXPECT_TRUE(IsGroupExpanded(Group("raw save")));
    EXPECT_EQ(host.captions, (std::vector<std::string>{"Save File"}));
    // For ten bytes the announced total is 90.
    EXPECT_EQ(host.sink.calls.front(), "Begin " + std::to_string(64 + 10 + 16));

    const std::vector<uint8_t> image = SaveImage("BES-1", "Title Here");
    WriteFile(temp / "game.MD", std::string(image.begin(), image.end()) + "trailing bytes");
    ASSERT_TRUE(groups.ImportSaveFile(temp / "game.MD"));
    platform::fs::UniqueFd fd(::open(Group("game").c_str(), O_RDONLY));
    CP2MFile record;
    ASSERT_TRUE(record.Read(fd.Get(), 1));
    EXPECT_EQ(record.GetName(), "Title Here");
    // The bytes after the image are not stored, and the record is named by the image's title
    // instead of the file.
    EXPECT_EQ(record.GetDataSize(), image.size());
    // Two expanded groups with one record each, listed without a separate refresh.
    ASSERT_EQ(groups.Rows().size(), 4u);
}

TEST_P(SaveGroupsTest, ImportAsksBeforeReplacingAndKeepsGroupsWhenTheSourceFails)
{
    WriteGroup(Group("taken"), {{"T1", ""}});
    const std::string before = ReadFile(Group("taken"));
    WriteFile(temp / "taken.bin", "new");
    host.answer = false;
    // Declining counts as success, and the group stays byte for byte the same.
    EXPECT_TRUE(groups.ImportSaveFile(temp / "taken.bin"));
    EXPECT_EQ(host.questions, (std::vector<std::string>{"\"taken.P2M\" exists"}));
    EXPECT_EQ(ReadFile(Group("taken")), before);

    host.answer = true;
    // The name collides again and the answer is yes, yet the old group must survive because the
    // source can't be opened.
    EXPECT_FALSE(groups.ImportSaveFile(temp / "taken.missing"));
    EXPECT_EQ(host.infos.back(), "cannot open " + (temp / "taken.missing").string());
    EXPECT_EQ(ReadFile(Group("taken")), before);

    EXPECT_TRUE(groups.ImportSaveFile(temp / "taken.bin"));
    EXPECT_NE(ReadFile(Group("taken")), before);
}

} // namespace
