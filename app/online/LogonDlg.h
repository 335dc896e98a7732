#pragma once

#include <functional>
#include <string>

#include "app/online/Logon.h"
#include "app/shell/SmallDialogs.h"

class wxTextCtrl;

// The logon dialog (template 146): the account's e-mail and password, the password twice, both shown only
// masked. The opener sets every text; Validate checks the entries after OK.
class CLogonDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_EMAIL_LABEL = 1039;
    static constexpr int IDC_EMAIL = 1031;
    static constexpr int IDC_PASSWORD_LABEL = 1040;
    static constexpr int IDC_PASSWORD = 1028;
    static constexpr int IDC_VERIFY_LABEL = 1048;
    static constexpr int IDC_VERIFY = 1047;

    using MessageFn = std::function<void(const std::string& text, const std::string& caption)>;
    CLogonDlg(wxWindow* parent, MessageFn showMessage);

    // In: the starting texts; after OK: what was typed.
    LogonEntries m_entries;
    std::string m_passwordTooShort;
    std::string m_emailInvalid;
    std::string m_emailMissing;
    std::string m_verifyFailed;
    std::string m_caption;
    std::string m_emailLabel;
    std::string m_passwordLabel;
    std::string m_okText;
    std::string m_cancelText;
    std::string m_verifyLabel;
    std::string m_messageCaption;

    // The first failing check's message is shown; false then.
    bool Validate();

private:
    void OnInitDialog() override;

    MessageFn m_showMessage;
    wxTextCtrl* m_email;
    wxTextCtrl* m_password;
    wxTextCtrl* m_verify;
};

// Shows the dialog modally from these entries and leaves what was typed in them: the dialog end a logon host
// reports.
LogonHost::DialogEnd RunLogonDialog(CLogonDlg& dialog, LogonEntries& entries);

// The logon texts that no language key supplies, with the message texts of the text table.
void FillLogonTexts(CLogonDlg& dialog, const CTextTable& texts, const std::string& messageCaption);
