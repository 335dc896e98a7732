#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/shell/ProgressDlg.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/SubListCtrl.h"
#include "platform/fs/Files.h"
#include "tests/app/devicemedia/CopyWindowFixture.h"
#include "tests/app/devicemedia/LibrarySave.h"
#include "tests/app/shell/RealMenuPrompts.h"
#include "tests/support/ToolkitSettings.h"

namespace
{

using namespace copywindow;
namespace fs = std::filesystem;

using EditWindow = CopyWindow;

// A real click on the row, which also gives the list the keyboard.
void PointerClick(ReportListCtrl& list, int row, int button = wxMOUSE_BTN_LEFT)
{
    wxUIActionSimulator sim;
    sim.MouseMove(list.ClientToScreen(RowPoint(list, row)));
    PumpPending();
    sim.MouseClick(button);
    PumpPending();
}

// A real click on the row with the Ctrl key held, which adds the row to the selection.
void CtrlClick(ReportListCtrl& list, int row)
{
    wxUIActionSimulator sim;
    sim.MouseMove(list.ClientToScreen(RowPoint(list, row)));
    PumpPending();
    sim.KeyDown(WXK_CONTROL);
    sim.MouseClick();
    sim.KeyUp(WXK_CONTROL);
    PumpPending();
}

void PressDelete(ReportListCtrl& list)
{
    list.SetFocus();
    PumpPending();
    wxUIActionSimulator sim;
    sim.Char(WXK_DELETE);
    PumpPending();
}

long EntryCount(const fs::path& folder)
{
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

// Every path below the folder, sorted.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Types the text into the dialog's field and presses OK.
std::function<void(wxDialog&)> Type(int field, const std::string& text)
{
    return [field, text](wxDialog& dialog)
    {
        auto* edit = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(field));
        ASSERT_NE(edit, nullptr);
        edit->SetValue(wxString::FromUTF8(text));
        PressButton(dialog, IDOK);
    };
}

// A real click on the main window's Edit button, come to from the foot of the PC list, so that no tooltip of
// the button stands in the way.
void OpenEditMenu(CMainDlg& dlg)
{
    CGroupListCtrl& pc = *dlg.PcList();
    wxUIActionSimulator sim;
    sim.MouseMove(pc.ClientToScreen(wxPoint(pc.GetClientSize().x / 2, pc.GetClientSize().y - 4)));
    ASSERT_TRUE(PumpUntil([] { return !testsupport::ToolTipShown(); }));
    const wxRect button = dlg.HoverButton(IDC_EDIT)->GetScreenRect();
    sim.MouseMove(button.GetPosition() + wxPoint(button.width / 2, button.height / 2));
    PumpPending();
    sim.MouseClick();
}

// Gives the main window its scripted prompts back when a test that showed real menus ends.
struct ScriptBack
{
    CMainDlg& dlg;
    ScriptedPrompts& script;
    ~ScriptBack() { dlg.SetPrompts(&script); }
};

TEST_F(EditWindow, TheDeleteKeyDeletesTheSelectedRowsOfEitherList)
{
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    SubListCtrl& device = *dlg.DeviceList();
    ShowItem(dlg, "Mix", "song.mp3");

    m_prompts.yesNoAnswers = {true};
    PointerClick(pc, RowOf(pc, "song.mp3"));
    PressDelete(pc);
    ASSERT_TRUE(PumpUntil([&] { return !fs::exists(Saves() / "Mix" / "song.mp3"); }));
    ASSERT_EQ(m_prompts.questions.size(), 1u);
    EXPECT_EQ(m_prompts.questions[0].text, dlg.Text(TextKey::PSPFileDeleteQuery));
    EXPECT_TRUE(PumpUntil([&] { return RowOf(pc, "song.mp3") < 0; }));
    EXPECT_TRUE(fs::exists(Saves() / "Mix" / "Mix.sfi"));

    ASSERT_GE(RowOf(device, "onCard.mp3"), 0);
    m_prompts.yesNoAnswers = {true};
    PointerClick(device, RowOf(device, "onCard.mp3"));
    PressDelete(device);
    ASSERT_TRUE(PumpUntil([&] { return !fs::exists(Device() / "MUSIC" / "onCard.mp3"); }));
    EXPECT_TRUE(PumpUntil([&] { return RowOf(device, "onCard.mp3") < 0; }));
    EXPECT_FALSE(dlg.Busy().m_copyingToDevice);
    EXPECT_TRUE(Messages().empty());
}

// Names with control characters are names of files the card holds: listed (also after a refresh) and drawn
// with a visible mark, copied to the library byte for byte and shown there the same way, and deleted.
TEST_F(EditWindow, ACardFileWhoseNameHoldsAControlCharacterIsShownCopiedAndDeleted)
{
    const std::string mark = "\xEF\xBF\xBD";
    struct Case
    {
        const char* name;
        std::string file;
        std::string shown;
    };
    const Case cases[] = {{"a line break", "two\nlines.mp3", "two" + mark + "lines.mp3"},
                          {"a tab", "tab\there.mp3", "tab" + mark + "here.mp3"}};
    for (const Case& c : cases)
        Touch(Device() / "MUSIC" / c.file, "bytes of " + c.file);
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    SubListCtrl& device = *dlg.DeviceList();
    ShowItem(dlg, "Mix", "song.mp3");
    dlg.SendCommand(ID_FILE_REFRESH_DEVICE);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GE(RowOf(device, c.file), 0);
        EXPECT_EQ(device.ShownLines(RowOf(device, c.file)), std::vector<std::string>{c.shown});

        // To PC, copied into the library's chosen group.
        ClickRow(pc, RowOf(pc, "song.mp3"));
        device.SetItemState(-1, 0, ReportListCtrl::SELECTED);
        device.SetItemState(RowOf(device, c.file), ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
        m_prompts.dialogAnswers.push_back(Press(IDOK));
        dlg.SendCommand(IDC_COPY_TO_PC);
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(Saves() / "Mix" / c.file); }));
        EXPECT_EQ(testsupport::ReadFile(Saves() / "Mix" / c.file), "bytes of " + c.file);
        ASSERT_TRUE(PumpUntil([&] { return RowOf(pc, c.file) >= 0; }));
        EXPECT_EQ(pc.ShownLines(RowOf(pc, c.file)), std::vector<std::string>{c.shown});

        // Deleted from the card with the Delete key.
        ShowItem(dlg, "Mix", "song.mp3");
        ASSERT_GE(RowOf(device, c.file), 0);
        m_prompts.yesNoAnswers = {true};
        PointerClick(device, RowOf(device, c.file));
        PressDelete(device);
        ASSERT_TRUE(PumpUntil([&] { return !fs::exists(Device() / "MUSIC" / c.file); }));
        EXPECT_TRUE(PumpUntil([&] { return RowOf(device, c.file) < 0; }));
    }
    EXPECT_TRUE(fs::exists(Device() / "MUSIC" / "onCard.mp3"));
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(EditWindow, RowsDraggedOntoAnotherGroupOfTheSameListMove)
{
    Touch(Device() / "MUSIC" / "Album" / "in.mp3");
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    SubListCtrl& device = *dlg.DeviceList();
    ShowItem(dlg, "Mix", "song.mp3");

    DragRow(pc, RowOf(pc, "song.mp3"), pc, RowOf(pc, "Tunes"));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Saves() / "Tunes" / "song.mp3"); }));
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Tunes" / "song.mp3"), std::string(5000, 's'));
    EXPECT_FALSE(fs::exists(Saves() / "Mix" / "song.mp3"));
    EXPECT_FALSE(dlg.ListDrag().m_listDragging);

    // On the card: a song dropped on a song of an open folder moves into that folder.
    ASSERT_GE(RowOf(device, "Album"), 0);
    DoubleClick(device, RowOf(device, "Album"));
    ASSERT_TRUE(PumpUntil([&] { return RowOf(device, "in.mp3") >= 0; }));
    DragRow(device, RowOf(device, "onCard.mp3"), device, RowOf(device, "in.mp3"));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Device() / "MUSIC" / "Album" / "onCard.mp3"); }));
    EXPECT_FALSE(fs::exists(Device() / "MUSIC" / "onCard.mp3"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(EditWindow, TheContextMenuCreatesAndRenamesGroups)
{
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();

    m_prompts.menuAnswers = {SubListCtrl::MenuItemId(SubListCtrl::ID_CREATE_FOLDER)};
    m_prompts.dialogAnswers.push_back(Type(CNewFolderDlg::IDC_NAME, "Trip "));
    PointerClick(pc, RowOf(pc, "Tunes"), wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Saves() / "Trip" / "Trip.sfi"); }));
    EXPECT_EQ(m_prompts.dialogTitles.back(), dlg.Text(TextKey::CreatePSPSavesGroup_Title));
    // The first type offered is the save type.
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Trip" / "Trip.sfi"), dlg.Text(TextKey::PSPSaveData));
    EXPECT_TRUE(PumpUntil([&] { return RowOf(pc, "Trip") >= 0; }));

    Touch(Saves() / "Tunes" / "kept.mp3", "k");
    m_prompts.menuAnswers = {SubListCtrl::MenuItemId(SubListCtrl::ID_RENAME)};
    m_prompts.dialogAnswers.push_back(Type(CInputDlg::IDC_EDIT, "Songs"));
    PointerClick(pc, RowOf(pc, "Tunes"), wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Saves() / "Songs" / "Songs.sfi"); }));
    EXPECT_FALSE(fs::exists(Saves() / "Tunes"));
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Songs" / "kept.mp3"), "k");
    EXPECT_TRUE(PumpUntil([&] { return RowOf(pc, "Songs") >= 0 && RowOf(pc, "Tunes") < 0; }));
    EXPECT_TRUE(Messages().empty());
}

// A rename through the context menu: the details then name the item as it is called now.
TEST_F(EditWindow, TheDetailsFollowARename)
{
    struct Case
    {
        const char* name;
        const char* row;
        const char* typed;
        TextKey label;
        fs::path renamed;
    };
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    ShowItem(dlg, "Mix", "song.mp3");
    const Case cases[] = {
        {"a file", "song.mp3", "tune.mp3", TextKey::PSPFileName, Saves() / "Mix" / "tune.mp3"},
        {"a group", "Tunes", "Songs", TextKey::PSPFolderName, Saves() / "Songs" / "Songs.sfi"},
    };
    const auto detail = [&] { return dlg.DetailList()->GetItemText(0, 0); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GE(RowOf(pc, c.row), 0);
        PointerClick(pc, RowOf(pc, c.row));
        ASSERT_TRUE(PumpUntil([&] { return detail() == dlg.Text(c.label) + " " + c.row; })) << detail();

        m_prompts.menuAnswers = {SubListCtrl::MenuItemId(SubListCtrl::ID_RENAME)};
        m_prompts.dialogAnswers.push_back(Type(CInputDlg::IDC_EDIT, c.typed));
        PointerClick(pc, RowOf(pc, c.row), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(c.renamed); }));
        EXPECT_TRUE(PumpUntil([&] { return RowOf(pc, c.typed) >= 0; }));
        EXPECT_TRUE(PumpUntil([&] { return detail() == dlg.Text(c.label) + " " + c.typed; })) << detail();
    }
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

// A refused name says what is wrong with it, and nothing is renamed.
TEST_F(EditWindow, ARefusedNameTellsWhyItIsRefused)
{
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    ShowItem(dlg, "Mix", "song.mp3");
    const long groups = EntryCount(Saves());
    struct Case
    {
        const char* name;
        const char* row;
        std::string typed;
        TextKey text;
    };
    const Case cases[] = {
        // 256 bytes: one more than a file name holds.
        {"a file name one byte too long", "song.mp3", std::string(252, 'n') + ".mp3",
         TextKey::PSPFileNameTooLong},
        {"a forbidden character", "song.mp3", "a:b.mp3", TextKey::PSPFileIllegalChars},
        {"a control character", "song.mp3", "a\tb.mp3", TextKey::PSPFileNameControlChars},
        {"a group of dots", "Tunes", "...", TextKey::PSPFileNameOnlyDots},
        {"a group name ending in a dot", "Tunes", "Songs.", TextKey::PSPFileNameTrailingDot},
        // The group file, the name and ".sfi", would be one byte too long.
        {"a group name too long for its group file", "Tunes", std::string(252, 'n'),
         TextKey::PSPFileNameTooLong},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_prompts.messages.clear();
        m_prompts.menuAnswers = {SubListCtrl::MenuItemId(SubListCtrl::ID_RENAME)};
        m_prompts.dialogAnswers.push_back(Type(CInputDlg::IDC_EDIT, c.typed));
        ASSERT_GE(RowOf(pc, c.row), 0);
        PointerClick(pc, RowOf(pc, c.row));
        PointerClick(pc, RowOf(pc, c.row), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(PumpUntil([&] { return !m_prompts.messages.empty(); }));
        EXPECT_EQ(Messages(), std::vector<std::string>{dlg.Text(c.text)});
        EXPECT_TRUE(m_prompts.dialogAnswers.empty());
    }
    EXPECT_TRUE(fs::exists(Saves() / "Mix" / "song.mp3"));
    EXPECT_TRUE(fs::exists(Saves() / "Tunes" / "Tunes.sfi"));
    EXPECT_EQ(EntryCount(Saves()), groups);
}

// File > Create group makes a group with its group file, or nothing at all.
TEST_F(EditWindow, CreateGroupMakesAWholeGroupOrNone)
{
    // The library's file system takes names of 255 bytes and no longer, as the cases below assume.
    ASSERT_NO_THROW(Touch(Saves() / std::string(255, 'p')));
    fs::remove(Saves() / std::string(255, 'p'));
    std::error_code tooLong;
    fs::create_directory(Saves() / std::string(256, 'p'), tooLong);
    ASSERT_EQ(tooLong, std::errc::filename_too_long);

    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    const long groups = EntryCount(Saves());
    struct Case
    {
        const char* name;
        std::string typed;
        bool diskFails;
        std::vector<std::string> messages;
        bool made;
    };
    const Case cases[] = {
        {"the longest name whose group file fits", std::string(251, 'a'), false, {}, true},
        {"one byte longer", std::string(252, 'b'), false, {dlg.Text(TextKey::PSPFileNameTooLong)}, false},
        {"as long as a folder name may be",
         std::string(253, 'c'),
         false,
         {dlg.Text(TextKey::PSPFileNameTooLong)},
         false},
        {"the disk fails the group file", "Broken", true, {dlg.Text(TextKey::PSPSFIFileFailed)}, false},
    };
    int side = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_prompts.messages.clear();
        m_prompts.menuAnswers = {WxCommandId(ID_FILE_CREATE_FOLDER)};
        m_prompts.dialogAnswers.push_back(Type(CNewFolderDlg::IDC_NAME, c.typed));
        // A failing disk: the group file's data never reaches it.
        platform::fs::DurableSteps failing = platform::fs::SystemDurableSteps();
        failing.syncFile = [](int)
        {
            errno = EIO;
            return -1;
        };
        // Put back however the case ends: what runs later on this thread writes to a working disk.
        struct RestoreSteps
        {
            std::optional<platform::fs::DurableSteps> before;
            ~RestoreSteps()
            {
                if (before)
                    platform::fs::SetDurableStepsForThread(*before);
            }
        } restore;
        if (c.diskFails)
            restore.before = platform::fs::SetDurableStepsForThread(failing);
        // From the list onto the File button, so that no tooltip of the button stands in the way.
        wxUIActionSimulator sim;
        sim.MouseMove(pc.ClientToScreen(wxPoint(pc.GetClientSize().x / 2, pc.GetClientSize().y - 4)));
        ASSERT_TRUE(PumpUntil([] { return !testsupport::ToolTipShown(); }));
        // Each press on another side of the button: two quick presses on one spot would be a double click.
        side = 3 - side;
        const wxSize size = dlg.HoverButton(IDC_FILE)->GetClientSize();
        ASSERT_GT(size.x, 24);
        sim.MouseMove(dlg.HoverButton(IDC_FILE)->ClientToScreen(wxPoint(size.x * side / 3, size.y / 2)));
        PumpPending();
        sim.MouseClick();
        const bool asked = PumpUntil([&] { return m_prompts.dialogAnswers.empty(); });
        PumpPending();
        if (restore.before)
            platform::fs::SetDurableStepsForThread(*std::exchange(restore.before, std::nullopt));
        ASSERT_TRUE(asked);
        EXPECT_EQ(Messages(), c.messages);
        // A name too long for the disk is not there either (the error code keeps the test running).
        std::error_code ec;
        EXPECT_EQ(fs::exists(Saves() / c.typed, ec), c.made);
        EXPECT_EQ(fs::exists(Saves() / c.typed / (c.typed + ".sfi"), ec), c.made);
        if (c.made)
        {
            EXPECT_TRUE(PumpUntil([&] { return RowOf(pc, c.typed) >= 0; }));
        }
        else
        {
            EXPECT_LT(RowOf(pc, c.typed), 0);
        }
    }
    EXPECT_EQ(EntryCount(Saves()), groups + 1);
    // Whatever was made reads as a group: a click on it says nothing.
    m_prompts.messages.clear();
    PointerClick(pc, RowOf(pc, std::string(251, 'a')));
    PumpPending();
    EXPECT_TRUE(Messages().empty());
}

// The edit with no row of the PC list selected, or two: each choice of Edit the save library, or of the
// list's Rename, says once that one row must be selected, opens no rename dialog and changes nothing.
TEST_F(EditWindow, AnEditWithoutOneSelectedRowSaysWhyOncePerChoice)
{
    Touch(Saves() / "Tunes" / "kept.mp3", "k");
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    RealMenuPrompts menus(m_prompts);
    dlg.SetPrompts(&menus);
    const ScriptBack back{dlg, m_prompts};
    CGroupListCtrl& pc = *dlg.PcList();
    const std::vector<std::string> library = Listing(Saves());
    const auto noRow = [&]
    {
        // A click below the last row.
        const wxPoint below(pc.GetClientSize().x / 2, pc.GetClientSize().y - 4);
        ASSERT_LT(pc.HitTest(below), 0);
        wxUIActionSimulator sim;
        sim.MouseMove(pc.ClientToScreen(below));
        PumpPending();
        sim.MouseClick();
        PumpPending();
    };
    const auto twoRows = [&]
    {
        PointerClick(pc, RowOf(pc, "Mix"));
        CtrlClick(pc, RowOf(pc, "Tunes"));
    };
    const auto openEditMenu = [&] { OpenEditMenu(dlg); };
    // The right-click selects its row alone, the last one, with two groups open. The rows are rebuilt under
    // the open menu with the groups shut (as the end of a download rebuilds them with the groups that were
    // open at its start): none is selected, and none lies under the pointer to be selected again.
    wxPoint rightClicked;
    const auto openContextMenu = [&]
    {
        ShowItem(dlg, "Mix", "song.mp3");
        ShowItem(dlg, "Tunes", "kept.mp3");
        const int last = pc.GetItemCount() - 1;
        rightClicked = RowPoint(pc, last);
        PointerClick(pc, last, wxMOUSE_BTN_RIGHT);
    };
    const auto rebuildRows = [&]
    {
        dlg.RefreshPCList();
        EXPECT_LT(pc.HitTest(rightClicked), 0);
    };
    struct Case
    {
        const char* name;
        std::function<void()> select;
        std::function<void()> open;
        std::function<void()> whileOpen;
        int item;
        int selectedAtChoice;
    };
    const Case cases[] = {
        {"Edit the save library, no row", noRow, openEditMenu, {}, WxCommandId(ID_EDIT_PC_MEDIA), 0},
        {"Edit the save library, two rows", twoRows, openEditMenu, {}, WxCommandId(ID_EDIT_PC_MEDIA), 2},
        {"Edit the save library again, two rows", {}, openEditMenu, {}, WxCommandId(ID_EDIT_PC_MEDIA), 2},
        {"Rename, no row left under the menu",
         {},
         openContextMenu,
         rebuildRows,
         SubListCtrl::MenuItemId(SubListCtrl::ID_RENAME),
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.select)
            c.select();
        int selected = -1;
        menus.whileShown = [&](wxMenu& shown)
        {
            if (c.whileOpen)
                c.whileOpen();
            selected = pc.GetSelectedCount();
            ClickMenuItemOnDisplay(shown, c.item);
        };
        const size_t boxes = m_prompts.messages.size();
        const size_t choices = menus.chosen.size();
        c.open();
        ASSERT_TRUE(PumpUntil([&] { return menus.chosen.size() > choices; }, std::chrono::seconds(8)));
        EXPECT_EQ(menus.chosen.back(), c.item);
        EXPECT_EQ(selected, c.selectedAtChoice);
        PumpPending();
        const std::vector<std::string> texts = Messages();
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(boxes), texts.end()),
                  std::vector<std::string>{dlg.Text(TextKey::SelectOneToEdit)});
        for (size_t b = boxes; b < m_prompts.messages.size(); ++b)
        {
            EXPECT_EQ(m_prompts.messages[b].caption, dlg.MessageCaption());
            EXPECT_EQ(m_prompts.messages[b].icon, MessageIcon::Information);
        }
        EXPECT_TRUE(m_prompts.dialogTitles.empty()) << m_prompts.dialogTitles.front();
        EXPECT_EQ(Listing(Saves()), library);
    }
}

// Waits until the dialog has the keyboard and, for keys typed at rest, the window manager's frame; names the
// control that has the focus then, for a failure's message.
std::string ReadyForKeys(wxDialog& dialog, bool atRest)
{
    EXPECT_TRUE(PumpUntil([&] { return dialog.IsActive(); }, std::chrono::seconds(10)));
    if (atRest)
    {
        EXPECT_TRUE(
            PumpUntil([&] { return dialog.GetSize() != dialog.GetClientSize(); }, std::chrono::seconds(10)));
    }
    wxWindow* control = testsupport::FocusedControl(dialog);
    return control ? "control " + std::to_string(control->GetId()) : "no control";
}

// Edit the save library on a save's row opens Edit save with the old name selected in Save name: a name typed
// with real keys as the dialog opens, with no click into the field, takes the old name's place, also where
// the toolkit does not select a field's text as it takes the focus, and a Tab takes the keys on to
// Description with its text selected.
TEST_F(EditWindow, ANameTypedAsEditSaveOpensReplacesTheOldName)
{
    RegisterClientLibrary();
    CMainDlg& dlg = Start();
    testsupport::TempDir work;
    const fs::path container = PutLibrarySave(*dlg.Texts(), DataFolder(), work.Path()) / "KartSave.qdw";
    ASSERT_TRUE(dlg.RefreshPCList());
    dlg.Raise();
    PumpPending();
    RealMenuPrompts menus(m_prompts);
    dlg.SetPrompts(&menus);
    const ScriptBack back{dlg, m_prompts};
    menus.whileShown = [](wxMenu& shown) { ClickMenuItemOnDisplay(shown, WxCommandId(ID_EDIT_PC_MEDIA)); };
    m_prompts.showDialogs = true;
    CGroupListCtrl& pc = *dlg.PcList();
    ASSERT_GE(RowOf(pc, dlg.Text(TextKey::PSPMyStowbin)), 0);
    DoubleClick(pc, RowOf(pc, dlg.Text(TextKey::PSPMyStowbin)));
    // A container's row shows its title, which the edit leaves alone.
    const std::string row = "Super Kart";
    ASSERT_TRUE(PumpUntil([&] { return RowOf(pc, row) >= 0; }));
    struct Saved
    {
        std::string name;
        std::string description;
    };
    const auto saved = [&]
    {
        EXPECT_EQ(dlg.Media().GetWiiSaveInfo(container.string()), 1);
        return Saved{dlg.Media().Info().m_containerName, dlg.Media().Info().m_containerDescription};
    };
    ASSERT_EQ(saved().name, "Cup 1");

    struct Case
    {
        const char* name;
        bool selectOnFocus;
        bool typedAtRest;
        const char* typedName;
        const char* typedDescription;
        bool okClicked;
        const char* description;
    };
    const Case cases[] = {
        {"typed as the dialog opens, then Return", true, false, "edzero1", nullptr, false, "All gold"},
        {"typed once the dialog has come to rest, then OK", true, true, "kartcup", nullptr, true, "All gold"},
        {"a description typed after a Tab", true, false, "edtwo2", "silver", false, "silver"},
        {"typed as the dialog opens, the toolkit's select-on-focus off", false, false, "edthree3", nullptr,
         false, "silver"},
        {"typed once the dialog has come to rest, select-on-focus off", false, true, "edfour4", nullptr, true,
         "silver"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const testsupport::ScopedToolkitSetting selectOnFocus(testsupport::ENTRY_SELECT_ON_FOCUS,
                                                              c.selectOnFocus);
        ASSERT_TRUE(PumpUntil([&] { return RowOf(pc, row) >= 0; }));
        PointerClick(pc, RowOf(pc, row));
        ASSERT_TRUE(PumpUntil([&] { return pc.GetSelectedCount() == 1; }));
        std::string focused = "no control";
        bool answered = false;
        m_prompts.dialogAnswers.push_back(
            [&](wxDialog& edit)
            {
                focused = ReadyForKeys(edit, c.typedAtRest);
                wxUIActionSimulator keys;
                keys.Text(c.typedName);
                if (c.typedDescription)
                {
                    keys.Char(WXK_TAB);
                    keys.Text(c.typedDescription);
                }
                PumpPending();
                if (c.okClicked)
                {
                    const wxRect ok = edit.FindWindow(IDOK)->GetScreenRect();
                    keys.MouseMove(ok.GetPosition() + wxPoint(ok.width / 2, ok.height / 2));
                    PumpPending();
                    keys.MouseClick();
                }
                else
                    keys.Char(WXK_RETURN);
                answered = true;
            });
        const size_t titles = m_prompts.dialogTitles.size();
        const size_t choices = menus.chosen.size();
        ASSERT_NO_FATAL_FAILURE(OpenEditMenu(dlg));
        ASSERT_TRUE(
            PumpUntil([&] { return menus.chosen.size() > choices && answered; }, std::chrono::seconds(8)));
        EXPECT_EQ(menus.chosen.back(), WxCommandId(ID_EDIT_PC_MEDIA));
        ASSERT_EQ(m_prompts.dialogTitles.size(), titles + 1);
        EXPECT_EQ(m_prompts.dialogTitles.back(), dlg.Text(TextKey::EditSaveDescription_Title));
        EXPECT_TRUE(PumpUntil([&] { return saved().name == c.typedName; }))
            << saved().name << "\nwith the focus on " << focused << " as the keys came";
        EXPECT_EQ(saved().description, c.description);
    }
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

// Rename on a file's row opens with the name before its extension selected: a name typed with real keys as
// the dialog opens, with no click into the field, renames the file on disk and keeps its extension, whether
// the toolkit selects a field's whole text as it takes the focus or not. A group's name has no extension:
// its rename selects the whole name, dots and all.
TEST_F(EditWindow, ANameTypedAsRenameOpensReplacesTheNameAndKeepsTheExtension)
{
    Touch(Saves() / "Mix" / "tune.mp3", "tune");
    Touch(Saves() / "Mix" / "live.2008.mp3", "live");
    Touch(Saves() / "Mix" / "gig.2009.mp3", "gig");
    Touch(Saves() / "Trip.08" / "Trip.08.sfi", "MUSIC");
    Touch(Saves() / "Trip.09" / "Trip.09.sfi", "MUSIC");
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    RealMenuPrompts menus(m_prompts);
    dlg.SetPrompts(&menus);
    const ScriptBack back{dlg, m_prompts};
    const int rename = SubListCtrl::MenuItemId(SubListCtrl::ID_RENAME);
    menus.whileShown = [rename](wxMenu& shown) { ClickMenuItemOnDisplay(shown, rename); };
    m_prompts.showDialogs = true;
    CGroupListCtrl& pc = *dlg.PcList();
    ShowItem(dlg, "Mix", "song.mp3");

    struct Case
    {
        const char* name;
        bool selectOnFocus;
        bool typedAtRest;
        const char* row;
        const char* typed;
        fs::path old;
        fs::path renamed;
        TextKey caption;
    };
    const fs::path mix = Saves() / "Mix";
    const Case cases[] = {
        {"a file, typed as the dialog opens", true, false, "song.mp3", "ren1x0", mix / "song.mp3",
         mix / "ren1x0.mp3", TextKey::TitleFile},
        {"a file, typed as the dialog opens, the toolkit's select-on-focus off", false, false, "tune.mp3",
         "ren2x0", mix / "tune.mp3", mix / "ren2x0.mp3", TextKey::TitleFile},
        {"a file with a dot before its extension, typed once the dialog has come to rest", true, true,
         "live.2008.mp3", "ren3x0", mix / "live.2008.mp3", mix / "ren3x0.mp3", TextKey::TitleFile},
        {"a file with a dot before its extension, typed at rest, select-on-focus off", false, true,
         "gig.2009.mp3", "ren4x0", mix / "gig.2009.mp3", mix / "ren4x0.mp3", TextKey::TitleFile},
        {"a group with a dot in its name", true, false, "Trip.08", "Road", Saves() / "Trip.08",
         Saves() / "Road" / "Road.sfi", TextKey::RenameText_Title},
        {"a group with a dot in its name, select-on-focus off", false, false, "Trip.09", "Ride",
         Saves() / "Trip.09", Saves() / "Ride" / "Ride.sfi", TextKey::RenameText_Title},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const testsupport::ScopedToolkitSetting selectOnFocus(testsupport::ENTRY_SELECT_ON_FOCUS,
                                                              c.selectOnFocus);
        ASSERT_TRUE(PumpUntil([&] { return RowOf(pc, c.row) >= 0; })) << c.row;
        PointerClick(pc, RowOf(pc, c.row));
        ASSERT_TRUE(PumpUntil([&] { return pc.GetSelectedCount() == 1; }));
        std::string focused = "no control";
        bool answered = false;
        m_prompts.dialogAnswers.push_back(
            [&](wxDialog& input)
            {
                focused = ReadyForKeys(input, c.typedAtRest);
                wxUIActionSimulator keys;
                keys.Text(c.typed);
                keys.Char(WXK_RETURN);
                answered = true;
            });
        const size_t titles = m_prompts.dialogTitles.size();
        const size_t choices = menus.chosen.size();
        PointerClick(pc, RowOf(pc, c.row), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(
            PumpUntil([&] { return menus.chosen.size() > choices && answered; }, std::chrono::seconds(8)));
        EXPECT_EQ(menus.chosen.back(), rename);
        ASSERT_EQ(m_prompts.dialogTitles.size(), titles + 1);
        EXPECT_EQ(m_prompts.dialogTitles.back(), dlg.Text(c.caption));
        EXPECT_TRUE(PumpUntil([&] { return fs::exists(c.renamed) && !fs::exists(c.old); }))
            << "with the focus on " << focused << " as the keys came; "
            << testing::PrintToString(Listing(c.old.parent_path())) << testing::PrintToString(Messages());
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        m_prompts.messages.clear();
    }
    ASSERT_TRUE(fs::exists(mix / "ren1x0.mp3") && fs::exists(mix / "ren3x0.mp3"));
    EXPECT_EQ(testsupport::ReadFile(mix / "ren1x0.mp3"), std::string(5000, 's'));
    EXPECT_EQ(testsupport::ReadFile(mix / "ren3x0.mp3"), "live");
}

TEST_F(EditWindow, EditsAreRefusedWhileAnotherOperationRuns)
{
    CMainDlg& dlg = Start();
    ShowItem(dlg, "Mix", "song.mp3");
    dlg.SetCopyingToDeviceForTesting(true);
    dlg.SendCommand(ID_FILE_DELETE_PC);
    dlg.SendCommand(ID_FILE_CREATE_FOLDER);
    dlg.SetCopyingToDeviceForTesting(false);
    EXPECT_EQ(Messages(), (std::vector<std::string>(2, dlg.Text(TextKey::PSPCopyingAlready))));
    dlg.SetConvertBusy(true);
    dlg.SendCommand(ID_FILE_DELETE_PC);
    dlg.SendCommand(ID_EDIT_PC_MEDIA);
    dlg.SendCommand(ID_ADVANCED_BACKUP);
    dlg.SetConvertBusy(false);
    // With no row selected the edit says why, but not while another operation runs.
    dlg.PcList()->SetItemState(-1, 0, ReportListCtrl::SELECTED);
    dlg.SetConvertBusy(true);
    dlg.SendCommand(ID_EDIT_PC_MEDIA);
    dlg.SetConvertBusy(false);
    dlg.SetCopyingToDeviceForTesting(true);
    dlg.SendCommand(ID_EDIT_PC_MEDIA);
    dlg.SetCopyingToDeviceForTesting(false);
    EXPECT_EQ(Messages(), (std::vector<std::string>(3, dlg.Text(TextKey::PSPCopyingAlready))));
    EXPECT_TRUE(m_prompts.questions.empty());
    EXPECT_TRUE(m_prompts.dialogTitles.empty());
    EXPECT_TRUE(fs::exists(Saves() / "Mix" / "song.mp3"));
    ClickRow(*dlg.PcList(), RowOf(*dlg.PcList(), "song.mp3"));

    // The File menu's delete on the PC list, answered Yes, then runs.
    m_prompts.yesNoAnswers = {true};
    dlg.SendCommand(ID_FILE_DELETE_PC);
    EXPECT_FALSE(fs::exists(Saves() / "Mix" / "song.mp3"));
}

TEST_F(EditWindow, TheAdvancedMenusBackupCopiesTheShownCardFolder)
{
    Touch(Device() / "MUSIC" / "Album" / "in.mp3", "in");
    CMainDlg& dlg = Start();
    ShowItem(dlg, "Mix", "song.mp3");
    const fs::path chosen = m_temp / "backup";
    m_prompts.folderAnswers = {chosen};
    m_prompts.menuAnswers = {WxCommandId(ID_ADVANCED_BACKUP)};
    dlg.SendCommand(IDC_ADVANCED);
    const fs::path out = chosen / dlg.Text(TextKey::PSPMusic);
    EXPECT_EQ(testsupport::ReadFile(out / "onCard.mp3"), std::string(4000, 'c'));
    EXPECT_EQ(testsupport::ReadFile(out / "Album" / "in.mp3"), "in");
    EXPECT_EQ(ProgressOperationsRunning(), 0);
    EXPECT_TRUE(Messages().empty());

    // The File menu's card delete with nothing selected on the card.
    dlg.DeviceList()->SetItemState(-1, 0, ReportListCtrl::SELECTED);
    m_prompts.menuAnswers = {WxCommandId(ID_FILE_DELETE_DEVICE)};
    dlg.SendCommand(IDC_FILE);
    EXPECT_EQ(Messages(), std::vector<std::string>{dlg.Text(TextKey::NoFilesToDelete)});
    EXPECT_TRUE(fs::exists(Device() / "MUSIC" / "onCard.mp3"));
}

} // namespace
