// The description and cheat-file dialogs in a real window.
#include "app/ps2/PS2Dialogs.h"

#include <string>

#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include "tests/app/shell/DialogLayout.h"
#include "tests/app/shell/ScriptedPrompts.h"
#include "tests/app/shell/WxTestHelpers.h"
#include "tests/support/Desktop.h"

namespace
{

// The script types new text in both cases and only then presses the case's button, so the Cancel
// row proves that an edit is dropped, not merely that none was made. What the control showed at
// the start is kept in a local and compared after the dialog has ended.
TEST(PS2Dialogs, DescriptionDialogEditsSeveralLines)
{
    struct Case
    {
        const char* name;
        int button;
        int code;
        std::string description;
    } cases[] = {{"OK takes the edit", IDOK, IDOK, "line one\nline two"},
                 {"Cancel keeps the old text", IDCANCEL, IDCANCEL, "old"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CEditDescriptionDlg dialog;
        dialog.m_caption = "Edit Save";
        dialog.m_okText = "Keep";
        dialog.m_cancelText = "Drop";
        dialog.m_description = "old";
        std::string shown;
        // The script runs while the dialog is up and ends with a button press, which is what gives
        // the modal call its end code. The control has to be read in here, while the text is still
        // on show.
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          auto* edit = dynamic_cast<wxTextCtrl*>(
                                              dialog.FindWindow(CEditDescriptionDlg::IDC_DESCRIPTION));
                                          shown = edit->GetValue().utf8_string();
                                          EXPECT_TRUE(edit->IsMultiLine());
                                          // ChangeValue sends no text event, unlike SetValue. The
                                          // edit can therefore reach m_description only if the
                                          // dialog reads the control when it ends, not by
                                          // following changes as they are typed.
                                          edit->ChangeValue("line one\nline two");
                                          PressButton(dialog, c.button);
                                      });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(shown, "old");
        EXPECT_EQ(dialog.m_description, c.description);
        EXPECT_EQ(dialog.GetTitle(), "Edit Save");
        EXPECT_EQ(LabelOf(dialog, IDOK), "Keep");
        EXPECT_EQ(LabelOf(dialog, IDCANCEL), "Drop");
    }
}

// The description dialog is centred on its owner where the display has it, also when the window manager
// has just moved the owner and the toolkit has not heard of it yet.
TEST(PS2Dialogs, DescriptionDialogCentresOnItsOwnerWhereTheDisplayHasIt)
{
    wxFrame owner(nullptr, wxID_ANY, "Owner", wxPoint(40, 60), wxSize(600, 500), wxBORDER_NONE);
    owner.Show();
    ASSERT_TRUE(testsupport::WaitUntilOnScreen(owner));
    // The target is reckoned from where the display has the owner, not from the toolkit's idea of
    // it. An owner standing at (40, 60) would go to (10, 110).
    const wxPoint at = testsupport::ClientOriginOnDisplay(owner) + wxPoint(-30, 50);
    testsupport::MoveThroughWindowManager(owner, at);
    // The dialog may open only after the move has arrived. Otherwise it could be centred on the
    // old place while the checks compare it with the new one.
    ASSERT_TRUE(testsupport::WaitUntilDisplayHasItAt(owner, at));
    CEditDescriptionDlg dialog(&owner);
    wxRect frame;
    RunModalWith(dialog,
                 [&]
                 {
                     // The window manager places and frames the dialog in its own time, so the
                     // place is polled for up to ten seconds. A 300 x 200 dialog over a 600 x 500
                     // owner at (10, 110) belongs at (160, 260). The last reading stays in frame,
                     // so a timeout is reported by the comparison after the dialog has closed.
                     PumpUntil(
                         [&]
                         {
                             frame = testsupport::FrameOnDisplay(dialog);
                             return testsupport::IsMappedOnDisplay(dialog) &&
                                    frame ==
                                        wxRect(frame.GetSize()).CentreIn(testsupport::FrameOnDisplay(owner));
                         },
                         std::chrono::seconds(10));
                     PressButton(dialog, IDCANCEL);
                 });
    EXPECT_EQ(testsupport::Describe(frame),
              testsupport::Describe(wxRect(frame.GetSize()).CentreIn(testsupport::FrameOnDisplay(owner))))
        << "the owner at " << testsupport::Describe(testsupport::FrameOnDisplay(owner));
}

TEST(PS2Dialogs, CheatFileExistsDialogEndCodes)
{
    // Neither answer is enough alone. Merge and Over Write both leave m_result at 1 and differ in
    // the end code, while Cancel and the close box share IDCANCEL and differ in m_result, 0
    // against -1.
    struct Case
    {
        const char* name;
        std::function<void(CCheatFileExistsDlg&)> act;
        int code;
        int result;
    } cases[] = {
        {"Merge", [](CCheatFileExistsDlg& d) { PressButton(d, IDOK); }, IDOK, 1},
        {"Over Write", [](CCheatFileExistsDlg& d) { PressButton(d, CCheatFileExistsDlg::IDC_OVERWRITE); },
         1023, 1},
        {"Cancel", [](CCheatFileExistsDlg& d) { PressButton(d, IDCANCEL); }, IDCANCEL, 0},
        {"the close box", [](CCheatFileExistsDlg& d) { d.Close(); }, IDCANCEL, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CCheatFileExistsDlg dialog;
        dialog.m_caption = "Cheat File Exists";
        dialog.m_message = "Cheat file < Cheats > exists.";
        dialog.m_mergeText = "Merge";
        dialog.m_overWriteText = "Over Write";
        dialog.m_cancelText = "Cancel";
        std::string message;
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          // The message is read before the case acts, since the
                                          // action ends the dialog.
                                          message = LabelOf(dialog, CCheatFileExistsDlg::IDC_MESSAGE);
                                          c.act(dialog);
                                      });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(dialog.m_result, c.result);
        EXPECT_EQ(message, "Cheat file < Cheats > exists.");
        EXPECT_EQ(LabelOf(dialog, CCheatFileExistsDlg::IDC_OVERWRITE), "Over Write");
    }
}

// Over Write answers a real click of the pointer.
TEST(PS2Dialogs, OverWriteAnswersAPointerClick)
{
    CCheatFileExistsDlg dialog;
    dialog.m_overWriteText = "Over Write";
    const int code = RunModalWith(dialog,
                                  [&]
                                  {
                                      wxWindow* button =
                                          dialog.FindWindow(CCheatFileExistsDlg::IDC_OVERWRITE);
                                      // The button's screen rectangle is of use to the pointer
                                      // only once the button is really shown, so the script waits
                                      // for that before it aims.
                                      ASSERT_TRUE(PumpUntil([&] { return button->IsShownOnScreen(); }));
                                      wxUIActionSimulator sim;
                                      // The offset lands just inside the button's top left corner.
                                      // Pending events are then handled so that the toolkit knows
                                      // where the pointer is before the click comes.
                                      sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(10, 5));
                                      PumpPending();
                                      sim.MouseClick();
                                  });
    EXPECT_EQ(code, 1023);
}

// The cheat-file question is centred on the screen at the size its texts give it: it grows to them before it
// is shown, not after its place was reckoned at its template's size.
TEST(PS2Dialogs, TheCheatFileQuestionIsCentredAtTheSizeOfItsTexts)
{
    CCheatFileExistsDlg dialog;
    dialog.m_caption = "The cheat file exists";
    dialog.m_message = "A cheat save of this game is already on the card.";
    dialog.m_mergeText = "Merge the cheats into the save on the card";
    dialog.m_overWriteText = "Write over the save";
    dialog.m_cancelText = "Leave it";
    // The dialog is shown without a modal loop, so the test itself can pump events and measure it,
    // and has to hide it again at the end.
    dialog.Show();
    const wxRect work = testsupport::WorkAreaOnDisplay();
    wxRect frame;
    wxPoint framed;
    wxPoint unframed;
    const bool centred = PumpUntil(
        [&]
        {
            frame = testsupport::FrameOnDisplay(dialog);
            const wxSize client = dialog.GetClientSize();
            // Centred as a whole where the toolkit knew the frame the window manager draws, else its
            // client area.
            framed = wxRect(frame.GetSize()).CentreIn(work).GetPosition();
            unframed = wxRect(client).CentreIn(work).GetPosition();
            // A place counts only when the window is mapped, the display has the toolkit's client
            // size and the frame has grown beyond the client area. Before the frame is drawn the
            // two candidates are the same and tell nothing. With a 400 x 200 client, a 400 x 230
            // frame and a 1920 x 1080 work area at the origin, they are (760, 425) and (760, 440).
            return testsupport::IsMappedOnDisplay(dialog) &&
                   testsupport::ClientSizeOnDisplay(dialog) == client && frame.GetSize() != client &&
                   (frame.GetPosition() == framed || frame.GetPosition() == unframed);
        });
    EXPECT_TRUE(centred) << "the dialog at " << testsupport::Describe(frame) << " on the work area "
                         << testsupport::Describe(work) << ", where it belongs at " << framed.x << ","
                         << framed.y << " (or " << unframed.x << "," << unframed.y << ")";
    dialog.Hide();
}

// The texts differ in length from one control to the next and are all set before the layout check,
// which measures the dialog against the texts it holds at that time.
TEST(PS2Dialogs, EachFitsItsTexts)
{
    CEditDescriptionDlg description;
    description.m_caption = "Edit the description of the save";
    description.m_okText = "Keep the new text";
    description.m_cancelText = "Cancel";
    description.m_description = "first line\nsecond line";
    ExpectLaidOutForItsTexts(description);

    CCheatFileExistsDlg exists;
    exists.m_caption = "The cheat file exists";
    // This is the longest text given to either dialog, so it puts the most strain on the layout.
    exists.m_message = "A cheat save of this game is already on the card. Merge the cheats into it, or write "
                       "over it?";
    exists.m_mergeText = "Merge the cheats";
    exists.m_overWriteText = "Write over it";
    exists.m_cancelText = "Cancel";
    ExpectLaidOutForItsTexts(exists);
}

} // namespace
