/*
 * Declares four configuration dialogs, each joining a set of controls to a public model that does
 * the work behind them. The opener constructs a dialog, fills the model's inputs and any public
 * texts, shows it, and reads the outcome from the model afterwards. Initialisation carries the
 * model's state into the controls and OK carries it back, so values set on the model while the
 * dialog is open do not reach the controls by themselves.
 */
#pragma once

#include <string>

#include "app/online/UserConfigModel.h"
#include "app/shell/SmallDialogs.h"

// The classes below hold these only by pointer, so forward declarations are enough and the control
// headers stay in the source file.
class wxCheckBox;
class wxChoice;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

// The texts the opener sets on the user configuration.
struct UserConfigTexts
{
    std::string title;
    std::string languageLabel;
    std::string skinsLabel;
    std::string drivesLabel;
    std::string nickNameLabel;
    std::string emailLabel;
    std::string passwordLabel;
    std::string settingsGroup;
    std::string uploadGroup;
    std::string loginGroup;
    std::string changeAccount;
    std::string updatePatch;
    std::string okCaption;
    std::string cancelCaption;
};

// The user configuration: language, skin, drive, nickname, the online account and the
// automatic update. Its model holds the inputs and does the checks and writes; the password is only ever
// shown masked.
class CUserConfigDlg final : public CTemplateDialog
{
public:
    // Public because the shared settings group and CBasicSettingsDlg use these ids as well. They
    // must stay distinct within a dialog, as labels are looked up by id.
    static constexpr int IDC_CHANGE = 1036;
    static constexpr int IDC_AUTO_UPDATE = 1037;
    static constexpr int IDC_DRIVE_LABEL = 1069;
    static constexpr int IDC_LANGUAGE_LABEL = 1077;
    static constexpr int IDC_SKIN_LABEL = 1078;
    static constexpr int IDC_NICKNAME_LABEL = 1079;
    static constexpr int IDC_EMAIL_LABEL = 1080;
    static constexpr int IDC_PASSWORD_LABEL = 1081;
    static constexpr int IDC_LANGUAGE = 1086;
    static constexpr int IDC_SKIN = 1087;
    static constexpr int IDC_NICKNAME = 1088;
    static constexpr int IDC_EMAIL = 1089;
    static constexpr int IDC_PASSWORD = 1090;
    static constexpr int IDC_DRIVE = 1091;
    static constexpr int IDC_SETTINGS_GROUP = 1092;
    static constexpr int IDC_UPLOAD_GROUP = 1093;
    static constexpr int IDC_ACCOUNT_GROUP = 1094;

    CUserConfigDlg(wxWindow* parent, CMainApp& app, UserConfigModel::MessageFn showMessage);

    // Read when the dialog initialises, as UTF-8; later changes have no effect on what is shown.
    UserConfigTexts m_texts;
    UserConfigModel m_model;

private:
    void OnInitDialog() override;
    void OnOk();
    void ReadControls();
    void OnPasswordFocusLost(wxFocusEvent& event);

    // Set in the constructor and owned by the dialog as their parent window, so they are never
    // deleted by hand.
    wxChoice* m_language;
    wxChoice* m_skin;
    wxChoice* m_drive;
    wxTextCtrl* m_nickName;
    wxTextCtrl* m_email;
    wxTextCtrl* m_password;
    wxCheckBox* m_change;
    wxCheckBox* m_autoUpdate;
    // True while the deferred password check runs, so that focus changes caused by its message do
    // not queue another.
    bool m_checkingPassword = false;
};

// The older configuration: language, skin, nickname; the stored account shown.
class CUserSettingsDlg final : public CTemplateDialog
{
public:
    // This dialog has its own numbering: the language list is 1050 here and 1086 in
    // CUserConfigDlg, so ids cannot be swapped between the two.
    static constexpr int IDC_LANGUAGE = 1050;
    static constexpr int IDC_EMAIL = 1052;
    static constexpr int IDC_PASSWORD = 1053;
    static constexpr int IDC_SKIN = 1056;
    static constexpr int IDC_NICKNAME = 1058;

    CUserSettingsDlg(wxWindow* parent, CMainApp& app);

    UserSettingsModel m_model;

private:
    void OnInitDialog() override;
    // Used again at initialisation and on OK, so the application object must outlive the dialog.
    CMainApp& m_app;
    wxChoice* m_language;
    wxChoice* m_skin;
    wxTextCtrl* m_nickName;
    wxTextCtrl* m_email;
    wxTextCtrl* m_password;
};

// The basic configuration: language, skin and drive.
class CBasicSettingsDlg final : public CTemplateDialog
{
public:
    CBasicSettingsDlg(wxWindow* parent, CMainApp& app);

    std::string m_languageLabel;
    std::string m_skinsLabel;
    std::string m_drivesLabel;
    BasicSettingsModel m_model;

private:
    void OnInitDialog() override;
    CMainApp& m_app;
    wxChoice* m_language;
    wxChoice* m_skin;
    wxChoice* m_drive;
};

// The drive and media type choice.
class CSaveDriveDlg final : public CTemplateDialog
{
public:
    static constexpr int IDC_DRIVE = 1070;
    static constexpr int IDC_TYPE = 1072;

    explicit CSaveDriveDlg(wxWindow* parent = nullptr);

    // Writes no settings itself; after OK the opener finds the results in m_currentDrive and
    // m_type.
    SaveDriveModel m_model;

private:
    void OnInitDialog() override;
    wxChoice* m_drive;
    wxChoice* m_type;
};
