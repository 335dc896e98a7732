/*
 * Builds two small dialogs whose controls are created with blank texts in the constructor and
 * labelled in OnInitDialog from public string members, so a caller must fill those members before
 * the dialog initialises. The answer comes back as the end code together with one public member,
 * m_description or m_result.
 */
#include "app/ps2/PS2Dialogs.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/shell/OwnerPlace.h"

namespace
{

// Bytes that are not valid UTF-8 give an empty string here, so a badly encoded caption shows as
// blank.
wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

constexpr long WITH_CLOSE_BOX = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;

} // namespace

CEditDescriptionDlg::CEditDescriptionDlg(wxWindow* parent) : CTemplateDialog(parent, 247, 154, WITH_CLOSE_BOX)
{
    const wxRect r = Dlu(5, 7, 235, 118);
    // Enter starts a new line here; OK is the button.
    m_edit = new wxTextCtrl(this, IDC_DESCRIPTION, "", r.GetPosition(), r.GetSize(),
                            wxTE_MULTILINE | wxTE_PROCESS_ENTER);
    AddButton(IDOK, 60, 135, 50, 15)->SetDefault();
    AddButton(IDCANCEL, 141, 135, 50, 15);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            // The only place that copies the text out, so leaving by Cancel keeps m_description as
            // the caller set it.
            m_description = m_edit->GetValue().utf8_string();
            End(IDOK);
        },
        IDOK);
}

void CEditDescriptionDlg::OnInitDialog()
{
    // ChangeValue raises no text event, unlike SetValue.
    m_edit->ChangeValue(Wx(m_description));
    SetTitle(Wx(m_caption));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    CentreOnOwner(*this);
}

CCheatFileExistsDlg::CCheatFileExistsDlg(wxWindow* parent) : CTemplateDialog(parent, 187, 87, WITH_CLOSE_BOX)
{
    const wxRect r = Dlu(9, 17, 165, 31);
    // Without wxST_NO_AUTORESIZE the later SetLabel would shrink the control to its text and lose
    // the centring.
    new wxStaticText(this, IDC_MESSAGE, "", r.GetPosition(), r.GetSize(),
                     wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    AddButton(IDOK, 130, 65, 50, 15)->SetDefault();
    AddButton(IDC_OVERWRITE, 70, 65, 50, 15);
    AddButton(IDCANCEL, 10, 65, 50, 15);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { End(IDOK); }, IDOK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { End(IDC_OVERWRITE); }, IDC_OVERWRITE);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            m_result = 0;
            End(IDCANCEL);
        },
        IDCANCEL);
    // Cancel and the close box both end with IDCANCEL; m_result (0 or -1) is what tells them
    // apart. Merge and Over Write leave it at 1 and differ by end code.
    Bind(wxEVT_CLOSE_WINDOW,
         [this](wxCloseEvent&)
         {
             m_result = -1;
             End(IDCANCEL);
         });
}

void CCheatFileExistsDlg::OnInitDialog()
{
    SetTitle(Wx(m_caption));
    FindWindow(IDC_MESSAGE)->SetLabel(Wx(m_message));
    FindWindow(IDOK)->SetLabel(Wx(m_mergeText));
    FindWindow(IDC_OVERWRITE)->SetLabel(Wx(m_overWriteText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    CentreOnScreen();
}
