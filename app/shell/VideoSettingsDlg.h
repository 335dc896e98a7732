#pragma once

#include <string>

#include "app/shell/SmallDialogs.h"

class wxRadioButton;
class wxStaticBox;

// The quality a group of three radio buttons shows: 3 high, 2 medium, 1 low; with none checked, 3.
int QualityOfChecks(bool high, bool medium, bool low);
// The dialog's height: 5/8 of the template's, cutting the second group off.
int VideoSettingsHeight(int height);

// The video conversion quality: high, medium or low. The opener sets the texts and the quality, runs it
// and reads the quality back on OK; the dialog writes nothing itself. A second group (another layout's
// quality) is built hidden and disabled and carries its value through unchanged.
class CVideoSettingsDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_GROUP = 1106;
    static constexpr int IDC_HIGH = 1109;
    static constexpr int IDC_MEDIUM = 1110;
    static constexpr int IDC_LOW = 1111;
    static constexpr int IDC_SECOND_GROUP = 1121;
    static constexpr int IDC_SECOND_HIGH = 1108;
    static constexpr int IDC_SECOND_MEDIUM = 1112;
    static constexpr int IDC_SECOND_LOW = 1113;

    explicit CVideoSettingsDlg(wxWindow* parent = nullptr);

    // 3 checks high, 2 medium, 1 low; any other value changes nothing.
    void SetPspChoice(int quality);
    int GetPspChoice() const;
    void SetSecondChoice(int quality);
    int GetSecondChoice() const;

    std::string m_caption;
    std::string m_okText;
    std::string m_cancelText;
    std::string m_groupTitle;
    std::string m_secondGroupTitle;
    std::string m_highText;
    std::string m_mediumText;
    std::string m_lowText;
    std::string m_secondHighText;
    std::string m_secondMediumText;
    std::string m_secondLowText;
    // In: the current quality; out on OK: the chosen one.
    int m_quality = 3;
    int m_secondQuality = 3;

private:
    struct Group
    {
        wxStaticBox* box = nullptr;
        wxRadioButton* high = nullptr;
        wxRadioButton* medium = nullptr;
        wxRadioButton* low = nullptr;
        // A toolkit's radio group always has one member checked: this hidden one stands for "none".
        wxRadioButton* none = nullptr;
    };
    Group MakeGroup(int boxId, int highId, int mediumId, int lowId, int top);
    static void Check(const Group& group, int quality);
    static int Checked(const Group& group);
    void OnInitDialog() override;

    Group m_first;
    Group m_second;
};
