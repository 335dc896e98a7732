#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <wx/dialog.h>

class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

// End codes of the small dialogs.
enum DialogEndCode : int
{
    IDOK = 1,
    IDCANCEL = 2,
    IDMOVE = 5,
};

// Whether a typed name can stand as one file or folder name: not empty, not "." or "..", and free of path
// separators of either kind and of NUL. Openers whose answer becomes a file or folder name check it.
bool IsPlainName(std::string_view name);

// A dialog laid out in dialog units of its template, with the OK (1) and Cancel (2) conventions: Enter
// presses OK, Esc and the close box end it with 2. None holds a text of its own: the opener sets every
// caption and label before running it.
class CTemplateDialog : public wxDialog
{
public:
    CTemplateDialog(wxWindow* parent, int width, int height, long style);

    // Shown filled (OnInitDialog), its controls grown to their texts (FitControlsToTexts) and placed at that
    // size, so that it maps at its final size and place. The toolkit's initialisation once it is shown runs
    // OnInitDialog again with the same texts, so that the focus it gives is given on the shown dialog.
    bool Show(bool show = true) override;

protected:
    wxRect Dlu(int x, int y, int width, int height);
    wxButton* AddButton(int id, int x, int y, int width, int height);
    void End(int code);
    virtual void OnInitDialog() {}
    // Keeps the controls `below` at least `gap` dialog units below the control `above`, as the template
    // places them, when the controls grow to their texts; the dialog grows to hold them.
    void KeepBelow(int above, std::vector<int> below, int gap);

private:
    void OnInit(wxInitDialogEvent& event);
    void PrepareToShow();
    void FitToTexts();

    struct Below
    {
        int above;
        std::vector<int> below;
        int gap;
    };
    std::vector<Below> m_keptBelow;
};

// A line of text.
class CInputDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_EDIT = 1022;
    explicit CInputDlg(wxWindow* parent = nullptr);

    std::string m_caption;
    std::string m_okText;
    std::string m_cancelText;
    // The initial text in, the entered text out (kept on Cancel).
    std::string m_text;
    // The initial text is a file's name: only the part before its extension (the last dot) is selected, not
    // the whole text.
    bool m_selectStem = false;

private:
    void OnInitDialog() override;
    wxTextCtrl* m_edit;
};

// A line of text in a wider field.
class CTextEntryDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_EDIT = 1095;
    explicit CTextEntryDlg(wxWindow* parent = nullptr);

    std::string m_title;
    std::string m_okText;
    std::string m_cancelText;
    // The initial text in; on OK the entered text.
    std::string m_text;

private:
    void OnInitDialog() override;
    wxTextCtrl* m_edit;
};

// Copy, move or neither: end code 1, 5 or 2. It has no close box.
class CRegroupDlg final : public CTemplateDialog
{
public:
    explicit CRegroupDlg(wxWindow* parent = nullptr);

    std::string m_caption;
    std::string m_copyText;
    std::string m_moveText;
    std::string m_cancelText;

private:
    void OnInitDialog() override;
};

// A new library group: its name, media type and place.
class CNewFolderDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_FOLDER_LABEL = 1074;
    static constexpr int IDC_NAME = 1073;
    static constexpr int IDC_TYPE_LABEL = 1076;
    static constexpr int IDC_TYPE = 1075;
    static constexpr int IDC_LOCATION_LABEL = 1098;
    static constexpr int IDC_LOCATION = 1097;
    explicit CNewFolderDlg(wxWindow* parent = nullptr);

    std::string m_caption;
    std::string m_folderLabel;
    std::string m_typeLabel;
    std::string m_locationLabel;
    std::string m_okText;
    std::string m_cancelText;
    std::vector<std::string> m_typeNames;
    std::string m_locationNames[2];
    // In: the place to select (-1 for none); out on OK: the chosen place (-1 when none).
    int m_locationIndex = -1;
    // Out on OK.
    std::string m_folderName;
    std::string m_typeName;

private:
    void OnInitDialog() override;
    void OnOk();
    wxTextCtrl* m_name;
    wxChoice* m_type;
    wxChoice* m_location;
};

// A save's name and description. Run modeless: the opener shows it, may disable fields, and dispatches
// events until m_closed is set.
class CEditSaveNameDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_NAME_LABEL = 1067;
    static constexpr int IDC_NAME = 1065;
    static constexpr int IDC_DESCRIPTION_LABEL = 1068;
    static constexpr int IDC_DESCRIPTION = 1066;
    explicit CEditSaveNameDlg(wxWindow* parent = nullptr);

    std::string m_caption;
    std::string m_nameLabel;
    std::string m_descriptionLabel;
    std::string m_okText;
    std::string m_cancelText;
    std::string m_saveName;
    std::string m_description;
    int m_closed = 0;
    int m_accepted = 0;

    wxTextCtrl* NameField() const { return m_name; }
    wxTextCtrl* DescriptionField() const { return m_descriptionField; }

private:
    void OnInitDialog() override;
    void Finish(bool accepted);
    wxTextCtrl* m_name;
    wxTextCtrl* m_descriptionField;
};

// One entry of a sorted list. OK is enabled only while an entry is chosen.
class CChooseDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_MESSAGE = 1099;
    static constexpr int IDC_CHOICE = 1100;
    explicit CChooseDlg(wxWindow* parent = nullptr);

    std::string m_caption;
    std::string m_message;
    std::string m_okText;
    std::string m_cancelText;
    std::vector<std::string> m_choices;
    // Out on OK: the chosen text and its place in the sorted list (-1 when none).
    std::string m_chosenText;
    int m_chosenIndex = -1;

private:
    void OnInitDialog() override;
    void OnOk();
    void UpdateOk();
    wxStaticText* m_messageText;
    wxChoice* m_list;
};
