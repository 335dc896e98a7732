/*
 * Shows a modal account form whose texts and starting entries are plain members that the opener
 * fills beforehand. FillLogonTexts sets the texts, RunLogonDialog puts in the entries, and
 * OnInitDialog copies both into the controls, so texts set later do not show. OK copies the fields
 * back into m_entries before the dialog ends. Validate reads m_entries and not the controls, so it
 * judges what the last OK stored. Strings are UTF-8 in the members and wxString in the controls.
 */
#include "app/online/LogonDlg.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{

wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

} // namespace

// Positions and sizes are in dialog units, which Dlu turns into pixels. Each control starts empty
// but gets its id here, because OnInitDialog finds the labels and buttons by id.
CLogonDlg::CLogonDlg(wxWindow* parent, MessageFn showMessage)
    : CTemplateDialog(parent, 208, 123, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_showMessage(std::move(showMessage))
{
    const auto label = [this](int id, int x, int y, int w, int h)
    {
        const wxRect r = Dlu(x, y, w, h);
        new wxStaticText(this, id, "", r.GetPosition(), r.GetSize());
    };
    const auto edit = [this](int id, int x, int y, int w, int h, long style)
    {
        const wxRect r = Dlu(x, y, w, h);
        return new wxTextCtrl(this, id, "", r.GetPosition(), r.GetSize(), style);
    };
    label(IDC_EMAIL_LABEL, 14, 15, 40, 8);
    m_email = edit(IDC_EMAIL, 84, 10, 109, 14, 0);
    label(IDC_PASSWORD_LABEL, 14, 35, 60, 8);
    m_password = edit(IDC_PASSWORD, 84, 30, 109, 14, wxTE_PASSWORD);
    label(IDC_VERIFY_LABEL, 14, 55, 64, 8);
    m_verify = edit(IDC_VERIFY, 84, 51, 109, 15, wxTE_PASSWORD);
    AddButton(IDOK, 40, 95, 50, 15)->SetDefault();
    AddButton(IDCANCEL, 115, 95, 50, 15);
    // The fields must be read before End, as RunLogonDialog takes m_entries as soon as ShowModal
    // returns. Nothing is checked here, so OK closes the dialog even with bad entries.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            m_entries.email = Utf8(m_email->GetValue());
            m_entries.password = Utf8(m_password->GetValue());
            m_entries.verify = Utf8(m_verify->GetValue());
            End(IDOK);
        },
        IDOK);
}

void CLogonDlg::OnInitDialog()
{
    // ChangeValue, unlike SetValue, sends no text event.
    m_email->ChangeValue(Wx(m_entries.email));
    m_password->ChangeValue(Wx(m_entries.password));
    m_verify->ChangeValue(Wx(m_entries.verify));
    SetTitle(Wx(m_caption));
    FindWindow(IDC_EMAIL_LABEL)->SetLabel(Wx(m_emailLabel));
    FindWindow(IDC_PASSWORD_LABEL)->SetLabel(Wx(m_passwordLabel));
    FindWindow(IDC_VERIFY_LABEL)->SetLabel(Wx(m_verifyLabel));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    CentreOnScreen();
}

bool CLogonDlg::Validate()
{
    const std::optional<TextKey> problem = CheckLogonEntries(m_entries);
    if (!problem)
        return true;
    // The verify text is the fallback: a problem key that is not named below shows it too.
    const std::string* text = &m_verifyFailed;
    if (*problem == TextKey::InputEmail)
        text = &m_emailMissing;
    else if (*problem == TextKey::InvalidEmail)
        text = &m_emailInvalid;
    else if (*problem == TextKey::InvalidPasswordLen)
        text = &m_passwordTooShort;
    // Calling an empty std::function would throw, so without one the failure is only returned.
    if (m_showMessage)
        m_showMessage(*text, m_messageCaption);
    return false;
}

LogonHost::DialogEnd RunLogonDialog(CLogonDlg& dialog, LogonEntries& entries)
{
    dialog.m_entries = entries;
    const int code = dialog.ShowModal();
    // Copied back however the dialog ended; only the OK handler writes typed text, so Cancel gives
    // back the opener's own values.
    entries = dialog.m_entries;
    if (code == IDOK)
        return LogonHost::DialogEnd::Ok;
    return code == IDCANCEL ? LogonHost::DialogEnd::Cancel : LogonHost::DialogEnd::Failed;
}

void FillLogonTexts(CLogonDlg& dialog, const CTextTable& texts, const std::string& messageCaption)
{
    dialog.m_passwordTooShort = texts[TextKey::InvalidPasswordLen];
    dialog.m_emailInvalid = texts[TextKey::InvalidEmail];
    dialog.m_emailMissing = texts[TextKey::InputEmail];
    dialog.m_verifyFailed = texts[TextKey::FailedToVerifyPasword];
    dialog.m_caption = "Online Account";
    dialog.m_emailLabel = "E-Mail";
    dialog.m_passwordLabel = "Password";
    dialog.m_verifyLabel = "Verify Password";
    dialog.m_okText = "OK";
    dialog.m_cancelText = "Cancel";
    dialog.m_messageCaption = messageCaption;
}
