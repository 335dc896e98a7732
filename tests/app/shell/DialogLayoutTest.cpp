// The dialogs the running main window opens, on the display with the shipped texts: each control as large
// as its text, inside the dialog, and no complaint of the toolkit while they open.
#include <functional>
#include <string>
#include <vector>

#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include "app/maindlg/MainCommands.h"
#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/shell/ReportDialogs.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/SubListCtrl.h"
#include "platform/fs/Drives.h"
#include "tests/app/shell/DialogLayout.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/ui/ListTestSupport.h"

namespace
{

class DialogLayout : public MainDlgFixture
{
};

} // namespace

TEST_F(DialogLayout, EachDialogOfTheMainWindowFitsItsTexts)
{
    // A removable drive, so that Format asks for one; a card already, so that nothing offers to prepare it.
    const std::filesystem::path card = m_temp / "card";
    std::filesystem::create_directories(card / "WiiGaldric" / "MUSIC");
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{card, platform::fs::DriveKind::Removable}});
    CopyShippedData();
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    // The device poll would refresh the card's list in between.
    dlg.PauseDevicePollForTesting(true);

    struct Case
    {
        const char* name;
        int command;
    };
    const Case cases[] = {
        {"user configuration", ID_ADVANCED_USER_CONFIG},
        {"video settings", ID_ADVANCED_CONVERT_SETTINGS},
        {"the drive to format", ID_ADVANCED_FORMAT},
        {"new group", ID_FILE_CREATE_FOLDER},
        {"feed address", ID_EDIT_RSS_URL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = m_prompts.dialogTitles.size();
        m_prompts.dialogAnswers.push_back(
            [](wxDialog& dialog)
            {
                ExpectLaidOutForItsTexts(dialog);
                PressButton(dialog, IDCANCEL);
            });
        dlg.SendCommand(c.command);
        EXPECT_TRUE(
            PumpUntil([&] { return m_prompts.dialogTitles.size() > before; }, std::chrono::seconds(5)));
        m_prompts.dialogAnswers.clear();
        PumpPending();
    }
}

// The one-line entry dialogs, run as the program runs them: OK and Cancel stay below the entry by the
// template's room, however much the entry and the buttons grew to the toolkit's sizes.
TEST_F(DialogLayout, TheOneLineEntriesKeepTheirButtonsBelowTheEntry)
{
    CopyShippedData();
    std::filesystem::create_directories(DataFolder() / "Saves" / "Trip");
    testsupport::WriteFile(DataFolder() / "Saves" / "Trip" / "Trip.sfi", "MUSIC");
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    PumpPending();
    m_prompts.showDialogs = true;

    // The group row chosen with the pointer, for the rename.
    CGroupListCtrl& pc = *dlg.PcList();
    int trip = -1;
    for (int row = 0; row < pc.GetItemCount(); ++row)
        if (pc.GetItemText(row, 0) == "Trip")
            trip = row;
    ASSERT_GE(trip, 0);
    wxUIActionSimulator sim;
    sim.MouseMove(pc.ClientToScreen(listtest::RowPoint(pc, trip)));
    PumpPending();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return pc.GetSelectedCount() == 1; }));

    struct Case
    {
        const char* name;
        int command;
        int edit;
        int gap; // dialog units from the entry's bottom to the buttons' top in the template
    };
    const Case cases[] = {
        {"rename group", ID_EDIT_PC_MEDIA, CInputDlg::IDC_EDIT, 9},
        {"news feed address", ID_EDIT_RSS_URL, CTextEntryDlg::IDC_EDIT, 5},
    };
    int side = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_prompts.menuAnswers = {WxCommandId(c.command)};
        m_prompts.dialogAnswers.push_back(
            [&c](wxDialog& dialog)
            {
                // The controls are placed before the dialog is shown, and the run answers once the window
                // manager has mapped it: what is read here is final.
                wxWindow* edit = dialog.FindWindow(c.edit);
                ASSERT_NE(edit, nullptr);
                const int room = dialog.ConvertDialogToPixels(wxSize(0, c.gap)).y;
                const wxRect client(dialog.GetClientSize());
                for (int id : {IDOK, IDCANCEL})
                {
                    SCOPED_TRACE(id);
                    const wxRect button = dialog.FindWindow(id)->GetRect();
                    EXPECT_NEAR(button.GetTop() - (edit->GetRect().GetBottom() + 1), room, 1);
                    EXPECT_TRUE(client.Contains(button));
                }
                PressButton(dialog, IDCANCEL);
            });
        // Each press on another side of the Edit button: two quick presses on one spot are a double click.
        side = 3 - side;
        CSkinHoverButton& button = *dlg.HoverButton(IDC_EDIT);
        sim.MouseMove(button.ClientToScreen(
            wxPoint(button.GetClientSize().x * side / 3, button.GetClientSize().y / 2)));
        PumpPending();
        sim.MouseClick();
        EXPECT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty(); }));
        PumpPending();
    }
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(DialogLayout, ATooltipLeavesTheScreenWhileAModalBoxIsOpen)
{
    CopyShippedData();
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.SetPrompts(nullptr);
    dlg.Raise();
    // The pointer rests on To PC until its tip shows.
    const wxRect face = dlg.HoverButton(IDC_COPY_TO_PC)->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(face.GetPosition() + wxPoint(face.width / 2, face.height / 2 - 1));
    PumpPending();
    sim.MouseMove(face.GetPosition() + wxPoint(face.width / 2, face.height / 2));
    ASSERT_TRUE(PumpUntil([] { return testsupport::ToolTipShown(); }, std::chrono::seconds(5)));

    const std::string caption = dlg.MessageCaption();
    bool boxSeen = false;
    bool tipGone = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    testsupport::Poller poll(
        [&]
        {
            GtkWidget* box = testsupport::ToolkitWindowTitled(caption);
            if (!box)
                return std::chrono::steady_clock::now() > deadline;
            if (!boxSeen)
            {
                boxSeen = true;
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
            tipGone = !testsupport::ToolTipShown();
            if (!tipGone && std::chrono::steady_clock::now() < deadline)
                return false;
            testsupport::RespondToDialog(box, testsupport::RESPONSE_OK);
            return true;
        });
    dlg.ShowInformation("A notice over the main window.");
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(tipGone);
    // The button has its tip again.
    ASSERT_NE(dlg.HoverButton(IDC_COPY_TO_PC)->GetToolTip(), nullptr);
    EXPECT_EQ(dlg.HoverButton(IDC_COPY_TO_PC)->GetToolTip()->GetTip().utf8_string(),
              dlg.Text(TextKey::HelpCopyMUToPC));
}

namespace
{

// Where the display has the shown dialog once it is centred on its owner there (the last place it had when
// it does not come there).
wxRect FrameOnceCentred(wxWindow& dialog, wxWindow& owner)
{
    wxRect frame;
    PumpUntil(
        [&]
        {
            frame = testsupport::FrameOnDisplay(dialog);
            return testsupport::IsMappedOnDisplay(dialog) &&
                   frame == wxRect(frame.GetSize()).CentreIn(testsupport::FrameOnDisplay(owner));
        },
        std::chrono::seconds(3));
    return frame;
}

} // namespace

// The program's dialogs over the main window centre on it where the display has it, also when the window
// manager has just moved it and the toolkit has not heard of the move yet.
TEST_F(DialogLayout, TheDialogsCentreOnTheWindowWhereTheDisplayHasIt)
{
    CopyShippedData();
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    struct Case
    {
        const char* name;
        wxPoint by;
        std::function<wxRect(CMainDlg&)> show;
    };
    const Case cases[] = {
        {"copy or move into the group",
         {-40, 0},
         [](CMainDlg& owner)
         {
             CRegroupDlg regroup(&owner);
             wxRect frame;
             RunModalWith(regroup,
                          [&]
                          {
                              frame = FrameOnceCentred(regroup, owner);
                              regroup.EndModal(IDCANCEL);
                          });
             return frame;
         }},
        {"report",
         {120, 30},
         [](CMainDlg& owner)
         {
             auto* report = new CReportDlg();
             report->m_caption = "Report";
             EXPECT_TRUE(report->Create(&owner));
             report->Show();
             const wxRect frame = FrameOnceCentred(*report, owner);
             report->Destroy();
             return frame;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const wxPoint at = testsupport::ClientOriginOnDisplay(dlg) + c.by;
        testsupport::MoveThroughWindowManager(dlg, at);
        ASSERT_TRUE(testsupport::WaitUntilDisplayHasItAt(dlg, at));
        const wxRect frame = c.show(dlg);
        EXPECT_EQ(testsupport::Describe(frame),
                  testsupport::Describe(wxRect(frame.GetSize()).CentreIn(testsupport::FrameOnDisplay(dlg))))
            << "the window at " << testsupport::Describe(testsupport::FrameOnDisplay(dlg));
        PumpPending();
    }
}

// A dialog over a window that stands mostly off the screen, on any side, stays wholly on the work area: its
// buttons stay within reach.
TEST_F(DialogLayout, ADialogOverAWindowPartlyOffTheScreenStaysOnTheWorkArea)
{
    CopyShippedData();
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    const wxRect work = testsupport::WorkAreaOnDisplay();
    const wxRect start = testsupport::FrameOnDisplay(dlg);
    const wxPoint frameToClient = testsupport::ClientOriginOnDisplay(dlg) - start.GetPosition();
    // A quarter of the window stays on the screen, so that its middle is off it.
    const wxSize kept = start.GetSize() / 4;
    struct Case
    {
        const char* name;
        wxPoint frame; // where the window's frame is moved to
    };
    const Case cases[] = {
        {"off the left", {work.x + kept.x - start.width, start.y}},
        {"off the right", {work.GetRight() + 1 - kept.x, start.y}},
        {"off the top", {start.x, work.y + kept.y - start.height}},
        {"off the bottom", {start.x, work.GetBottom() + 1 - kept.y}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const wxPoint at = c.frame + frameToClient;
        testsupport::MoveThroughWindowManager(dlg, at);
        ASSERT_TRUE(testsupport::WaitUntilDisplayHasItAt(dlg, at))
            << "the window at " << testsupport::Describe(testsupport::FrameOnDisplay(dlg));
        const wxRect owner = testsupport::FrameOnDisplay(dlg);
        ASSERT_TRUE(owner.Intersects(work) && !work.Contains(owner))
            << "the window at " << testsupport::Describe(owner);
        CRegroupDlg regroup(&dlg);
        wxRect frame;
        RunModalWith(regroup,
                     [&]
                     {
                         PumpUntil(
                             [&]
                             {
                                 frame = testsupport::FrameOnDisplay(regroup);
                                 return testsupport::IsMappedOnDisplay(regroup) && work.Contains(frame);
                             },
                             std::chrono::seconds(3));
                         regroup.EndModal(IDCANCEL);
                     });
        EXPECT_TRUE(work.Contains(frame))
            << "the dialog at " << testsupport::Describe(frame) << ", the window at "
            << testsupport::Describe(owner) << ", the work area " << testsupport::Describe(work);
        PumpPending();
    }
}
