/*
 * Checks the model of the save library against real folders. The tests put groups and containers
 * below Saves(), ScanSaveLibrary reads them into m_entries, and InsertPCRows shows the items of
 * open groups in m_rows, where GroupRows picks them up; m_host collects the messages. Two probes
 * measure what a scan costs: a counting xmlCtxtReadIO for the parses and OpenWatch for the file
 * opens. The save classes must be registered before a container is packed or its title read, which
 * the fixture does once for the whole suite.
 */
#include <atomic>
#include <filesystem>
#include <map>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Com.h"
#include "platform/com/ServerEntries.h"
#include "tests/app/devicemedia/Fixture.h"
#include "tests/support/TsanStandIn.h"

// Every XML parse of this test program, the save classes' included, passes through here and is counted
// (the program exports the function, so that the libraries' calls reach it). Relaxed, and the library's
// function looked up at load: the count orders no parse before another.
std::atomic<int> s_xmlParses{0};
// constinit rules out a dynamic initializer, so the object is ready before any other static
// initializer can parse XML, and none runs later that could overwrite the resolved function.
constinit testsupport::RealFunction<decltype(&xmlCtxtReadIO)> s_realXmlCtxtReadIO("xmlCtxtReadIO");
// The value is of no interest; the variable exists so that its initializer does the look-up while
// the program loads.
[[maybe_unused]] const bool s_xmlResolved = testsupport::ResolveAtLoad(s_realXmlCtxtReadIO);

// The name must stay unmangled and the signature equal to libxml2's own declaration, or the
// libraries' calls would not bind to this function.
extern "C" xmlDocPtr xmlCtxtReadIO(xmlParserCtxtPtr ctxt, xmlInputReadCallback read,
                                   xmlInputCloseCallback close, void* context, const char* url,
                                   const char* encoding, int options)
{
    s_xmlParses.fetch_add(1, std::memory_order_relaxed);
    return s_realXmlCtxtReadIO(ctxt, read, close, context, url, encoding, options);
}

namespace
{

namespace fs = std::filesystem;
using devicemediatest::MediaTest;
using devicemediatest::Touch;
using testsupport::ReadFile;

class SaveLibrary : public MediaTest
{
protected:
    // Runs once for the suite, not before each test, so a test that removes the registration has
    // to restore it before it ends.
    static void SetUpTestSuite() { devicemediatest::RegisterSaveClasses(); }

    // Packs a save folder whose info holds the title into the group, as the console save class does.
    fs::path MakeContainer(const std::string& group, const std::string& saveName, const std::string& title)
    {
        // The title and the save name go into the info text unescaped: callers must pass names
        // without quotes, "<" or "&".
        const fs::path save = m_dir / "packing" / saveName;
        Touch(save / "data.bin", "save data of " + saveName);
        Touch(save / "_qdpinfo.dat", "<info title=\"" + title + "\" name=\"Slot " + saveName +
                                         "\" description=\"About " + title + "\"/>");
        platform::com::InitScope com;
        platform::com::ComPtr<IWII> wii;
        EXPECT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
        int32_t error = -1;
        wii->CreateSave(save.string(), (Saves() / group).string(), 1, 0, &error);
        EXPECT_EQ(0, error);
        return Saves() / group / (saveName + ".QDW");
    }

    // Toggles the group and then rebuilds the rows, which opens it only if it was closed before. A
    // failed ASSERT leaves just this helper, and the calling test goes on.
    void OpenGroup(const std::string& name)
    {
        ASSERT_TRUE(m_media.TogglePCGroup(name));
        m_media.ClearRows(ListKind::PC);
        m_media.InsertPCRows();
    }

    // The rows are one flat list in which a group has indent 0 and its items follow it. With the
    // rows Mix (0), a.mp3 (1), Two (0), p.jpg (1), asking for "Mix" gives a.mp3, because the row
    // of "Two" ends the group. The name must match in case. A closed group and an unknown one both
    // give an empty list. Sorting makes the result independent of the order in which the folder
    // was read.
    std::vector<std::string> GroupRows(const std::string& group) const
    {
        std::vector<std::string> rows;
        bool inside = false;
        for (const ListRow& r : m_media.Library().m_rows)
        {
            if (r.indent == 0)
                inside = r.text == group;
            else if (inside)
                rows.push_back(r.text);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST_F(SaveLibrary, DefaultGroupsAreMadeOnceWithTheirGroupFiles)
{
    ASSERT_TRUE(m_media.EnsureSaveGroups());
    struct Case
    {
        TextKey name;
        const char* type;
    };
    const Case cases[] = {{TextKey::PSPMyStowbin, "SAVEDATA"},
                          {TextKey::PSPMyMusic, "MUSIC"},
                          {TextKey::PSPMyPhotos, "PHOTO"},
                          {TextKey::PSPMyVideos, "VIDEO"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Text(c.name));
        EXPECT_EQ(c.type, ReadFile(Saves() / Text(c.name) / (Text(c.name) + ".sfi")));
    }
    EXPECT_TRUE(m_host.messages.empty());
    // A second start rewrites nothing.
    testsupport::WriteFile(Saves() / Text(TextKey::PSPMyMusic) / (Text(TextKey::PSPMyMusic) + ".sfi"),
                           "music");
    // The planted lower-case text differs from the "MUSIC" of the first start, so it survives only
    // if the group file is left alone.
    m_media.EnsureSaveGroups();
    EXPECT_EQ("music", ReadFile(Saves() / Text(TextKey::PSPMyMusic) / (Text(TextKey::PSPMyMusic) + ".sfi")));

    // The first start makes the library folder too.
    fs::remove_all(Saves());
    m_media.EnsureSaveGroups();
    EXPECT_TRUE(
        fs::is_regular_file(Saves() / Text(TextKey::PSPMyPhotos) / (Text(TextKey::PSPMyPhotos) + ".sfi")));
    EXPECT_TRUE(m_host.messages.empty());
    // A library folder that cannot be made: every group file fails once.
    fs::remove_all(Saves());
    // With a plain file in the place of the folder, no group folder can be made below it. Each of
    // the four default groups then adds its own message, and the list was empty before.
    Touch(Saves(), "a file where the library belongs");
    m_media.EnsureSaveGroups();
    EXPECT_EQ(std::vector<std::string>(4, Text(TextKey::PSPSFIFileFailed)), m_host.messages);
    EXPECT_FALSE(m_media.ScanSaveLibrary(true));
    EXPECT_TRUE(m_media.Library().m_rows.empty());
}

TEST_F(SaveLibrary, ItemsOfAGroupAndTheirRows)
{
    MakeGroup("Mix", "MUSIC");
    for (const char* name : {"a.mp3", "b.txt", "c.sfi", "d.thm", "e.JPEG", "f.ts", "g.png", "h.WAV"})
        Touch(Saves() / "Mix" / name);
    fs::create_directories(Saves() / "Mix" / "Sub");
    Touch(Saves() / "Mix" / "Sub" / "deep.mp3");
    ASSERT_TRUE(m_media.ScanSaveLibrary(true));
    std::vector<std::string> model;
    for (const PcEntry& e : m_media.Library().m_entries)
        if (!e.group)
            model.push_back(e.name);
    std::sort(model.begin(), model.end());
    // Text, group and thumbnail files are left out, and so is everything in the subfolder. The
    // extension counts in either case, as e.JPEG and h.WAV show.
    EXPECT_EQ((std::vector<std::string>{"a.mp3", "e.JPEG", "f.ts", "g.png", "h.WAV"}), model);

    // Closed groups show no items; an open group shows the items of the listed kinds below it.
    EXPECT_EQ((std::vector<std::string>{"Mix"}), RowTexts(ListKind::PC));
    EXPECT_EQ(IMAGE_CLOSED, m_media.Library().m_rows[0].image);
    // Group names are matched without regard to case. Of the five items in the model, g.png and
    // h.WAV get no row.
    OpenGroup("mix");
    EXPECT_EQ(IMAGE_OPEN, m_media.Library().m_rows[0].image);
    EXPECT_EQ((std::vector<std::string>{"a.mp3", "e.JPEG", "f.ts"}), GroupRows("Mix"));
    for (size_t i = 1; i < m_media.Library().m_rows.size(); ++i)
    {
        EXPECT_EQ(1, m_media.Library().m_rows[i].indent);
        // The image follows the type of the group, not the file: e.JPEG has the music image here
        // as well.
        EXPECT_EQ(IMAGE_MUSIC, m_media.Library().m_rows[i].image);
    }
    EXPECT_FALSE(m_media.TogglePCGroup("a.mp3"));
}

TEST_F(SaveLibrary, ContainersAreListedUnderTheirTitles)
{
    MakeGroup("Saves A", "SAVEDATA");
    MakeContainer("Saves A", "RSBE", "Same Title");
    MakeContainer("Saves A", "RZDP", "Same Title");
    MakeContainer("Saves A", "R001", "Version 1.2");
    // A file that is no container, after one that is: listed under its own name, not the last title.
    Touch(Saves() / "Saves A" / "zz broken.qdw", "not a container");
    ASSERT_TRUE(m_media.ScanSaveLibrary(true));
    OpenGroup("Saves A");
    // A title holding a "." is listed too: the file's name decides, not the title.
    EXPECT_EQ((std::vector<std::string>{"Same Title", "Same Title", "Version 1.2", "zz broken.qdw"}),
              GroupRows("Saves A"));
    // A failed container read is shown once, with its error number.
    ASSERT_EQ(1u, m_host.messages.size());
    EXPECT_EQ(
        0u, m_host.messages[0].find(Text(TextKey::PSPInfoDatUpdateFailed) + " " + Text(TextKey::PSPErrorNo)));

    // The rows lead to their own files, not to the first of the same title.
    std::vector<std::string> files;
    // Row 0 is the only group, so the items start at row 1.
    for (int row = 1; row < static_cast<int>(m_media.Library().m_rows.size()); ++row)
        files.push_back(fs::path(m_media.PCRowPath(row)).filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"R001.QDW", "RSBE.QDW", "RZDP.QDW", "zz broken.qdw"}), files);
    EXPECT_EQ(IMAGE_SAVE, m_media.Library().m_rows[1].image);
}

// The opens of files in the watched folders, as the kernel reports them. Closes are watched too: two
// opens of one file in a row would otherwise be merged into one event.
class OpenWatch final
{
public:
    // Non-blocking, so that the read in Take fails on an empty queue and ends the loop instead of
    // waiting for the next event.
    OpenWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(m_fd, 0); }
    ~OpenWatch() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    void Add(const fs::path& folder)
    {
        // A watch covers the direct entries of the folder only. Events carry the watch number and
        // a bare file name, so the folder is kept under that number for Take to build the full
        // path.
        const int wd = inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE);
        ASSERT_GE(wd, 0) << folder;
        m_folders[wd] = folder;
    }

    // How often each file was opened since the last call (the folders' own opens are left out).
    std::map<fs::path, int> Take()
    {
        std::map<fs::path, int> opens;
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(inotify_event) char buffer[16384];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
        {
            for (char* p = buffer; p < buffer + n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // An event about the watched folder itself has no name, so its length is 0.
                if ((e->mask & IN_OPEN) && !(e->mask & IN_ISDIR) && e->len > 0)
                    ++opens[m_folders[e->wd] / e->name];
                // Records vary in size: the name is padded and its length counts the padding. For
                // "RSBE.QDW" the 8 characters and the closing zero are padded to 16 bytes, which
                // after the 16-byte header puts the next record 32 bytes on.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return opens;
    }

private:
    int m_fd;
    std::map<int, fs::path> m_folders;
};

TEST_F(SaveLibrary, AScanReadsTheClassRegistryOnceAndEveryContainerOnce)
{
    MakeGroup("Saves A", "SAVEDATA");
    MakeGroup("Saves B", "SAVEDATA");
    const std::vector<fs::path> containers = {
        MakeContainer("Saves A", "RSBE", "Kart"), MakeContainer("Saves A", "RZDP", "Zelda"),
        MakeContainer("Saves B", "R001", "Golf"), Saves() / "Saves B" / "short.qdw"};
    Touch(containers.back(), "not a container");
    const fs::path registry = platform::com::ClassRegistryPath();
    OpenWatch watch;
    // The registry is watched through its folder, because a watch on the file itself would give
    // events without a name, which Take drops.
    watch.Add(registry.parent_path());
    watch.Add(Saves() / "Saves A");
    watch.Add(Saves() / "Saves B");
    // Throws away whatever is queued so far, so that the first scan is counted from zero.
    watch.Take();

    std::map<fs::path, int> expected;
    for (const fs::path& c : containers)
        expected[c] = 1;
    expected[registry] = 1;
    // Every scan reads the registry again and each container once, however many containers it reads.
    for (int scan = 1; scan <= 2; ++scan)
    {
        SCOPED_TRACE("scan " + std::to_string(scan));
        ASSERT_TRUE(m_media.ScanSaveLibrary(true));
        std::map<fs::path, int> opens = watch.Take();
        // Other files beside the registry are no concern of this test. Nothing else is filtered: a
        // further file opened in one of the two groups, a group file for instance, would fail the
        // comparison.
        std::erase_if(opens, [&](const auto& o)
                      { return o.first.parent_path() == registry.parent_path() && o.first != registry; });
        EXPECT_EQ(expected, opens);
    }
    std::vector<std::string> titles;
    for (const PcEntry& e : m_media.Library().m_entries)
        if (!e.group)
            titles.push_back(e.display);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ((std::vector<std::string>{"Golf", "Kart", "Zelda", "short.qdw"}), titles);
}

TEST_F(SaveLibrary, AScanParsesTheInfoOfEachContainerOnce)
{
    MakeGroup("Saves", "SAVEDATA");
    // The counter covers the whole program and packing may parse as well, so only the difference
    // across the scan itself is taken.
    const auto scanParses = [&]
    {
        const int before = s_xmlParses.load(std::memory_order_relaxed);
        EXPECT_TRUE(m_media.ScanSaveLibrary(true));
        return s_xmlParses.load(std::memory_order_relaxed) - before;
    };
    for (const char* save : {"R001", "R002", "R003"})
        MakeContainer("Saves", save, "Kart");
    const int threeContainers = scanParses();
    for (const char* save : {"R004", "R005", "R006"})
        MakeContainer("Saves", save, "Kart");
    // What a scan parses besides the containers' info does not grow with their number.
    EXPECT_EQ(3, scanParses() - threeContainers);
    // One entry for the group and six for its containers.
    EXPECT_EQ(7u, m_media.Library().m_entries.size());
    EXPECT_EQ("Kart", m_media.Library().m_entries.back().display);
}

// The library's own registration entries, as the registration tool runs them.
void RunSaveLibraryEntry(const char* entry)
{
    void* library = dlopen(GDRDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    // dlsym gives an untyped pointer, or null for a name the library does not export, so it is
    // cast to the entry's type and checked before the call.
    const auto run = reinterpret_cast<platform::com::RegisterEntry>(dlsym(library, entry));
    ASSERT_NE(nullptr, run);
    EXPECT_EQ(platform::com::S_OK, run());
}

TEST_F(SaveLibrary, AClassRegisteredOrRemovedBetweenScansIsSeenByTheNextScan)
{
    MakeGroup("Saves", "SAVEDATA");
    MakeContainer("Saves", "RSBE", "Kart");
    struct Case
    {
        const char* entry; // run before the scan
        const char* row;
    };
    // The order matters. The first case shows the title, the second falls back to the file name
    // once the class is gone, and the third brings the title back and leaves the classes
    // registered for the tests that follow.
    const Case cases[] = {{nullptr, "Kart"},
                          {platform::com::UNREGISTER_ENTRY, "RSBE.QDW"},
                          {platform::com::REGISTER_ENTRY, "Kart"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry ? c.entry : "as registered");
        if (c.entry)
            RunSaveLibraryEntry(c.entry);
        ASSERT_TRUE(m_media.ScanSaveLibrary(true));
        // A scan leaves the groups closed, so the toggle opens this one in every round.
        OpenGroup("Saves");
        EXPECT_EQ(std::vector<std::string>{c.row}, GroupRows("Saves"));
    }
    EXPECT_TRUE(m_host.messages.empty());
}

TEST_F(SaveLibrary, AnUnreadableGroupFileIsReportedOncePerRefresh)
{
    // "Loose" has no group file at all, while the file of "Karaoke" can be read but holds a type
    // that is none of the default groups' types.
    fs::create_directories(Saves() / "Loose");
    Touch(Saves() / "Loose" / "a.mp3");
    Touch(Saves() / "Loose" / "b.mp3");
    MakeGroup("Karaoke", "KARAOKE");
    Touch(Saves() / "Karaoke" / "k.mp3");
    ASSERT_TRUE(m_media.ScanSaveLibrary(true));
    ASSERT_TRUE(m_media.TogglePCGroup("Loose"));
    OpenGroup("Karaoke");
    // Only "Loose" is reported, and once, although it has two items. The items of both groups get
    // the save image below.
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPSFIFileFailedRead)}, m_host.messages);
    EXPECT_EQ((std::vector<std::string>{"a.mp3", "b.mp3"}), GroupRows("Loose"));
    for (const ListRow& r : m_media.Library().m_rows)
    {
        if (r.indent == 1)
        {
            EXPECT_EQ(IMAGE_SAVE, r.image) << r.text;
        }
    }
}

TEST_F(SaveLibrary, RefreshesAndOpenGroups)
{
    MakeGroup("One", "MUSIC");
    MakeGroup("Two", "PHOTO");
    MakeGroup("Three", "VIDEO");
    Touch(Saves() / "One" / "a.mp3");
    Touch(Saves() / "Two" / "p.jpg");
    Touch(Saves() / "Three" / "v.avi");
    ASSERT_TRUE(m_media.ScanSaveLibrary(true));
    OpenGroup("One");
    OpenGroup("Two");
    m_media.RememberOpenPCGroups();
    std::vector<std::string> remembered = m_media.Library().m_openPCGroups;
    std::sort(remembered.begin(), remembered.end());
    EXPECT_EQ((std::vector<std::string>{"One", "Two"}), remembered);

    // A group written into is added once; a deleted or renamed group is forgotten.
    m_media.AddOpenPCGroup("THREE");
    // Names that differ only in case count as one group: One and Two were remembered, "THREE"
    // makes three, and "three" adds nothing.
    m_media.AddOpenPCGroup("three");
    EXPECT_EQ(3u, m_media.Library().m_openPCGroups.size());
    m_media.SetForgottenPCGroups({"two"});
    ASSERT_TRUE(m_media.RefreshPCListKeepOpen());
    EXPECT_FALSE(m_host.progressOpen);
    // "Three" is open now though it was not toggled before, since the refresh opens what is on the
    // list; "Two" was toggled but has been forgotten and stays closed.
    EXPECT_EQ(std::vector<std::string>{"a.mp3"}, GroupRows("One"));
    EXPECT_TRUE(GroupRows("Two").empty());
    EXPECT_EQ(std::vector<std::string>{"v.avi"}, GroupRows("Three"));
    // The forgotten names apply to one refresh and are then dropped.
    EXPECT_TRUE(m_media.Library().m_forgetPCGroups.empty());

    // The plain refresh closes every group.
    ASSERT_TRUE(m_media.RefreshPCList());
    // The three rows are the groups themselves, without items.
    EXPECT_EQ(3u, m_media.Library().m_rows.size());
    EXPECT_FALSE(m_host.progressOpen);
    EXPECT_EQ(std::chrono::milliseconds(500), m_host.waits.back());

    // A refresh that cannot read the library closes its progress window as well.
    fs::remove_all(Saves());
    EXPECT_FALSE(m_media.RefreshPCList());
    EXPECT_FALSE(m_host.progressOpen);
    EXPECT_FALSE(m_media.RefreshPCListKeepOpen());
    EXPECT_FALSE(m_host.progressOpen);
}

TEST_F(SaveLibrary, LookUpsOnTheModel)
{
    // The entries are set directly, without files. The order carries the meaning: items come after
    // the entry of their group.
    m_media.SetLibraryEntriesForTesting({{"Music", "Music", false, true},
                                         {"a.mp3", "a.mp3", false, false},
                                         {"Photos", "Photos", false, true},
                                         {"p.jpg", "p.jpg", false, false},
                                         {"RSBE.QDW", "Title", false, false}});
    struct Case
    {
        const char* group;
        const char* item;
        const char* file;
    };
    // The group is matched without regard to case, the item exactly and by its shown text, and the
    // result is the file name: "photos" and "Title" lead to RSBE.QDW. The search runs from the
    // group's entry to the end of the list, past the next group, so "Music" finds p.jpg, but not
    // backwards, so "Photos" does not find a.mp3. An item such as a.mp3 does not count as a group.
    const Case cases[] = {
        {"music", "a.mp3", "a.mp3"}, {"Music", "p.jpg", "p.jpg"}, {"Photos", "a.mp3", ""},
        {"None", "a.mp3", ""},       {"Music", "A.MP3", ""},      {"photos", "Title", "RSBE.QDW"},
        {"a.mp3", "p.jpg", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.group) + "/" + c.item);
        EXPECT_EQ(c.file, m_media.FindGroupByDisplayName(c.group, c.item));
    }

    MakeGroup("Music", "MUSIC");
    MakeGroup("Photos", "PHOTO");
    Touch(Saves() / "Music" / "a.mp3");
    Touch(Saves() / "Photos" / "p.jpg");
    ASSERT_TRUE(m_media.ScanSaveLibrary(true));
    OpenGroup("Music");
    OpenGroup("Photos");
    // The rows are found by their text, so the checks do not depend on which group is listed
    // first.
    int musicRow = -1, photoItem = -1;
    for (int row = 0; row < static_cast<int>(m_media.Library().m_rows.size()); ++row)
    {
        if (m_media.Library().m_rows[static_cast<size_t>(row)].text == "Music")
            musicRow = row;
        if (m_media.Library().m_rows[static_cast<size_t>(row)].text == "p.jpg")
            photoItem = row;
    }
    EXPECT_EQ(-1, m_media.GetPCGroupRow(-1));
    EXPECT_EQ(musicRow, m_media.GetPCGroupRow(musicRow));
    // "Photos" has a single item, so its group row is the one directly above.
    EXPECT_EQ(photoItem - 1, m_media.GetPCGroupRow(photoItem));
    EXPECT_EQ(-1, m_media.GetPCGroupRow(static_cast<int>(m_media.Library().m_rows.size())));
    EXPECT_EQ(8, m_media.GetGroupChildrenHeight(musicRow, 17));

    // The type of a selected row's group; a group row itself has none.
    m_host.pcSelection = {photoItem};
    EXPECT_EQ("PHOTO", m_media.GetFirstSelectedGroupType());
    EXPECT_EQ("PHOTO", m_media.GetPCRowGroupType(photoItem));
    m_host.pcSelection = {musicRow};
    EXPECT_EQ("", m_media.GetFirstSelectedGroupType());
    EXPECT_EQ("", m_media.GetPCRowGroupType(musicRow));
    m_host.pcSelection.clear();
    EXPECT_EQ("", m_media.GetFirstSelectedGroupType());
}

TEST_F(SaveLibrary, DefaultGroupsAndGroupFilesThatAccept)
{
    m_media.EnsureSaveGroups();
    // The flag says whether the name is a full path, and it goes with the message: true brings the
    // one about deleting, false the one about renaming. A group that is no default adds no
    // message, hence exactly two.
    EXPECT_TRUE(m_media.IsDefaultGroup((Saves() / "my music").string(), true));
    EXPECT_TRUE(m_media.IsDefaultGroup("My Photos", false));
    EXPECT_FALSE(m_media.IsDefaultGroup((Saves() / "My Mixes").string(), true));
    EXPECT_EQ(
        (std::vector<std::string>{Text(TextKey::CannotDeleteDefault), Text(TextKey::CannotRenameDefault)}),
        m_host.messages);
    EXPECT_TRUE(m_media.IsSaveGroupFolder("MY MUSIC"));
    EXPECT_FALSE(m_media.IsSaveGroupFolder("Nothing"));

    m_host.messages.clear();
    const std::string music = (Saves() / Text(TextKey::PSPMyMusic)).string();
    EXPECT_TRUE(m_media.GroupAccepts("song.mp3", music));
    EXPECT_FALSE(m_media.GroupAccepts("clip.avi", music));
    // Takes the path of the group file instead of the folder. An mp4 is accepted by a music group,
    // unlike the avi above.
    EXPECT_TRUE(m_media.GroupAcceptsFile(music + "/" + Text(TextKey::PSPMyMusic) + ".sfi", "clip.mp4"));
    EXPECT_TRUE(m_host.messages.empty());
    // A read-only group file refuses everything, with a message.
    fs::permissions(music + "/" + Text(TextKey::PSPMyMusic) + ".sfi", fs::perms::owner_read);
    EXPECT_FALSE(m_media.GroupAccepts("song.mp3", music));
    EXPECT_FALSE(m_media.GroupAcceptsFile(music + "/" + Text(TextKey::PSPMyMusic) + ".sfi", "song.mp3"));
    EXPECT_EQ(std::vector<std::string>(2, Text(TextKey::PSPSFIFileFailedRead)), m_host.messages);
}

TEST_F(SaveLibrary, DeletingTheFilesOfAFolder)
{
    Touch(m_dir / "f" / "a.mp3");
    Touch(m_dir / "f" / "b.jpg");
    Touch(m_dir / "f" / "Sub" / "c.mp3");
    // The read-only file must go as well.
    fs::permissions(m_dir / "f" / "b.jpg", fs::perms::owner_read);
    EXPECT_TRUE(m_media.DeleteFolderFiles((m_dir / "f").string()));
    EXPECT_FALSE(fs::exists(m_dir / "f" / "a.mp3"));
    EXPECT_FALSE(fs::exists(m_dir / "f" / "b.jpg"));
    // Only the files directly in the folder are deleted; the subfolder keeps its content.
    EXPECT_TRUE(fs::exists(m_dir / "f" / "Sub" / "c.mp3"));
    // Compares just the start of the first label, the text and a blank, and leaves open what
    // follows it.
    EXPECT_EQ(Text(TextKey::PSPDeleting) + " ",
              m_host.progressLabels.front().substr(0, Text(TextKey::PSPDeleting).size() + 1));
}

} // namespace
