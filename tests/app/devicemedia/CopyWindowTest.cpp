#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/devicemedia/FileCopyThread.h"
#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/shell/Prompts.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/SubListCtrl.h"
#include "platform/fs/Drives.h"
#include "platform/fs/Files.h"
#include "tests/app/devicemedia/CopyWindowFixture.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/shell/ScriptedPrompts.h"
#include "tests/app/ui/ListTestSupport.h"
#include "tests/support/Desktop.h"

namespace
{

using namespace copywindow;
namespace fs = std::filesystem;
using listtest::Mouse;
using listtest::Send;

TEST_F(CopyWindow, RowsDraggedBetweenTheListsArrive)
{
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    SubListCtrl& device = *dlg.DeviceList();

    // A song of the library dragged onto the card's music folder.
    ShowItem(dlg, "Mix", "song.mp3");
    ASSERT_GE(RowOf(device, "onCard.mp3"), 0);
    DragRow(pc, RowOf(pc, "song.mp3"), device, RowOf(device, "onCard.mp3"));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Device() / "MUSIC" / "song.mp3"); }));
    EXPECT_EQ(testsupport::ReadFile(Device() / "MUSIC" / "song.mp3"), std::string(5000, 's'));
    ASSERT_TRUE(PumpUntil([&] { return RowOf(device, "song.mp3") >= 0; }));
    EXPECT_FALSE(dlg.ListDrag().m_listDragging);
    EXPECT_FALSE(dlg.Busy().m_copyingToDevice);

    // The card's song dragged back onto another group of the library, copied there.
    m_prompts.dialogAnswers.push_back(Press(IDOK));
    DragRow(device, RowOf(device, "onCard.mp3"), pc, RowOf(pc, "Tunes"));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Saves() / "Tunes" / "onCard.mp3"); }));
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Tunes" / "onCard.mp3"), std::string(4000, 'c'));
    EXPECT_TRUE(fs::exists(Device() / "MUSIC" / "onCard.mp3"));
    ASSERT_EQ(m_prompts.dialogTitles.size(), 1u);
    EXPECT_EQ(m_prompts.dialogTitles[0], dlg.MessageCaption());
    EXPECT_TRUE(m_prompts.messages.empty()) << m_prompts.messages.front().text;
    EXPECT_FALSE(dlg.ListDrag().m_listDragging);
}

// A message that comes up in the middle of a drag takes the pointer from the list; the skinned buttons then
// get the pointer and carry the drag on themselves.
TEST_F(CopyWindow, ARowDragCarriedOverASkinnedButtonFollowsThePointerAndEndsThereDroppingNothing)
{
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    ShowItem(dlg, "Mix", "song.mp3");
    struct Case
    {
        const char* name;
        ReportListCtrl* from;
        std::string row;
        int button;
        fs::path notArrived;
    };
    const Case cases[] = {
        {"a library song onto To card", dlg.PcList(), "song.mp3", IDC_COPY_TO_DEVICE,
         Device() / "MUSIC" / "song.mp3"},
        {"a card song onto To PC", dlg.DeviceList(), "onCard.mp3", IDC_COPY_TO_PC,
         Saves() / "Mix" / "onCard.mp3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GE(RowOf(*c.from, c.row), 0);
        wxWindow& button = *dlg.HoverButton(c.button);
        wxUIActionSimulator sim;
        const wxPoint start = c.from->ClientToScreen(RowPoint(*c.from, RowOf(*c.from, c.row)));
        const wxPoint end = button.GetScreenPosition() + button.GetSize() / 2;
        sim.MouseMove(start);
        PumpPending();
        sim.MouseDown();
        PumpPending();
        for (int step = 1; step <= 10; ++step)
        {
            if (step == 4)
            {
                // The press and the first moves may still be on their way from the display server.
                ASSERT_TRUE(PumpUntil([&] { return dlg.ListDrag().m_listDragging; }));
                testsupport::RunModalDialogBriefly(&dlg);
            }
            sim.MouseMove(start + (end - start) * step / 10);
            PumpPending();
        }
        // Held over the button: the rows' picture is at the pointer.
        EXPECT_TRUE(dlg.ListDrag().m_listDragging);
        EXPECT_TRUE(PumpUntil([&] { return dlg.ListDrag().m_imageAt == end; }))
            << dlg.ListDrag().m_imageAt.x << "," << dlg.ListDrag().m_imageAt.y;
        sim.MouseUp();
        PumpPending();
        EXPECT_TRUE(PumpUntil([&] { return !dlg.ListDrag().m_listDragging; }));
        EXPECT_EQ(dlg.ListDrag().m_shown, nullptr);
        for (int i = 0; i < 5; ++i)
            PumpPending();
        EXPECT_FALSE(fs::exists(c.notArrived));
        EXPECT_TRUE(m_prompts.dialogTitles.empty());
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(CopyWindow, CopyButtonsRefuseWhatCannotBeCopied)
{
    CMainDlg& dlg = Start();
    ShowItem(dlg, "Mix", "song.mp3");

    // While a copy to the card runs, neither the button nor a drop starts another.
    dlg.SetCopyingToDeviceForTesting(true);
    dlg.SendCommand(IDC_COPY_TO_DEVICE);
    dlg.DropPCRowsOnDevice(-1);
    dlg.SetCopyingToDeviceForTesting(false);
    EXPECT_EQ(Messages(), (std::vector<std::string>(2, dlg.Text(TextKey::PSPCopyingAlready))));
    EXPECT_FALSE(fs::exists(Device() / "MUSIC" / "song.mp3"));

    // A CD rip or a conversion does not hold the copy to the card back.
    m_prompts.messages.clear();
    dlg.SetRipBusyForTesting(true);
    dlg.SendCommand(IDC_COPY_TO_DEVICE);
    dlg.SetRipBusyForTesting(false);
    EXPECT_TRUE(fs::exists(Device() / "MUSIC" / "song.mp3"));
    EXPECT_FALSE(dlg.Busy().m_copyingToDevice);

    // Copy to PC: nothing selected on the card; a notice row alone; the question cancelled.
    SubListCtrl& device = *dlg.DeviceList();
    device.SetItemState(-1, 0, ReportListCtrl::SELECTED);
    m_prompts.messages.clear();
    dlg.SendCommand(IDC_COPY_TO_PC);
    EXPECT_EQ(Messages(), std::vector<std::string>{dlg.Text(TextKey::NoFilesToCopy)});

    device.SetItemState(RowOf(device, "onCard.mp3"), ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    m_prompts.dialogAnswers.push_back(Press(IDCANCEL));
    m_prompts.messages.clear();
    dlg.SendCommand(IDC_COPY_TO_PC);
    EXPECT_TRUE(m_prompts.messages.empty());
    EXPECT_EQ(m_prompts.dialogTitles.size(), 1u);
    EXPECT_FALSE(fs::exists(Saves() / "Mix" / "onCard.mp3"));

    // Move: the song goes from the card into the PC list's selected group.
    ClickRow(*dlg.PcList(), RowOf(*dlg.PcList(), "song.mp3"));
    device.SetItemState(RowOf(device, "onCard.mp3"), ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    m_prompts.dialogAnswers.push_back(Press(IDMOVE));
    dlg.SendCommand(IDC_COPY_TO_PC);
    EXPECT_TRUE(fs::exists(Saves() / "Mix" / "onCard.mp3"));
    EXPECT_FALSE(fs::exists(Device() / "MUSIC" / "onCard.mp3"));
    EXPECT_EQ(RowOf(device, "onCard.mp3"), -1);

    // With the card's folder empty its notice row alone asks nothing.
    fs::remove(Device() / "MUSIC" / "song.mp3");
    dlg.SendCommand(ID_FILE_REFRESH_DEVICE);
    ASSERT_EQ(device.GetItemCount(), 1);
    device.SetItemState(0, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    m_prompts.messages.clear();
    dlg.SendCommand(IDC_COPY_TO_PC);
    EXPECT_TRUE(m_prompts.messages.empty());
    EXPECT_EQ(m_prompts.dialogTitles.size(), 2u);
    // A drop of device rows on the PC list with the notice shown asks nothing either.
    dlg.DropDeviceRowsOnPC(RowOf(*dlg.PcList(), "Mix"));
    EXPECT_EQ(m_prompts.dialogTitles.size(), 2u);
}

TEST_F(CopyWindow, CommandsRefuseWhileAConversionOrARipRuns)
{
    CMainDlg& dlg = Start();
    CGroupListCtrl& pc = *dlg.PcList();
    Touch(Saves() / "Later" / "Later.sfi", "PHOTO");
    struct Case
    {
        const char* name;
        bool rip;
        bool convert;
    };
    const Case cases[] = {{"a CD rip", true, false}, {"a conversion", false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dlg.SetRipBusyForTesting(c.rip);
        dlg.SetConvertBusy(c.convert);
        // The menus still open; their refusing commands do nothing.
        m_prompts.menuAnswers = {WxCommandId(ID_FILE_REFRESH_PC)};
        const size_t menus = m_prompts.popupMenus.size();
        dlg.SendCommand(IDC_FILE);
        EXPECT_EQ(m_prompts.popupMenus.size(), menus + 1);
        EXPECT_EQ(RowOf(pc, "Later"), -1);
        dlg.SendCommand(ID_FILE_ADD_PC_FILE);
        EXPECT_TRUE(m_prompts.messages.empty());
        // The context menu's commands too, but for Import.
        pc.OnContextCommand(SubListCtrl::ID_REFRESH);
        EXPECT_EQ(RowOf(pc, "Later"), -1);
    }
    dlg.SetRipBusyForTesting(false);
    dlg.SetConvertBusy(false);
    m_prompts.menuAnswers = {WxCommandId(ID_FILE_REFRESH_PC)};
    dlg.SendCommand(IDC_FILE);
    EXPECT_GE(RowOf(pc, "Later"), 0);
}

TEST_F(CopyWindow, PopupMenusTakeTheirTextsAndGreyWhatDoesNotApply)
{
    CMainDlg& dlg = Start();
    CGroupListCtrl& pc = *dlg.PcList();
    const auto labels = [](const std::unique_ptr<wxMenu>& menu)
    {
        std::vector<std::string> texts;
        for (wxMenuItem* item : menu->GetMenuItems())
            texts.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().utf8_string());
        return texts;
    };
    const auto enabled = [](const std::unique_ptr<wxMenu>& menu, int command)
    { return menu->FindItem(WxCommandId(command))->IsEnabled(); };

    EXPECT_EQ(labels(dlg.BuildPopupMenu(MENU_FILE)),
              (std::vector<std::string>{
                  dlg.Text(TextKey::PSPFileCreateFolder), "-", dlg.Text(TextKey::PSPFileAddPCFile), "-",
                  dlg.Text(TextKey::PSPFileDeletePC), dlg.Text(TextKey::PSPFileDeleteMU), "-",
                  dlg.Text(TextKey::PSPFileRefreshPC), dlg.Text(TextKey::PSPFileRefreshMU), "-",
                  dlg.Text(TextKey::PSPFileMinimise), dlg.Text(TextKey::PSPFileClose)}));
    EXPECT_EQ(labels(dlg.BuildPopupMenu(MENU_HELP)),
              (std::vector<std::string>{dlg.Text(TextKey::PSPF1Help), dlg.Text(TextKey::HelpOnline), "-",
                                        dlg.Text(TextKey::PSPHelpAbout)}));

    // Nothing selected: the Edit menu's first item is the media one and converting is greyed.
    pc.SetItemState(-1, 0, ReportListCtrl::SELECTED | ReportListCtrl::FOCUSED);
    EXPECT_EQ(labels(dlg.BuildPopupMenu(MENU_EDIT)).front(), dlg.Text(TextKey::PSPEditPCMedia));
    auto advanced = dlg.BuildPopupMenu(MENU_ADVANCED);
    EXPECT_EQ(labels(advanced), (std::vector<std::string>{dlg.Text(TextKey::PSPAdvancedUserConfig), "-",
                                                          dlg.Text(TextKey::PSPAdvancedFormat), "-",
                                                          dlg.Text(TextKey::PSPAdvancedBackup), "-",
                                                          dlg.Text(TextKey::PSPConvertMovieSettings), "-",
                                                          dlg.Text(TextKey::PSPPopUpConvertMovie)}));
    EXPECT_FALSE(enabled(advanced, ID_ADVANCED_CONVERT_VIDEO));

    // A video group's row only focused: converting is offered.
    DoubleClick(pc, RowOf(pc, "Films"));
    pc.SetItemState(-1, 0, ReportListCtrl::SELECTED);
    pc.SetItemState(RowOf(pc, "clip.avi"), ReportListCtrl::FOCUSED, ReportListCtrl::FOCUSED);
    EXPECT_TRUE(enabled(dlg.BuildPopupMenu(MENU_ADVANCED), ID_ADVANCED_CONVERT_VIDEO));
    // A save-data group's row selected: the Edit menu edits saves.
    Touch(Saves() / "Game Saves" / "a.qdw", "x");
    dlg.SendCommand(ID_FILE_REFRESH_PC);
    pc.SetItemState(RowOf(pc, "Game Saves"), ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    DoubleClick(pc, RowOf(pc, "Game Saves"));
    ASSERT_GE(RowOf(pc, "a.qdw"), 0);
    pc.SetItemState(-1, 0, ReportListCtrl::SELECTED);
    pc.SetItemState(RowOf(pc, "a.qdw"), ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    EXPECT_EQ(labels(dlg.BuildPopupMenu(MENU_EDIT)).front(), dlg.Text(TextKey::PSPEditCheatSaveData));
    EXPECT_FALSE(enabled(dlg.BuildPopupMenu(MENU_ADVANCED), ID_ADVANCED_CONVERT_VIDEO));

    // The menus open beside their buttons and note which one opened.
    dlg.SendCommand(IDC_ADVANCED);
    EXPECT_EQ(dlg.Menus().m_openMenu, MENU_ADVANCED);
    EXPECT_TRUE(dlg.Menus().m_menuClicked);
    ASSERT_FALSE(m_prompts.popupPoints.empty());
    // Beside the button where the display shows the window: the toolkit's own place of it can be stale.
    EXPECT_EQ(m_prompts.popupPoints.back(),
              testsupport::ClientOriginOnDisplay(dlg) + wxPoint(dlg.Skin().m_advancedButtonX, 23));
    m_prompts.messages.clear();
    m_prompts.menuAnswers = {WxCommandId(ID_HELP_ONLINE)};
    dlg.SendCommand(IDC_HELP);
    EXPECT_EQ(dlg.Menus().m_openMenu, MENU_HELP);
    EXPECT_EQ(m_opened, std::vector<std::string>{dlg.Text(TextKey::LiteHelpPageURL)});
}

TEST_F(CopyWindow, TheContextMenuFollowsTheRowsGroup)
{
    CMainDlg& dlg = Start();
    CGroupListCtrl& pc = *dlg.PcList();
    SubListCtrl& device = *dlg.DeviceList();
    Touch(Saves() / "Game Saves" / "a.qdw", "x");
    dlg.SendCommand(ID_FILE_REFRESH_PC);
    DoubleClick(pc, RowOf(pc, "Game Saves"));
    DoubleClick(pc, RowOf(pc, "Mix"));
    const auto rightClick = [](ReportListCtrl& list, wxPoint point)
    {
        wxMouseEvent e = Mouse(wxEVT_RIGHT_DOWN, point);
        Send(list, e);
    };
    struct Case
    {
        const char* name;
        const char* row;
        std::vector<int> greyed;
        bool editSave;
    };
    const Case cases[] = {
        {"a save container",
         "a.qdw",
         {SubListCtrl::ID_CONVERT, SubListCtrl::ID_CREATE_FOLDER, SubListCtrl::ID_IMPORT},
         true},
        {"a song",
         "song.mp3",
         {SubListCtrl::ID_CONVERT, SubListCtrl::ID_CREATE_FOLDER, SubListCtrl::ID_IMPORT},
         false},
        {"a group row", "Mix", {SubListCtrl::ID_CONVERT}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pc.SetItemState(-1, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
        rightClick(pc, RowPoint(pc, RowOf(pc, c.row)));
        ASSERT_FALSE(m_prompts.popupMenus.empty());
        const auto& items = m_prompts.popupMenus.back();
        ASSERT_EQ(items.size(), 6u);
        for (const auto& item : items)
        {
            const int command = SubListCtrl::CommandOfMenuItem(item.id);
            EXPECT_NE(command, SubListCtrl::ID_ATTACH_IMAGE);
            const bool grey = std::find(c.greyed.begin(), c.greyed.end(), command) != c.greyed.end();
            EXPECT_EQ(item.enabled, !grey) << item.label;
            if (command == SubListCtrl::ID_RENAME)
            {
                EXPECT_EQ(item.label,
                          dlg.Text(c.editSave ? TextKey::PSPPopUpEditSave : TextKey::PSPPopUpRename));
            }
        }
        // Exactly the clicked row is selected.
        EXPECT_EQ(pc.GetSelectedCount(), 1);
        EXPECT_EQ(pc.GetNextItem(-1, ReportListCtrl::SELECTED), RowOf(pc, c.row));
    }

    // Below the last row: no menu.
    DoubleClick(pc, RowOf(pc, "Mix"));
    DoubleClick(pc, RowOf(pc, "Game Saves"));
    pc.ScrollToRow(0);
    wxRect last;
    pc.GetItemRect(pc.GetItemCount() - 1, last, ReportListCtrl::BOUNDS);
    ASSERT_LT(last.GetBottom() + 4, pc.GetClientSize().y);
    const size_t shown = m_prompts.popupMenus.size();
    rightClick(pc, wxPoint(10, last.GetBottom() + 3));
    EXPECT_EQ(m_prompts.popupMenus.size(), shown);
    DoubleClick(pc, RowOf(pc, "Mix"));

    // The device list's menu greys Import; renaming and converting there are refused with a message.
    ClickRow(pc, RowOf(pc, "song.mp3"));
    ASSERT_GE(RowOf(device, "onCard.mp3"), 0);
    rightClick(device, RowPoint(device, RowOf(device, "onCard.mp3")));
    for (const auto& item : m_prompts.popupMenus.back())
        if (SubListCtrl::CommandOfMenuItem(item.id) == SubListCtrl::ID_IMPORT)
        {
            EXPECT_FALSE(item.enabled);
        }
    m_prompts.messages.clear();
    device.OnContextCommand(SubListCtrl::ID_RENAME);
    device.OnContextCommand(SubListCtrl::ID_CONVERT);
    EXPECT_EQ(Messages(), (std::vector<std::string>{dlg.Text(TextKey::PSPMemoryStickFilesCannotRename),
                                                    dlg.Text(TextKey::PSPMemoryVideosCannotConvert)}));
    // A command chosen from the menu reaches the list: Refresh shows a file that arrived meanwhile.
    Touch(Device() / "MUSIC" / "new.mp3");
    m_prompts.menuAnswers = {SubListCtrl::MenuItemId(SubListCtrl::ID_REFRESH)};
    rightClick(device, RowPoint(device, 0));
    EXPECT_GE(RowOf(device, "new.mp3"), 0);
}

TEST_F(CopyWindow, FilesComeInThroughTheFileDialogAndFromTheDesktop)
{
    CMainDlg& dlg = Start();
    CGroupListCtrl& pc = *dlg.PcList();
    Touch(m_temp / "home" / "a.mp3", "a");
    Touch(m_temp / "home" / "b.jpg", "b");
    ClickRow(pc, RowOf(pc, "Tunes"));

    // The File menu's command: each file into the selected group or its kind's default group.
    m_prompts.fileAnswers.push_back({m_temp / "home" / "a.mp3", m_temp / "home" / "b.jpg"});
    m_prompts.menuAnswers = {WxCommandId(ID_FILE_ADD_PC_FILE)};
    dlg.SendCommand(IDC_FILE);
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Tunes" / "a.mp3"), "a");
    EXPECT_EQ(testsupport::ReadFile(Saves() / dlg.Text(TextKey::PSPMyPhotos) / "b.jpg"), "b");
    // Both groups are shown open afterwards.
    EXPECT_EQ(pc.GetItemImage(RowOf(pc, "Tunes")), ICON_FOLDER_OPEN);
    EXPECT_EQ(pc.GetItemImage(RowOf(pc, dlg.Text(TextKey::PSPMyPhotos))), ICON_FOLDER_OPEN);

    // Files and a folder dropped from the desktop on a group row.
    Touch(m_temp / "desk" / "c.mp3", "c");
    Touch(m_temp / "desk" / "Trip" / "1.jpg", "1");
    Touch(m_temp / "desk" / "Trip" / "2.jpg", "2");
    pc.OnDropFiles({(m_temp / "desk" / "c.mp3").string(), (m_temp / "desk" / "Trip").string()},
                   RowPoint(pc, RowOf(pc, "Mix")));
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Mix" / "c.mp3"), "c");
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Trip" / "2.jpg"), "2");
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Trip" / "Trip.sfi"), dlg.Text(TextKey::PSPPhoto));
    EXPECT_GE(RowOf(pc, "Trip"), 0);
    EXPECT_TRUE(m_prompts.messages.empty()) << m_prompts.messages.front().text;
}

TEST_F(CopyWindow, WebButtonsOpenOnlyWebAddresses)
{
    struct Case
    {
        const char* name;
        const char* setting; // the stored address, or none
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"the default", nullptr, {DEFAULT_WEB_SITE}},
        {"a stored https address", "https://127.0.0.1/site", {"https://127.0.0.1/site"}},
        {"a local file", "file:///etc/passwd", {}},
        {"a script", "javascript:alert(1)", {}},
        {"an argument in disguise", "--new-window http://127.0.0.1", {}},
        {"a scheme without a host", "http:///x", {}},
    };
    CMainDlg& dlg = Start();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.setting)
            GetApp().WriteProfileString(PROFILE_SECTION, WEB_SITE_SETTING, c.setting);
        m_opened.clear();
        dlg.SendCommand(IDC_WEB_SITE);
        EXPECT_EQ(m_opened, c.opened);
    }
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(CopyWindow, ButtonsCarryTheirTips)
{
    CMainDlg& dlg = Start();
    EXPECT_TRUE(dlg.ToolTipsActive());
    const std::pair<int, TextKey> tips[] = {{IDC_COPY_TO_DEVICE, TextKey::HelpCopyToMU},
                                            {IDC_COPY_TO_PC, TextKey::HelpCopyMUToPC},
                                            {IDC_UPLOAD, TextKey::HelpUploadSaves},
                                            {IDC_CLOSE, TextKey::HelpClose}};
    for (const auto& [id, key] : tips)
        EXPECT_EQ(dlg.HoverButton(id)->GetToolTipText().utf8_string(), dlg.Text(key)) << id;
}

TEST_F(CopyWindow, TheDragImageIsAtMost128PixelsHigh)
{
    CMainDlg& dlg = Start();
    CGroupListCtrl& pc = *dlg.PcList();
    for (int i = 0; i < 20; ++i)
        Touch(Saves() / "Mix" / ("s" + std::to_string(i) + ".mp3"));
    dlg.SendCommand(ID_FILE_REFRESH_PC);
    DoubleClick(pc, RowOf(pc, "Mix"));
    const int first = RowOf(pc, "Mix") + 1;
    pc.SetItemState(-1, 0, ReportListCtrl::SELECTED);
    pc.SetItemState(first, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    auto one = dlg.BeginListDrag(pc, nullptr);
    ASSERT_TRUE(one);
    int width = 0, height = 0;
    one->GetSize(0, width, height);
    EXPECT_EQ(height, pc.RowHeight());
    for (int k = 0; k < 20; ++k)
        pc.SetItemState(first + k, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    auto many = dlg.BeginListDrag(pc, nullptr);
    ASSERT_TRUE(many);
    many->GetSize(0, width, height);
    EXPECT_EQ(height, std::min(128, 20 * pc.RowHeight()));
    pc.SetItemState(-1, 0, ReportListCtrl::SELECTED);
    EXPECT_FALSE(dlg.BeginListDrag(pc, nullptr));
}

// A press and release of the real pointer on the middle of a window.
void ClickWithPointer(wxWindow& window)
{
    wxUIActionSimulator sim;
    const wxSize size = window.GetClientSize();
    sim.MouseMove(window.ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
    PumpPending();
    sim.MouseDown();
    PumpPending();
    sim.MouseUp();
    PumpPending();
}

// The window's close button pressed while a file is copied to the card: the copy gives up, its temporary is
// gone before the process ends, and the card keeps its older file.
TEST_F(CopyWindow, TheCloseButtonDuringACopyToTheCardLeavesNoTemporary)
{
    Touch(Saves() / "Mix" / "big.mp3", std::string(4 << 20, 'b'));
    Touch(Device() / "MUSIC" / "big.mp3", "older");
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    const auto temporaries = [&]
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Device() / "MUSIC"))
            if (platform::fs::IsAtomicTemporaryName(e.path().filename().string()))
                names.push_back(e.path().filename().string());
        return names;
    };
    // A slow card: after the first piece every kernel copy is interrupted until the process would have ended.
    // The flag orders nothing between the two threads, so only the program's own wait for the copy can put
    // the copy's end before the process ender.
    std::atomic<bool> over{false};
    std::vector<std::vector<std::string>> atEnd;
    CMainDlg::SetProcessEnderForTesting(
        [&](int code)
        {
            m_exitCodes.push_back(code);
            atEnd.push_back(temporaries());
            over.store(true, std::memory_order_relaxed);
        });

    int pieces = 0; // the copy thread's own
    const auto system = CFileCopyThread::SystemKernelCopy();
    const auto old = CFileCopyThread::SetKernelCopyForThread(
        [&](int from, int to, std::size_t length) -> ssize_t
        {
            if (pieces > 0)
            {
                // Each call lingers as a slow card's would, so a copy left running at the exit is caught.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                while (!over.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                if (!over.load(std::memory_order_relaxed))
                {
                    errno = EINTR;
                    return -1;
                }
            }
            ++pieces;
            return system(from, to, length);
        });
    testsupport::Poller closeOnceCopying(
        [&]
        {
            if (temporaries().empty())
                return false;
            ClickWithPointer(*dlg.HoverButton(IDC_CLOSE));
            return true;
        });
    ShowItem(dlg, "Mix", "big.mp3");
    m_prompts.yesNoAnswers = {true};
    dlg.SendCommand(IDC_COPY_TO_DEVICE);
    CFileCopyThread::SetKernelCopyForThread(old);

    ASSERT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_EQ(atEnd, std::vector<std::vector<std::string>>{{}});
    EXPECT_EQ(testsupport::ReadFile(Device() / "MUSIC" / "big.mp3"), "older");
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(Messages().empty()) << "a copy stopped for the exit is no failed copy";
}

// The prompts of the script, with the event loop run while a question is up, as a message box runs it.
class QuestionsRunTheLoop final : public ForwardingPrompts
{
public:
    QuestionsRunTheLoop(UserPrompts& script, std::function<void()> whileAsked)
        : ForwardingPrompts(script), m_whileAsked(std::move(whileAsked))
    {
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override
    {
        m_whileAsked();
        return ForwardingPrompts::AskYesNo(text, caption);
    }

private:
    std::function<void()> m_whileAsked;
};

// The copy's box behind the question whether to overwrite the card's file: centred on the window where the
// display has it, also when the window manager moved the window and the toolkit has not heard of it yet,
// and at its full height from the start.
TEST_F(CopyWindow, TheCopyingBoxIsCentredOnTheWindowWhereTheDisplayHasIt)
{
    struct Case
    {
        const char* name;
        wxPoint by;
    };
    const Case cases[] = {
        {"where the program put the window", {0, 0}},
        {"moved left by the window manager", {-40, 0}},
        {"moved right and down by the window manager", {150, 30}},
    };
    Touch(Device() / "MUSIC" / "song.mp3", "older");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMainDlg& dlg = Start();
        wxRect box;
        wxRect centred;
        QuestionsRunTheLoop prompts(m_prompts,
                                    [&]
                                    {
                                        wxDialog* window = dlg.Progress().GetWindow();
                                        ASSERT_NE(window, nullptr);
                                        // The box's frame centred on the window's.
                                        const auto place = [&]
                                        {
                                            const wxRect owner = testsupport::FrameOnDisplay(dlg);
                                            box = testsupport::FrameOnDisplay(*window);
                                            centred = wxRect(box.GetSize()).CentreIn(owner);
                                            return testsupport::IsMappedOnDisplay(*window) && box == centred;
                                        };
                                        PumpUntil(place, std::chrono::seconds(10));
                                    });
        dlg.SetPrompts(&prompts);
        ShowItem(dlg, "Mix", "song.mp3");
        const wxPoint at = testsupport::ClientOriginOnDisplay(dlg) + c.by;
        if (c.by != wxPoint(0, 0))
        {
            // The copy starts before the toolkit has had a chance to hear of the move.
            testsupport::MoveThroughWindowManager(dlg, at);
            ASSERT_TRUE(testsupport::WaitUntilDisplayHasItAt(dlg, at));
        }
        m_prompts.yesNoAnswers = {true};
        dlg.SendCommand(IDC_COPY_TO_DEVICE);
        ASSERT_EQ(m_prompts.questions.size(), 1u);
        EXPECT_EQ(testsupport::Describe(box), testsupport::Describe(centred))
            << "the window at " << testsupport::Describe(testsupport::FrameOnDisplay(dlg));
        EXPECT_EQ(testsupport::ReadFile(Device() / "MUSIC" / "song.mp3"), std::string(5000, 's'));
        m_prompts.questions.clear();
        dlg.SetPrompts(&m_prompts);
        Stop();
    }
}

} // namespace
