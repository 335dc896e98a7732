/*
 * Shows one visible group of three quality buttons and hands the pick back through public fields.
 * The constructor builds the controls without texts; OnInitDialog later fills in the labels and
 * checks the buttons from the fields, so the opener must set those before running the dialog. The
 * OK handler then reads both groups back into the fields and ends the dialog.
 */
#include "app/shell/VideoSettingsDlg.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>

namespace
{

wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

constexpr long DIALOG_STYLE = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;

} // namespace

int QualityOfChecks(bool high, bool medium, bool low)
{
    if (high)
        return 3;
    if (medium)
        return 2;
    if (low)
        return 1;
    // None checked counts as high, the same value m_quality starts with.
    return 3;
}

int VideoSettingsHeight(int height)
{
    // Multiplying first loses less to rounding: 230 * 5 / 8 gives 143, while 230 / 8 * 5 would
    // give 140.
    return height * 5 / 8;
}

// The template is 230 units high; the dialog shows only its top, above the second group. It is made that
// high at once: the toolkit keeps a dialog at least as large as it was made.
CVideoSettingsDlg::CVideoSettingsDlg(wxWindow* parent)
    : CTemplateDialog(parent, 217, VideoSettingsHeight(230), DIALOG_STYLE)
{
    m_first = MakeGroup(IDC_GROUP, IDC_HIGH, IDC_MEDIUM, IDC_LOW, 10);
    m_second = MakeGroup(IDC_SECOND_GROUP, IDC_SECOND_HIGH, IDC_SECOND_MEDIUM, IDC_SECOND_LOW, 110);
    AddButton(IDOK, 45, 209, 50, 14)->SetDefault();
    AddButton(IDCANCEL, 121, 209, 50, 14);
    // The second group is carried through hidden and disabled.
    for (wxWindow* w : {static_cast<wxWindow*>(m_second.box), static_cast<wxWindow*>(m_second.high),
                        static_cast<wxWindow*>(m_second.medium), static_cast<wxWindow*>(m_second.low)})
    {
        w->Hide();
        w->Disable();
    }
    // The template puts both buttons at 209, below the shortened height of 143, so they are moved
    // up. These numbers go to SetSize as they are, without Dlu.
    FindWindow(IDOK)->SetSize(70, 180, 75, 22);
    FindWindow(IDCANCEL)->SetSize(175, 180, 75, 22);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&)
        {
            // Stored before End, so that the opener finds both values once the dialog has ended.
            m_quality = GetPspChoice();
            m_secondQuality = GetSecondChoice();
            End(IDOK);
        },
        IDOK);
}

CVideoSettingsDlg::Group CVideoSettingsDlg::MakeGroup(int boxId, int highId, int mediumId, int lowId, int top)
{
    Group g;
    const wxRect box = Dlu(15, top, 185, 95);
    g.box = new wxStaticBox(this, boxId, "", box.GetPosition(), box.GetSize());
    const auto radio = [&](int id, int y, long style)
    {
        const wxRect r = Dlu(25, y, 166, 16);
        return new wxRadioButton(this, id, "", r.GetPosition(), r.GetSize(), style);
    };
    // wxRB_GROUP starts a new radio group and the buttons made after it join that group, so the
    // order of creation matters: without the flag the second group's buttons would join the
    // first's.
    g.high = radio(highId, top + 15, wxRB_GROUP);
    g.medium = radio(mediumId, top + 40, 0);
    g.low = radio(lowId, top + 65, 0);
    g.none = radio(wxID_ANY, top + 65, 0);
    g.none->Hide();
    return g;
}

void CVideoSettingsDlg::Check(const Group& group, int quality)
{
    switch (quality)
    {
    case 3:
        group.high->SetValue(true);
        break;
    case 2:
        group.medium->SetValue(true);
        break;
    case 1:
        group.low->SetValue(true);
        break;
    default:
        break;
    }
}

int CVideoSettingsDlg::Checked(const Group& group)
{
    return QualityOfChecks(group.high->GetValue(), group.medium->GetValue(), group.low->GetValue());
}

void CVideoSettingsDlg::SetPspChoice(int quality)
{
    Check(m_first, quality);
}

int CVideoSettingsDlg::GetPspChoice() const
{
    return Checked(m_first);
}

void CVideoSettingsDlg::SetSecondChoice(int quality)
{
    Check(m_second, quality);
}

int CVideoSettingsDlg::GetSecondChoice() const
{
    return Checked(m_second);
}

void CVideoSettingsDlg::OnInitDialog()
{
    CentreOnScreen();
    SetTitle(Wx(m_caption));
    FindWindow(IDCANCEL)->SetLabel(Wx(m_cancelText));
    FindWindow(IDOK)->SetLabel(Wx(m_okText));
    m_first.box->SetLabel(Wx(m_groupTitle));
    m_second.box->SetLabel(Wx(m_secondGroupTitle));
    m_first.high->SetLabel(Wx(m_highText));
    m_first.medium->SetLabel(Wx(m_mediumText));
    m_first.low->SetLabel(Wx(m_lowText));
    m_second.high->SetLabel(Wx(m_secondHighText));
    m_second.medium->SetLabel(Wx(m_secondMediumText));
    m_second.low->SetLabel(Wx(m_secondLowText));
    // Nothing checked until a quality says so.
    m_first.none->SetValue(true);
    m_second.none->SetValue(true);
    // Must follow the checks of `none`, which would otherwise clear the choice. A quality of 0
    // leaves `none` checked, and OK then gives 3.
    SetPspChoice(m_quality);
    SetSecondChoice(m_secondQuality);
}
