/*
 * Runs the editing commands for the PC library and the card on real folders in a temporary
 * directory: deleting, creating, moving, renaming and backing up. A test prepares files, shows the
 * list, puts row numbers into the selection and queues the dialog answers, then runs a command and
 * checks both the disk and the recorded messages. Row numbers hold only for the list as last
 * built, so files come first, then the refresh, then the row lookup. The fixture owns the media
 * object, the copy commands and the scripted hosts, and hands them to the edit object, so answers
 * left over from one command can reach the next.
 */
#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <cstdlib>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/LibraryEdit.h"
#include "app/devicemedia/NewName.h"
#include "platform/com/Com.h"
#include "platform/shell/Shell.h"
#include "tests/app/devicemedia/CopyFixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::CopyTest;
using devicemediatest::Touch;
using testsupport::ReadFile;
using testsupport::WriteFile;
using TextList = std::vector<std::string>;

// The user's own folders of this process are temporary: the backup makes its start folder there. Set before
// anything asks for them, since they are read once.
const bool s_temporaryHome = []
{
    // Static, so the folder lasts until the process ends; the environment keeps pointing to it for
    // all tests.
    static testsupport::TempDir home;
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // The value itself is of no use. It gives the variable an initializer, and that initializer
    // runs before the tests start.
    return true;
}();

// Answers the edit dialogs from a script.
class FakeEditHost final : public LibraryEditHost
{
public:
    // Notes what the dialog was offered and hands out the next queued answer. An empty queue means
    // Cancel, and so does a queued nullopt.
    std::optional<NewFolder> AskNewFolder(const std::vector<std::string>& types, int initialPlace) override
    {
        offeredTypes = types;
        places.push_back(initialPlace);
        // Ending with Cancel also ends a command that asks again after a refused name, instead of
        // letting it ask for ever.
        if (folders.empty())
            return std::nullopt;
        auto answer = folders.front();
        folders.pop_front();
        return answer;
    }
    // Captions and presets are recorded before the answer is looked up, so a cancelled question
    // leaves its trace too.
    std::optional<std::string> AskText(const std::string& caption, const std::string& text) override
    {
        captions.push_back(caption);
        presets.push_back(text);
        if (texts.empty())
            return std::nullopt;
        auto answer = texts.front();
        texts.pop_front();
        return answer;
    }
    // What the dialog selects is the window's matter: here a file's name is asked as any text.
    std::optional<std::string> AskFileName(const std::string& caption, const std::string& name) override
    {
        return AskText(caption, name);
    }
    // Unlike the queues, this answer is not used up: the same name is given each time until the
    // test changes or resets it.
    std::optional<SaveName> AskSaveName(const SaveName& current) override
    {
        shownNames.push_back(current);
        return saveName;
    }
    // Only the last caption and start folder are kept. A test that clears the caption first can
    // tell from it whether the question came up at all.
    std::optional<fs::path> ChooseFolder(const std::string& caption, const fs::path& start) override
    {
        folderCaption = caption;
        folderStart = start;
        return chosenFolder;
    }

    // Empty at the end of a test means that each scripted answer was asked for.
    std::deque<std::optional<NewFolder>> folders;
    std::vector<std::string> offeredTypes;
    std::vector<int> places;
    // Shared by the plain text question and the file name question, in the order in which they
    // come.
    std::deque<std::optional<std::string>> texts;
    std::vector<std::string> captions;
    std::vector<std::string> presets;
    std::optional<SaveName> saveName;
    std::vector<SaveName> shownNames;
    // No value stands for Cancel; an empty path is a different answer, a choice without a folder.
    std::optional<fs::path> chosenFolder;
    std::string folderCaption;
    fs::path folderStart;
};

// Gives each test a card and one library group per kind, beside the default groups. Several tests
// count on exactly these four when they check that nothing else was made.
class EditTest : public CopyTest
{
protected:
    EditTest() : m_edit(m_media, m_copy, m_host, m_copyHost, m_editHost)
    {
        UseCard();
        MakeGroup("Games", Text(TextKey::PSPSaveData));
        MakeGroup("Tunes", Text(TextKey::PSPMusic));
        MakeGroup("Clips", Text(TextKey::PSPVideo));
        MakeGroup("Snaps", Text(TextKey::PSPPhoto));
    }

    // Needs at least one default group to exist; front() on an empty list has no defined result.
    std::string DefaultGroup() const { return m_media.Library().m_defaultGroupNames.front(); }
    // The host counts row changes per list: index 0 is the library, index 1 the card.
    int PcRefreshes() const { return m_host.rowsChanged[0]; }

    // A container packed from a small save with that title.
    fs::path MakeContainer(const std::string& group, const std::string& code, const std::string& title)
    {
        // The code names the save folder, while the row shows the title from the info file. Two
        // containers with different codes can therefore look alike in the list. The title goes
        // into the XML as it is, so callers pass one without quotes or ampersands.
        const fs::path save = m_dir / "packing" / code;
        MakeWiiSave(save, {{"data.bin", 100}});
        WriteFile(save / "_qdpinfo.dat",
                  "<info title=\"" + title + "\" name=\"Slot " + code + "\" description=\"About\"/>");
        return PackSave(save, Saves() / group);
    }

    // Declared before m_edit because members are built in this order and destroyed in reverse: the
    // host exists when the edit object receives it and outlives it.
    FakeEditHost m_editHost;
    CLibraryEdit m_edit;
};

// Needs no fixture: the name rule works on the text alone.
TEST(NewName, OneRuleForEveryTypedNameAndWhyANameIsRefused)
{
    using F = NameFault;
    struct Case
    {
        std::string typed;
        NameFault fault;
        std::string accepted; // the trimmed name, when it stands
    };
    // Trimming comes before judging. "a. " becomes "a." and fails for its last dot, ". ." counts
    // as dots only despite the blank, and 255 letters between two blanks pass although 257 were
    // typed. The limit itself is 255: 256 letters are too long.
    const Case cases[] = {
        {"Trip", F::None, "Trip"},
        {" a ", F::None, "a"},
        {"Trip ", F::None, "Trip"},
        {"My.Pics", F::None, "My.Pics"},
        {".", F::OnlyDots, ""},
        {"..", F::OnlyDots, ""},
        {". .", F::OnlyDots, ""},
        {"   ", F::Empty, ""},
        {"", F::Empty, ""},
        {"a.", F::TrailingDot, ""},
        {"a. ", F::TrailingDot, ""},
        {"a:b", F::IllegalCharacter, ""},
        {"a/b", F::IllegalCharacter, ""},
        {"a\\b", F::IllegalCharacter, ""},
        {"a*b", F::IllegalCharacter, ""},
        {"a?b", F::IllegalCharacter, ""},
        {"a\"b", F::IllegalCharacter, ""},
        {"a<b", F::IllegalCharacter, ""},
        {"a>b", F::IllegalCharacter, ""},
        {"a|b", F::IllegalCharacter, ""},
        {"a\tb", F::ControlCharacter, ""},
        {"a\nb", F::ControlCharacter, ""},
        {std::string("a\x7f", 2), F::ControlCharacter, ""},
        {std::string(255, 'n'), F::None, std::string(255, 'n')},
        {std::string(256, 'n'), F::TooLong, ""},
        {" " + std::string(255, 'n') + " ", F::None, std::string(255, 'n')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("\"" + c.typed + "\"");
        const CheckedName checked = CheckNewName(c.typed);
        EXPECT_EQ(checked.fault, c.fault);
        // The conversion to bool and the fault must agree, as callers may test either.
        EXPECT_EQ(static_cast<bool>(checked), c.fault == F::None);
        // The accepted text is read only when the name stands.
        if (checked)
        {
            EXPECT_EQ(*checked, c.accepted);
        }
    }
    // Each cause has a text of its own; only a forbidden character speaks of the forbidden characters.
    std::set<TextKey> texts;
    // F::None is left out, since an accepted name has no text to show.
    for (const NameFault fault :
         {F::Empty, F::IllegalCharacter, F::ControlCharacter, F::OnlyDots, F::TrailingDot, F::TooLong})
    {
        texts.insert(NameFaultText(fault));
        EXPECT_EQ(NameFaultText(fault) == TextKey::PSPFileIllegalChars, fault == F::IllegalCharacter)
            << static_cast<int>(fault);
    }
    // Six faults must give six different keys; two faults with one text would make the set
    // smaller.
    EXPECT_EQ(texts.size(), 6u);
    // Characters, not bytes: a save name cut to 3 keeps whole characters.
    EXPECT_EQ(FirstCharacters("\xc3\xa9t\xc3\xa9s", 3), "\xc3\xa9t\xc3\xa9");
}

// Deleting

TEST_F(EditTest, DeletingTheSecondOfTwoSameTitledContainersDeletesOnlyIt)
{
    const fs::path first = MakeContainer("Games", "RSBE", "Same Title");
    const fs::path second = MakeContainer("Games", "RZDP", "Same Title");
    ShowLibrary({"Games"});
    // The items of an open group follow its row directly, so +1 and +2 are the two containers.
    const int groupRow = PcRow("Games");
    ASSERT_EQ(m_media.Library().m_rows[static_cast<size_t>(groupRow + 2)].text, "Same Title");
    // Taken before the deletion, because afterwards the row number may stand for something else.
    const std::string secondPath = m_media.PCRowPath(groupRow + 2);
    m_host.pcSelection = {groupRow + 2};
    m_host.answers = {true};
    EXPECT_TRUE(m_edit.DeleteSelectedPCFiles());
    // Exactly one of the two is left, whichever order the list had; the next check makes sure it
    // is the one that was not selected.
    EXPECT_NE(fs::exists(first), fs::exists(second));
    EXPECT_FALSE(fs::exists(secondPath));
    EXPECT_FALSE(m_host.progressOpen);
}

TEST_F(EditTest, DeletingLibraryRowsAsksOnceAndKeepsToTheSelection)
{
    // Each case starts from the same two groups and states what must be left of them.
    struct Case
    {
        const char* name;
        std::vector<std::string> rows;
        std::deque<bool> answers;
        TextList remaining; // of X, Y, Y/a.mp3, Y/b.mp3
        std::string message;
        bool result;
    };
    const std::string def = DefaultGroup();
    // In the first case a.mp3 is selected along with its own group. It goes with the group, and no
    // message complains about a file that is already gone. Answering No is no failure, so the
    // result stays true.
    const Case cases[] = {
        {"group with its items", {"Y", "a.mp3"}, {true}, {"X"}, "", true},
        {"one item", {"a.mp3"}, {true}, {"X", "Y", "Y/b.mp3"}, "", true},
        {"answered No", {"X", "a.mp3"}, {false}, {"X", "Y", "Y/a.mp3", "Y/b.mp3"}, "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the one before may have deleted parts of either group.
        fs::remove_all(Saves() / "X");
        fs::remove_all(Saves() / "Y");
        MakeGroup("X", Text(TextKey::PSPMusic));
        MakeGroup("Y", Text(TextKey::PSPMusic));
        Touch(Saves() / "Y" / "a.mp3");
        Touch(Saves() / "Y" / "b.mp3");
        // Y is opened so that its files have rows to select.
        ShowLibrary({"Y"});
        m_host.pcSelection.clear();
        for (const std::string& row : c.rows)
            m_host.pcSelection.push_back(PcRow(row));
        m_host.answers = c.answers;
        m_host.questions.clear();
        m_host.messages.clear();
        EXPECT_EQ(m_edit.DeleteSelectedPCFiles(), c.result);
        // One question for the whole selection, however many rows it holds.
        EXPECT_EQ(m_host.questions, TextList{Text(TextKey::PSPFileDeleteQuery)});
        TextList remaining;
        for (const char* p : {"X", "Y", "Y/a.mp3", "Y/b.mp3"})
            if (fs::exists(Saves() / p))
                remaining.push_back(p);
        EXPECT_EQ(remaining, c.remaining);
        EXPECT_EQ(m_host.messages, c.message.empty() ? TextList{} : TextList{c.message});
        // An unselected default group must never be touched by a deletion.
        EXPECT_TRUE(fs::exists(Saves() / def));
        EXPECT_FALSE(m_host.progressOpen);
    }
}

TEST_F(EditTest, ADefaultGroupStopsTheDeletionWhereItComes)
{
    MakeGroup("X", Text(TextKey::PSPMusic));
    MakeGroup("Y", Text(TextKey::PSPMusic));
    ShowLibrary();
    // Every group row is selected; the rows go in list order.
    m_host.pcSelection.clear();
    // Stays -1 until a default group is found; the assertion after the loop then stops the test.
    int defaultRow = -1;
    for (size_t row = 0; row < m_media.Library().m_rows.size(); ++row)
    {
        m_host.pcSelection.push_back(static_cast<int>(row));
        const auto& defaults = m_media.Library().m_defaultGroupNames;
        // The first test keeps the first match, as the run already stops at the first default
        // group it meets.
        if (defaultRow < 0 &&
            std::find(defaults.begin(), defaults.end(), m_media.Library().m_rows[row].text) != defaults.end())
            defaultRow = static_cast<int>(row);
    }
    ASSERT_GE(defaultRow, 0);
    // Worked out before the command runs, since the refresh afterwards replaces the rows. With the
    // default group in row 2, rows 0 and 1 are expected to go and the rest to stay.
    std::vector<std::pair<std::string, bool>> expected; // group, still there
    for (size_t row = 0; row < m_media.Library().m_rows.size(); ++row)
        expected.emplace_back(m_media.Library().m_rows[row].text, static_cast<int>(row) >= defaultRow);
    m_host.answers = {true};
    const int refreshes = PcRefreshes();
    // A default group ends the run with false, but what was deleted before it stays deleted.
    EXPECT_FALSE(m_edit.DeleteSelectedPCFiles());
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::CannotDeleteDefault)});
    for (const auto& [group, stays] : expected)
        EXPECT_EQ(fs::exists(Saves() / group), stays) << group;
    EXPECT_FALSE(m_host.progressOpen);
    // The list is refreshed even though the run was stopped, because some of its groups may be
    // gone.
    EXPECT_GT(PcRefreshes(), refreshes);
}

TEST_F(EditTest, AFailedRemovalIsReportedAndTheRunGoesOn)
{
    MakeGroup("Stuck", Text(TextKey::PSPMusic));
    Touch(Saves() / "Stuck" / "a.mp3");
    // A subfolder inside a group keeps the group's folder from being deleted.
    Touch(Saves() / "Stuck" / "Sub" / "deep.mp3");
    MakeGroup("Gone", Text(TextKey::PSPMusic));
    Touch(Saves() / "Tunes" / "vanished.mp3");
    Touch(Saves() / "Tunes" / "kept.mp3");
    ShowLibrary({"Tunes"});
    // The rows are looked up while the four names are still listed; one file disappears only
    // afterwards.
    m_host.pcSelection = {PcRow("Stuck"), PcRow("Gone"), PcRow("vanished.mp3"), PcRow("kept.mp3")};
    // Another program removed one file since the list was read.
    fs::remove(Saves() / "Tunes" / "vanished.mp3");
    m_host.answers = {true};
    EXPECT_TRUE(m_edit.DeleteSelectedPCFiles());
    // A folder is reported by its path alone, a file by its path and the system's reason on a
    // second line.
    TextList expected = {Text(TextKey::PSPFailedToDeleteFolder) + " " + (Saves() / "Stuck").string(),
                         Text(TextKey::PSPFailedToDelete) + " " +
                             (Saves() / "Tunes" / "vanished.mp3").string() + "\n" +
                             std::error_code(ENOENT, std::generic_category()).message()};
    // Both lists are sorted, so the check does not depend on the order in which the rows are
    // worked through.
    std::sort(expected.begin(), expected.end());
    TextList shown = m_host.messages;
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(fs::exists(Saves() / "Stuck" / "Sub" / "deep.mp3"));
    // Gone and kept.mp3 are deleted although two other rows failed: in the library a failure does
    // not end the run.
    EXPECT_FALSE(fs::exists(Saves() / "Gone"));
    EXPECT_FALSE(fs::exists(Saves() / "Tunes" / "kept.mp3"));
    EXPECT_FALSE(m_host.progressOpen);
}

TEST_F(EditTest, AFileThatCannotBeDeletedSaysWhyAndTheRunGoesOn)
{
    const fs::path music = Card('E') / "WiiGaldric" / "MUSIC";
    // Builds the reason from the error number, so the test does not depend on the wording of the
    // system's messages.
    const auto cause = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    // A read-only file system on the card is reported as write protection with the system's reason
    // in brackets; for the library the plain reason is shown.
    const std::string locked = Text(TextKey::PSPCardWriteProtected) + " (" + cause(EROFS) + ")";
    enum class Fault
    {
        Gone,
        Folder,   // a folder stands where the file was
        ReadOnly, // the file system refuses every change
    };
    struct Case
    {
        const char* name;
        bool onCard;
        bool savesCommand; // the card's delete of the top-level rows
        Fault fault;
        std::string cause;
    };
    // The card has two delete commands, and the cases run both, so that they give the same message
    // for the same cause.
    const Case cases[] = {
        {"a library file gone meanwhile", false, false, Fault::Gone, cause(ENOENT)},
        {"a card file gone meanwhile", true, false, Fault::Gone, cause(ENOENT)},
        {"a card file that is a folder now", true, false, Fault::Folder, cause(EISDIR)},
        {"a card file gone meanwhile, deleted as a top-level row", true, true, Fault::Gone, cause(ENOENT)},
        {"a write-protected card", true, false, Fault::ReadOnly, locked},
        {"a write-protected card, deleted as a top-level row", true, true, Fault::ReadOnly, locked},
        {"a library on a read-only disk", false, false, Fault::ReadOnly, cause(EROFS)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.onCard ? music : Saves() / "Tunes";
        Touch(folder / "doomed.mp3");
        Touch(folder / "other.mp3");
        m_host.messages.clear();
        m_host.answers = {true};
        std::string shownPath;
        if (!c.onCard)
        {
            ShowLibrary({"Tunes"});
            m_host.pcSelection = {PcRow("doomed.mp3"), PcRow("other.mp3")};
            shownPath = (folder / "doomed.mp3").string();
        }
        else
        {
            ShowView(TextKey::PSPMusic);
            // Needed because the view may already show music from the case before, and choosing
            // the same kind again does not scan the card.
            m_media.RefreshDeviceList(false);
            m_host.deviceSelection = {DeviceRow("doomed.mp3"), DeviceRow("other.mp3")};
            shownPath = m_media.Drives().m_currentDevice.Folder() + "doomed.mp3";
        }
        if (c.fault == Fault::ReadOnly)
        {
            // A disk that refuses changes is hard to set up in a test, so the removal is replaced:
            // doomed.mp3 fails with EROFS and other files are really deleted.
            m_edit.SetUnlinkForTesting(
                [](const fs::path& file)
                {
                    if (file.filename() == "doomed.mp3")
                        return std::error_code(EROFS, std::generic_category());
                    std::error_code ec;
                    fs::remove(file, ec);
                    return ec;
                });
        }
        else
        {
            // Done only now, when the rows are selected, so the command works from a list that no
            // longer matches the disk.
            fs::remove(folder / "doomed.mp3");
            if (c.fault == Fault::Folder)
                fs::create_directory(folder / "doomed.mp3");
        }
        if (!c.onCard)
            m_edit.DeleteSelectedPCFiles();
        else if (c.savesCommand)
            m_edit.DeleteSelectedDeviceSaves();
        else
            m_edit.DeleteSelectedDeviceMedia();
        // Takes the replacement out again, before the next case starts.
        m_edit.SetUnlinkForTesting(nullptr);
        // Exactly one message: the second file is deleted without a word, and the failure is not
        // repeated.
        EXPECT_EQ(m_host.messages,
                  TextList{Text(TextKey::PSPFailedToDelete) + " " + shownPath + "\n" + c.cause});
        EXPECT_FALSE(fs::exists(folder / "other.mp3"));
        // Clears away what is left, a file or a folder of that name, before the next case makes
        // the file again. remove_all accepts a missing path too.
        fs::remove_all(folder / "doomed.mp3");
    }
}

TEST_F(EditTest, NothingSelectedAsksNothing)
{
    ShowLibrary();
    m_host.pcSelection = {};
    // An empty selection is no failure: the command says that there is nothing to delete and
    // returns true without a question.
    EXPECT_TRUE(m_edit.DeleteSelectedPCFiles());
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::NoFilesToDelete)});
    ShowView(TextKey::PSPMusic);
    m_host.deviceSelection = {};
    EXPECT_TRUE(m_edit.DeleteSelectedDeviceMedia());
    EXPECT_TRUE(m_edit.DeleteSelectedDeviceSaves());
    EXPECT_TRUE(m_host.questions.empty());
    // A notice row stands for nothing either.
    m_media.ShowDeviceNotice(TextKey::PSPNoMemoryStickConnected);
    // Row 0 exists in the list but is the notice, so it must be treated like an empty selection.
    m_host.deviceSelection = {0};
    EXPECT_TRUE(m_edit.DeleteSelectedDeviceMedia());
    EXPECT_TRUE(m_host.questions.empty());
}

TEST_F(EditTest, LinksAreDeletedAsLinksAndTheirTargetsStay)
{
    // Stands beside the library, so anything deleted here was reached through a link.
    const fs::path outside = m_dir / "outside";
    Touch(outside / "keep.mp3", "precious");
    fs::create_directories(Saves() / "Linked");
    WriteFile(Saves() / "Linked" / "Linked.sfi", Text(TextKey::PSPMusic));
    fs::create_symlink(outside / "keep.mp3", Saves() / "Linked" / "link.mp3");
    fs::create_directory_symlink(outside, Saves() / "Linked" / "sub");
    // The group itself is a link in this case, not only something inside it.
    fs::create_directory_symlink(outside, Saves() / "LinkedGroup");
    ShowLibrary();
    m_host.pcSelection = {PcRow("Linked"), PcRow("LinkedGroup")};
    m_host.answers = {true};
    m_edit.DeleteSelectedPCFiles();
    EXPECT_TRUE(m_host.messages.empty());
    // Looks at the link itself. A plain exists would follow it, and would say that a link is gone
    // merely because its target is.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Saves() / "Linked")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Saves() / "LinkedGroup")));
    // The content is compared, not just the presence, so a file emptied through the link would be
    // noticed.
    EXPECT_EQ(ReadFile(outside / "keep.mp3"), "precious");

    // On the card: a file link and a folder link that stay on the card.
    const fs::path card = Card('E') / "WiiGaldric";
    Touch(card / "PHOTO" / "keep.mp3", "also precious");
    Touch(card / "PHOTO" / "Album" / "inside.mp3", "inside");
    // A link that stays on the card gets a row and can be selected, unlike one that leads off it.
    fs::create_symlink(card / "PHOTO" / "keep.mp3", card / "MUSIC" / "link.mp3");
    fs::create_directory_symlink(card / "PHOTO" / "Album", card / "MUSIC" / "Album");
    ShowView(TextKey::PSPMusic);
    m_media.RefreshDeviceList(false);
    m_host.deviceSelection = {DeviceRow("link.mp3"), DeviceRow("Album")};
    m_host.answers = {true};
    EXPECT_TRUE(m_edit.DeleteSelectedDeviceMedia());
    EXPECT_TRUE(m_host.messages.empty());
    // Both links must go, including the one to a folder, while the album behind it keeps its file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(card / "MUSIC" / "link.mp3")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(card / "MUSIC" / "Album")));
    EXPECT_EQ(ReadFile(card / "PHOTO" / "keep.mp3"), "also precious");
    EXPECT_EQ(ReadFile(card / "PHOTO" / "Album" / "inside.mp3"), "inside");
}

TEST_F(EditTest, CardFilesGoWithTheirThumbnailOnlyInTheVideoView)
{
    const fs::path video = Card('E') / "WiiGaldric" / "VIDEO";
    const fs::path music = Card('E') / "WiiGaldric" / "MUSIC";
    Touch(video / "clip.avi");
    Touch(video / "clip.THM");
    Touch(music / "a.mp3");
    Touch(music / "a.THM");
    ::chmod((music / "a.mp3").c_str(), 0444);
    // Runs the same deletion in both views. The music file has been made read-only, which must not
    // keep it from being deleted: on this platform the rights of the folder decide about that.
    for (auto [kind, folder, file] :
         {std::tuple{TextKey::PSPVideo, video, "clip.avi"}, std::tuple{TextKey::PSPMusic, music, "a.mp3"}})
    {
        ShowView(kind);
        m_media.RefreshDeviceList(false);
        m_host.deviceSelection = {DeviceRow(file)};
        m_host.answers = {true};
        EXPECT_TRUE(m_edit.DeleteSelectedDeviceMedia());
        EXPECT_FALSE(fs::exists(folder / file));
    }
    // The thumbnail goes with its video although the extension is in capitals. In the music view
    // a.THM is just another file and stays.
    EXPECT_FALSE(fs::exists(video / "clip.THM"));
    EXPECT_TRUE(fs::exists(music / "a.THM"));
    EXPECT_TRUE(m_host.messages.empty());
}

TEST_F(EditTest, ACardFolderThatCannotGoStopsTheRunAndIsReported)
{
    const fs::path music = Card('E') / "WiiGaldric" / "MUSIC";
    // The subfolder is what makes Album impossible to delete.
    Touch(music / "Album" / "Disc 2" / "x.mp3");
    Touch(music / "Album" / "y.mp3");
    Touch(music / "z.mp3");
    ShowView(TextKey::PSPMusic);
    m_media.RefreshDeviceList(false);
    m_host.deviceSelection = {DeviceRow("Album"), DeviceRow("z.mp3")};
    m_host.answers = {true};
    const int refreshes = m_host.rowsChanged[1];
    // On the card a folder that cannot go ends the run with false, unlike the library, where the
    // remaining rows are still worked through.
    EXPECT_FALSE(m_edit.DeleteSelectedDeviceMedia());
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPFailedToDeleteFolder) + " " +
                                        m_media.Drives().m_currentDevice.Folder() + "Album"});
    EXPECT_TRUE(fs::exists(music / "Album" / "Disc 2" / "x.mp3"));
    // Selected after Album, so the run never reached it.
    EXPECT_TRUE(fs::exists(music / "z.mp3"));
    EXPECT_FALSE(m_host.progressOpen);
    // Stopped or not, the card list is refreshed at the end.
    EXPECT_GT(m_host.rowsChanged[1], refreshes);
}

TEST_F(EditTest, CardSavesAreDeletedByTheirFolderNames)
{
    const fs::path saves = Card('E') / "private/Wii/title";
    MakeWiiSave(saves / "RSBE", {{"data.bin", 10}});
    MakeWiiSave(saves / "RZDP", {{"data.bin", 10}});
    ShowView(TextKey::PSPSaveData);
    m_media.RefreshDeviceList(false);
    ASSERT_EQ(m_media.Device().m_rows.size(), 2u);
    // The row shows a title, so the folder name is taken from the entry behind it. Whichever save
    // stands in row 1 is the one that must go.
    const std::string doomed =
        m_media.Device().m_entries[static_cast<size_t>(m_media.Device().m_rows[1].entry)].name;
    m_host.deviceSelection = {1};
    m_host.answers = {true};
    EXPECT_TRUE(m_edit.DeleteSelectedDeviceSaves());
    EXPECT_FALSE(fs::exists(saves / doomed));
    EXPECT_EQ(Names(saves).size(), 1u);
}

// Creating

TEST_F(EditTest, NewGroupsAreMadeWithTheirGroupFile)
{
    using NF = LibraryEditHost::NewFolder;
    // Describes one run of the dialog: the answers in order, and what must have happened once it
    // is over.
    struct Case
    {
        const char* name;
        std::deque<std::optional<NF>> answers;
        TextList messages;
        bool made; // "Trip" with its group file
        // Only whether the list was refreshed is compared, not how often.
        int refreshes;
    };
    const std::string video = Text(TextKey::PSPVideo);
    // A taken name is found whatever its case, as "tunes" against Tunes. Of the refused names, 252
    // letters would pass the name rule alone, but with ".sfi" they make 256, one more than fits.
    const Case cases[] = {
        {"trailing blank", {NF{"Trip ", video, 0}}, {}, true, 1},
        {"empty name asks again, then Cancel",
         {NF{"", video, 0}, NF{"  ", video, 0}, std::nullopt},
         {},
         false,
         0},
        {"taken name asks again",
         {NF{"tunes", video, 0}, NF{"Trip", video, 0}},
         {"\"tunes\" " + Text(TextKey::FolderAlreadyExists)},
         true,
         1},
        {"taken name, then Cancel",
         {NF{"Tunes", video, 0}, std::nullopt},
         {"\"Tunes\" " + Text(TextKey::FolderAlreadyExists)},
         false,
         1},
        {"dots only", {NF{"..", video, 0}}, {Text(TextKey::PSPFileNameOnlyDots)}, false, 0},
        {"separator", {NF{"a/b", video, 0}}, {Text(TextKey::PSPFileIllegalChars)}, false, 0},
        // The group file's name, the group's name and ".sfi", must fit a name of the folder too.
        {"too long for its group file",
         {NF{std::string(252, 'n'), video, 0}},
         {Text(TextKey::PSPFileNameTooLong)},
         false,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An earlier case may have made it, and the name would then be taken.
        fs::remove_all(Saves() / "Trip");
        m_editHost.folders = c.answers;
        m_host.messages.clear();
        const int before = PcRefreshes();
        m_edit.CreateSaveGroup(0);
        EXPECT_EQ(m_host.messages, c.messages);
        EXPECT_EQ(fs::exists(Saves() / "Trip" / "Trip.sfi"), c.made);
        if (c.made)
        {
            // The group file holds the chosen type and nothing else.
            EXPECT_EQ(ReadFile(Saves() / "Trip" / "Trip.sfi"), video);
        }
        EXPECT_EQ(PcRefreshes() > before, c.refreshes > 0);
        // Each scripted answer was used, so the dialog came up at least as often as the case
        // expects.
        EXPECT_TRUE(m_editHost.folders.empty());
    }
    // The four groups of the fixture and the default ones. Trip is not among them, because the
    // last case removes it and makes nothing.
    EXPECT_EQ(Names(Saves()).size(), 4u + m_media.Library().m_defaultGroupNames.size());
    EXPECT_EQ(m_editHost.offeredTypes, (TextList{Text(TextKey::PSPSaveData), Text(TextKey::PSPMusic),
                                                 Text(TextKey::PSPPhoto), Text(TextKey::PSPVideo)}));
}

TEST_F(EditTest, NewCardFolders)
{
    const fs::path videoFolder = Card('E') / "WiiGaldric" / "VIDEO";
    // Place 1 is the card, while 0 in the test before is the library. The blanks around the name
    // are trimmed here too.
    m_editHost.folders = {LibraryEditHost::NewFolder{" Clips ", Text(TextKey::PSPVideo), 1}};
    m_edit.CreateSaveGroup(1);
    EXPECT_TRUE(fs::is_directory(videoFolder / "Clips"));
    EXPECT_EQ(m_editHost.places, std::vector<int>{1});

    // An existing folder: No keeps it, Yes replaces an emptyable one, one with a subfolder is kept whole.
    Touch(videoFolder / "Clips" / "old.avi");
    m_host.answers = {false};
    // Finds Clips despite the small letter, and a No leaves it alone with a result of true.
    EXPECT_TRUE(m_edit.CreateDeviceFolder("clips", Text(TextKey::PSPVideo)));
    EXPECT_TRUE(fs::exists(videoFolder / "Clips" / "old.avi"));
    Touch(videoFolder / "Clips" / "Sub" / "deep.avi");
    m_host.answers = {true};
    // The answer is Yes, but the subfolder prevents the replacement. old.avi is still there
    // afterwards, so nothing was deleted before the refusal.
    EXPECT_FALSE(m_edit.CreateDeviceFolder("Clips", Text(TextKey::PSPVideo)));
    EXPECT_TRUE(fs::exists(videoFolder / "Clips" / "old.avi"));
    EXPECT_EQ(m_host.messages.back(),
              Text(TextKey::PSPFailedToDeleteFolder) + " " + (videoFolder / "Clips").string());
    fs::remove_all(videoFolder / "Clips" / "Sub");
    m_host.answers = {true};
    // With the subfolder gone the same question leads to a new, empty folder.
    EXPECT_TRUE(m_edit.CreateDeviceFolder("Clips", Text(TextKey::PSPVideo)));
    EXPECT_TRUE(fs::is_directory(videoFolder / "Clips"));
    EXPECT_FALSE(fs::exists(videoFolder / "Clips" / "old.avi"));

    // Without a card nothing is made anywhere, least of all in the current folder.
    m_media.Drives().m_currentDevice.Clear();
    // No device is current from here on, so the folder would have no drive to go to.
    m_host.messages.clear();
    EXPECT_FALSE(m_edit.CreateDeviceFolder("Stray", Text(TextKey::PSPMusic)));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPNoMemoryStickConnected)});
    // An empty device folder would turn the target into a relative path, which ends up in the
    // working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "WiiGaldric"));
}

// Moving inside a list

TEST_F(EditTest, LibraryRowsMoveIntoTheGroupUnderThePointer)
{
    Touch(Saves() / "Tunes" / "a.mp3", "a");
    Touch(Saves() / "Tunes" / "b.mp3", "b");
    MakeGroup("More", Text(TextKey::PSPMusic));
    Touch(Saves() / "More" / "b.mp3", "old b");
    Touch(Saves() / "Snaps" / "p.jpg");
    ShowLibrary({"Tunes", "More", "Snaps"});
    // b.mp3 is listed in two open groups, so its row is counted from Tunes instead of being
    // searched by text. The picture comes along to show what happens to a file of the wrong kind.
    m_host.pcSelection = {PcRow("a.mp3"), PcRow("Tunes") + 2, PcRow("p.jpg")};
    // One answer is enough: only b.mp3 meets a file of its name in the target.
    m_host.answers = {false};
    EXPECT_TRUE(m_edit.DropOnPCList(PcRow("More")));
    EXPECT_TRUE(fs::exists(Saves() / "More" / "a.mp3"));
    EXPECT_FALSE(fs::exists(Saves() / "Tunes" / "a.mp3"));
    // No at the replace question keeps both.
    EXPECT_EQ(ReadFile(Saves() / "More" / "b.mp3"), "old b");
    EXPECT_EQ(ReadFile(Saves() / "Tunes" / "b.mp3"), "b");
    EXPECT_TRUE(fs::exists(Saves() / "Snaps" / "p.jpg"));
    ASSERT_EQ(m_host.messages.size(), 1u);
    // A file that does not fit the target's type is named with its full path and stays where it
    // is, while the others are still moved.
    EXPECT_EQ(m_host.messages[0], (Saves() / "Snaps" / "p.jpg").string() + " " +
                                      Text(TextKey::PSPFileNotCompatibleType) + " " +
                                      Text(TextKey::PSPMusic));
    // The groups stay open.
    EXPECT_EQ(m_media.Library().m_rows[static_cast<size_t>(PcRow("More"))].image, IMAGE_OPEN);

    // A drop on a row of the rows' own group, or with no row under the pointer.
    m_host.messages.clear();
    m_host.pcSelection = {PcRow("b.mp3")};
    EXPECT_TRUE(m_edit.DropOnPCList(PcRow("Tunes")));
    EXPECT_TRUE(fs::exists(Saves() / "Tunes" / "b.mp3"));
    // -1 stands for no row under the pointer. It asks for a group to be chosen and still returns
    // true.
    EXPECT_TRUE(m_edit.DropOnPCList(-1));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPSelectPCFolderFirst)});
}

TEST_F(EditTest, AVideoThumbnailMovesOnlyWithItsVideo)
{
    MakeGroup("Films", Text(TextKey::PSPVideo));
    // x exists in both groups and y only in one, so one video meets the replace question and the
    // other moves freely.
    Touch(Saves() / "Clips" / "x.mp4", "new x");
    Touch(Saves() / "Clips" / "x.THM", "new thumb");
    Touch(Saves() / "Clips" / "y.mp4", "y");
    Touch(Saves() / "Clips" / "y.THM", "y thumb");
    Touch(Saves() / "Films" / "x.mp4", "old x");
    Touch(Saves() / "Films" / "x.THM", "old thumb");
    ShowView(TextKey::PSPVideo);
    ShowLibrary({"Clips", "Films"});
    m_host.pcSelection = {PcRow("x.mp4"), PcRow("y.mp4")};
    // Answers the question about x.mp4. The thumbnail raises none of its own, as it follows what
    // was decided for the video.
    m_host.answers = {false};
    m_edit.DropOnPCList(PcRow("Films"));
    // Were the thumbnails moved by themselves, the old film would end up with the new film's
    // picture.
    EXPECT_EQ(ReadFile(Saves() / "Films" / "x.THM"), "old thumb");
    EXPECT_EQ(ReadFile(Saves() / "Clips" / "x.THM"), "new thumb");
    EXPECT_EQ(ReadFile(Saves() / "Films" / "y.THM"), "y thumb");
    EXPECT_FALSE(fs::exists(Saves() / "Clips" / "y.mp4"));
}

TEST_F(EditTest, CardFilesMoveBetweenTheShownFolderAndItsSubfolders)
{
    const fs::path video = Card('E') / "WiiGaldric" / "VIDEO";
    Touch(video / "Clips" / "x.avi");
    Touch(video / "Clips" / "x.THM");
    Touch(video / "Other" / "o.avi");
    Touch(video / "y.avi");
    ShowView(TextKey::PSPVideo);
    // Forgets folders opened earlier, so that the toggles below open what they name.
    m_media.SetOpenDeviceFoldersForTesting({});
    m_media.RefreshDeviceList(false);
    m_media.ToggleDeviceFolder("Clips");
    m_media.BuildDeviceTree(false);
    // A file inside a folder dropped on a top-level file goes up to the shown folder, thumbnail and all.
    m_host.deviceSelection = {DeviceRow("x.avi")};
    EXPECT_TRUE(m_edit.DropOnDeviceList(DeviceRow("y.avi")));
    EXPECT_TRUE(fs::exists(video / "x.avi"));
    // The moved thumbnail has its extension in small letters, although the source had capitals.
    EXPECT_TRUE(fs::exists(video / "x.thm"));
    EXPECT_FALSE(fs::exists(video / "Clips" / "x.THM"));
    // A top-level row on another top-level row moves nothing.
    m_host.deviceSelection = {DeviceRow("y.avi")};
    // Both rows belong to the shown folder already, so there is nothing to do, and that counts as
    // success.
    EXPECT_TRUE(m_edit.DropOnDeviceList(DeviceRow("Other")));
    EXPECT_TRUE(fs::exists(video / "y.avi"));
    // A folder dropped on an indented row of another folder gives its files and goes.
    Touch(video / "Clips" / "z.avi");
    // z.avi was added behind the list's back. The refresh is needed before the folder can hand it
    // over.
    m_media.RefreshDeviceList(false);
    m_media.ToggleDeviceFolder("Other");
    m_media.BuildDeviceTree(false);
    m_host.deviceSelection = {DeviceRow("Clips")};
    EXPECT_TRUE(m_edit.DropOnDeviceList(DeviceRow("o.avi")));
    EXPECT_TRUE(fs::exists(video / "Other" / "z.avi"));
    // A folder left empty by the move is removed, so the drop looks like the folder itself moving
    // into the other one.
    EXPECT_FALSE(fs::exists(video / "Clips"));
}

// Editing

TEST_F(EditTest, AGroupRenameMovesTheWholeFolder)
{
    // One file fits the group's type and one does not; a rename must take both along.
    Touch(Saves() / "Tunes" / "a.mp3", "a");
    Touch(Saves() / "Tunes" / "b.jpg", "b");
    const std::string sfi = ReadFile(Saves() / "Tunes" / "Tunes.sfi");
    // The device shows another kind: every file still moves with the group.
    ShowView(TextKey::PSPPhoto);
    ShowLibrary();
    m_host.pcSelection = {PcRow("Tunes")};
    // "snaps" is taken by Snaps whatever its case, so the question comes again, and the second
    // answer is trimmed to "Holiday".
    m_editHost.texts = {"snaps", " Holiday "};
    EXPECT_TRUE(m_edit.EditPCSaveLibrary(true));
    EXPECT_EQ(m_host.messages, TextList{"snaps " + Text(TextKey::PSPFolderRenameAlreadyExists)});
    // The second question starts from the group's present name again, not from the refused one.
    EXPECT_EQ(m_editHost.presets, (TextList{"Tunes", "Tunes"}));
    EXPECT_EQ(m_editHost.captions.front(), Text(TextKey::RenameText_Title));
    EXPECT_FALSE(fs::exists(Saves() / "Tunes"));
    // The group file must be renamed with its folder, since it is looked up under the group's own
    // name.
    EXPECT_EQ(Names(Saves() / "Holiday"), (TextList{"Holiday.sfi", "a.mp3", "b.jpg"}));
    EXPECT_EQ(ReadFile(Saves() / "Holiday" / "Holiday.sfi"), sfi);
}

TEST_F(EditTest, GroupRenamesThatChangeNothing)
{
    struct Case
    {
        const char* name;
        std::string group;
        // No value means that the dialog was cancelled, unlike an empty or blank text.
        std::optional<std::string> typed;
        TextList messages;
        bool result;
    };
    // Cancel and blanks mean that no rename is wanted and give true; a name that is refused, or a
    // default group, gives false with a message.
    const Case cases[] = {
        {"cancel", "Tunes", std::nullopt, {}, true},
        {"blanks only", "Tunes", "   ", {}, true},
        {"refused name", "Tunes", "a:b", {Text(TextKey::PSPFileIllegalChars)}, false},
        {"dots only", "Tunes", "..", {Text(TextKey::PSPFileNameOnlyDots)}, false},
        {"too long for its group file",
         "Tunes",
         std::string(252, 'n'),
         {Text(TextKey::PSPFileNameTooLong)},
         false},
        {"default group", DefaultGroup(), "Other", {Text(TextKey::CannotRenameDefault)}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShowLibrary();
        m_host.pcSelection = {PcRow(c.group)};
        m_editHost.texts = {c.typed};
        m_host.messages.clear();
        EXPECT_EQ(m_edit.EditPCSaveLibrary(false), c.result);
        EXPECT_EQ(m_host.messages, c.messages);
        EXPECT_TRUE(fs::exists(Saves() / c.group / (c.group + ".sfi")));
        // A group that is refused may leave its answer unused, and that answer must not reach the
        // next case.
        m_editHost.texts.clear();
    }
    EXPECT_EQ(Names(Saves()).size(), 4u + m_media.Library().m_defaultGroupNames.size());
    // Not exactly one row.
    m_host.pcSelection = {};
    // The edit works on a single row, so an empty selection is refused.
    EXPECT_FALSE(m_edit.EditPCSaveLibrary(true));
}

TEST_F(EditTest, FileRenamesKeepTheThumbnailAndTheGroupType)
{
    Touch(Saves() / "Clips" / "clip.mp4", "video");
    Touch(Saves() / "Clips" / "clip.THM", "thumb");
    Touch(Saves() / "Clips" / "taken.mp4", "other");
    struct Case
    {
        const char* name;
        std::optional<std::string> typed;
        std::deque<bool> answers;
        std::string message;
        TextList files;
    };
    // The order matters: only the last case really renames, and those before it expect clip.mp4 to
    // be still there. The message for blanks starts with a space because the trimmed name before
    // it is empty.
    const Case cases[] = {
        {"cancel", std::nullopt, {}, "", {"Clips.sfi", "clip.THM", "clip.mp4", "taken.mp4"}},
        {"empty",
         "",
         {},
         Text(TextKey::PSPRenameFileWasEmpty),
         {"Clips.sfi", "clip.THM", "clip.mp4", "taken.mp4"}},
        {"blanks only",
         "   ",
         {},
         " " + Text(TextKey::PSPRenameFileIncompatible),
         {"Clips.sfi", "clip.THM", "clip.mp4", "taken.mp4"}},
        {"wrong kind",
         "clip.mp3",
         {},
         "clip.mp3 " + Text(TextKey::PSPRenameFileIncompatible),
         {"Clips.sfi", "clip.THM", "clip.mp4", "taken.mp4"}},
        {"refused name",
         "a:b.mp4",
         {},
         Text(TextKey::PSPFileIllegalChars),
         {"Clips.sfi", "clip.THM", "clip.mp4", "taken.mp4"}},
        {"taken, answered No", "taken.mp4", {false}, "", {"Clips.sfi", "clip.THM", "clip.mp4", "taken.mp4"}},
        {"renamed", " new.mp4 ", {}, "", {"Clips.sfi", "new.THM", "new.mp4", "taken.mp4"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShowLibrary({"Clips"});
        m_host.pcSelection = {PcRow("clip.mp4")};
        // Queued as a plain text, since the fake host answers the file name question from the same
        // queue.
        m_editHost.texts = {c.typed};
        m_host.answers = c.answers;
        m_host.messages.clear();
        // For files even a refused name gives true, unlike the rename of a group; the message
        // alone tells the difference.
        EXPECT_TRUE(m_edit.EditPCSaveLibrary(true));
        EXPECT_EQ(m_host.messages, c.message.empty() ? TextList{} : TextList{c.message});
        // The names are compared in byte order, so clip.THM comes before clip.mp4.
        EXPECT_EQ(Names(Saves() / "Clips"), c.files);
    }
    // The thumbnail took the new name, kept its capital extension and still belongs to the same
    // video.
    EXPECT_EQ(ReadFile(Saves() / "Clips" / "new.THM"), "thumb");
}

// The details of a save whose name was edited give the new name, as a click on its row would.
TEST_F(EditTest, TheDetailsOfAnEditedSaveGiveItsNewName)
{
    MakeContainer("Games", "RSBE", "Game");
    ShowLibrary({"Games"});
    m_media.ShowPCItemDetails(PcRow("Game"));
    // A reference, so the checks after the edit see the renewed rows without asking for the
    // details again.
    const std::vector<std::string>& details = m_media.Details().m_detailRows;
    ASSERT_GE(details.size(), 2u);
    EXPECT_EQ(details[1], Text(TextKey::PSPSaveName) + " Slot RSBE");
    m_host.pcSelection = {PcRow("Game")};
    m_editHost.saveName = LibraryEditHost::SaveName{"Castle", "About"};
    EXPECT_TRUE(m_edit.EditPCSaveLibrary(false));
    // Checked again because the edit may have filled the rows anew.
    ASSERT_GE(details.size(), 2u);
    // Only the save name was edited; the game's title must come through unchanged.
    EXPECT_EQ(details[0], Text(TextKey::PSPGameName) + " Game");
    EXPECT_EQ(details[1], Text(TextKey::PSPSaveName) + " Castle");
}

TEST_F(EditTest, AContainerRowWritesItsSaveNameInAnyView)
{
    const fs::path container = MakeContainer("Games", "RSBE", "Game");
    MakeContainer("Games", "RZDP", "Other");
    ShowView(TextKey::PSPMusic);
    ShowLibrary({"Games"});
    m_host.pcSelection = {PcRow("Game")};
    // One letter more than is kept, and a description full of characters with a meaning in XML, to
    // show that it comes back as it was typed.
    m_editHost.saveName = LibraryEditHost::SaveName{std::string(254, 'n'), "A \"q\" & <b>"};
    EXPECT_TRUE(m_edit.EditPCSaveLibrary(false));
    // The dialog showed this container's own name, not the one last read by the refresh.
    ASSERT_EQ(m_editHost.shownNames.size(), 1u);
    EXPECT_EQ(m_editHost.shownNames[0].name, "Slot RSBE");
    // Reads the container again from disk into the shared info fields, so the checks below see
    // what was really written.
    ASSERT_EQ(m_media.GetWiiSaveInfo(container.string()), 1);
    // 254 letters were given and 253 are stored.
    EXPECT_EQ(m_media.Info().m_containerName, std::string(253, 'n'));
    EXPECT_EQ(m_media.Info().m_containerDescription, "A \"q\" & <b>");
    EXPECT_EQ(m_media.Info().m_containerTitle, "Game");
    EXPECT_EQ(m_edit.m_editedContainerType, Text(TextKey::PSPSaveData));

    // Cancel writes nothing; the earlier form knows containers by ".qdp" only, so this is a file there.
    m_editHost.saveName.reset();
    EXPECT_TRUE(m_edit.EditPCSaveLibrary(false));
    EXPECT_EQ(m_media.GetWiiSaveInfo(container.string()), 1);
    EXPECT_EQ(m_media.Info().m_containerName, std::string(253, 'n'));
    m_host.pcSelection = {PcRow("Game")};
    m_editHost.texts = {std::nullopt};
    // Counted before the call, so the check can show that the save name dialog did not open.
    const size_t shown = m_editHost.shownNames.size();
    EXPECT_TRUE(m_edit.EditPCSaveLibraryPSP(false));
    EXPECT_EQ(m_editHost.shownNames.size(), shown);
    EXPECT_EQ(m_editHost.captions.back(), Text(TextKey::TitleFile));
}

// The backup

TEST_F(EditTest, BackupOfMusicKeepsTheFolders)
{
    const fs::path music = Card('E') / "WiiGaldric" / "MUSIC";
    Touch(music / "one.mp3", "1");
    Touch(music / "two.mp3", "2");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        Touch(music / "Album" / name, name);
    // An empty folder is backed up too, although it holds no file.
    fs::create_directories(music / "Empty");
    ShowView(TextKey::PSPMusic);
    m_media.RefreshDeviceList(false);
    const fs::path chosen = m_dir / "backup" / "new";
    m_editHost.chosenFolder = chosen;
    // Already there under the same name, so the backup has to ask about one.mp3 before it writes.
    Touch(chosen / Text(TextKey::PSPMusic) / "one.mp3", "old one");
    m_host.answers = {false};
    m_edit.OnBackup();
    const fs::path out = chosen / Text(TextKey::PSPMusic);
    EXPECT_EQ(Names(out), (TextList{"Album", "Empty", "one.mp3", "two.mp3"}));
    EXPECT_EQ(Names(out / "Album"), (TextList{"a.mp3", "b.mp3", "c.mp3"}));
    // No keeps the earlier file and the backup carries on with the next one.
    EXPECT_EQ(ReadFile(out / "one.mp3"), "old one");
    EXPECT_EQ(ReadFile(out / "two.mp3"), "2");
    EXPECT_EQ(m_editHost.folderCaption, Text(TextKey::ExportSavesToPCFolder));
    EXPECT_EQ(m_editHost.folderStart, platform::shell::GetKnownFolder(platform::shell::KnownFolder::Music));
    const std::string backing = Text(TextKey::PSPBackuping);
    // The status line puts a space before the file name and the label does not, hence the two
    // different texts.
    EXPECT_NE(std::find(m_host.progressStatus.begin(), m_host.progressStatus.end(), backing + " two.mp3"),
              m_host.progressStatus.end());
    EXPECT_NE(std::find(m_host.progressLabels.begin(), m_host.progressLabels.end(), backing + "two.mp3"),
              m_host.progressLabels.end());
    // The backup does not offer to be cancelled while it runs.
    EXPECT_FALSE(m_copyHost.cancelAllowed);
    EXPECT_FALSE(m_host.progressOpen);
}

TEST_F(EditTest, BackupOfVideoTakesTheThumbnails)
{
    const fs::path video = Card('E') / "WiiGaldric" / "VIDEO";
    Touch(video / "ABCDEFGH.AVI", "v");
    Touch(video / "ABCDEFGH.THM", "t");
    ShowView(TextKey::PSPVideo);
    m_media.RefreshDeviceList(false);
    m_editHost.chosenFolder = m_dir / "vb";
    m_edit.OnBackup();
    // Videos go below MP_ROOT/100ANV01 instead of a folder named after the kind, and the
    // thumbnail's extension is written in small letters.
    EXPECT_EQ(Names(m_dir / "vb" / "MP_ROOT" / "100ANV01"), (TextList{"ABCDEFGH.AVI", "ABCDEFGH.thm"}));
}

TEST_F(EditTest, BackedUpSavesRestoreThroughTheConsoleSaveClass)
{
    const fs::path saves = Card('E') / "private/Wii/title";
    MakeWiiSave(saves / "RSBE", {{"banner.bin", 300}, {"data.bin", 4000}});
    ShowView(TextKey::PSPSaveData);
    m_media.RefreshDeviceList(false);
    m_editHost.chosenFolder = m_dir / "sb";
    m_edit.OnBackup();
    // The backup makes this start folder itself, so it exists even though nobody has used it
    // before.
    const fs::path start =
        platform::shell::GetKnownFolder(platform::shell::KnownFolder::Documents) / Text(TextKey::MyPSPSaves);
    EXPECT_EQ(m_editHost.folderStart, start);
    EXPECT_TRUE(fs::is_directory(start));
    // Makes sure that the documents folder lies in the temporary home and that the test writes
    // nothing into the user's own.
    EXPECT_EQ(start.parent_path(), fs::path(std::getenv("HOME")));
    const fs::path container = m_dir / "sb" / Text(TextKey::PSPSaveData) / "RSBE.qdw";
    // The container's extension may be written in another case than the one spelled here, so the
    // real name is looked up.
    ASSERT_TRUE(fs::exists(platform::fs::MatchCase(container))) << "no container";
    // Declared before the pointer and so destroyed after it: the object is released while the
    // library is still initialised.
    platform::com::InitScope com;
    platform::com::ComPtr<IWII> wii;
    ASSERT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
    // Starts at a value that is not success, so a call that never reports anything fails the
    // check.
    int32_t error = -1;
    const fs::path restored = m_dir / "restored";
    fs::create_directories(restored);
    wii->RestoreSave(platform::fs::MatchCase(container).string(), restored.string(), 1, 1, &error);
    EXPECT_EQ(error, 0);
    // The restored file must match the card's original, which shows that packing and unpacking
    // lose nothing.
    EXPECT_EQ(ReadFile(restored / "RSBE" / "data.bin"), ReadFile(saves / "RSBE" / "data.bin"));
}

TEST_F(EditTest, BackupRefusals)
{
    // No type is chosen, so there is no folder to back up and the command ends before any dialog.
    m_media.SetDeviceView("");
    m_edit.OnBackup();
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPNoFilesToBackupSelected)});
    Touch(Card('E') / "WiiGaldric" / "MUSIC" / "one.mp3");
    ShowView(TextKey::PSPMusic);
    m_media.RefreshDeviceList(false);
    // Cancel, an empty choice, and a folder below a file: nothing is written.
    m_editHost.chosenFolder.reset();
    m_edit.OnBackup();
    // An empty path must not be taken as the current folder.
    m_editHost.chosenFolder = fs::path();
    m_edit.OnBackup();
    // A plain file where a folder would have to be, so nothing can be created below it.
    Touch(m_dir / "file");
    m_editHost.chosenFolder = m_dir / "file" / "below";
    m_host.messages.clear();
    m_host.progressBegins = 0;
    m_edit.OnBackup();
    EXPECT_EQ(m_host.messages,
              TextList{Text(TextKey::FailedToCreateFolder) + " " + (m_dir / "file" / "below").string()});
    // The progress window opens only once the target folder exists.
    EXPECT_EQ(m_host.progressBegins, 0);
}

// A group whose kind the card holds no file of (only a file of no kind beside them): the backup says so once,
// before any folder is asked for, and makes none; with a file of the kind on the card it is backed up.
TEST_F(EditTest, BackupOfAKindTheCardHoldsNothingOfSaysSoAndMakesNoFolder)
{
    // Each case runs twice: first with a file of no kind alone, then with one fitting file beside
    // it.
    struct Case
    {
        const char* name;
        TextKey kind;
        fs::path cardFolder;
        // Puts one fitting file or save into the card folder; a save is a folder of its own, so
        // the kinds need different steps.
        std::function<void(const fs::path&)> putOne;
        fs::path backedUp; // below the chosen folder
    };
    const fs::path media = Card('E') / "WiiGaldric";
    const Case cases[] = {
        {"saves", TextKey::PSPSaveData, Card('E') / "private/Wii/title",
         [](const fs::path& folder) {
             MakeWiiSave(folder / "RSBE", {{"data.bin", 100}});
         },
         fs::path(Text(TextKey::PSPSaveData)) / "RSBE.qdw"},
        {"music", TextKey::PSPMusic, media / "MUSIC",
         [](const fs::path& folder) { Touch(folder / "one.mp3"); },
         fs::path(Text(TextKey::PSPMusic)) / "one.mp3"},
        {"photos", TextKey::PSPPhoto, media / "PHOTO",
         [](const fs::path& folder) { Touch(folder / "pic.jpg"); },
         fs::path(Text(TextKey::PSPPhoto)) / "pic.jpg"},
        {"videos", TextKey::PSPVideo, media / "VIDEO",
         [](const fs::path& folder) { Touch(folder / "ABCDEFGH.AVI"); },
         fs::path("MP_ROOT/100ANV01/ABCDEFGH.AVI")},
    };
    const fs::path savesStart =
        platform::shell::GetKnownFolder(platform::shell::KnownFolder::Documents) / Text(TextKey::MyPSPSaves);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Touch(c.cardFolder / "notes.txt");
        // The temporary home is shared by the whole process, so an earlier test may have made this
        // folder already.
        fs::remove_all(savesStart);
        ShowView(c.kind);
        m_media.RefreshDeviceList(false);
        const fs::path chosen = m_dir / "backups" / c.name;
        m_editHost.chosenFolder = chosen;
        // Left empty by the command if it never asks for a folder.
        m_editHost.folderCaption.clear();
        m_host.messages.clear();
        m_host.progressBegins = 0;
        m_edit.OnBackup();
        EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPNoFilesOfKindToBackup)});
        EXPECT_EQ(m_editHost.folderCaption, "") << "the folder was asked for";
        EXPECT_FALSE(fs::exists(chosen));
        EXPECT_FALSE(fs::exists(savesStart));
        // The check for files comes before the progress window too, so nothing flashes up.
        EXPECT_EQ(m_host.progressBegins, 0);

        c.putOne(c.cardFolder);
        // The new file counts only after another scan, since the backup works from the list.
        m_media.RefreshDeviceList(false);
        m_host.messages.clear();
        m_edit.OnBackup();
        EXPECT_EQ(m_host.messages, TextList{});
        EXPECT_EQ(m_editHost.folderCaption, Text(TextKey::ExportSavesToPCFolder));
        EXPECT_TRUE(fs::exists(platform::fs::MatchCase(chosen / c.backedUp))) << (chosen / c.backedUp);
        // Exactly one entry: notes.txt was beside the file on the card and must not come along.
        EXPECT_EQ(Names(chosen / c.backedUp.parent_path()).size(), 1u);
    }
}

// Container and group front-ends

TEST_F(EditTest, TheSecondOfTwoSameTitledContainersIsTheOneEditedAndMoved)
{
    MakeContainer("Games", "RSBE", "Same");
    MakeContainer("Games", "RZDP", "Same");
    MakeGroup("More", Text(TextKey::PSPSaveData));
    ShowLibrary({"Games"});
    // Both rows show the same text, so the second can be reached only by its position.
    const int second = PcRow("Games") + 2;
    const std::string path = m_media.PCRowPath(second);
    const std::string other = m_media.PCRowPath(second - 1);
    // If both rows gave one path, the checks below would prove nothing.
    ASSERT_NE(path, other);
    m_host.pcSelection = {second};
    m_editHost.saveName = LibraryEditHost::SaveName{"Edited", ""};
    EXPECT_TRUE(m_edit.EditPCSaveLibrary(true));
    // The info fields are shared and hold the last container read, so each check directly follows
    // its own read.
    m_media.GetWiiSaveInfo(path);
    EXPECT_EQ(m_media.Info().m_containerName, "Edited");
    m_media.GetWiiSaveInfo(other);
    EXPECT_NE(m_media.Info().m_containerName, "Edited");

    ShowLibrary({"Games", "More"});
    // The list was built again, with another group open, so the row is looked up anew.
    m_host.pcSelection = {PcRow("Games") + 2};
    // The edit must not have changed the order of the two, or the wrong container would be moved.
    ASSERT_EQ(m_media.PCRowPath(PcRow("Games") + 2), path);
    EXPECT_TRUE(m_edit.DropOnPCList(PcRow("More")));
    EXPECT_TRUE(fs::exists(Saves() / "More" / fs::path(path).filename()));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(EditTest, TheEarlierFormOfTheEditAsksAgainThroughTheCurrentOne)
{
    ShowLibrary();
    m_host.pcSelection = {PcRow("Tunes")};
    // The first name is taken and the second is free, so a single call has to ask twice.
    m_editHost.texts = {"Games", "Songs"};
    EXPECT_TRUE(m_edit.EditPCSaveLibraryPSP(false));
    EXPECT_EQ(m_host.messages, TextList{"Games " + Text(TextKey::PSPFolderRenameAlreadyExists)});
    EXPECT_TRUE(fs::exists(Saves() / "Songs" / "Songs.sfi"));
    EXPECT_FALSE(fs::exists(Saves() / "Tunes"));
}

TEST_F(EditTest, ATypedGroupThatCannotBeMadeIsAFailure)
{
    // A file already has the name that the group's folder needs.
    Touch(Saves() / "Blocked");
    EXPECT_FALSE(m_copy.CreateTypedGroup("Blocked", Text(TextKey::PSPMusic)));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::FailedToCreateFolder)});
    // A group file that cannot be written.
    fs::create_directories(Saves() / "NoFile" / "NoFile.sfi");
    m_host.messages.clear();
    // A folder stands where the group file belongs, so the group's own folder is there but its
    // type cannot be written.
    EXPECT_FALSE(m_copy.CreateTypedGroup("NoFile", Text(TextKey::PSPMusic)));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPSFIFileFailed)});
}

TEST_F(EditTest, VideoContainersArePackedBesideTheVideo)
{
    // A bare file name without a folder is refused, and without a message, as the check for no
    // messages below shows.
    EXPECT_FALSE(m_copy.CreatePSPVideo("clip.mp4"));
    Touch(m_dir / "clips" / "clip.mp4", "frames");
    EXPECT_TRUE(m_copy.CreatePSPVideo((m_dir / "clips" / "clip.mp4").string()));
    EXPECT_TRUE(fs::exists(m_dir / "clips" / "clip.VIP"));
    EXPECT_TRUE(m_host.messages.empty());
    // The class's error number is shown, and the caller goes on.
    EXPECT_TRUE(m_copy.CreatePSPVideo((m_dir / "missing" / "clip.mp4").string()));
    // The failed packing still returned true, so the message is the only sign of it.
    ASSERT_EQ(m_host.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves the error number open.
    EXPECT_EQ(m_host.messages[0].rfind(
                  Text(TextKey::PSPCommsObjectFailedVideo) + " " + Text(TextKey::PSPErrorNo), 0),
              0u);
}

} // namespace
