/*
 * Checks how cards are found, measured, formatted and offered for preparation, using folders
 * registered as drive roots. A poll or timer tick looks at these folders and updates the state
 * behind m_media.Drives(): the detected devices, the current one, the space counts and the dialog
 * flags. The dialogs are answered while the tested call runs, so the chosen card and the answers
 * must be queued in m_host first; afterwards its records show what the user saw. The Format and
 * PrepareOffer fixtures build on DeviceDrives, and the last part covers CardLocation, which ties a
 * folder to its drive.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/devicemedia/CardLocation.h"
#include "platform/fs/Drives.h"
#include "tests/app/devicemedia/Fixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::MediaTest;
using devicemediatest::Touch;

class DeviceDrives : public MediaTest
{
protected:
    // Polls afresh on each call, so folders made or removed since the last one show up in the
    // returned copy of the list.
    std::vector<std::string> Detected()
    {
        m_media.PollDeviceDrives(m_media.Profile().deviceRoot);
        return m_media.Drives().m_detectedDevices;
    }
};

TEST_F(DeviceDrives, OnlyDrivesWithTheDeviceRootAndAMediaFolderCount)
{
    EXPECT_TRUE(Detected().empty());
    // The root alone, or a root holding only other folders, is no device.
    fs::create_directories(DeviceFolder('E') + "SAVEDATA");
    EXPECT_TRUE(Detected().empty());
    // One empty video folder is enough; the folder is found whatever its case on disk.
    fs::create_directories(DeviceFolder('F') + "video");
    fs::create_directories(DeviceFolder('G') + "MUSIC");
    // The list follows the order of the drives, not the order in which the folders were made.
    EXPECT_EQ((std::vector<std::string>{DeviceFolder('F'), DeviceFolder('G')}), Detected());
    // E already had its root with SAVEDATA; the media folder alone turns it into a device, and it
    // takes its place at the front.
    fs::create_directories(DeviceFolder('E') + "PHOTO");
    EXPECT_EQ((std::vector<std::string>{DeviceFolder('E'), DeviceFolder('F'), DeviceFolder('G')}),
              Detected());
}

TEST_F(DeviceDrives, FreeSpaceTexts)
{
    struct Case
    {
        const char* name;
        std::uint64_t freeBytes;
        std::uint64_t totalBytes;
        const char* text;
        int used;
    };
    // KB and MB are cut to whole numbers, so 1024 bytes read as 1 KB and 0 MB. With 6 of 32 GiB
    // free, 26/32 is used, which is 81.25 percent and shows as 81. A total of zero counts as full
    // instead of being divided by, and an unknown total gives 99.
    const Case cases[] = {
        {"no device", 0, 0, "0 KB (0 MB)", 100},
        {"five megabytes", 5242880, 10485760, "5120 KB (5 MB)", 50},
        {"a card above 4 GiB", 6ull << 30, 32ull << 30, "6291456 KB (6144 MB)", 81},
        {"empty card", 8ull << 30, 8ull << 30, "8388608 KB (8192 MB)", 0},
        {"unknown total", 1024, TOTAL_BYTES_UNKNOWN, "1 KB (0 MB)", 99},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_media.SetFreeSpaceForTesting(c.freeBytes, c.totalBytes);
        EXPECT_EQ(c.text, m_media.FreeSpaceText());
        EXPECT_EQ(c.used, m_media.UsedShare());
    }
}

TEST_F(DeviceDrives, FreeSpaceQuery)
{
    MakeDevice('E');
    // The query takes a folder inside the drive, not just its root.
    ASSERT_TRUE(m_media.GetDriveFreeSpace(DeviceFolder('E') + "MUSIC/"));
    const auto space = platform::fs::GetDiskSpace(Card('E'));
    ASSERT_TRUE(space);
    // Only the total is compared with a second query, because other programs can change the free
    // space between the two.
    EXPECT_EQ(space->total, m_media.Drives().m_totalBytes);
    EXPECT_TRUE(m_host.messages.empty());

    // A failed query keeps the free count, marks the total unknown and names the drive; an empty path
    // shows nothing.
    m_media.SetFreeSpaceForTesting(77, m_media.Drives().m_totalBytes);
    m_media.GetDriveFreeSpace("/nonexistent-drive/x");
    EXPECT_EQ(77u, m_media.Drives().m_freeBytes);
    EXPECT_EQ(TOTAL_BYTES_UNKNOWN, m_media.Drives().m_totalBytes);
    ASSERT_EQ(1u, m_host.messages.size());
    EXPECT_EQ(Text(TextKey::PSPMemoryStickCalculationFailed) + " /nonexistent-drive/x", m_host.messages[0]);
    // A total of 5 is planted so that the change back to unknown can be seen for the empty path as
    // well.
    m_media.SetFreeSpaceForTesting(m_media.Drives().m_freeBytes, 5);
    m_media.GetDriveFreeSpace("");
    EXPECT_EQ(TOTAL_BYTES_UNKNOWN, m_media.Drives().m_totalBytes);
    EXPECT_EQ(1u, m_host.messages.size());
}

TEST_F(DeviceDrives, SpaceCheckCountsWholeKilobytes)
{
    // 10'740 bytes free are 10 whole KB, and file sizes are cut the same way. The 11'263 bytes of
    // fits.mp3 also count as 10 KB and pass, although they exceed the free bytes; 11 * 1024 bytes
    // count as 11 KB and do not.
    m_media.SetFreeSpaceForTesting(10 * 1024 + 500, m_media.Drives().m_totalBytes);
    Touch(m_dir / "fits.mp3", std::string(10 * 1024 + 1023, 'x'));
    Touch(m_dir / "too big.mp3", std::string(11 * 1024, 'x'));
    Touch(m_dir / "Folder" / "a.bin", std::string(6 * 1024, 'x'));
    Touch(m_dir / "Folder" / "b.bin", std::string(4 * 1024, 'x'));
    EXPECT_TRUE(m_media.CheckDeviceSpace((m_dir / "fits.mp3").string()));
    EXPECT_FALSE(m_media.CheckDeviceSpace((m_dir / "too big.mp3").string()));
    // A folder counts with the files in it: 6 + 4 KB fill the 10 KB exactly, and an exact fit is
    // accepted. One more KB in c.bin tips it over.
    EXPECT_TRUE(m_media.CheckDeviceSpace((m_dir / "Folder").string()));
    Touch(m_dir / "Folder" / "c.bin", std::string(1024, 'x'));
    EXPECT_FALSE(m_media.CheckDeviceSpace((m_dir / "Folder").string()));
    // Above 4 GiB of free space the counts do not wrap.
    m_media.SetFreeSpaceForTesting((4ull << 30) + 4096, m_media.Drives().m_totalBytes);
    // Cut to 32 bits, the free space would be just 4096 bytes, or 4 KB, and the 11 KB file would
    // be refused.
    EXPECT_TRUE(m_media.CheckDeviceSpace((m_dir / "too big.mp3").string()));
}

// The card of E with media, saves, and an outside folder that a link on the card points at.
class Format : public DeviceDrives
{
protected:
    void SetUp() override { MakeCard(); }

    // Builds the card from nothing, so a test can call it again after a format has changed the
    // card.
    void MakeCard()
    {
        fs::remove_all(Card('E'));
        // The outside folder needs its own removal, because deleting the card removes the links
        // and not what they point at.
        fs::remove_all(m_dir / "outside");
        fs::create_directories(Card('E'));
        MakeDevice('E');
        Touch(DeviceFolder('E') + "MUSIC/a.mp3");
        Touch(DeviceFolder('E') + "PHOTO/p.jpg");
        Touch(DeviceFolder('E') + "PHOTO/Trip/q.jpg");
        Touch(DeviceFolder('E') + "VIDEO/v.avi");
        Touch(Card('E') / "private/wii/title/RSBE/data.bin");
        Touch(m_dir / "outside" / "keep.mp3");
        // One link to a folder and one to a file: a deletion that followed either would reach
        // keep.mp3 outside the card.
        fs::create_directory_symlink(m_dir / "outside", DeviceFolder('E') + "MUSIC/Linked");
        fs::create_symlink(m_dir / "outside" / "keep.mp3", DeviceFolder('E') + "VIDEO/keep.mp3");
        // A read-only photo must not stop the folder from being emptied.
        fs::permissions(DeviceFolder('E') + "PHOTO/p.jpg", fs::perms::owner_read);
    }

    // Queues the card for the chooser and then the answers in the order of the questions: go on
    // with the format, then keep the saves. Yes to the second one preserves them.
    void RunFormat(bool keepSaves)
    {
        m_host.chosen.push_back(Card('E').string());
        m_host.answers = {true, keepSaves};
        m_media.OnFormatMemoryStick();
    }
};

TEST_F(Format, EmptiesTheMediaFoldersAndKeepsSavesWhenAsked)
{
    for (bool keep : {true, false})
    {
        SCOPED_TRACE(keep ? "keep saves" : "empty saves");
        MakeCard();
        m_host.questions.clear();
        // The working folder belongs to the whole process, so a format that left it changed would
        // break relative paths elsewhere.
        const fs::path workingFolder = fs::current_path();
        RunFormat(keep);
        EXPECT_EQ(workingFolder, fs::current_path());
        ASSERT_EQ(1u, m_host.chooseRequests.size());
        EXPECT_EQ(Text(TextKey::PSPFormatStick_Title), m_host.chooseRequests.back().caption);
        EXPECT_EQ(Text(TextKey::ManualFormatCheatSavesDrives), m_host.chooseRequests.back().message);
        // Only the removable drives E and F are offered; G is not among the choices.
        EXPECT_EQ(std::vector<std::string>({Card('E').string(), Card('F').string()}),
                  m_host.chooseRequests.back().choices);
        EXPECT_EQ((std::vector<std::string>{Text(TextKey::PSPFormatContinue),
                                            Text(TextKey::RemoveandRestoreWiiSaveData)}),
                  m_host.questions);
        // The media folders themselves stay, but empty: the photo subfolder Trip, the links and
        // the read-only file are gone.
        for (const char* folder : {"MUSIC", "PHOTO", "VIDEO"})
        {
            EXPECT_TRUE(fs::is_directory(DeviceFolder('E') + folder)) << folder;
            EXPECT_TRUE(fs::is_empty(DeviceFolder('E') + folder)) << folder;
        }
        EXPECT_EQ(keep, fs::exists(Card('E') / "private/wii/title/RSBE/data.bin"));
        // The save folder is there after either answer; No removes only what was in it.
        EXPECT_TRUE(fs::is_directory(Card('E') / "private/wii/title"));
        // Links were removed as links: what they pointed at is untouched.
        EXPECT_TRUE(fs::exists(m_dir / "outside" / "keep.mp3"));
        EXPECT_FALSE(m_host.progressOpen);
        EXPECT_FALSE(m_media.Drives().m_cardDialogOpen);
        // The formatted card ends up as the current device and in the detected list without a
        // separate poll by the test.
        EXPECT_EQ(DeviceFolder('E'), m_media.Drives().m_currentDevice.Folder());
        EXPECT_EQ(std::vector<std::string>{DeviceFolder('E')}, m_media.Drives().m_detectedDevices);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(m_host.messages.empty()) << m_host.messages.front();
        // The next round expects exactly one request again, so this one is dropped.
        m_host.chooseRequests.clear();
    }
}

TEST_F(Format, TellsWhatCouldNotBeEmptied)
{
    // Files of the music folder and of Album go, Album stays because it holds CD1.
    Touch(DeviceFolder('E') + "MUSIC/Album/b.mp3");
    // CD1 lies two levels below MUSIC. Emptying reaches the files directly in Album but not those
    // in CD1, so Album cannot be removed.
    Touch(DeviceFolder('E') + "MUSIC/Album/CD1/x.mp3");
    RunFormat(true);
    EXPECT_TRUE(fs::exists(DeviceFolder('E') + "MUSIC/Album/CD1/x.mp3"));
    EXPECT_FALSE(fs::exists(DeviceFolder('E') + "MUSIC/Album/b.mp3"));
    ASSERT_EQ(1u, m_host.messages.size());
    // The message names the media folder that is not empty, not the subfolder that caused it.
    EXPECT_EQ(Text(TextKey::PSPFailedToDeleteFolder) + " " + DeviceFolder('E') + "MUSIC", m_host.messages[0]);
    // The trouble in MUSIC does not keep the later folders from being emptied.
    EXPECT_TRUE(fs::is_empty(DeviceFolder('E') + "VIDEO"));
}

TEST_F(Format, AsksAboutSavesOnlyWhenTheSaveFolderExists)
{
    struct Case
    {
        const char* name;
        bool titleFolder;
        bool withSaves;
        size_t questions;
    };
    // One question is the go-ahead alone; the second, about the saves, comes as soon as the title
    // folder exists, even when it is empty.
    const Case cases[] = {
        {"no save folder", false, false, 1},
        {"empty save folder", true, false, 2},
        {"saves", true, true, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp has put saves on the card, so each case starts by removing them.
        fs::remove_all(Card('E') / "private");
        if (c.titleFolder)
            fs::create_directories(Card('E') / "private/wii/title");
        if (c.withSaves)
            Touch(Card('E') / "private/wii/title/RSBE/data.bin");
        m_host.questions.clear();
        m_host.chosen.push_back(Card('E').string());
        // The second answer is No, so existing saves are removed; without a title folder it is not
        // asked for.
        m_host.answers = {true, false};
        m_media.OnFormatMemoryStick();
        EXPECT_EQ(c.questions, m_host.questions.size());
        // The format makes the save folder where it was missing and puts it back where it was
        // emptied.
        EXPECT_TRUE(fs::is_directory(Card('E') / "private/wii/title"));
        EXPECT_FALSE(fs::exists(Card('E') / "private/wii/title/RSBE"));
    }
}

TEST_F(Format, MakesTheLayoutOnACardWithoutTheDeviceRoot)
{
    m_host.chosen.push_back(Card('F').string());
    // F has no save folder, so the go-ahead is the only question that needs an answer.
    m_host.answers = {true};
    m_media.OnFormatMemoryStick();
    for (const char* folder : {"MUSIC", "PHOTO", "VIDEO"})
        EXPECT_TRUE(fs::is_directory(DeviceFolder('F') + folder)) << folder;
    EXPECT_TRUE(fs::is_directory(Card('F') / "private/wii/title"));
    // E is a device already through SetUp and comes first, so the newly made F must be the last
    // entry.
    EXPECT_EQ(DeviceFolder('F'), m_media.Drives().m_detectedDevices.back());
}

TEST_F(Format, CancelStillRefreshesTheListAndClearsTheDialogFlag)
{
    for (bool atQuestion : {false, true})
    {
        SCOPED_TRACE(atQuestion ? "No at the question" : "Cancel in the chooser");
        // The counter keeps growing over both rounds, so it is compared with its value before the
        // call and not with a fixed number.
        const int refreshesBefore = m_host.rowsChanged[1];
        // With no card queued, the chooser acts as if Cancel was pressed.
        if (atQuestion)
            m_host.chosen.push_back(Card('E').string());
        m_host.answers = {false};
        m_media.OnFormatMemoryStick();
        EXPECT_GT(m_host.rowsChanged[1], refreshesBefore);
        EXPECT_FALSE(m_media.Drives().m_cardDialogOpen);
        EXPECT_TRUE(fs::exists(DeviceFolder('E') + "MUSIC/a.mp3"));
    }
}

TEST_F(Format, NoRemovableDrive)
{
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('G'), platform::fs::DriveKind::Fixed}});
    m_media.OnFormatMemoryStick();
    // The notice is all that happens: no chooser opens and, unlike after a cancelled format, the
    // list is not refreshed.
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoMemoryStickConnected)}, m_host.messages);
    EXPECT_TRUE(m_host.chooseRequests.empty());
    EXPECT_EQ(0, m_host.rowsChanged[1]);
    EXPECT_FALSE(m_media.Drives().m_cardDialogOpen);
}

TEST_F(Format, AFolderThatCannotBeMadeStopsTheFormat)
{
    // A file stands where the video folder belongs.
    fs::remove_all(DeviceFolder('E') + "VIDEO");
    // The folder cannot be created while a file holds its name, so making the layout fails.
    Touch(DeviceFolder('E') + "VIDEO", "not a folder");
    RunFormat(true);
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::FailedToCreateFolder)}, m_host.messages);
    // The progress display must close on this early way out too, or it would stay open over a
    // format that has ended.
    EXPECT_FALSE(m_host.progressOpen);
    EXPECT_TRUE(fs::exists(Card('E') / "private/wii/title/RSBE/data.bin"));
}

class PrepareOffer : public DeviceDrives
{
protected:
    // Stands for one beat of the device timer: it looks for devices, chooses the current one and
    // may offer to prepare a card.
    bool Tick() { return m_media.OnDeviceTimer(); }
};

TEST_F(PrepareOffer, PreparesTheChosenCardAfterTheSameSavesQuestion)
{
    Touch(Card('E') / "private/wii/title/RSBE/data.bin");
    // The offer lists drives with a closing slash, unlike the format command's chooser, so the
    // chosen text carries one too.
    m_host.chosen.push_back(Card('E').string() + "/");
    // The first Yes accepts the preparation, the second keeps the saves.
    m_host.answers = {true, true};
    EXPECT_TRUE(Tick());
    ASSERT_EQ(1u, m_host.chooseRequests.size());
    const auto& request = m_host.chooseRequests[0];
    EXPECT_EQ(Text(TextKey::PSPFormatStick_Title), request.caption);
    EXPECT_EQ(Text(TextKey::PSPFormatStick_FormatMessage), request.message);
    EXPECT_EQ(Text(TextKey::PSPFormatStick_OKCaption), request.okText);
    EXPECT_EQ(Text(TextKey::PSPFormatStick_CancelCaption), request.cancelText);
    EXPECT_EQ((std::vector<std::string>{Card('E').string() + "/", Card('F').string() + "/"}),
              request.choices);
    EXPECT_EQ((std::vector<std::string>{Text(TextKey::PSPFormatAutoDetect),
                                        Text(TextKey::RemoveandRestoreWiiSaveData)}),
              m_host.questions);
    // Preparing builds the media folders around the saves that were kept.
    EXPECT_TRUE(fs::exists(Card('E') / "private/wii/title/RSBE/data.bin"));
    EXPECT_TRUE(fs::is_directory(DeviceFolder('E') + "VIDEO"));
    EXPECT_EQ(DeviceFolder('E'), m_media.Drives().m_currentDevice.Folder());
    EXPECT_FALSE(m_media.Drives().m_prepareOfferOpen);
    EXPECT_FALSE(m_media.Drives().m_cardDialogOpen);
    // The card is a device now: no further offer.
    Tick();
    EXPECT_EQ(1u, m_host.chooseRequests.size());
}

TEST_F(PrepareOffer, DeclinedOfferStopsOnlyFurtherOffers)
{
    for (bool cancelInChooser : {true, false})
    {
        SCOPED_TRACE(cancelInChooser ? "Cancel" : "OK, then No");
        // A declined offer holds back later ones. The reset gives the second round an offer of its
        // own.
        m_media.SetPrepareOfferOpenForTesting(false);
        m_host.chooseRequests.clear();
        if (!cancelInChooser)
            m_host.chosen.push_back(Card('E').string() + "/");
        m_host.answers = {false};
        EXPECT_TRUE(Tick());
        EXPECT_EQ(1u, m_host.chooseRequests.size());
        // Neither way of declining writes to the card.
        EXPECT_FALSE(fs::exists(DeviceFolder('E')));
        EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoMemoryStickFormatted)},
                  RowTexts(ListKind::Device));
        // Later ticks offer nothing, yet still choose the device once one appears.
        EXPECT_TRUE(Tick());
        EXPECT_EQ(1u, m_host.chooseRequests.size());
        MakeDevice('F');
        EXPECT_TRUE(Tick());
        EXPECT_EQ(DeviceFolder('F'), m_media.Drives().m_currentDevice.Folder());
        fs::remove_all(DeviceFolder('F'));
        // This tick lets the removed device drop out before the next round starts.
        Tick();
    }
}

TEST_F(PrepareOffer, CandidatesAreReadableRemovableDrivesWithoutADevice)
{
    struct Case
    {
        const char* name;
        std::vector<platform::fs::DriveRoot> drives;
        std::vector<std::string> candidates;
    };
    MakeDevice('F');
    // A candidate needs a removable drive that can be read and holds no device yet. F was prepared
    // above, G is fixed, and the path "gone" was never created, which leaves only E.
    const Case cases[] = {
        {"no removable drive", {{Card('G'), platform::fs::DriveKind::Fixed}}, {}},
        {"a removable card without the root",
         {{Card('E'), platform::fs::DriveKind::Removable}, {Card('G'), platform::fs::DriveKind::Fixed}},
         {Card('E').string() + "/"}},
        {"a prepared card is no candidate", {{Card('F'), platform::fs::DriveKind::Removable}}, {}},
        {"an unreadable volume is no candidate",
         {{m_dir / "gone", platform::fs::DriveKind::Removable},
          {Card('E'), platform::fs::DriveKind::Removable}},
         {Card('E').string() + "/"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        platform::fs::SetDriveRoots(c.drives);
        // Clearing the list first keeps a candidate of the previous case from passing as a result
        // of this one.
        m_media.SetPrepareCandidatesForTesting({});
        // The result says whether there are candidates; the list itself holds their drive roots
        // with a closing slash.
        EXPECT_EQ(!c.candidates.empty(), m_media.FindUnpreparedCards());
        EXPECT_EQ(c.candidates, m_media.Drives().m_prepareCandidates);
    }
}

TEST_F(PrepareOffer, NoRemovableDriveMeansNoOfferAndTheNotConnectedNotice)
{
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('G'), platform::fs::DriveKind::Fixed}});
    Tick();
    EXPECT_TRUE(m_host.chooseRequests.empty());
    // With no removable drive at all the row says that nothing is connected, not that a card is
    // unformatted, as after a declined offer.
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoMemoryStickConnected)}, RowTexts(ListKind::Device));
    EXPECT_EQ(IMAGE_NOTICE, m_media.Device().m_rows[0].image);
    EXPECT_EQ("0 KB (0 MB)", m_media.FreeSpaceText());
}

TEST_F(PrepareOffer, TheLowerDriveBecomesCurrentAndTheOtherFollowsItsRemoval)
{
    MakeDevice('E');
    MakeDevice('F');
    Tick();
    EXPECT_EQ(DeviceFolder('E'), m_media.Drives().m_currentDevice.Folder());
    EXPECT_GT(m_media.Drives().m_totalBytes, 0u);
    // A view path of the same drive keeps the device current.
    m_media.SetDeviceView(Text(TextKey::PSPSaveData));
    // The current folder now lies in the saves view and no longer equals the detected device
    // folder. Only a comparison by drive recognises it as the same device.
    m_media.SetCurrentDeviceForTesting(Card('E').string() + "/private/Wii/title/");
    Tick();
    EXPECT_EQ(Card('E').string() + "/private/Wii/title/", m_media.Drives().m_currentDevice.Folder());
    fs::remove_all(DeviceFolder('E'));
    Tick();
    // The new device is read in the view shown before, and then the view is given up.
    EXPECT_EQ(Card('F').string() + "/private/Wii/title/", m_media.Drives().m_currentDevice.Folder());
    EXPECT_EQ("", m_media.Device().m_deviceView);
    // The view is empty by now, yet another tick must not move the current folder back to the
    // device folder of F.
    Tick();
    EXPECT_EQ(Card('F').string() + "/private/Wii/title/", m_media.Drives().m_currentDevice.Folder());
}

TEST_F(PrepareOffer, AStoredDeviceReadBeforeItsCardIsMountedStaysCurrentOnceMounted)
{
    MakeDevice('E');
    MakeDevice('F');
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('E'), platform::fs::DriveKind::Removable}});
    // As read from the settings at start, before the card in F is mounted: no drive yet.
    m_media.SetCurrentDeviceForTesting(DeviceFolder('F'));
    // The folder of F exists on disk, but no registered drive contains it, so its drive stays
    // unset.
    EXPECT_FALSE(m_media.Drives().m_currentDevice.Drive());

    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{
        {Card('E'), platform::fs::DriveKind::Removable}, {Card('F'), platform::fs::DriveKind::Removable}});
    // The tick must look up the drive again before it compares devices. Otherwise the stored
    // folder would seem to have no card, and E, the lower drive, would replace it.
    Tick();
    EXPECT_EQ(DeviceFolder('F'), m_media.Drives().m_currentDevice.Folder());
    EXPECT_EQ(Card('F').string() + "/", m_media.Drives().m_currentDevice.Drive());

    // Its card unmounted, the device gives way to the other card and takes that card's drive.
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('E'), platform::fs::DriveKind::Removable}});
    Tick();
    EXPECT_EQ(DeviceFolder('E'), m_media.Drives().m_currentDevice.Folder());
    EXPECT_EQ(Card('E').string() + "/", m_media.Drives().m_currentDevice.Drive());
}

TEST_F(DeviceDrives, TheCardLocationKeepsTheDriveOfItsFolder)
{
    struct Case
    {
        const char* name;
        std::string folder;
        std::optional<std::string> drive;
    };
    // The drive is the registered root that contains the folder, written with a closing slash; a
    // root given as the folder is its own drive. An empty folder or one outside the registered
    // drives has none.
    const Case cases[] = {
        {"no card", "", std::nullopt},
        {"the device folder", DeviceFolder('E'), Card('E').string() + "/"},
        {"a view folder deep on the card", Card('F').string() + "/private/Wii/title/",
         Card('F').string() + "/"},
        {"the drive root itself", Card('G').string() + "/", Card('G').string() + "/"},
        {"outside every drive", (m_dir / "elsewhere/WiiGaldric/").string(), std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting on E gives the location a drive to lose, so the cases that expect none show
        // that Set drops the old one.
        CardLocation location(Card('E').string() + "/");
        location.Set(c.folder);
        EXPECT_EQ(c.folder, location.Folder());
        EXPECT_EQ(c.folder.empty(), location.Empty());
        EXPECT_EQ(c.drive, location.Drive());
        location.Clear();
        EXPECT_TRUE(location.Empty());
        EXPECT_FALSE(location.Drive());
    }

    // The drive is kept as found until it is looked up again.
    CardLocation location(DeviceFolder('E'));
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('G'), platform::fs::DriveKind::Fixed}});
    EXPECT_EQ(Card('E').string() + "/", location.Drive());
    // The fresh lookup fails because E is no longer registered. It clears the drive but leaves the
    // folder, so a later lookup can still find the card.
    EXPECT_FALSE(location.FindDriveAgain());
    EXPECT_FALSE(location.Drive());
    EXPECT_EQ(DeviceFolder('E'), location.Folder());
}

TEST_F(PrepareOffer, NothingWhileAFormatShowsItsDialogs)
{
    // Stands for a format waiting in one of its dialogs, when the timer can still fire.
    m_media.SetCardDialogOpenForTesting(true);
    MakeDevice('E');
    EXPECT_FALSE(Tick());
    EXPECT_TRUE(m_host.chooseRequests.empty());
    EXPECT_EQ("", m_media.Drives().m_currentDevice.Folder());
    // The tick still updates the detected list but chooses no current device, so the card being
    // formatted is not switched underneath the dialogs.
    EXPECT_EQ(std::vector<std::string>{DeviceFolder('E')}, m_media.Drives().m_detectedDevices);
}

} // namespace
