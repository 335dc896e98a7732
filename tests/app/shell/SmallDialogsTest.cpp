/*
 * Drives the small dialogs as a user would and checks both the end code and the fields a caller
 * reads afterwards. A test fills the dialog's public members, runs it with a handler that works on
 * its controls while it is up, and then compares the members with what was typed or chosen. OK has
 * to carry the controls' contents into the members, while Cancel has to leave the members as they
 * were. The save name dialog is the exception to the modal runs: it is shown modeless and reports
 * its end through a flag. The last test opens the dialogs with long texts to check their layout.
 */
#include "app/shell/SmallDialogs.h"

#include <functional>
#include <memory>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include "tests/app/shell/DialogLayout.h"
#include "tests/app/shell/ScriptedPrompts.h"
#include "tests/app/shell/WxTestHelpers.h"
#include "tests/support/Desktop.h"
#include "tests/support/ToolkitSettings.h"

namespace
{

// Null when the dialog has no control with this id or the control is not a text field. The tests
// use the result at once, so a wrong id ends in a crash and not in a failed check.
wxTextCtrl* Edit(wxWindow& dialog, int id)
{
    return dynamic_cast<wxTextCtrl*>(dialog.FindWindow(id));
}

// The same lookup for a drop-down list, with the same null result for a missing or different
// control.
wxChoice* List(wxWindow& dialog, int id)
{
    return dynamic_cast<wxChoice*>(dialog.FindWindow(id));
}

TEST(SmallDialogs, PlainNames)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool plain;
    };
    // Two dots are refused only as the whole name: "a..b" passes, while ".." and "../Saves" do
    // not. Both kinds of slash are refused whatever the platform. The NUL case gives its length of
    // 3, since a string built from the bare literal would end at the NUL and test just "a".
    const Case cases[] = {
        {"a name", "My Saves", true},
        {"with an extension", "photo.jpg", true},
        {"dots inside", "a..b", true},
        {"empty", "", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"a slash", "a/b", false},
        {"a backslash", "a\\b", false},
        {"climbing out", "../Saves", false},
        {"a NUL", std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainName(c.text), c.plain);
    }
}

TEST(SmallDialogs, InputDialogEndCodesAndText)
{
    struct Case
    {
        const char* name;
        std::function<void(CInputDlg&)> act;
        int code;
        std::string text;
    };
    // The Cancel and Esc cases type into the field first, so that "initial" afterwards shows the
    // typed text was dropped and not merely that nothing had changed.
    const Case cases[] = {
        {"OK reads the field",
         [](CInputDlg& d)
         {
             // ChangeValue sets the text without sending a text event, so the dialog can learn of
             // "typed" only by reading the field when OK is pressed.
             Edit(d, CInputDlg::IDC_EDIT)->ChangeValue("typed");
             PressButton(d, IDOK);
         },
         IDOK, "typed"},
        {"Cancel keeps the text",
         [](CInputDlg& d)
         {
             Edit(d, CInputDlg::IDC_EDIT)->ChangeValue("typed");
             PressButton(d, IDCANCEL);
         },
         IDCANCEL, "initial"},
        {"Esc is Cancel",
         [](CInputDlg& d)
         {
             Edit(d, CInputDlg::IDC_EDIT)->ChangeValue("typed");
             SendKey(d, WXK_ESCAPE);
         },
         IDCANCEL, "initial"},
        {"the close box is Cancel", [](CInputDlg& d) { d.Close(); }, IDCANCEL, "initial"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CInputDlg dialog;
        dialog.m_caption = "Rename";
        dialog.m_okText = "Do it";
        dialog.m_cancelText = "Leave it";
        dialog.m_text = "initial";
        std::string shownText, shownOk, title;
        // The handler runs while the dialog is up and copies what it shows before the case acts on
        // it. The checks wait until the run has returned, when the end code and the final m_text
        // are known.
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          title = dialog.GetTitle().utf8_string();
                                          shownOk = LabelOf(dialog, IDOK);
                                          shownText =
                                              Edit(dialog, CInputDlg::IDC_EDIT)->GetValue().utf8_string();
                                          c.act(dialog);
                                      });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(dialog.m_text, c.text);
        EXPECT_EQ(title, "Rename");
        EXPECT_EQ(shownOk, "Do it");
        EXPECT_EQ(LabelOf(dialog, IDCANCEL), "Leave it");
        EXPECT_EQ(shownText, "initial");
    }
}

// A file's name opens with the part before its extension selected, counted in characters; a name without
// one, and any text not asked as a file's name, opens wholly selected: all with the toolkit's select-on-focus
// on and off.
TEST(SmallDialogs, InputDialogSelectsAFileNameBeforeItsExtension)
{
    struct Case
    {
        const char* name;
        bool fileName;
        std::string text;
        std::string selected;
    };
    // The last dot marks the extension, so "live.2008.mp3" selects "live.2008", but a dot at the
    // very start does not count and ".mp3" is selected whole. The accented stem has 10 characters
    // in 13 bytes: a selection measured in bytes would run on into ".mp". "Trip.08" is not asked
    // as a file's name, so its dot means nothing.
    const Case cases[] = {
        {"a file's name", true, "short.mp3", "short"},
        {"dots before the extension", true, "live.2008.mp3", "live.2008"},
        // "Ueber Gruesse" with its umlauts and sharp s, one character each.
        {"letters of two bytes", true, "\303\234ber Gr\303\274\303\237e.mp3",
         "\303\234ber Gr\303\274\303\237e"},
        {"no extension", true, "README", "README"},
        {"only an extension", true, ".mp3", ".mp3"},
        {"a group's name, dots and all", false, "Trip.08", "Trip.08"},
    };
    for (const Case& c : cases)
        for (const bool selectOnFocus : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (selectOnFocus ? "" : ", select-on-focus off"));
            // Declared before the dialog, so the setting is in place when the text field is built
            // and outlives the dialog at the end of each pass.
            const testsupport::ScopedToolkitSetting setting(testsupport::ENTRY_SELECT_ON_FOCUS,
                                                            selectOnFocus);
            CInputDlg dialog;
            dialog.m_text = c.text;
            dialog.m_selectStem = c.fileName;
            // If the handler does not run, this text fails the comparison below and says why,
            // where an empty string would look like a missing selection.
            std::string selected = "nothing, the dialog did not come up";
            RunModalWith(dialog,
                         [&]
                         {
                             EXPECT_TRUE(testsupport::WaitUntilOnScreen(dialog));
                             // The selection belongs to the moment the field takes the focus, and
                             // the toolkit's own select-on-focus acts then too. Reading it before
                             // the dialog is active could see the state before either has
                             // happened.
                             EXPECT_TRUE(
                                 PumpUntil([&] { return dialog.IsActive(); }, std::chrono::seconds(10)));
                             selected = Edit(dialog, CInputDlg::IDC_EDIT)->GetStringSelection().utf8_string();
                             PressButton(dialog, IDCANCEL);
                         });
            EXPECT_EQ(selected, c.selected);
        }
}

TEST(SmallDialogs, TextEntryDialog)
{
    {
        // The field is changed before Cancel, so the address still standing in m_text shows that
        // the edit was thrown away. The second block makes the same kind of edit and keeps it with
        // OK.
        CTextEntryDlg dialog;
        dialog.m_title = "Feed address";
        dialog.m_text = "http://feed.example/rss";
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          Edit(dialog, CTextEntryDlg::IDC_EDIT)->ChangeValue("changed");
                                          PressButton(dialog, IDCANCEL);
                                      });
        EXPECT_EQ(code, IDCANCEL);
        EXPECT_EQ(dialog.m_text, "http://feed.example/rss");
        EXPECT_EQ(dialog.GetTitle(), "Feed address");
    }
    {
        CTextEntryDlg dialog;
        dialog.m_text = "old";
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          Edit(dialog, CTextEntryDlg::IDC_EDIT)->ChangeValue("new name");
                                          PressButton(dialog, IDOK);
                                      });
        EXPECT_EQ(code, IDOK);
        EXPECT_EQ(dialog.m_text, "new name");
    }
}

TEST(SmallDialogs, RegroupDialogCopyMoveCancel)
{
    struct Case
    {
        const char* name;
        std::function<void(CRegroupDlg&)> act;
        int code;
    };
    // Three outcomes share one dialog: IDOK stands for copying, IDMOVE for moving, and IDCANCEL
    // for doing neither. A caller that tests just for IDOK would take a move for a refusal. Esc
    // has to give the same code as the Cancel button.
    const Case cases[] = {
        {"copy", [](CRegroupDlg& d) { PressButton(d, IDOK); }, IDOK},
        {"move", [](CRegroupDlg& d) { PressButton(d, IDMOVE); }, IDMOVE},
        {"cancel", [](CRegroupDlg& d) { PressButton(d, IDCANCEL); }, IDCANCEL},
        {"Esc", [](CRegroupDlg& d) { SendKey(d, WXK_ESCAPE); }, IDCANCEL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRegroupDlg dialog;
        dialog.m_caption = "Caption";
        dialog.m_copyText = "Copy";
        dialog.m_moveText = "Move";
        dialog.m_cancelText = "Cancel";
        // Without a close box or a system menu the window frame offers no way out, so the user
        // leaves by one of the buttons or by Esc.
        EXPECT_FALSE(dialog.HasFlag(wxCLOSE_BOX));
        EXPECT_FALSE(dialog.HasFlag(wxSYSTEM_MENU));
        std::string move;
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          move = LabelOf(dialog, IDMOVE);
                                          c.act(dialog);
                                      });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(move, "Move");
    }
}

TEST(SmallDialogs, NewFolderDialogPlaces)
{
    struct Case
    {
        const char* name;
        int initialLocation;
        int shown;
    };
    // A location of -1 means the caller has no preference, and the dialog then shows the first
    // place. After OK the member holds the index shown, so the -1 of the first case comes back as
    // 0.
    for (const Case& c : {Case{"none given", -1, 0}, Case{"the second", 1, 1}, Case{"the first", 0, 0}})
    {
        SCOPED_TRACE(c.name);
        CNewFolderDlg dialog;
        dialog.m_typeNames = {"SAVEDATA", "MUSIC", "PHOTO", "VIDEO"};
        dialog.m_locationNames[0] = "PC";
        dialog.m_locationNames[1] = "Card";
        dialog.m_locationIndex = c.initialLocation;
        // Starts at -2 because -1 is what a list returns when nothing is selected. A handler that
        // did not run can so be told from an empty selection.
        int shownLocation = -2, shownType = -2;
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          shownLocation =
                                              List(dialog, CNewFolderDlg::IDC_LOCATION)->GetSelection();
                                          shownType = List(dialog, CNewFolderDlg::IDC_TYPE)->GetSelection();
                                          Edit(dialog, CNewFolderDlg::IDC_NAME)->ChangeValue("Trip");
                                          // Index 2 of the four type names is "PHOTO", the name
                                          // expected below. SetSelection sends no event, so the
                                          // dialog has to read the list itself when OK is pressed.
                                          List(dialog, CNewFolderDlg::IDC_TYPE)->SetSelection(2);
                                          PressButton(dialog, IDOK);
                                      });
        EXPECT_EQ(code, IDOK);
        EXPECT_EQ(shownLocation, c.shown);
        EXPECT_EQ(shownType, 0);
        EXPECT_EQ(dialog.m_folderName, "Trip");
        EXPECT_EQ(dialog.m_typeName, "PHOTO");
        EXPECT_EQ(dialog.m_locationIndex, c.shown);
    }
}

TEST(SmallDialogs, NewFolderDialogWithoutTypesKeepsTheTypeName)
{
    // With m_typeNames left empty there is no entry to take a name from, so OK must leave
    // m_typeName alone. The location is not set here either, and the first place is chosen.
    CNewFolderDlg dialog;
    dialog.m_typeName = "unchanged";
    dialog.m_locationNames[0] = "PC";
    dialog.m_locationNames[1] = "Card";
    const int code = RunModalWith(dialog, [&] { PressButton(dialog, IDOK); });
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(dialog.m_typeName, "unchanged");
    EXPECT_EQ(dialog.m_locationIndex, 0);
}

TEST(SmallDialogs, EditSaveNameDialogRunsModeless)
{
    for (bool accept : {true, false})
    {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        // The dialog lives on the stack and closing it merely hides it, so its members can still
        // be read after the user is done.
        CEditSaveNameDlg dialog;
        dialog.m_caption = "Edit";
        dialog.m_nameLabel = "Name";
        dialog.m_saveName = "Old name";
        dialog.m_description = "Old text";
        dialog.Show();
        // The user acts on a window the display shows. A Hide before the toolkit has heard of the map leaves
        // it believing the window shown when the late map notice comes.
        ASSERT_TRUE(testsupport::WaitUntilOnScreen(dialog));
        EXPECT_EQ(dialog.m_closed, 0);
        EXPECT_EQ(LabelOf(dialog, CEditSaveNameDlg::IDC_NAME_LABEL), "Name");
        EXPECT_EQ(dialog.NameField()->GetValue(), "Old name");
        dialog.NameField()->ChangeValue("New name");
        dialog.DescriptionField()->ChangeValue("New text");
        // The opener dispatches events until the dialog says it is closed.
        dialog.CallAfter([&] { PressButton(dialog, accept ? IDOK : IDCANCEL); });
        EXPECT_TRUE(PumpUntil([&] { return dialog.m_closed == 1; }));
        // m_closed becomes 1 for both buttons, and m_accepted alone tells them apart. Whoever
        // opens the dialog has to wait for the first and then look at the second.
        EXPECT_EQ(dialog.m_accepted, accept ? 1 : 0);
        EXPECT_EQ(dialog.m_saveName, accept ? "New name" : "Old name");
        EXPECT_EQ(dialog.m_description, accept ? "New text" : "Old text");
        // The closed flag is set before the display has necessarily taken the window away, so this
        // waits for the display itself. The dialog is destroyed at the end of the pass, and the
        // next pass opens a new one.
        EXPECT_TRUE(PumpUntil([&] { return !testsupport::IsMappedOnDisplay(dialog); }));
        EXPECT_FALSE(dialog.IsShown());
    }
}

TEST(SmallDialogs, ChooseDialogSortsItsChoices)
{
    CChooseDlg dialog;
    dialog.m_caption = "Format";
    dialog.m_message = "Which drive?";
    // Given out of order on purpose. Once sorted, "E:" is entry 0, although it has index 1 here.
    // m_chosenIndex therefore counts in the sorted list, and a caller should use m_chosenText and
    // not look the index up in its own unsorted choices.
    dialog.m_choices = {"F:", "E:"};
    std::string first, message;
    const int code = RunModalWith(dialog,
                                  [&]
                                  {
                                      first =
                                          List(dialog, CChooseDlg::IDC_CHOICE)->GetString(0).utf8_string();
                                      message = LabelOf(dialog, CChooseDlg::IDC_MESSAGE);
                                      PressButton(dialog, IDOK);
                                  });
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(first, "E:");
    EXPECT_EQ(message, "Which drive?");
    EXPECT_EQ(dialog.m_chosenIndex, 0);
    EXPECT_EQ(dialog.m_chosenText, "E:");
}

TEST(SmallDialogs, ChooseDialogOkNeedsAChoice)
{
    {
        CChooseDlg dialog;
        // Starts as true so that the check for a disabled button fails if the handler does not
        // run.
        bool okEnabled = true;
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          okEnabled = dialog.FindWindow(IDOK)->IsEnabled();
                                          // A press that reaches the handler anyway changes nothing.
                                          PressButton(dialog, IDOK);
                                          // PressButton hands the event straight to the handler,
                                          // past the disabled state of the button. If that press
                                          // had ended the dialog, a second one would have no modal
                                          // run to end, so Cancel is pressed only while the run is
                                          // still on.
                                          if (dialog.IsModal())
                                              PressButton(dialog, IDCANCEL);
                                      });
        EXPECT_FALSE(okEnabled);
        EXPECT_EQ(code, IDCANCEL);
        EXPECT_EQ(dialog.m_chosenIndex, -1);
        EXPECT_EQ(dialog.m_chosenText, "");
    }
    {
        CChooseDlg dialog;
        dialog.m_choices = {"/media/b", "/media/a", "/media/c"};
        const int code = RunModalWith(dialog,
                                      [&]
                                      {
                                          EXPECT_TRUE(dialog.FindWindow(IDOK)->IsEnabled());
                                          // Sorted, the entries are a, b and c, so index 2 is
                                          // "/media/c". This block is about taking a choice other
                                          // than the one preselected.
                                          List(dialog, CChooseDlg::IDC_CHOICE)->SetSelection(2);
                                          PressButton(dialog, IDOK);
                                      });
        EXPECT_EQ(code, IDOK);
        EXPECT_EQ(dialog.m_chosenIndex, 2);
        EXPECT_EQ(dialog.m_chosenText, "/media/c");
    }
}

TEST(SmallDialogs, ScriptedPromptsAnswerADialogAsAUserWould)
{
    ScriptedPrompts prompts;
    // The script holds one answer, and the run below uses it up. The dialog is initialised but not
    // shown, and the code returned is the one its own OK handler sets, so the real path from the
    // field to m_text is exercised.
    prompts.dialogAnswers.push_back(
        [](wxDialog& d)
        {
            Edit(d, CInputDlg::IDC_EDIT)->ChangeValue("answer");
            PressButton(d, IDOK);
        });
    CInputDlg dialog;
    dialog.m_caption = "Question";
    EXPECT_EQ(prompts.RunModal(dialog), IDOK);
    EXPECT_EQ(dialog.m_text, "answer");
    EXPECT_EQ(prompts.dialogTitles, std::vector<std::string>{"Question"});
}

} // namespace

// Each small dialog with texts as long as the program's: every control fits its text once it opens.
TEST(SmallDialogs, EachFitsItsTexts)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<wxDialog>()> make;
    };
    // Each entry is a function that makes its dialog, because a window cannot be copied into a
    // table. It also means that a dialog exists just during its own pass. The move turns the
    // pointer to the derived dialog into one to wxDialog.
    const Case cases[] = {
        {"rename",
         []
         {
             auto d = std::make_unique<CInputDlg>();
             d->m_caption = "Rename the selected file";
             d->m_okText = "Rename";
             d->m_cancelText = "Keep the old name";
             d->m_text = "Castle";
             return std::unique_ptr<wxDialog>(std::move(d));
         }},
        {"text entry",
         []
         {
             auto d = std::make_unique<CTextEntryDlg>();
             d->m_title = "The address of the news feed";
             d->m_okText = "Use this address";
             d->m_cancelText = "Cancel";
             return std::unique_ptr<wxDialog>(std::move(d));
         }},
        {"copy or move",
         []
         {
             auto d = std::make_unique<CRegroupDlg>();
             d->m_caption = "Copy or move the files into the group?";
             d->m_copyText = "Copy them";
             d->m_moveText = "Move them";
             d->m_cancelText = "Do nothing";
             return std::unique_ptr<wxDialog>(std::move(d));
         }},
        {"save name",
         []
         {
             auto d = std::make_unique<CEditSaveNameDlg>();
             d->m_caption = "Name and description of the save";
             d->m_nameLabel = "Name of the save:";
             d->m_descriptionLabel = "Its description:";
             d->m_okText = "OK";
             d->m_cancelText = "Cancel";
             return std::unique_ptr<wxDialog>(std::move(d));
         }},
        {"choose a drive",
         []
         {
             auto d = std::make_unique<CChooseDlg>();
             d->m_caption = "Format the card";
             // A whole sentence as the message, beside drive names that are long paths, makes the
             // widest content of this dialog.
             d->m_message = "Choose the drive of the card to format: every file on it is removed.";
             d->m_okText = "Format";
             d->m_cancelText = "Cancel";
             d->m_choices = {"/media/player/SD CARD", "/media/player/USB STICK"};
             return std::unique_ptr<wxDialog>(std::move(d));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Owned here, so the dialog is gone before the next one is made and two of them are not on
        // the display together.
        const std::unique_ptr<wxDialog> dialog = c.make();
        ExpectLaidOutForItsTexts(*dialog);
    }
}
