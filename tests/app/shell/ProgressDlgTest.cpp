/*
 * Drives the two progress windows and checks both the numbers they keep and what their real
 * controls show. CCancelProgressDlg goes through the free functions: texts are set, ProgressBegin
 * opens the window, next, step and set-position calls move the bar, and the operation polls a
 * cancel flag that the button sets. CProgressDlg goes through static transfer callbacks that get
 * the dialog as their context pointer. Both kinds share one count of running operations, so a test
 * that left its window open would spoil the counts that later tests expect to be zero.
 */
#include "app/shell/ProgressDlg.h"

#include <string>
#include <thread>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>

#include <gtest/gtest.h>

#include "tests/app/shell/ScriptedPrompts.h"
#include "tests/app/shell/WxTestHelpers.h"
#include "tests/support/Desktop.h"

namespace
{

// Null when the id is missing or belongs to something other than a gauge; the callers use the
// result unchecked.
wxGauge* Bar(wxDialog* window, int id)
{
    return dynamic_cast<wxGauge*>(window->FindWindow(id));
}

wxWindow* Control(wxDialog* window, int id)
{
    return window->FindWindow(id);
}

class ProgressTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs also after tests that destroyed the window themselves, so a second DestroyWindow
        // has to be harmless. Pumping then handles the events still queued before the next test
        // starts.
        m_progress.DestroyWindow();
        PumpPending();
    }

    // Call it before ProgressBegin: the caption is taken when the window is made, and a later
    // SetCaption does not reach an open window.
    void Prepare(bool cancelAllowed)
    {
        m_progress.SetCaption("Copying");
        m_progress.SetStatusText("Copying files");
        m_progress.SetLabelText("file.mp3");
        m_progress.SetCancelCaption("Stop");
        m_progress.SetCancellingText("Stopping...");
        m_progress.m_cancelAllowed = cancelAllowed ? 1 : 0;
    }

    CCancelProgressDlg m_progress;
};

TEST(ProgressHeight, ShortenedToFourteenTwentieths)
{
    struct Case
    {
        int height;
        int shortened;
    };
    // The height is divided by 20 in whole numbers first, then multiplied by 14: 199 gives 9 * 14
    // = 126, where multiplying first would give 139. Anything below 20 therefore becomes 0.
    for (const Case& c : {Case{199, 126}, Case{200, 140}, Case{20, 14}, Case{19, 0}, Case{0, 0}})
    {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(ShortenedProgressHeight(c.height), c.shortened);
    }
}

TEST_F(ProgressTest, BeginMakesTheWindow)
{
    Prepare(false);
    EXPECT_EQ(ProgressOperationsRunning(), 0);
    ProgressBegin(&m_progress, 10);
    wxDialog* window = m_progress.GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsShown());
    EXPECT_EQ(window->GetTitle(), "Copying");
    // The expected height comes from the window's own dialog units, since their size in pixels
    // depends on its font. The shortening applies to the converted pixels, not to the 95 units.
    EXPECT_EQ(window->GetSize().y, ShortenedProgressHeight(window->ConvertDialogToPixels(wxSize(186, 95)).y));
    EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_STATUS), "Copying files");
    // The label gets its text although it stays hidden in this kind of window.
    EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_LABEL), "file.mp3");
    EXPECT_FALSE(Control(window, IDC_PROGRESS_LOWER)->IsShown());
    EXPECT_FALSE(Control(window, IDC_PROGRESS_LABEL)->IsShown());
    EXPECT_FALSE(Control(window, IDC_PROGRESS_CANCEL)->IsShown());
    EXPECT_FALSE(Control(window, IDC_PROGRESS_CANCEL)->IsEnabled());
    EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_CANCEL), "Stop");
    EXPECT_EQ(Bar(window, IDC_PROGRESS_UPPER)->GetRange(), 10);
    EXPECT_EQ(Bar(window, IDC_PROGRESS_UPPER)->GetValue(), 0);
    EXPECT_TRUE(m_progress.IsRunning());
    EXPECT_EQ(ProgressOperationsRunning(), 1);

    // Destroying the window ends the operation: the pointer, the running state and the count
    // change at once, with no events pumped in between.
    m_progress.DestroyWindow();
    EXPECT_EQ(m_progress.GetWindow(), nullptr);
    EXPECT_FALSE(m_progress.IsRunning());
    EXPECT_EQ(ProgressOperationsRunning(), 0);
}

TEST_F(ProgressTest, BeginOnAnOpenWindowKeepsPlaceSizeTitleAndButton)
{
    Prepare(true);
    ProgressBegin(&m_progress, 4);
    wxDialog* window = m_progress.GetWindow();
    ASSERT_NE(window, nullptr);
    // Moves the bar off zero, so that the second Begin can be seen to reset it.
    ProgressStep(&m_progress, 3);
    const wxRect rect = window->GetRect();

    m_progress.SetCaption("Another caption");
    m_progress.SetStatusText("Refreshing");
    // A second Begin leaves the button as it was, even with cancelling now forbidden; ProgressNext
    // is the call that brings the button in line with this field.
    m_progress.m_cancelAllowed = 0;
    ProgressBegin(&m_progress, 7);
    EXPECT_EQ(m_progress.GetWindow(), window);
    EXPECT_EQ(window->GetRect(), rect);
    EXPECT_EQ(window->GetTitle(), "Copying");
    EXPECT_TRUE(Control(window, IDC_PROGRESS_CANCEL)->IsShown());
    EXPECT_TRUE(Control(window, IDC_PROGRESS_CANCEL)->IsEnabled());
    EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_STATUS), "Refreshing");
    EXPECT_EQ(m_progress.UpperPos(), 0);
    EXPECT_EQ(m_progress.UpperRange(), 7);
    // Two Begins on one window count as one operation, so a single DestroyWindow is enough to end
    // it.
    EXPECT_EQ(ProgressOperationsRunning(), 1);
}

// The window is centred on its owner where the display has the owner, also when the window manager has just
// moved the owner and the toolkit has not heard of it yet, and at its full height from the start.
TEST_F(ProgressTest, TheWindowIsCentredOnItsOwnerWhereTheDisplayHasIt)
{
    wxFrame owner(nullptr, wxID_ANY, "Owner", wxPoint(40, 60), wxSize(600, 500), wxBORDER_NONE);
    owner.Show();
    ASSERT_TRUE(testsupport::WaitUntilOnScreen(owner));
    const wxPoint at = testsupport::ClientOriginOnDisplay(owner) + wxPoint(150, 40);
    testsupport::MoveThroughWindowManager(owner, at);
    ASSERT_TRUE(testsupport::WaitUntilDisplayHasItAt(owner, at));
    // The owner has to be set before Begin, which places the window.
    m_progress.SetOwner(&owner);
    Prepare(false);
    ProgressBegin(&m_progress, 10);
    wxDialog* window = m_progress.GetWindow();
    ASSERT_NE(window, nullptr);
    wxRect frame;
    // The outcome of the wait is not tested here: after a timeout the comparison below fails and
    // prints the last frame seen. The expected place is the frame's own size centred in the owner,
    // so a 200 by 100 frame over a 600 by 500 owner at (190, 100) belongs at (390, 300).
    PumpUntil(
        [&]
        {
            frame = testsupport::FrameOnDisplay(*window);
            return testsupport::IsMappedOnDisplay(*window) &&
                   frame == wxRect(frame.GetSize()).CentreIn(testsupport::FrameOnDisplay(owner));
        },
        std::chrono::seconds(3));
    EXPECT_EQ(testsupport::Describe(frame),
              testsupport::Describe(wxRect(frame.GetSize()).CentreIn(testsupport::FrameOnDisplay(owner))))
        << "the owner at " << testsupport::Describe(testsupport::FrameOnDisplay(owner));
    // The owner is a local and is gone before TearDown runs, so the window that was given it must
    // be destroyed first.
    m_progress.DestroyWindow();
    PumpPending();
}

TEST_F(ProgressTest, BarArithmetic)
{
    Prepare(false);
    ProgressBegin(&m_progress, 10);
    wxGauge* upper = Bar(m_progress.GetWindow(), IDC_PROGRESS_UPPER);
    struct Step
    {
        const char* name;
        std::function<void()> call;
        // The position as kept, which may pass the range or fall below zero.
        int position;
        int range;
        // The value the gauge displays: the position limited to 0 up to the range.
        int shown;
    };
    // The steps build on each other, so their order matters. The kept position runs 0, 1, 6, 2, 22
    // while the gauge stops at 10; because the excess is kept, a later step back would start from
    // 22, not from 10. In the last step 70000 - 80000 leaves -10000, shown as 0.
    const Step steps[] = {
        {"next", [&] { ProgressNext(&m_progress); }, 1, 10, 1},
        {"step 5", [&] { ProgressStep(&m_progress, 5); }, 6, 10, 6},
        {"a negative step moves back", [&] { ProgressStep(&m_progress, -4); }, 2, 10, 2},
        {"no clamping past the range", [&] { ProgressStep(&m_progress, 20); }, 22, 10, 10},
        {"step 0 only refreshes", [&] { ProgressStep(&m_progress, 0); }, 22, 10, 10},
        {"set the position in a new range", [&] { ProgressSetPos(&m_progress, 300, 1000); }, 300, 1000, 300},
        {"a range far above 65535", [&] { ProgressSetPos(&m_progress, 70000, 140000); }, 70000, 140000,
         70000},
        {"below zero", [&] { ProgressStep(&m_progress, -80000); }, -10000, 140000, 0},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        s.call();
        EXPECT_EQ(m_progress.UpperPos(), s.position);
        EXPECT_EQ(m_progress.UpperRange(), s.range);
        EXPECT_EQ(upper->GetValue(), s.shown);
    }
}

TEST_F(ProgressTest, CancelProtocol)
{
    Prepare(true);
    ProgressBegin(&m_progress, 10);
    wxDialog* window = m_progress.GetWindow();
    auto* cancel = dynamic_cast<wxButton*>(Control(window, IDC_PROGRESS_CANCEL));
    EXPECT_TRUE(cancel->IsShown());
    EXPECT_TRUE(cancel->IsEnabled());
    EXPECT_EQ(cancel->GetLabel(), "Stop");

    // A press just sets the flag and disables the button. The window stays open until the
    // operation notices the flag.
    PressButton(*window, IDC_PROGRESS_CANCEL);
    EXPECT_EQ(m_progress.m_cancelRequested, 1);
    EXPECT_FALSE(cancel->IsEnabled());
    // A second press before the operation looks changes nothing.
    m_progress.OnCancelButton();
    EXPECT_EQ(m_progress.m_cancelRequested, 1);

    // While a request is pending, step and set-position calls replace the status text with the
    // cancelling text.
    ProgressStep(&m_progress, 1);
    EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_STATUS), "Stopping...");
    ProgressSetPos(&m_progress, 5, 10);
    EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_STATUS), "Stopping...");
    // Next shows the status text and, while cancelling is allowed, enables the button again.
    ProgressNext(&m_progress);
    EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_STATUS), "Copying files");
    EXPECT_TRUE(cancel->IsEnabled());
    EXPECT_EQ(m_progress.m_cancelRequested, 1) << "only the operation resets it";

    // The operation stops and resets both fields; the next Next hides the button.
    m_progress.m_cancelRequested = 0;
    // Clearing the field does not touch the button by itself; the following Next reads it and
    // hides and disables the button.
    m_progress.m_cancelAllowed = 0;
    ProgressNext(&m_progress);
    EXPECT_FALSE(cancel->IsShown());
    EXPECT_FALSE(cancel->IsEnabled());
}

TEST_F(ProgressTest, EscIsCancelOnlyWhileCancellingIsAllowed)
{
    Prepare(false);
    ProgressBegin(&m_progress, 3);
    wxDialog* window = m_progress.GetWindow();
    // With cancelling forbidden, Esc, Enter and a close request must neither set the flag nor take
    // the window away from a running operation.
    SendKey(*window, WXK_ESCAPE);
    SendKey(*window, WXK_RETURN);
    window->Close();
    EXPECT_EQ(m_progress.m_cancelRequested, 0);
    EXPECT_TRUE(window->IsShown());

    m_progress.m_cancelAllowed = 1;
    // Lets the window take up the changed permission before Esc is sent again. Esc then acts like
    // the button: flag set, button disabled, window still open.
    ProgressNext(&m_progress);
    SendKey(*window, WXK_ESCAPE);
    EXPECT_EQ(m_progress.m_cancelRequested, 1);
    EXPECT_FALSE(Control(window, IDC_PROGRESS_CANCEL)->IsEnabled());
    EXPECT_TRUE(window->IsShown());
}

TEST_F(ProgressTest, NullWindowDoesNothing)
{
    ProgressBegin(nullptr, 5);
    ProgressNext(nullptr);
    ProgressStep(nullptr, 1);
    ProgressSetPos(nullptr, 1, 2);
    SetProgressSmooth(nullptr);
    ClearProgressSmooth(nullptr);
    // A Begin without a window must not be counted, as no DestroyWindow would ever take it off
    // again.
    EXPECT_EQ(ProgressOperationsRunning(), 0);
}

TEST_F(ProgressTest, CallsAfterTheWindowClosedDoNothing)
{
    Prepare(false);
    ProgressBegin(&m_progress, 3);
    m_progress.DestroyWindow();
    // An operation may go on reporting after its window is gone; these calls must neither bring
    // the window back nor count as running.
    ProgressNext(&m_progress);
    ProgressStep(&m_progress, 1);
    EXPECT_EQ(m_progress.GetWindow(), nullptr);
    EXPECT_EQ(ProgressOperationsRunning(), 0);
    // The next Begin makes a window again.
    ProgressBegin(&m_progress, 3);
    EXPECT_NE(m_progress.GetWindow(), nullptr);
}

TEST_F(ProgressTest, SmoothStyle)
{
    Prepare(false);
    ProgressBegin(&m_progress, 3);
    wxWindow* upper = Control(m_progress.GetWindow(), IDC_PROGRESS_UPPER);
    SetProgressSmooth(&m_progress);
    EXPECT_TRUE(upper->HasFlag(wxGA_SMOOTH));
    ClearProgressSmooth(&m_progress);
    EXPECT_FALSE(upper->HasFlag(wxGA_SMOOTH));
}

TEST_F(ProgressTest, AWorkerDrivesTheWindowThroughTheUserInterfaceThread)
{
    Prepare(true);
    // 1 once the worker's Begin has returned, 2 once its DestroyWindow has.
    std::atomic<int> phase{0};
    std::thread worker(
        [&]
        {
            ProgressBegin(&m_progress, 100);
            phase = 1;
            for (int i = 0; i < 50; ++i)
                ProgressStep(&m_progress, 2);
            // The worker polls the flag the button sets.
            while (m_progress.m_cancelRequested.load() != 1)
                std::this_thread::yield();
            // Both fields are reset by the operation itself, after it has seen the request.
            m_progress.m_cancelRequested = 0;
            m_progress.m_cancelAllowed = 0;
            m_progress.DestroyWindow();
            phase = 2;
        });
    ASSERT_TRUE(PumpUntil([&] { return phase.load() >= 1; }));
    EXPECT_EQ(ProgressOperationsRunning(), 1) << "counted from the call, before the window exists";
    // The 50 steps of 2 add up to 100. Waiting for that sum also makes sure that the window exists
    // before its gauge and button are used below.
    ASSERT_TRUE(PumpUntil([&] { return m_progress.UpperPos() == 100; }));
    EXPECT_EQ(Bar(m_progress.GetWindow(), IDC_PROGRESS_UPPER)->GetValue(), 100);
    PressButton(*m_progress.GetWindow(), IDC_PROGRESS_CANCEL);
    // Both conditions are needed: the worker's return from DestroyWindow alone does not show that
    // the window is gone on this thread.
    ASSERT_TRUE(PumpUntil([&] { return phase.load() == 2 && m_progress.GetWindow() == nullptr; }));
    // Joined after the pumping, because this thread has to keep handling events while the worker
    // drives the window.
    worker.join();
    EXPECT_EQ(ProgressOperationsRunning(), 0);
}

TEST(TransferProgress, StartStepAndEnd)
{
    {
        CProgressDlg progress;
        progress.SetText("Downloading");
        progress.SetLabelText("save 1");
        progress.SetTotalText("Total");
        // The range of the lower bar, which counts whole transfers, while the upper bar counts the
        // steps within the current one.
        progress.SetOverallCount(4);
        CProgressDlg::OnTransferStart(&progress, 10);
        wxDialog* window = progress.GetWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->IsShown());
        EXPECT_EQ(window->GetTitle(), "Downloading");
        EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_STATUS), "Total");
        EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_LABEL), "save 1");
        EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_CANCEL), "");
        EXPECT_FALSE(window->FindWindow(IDC_PROGRESS_CANCEL)->IsShown());
        EXPECT_EQ(progress.LowerRange(), 4);
        EXPECT_EQ(progress.LowerPos(), 0);
        EXPECT_EQ(progress.UpperRange(), 10);
        EXPECT_EQ(ProgressOperationsRunning(), 1);

        CProgressDlg::OnTransferStep(&progress);
        CProgressDlg::OnTransferStep(&progress);
        EXPECT_EQ(progress.UpperPos(), 2);

        progress.SetText("Downloading 2");
        progress.SetLabelText("save 2");
        // A further start reuses the window, moves the lower bar from 0 to 1 of 4 and restarts the
        // upper one from 2 to 0 with the new range. Unlike a second ProgressBegin, it also takes
        // over the new title.
        CProgressDlg::OnTransferStart(&progress, 6);
        EXPECT_EQ(progress.GetWindow(), window);
        EXPECT_EQ(progress.LowerPos(), 1);
        EXPECT_EQ(progress.UpperPos(), 0);
        EXPECT_EQ(progress.UpperRange(), 6);
        EXPECT_EQ(window->GetTitle(), "Downloading 2");
        EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_LABEL), "save 2");
        EXPECT_EQ(LabelOf(*window, IDC_PROGRESS_STATUS), "Total");

        // Neither Enter, Esc nor the close request closes it.
        SendKey(*window, WXK_ESCAPE);
        SendKey(*window, WXK_RETURN);
        window->Close();
        EXPECT_TRUE(window->IsShown());
        EXPECT_EQ(CProgressDlg::OnTransferEnd(&progress), &progress);
    }
    // Read after the end callback and the dialog's destructor have both run.
    EXPECT_EQ(ProgressOperationsRunning(), 0);
    PumpPending();
}

TEST(TransferProgress, OverallCountNeverSet)
{
    CProgressDlg progress;
    CProgressDlg::OnTransferStart(&progress, 3);
    // Without an overall count the lower range stays 0, and starting a transfer has to cope with
    // that empty range.
    EXPECT_EQ(progress.LowerRange(), 0);
    EXPECT_EQ(dynamic_cast<wxGauge*>(progress.GetWindow()->FindWindow(IDC_PROGRESS_LOWER))->GetValue(), 0);
}

TEST(TransferProgress, NullCallbacks)
{
    // A plain int serves as context, so these callbacks must not treat the pointer as a dialog.
    // The end callback hands back the pointer it was given, as the dialog's own does.
    int context = 0;
    NullProgressStart(&context, 5);
    NullProgressStep(&context);
    EXPECT_EQ(NullProgressEnd(&context), &context);
    EXPECT_EQ(ProgressOperationsRunning(), 0);
}

} // namespace
