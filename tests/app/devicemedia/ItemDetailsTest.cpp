/*
 * Drives the media model without a window: files are laid out on a pretend card and in the save
 * library, the lists are built, and a row is then described by its index. Results are read from
 * the detail rows, the description rows, the preview path and the calls the fake host recorded.
 * Describing a library row also switches the device list to the folder of that row's group type,
 * so several tests watch both lists. Two stand-alone tests cover text wrapping and preview
 * placement.
 */
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "platform/com/Com.h"
#include "platform/fs/Files.h"
#include "tests/app/devicemedia/Fixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::MediaTest;
using devicemediatest::Touch;

TEST(Wrapping, RowsHoldWholeWords)
{
    struct Case
    {
        const char* name;
        std::string text;
        int width;
        std::vector<std::string> rows;
    };
    // Widths count characters and include the blanks between words. "alpha beta gamma" takes 16 of
    // 20 and " delta" would make 22, so delta moves down. A word longer than the width keeps a row
    // to itself, uncut. The last case has nine characters in 17 bytes on its first row, so
    // counting bytes would break it too early.
    const Case cases[] = {
        {"fits", "short text", 20, {"short text"}},
        {"four words", "alpha beta gamma delta", 20, {"alpha beta gamma", "delta"}},
        {"a long word alone", "ab abcdefghijklm cd", 5, {"ab", "abcdefghijklm", "cd"}},
        {"two blanks survive", "aaaa  bbbb cccc", 10, {"aaaa  bbbb", "cccc"}},
        {"trailing blank", "aaaa bbbb cccc ", 10, {"aaaa bbbb", "cccc"}},
        {"characters, not bytes",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 x",
         9,
         {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "x"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rows, CDeviceMedia::WrapText(c.text, c.width));
    }
    // The device save's description drops empty words and keeps an empty first line as a row.
    EXPECT_EQ((std::vector<std::string>{"aaaa bbbb", "cccc"}),
              CDeviceMedia::WrapDescription("aaaa  bbbb cccc", 10));
    // The 13-letter word exceeds the width of 5, so the still empty first line is closed before
    // the word gets its own row.
    EXPECT_EQ((std::vector<std::string>{"", "abcdefghijklm", "cd"}),
              CDeviceMedia::WrapDescription("abcdefghijklm cd", 5));
}

TEST(Preview, PlacementInTheBox)
{
    struct Case
    {
        const char* name;
        PreviewRect box;
        ImageSize image;
        PreviewRect expected;
    };
    // The picture is scaled to the largest size that fits with its proportions kept, then centred
    // vertically but left at the box's left edge. 200 x 100 in a 100 x 100 box becomes 100 x 50,
    // with y = 20 + (100 - 50) / 2 = 45; 100 x 200 becomes 50 x 100 at x = 10. A picture without a
    // size gets the whole box.
    const Case cases[] = {
        {"landscape in a square", {10, 20, 100, 100}, {200, 100}, {10, 45, 100, 50}},
        {"portrait in a square", {10, 20, 100, 100}, {100, 200}, {10, 20, 50, 100}},
        {"square in a square", {0, 0, 80, 80}, {40, 40}, {0, 0, 80, 80}},
        // A frame wider than high keeps the picture inside it.
        {"square in a wide frame", {5, 5, 200, 100}, {50, 50}, {5, 5, 100, 100}},
        {"wide picture in a wide frame", {0, 0, 200, 100}, {400, 100}, {0, 25, 200, 50}},
        {"no picture size", {1, 2, 3, 4}, {0, 0}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, CDeviceMedia::FitPreview(c.box, c.image));
    }
}

class ItemDetails : public MediaTest
{
protected:
    // Registration runs once, before the first test of the suite; the container test needs it to
    // create the save class.
    static void SetUpTestSuite() { devicemediatest::RegisterSaveClasses(); }

    void SetUp() override
    {
        // Modification times are shown as local time, so a fixed zone makes the expected clock
        // text the same on each machine. tzset makes the C library take up the changed variable.
        setenv("TZ", "UTC0", 1);
        tzset();
        // The card must have its folders before the poll looks for devices, and the poll must have
        // found it before it can be made current.
        MakeDevice('E');
        m_media.SetPreviewBox({10, 20, 100, 100});
        // Wide enough that the short descriptions used here stay on one row; the fake host's
        // default is 138.
        m_host.columnWidth = 600;
        m_media.StartDeviceList();
        m_media.PollDeviceDrives(m_media.Profile().deviceRoot);
        m_media.SelectCurrentDevice();
    }

    // Index of the first row with this text, or -1. Row indices shift when groups or folders open,
    // so look them up after the last rebuild.
    int PCRow(const std::string& text) const
    {
        for (size_t i = 0; i < m_media.Library().m_rows.size(); ++i)
            if (m_media.Library().m_rows[i].text == text)
                return static_cast<int>(i);
        return -1;
    }

    int DeviceRow(const std::string& text) const
    {
        for (size_t i = 0; i < m_media.Device().m_rows.size(); ++i)
            if (m_media.Device().m_rows[i].text == text)
                return static_cast<int>(i);
        return -1;
    }

    // Toggling a group only marks it open; its items get rows when InsertPCRows runs, so that call
    // comes last. The groups and their files must be on disk before the scan. A failed ASSERT here
    // leaves only this helper, not the calling test.
    void ScanLibraryWithOpenGroups(std::initializer_list<const char*> groups)
    {
        ASSERT_TRUE(m_media.ScanSaveLibrary(false));
        for (const char* group : groups)
            ASSERT_TRUE(m_media.TogglePCGroup(group));
        m_media.InsertPCRows();
    }

    // A reference to the model's live rows: it shows the newest description, not a copy taken
    // earlier.
    const std::vector<std::string>& Detail() const { return m_media.Details().m_detailRows; }
};

TEST_F(ItemDetails, NoticeRows)
{
    // The seeded row makes the difference visible: describing the "choose a file type" notice
    // leaves the details alone, while describing the "no memory stick" notice empties them.
    m_media.SetDetailRowsForTesting({"information"});
    ASSERT_EQ(std::vector<std::string>{Text(TextKey::PSPChooseAFileType)}, RowTexts(ListKind::Device));
    m_media.ShowDeviceItemDetails(0);
    EXPECT_EQ(std::vector<std::string>{"information"}, Detail());
    m_media.ShowDeviceNotice(TextKey::PSPNoMemoryStickConnected);
    m_media.ShowDeviceItemDetails(0);
    EXPECT_TRUE(Detail().empty());
}

TEST_F(ItemDetails, DeviceFileRows)
{
    // The two sizes sit on either side of one kilobyte: sizes are cut down to whole KB, so 1023
    // bytes read 0 KB and 1024 read 1 KB.
    Touch(DeviceFolder('E') + "MUSIC/small.mp3", std::string(1023, 's'));
    Touch(DeviceFolder('E') + "MUSIC/kilo.mp3", std::string(1024, 'k'));
    MakeGroup("Music", "MUSIC");
    m_media.ShowDeviceFolderForType((Saves() / "Music" / "Music.sfi").string());
    // 5 March 2007, 09:04:03.
    const auto march = std::chrono::system_clock::from_time_t(1173085443);
    // The times are changed after the folder was listed, so the expected text below also shows
    // that they are read when the row is described.
    ASSERT_TRUE(platform::fs::SetFileTimes(DeviceFolder('E') + "MUSIC/small.mp3", march, march));
    struct Case
    {
        const char* name;
        const char* size;
    };
    for (const Case& c : {Case{"small.mp3", " 0 KB"}, Case{"kilo.mp3", " 1 KB"}})
    {
        SCOPED_TRACE(c.name);
        m_media.ShowDeviceItemDetails(DeviceRow(c.name));
        ASSERT_EQ(5u, Detail().size());
        EXPECT_EQ(Text(TextKey::PSPFileName) + " " + c.name, Detail()[0]);
        EXPECT_EQ(Text(TextKey::PSPFileType) + " MUSIC", Detail()[1]);
        EXPECT_EQ(Text(TextKey::ApplicationSize) + c.size, Detail()[2]);
        // A find result of 0 means the row starts with the label; the creation time itself is left
        // open.
        EXPECT_EQ(0u, Detail()[3].find(Text(TextKey::Created) + " "));
    }
    m_media.ShowDeviceItemDetails(DeviceRow("small.mp3"));
    // Day and month come first without leading zeros, while the clock parts are padded to two
    // digits.
    EXPECT_EQ(Text(TextKey::LastModified) + " 5/3/2007 09:04:03", Detail()[4]);
}

TEST_F(ItemDetails, DevicePhotoInsideAFolderIsPreviewed)
{
    Touch(DeviceFolder('E') + "PHOTO/Album/pic.jpg", "jpeg bytes");
    MakeGroup("Photos", "PHOTO");
    m_media.ShowDeviceFolderForType((Saves() / "Photos" / "Photos.sfi").string());
    // pic.jpg has no row while Album is closed. The toggle changes the folder's state only, so the
    // rows are cleared and the tree built again before the row is looked up.
    ASSERT_TRUE(m_media.ToggleDeviceFolder("Album"));
    m_media.ClearRows(ListKind::Device);
    m_media.BuildDeviceTree(false);
    // The fake host knows sizes by file name. Only the first scratch copy is listed, so loading
    // TempImage1.jpg later fails on purpose.
    m_host.imageSizes["TempImage0.jpg"] = {200, 100};
    m_media.ShowDeviceItemDetails(DeviceRow("pic.jpg"));
    // The remembered path is the photo on the card, while the host is handed a numbered copy in
    // the data folder.
    EXPECT_EQ(DeviceFolder('E') + "PHOTO/Album/pic.jpg", m_media.Details().m_previewPhotoPath);
    EXPECT_EQ(Text(TextKey::PSPFileName) + " pic.jpg", Detail().at(0));
    ASSERT_EQ(1u, m_host.loadedPreviews.size());
    EXPECT_EQ(m_data / "TempPSPImages" / "TempImage0.jpg", m_host.loadedPreviews[0]);
    EXPECT_EQ("jpeg bytes", testsupport::ReadFile(m_data / "TempPSPImages" / "TempImage0.jpg"));
    EXPECT_EQ((PreviewRect{10, 45, 100, 50}), m_host.placed.back());

    // The next preview is the next copy; a picture that cannot be loaded empties the canvas.
    m_media.ShowDeviceItemDetails(DeviceRow("pic.jpg"));
    EXPECT_EQ(m_data / "TempPSPImages" / "TempImage1.jpg", m_host.loadedPreviews.back());
    // The failed load clears the canvas once and gives it back the whole preview box instead of
    // the fitted rectangle.
    EXPECT_EQ(1, m_host.previewCleared);
    EXPECT_EQ(m_media.Details().m_previewBox, m_host.placed.back());

    // The scratch folder is emptied and removed, read-only copies too.
    fs::permissions(m_data / "TempPSPImages" / "TempImage0.jpg", fs::perms::owner_read);
    EXPECT_TRUE(m_media.EmptyTempImages());
    EXPECT_FALSE(fs::exists(m_data / "TempPSPImages"));
    // Emptying again when the folder is already gone still counts as success.
    EXPECT_TRUE(m_media.EmptyTempImages());
}

TEST_F(ItemDetails, APhotoThatCannotBeReadLeavesNoEarlierPicture)
{
    Touch(DeviceFolder('E') + "PHOTO/pic.jpg", "jpeg bytes");
    Touch(DeviceFolder('E') + "PHOTO/gone.jpg", "jpeg bytes");
    MakeGroup("Photos", "PHOTO");
    m_media.ShowDeviceFolderForType((Saves() / "Photos" / "Photos.sfi").string());
    m_host.imageSizes["TempImage0.jpg"] = {200, 100};
    m_media.ShowDeviceItemDetails(DeviceRow("pic.jpg"));
    ASSERT_EQ(1u, m_host.loadedPreviews.size());
    // A picture that loads replaces the old one without a clear, so the count of 1 further down
    // belongs to the missing photo alone.
    EXPECT_EQ(0, m_host.previewCleared);

    // The other photo has left the card since it was listed: the canvas no longer shows the first one.
    fs::remove(DeviceFolder('E') + "PHOTO/gone.jpg");
    m_media.ShowDeviceItemDetails(DeviceRow("gone.jpg"));
    // No scratch copy could be made, so the host was not asked to load anything: the count stays
    // at one.
    EXPECT_EQ(1u, m_host.loadedPreviews.size());
    EXPECT_EQ(1, m_host.previewCleared);
    EXPECT_EQ(m_media.Details().m_previewBox, m_host.placed.back());
}

TEST_F(ItemDetails, DeviceSaveRows)
{
    // Saves lie in the console's own folder on the card, outside the WiiGaldric folder that holds
    // the media files.
    const fs::path save = Card('E') / "private/wii/title/RSBE";
    Touch(save / "data.bin", std::string(4096, 'd'));
    Touch(save / "_qdpinfo.dat",
          R"(<info title="Some Game" name="Slot 1" description="Saved at the castle"/>)");
    MakeGroup("Saves", "SAVEDATA");
    m_media.ShowDeviceFolderForType((Saves() / "Saves" / "Saves.sfi").string());
    // The row carries the title from the info file, not the folder name RSBE.
    ASSERT_EQ(std::vector<std::string>{"Some Game"}, RowTexts(ListKind::Device));
    m_media.ShowDeviceItemDetails(0);
    ASSERT_EQ(6u, Detail().size());
    EXPECT_EQ(Text(TextKey::PSPGameName) + " Some Game", Detail()[0]);
    EXPECT_EQ(Text(TextKey::PSPSaveName) + " Slot 1", Detail()[1]);
    EXPECT_EQ(Text(TextKey::Description) + " Saved at the castle", Detail()[2]);
    // The 4096 bytes of data.bin make 4 KB; the short info file beside it cannot raise that to 5.
    EXPECT_EQ(Text(TextKey::ApplicationSize) + " 4 KB", Detail()[3]);
    // The device detail list shows the save folder's info.
    EXPECT_EQ(Text(TextKey::GameName) + ": Slot 1", m_media.Details().m_descRows.at(0));
}

TEST_F(ItemDetails, PCRowsSwitchTheDeviceView)
{
    MakeGroup("Music", "MUSIC");
    MakeGroup("Photos", "PHOTO");
    Touch(Saves() / "Music" / "song.mp3", std::string(2048, 'm'));
    Touch(Saves() / "Photos" / "pic.jpg", "photo");
    Touch(DeviceFolder('E') + "MUSIC/on card.mp3");
    Touch(DeviceFolder('E') + "PHOTO/card.jpg");
    ScanLibraryWithOpenGroups({"Music", "Photos"});
    // Starting from the photo view makes the switch to MUSIC below a real change caused by the
    // click.
    m_media.ShowDeviceFolderForType((Saves() / "Photos" / "Photos.sfi").string());
    EXPECT_EQ(std::vector<std::string>{"card.jpg"}, RowTexts(ListKind::Device));

    m_media.ShowPCItemDetails(PCRow("song.mp3"));
    ASSERT_EQ(5u, Detail().size());
    EXPECT_EQ(Text(TextKey::PSPFileName) + " song.mp3", Detail()[0]);
    EXPECT_EQ(Text(TextKey::PSPFileType) + " MUSIC", Detail()[1]);
    EXPECT_EQ(Text(TextKey::ApplicationSize) + " 2 KB", Detail()[2]);
    EXPECT_EQ(std::vector<std::string>{"on card.mp3"}, RowTexts(ListKind::Device));
    EXPECT_EQ("", m_media.Details().m_previewPhotoPath);

    m_media.ShowPCItemDetails(PCRow("Photos"));
    ASSERT_EQ(5u, Detail().size());
    EXPECT_EQ(Text(TextKey::PSPFolderName) + " Photos", Detail()[0]);
    EXPECT_EQ(Text(TextKey::PSPFolderType) + " PHOTO", Detail()[1]);
    // The group holds only a five-byte photo and its short type file, which round down to 0 KB.
    EXPECT_EQ(Text(TextKey::ApplicationSize) + " 0 KB", Detail()[2]);
    EXPECT_EQ(std::vector<std::string>{"card.jpg"}, RowTexts(ListKind::Device));
    EXPECT_TRUE(m_host.messages.empty());
}

TEST_F(ItemDetails, SamePhotoTwiceReloadsOnlyAfterAPhotoGroupRow)
{
    MakeGroup("Photos", "PHOTO");
    MakeGroup("Music", "MUSIC");
    Touch(Saves() / "Photos" / "pic.jpg", "photo");
    Touch(Saves() / "Music" / "song.mp3");
    ScanLibraryWithOpenGroups({"Photos", "Music"});
    m_host.imageSizes["TempImage0.jpg"] = {100, 100};
    // Both possible copies have a size, so a changed load count can only come from the decision to
    // reload, not from a failed load.
    m_host.imageSizes["TempImage1.jpg"] = {100, 100};
    m_media.ShowPCItemDetails(PCRow("pic.jpg"));
    EXPECT_EQ(1u, m_host.loadedPreviews.size());
    EXPECT_EQ((Saves() / "Photos" / "pic.jpg").string(), m_media.Details().m_previewPhotoPath);
    m_media.ShowPCItemDetails(PCRow("pic.jpg"));
    EXPECT_EQ(1u, m_host.loadedPreviews.size());
    // A music row in between does not make the model forget the photo; describing the photo
    // group's own row does, so the last click loads a second copy.
    m_media.ShowPCItemDetails(PCRow("song.mp3"));
    m_media.ShowPCItemDetails(PCRow("pic.jpg"));
    EXPECT_EQ(1u, m_host.loadedPreviews.size());
    m_media.ShowPCItemDetails(PCRow("Photos"));
    m_media.ShowPCItemDetails(PCRow("pic.jpg"));
    EXPECT_EQ(2u, m_host.loadedPreviews.size());
}

TEST_F(ItemDetails, ContainerRowsAndRowsWithoutAGroup)
{
    MakeGroup("My Saves", "SAVEDATA");
    const fs::path save = m_dir / "packing" / "RSBE";
    Touch(save / "data.bin");
    Touch(save / "_qdpinfo.dat", R"(<info title="Packed Game" name="Slot 2" description="Near the end"/>)");
    {
        // The COM scope covers only the packing and ends with this block, before the library is
        // scanned.
        platform::com::InitScope com;
        platform::com::ComPtr<IWII> wii;
        ASSERT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
        // Starting at -1 means the check for 0 passes only if CreateSave really wrote its result.
        int32_t error = -1;
        wii->CreateSave(save.string(), (Saves() / "My Saves").string(), 1, 0, &error);
        ASSERT_EQ(0, error);
    }
    ScanLibraryWithOpenGroups({"My Saves"});
    m_media.ShowPCItemDetails(PCRow("Packed Game"));
    ASSERT_LE(3u, Detail().size());
    EXPECT_EQ(Text(TextKey::PSPGameName) + " Packed Game", Detail()[0]);
    EXPECT_EQ(Text(TextKey::PSPSaveName) + " Slot 2", Detail()[1]);
    EXPECT_EQ(Text(TextKey::Description) + " Near the end", Detail()[2]);
    EXPECT_TRUE(m_media.Details().m_descRows.empty());

    // A rip in progress leaves everything as it is; a row without a group above it shows nothing.
    m_host.ripping = true;
    m_media.ShowPCItemDetails(0);
    EXPECT_EQ(Text(TextKey::PSPGameName) + " Packed Game", Detail()[0]);
    m_host.ripping = false;
    std::vector<ListRow> rows = m_media.Library().m_rows;
    // The indented item goes in front of the first row, so a search upwards for its group finds
    // none.
    rows.insert(rows.begin(), ListRow{"orphan.mp3", IMAGE_MUSIC, 1, -1});
    m_media.SetLibraryRowsForTesting(std::move(rows));
    m_media.ShowPCItemDetails(0);
    EXPECT_TRUE(Detail().empty());
}

TEST_F(ItemDetails, AnUnreadableGroupTypeIsReportedOncePerClick)
{
    // The folder has no .sfi file, so the group's type cannot be read.
    fs::create_directories(Saves() / "Loose");
    Touch(Saves() / "Loose" / "a.mp3");
    ScanLibraryWithOpenGroups({"Loose"});
    // Dropping what the scan may have reported leaves the click as the only source of the message
    // counted next.
    m_host.messages.clear();
    // The timer works from the host's selection, so it must name the clicked row; otherwise the
    // ticks below would prove nothing.
    m_host.pcSelection = {PCRow("a.mp3")};
    m_media.ShowPCItemDetails(PCRow("a.mp3"));
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPSFIFileFailedRead)}, m_host.messages);
    // The device timer does not ask again for the same selection.
    for (int tick = 0; tick < 3; ++tick)
        m_media.OnDeviceTimer();
    EXPECT_EQ(1u, m_host.messages.size());
    EXPECT_EQ("", m_media.Device().m_deviceView);
}

TEST_F(ItemDetails, TheTimerDescribesTheSelectionAfterTheDeviceChanged)
{
    MakeGroup("Music", "MUSIC");
    Touch(Saves() / "Music" / "song.mp3");
    Touch(DeviceFolder('E') + "MUSIC/a.mp3");
    ScanLibraryWithOpenGroups({"Music"});
    m_host.pcSelection = {PCRow("song.mp3")};
    // An empty device view stands for a device change. The next tick describes the selected song
    // again, which brings back the MUSIC view and its rows.
    m_media.SetDeviceView("");
    m_media.OnDeviceTimer();
    EXPECT_EQ("MUSIC", m_media.Device().m_deviceView);
    EXPECT_EQ(std::vector<std::string>{"a.mp3"}, RowTexts(ListKind::Device));
}

} // namespace
