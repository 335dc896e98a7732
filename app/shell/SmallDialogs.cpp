/*
 * Holds the program's small input and choice dialogs on a common base that places controls in
 * dialog units. Constructors create the controls without texts; the caller fills the object's
 * fields, and showing the dialog runs OnInitDialog, which copies them into the controls, followed
 * by FitToTexts, which makes room for them. OK handlers copy the user's input back into the fields
 * before End closes the dialog, so the input fields keep their old values after a cancel. The end
 * code tells the caller which button was used.
 */
#include "app/shell/SmallDialogs.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/shell/DialogUnits.h"
#include "app/shell/OwnerPlace.h"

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

constexpr long WITH_CLOSE_BOX = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
constexpr long WITHOUT_CLOSE_BOX = wxCAPTION;

} // namespace

// Accepts a name that can stand as a single path component: "a.b" and "..a" pass, while "a/b", "."
// and ".." do not.
bool IsPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the zero byte in the search set; without it the literal would
    // end at the backslash.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

CTemplateDialog::CTemplateDialog(wxWindow* parent, int width, int height, long style)
    : wxDialog(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, style)
{
    // Set before any size is worked out, since dialog units depend on the font; derived
    // constructors place their controls after this.
    SetTemplateFont(this);
    SetClientSize(DluSize(this, width, height));
    SetAffirmativeId(IDOK);
    // Makes Esc and the close box act as a press of the IDCANCEL button.
    SetEscapeId(IDCANCEL);
    Bind(wxEVT_INIT_DIALOG, &CTemplateDialog::OnInit, this);
    // Serves all derived dialogs. One that binds IDCANCEL again takes precedence, because
    // wxWidgets tries the latest bound handler first.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { End(IDCANCEL); }, IDCANCEL);
}

wxRect CTemplateDialog::Dlu(int x, int y, int width, int height)
{
    return DluRect(this, x, y, width, height);
}

// The label stays empty until OnInitDialog finds the button by its id; the dialog owns the button
// and deletes it.
wxButton* CTemplateDialog::AddButton(int id, int x, int y, int width, int height)
{
    const wxRect r = Dlu(x, y, width, height);
    return new wxButton(this, id, "", r.GetPosition(), r.GetSize());
}

// EndModal is valid only in a modal run. A modeless dialog is hidden instead, and keeps its code
// and fields for the caller to read.
void CTemplateDialog::End(int code)
{
    if (IsModal())
        EndModal(code);
    else
    {
        SetReturnCode(code);
        Hide();
    }
}

bool CTemplateDialog::Show(bool show)
{
    // The toolkit initialises a dialog only once it has shown it, and a size or place asked for then comes
    // after the window manager has mapped the template's: the user saw the template's size first, a button
    // cut off, and the dialog off its centre by half its growth. The toolkit also lays the dialog out as it
    // maps it, and a control smaller than it is drawn complains then.
    if (show && !IsShown())
        PrepareToShow();
    return wxDialog::Show(show);
}

// Runs the initialisation before the window appears. The toolkit's own event calls OnInitDialog
// again through OnInit, so overrides must bear being run several times for one showing.
void CTemplateDialog::PrepareToShow()
{
    const wxSize before = GetSize();
    OnInitDialog();
    FitToTexts();
    // Its place was reckoned at the size before its texts.
    if (GetSize() != before)
    {
        // If the texts widened the dialog from 300 to 360 pixels, the first centring is 30 pixels
        // off; this pass centres it at its new size.
        OnInitDialog();
        FitToTexts();
    }
}

// Only records the rule, with the gap in dialog units; FitToTexts applies it. Rules add up, so
// each belongs in the constructor and not in OnInitDialog.
void CTemplateDialog::KeepBelow(int above, std::vector<int> below, int gap)
{
    m_keptBelow.push_back({above, std::move(below), gap});
}

void CTemplateDialog::FitToTexts()
{
    FitControlsToTexts(this);
    // A control that grew keeps its middle, so it reaches into the room the template leaves around it.
    bool moved = false;
    for (const Below& kept : m_keptBelow)
    {
        const wxWindow* above = FindWindow(kept.above);
        if (!above)
            continue;
        // GetBottom is the last row inside the control, hence the + 1: one at y 20 with height 30
        // ends at 49, and the next free row is 50. Controls are only moved down, so those already
        // low enough keep their template place.
        const int top = above->GetRect().GetBottom() + 1 + DluSize(this, 0, kept.gap).y;
        for (int id : kept.below)
            if (wxWindow* control = FindWindow(id); control && control->GetPosition().y < top)
            {
                control->Move(control->GetPosition().x, top);
                moved = true;
            }
    }
    // The first fit worked with places that have changed since, so it is done again.
    if (moved)
        FitControlsToTexts(this);
}

void CTemplateDialog::OnInit(wxInitDialogEvent& event)
{
    // Lets wxWidgets' own handling of the event run as well.
    event.Skip();
    OnInitDialog();
    FitToTexts();
}

CInputDlg::CInputDlg(wxWindow* parent) : CTemplateDialog(parent, 186, 55, WITH_CLOSE_BOX)
{
    const wxRect r = Dlu(10, 12, 165, 14);
    m_edit = new wxTextCtrl(this, IDC_EDIT, "", r.GetPosition(), r.GetSize());
    AddButton(IDOK, 30, 35, 50, 15)->SetDefault();
    AddButton(IDCANCEL, 105, 35, 50, 15);
    // The field ends at unit 26 and the buttons start at 35, so the template's gap of 9 units is
    // kept when the field grows.
    KeepBelow(IDC_EDIT, {IDOK, IDCANCEL}, 35 - (12 + 14));
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            m_text = Utf8(m_edit->GetValue());
            End(IDOK);
        },
        IDOK);
}

void CInputDlg::OnInitDialog()
{
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    m_edit->ChangeValue(Wx(m_text));
    CentreOnScreen();
    SetTitle(Wx(m_caption));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    // Selected after the focus is given, as the toolkit may select the whole text then; with its setting for
    // that off, a name typed at once would go in front of the old one.
    m_edit->SetFocus();
    const wxString text = m_edit->GetValue();
    // Finds the last dot: "save.tar.gz" gives 8 and selects "save.tar". A name without a dot, or
    // with its only dot in front such as ".name", is selected whole.
    const int dot = m_selectStem ? text.Find('.', true) : wxNOT_FOUND;
    if (dot > 0)
        m_edit->SetSelection(0, dot);
    else
        m_edit->SelectAll();
}

CTextEntryDlg::CTextEntryDlg(wxWindow* parent) : CTemplateDialog(parent, 217, 55, WITH_CLOSE_BOX)
{
    const wxRect r = Dlu(10, 15, 195, 15);
    m_edit = new wxTextCtrl(this, IDC_EDIT, "", r.GetPosition(), r.GetSize());
    AddButton(IDOK, 45, 35, 50, 16)->SetDefault();
    AddButton(IDCANCEL, 121, 35, 50, 16);
    // Here the gap is 35 - 30 = 5 units.
    KeepBelow(IDC_EDIT, {IDOK, IDCANCEL}, 35 - (15 + 15));
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            m_text = Utf8(m_edit->GetValue());
            End(IDOK);
        },
        IDOK);
}

// Sets no selection after the focus, unlike CInputDlg, so what is selected is left to the toolkit.
void CTextEntryDlg::OnInitDialog()
{
    SetTitle(Wx(m_title));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    m_edit->ChangeValue(Wx(m_text));
    CentreOnScreen();
    m_edit->SetFocus();
}

// The answer is the end code alone: IDOK for copy, IDMOVE for move, IDCANCEL for neither. No field
// is written back.
CRegroupDlg::CRegroupDlg(wxWindow* parent) : CTemplateDialog(parent, 186, 42, WITHOUT_CLOSE_BOX)
{
    AddButton(IDOK, 10, 15, 50, 15)->SetDefault();
    AddButton(IDMOVE, 70, 15, 50, 15);
    AddButton(IDCANCEL, 130, 15, 50, 15);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { End(IDOK); }, IDOK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { End(IDMOVE); }, IDMOVE);
}

void CRegroupDlg::OnInitDialog()
{
    SetTitle(Wx(m_caption));
    FindWindow(IDOK)->SetLabel(Wx(m_copyText));
    FindWindow(IDMOVE)->SetLabel(Wx(m_moveText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    // Centred on its owner, where the other dialogs here centre on the screen.
    CentreOnOwner(*this);
}

CNewFolderDlg::CNewFolderDlg(wxWindow* parent) : CTemplateDialog(parent, 199, 111, WITH_CLOSE_BOX)
{
    // wxST_NO_AUTORESIZE keeps the template rectangle when the real text replaces the empty one;
    // otherwise SetLabel would resize the control.
    auto label = [this](int id, int x, int y, int w, int h)
    {
        const wxRect r = Dlu(x, y, w, h);
        new wxStaticText(this, id, "", r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
    };
    label(IDC_FOLDER_LABEL, 5, 15, 41, 14);
    wxRect r = Dlu(55, 13, 123, 15);
    m_name = new wxTextCtrl(this, IDC_NAME, "", r.GetPosition(), r.GetSize());
    label(IDC_TYPE_LABEL, 5, 42, 41, 13);
    // A drop-down list is as high as its closed field; the template height includes the list.
    r = Dlu(55, 40, 123, 13);
    m_type = new wxChoice(this, IDC_TYPE, r.GetPosition(), r.GetSize());
    label(IDC_LOCATION_LABEL, 7, 67, 40, 12);
    r = Dlu(55, 65, 123, 13);
    m_location = new wxChoice(this, IDC_LOCATION, r.GetPosition(), r.GetSize());
    AddButton(IDOK, 35, 90, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 105, 90, 50, 14);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, IDOK);
}

// Leaves the name field alone, so a name typed earlier is still there when the same object is
// shown again.
void CNewFolderDlg::OnInitDialog()
{
    SetTitle(Wx(m_caption));
    FindWindow(IDC_FOLDER_LABEL)->SetLabel(Wx(m_folderLabel));
    FindWindow(IDC_TYPE_LABEL)->SetLabel(Wx(m_typeLabel));
    FindWindow(IDC_LOCATION_LABEL)->SetLabel(Wx(m_locationLabel));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    // Emptied first because this runs more than once per showing and would otherwise add each name
    // again.
    m_type->Clear();
    for (const std::string& type : m_typeNames)
        m_type->Append(Wx(type));
    if (m_type->GetCount() > 0)
        m_type->SetSelection(0);
    m_location->Clear();
    for (const std::string& place : m_locationNames)
        m_location->Append(Wx(place));
    m_location->SetSelection(0);
    // With three places, 0 to 2 replace the preset first one; -1 or 3 leaves it selected.
    if (m_locationIndex != -1 && m_locationIndex >= 0 &&
        m_locationIndex < static_cast<int>(m_location->GetCount()))
        m_location->SetSelection(m_locationIndex);
    CentreOnScreen();
}

void CNewFolderDlg::OnOk()
{
    m_folderName = Utf8(m_name->GetValue());
    const int type = m_type->GetSelection();
    // With no type selected, m_typeName keeps its former value, whereas a missing place is
    // reported as -1.
    if (type != wxNOT_FOUND)
        m_typeName = Utf8(m_type->GetString(type));
    const int place = m_location->GetSelection();
    m_locationIndex = place == wxNOT_FOUND ? -1 : place;
    End(IDOK);
}

CEditSaveNameDlg::CEditSaveNameDlg(wxWindow* parent)
    : CTemplateDialog(parent, 202, 79, WITH_CLOSE_BOX | wxSTAY_ON_TOP)
{
    auto label = [this](int id, int x, int y, int w, int h)
    {
        const wxRect r = Dlu(x, y, w, h);
        new wxStaticText(this, id, "", r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
    };
    label(IDC_NAME_LABEL, 10, 13, 45, 12);
    wxRect r = Dlu(60, 10, 120, 15);
    m_name = new wxTextCtrl(this, IDC_NAME, "", r.GetPosition(), r.GetSize());
    label(IDC_DESCRIPTION_LABEL, 10, 33, 45, 12);
    r = Dlu(60, 30, 120, 15);
    m_descriptionField = new wxTextCtrl(this, IDC_DESCRIPTION, "", r.GetPosition(), r.GetSize());
    AddButton(IDOK, 35, 55, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 115, 55, 50, 14);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(true); }, IDOK);
    // Bound after the base's Cancel handler, so this one runs in its place and the outcome reaches
    // the flags too.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(false); }, IDCANCEL);
    // The close box is the Cancel button.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(false); });
}

void CEditSaveNameDlg::OnInitDialog()
{
    // Cleared so that the same object can be shown again; while m_closed is set, Finish does
    // nothing.
    m_closed = 0;
    m_accepted = 0;
    SetTitle(Wx(m_caption));
    FindWindow(IDC_NAME_LABEL)->SetLabel(Wx(m_nameLabel));
    FindWindow(IDC_DESCRIPTION_LABEL)->SetLabel(Wx(m_descriptionLabel));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    m_name->ChangeValue(Wx(m_saveName));
    m_descriptionField->ChangeValue(Wx(m_description));
    CentreOnScreen();
    // The toolkit's first focus puts the caret before the old name, and a typed name went in front of it.
    m_name->SetFocus();
    m_name->SelectAll();
}

// The one way out for OK, Cancel and the close box. The first outcome counts: m_closed is set
// before End, so a later press or close event cannot change the answer.
void CEditSaveNameDlg::Finish(bool accepted)
{
    if (m_closed)
        return;
    if (accepted)
    {
        m_saveName = Utf8(m_name->GetValue());
        m_description = Utf8(m_descriptionField->GetValue());
    }
    m_accepted = accepted ? 1 : 0;
    m_closed = 1;
    End(accepted ? IDOK : IDCANCEL);
}

CChooseDlg::CChooseDlg(wxWindow* parent) : CTemplateDialog(parent, 187, 86, WITH_CLOSE_BOX)
{
    wxRect r = Dlu(16, 13, 151, 27);
    m_messageText = new wxStaticText(this, IDC_MESSAGE, "", r.GetPosition(), r.GetSize(),
                                     wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    r = Dlu(37, 42, 102, 13);
    // wxCB_SORT orders the items by their text, so an item's position need not match its index in
    // m_choices.
    m_list = new wxChoice(this, IDC_CHOICE, r.GetPosition(), r.GetSize(), 0, nullptr, wxCB_SORT);
    AddButton(IDOK, 30, 69, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 100, 69, 50, 14);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, IDOK);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateOk(); }, IDC_CHOICE);
}

void CChooseDlg::OnInitDialog()
{
    CentreOnScreen();
    SetTitle(Wx(m_caption));
    m_messageText->SetLabel(Wx(m_message));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    // The choices are drives: two under one long folder differ at their ends.
    FillCutInMiddle(m_list, m_choices);
    if (m_list->GetCount() > 0)
        m_list->SetSelection(0);
    // Selecting an item from code sends no wxEVT_CHOICE, so the button's state has to be set here.
    UpdateOk();
}

// OK can be pressed only while an item is selected; an empty list leaves it disabled.
void CChooseDlg::UpdateOk()
{
    FindWindow(IDOK)->Enable(m_list->GetSelection() != wxNOT_FOUND);
}

void CChooseDlg::OnOk()
{
    const int chosen = m_list->GetSelection();
    if (chosen == wxNOT_FOUND)
        return;
    // Goes from the shown item back to its entry, because the text is taken from m_choices and not
    // from the list, where it may be shortened.
    const int entry = EntryOfItem(m_list, chosen);
    m_chosenText =
        entry >= 0 && entry < static_cast<int>(m_choices.size()) ? m_choices[entry] : std::string();
    // This is the position in the sorted list as shown, not an index into m_choices.
    m_chosenIndex = chosen;
    End(IDOK);
}
