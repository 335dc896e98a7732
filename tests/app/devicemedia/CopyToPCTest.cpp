/*
 * Tests CopyToPC, which takes the selected rows of a card's view into the library's groups: saves
 * are packed into .QDW containers, media files are copied, and a card folder becomes a group of
 * its own. The tests work on real files and share one sequence: prepare card and library, show a
 * view and refresh the device list, show the library, set the selections and the scripted answers,
 * call the copy, then compare files, messages and questions. Selections hold row numbers, so they
 * are set after the lists are built. Most tests run a table of cases on one fixture, so each pass
 * first resets whatever an earlier pass could have left behind.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "app/devicemedia/SfiFile.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Com.h"
#include "platform/xml/Document.h"
#include "tests/app/devicemedia/CopyFixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::CopyTest;
using devicemediatest::Touch;
using testsupport::ReadFile;
using testsupport::WriteFile;
using TextList = std::vector<std::string>;

class CopyToPCTest : public CopyTest
{
protected:
    // The second argument is the group's type, which decides what a copy may put there: Tunes
    // takes songs and refuses both a save and a picture in the tests below.
    CopyToPCTest()
    {
        UseCard();
        MakeGroup("Games", Text(TextKey::PSPSaveData));
        MakeGroup("Tunes", Text(TextKey::PSPMusic));
        MakeGroup("Snaps", Text(TextKey::PSPPhoto));
    }

    // Only builds the path and creates nothing. The last part also names the container: the save
    // in folder RSBE is packed as RSBE.QDW.
    fs::path SaveFolder(const char* code) const { return Card('E') / "private/Wii/title" / code; }

    // A card save with a known game title.
    void MakeCardSave(const char* code, const char* title = "Some Game")
    {
        // The zero-length file is there on purpose: the tests expect a container without
        // empty.bin, and a move must still count that container as holding the whole save.
        MakeWiiSave(SaveFolder(code), {{"banner.bin", 2000}, {"data.bin", 50000}, {"empty.bin", 0}});
        // The title goes into the attribute unescaped, so it must not contain quotes, ampersands
        // or angle brackets. It is also the text by which the tests find the save's device row.
        WriteFile(SaveFolder(code) / "_qdpinfo.dat",
                  std::string("<info title=\"") + title + "\" name=\"N\" description=\"D\"/>");
    }

    // Replaces the whole library selection with this one row. The tests call it after ShowLibrary,
    // when the group has a row to find.
    void SelectGroup(const std::string& group) { m_host.pcSelection = {PcRow(group)}; }
};

TEST_F(CopyToPCTest, SaveFoldersArePackedIntoTheGroupAndMovedOnlyWhenThePackHoldsThem)
{
    enum class Before
    {
        Nothing,
        EarlierPack, // a container of this very save, made before
        Folder,      // a folder where the container would go, so the pack fails
    };
    struct Case
    {
        const char* name;
        bool move;
        const char* group;
        Before before;
        std::vector<bool> answers;
        // Covers the card's folder as well as data.bin in it; a move that goes through removes
        // both.
        bool saveStays;
        // True when the container must hold the card's files as they were at the call. False
        // covers a declined, a refused and a failed pack.
        bool packedNow;
    };
    // The save may leave the card only in the two cases that move and also pack. The other moves
    // stop at different points: the replace question, the type of the group, and the pack itself.
    const Case cases[] = {
        {"copy", false, "Games", Before::Nothing, {}, true, true},
        {"move", true, "Games", Before::Nothing, {}, false, true},
        {"move over an earlier container, answered Yes",
         true,
         "Games",
         Before::EarlierPack,
         {true},
         false,
         true},
        {"move declined at the replace question", true, "Games", Before::EarlierPack, {false}, true, false},
        {"move into a group of another type", true, "Tunes", Before::Nothing, {}, true, false},
        {"move whose pack fails", true, "Games", Before::Folder, {true}, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // remove_all copes with each state a former case can leave here: a container file, a
        // folder of the same name, or nothing.
        fs::remove_all(Saves() / c.group / "RSBE.QDW");
        fs::remove_all(SaveFolder("RSBE"));
        MakeCardSave("RSBE");
        const fs::path container = Saves() / c.group / "RSBE.QDW";
        std::string earlier;
        if (c.before == Before::Folder)
            fs::create_directories(container);
        if (c.before == Before::EarlierPack)
        {
            // The pack has to come before data.bin is rewritten. The container then holds 50000
            // bytes of it while the card has the 12 bytes of "played since", so the size alone
            // tells an old pack from a new one.
            PackSave(SaveFolder("RSBE"), Saves() / c.group);
            earlier = ReadFile(container);
            // The save was played since: the card's copy is newer than the container.
            WriteFile(SaveFolder("RSBE") / "data.bin", "played since");
        }
        ShowView(TextKey::PSPSaveData);
        m_media.RefreshDeviceList(false);
        ShowLibrary();
        SelectGroup(c.group);
        m_host.deviceSelection = {DeviceRow("Some Game")};
        // The list is replaced for each case, so an answer nobody asked for cannot serve the next
        // case's question.
        m_host.answers = {c.answers.begin(), c.answers.end()};
        m_host.messages.clear();
        // Taken before the call, since a move deletes the file. It is 50000 for a fresh save and
        // 12 after the rewrite, and the container's entry is compared with it below.
        const std::uintmax_t cardSize = fs::file_size(SaveFolder("RSBE") / "data.bin");
        m_copy.CopyToPC(false, c.move, -1);

        // Checking the file and the folder separately also catches a half-done delete, such as a
        // folder left behind without its files.
        EXPECT_EQ(fs::exists(SaveFolder("RSBE") / "data.bin"), c.saveStays);
        EXPECT_EQ(fs::exists(SaveFolder("RSBE")), c.saveStays);
        if (c.packedNow)
        {
            EXPECT_EQ(ContainerFiles(container), (TextList{"_qdpinfo.dat", "banner.bin", "data.bin"}));
            // The container holds the card's save as it is now, not an earlier pack of it.
            EXPECT_EQ(ContainerFileSize(container, "data.bin"), std::to_string(cardSize))
                << "a save is deleted only after this call packed it";
        }
        // After a No, the earlier container must be the same byte for byte, so declining may not
        // even rewrite it.
        if (c.before == Before::EarlierPack && !c.packedNow)
        {
            EXPECT_EQ(ReadFile(container), earlier);
        }
        if (c.before == Before::Folder)
        {
            // Asserted rather than expected because the next line reads element 0. rfind with
            // position 0 can match only at the start, so this is a "starts with" test and the rest
            // of the message is left open.
            ASSERT_EQ(m_host.messages.size(), 1u);
            EXPECT_EQ(m_host.messages[0].rfind(" " + Text(TextKey::PSPErrorNo), 0), 0u);
        }
    }
}

// The Wii save class with a pack that reports success and writes nothing; its other methods are the real
// class's.
class SilentPackWii final : public platform::com::Object<IWII, ISaveInfoAttributes>
{
public:
    using HRESULT = platform::com::HRESULT;
    // Static because the factory creates SilentPackWii objects itself and offers no way to hand
    // them the real one. It must be set before any forwarding method runs; SilentPackRegistration
    // sets and clears it.
    static inline platform::com::ComPtr<IWII> s_real;

    // Success is reported both ways, by the error code and by the return value, while the paths
    // are ignored. A container already at the target therefore stays exactly as it was.
    HRESULT CreateSave(const std::string&, const std::string&, int32_t, int32_t, int32_t* errorCode) override
    {
        *errorCode = 0;
        return platform::com::S_OK;
    }
    HRESULT RestoreSave(const std::string& file, const std::string& folder, int32_t overwrite,
                        int32_t createFolder, int32_t* errorCode) override
    {
        return s_real->RestoreSave(file, folder, overwrite, createFolder, errorCode);
    }
    // Reading is passed on to the real class, so what the caller learns about a container is true
    // and only the pack's report is false.
    HRESULT GetSaveInfo(const std::string& file, std::string* xml, int32_t* errorCode) override
    {
        return s_real->GetSaveInfo(file, xml, errorCode);
    }
    // This method belongs to a second interface, while s_real is held as IWII, so the real object
    // is asked for that interface first. It has to implement both.
    HRESULT GetSaveInfoAttributes(const std::string& file, SaveInfoAttributes* attributes,
                                  int32_t* errorCode) override
    {
        platform::com::ComPtr<ISaveInfoAttributes> real;
        s_real.As(real);
        return real->GetSaveInfoAttributes(file, attributes, errorCode);
    }
    HRESULT UpdateSaveInfo(const std::string& file, const std::string& xml, int32_t* errorCode) override
    {
        return s_real->UpdateSaveInfo(file, xml, errorCode);
    }
    HRESULT CreateXMLInfo(const std::string& folder, std::string* xml, int32_t* errorCode) override
    {
        return s_real->CreateXMLInfo(folder, xml, errorCode);
    }
};

// While it lives, the Wii save class is SilentPackWii.
class SilentPackRegistration final
{
public:
    // The real object must be created before the replacement is registered. In the other order
    // CreateInstance would return a SilentPackWii, and the forwarding methods would end up calling
    // themselves.
    SilentPackRegistration()
    {
        EXPECT_EQ(platform::com::CreateInstance(CLSID_WII, SilentPackWii::s_real), platform::com::S_OK);
        const platform::com::ClassInfo info{CLSID_WII,
                                            "silent pack",
                                            "",
                                            "",
                                            platform::com::ThreadingModel::Apartment,
                                            &platform::com::CreateObject<SilentPackWii>};
        m_factory = platform::com::ClassFactory::Make(info.create);
        // The cookie identifies this registration and is what the destructor needs to take it
        // back.
        EXPECT_EQ(platform::com::RegisterClassObject(info, m_factory.Get(), &m_cookie), platform::com::S_OK);
    }
    // Revoking comes first, so no new SilentPackWii can be created once s_real is empty. Clearing
    // the static here also releases the real object while m_com still exists, because members are
    // destroyed after this body.
    ~SilentPackRegistration()
    {
        platform::com::RevokeClassObject(m_cookie);
        SilentPackWii::s_real = nullptr;
    }
    // A copy would revoke the same cookie a second time and clear s_real while the other object
    // still relies on it.
    SilentPackRegistration(const SilentPackRegistration&) = delete;
    SilentPackRegistration& operator=(const SilentPackRegistration&) = delete;

private:
    // Must stay the first member: it is then initialised before the constructor body creates
    // objects, and destroyed after m_factory has let go of its factory.
    platform::com::InitScope m_com;
    platform::com::ComPtr<platform::com::IClassFactory> m_factory;
    uint32_t m_cookie = 0;
};

// Each guard of a move holds on its own: the pack's result, the container's stamp (this call wrote it) and
// its content (it holds the card's files as they are). Each case trips one of them alone, and the save
// stays on the card.
TEST_F(CopyToPCTest, AMoveDeletesTheSaveOnlyWhenThePackSucceededAndItsContainerHoldsTheSave)
{
    struct Case
    {
        const char* name;
        bool earlierPack;               // a container of the save is in the group already
        bool playedSince;               // and the card's save changed after it
        std::vector<bool> answers;      // to the replace question
        bool packedWhileAsked;          // someone packs the save into the group while the question is open
        bool silentPack;                // the pack reports success and writes nothing
        std::optional<size_t> iconSize; // an ICON0.PNG, which a pack replaces with its own picture
    };
    // In the first case the pack made during the question is new and matches the card, so only the
    // No protects the save. In the second, success is reported and the content matches, so only
    // the old stamp does. In the third, the pack really succeeds and is new, but the 1234-byte
    // icon on the card differs from the one in the container.
    const Case cases[] = {
        {"pack refused, a container written meanwhile", true, true, {false}, true, false, {}},
        {"pack reports success, the container is the earlier one", true, false, {true}, false, true, {}},
        {"pack succeeds, its container holds another icon", false, false, {}, false, false, 1234},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(Saves() / "Games/RSBE.QDW");
        fs::remove_all(SaveFolder("RSBE"));
        MakeCardSave("RSBE");
        if (c.iconSize)
            WriteFile(SaveFolder("RSBE") / "ICON0.PNG", devicemediatest::Bytes(*c.iconSize));
        const fs::path container = Saves() / "Games/RSBE.QDW";
        if (c.earlierPack)
            PackSave(SaveFolder("RSBE"), Saves() / "Games");
        // Follows the earlier pack, so that container is out of date: 50000 bytes of data.bin
        // against 12 on the card. Only the pack made during the question brings the two together
        // again.
        if (c.playedSince)
            WriteFile(SaveFolder("RSBE") / "data.bin", "played since");
        const std::string earlier = c.earlierPack ? ReadFile(container) : std::string();
        // Simulates a second writer. It packs the card's current save, so the container it leaves
        // would pass for the result of this call if the refused pack were overlooked.
        m_host.onAsk = [&](const std::string&)
        {
            if (c.packedWhileAsked)
                PackSave(SaveFolder("RSBE"), Saves() / "Games");
        };
        ShowView(TextKey::PSPSaveData);
        m_media.RefreshDeviceList(false);
        ShowLibrary();
        SelectGroup("Games");
        m_host.deviceSelection = {DeviceRow("Some Game")};
        m_host.answers = {c.answers.begin(), c.answers.end()};
        // The state of the card before the call. Names and data are compared afterwards, so a
        // partly deleted save fails as well as a missing one.
        const TextList cardFiles = Names(SaveFolder("RSBE"));
        const std::string cardData = ReadFile(SaveFolder("RSBE") / "data.bin");
        {
            // The block limits the replacement to the one call: PackSave above needs the real
            // class, and the container is inspected below with the real class back in place. The
            // optional allows building the non-copyable object in place, and only for the case
            // that wants it.
            std::optional<SilentPackRegistration> silent;
            if (c.silentPack)
                silent.emplace();
            m_copy.CopyToPC(false, true, -1);
        }
        // The lambda refers to this test's local cases, while m_host belongs to the fixture and
        // outlives them.
        m_host.onAsk = nullptr;

        // The guards a case does not trip would let the move through: the container holds the card's data
        // as it is now (but for the icon of the last case).
        ASSERT_TRUE(fs::exists(container));
        if (!c.iconSize)
        {
            // Expects 12 in the first case, which also proves that the pack during the question
            // took place, and 50000 in the second.
            EXPECT_EQ(ContainerFileSize(container, "data.bin"), std::to_string(cardData.size()));
        }
        else
        {
            EXPECT_NE(ContainerFileSize(container, "ICON0.PNG"), std::to_string(*c.iconSize));
        }
        if (c.silentPack)
        {
            // Shows that the silent pack wrote nothing. Comparing inside EXPECT_TRUE keeps a
            // failure from printing two whole containers.
            EXPECT_TRUE(ReadFile(container) == earlier);
        }
        EXPECT_EQ(Names(SaveFolder("RSBE")), cardFiles) << "the save stays on the card";
        EXPECT_EQ(ReadFile(SaveFolder("RSBE") / "data.bin"), cardData);
    }
}

// A save without an info file is listed under a default title, and the copy first asks whether to
// name it. Whatever the answer, the save is packed and an info file with the resulting title is on
// the card afterwards.
TEST_F(CopyToPCTest, AnUnknownSaveMayBeNamedBeforeItIsPacked)
{
    struct Case
    {
        const char* name;
        bool agree;
        // What the name dialog returns; nullopt stands for a cancelled dialog.
        std::optional<std::string> typed;
        std::string title; // in the card's info file afterwards
    };
    // The first title contains characters that XML reserves, so it survives only if it is escaped
    // on writing. A name that differs from the old one only in letter case does not count as a
    // change, and the old spelling stays.
    const Case cases[] = {
        {"named", true, "Zelda & \"Friends\" <1>", "Zelda & \"Friends\" <1>"},
        {"named beyond one code page", true, "ゼルダ Pokémon", "ゼルダ Pokémon"},
        {"name dialog cancelled", true, std::nullopt, "Unknown Wii Game1"},
        {"the same name in other letter case", true, "UNKNOWN WII GAME1", "Unknown Wii Game1"},
        {"declined", false, "Never", "Unknown Wii Game1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(SaveFolder("ABCD"));
        fs::remove_all(Saves() / "Games/ABCD.QDW");
        // Only data.bin is created, with no _qdpinfo.dat, which is what makes the save unknown.
        MakeWiiSave(SaveFolder("ABCD"), {{"data.bin", 1000}});
        ShowView(TextKey::PSPSaveData);
        m_media.RefreshDeviceList(false);
        ShowLibrary();
        SelectGroup("Games");
        m_host.deviceSelection = {0};
        m_host.answers = {c.agree};
        m_host.questions.clear();
        // Set in the declined case too: had the dialog been used after a No, the title would
        // become "Never" and the check below would fail.
        m_copyHost.typedName = c.typed;
        m_copy.CopyToPC(false, false, -1);
        ASSERT_FALSE(m_host.questions.empty());
        EXPECT_EQ(m_host.questions[0], "\"Unknown Wii Game1\" " + Text(TextKey::RenameDefaultWiiFile));
        platform::xml::Document info;
        ASSERT_TRUE(info.Load(SaveFolder("ABCD") / "_qdpinfo.dat"));
        // The "?" stands in for a missing attribute, so that case fails as a plain mismatch with
        // the expected title.
        EXPECT_EQ(info.SelectSingleNode("/info").GetAttribute("title").value_or("?"), c.title);
        EXPECT_TRUE(fs::exists(Saves() / "Games/ABCD.QDW"));
    }
}

TEST_F(CopyToPCTest, MediaFilesGoIntoAGroupThatTakesThem)
{
    // The card's files are made once for all cases, so a case that moves one has to put it back at
    // the end of its pass.
    Touch(View("MUSIC") + "song.mp3", "song");
    Touch(View("MUSIC") + "Album/track.mp3", "track");
    Touch(View("PHOTO") + "pic.jpg", "pic");
    struct Case
    {
        const char* name;
        TextKey view;
        const char* row;
        bool openAlbum;
        const char* group;
        bool move;
        // nullptr means the group must hold nothing but its own .sfi file afterwards.
        const char* arrived; // in the group, or none
        std::vector<TextKey> messages;
    };
    const Case cases[] = {
        {"a song into a music group", TextKey::PSPMusic, "song.mp3", false, "Tunes", false, "song.mp3", {}},
        {"a song inside an open card folder",
         TextKey::PSPMusic,
         "track.mp3",
         true,
         "Tunes",
         false,
         "track.mp3",
         {}},
        {"a picture refused by a music group",
         TextKey::PSPPhoto,
         "pic.jpg",
         false,
         "Tunes",
         false,
         nullptr,
         {TextKey::PSPSaveIsNotCompatibleFolder}},
        {"a song moved", TextKey::PSPMusic, "song.mp3", false, "Tunes", true, "song.mp3", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes what a former case copied in but keeps the .sfi file, which records the group's
        // type. Without it the group could no longer be told to be one for music.
        for (const auto& e : fs::directory_iterator(Saves() / "Tunes"))
            if (e.path().extension() != ".sfi")
                fs::remove(e.path());
        ShowView(c.view);
        m_media.RefreshDeviceList(false);
        if (c.openAlbum)
        {
            // A file inside a card folder can be selected only once the folder is open, so the
            // rows are cleared and built again to give track.mp3 a row.
            m_media.ToggleDeviceFolder("Album");
            m_media.ClearRows(ListKind::Device);
            m_media.BuildDeviceTree(false);
        }
        ShowLibrary();
        SelectGroup(c.group);
        m_host.deviceSelection = {DeviceRow(c.row)};
        m_host.messages.clear();
        const fs::path source = c.openAlbum
                                    ? fs::path(View("MUSIC")) / "Album" / c.row
                                    : fs::path(View(c.view == TextKey::PSPMusic ? "MUSIC" : "PHOTO")) / c.row;
        // Read before the call, because after a move the source is gone and there would be nothing
        // to compare the arrived file with.
        const std::string before = ReadFile(source);
        m_copy.CopyToPC(false, c.move, -1);
        if (c.arrived)
            EXPECT_EQ(ReadFile(Saves() / c.group / c.arrived), before);
        else
            EXPECT_EQ(Names(Saves() / c.group), TextList{std::string(c.group) + ".sfi"});
        // The source disappears exactly when the case moves it. The refused picture is a copy, so
        // it stays as well.
        EXPECT_EQ(fs::exists(source), !c.move);
        ASSERT_EQ(m_host.messages.size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_EQ(m_host.messages[i], Text(c.messages[i]));
        if (c.move)
            Touch(source, before);
    }
}

// A single file, unlike a card folder, needs a selected group to go to. Without one it is skipped
// and the message ends with its full path, yet the call returns true; false is what an empty
// selection gives.
TEST_F(CopyToPCTest, AFileWithoutATargetGroupIsSkippedWithItsPath)
{
    Touch(View("MUSIC") + "song.mp3");
    ShowView(TextKey::PSPMusic);
    m_media.RefreshDeviceList(false);
    ShowLibrary();
    m_host.pcSelection.clear();
    m_host.deviceSelection = {DeviceRow("song.mp3")};
    EXPECT_TRUE(m_copy.CopyToPC(false, false, -1));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPSelectADestinationFolder) + " " +
                                        Text(TextKey::PSPTryAgain) + " " + View("MUSIC") + "song.mp3"});
}

// The notice row is a row of the list but no file, so selecting it alone has to end like selecting
// nothing: false and one message.
TEST_F(CopyToPCTest, NothingToCopy)
{
    ShowView(TextKey::PSPMusic); // an empty folder shows a notice row
    m_media.RefreshDeviceList(false);
    ShowLibrary();
    struct Case
    {
        const char* name;
        std::vector<int> rows;
    };
    const Case cases[] = {{"no device row selected", {}}, {"only the notice row selected", {0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_host.deviceSelection = c.rows;
        m_host.messages.clear();
        EXPECT_FALSE(m_copy.CopyToPC(false, false, -1));
        EXPECT_EQ(m_host.messages, TextList{Text(TextKey::NoFilesToCopy)});
        // Counts the entries of the library folder, so a group created by mistake for the notice
        // row would show.
        EXPECT_EQ(Names(Saves()).size(), 7u);
    }
}

// The card's folder supplies the new group's name and the view its type. A group whose name
// differs only in letter case counts as existing and raises the replace question.
TEST_F(CopyToPCTest, ACardFolderBecomesAGroupOfTheViewsType)
{
    struct Case
    {
        const char* name;
        bool existingGroup;
        bool answer;
        bool move;
        // False for the move, where b.txt and sub stay behind and keep the card's folder from
        // being removed. Answering No to the replace question still gives true.
        bool result;
        TextList group;      // what the library's Holiday group holds afterwards
        TextList cardFolder; // what the card's folder holds afterwards (empty: removed)
    };
    // A No leaves the old group with old.mp3 and its own .sfi file. A Yes replaces the group
    // rather than merging into it: old.mp3 is gone and the .sfi file takes the card folder's
    // spelling.
    const Case cases[] = {
        {"copy",
         false,
         false,
         false,
         true,
         {"Holiday.sfi", "a.JPG", "c.jpg"},
         {"a.JPG", "b.txt", "c.jpg", "sub"}},
        {"move: other files keep the card's folder",
         false,
         false,
         true,
         false,
         {"Holiday.sfi", "a.JPG", "c.jpg"},
         {"b.txt", "sub"}},
        {"an existing group, answered No",
         true,
         false,
         false,
         true,
         {"holiday.sfi", "old.mp3"},
         {"a.JPG", "b.txt", "c.jpg", "sub"}},
        {"an existing group, answered Yes",
         true,
         true,
         false,
         true,
         {"Holiday.sfi", "a.JPG", "c.jpg"},
         {"a.JPG", "b.txt", "c.jpg", "sub"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both spellings are removed because they are two different folders on a case-sensitive
        // file system.
        fs::remove_all(Saves() / "Holiday");
        fs::remove_all(Saves() / "holiday");
        fs::remove_all(View("PHOTO") + "Holiday");
        Touch(View("PHOTO") + "Holiday/a.JPG", "a");
        Touch(View("PHOTO") + "Holiday/b.txt", "b");
        Touch(View("PHOTO") + "Holiday/c.jpg", "c");
        fs::create_directories(View("PHOTO") + "Holiday/sub");
        if (c.existingGroup)
        {
            MakeGroup("holiday", Text(TextKey::PSPMusic));
            Touch(Saves() / "holiday/old.mp3");
        }
        ShowView(TextKey::PSPPhoto);
        m_media.RefreshDeviceList(false);
        ShowLibrary();
        // No target is selected, since a card folder brings its own group.
        m_host.pcSelection.clear();
        m_host.deviceSelection = {DeviceRow("Holiday")};
        m_host.answers = {c.answer};
        m_host.questions.clear();
        EXPECT_EQ(m_copy.CopyToPC(false, c.move, -1), c.result);
        EXPECT_EQ(m_host.questions.size(), c.existingGroup ? 1u : 0u);
        if (c.existingGroup)
        {
            EXPECT_EQ(m_host.questions[0], "Holiday " + Text(TextKey::PSPFileAlreadyExists));
        }
        // Looks for the card's spelling first and falls back to the old one, which is what remains
        // after a No.
        const fs::path group = fs::exists(Saves() / "Holiday") ? Saves() / "Holiday" : Saves() / "holiday";
        EXPECT_EQ(Names(group), c.group);
        // Only a group written by this call has the view's type; the existing one was made as a
        // music group and keeps that type after a No.
        if (!c.existingGroup || c.answer)
        {
            EXPECT_EQ(ReadSfiFile(group / "Holiday.sfi").value_or("?"), Text(TextKey::PSPPhoto));
        }
        EXPECT_EQ(Names(View("PHOTO") + "Holiday"), c.cardFolder);
    }
}

TEST_F(CopyToPCTest, AFolderGivesItsFilesOfTheListedEndings)
{
    // .mpg and .mpeg are taken (and then refused by a music group), .jpeg and .txt are not taken at all.
    for (const char* name : {"x.mp3", "y.jpeg", "z.mpeg", "w.mpg", "v.txt", "u.M4A"})
        Touch(View("MUSIC") + "Mixed/" + name, name);
    ShowView(TextKey::PSPMusic);
    m_media.RefreshDeviceList(false);
    ShowLibrary();
    m_host.deviceSelection = {DeviceRow("Mixed")};
    m_copy.CopyToPC(false, false, -1);
    // The six files split evenly: x.mp3 and u.M4A arrive, z.mpeg and w.mpg each cause one refusal
    // message, and y.jpeg and v.txt are passed over without a word. u.M4A shows that endings match
    // in any letter case and that the name is kept as it is.
    EXPECT_EQ(Names(Saves() / "Mixed"), (TextList{"Mixed.sfi", "u.M4A", "x.mp3"}));
    EXPECT_EQ(m_host.messages, TextList(2, Text(TextKey::PSPSaveIsNotCompatibleFolder)));
}

// The counterpart to the move that leaves other files behind: a.jpg is all the folder holds, so
// the folder goes too and the call returns true.
TEST_F(CopyToPCTest, AMovedFolderThatEmptiesIsRemoved)
{
    Touch(View("PHOTO") + "Trip/a.jpg", "a");
    ShowView(TextKey::PSPPhoto);
    m_media.RefreshDeviceList(false);
    ShowLibrary();
    m_host.deviceSelection = {DeviceRow("Trip")};
    EXPECT_TRUE(m_copy.CopyToPC(false, true, -1));
    EXPECT_FALSE(fs::exists(View("PHOTO") + "Trip"));
    EXPECT_EQ(ReadFile(Saves() / "Trip/a.jpg"), "a");
    EXPECT_EQ(m_media.Device().m_rows.size(), 1u); // the notice of an empty folder
}

// The view shown decides which endings are listed, not the group's type: all the files lie in the
// music group Tunes, yet the photo view picks its pictures from it. clip.MP4 counts as both music
// and video, and clip.avi is listed in none of the four views.
TEST_F(CopyToPCTest, GroupFilesOfTheViewsType)
{
    const char* files[] = {"a.qdp",    "b.qdw",    "c.mp3",    "d.m4a", "e.jpg", "f.tiff",
                           "clip.MP4", "clip.thm", "clip.avi", "g.m4v", "h.wav"};
    for (const char* f : files)
        Touch(Saves() / "Tunes" / f);
    struct Case
    {
        const char* name;
        TextKey view;
        TextList expected;
    };
    const Case cases[] = {
        {"save data", TextKey::PSPSaveData, {"a.qdp", "b.qdw"}},
        {"music", TextKey::PSPMusic, {"c.mp3", "clip.MP4", "d.m4a", "h.wav"}},
        {"photo", TextKey::PSPPhoto, {"e.jpg", "f.tiff"}},
        {"video", TextKey::PSPVideo, {"clip.MP4", "clip.thm", "g.m4v"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShowView(c.view);
        // Emptied for each case so that only the names found by this call are compared.
        m_copy.m_copy.m_itemList.clear();
        EXPECT_TRUE(m_copy.ListGroupFilesOfType((Saves() / "Tunes").string()));
        TextList names = m_copy.m_copy.m_itemList;
        // Sorting makes the check independent of the order in which the files are found, so the
        // expected lists must be written in sorted order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected);
    }
}

} // namespace
