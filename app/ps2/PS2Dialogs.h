#pragma once

#include <string>

#include "app/shell/SmallDialogs.h"

class wxTextCtrl;

// A save's description over several lines.
class CEditDescriptionDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_DESCRIPTION = 1022;
    explicit CEditDescriptionDlg(wxWindow* parent = nullptr);

    std::string m_caption;
    std::string m_okText;
    std::string m_cancelText;
    // The description in; on OK the edited text.
    std::string m_description;

private:
    void OnInitDialog() override;
    wxTextCtrl* m_edit;
};

// A cheat save is already on the card: Merge (end code 1), Over Write (1023) or Cancel (2).
class CCheatFileExistsDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_MESSAGE = 1024;
    static constexpr int IDC_OVERWRITE = 1023;
    explicit CCheatFileExistsDlg(wxWindow* parent = nullptr);

    std::string m_caption;
    std::string m_message;
    std::string m_mergeText;
    std::string m_overWriteText;
    std::string m_cancelText;
    // 0 after Cancel, -1 after the close box.
    int m_result = 1;

private:
    void OnInitDialog() override;
};
