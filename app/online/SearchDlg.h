#pragma once

#include <string>
#include <vector>

#include "app/online/Search.h"
#include "app/shell/OwnerPlace.h"
#include "app/shell/SmallDialogs.h"

class wxCheckBox;
class wxChoice;
class wxTextCtrl;

// The search dialog: search type, game name, and with the advanced box the search term,
// the match mode and a date. It keeps its choices between searches.
class CNetSearchDlg final : public CTemplateDialog, public CentredOnPartOfOwner
{
public:
    static constexpr int IDC_TERM = 1023;
    static constexpr int IDC_DATE = 1024;
    static constexpr int IDC_TYPE = 1025;
    static constexpr int IDC_GAME = 1026;
    static constexpr int IDC_MATCH = 1027;
    static constexpr int IDC_DATE_MODE = 1028;
    static constexpr int IDC_ADVANCED = 1036;
    static constexpr int IDC_TYPE_LABEL = 1042;
    static constexpr int IDC_GAME_LABEL = 1043;
    static constexpr int IDC_TERM_LABEL = 1044;
    static constexpr int IDC_DATE_LABEL = 1045;
    static constexpr int IDC_CONSOLE = 1119;
    static constexpr int IDC_CONSOLE_LABEL = 1120;

    explicit CNetSearchDlg(wxWindow* parent);

    void SetPlatform(const std::string& platform) { m_choices.console = platform; }

    SearchChoices m_choices;
    std::vector<std::string> m_searchTypes;
    std::vector<std::string> m_matchModes;
    std::vector<std::string> m_dateModes;
    std::string m_caption, m_typeLabel, m_gameLabel, m_termLabel, m_dateLabel, m_advancedText, m_okText,
        m_cancelText;
    std::string m_msgCaption;
    std::string m_wrongDate;
    // The part of the owner the dialog is centred on: from the owner's client origin, this wide, and this
    // high starting half this height down.
    int m_placementWidth = 0;
    int m_placementHeight = 0;
    // Messages go here.
    std::function<void(const std::string&, const std::string&)> m_showMessage;

    bool Show(bool show = true) override;
    wxRect PartOfOwner(const wxRect& ownerClient) const override;

private:
    void OnInitDialog() override;
    void FillTextsAndLists();
    void EnableAdvanced();
    void OnOk();

    wxChoice* m_type;
    wxTextCtrl* m_game;
    wxCheckBox* m_advanced;
    wxTextCtrl* m_term;
    wxChoice* m_match;
    wxTextCtrl* m_date;
    wxChoice* m_dateMode;
};

// The description of a save that has none: Submit is enabled while the text is not empty.
class CSubmitDescriptionDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_DESCRIPTION = 1057;
    static constexpr int IDC_LABEL = 1058;

    explicit CSubmitDescriptionDlg(wxWindow* parent);

    std::string m_caption;
    std::string m_label;
    std::string m_submitText;
    std::string m_cancelText;
    // On Submit: the text entered.
    std::string m_description;

    bool UpdateSubmitButton();

private:
    void OnInitDialog() override;
    wxTextCtrl* m_edit;
};
