/*
 * Lays out and runs two dialogs, one for the search choices and one for the description of a
 * submission. Their controls are created without texts; the owner sets the strings and entry lists
 * as members, and these are copied in when the dialog is shown or initialised. The search dialog
 * starts from m_choices and writes back to it in OnOk, so an accepted search is offered again next
 * time. The submission dialog hands its text over in m_description. Both close through End, with
 * IDOK when accepted.
 */
#include "app/online/SearchDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{

// The members hold UTF-8, so every text passes through here on its way in and through utf8_string
// on its way out.
wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

} // namespace

CNetSearchDlg::CNetSearchDlg(wxWindow* parent)
    : CTemplateDialog(parent, 220, 150, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    auto label = [this](int id, int y)
    {
        // A label is 10 units high and its field 14, so starting 2 lower puts both on one middle
        // line.
        const wxRect r = Dlu(8, y + 2, 70, 10);
        // The parent window owns its child controls and deletes them, so no pointer needs to be
        // kept.
        new wxStaticText(this, id, "", r.GetPosition(), r.GetSize(), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    };
    auto choice = [this](int id, int x, int y, int w)
    {
        const wxRect r = Dlu(x, y, w, 14);
        return new wxChoice(this, id, r.GetPosition(), r.GetSize());
    };
    auto edit = [this](int id, int x, int y, int w)
    {
        const wxRect r = Dlu(x, y, w, 14);
        return new wxTextCtrl(this, id, "", r.GetPosition(), r.GetSize());
    };
    label(IDC_TYPE_LABEL, 10);
    m_type = choice(IDC_TYPE, 84, 10, 126);
    label(IDC_GAME_LABEL, 30);
    m_game = edit(IDC_GAME, 84, 30, 126);
    const wxRect box = Dlu(84, 50, 126, 10);
    m_advanced = new wxCheckBox(this, IDC_ADVANCED, "", box.GetPosition(), box.GetSize());
    label(IDC_TERM_LABEL, 66);
    m_term = edit(IDC_TERM, 84, 66, 64);
    m_match = choice(IDC_MATCH, 152, 66, 58);
    label(IDC_DATE_LABEL, 86);
    m_date = edit(IDC_DATE, 84, 86, 64);
    m_dateMode = choice(IDC_DATE_MODE, 152, 86, 58);
    label(IDC_CONSOLE_LABEL, 106);
    // No pointer is kept for this list; OnInitDialog finds it by its id to hide it.
    choice(IDC_CONSOLE, 84, 106, 126);
    AddButton(IDOK, 50, 128, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 120, 128, 50, 14);

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, IDOK);
    // Follows the same rule as EnableAdvanced: the term is open only for type 0 in an advanced
    // search, the one case in which BuildSearchXml sends it.
    Bind(
        wxEVT_CHOICE,
        [this](wxCommandEvent&) { m_term->Enable(m_type->GetSelection() == 0 && m_choices.advanced); },
        IDC_TYPE);
    Bind(
        wxEVT_CHECKBOX,
        [this](wxCommandEvent&)
        {
            // Flips the flag and does not ask the box, so both must start equal; OnInitDialog sets
            // both to false.
            m_choices.advanced = !m_choices.advanced;
            EnableAdvanced();
        },
        IDC_ADVANCED);
}

bool CNetSearchDlg::Show(bool show)
{
    // The toolkit initialises a dialog once it has shown it: with its texts and lists in first, it is shown
    // at its size for them, and the place reckoned at that size holds.
    if (show)
        FillTextsAndLists();
    return CTemplateDialog::Show(show);
}

void CNetSearchDlg::OnInitDialog()
{
    // Each opening starts as a simple search, while the other choices keep their last values.
    m_choices.advanced = false;
    m_advanced->SetValue(false);
    FillTextsAndLists();
    EnableAdvanced();
    // Reckoned from where the display has the owner, and whole on its screen: on a low screen the part of
    // the owner reaches below the edge.
    CentreOnOwner(*this);
    // Ten characters are just the length of DD/MM/YYYY, which ParseDate demands.
    m_date->SetMaxLength(10);
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    m_date->ChangeValue(Wx(m_choices.validatedDate));
    m_game->ChangeValue(Wx(m_choices.gameName));
    m_term->ChangeValue(Wx(m_choices.searchTerm));
    FindWindow(IDC_CONSOLE_LABEL)->Hide();
    FindWindow(IDC_CONSOLE)->Hide();
    // A name typed as the dialog opens goes into Game name. The toolkit's own first focus fell on the
    // search-type list, which the fill above empties, and no control took it back.
    m_game->SetFocus();
}

void CNetSearchDlg::FillTextsAndLists()
{
    auto fill = [](wxChoice* list, const std::vector<std::string>& entries, int selection)
    {
        // The fill runs more than once per opening, so the old entries go first or they would
        // appear twice.
        list->Clear();
        for (const std::string& entry : entries)
            list->Append(Wx(entry));
        // A stored index may be -1 or past the end of the list; then nothing is selected.
        if (selection >= 0 && static_cast<size_t>(selection) < entries.size())
            list->SetSelection(selection);
    };
    fill(m_type, m_searchTypes, m_choices.searchType);
    fill(m_match, m_matchModes, m_choices.matchMode);
    fill(m_dateMode, m_dateModes, m_choices.dateMode);
    SetTitle(Wx(m_caption));
    FindWindow(IDC_TYPE_LABEL)->SetLabel(Wx(m_typeLabel));
    FindWindow(IDC_GAME_LABEL)->SetLabel(Wx(m_gameLabel));
    FindWindow(IDC_TERM_LABEL)->SetLabel(Wx(m_termLabel));
    FindWindow(IDC_DATE_LABEL)->SetLabel(Wx(m_dateLabel));
    m_advanced->SetLabel(Wx(m_advancedText));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
}

wxRect CNetSearchDlg::PartOfOwner(const wxRect& ownerClient) const
{
    // The rectangle starts half its own height below the owner's top: with the owner at y 100 and
    // a height of 200, it starts at y 200.
    return wxRect(ownerClient.x, ownerClient.y + m_placementHeight / 2, m_placementWidth, m_placementHeight);
}

void CNetSearchDlg::EnableAdvanced()
{
    m_term->Enable(m_type->GetSelection() == 0 && m_choices.advanced);
    m_match->Enable(m_choices.advanced);
    m_date->Enable(m_choices.advanced);
    m_dateMode->Enable(m_choices.advanced);
}

// The list choices are taken over before the date is checked and stay even if it is refused. Game
// name and term are stored only once the date has passed.
void CNetSearchDlg::OnOk()
{
    m_choices.matchMode = m_match->GetSelection();
    m_choices.dateMode = m_dateMode->GetSelection();
    m_choices.searchType = m_type->GetSelection();
    ApplySearchType(m_choices);
    if (m_advanced->GetValue())
    {
        std::string date = m_date->GetValue().utf8_string();
        // Only trailing blanks are forgiven; one in front shifts the slashes and ParseDate refuses
        // the text.
        while (!date.empty() &&
               (date.back() == ' ' || date.back() == '\t' || date.back() == '\r' || date.back() == '\n'))
            date.pop_back();
        if (!ParseDate(date, m_choices))
        {
            if (m_showMessage)
                m_showMessage(m_wrongDate, m_msgCaption);
            // Returning without End keeps the dialog open, so the date can be corrected.
            return;
        }
    }
    m_choices.gameName = m_game->GetValue().utf8_string();
    m_choices.searchTerm = m_term->GetValue().utf8_string();
    End(IDOK);
}

CSubmitDescriptionDlg::CSubmitDescriptionDlg(wxWindow* parent)
    : CTemplateDialog(parent, 220, 90, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    const wxRect label = Dlu(10, 8, 200, 10);
    new wxStaticText(this, IDC_LABEL, "", label.GetPosition(), label.GetSize());
    const wxRect edit = Dlu(10, 20, 200, 40);
    m_edit = new wxTextCtrl(this, IDC_DESCRIPTION, "", edit.GetPosition(), edit.GetSize(), wxTE_MULTILINE);
    AddButton(IDOK, 50, 68, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 120, 68, 50, 14);
    // Runs at each change of the text, so the submit button follows what is typed.
    m_edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateSubmitButton(); });
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            // Copied only on OK; after a cancel m_description still holds its former value.
            m_description = m_edit->GetValue().utf8_string();
            End(IDOK);
        },
        IDOK);
}

void CSubmitDescriptionDlg::OnInitDialog()
{
    SetTitle(Wx(m_caption));
    FindWindow(IDC_LABEL)->SetLabel(Wx(m_label));
    FindWindow(IDOK)->SetLabel(Wx(m_submitText));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    // No text event has come yet, so the button's first state is set by hand.
    UpdateSubmitButton();
}

bool CSubmitDescriptionDlg::UpdateSubmitButton()
{
    // Blanks alone count as text here. The return value is true in either case and does not tell
    // the button's state.
    FindWindow(IDOK)->Enable(!m_edit->GetValue().IsEmpty());
    return true;
}
