// The logon dialog in a real window: its texts, masked password fields, OK and the checks after it.
#include "app/online/LogonDlg.h"

#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include "tests/app/shell/DialogLayout.h"
#include "tests/app/shell/WxTestHelpers.h"

namespace
{

TEST(LogonDialog, ShowsTheEntriesMaskedAndTakesWhatWasTypedOnAClickOfOk)
{
    std::vector<std::string> shown;
    // The callback receives the text first and the caption second; they are stored the other way
    // round, as "App: bad e-mail".
    CLogonDlg dialog(nullptr, [&](const std::string& text, const std::string& caption)
                     { shown.push_back(caption + ": " + text); });
    CTextTable texts;
    texts.Set(TextKey::InvalidEmail, "bad e-mail");
    texts.Set(TextKey::FailedToVerifyPasword, "no match");
    FillLogonTexts(dialog, texts, "App");
    LogonEntries entries{"me@example.test", "secret77", "secret77"};

    // Queued before the dialog runs, because RunLogonDialog blocks until the dialog closes; the
    // modal loop then executes this.
    dialog.CallAfter(
        [&]
        {
            auto* email = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CLogonDlg::IDC_EMAIL));
            auto* password = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CLogonDlg::IDC_PASSWORD));
            auto* verify = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CLogonDlg::IDC_VERIFY));
            ASSERT_TRUE(email && password && verify);
            EXPECT_EQ(email->GetValue().utf8_string(), "me@example.test");
            EXPECT_EQ(password->GetValue().utf8_string(), "secret77");
            EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));
            EXPECT_TRUE(verify->HasFlag(wxTE_PASSWORD));
            EXPECT_FALSE(email->HasFlag(wxTE_PASSWORD));
            EXPECT_EQ(LabelOf(dialog, CLogonDlg::IDC_VERIFY_LABEL), "Verify Password");
            // ChangeValue sets the text without sending a text event. Both values are wrong on
            // purpose: two @ signs, and a capital S that differs from the password.
            email->ChangeValue("a@b@c.d");
            verify->ChangeValue("Secret77");
            wxWindow* ok = dialog.FindWindow(IDOK);
            wxUIActionSimulator sim;
            // The simulator works in screen coordinates, so this aims at the middle of the button.
            sim.MouseMove(ok->GetScreenPosition() + ok->GetSize() / 2);
            // The move has to be processed before the click is sent.
            PumpPending();
            sim.MouseClick();
            PumpPending();
            if (dialog.IsModal())
                dialog.EndModal(IDCANCEL); // the click did not arrive: fail below, do not hang
        });
    // OK closes the dialog even with bad entries; the single message recorded further down comes
    // from the explicit Validate call.
    EXPECT_EQ(RunLogonDialog(dialog, entries), LogonHost::DialogEnd::Ok);
    EXPECT_EQ(entries.email, "a@b@c.d");
    EXPECT_EQ(entries.verify, "Secret77");
    EXPECT_FALSE(dialog.Validate());
    EXPECT_EQ(shown, std::vector<std::string>{"App: bad e-mail"});
    // The dialog is closed by now, so the entry is changed directly. With the e-mail valid,
    // Validate reaches the password comparison, which is case-sensitive.
    dialog.m_entries.email = "a@b.c";
    EXPECT_FALSE(dialog.Validate());
    EXPECT_EQ(shown.back(), "App: no match");
    dialog.m_entries.verify = "secret77";
    EXPECT_TRUE(dialog.Validate());
}

TEST(LogonDialog, FitsItsTexts)
{
    // An empty table makes the layout check run on the texts the dialog has without any being set.
    CLogonDlg dialog(nullptr, [](const std::string&, const std::string&) {});
    FillLogonTexts(dialog, CTextTable(), "App");
    ExpectLaidOutForItsTexts(dialog);
}

} // namespace
