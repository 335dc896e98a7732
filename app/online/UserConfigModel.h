#pragma once

#include <functional>
#include <string>
#include <vector>

class CMainApp;

// The list choices every configuration dialog starts from.
// The country entry of the language code in use: the entry whose three-letter country code is `current`
// (ignoring case), else the first whose language code is `current` (case-sensitive), else the first whose
// language code begins with the same two characters, else the first entry; -1 only for an empty list.
// `countryCodes` may be shorter than `languageCodes` (or empty).
int SelectLanguage(const std::vector<std::string>& countryCodes,
                   const std::vector<std::string>& languageCodes, const std::string& current);
// The code stored for a chosen country entry: its three-letter country code when the language loader
// reaches the entry's language from it (the two agree in their first two characters, ignoring case), so
// that the next start shows this entry and not another of its language; else its language code.
std::string LanguageCodeToStore(const std::string& countryCode, const std::string& languageCode);
// The last skin equal to `current` (case-sensitive), else the first; -1 only for an empty list.
int SelectSkin(const std::vector<std::string>& skins, const std::string& current);
// The first drive equal to `current` ignoring case, else the first; -1 only for an empty list.
int SelectDrive(const std::vector<std::string>& drives, const std::string& current);
// Whether an e-mail address has exactly one at sign and at least one full stop.
bool IsEmailShaped(const std::string& address);
// The length of a text in characters (code points of its UTF-8).
size_t CharacterCount(const std::string& text);

// The shortest password the account takes, in characters.
inline constexpr size_t MIN_PASSWORD_LENGTH = 7;

// The user configuration without its window: the inputs its opener fills, the state of its controls and
// the checks and writes of OK. The window shows the state and hands back what the user changed.
class UserConfigModel
{
public:
    using MessageFn = std::function<void(const std::string& text)>;

    UserConfigModel(CMainApp& app, MessageFn showMessage);

    // Inputs.
    std::string m_invalidPasswordLen;
    std::string m_invalidEmail;
    std::string m_inputEmail;
    std::string m_failedToVerifyPassword; // kept, never shown
    std::vector<std::string> m_languageNames;
    std::vector<std::string> m_languageCodes;
    std::vector<std::string> m_countryCodes; // in step with the names: each entry's three-letter code
    std::string m_langCode;
    std::vector<std::string> m_skinNames;
    std::string m_skinName;
    std::vector<std::string> m_drives;
    std::string m_currentDrive;
    std::string m_nickName;
    bool m_accountVerified = false;
    int m_accountEntryRequired = 0;
    // A sign-in opened the dialog to ask for the account.
    bool m_fromSignIn = false;
    bool m_forceChange = false;
    std::string m_emailToSave;
    std::string m_passwordToSave;

    // Read from the settings at initialisation.
    std::string m_storedEmail;
    std::string m_storedPassword;

    // The controls.
    struct Controls
    {
        int language = -1;
        int skin = -1;
        int drive = -1;
        std::string nickName;
        std::string email;
        std::string password;
        bool changeTicked = false;
        bool accountFieldsEnabled = true;
        bool autoUpdateTicked = false;
    } m_controls;

    // The result: OK wrote the settings.
    bool m_applied = false;

    // The initialisation: stored account, the Change box and the account fields, the three lists. Run again
    // on the same model (the dialog shown again), it keeps the choices and entries of the run before.
    void Initialise();
    // The Change box was clicked.
    void OnChangeAccount(bool ticked);
    // The password field lost the focus to another control of the dialog.
    void OnPasswordKillFocus();
    // OK: checks and writes; the dialog then ends with 1 in every case.
    void OnOK();

    bool SaveAccount();
    void SaveSettings();

private:
    CMainApp& m_app;
    MessageFn m_showMessage;
    // An initialisation ran: the controls hold what the user left in them.
    bool m_shownBefore = false;
};

// The older configuration dialogs, which nothing of this edition opens.
// What the older dialogs share: the language and skin lists and the stored account they show.
struct LanguageSkinChoice
{
    std::vector<std::string> m_languageNames;
    std::vector<std::string> m_languageCodes;
    std::vector<std::string> m_countryCodes;
    std::string m_langCode;
    std::vector<std::string> m_skinNames;
    std::string m_skinName;
    std::string m_storedEmail;
    std::string m_storedPassword;
    int m_language = -1;
    int m_skin = -1;

    // The two selections and the stored account.
    void Initialise(CMainApp& app);
    // Writes LangCode and SkinName.
    void Write(CMainApp& app) const;
};

// Language, skin and nickname, the stored account shown read-only; OK writes LangCode, SkinName, NickName.
struct UserSettingsModel : LanguageSkinChoice
{
    std::string m_nickName;

    void OnOK(CMainApp& app) const;
};

// Language, skin and drive; OK writes LangCode, SkinName and PSPMediaDrive.
struct BasicSettingsModel : LanguageSkinChoice
{
    std::vector<std::string> m_drives;
    std::string m_currentDrive;
    int m_drive = -1;

    void Initialise(CMainApp& app);
    void OnOK(CMainApp& app) const;
};

// A drive and a media type; OK copies the chosen drive into the current drive.
struct SaveDriveModel
{
    static constexpr const char* TYPES[] = {"SAVEDATA", "MUSIC", "PHOTO", "VIDEO"};
    std::vector<std::string> m_drives;
    std::string m_currentDrive;
    int m_drive = -1;
    int m_type = 0;

    void Initialise();
    void OnOK();
};
