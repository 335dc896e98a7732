/*
 * Builds four settings dialogs from code, placing the controls by dialog units instead of a
 * resource template. Each constructor creates empty controls and binds OK. OnInitDialog then has
 * the model initialise itself and copies its lists, selections and texts into the controls, so the
 * opener must fill the model and the texts before the dialog is shown. OK runs the other way: the
 * controls are copied into the model, the model's OnOK acts on them, and the dialog ends with
 * IDOK. Cancel is not bound here, so it copies nothing into the model.
 */
#include "app/online/UserConfigDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/shell/DialogUnits.h"

namespace
{

constexpr long DIALOG_STYLE = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;

// Model strings are UTF-8, so they are decoded explicitly and not by the system's locale. FromUTF8
// gives an empty string for bytes that are not valid UTF-8. The way back is utf8_string().
wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

wxRect Dlu(wxWindow* window, int x, int y, int w, int h)
{
    return DluRect(window, x, y, w, h);
}

// The parent window owns and deletes the label, so the pointer is dropped. The text comes later
// through SetLabel; wxST_NO_AUTORESIZE keeps the rectangle from shrinking to it, which right
// alignment needs.
void AddLabel(wxWindow* dlg, int id, int x, int y, int w, int h)
{
    const wxRect r = Dlu(dlg, x, y, w, h);
    new wxStaticText(dlg, id, "", r.GetPosition(), r.GetSize(), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
}

wxChoice* AddChoice(wxWindow* dlg, int id, int x, int y, int w)
{
    const wxRect r = Dlu(dlg, x, y, w, 14);
    return new wxChoice(dlg, id, r.GetPosition(), r.GetSize());
}

// The settings group of the configuration templates: language, skin and drive with their labels.
void AddSettingsGroup(wxWindow* dlg, wxChoice*& language, wxChoice*& skin, wxChoice*& drive)
{
    // The box and the controls inside it are all children of the dialog itself, so the coordinates
    // count from the dialog's corner and not from the box's. The three lists are handed back
    // through the pointer references, straight into the caller's members.
    const wxRect group = Dlu(dlg, 10, 5, 205, 81);
    new wxStaticBox(dlg, CUserConfigDlg::IDC_SETTINGS_GROUP, "", group.GetPosition(), group.GetSize());
    AddLabel(dlg, CUserConfigDlg::IDC_LANGUAGE_LABEL, 20, 23, 60, 11);
    language = AddChoice(dlg, CUserConfigDlg::IDC_LANGUAGE, 86, 20, 114);
    AddLabel(dlg, CUserConfigDlg::IDC_SKIN_LABEL, 21, 44, 59, 12);
    skin = AddChoice(dlg, CUserConfigDlg::IDC_SKIN, 86, 43, 114);
    AddLabel(dlg, CUserConfigDlg::IDC_DRIVE_LABEL, 16, 67, 65, 11);
    drive = AddChoice(dlg, CUserConfigDlg::IDC_DRIVE, 85, 65, 113);
}

void Fill(wxChoice* list, const std::vector<std::string>& entries, int selection)
{
    // Initialisation can run again on the same controls, and without the Clear the entries would
    // be appended twice.
    list->Clear();
    for (const std::string& entry : entries)
        list->Append(Wx(entry));
    // The models use -1 for an empty list; that and any index past the end leave the list with
    // nothing selected. With three entries, 2 selects the last and 3 selects nothing.
    if (selection >= 0 && static_cast<size_t>(selection) < entries.size())
        list->SetSelection(selection);
}

// Drives are paths: two under one long folder differ at their ends, which the closed list keeps.
void FillDrives(wxChoice* list, const std::vector<std::string>& drives, int selection)
{
    // The text in the closed list may be shortened, so a drive is identified by its index in the
    // vector and never by the text of the list.
    FillCutInMiddle(list, drives);
    if (selection >= 0 && static_cast<size_t>(selection) < drives.size())
        list->SetSelection(selection);
}

} // namespace

// Controls are created with empty labels because m_texts is filled only after construction. The
// order of creation is also the order in which Tab visits them. The callback is moved into the
// model, which calls it to show its messages.
CUserConfigDlg::CUserConfigDlg(wxWindow* parent, CMainApp& app, UserConfigModel::MessageFn showMessage)
    : CTemplateDialog(parent, 232, 294, DIALOG_STYLE), m_model(app, std::move(showMessage))
{
    auto box = [this](int id, int x, int y, int w, int h)
    {
        const wxRect r = Dlu(x, y, w, h);
        new wxStaticBox(this, id, "", r.GetPosition(), r.GetSize());
    };
    // Wraps the free helper so that the calls below list only an id and a rectangle.
    auto label = [this](int id, int x, int y, int w, int h) { AddLabel(this, id, x, y, w, h); };
    auto edit = [this](int id, int x, int y, int w, int h, long style)
    {
        const wxRect r = Dlu(x, y, w, h);
        return new wxTextCtrl(this, id, "", r.GetPosition(), r.GetSize(), style);
    };
    auto check = [this](int id, int x, int y, int w, int h)
    {
        const wxRect r = Dlu(x, y, w, h);
        return new wxCheckBox(this, id, "", r.GetPosition(), r.GetSize());
    };

    AddSettingsGroup(this, m_language, m_skin, m_drive);
    box(IDC_UPLOAD_GROUP, 10, 95, 205, 41);
    label(IDC_NICKNAME_LABEL, 20, 115, 56, 9);
    m_nickName = edit(IDC_NICKNAME, 83, 110, 114, 16, 0);
    box(IDC_ACCOUNT_GROUP, 10, 145, 205, 121);
    label(IDC_EMAIL_LABEL, 13, 165, 65, 13);
    m_email = edit(IDC_EMAIL, 83, 163, 114, 16, 0);
    label(IDC_PASSWORD_LABEL, 13, 190, 65, 22);
    // The password is shown masked only.
    m_password = edit(IDC_PASSWORD, 83, 190, 114, 16, wxTE_PASSWORD);
    m_change = check(IDC_CHANGE, 20, 240, 68, 10);
    m_autoUpdate = check(IDC_AUTO_UPDATE, 20, 255, 110, 10);
    AddButton(IDOK, 60, 273, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 128, 273, 50, 14);

    // The handler does not call Skip, so the toolkit's own handling of IDOK stays out and the
    // dialog closes only through End, after the model has run.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, IDOK);
    Bind(
        wxEVT_CHECKBOX,
        [this](wxCommandEvent&)
        {
            // The model decides whether the account fields are open, and the two fields merely
            // follow its flag. Their text is left as it is when they are disabled.
            m_model.OnChangeAccount(m_change->GetValue());
            m_email->Enable(m_model.m_controls.accountFieldsEnabled);
            m_password->Enable(m_model.m_controls.accountFieldsEnabled);
        },
        IDC_CHANGE);
    // Focus events do not travel up to the parent window, so the handler has to be bound to the
    // password field itself.
    m_password->Bind(wxEVT_KILL_FOCUS, &CUserConfigDlg::OnPasswordFocusLost, this);
}

void CUserConfigDlg::OnInitDialog()
{
    CentreOnScreen();
    // Must come before the controls are filled: it computes the selections and, on the first run,
    // loads the stored account and the automatic update setting into m_controls.
    m_model.Initialise();
    const UserConfigModel::Controls& c = m_model.m_controls;
    SetTitle(Wx(m_texts.title));
    // Pairs each control with a pointer to its text, so no string is copied. FindWindow's result
    // is used unchecked below, so every id listed here must belong to a control made in the
    // constructor.
    const std::pair<int, const std::string*> labels[] = {{IDC_LANGUAGE_LABEL, &m_texts.languageLabel},
                                                         {IDC_SKIN_LABEL, &m_texts.skinsLabel},
                                                         {IDC_DRIVE_LABEL, &m_texts.drivesLabel},
                                                         {IDC_NICKNAME_LABEL, &m_texts.nickNameLabel},
                                                         {IDC_EMAIL_LABEL, &m_texts.emailLabel},
                                                         {IDC_PASSWORD_LABEL, &m_texts.passwordLabel},
                                                         {IDOK, &m_texts.okCaption},
                                                         {IDCANCEL, &m_texts.cancelCaption},
                                                         {IDC_SETTINGS_GROUP, &m_texts.settingsGroup},
                                                         {IDC_UPLOAD_GROUP, &m_texts.uploadGroup},
                                                         {IDC_ACCOUNT_GROUP, &m_texts.loginGroup},
                                                         {IDC_CHANGE, &m_texts.changeAccount},
                                                         {IDC_AUTO_UPDATE, &m_texts.updatePatch}};
    for (const auto& [id, text] : labels)
        FindWindow(id)->SetLabel(Wx(*text));
    // ChangeValue, unlike SetValue on a text control, sends no text event, so filling the fields
    // does not look like typing.
    m_nickName->ChangeValue(Wx(c.nickName));
    m_autoUpdate->Show();
    m_autoUpdate->Enable();
    m_autoUpdate->SetValue(c.autoUpdateTicked);
    m_email->ChangeValue(Wx(c.email));
    m_password->ChangeValue(Wx(c.password));
    // Setting the box from code raises no checkbox event, so the handler bound in the constructor
    // does not run and the two account fields are enabled or disabled here by hand.
    m_change->SetValue(c.changeTicked);
    m_email->Enable(c.accountFieldsEnabled);
    m_password->Enable(c.accountFieldsEnabled);
    // The selection was computed over the code lists but is applied to the names, so the vectors
    // must run in step. With language codes "de" and "en", no country codes and "en" in use, the
    // index is 1 and the second name is selected.
    Fill(m_language, m_model.m_languageNames, c.language);
    Fill(m_skin, m_model.m_skinNames, c.skin);
    FillDrives(m_drive, m_model.m_drives, c.drive);
    // A sign-in asks for the account: an address typed as the dialog opens replaces the one shown. Otherwise
    // the focus starts on the first control, as Tab goes on from there; left to itself the toolkit would
    // start on the nickname field, past the three lists.
    if (m_model.m_fromSignIn && c.accountFieldsEnabled)
    {
        // The account fields have to be enabled for this, as a disabled field cannot take the
        // focus.
        m_email->SetFocus();
        m_email->SelectAll();
    }
    else
        m_language->SetFocus();
}

// Copies every input back into the model except accountFieldsEnabled, which the model sets itself
// when the Change box is clicked. A list without a selection gives wxNOT_FOUND, which is -1, the
// same value the model uses for no choice.
void CUserConfigDlg::ReadControls()
{
    UserConfigModel::Controls& c = m_model.m_controls;
    c.language = m_language->GetSelection();
    c.skin = m_skin->GetSelection();
    c.drive = m_drive->GetSelection();
    c.nickName = m_nickName->GetValue().utf8_string();
    c.email = m_email->GetValue().utf8_string();
    c.password = m_password->GetValue().utf8_string();
    c.changeTicked = m_change->GetValue();
    c.autoUpdateTicked = m_autoUpdate->GetValue();
}

// The controls are read first because the model's OnOK works only on m_controls. The dialog ends
// with IDOK even when the model refuses the account; m_model.m_applied tells whether the settings
// were written.
void CUserConfigDlg::OnOk()
{
    ReadControls();
    m_model.OnOK();
    End(IDOK);
}

void CUserConfigDlg::OnPasswordFocusLost(wxFocusEvent& event)
{
    // The native control needs to see the focus event too, so it is passed on before any early
    // return.
    event.Skip();
    // GTK also takes the focus away when the dialog itself loses it (to the message box, say), and a
    // press on Cancel is no reason to complain: only a move to another control of this dialog counts.
    wxWindow* next = event.GetWindow();
    // The null test has to precede the calls on next, which is null when the focus goes to no
    // window of this program. The flag keeps a check from starting another while its own message
    // is up.
    if (m_checkingPassword || !next || next->GetParent() != this || next->GetId() == IDCANCEL)
        return;
    // Put off until the focus change is complete, since a message box opened inside the focus
    // handler would move the focus again in the middle of it.
    CallAfter(
        [this]
        {
            m_checkingPassword = true;
            // Only the password is copied, as the check needs nothing else. Six characters bring
            // the message and seven pass without one.
            m_model.m_controls.password = m_password->GetValue().utf8_string();
            m_model.OnPasswordKillFocus();
            m_checkingPassword = false;
        });
}

// The e-mail and password fields are read-only views of the stored account, which is why the OK
// handler copies just the two selections and the nickname.
CUserSettingsDlg::CUserSettingsDlg(wxWindow* parent, CMainApp& app)
    : CTemplateDialog(parent, 187, 143, DIALOG_STYLE), m_app(app)
{
    auto at = [this](int x, int y, int w, int h) { return Dlu(x, y, w, h); };
    wxRect r = at(70, 10, 105, 14);
    m_language = new wxChoice(this, IDC_LANGUAGE, r.GetPosition(), r.GetSize());
    r = at(70, 30, 105, 14);
    m_skin = new wxChoice(this, IDC_SKIN, r.GetPosition(), r.GetSize());
    r = at(70, 50, 105, 14);
    m_nickName = new wxTextCtrl(this, IDC_NICKNAME, "", r.GetPosition(), r.GetSize());
    r = at(70, 70, 105, 14);
    m_email = new wxTextCtrl(this, IDC_EMAIL, "", r.GetPosition(), r.GetSize(), wxTE_READONLY);
    r = at(70, 90, 105, 14);
    m_password =
        new wxTextCtrl(this, IDC_PASSWORD, "", r.GetPosition(), r.GetSize(), wxTE_PASSWORD | wxTE_READONLY);
    AddButton(IDOK, 40, 118, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 100, 118, 50, 14);
    SetTitle("Lang_User Configuration");
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            // Runs before the model's OnOK, which writes the settings from these members.
            m_model.m_language = m_language->GetSelection();
            m_model.m_skin = m_skin->GetSelection();
            m_model.m_nickName = m_nickName->GetValue().utf8_string();
            m_model.OnOK(m_app);
            End(IDOK);
        },
        IDOK);
}

void CUserSettingsDlg::OnInitDialog()
{
    // Computes both selections afresh from the codes and names the opener set, so an earlier pick
    // is not kept when the dialog is shown again. It leaves m_nickName alone; that comes from the
    // opener.
    m_model.Initialise(m_app);
    Fill(m_language, m_model.m_languageNames, m_model.m_language);
    Fill(m_skin, m_model.m_skinNames, m_model.m_skin);
    m_nickName->ChangeValue(Wx(m_model.m_nickName));
    m_email->ChangeValue(Wx(m_model.m_storedEmail));
    m_password->ChangeValue(Wx(m_model.m_storedPassword));
}

// Shares the settings group with CUserConfigDlg, so its controls carry that class's ids. Cancel is
// created before OK and therefore comes first in the Tab order, while OK remains the default
// button.
CBasicSettingsDlg::CBasicSettingsDlg(wxWindow* parent, CMainApp& app)
    : CTemplateDialog(parent, 231, 116, DIALOG_STYLE), m_app(app)
{
    AddSettingsGroup(this, m_language, m_skin, m_drive);
    AddButton(IDCANCEL, 55, 95, 50, 14);
    AddButton(IDOK, 125, 95, 50, 14)->SetDefault();
    SetTitle("Lang_User_Config");
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            // A list without a selection hands over -1, for which the model writes an empty string
            // to the setting.
            m_model.m_language = m_language->GetSelection();
            m_model.m_skin = m_skin->GetSelection();
            m_model.m_drive = m_drive->GetSelection();
            m_model.OnOK(m_app);
            End(IDOK);
        },
        IDOK);
}

void CBasicSettingsDlg::OnInitDialog()
{
    CentreOnScreen();
    FindWindow(CUserConfigDlg::IDC_LANGUAGE_LABEL)->SetLabel(Wx(m_languageLabel));
    FindWindow(CUserConfigDlg::IDC_SKIN_LABEL)->SetLabel(Wx(m_skinsLabel));
    FindWindow(CUserConfigDlg::IDC_DRIVE_LABEL)->SetLabel(Wx(m_drivesLabel));
    // This is BasicSettingsModel's own Initialise, which hides the inherited one and adds the
    // drive; m_drive must be set before the list is filled below.
    m_model.Initialise(m_app);
    Fill(m_language, m_model.m_languageNames, m_model.m_language);
    Fill(m_skin, m_model.m_skinNames, m_model.m_skin);
    FillDrives(m_drive, m_model.m_drives, m_model.m_drive);
}

CSaveDriveDlg::CSaveDriveDlg(wxWindow* parent) : CTemplateDialog(parent, 190, 90, DIALOG_STYLE)
{
    wxRect r = Dlu(60, 15, 110, 14);
    m_drive = new wxChoice(this, IDC_DRIVE, r.GetPosition(), r.GetSize());
    r = Dlu(60, 38, 110, 14);
    m_type = new wxChoice(this, IDC_TYPE, r.GetPosition(), r.GetSize());
    AddButton(IDOK, 35, 66, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 105, 66, 50, 14);
    SetTitle("PSP User Settings");
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            // Both choices go into the model, but its OnOK uses only the drive, turning the index
            // into m_currentDrive. The chosen type stays in m_model.m_type as an index.
            m_model.m_drive = m_drive->GetSelection();
            m_model.m_type = m_type->GetSelection();
            m_model.OnOK();
            End(IDOK);
        },
        IDOK);
}

void CSaveDriveDlg::OnInitDialog()
{
    m_model.Initialise();
    FillDrives(m_drive, m_model.m_drives, m_model.m_drive);
    // Fill takes a vector of strings, so the constant array is copied into one. Its order gives
    // m_type its meaning: 0 is SAVEDATA and 3 is VIDEO. The model resets the type to 0 each time,
    // so the list opens on SAVEDATA.
    std::vector<std::string> types(std::begin(SaveDriveModel::TYPES), std::end(SaveDriveModel::TYPES));
    Fill(m_type, types, m_model.m_type);
}
