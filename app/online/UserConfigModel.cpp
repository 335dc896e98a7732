#include "app/online/UserConfigModel.h"

#include <algorithm>

#include "app/shell/MainApp.h"
#include "platform/text/Text.h"

int SelectLanguage(const std::vector<std::string>& countryCodes,
                   const std::vector<std::string>& languageCodes, const std::string& current)
{
    for (size_t i = 0; i < languageCodes.size() && i < countryCodes.size(); ++i)
        if (platform::text::EqualsNoCase(countryCodes[i], current))
            return static_cast<int>(i);
    // A language code names no one country: the first of its entries, the one the loader falls back to.
    for (size_t i = 0; i < languageCodes.size(); ++i)
        if (languageCodes[i] == current)
            return static_cast<int>(i);
    for (size_t i = 0; i < languageCodes.size(); ++i)
        if (languageCodes[i].substr(0, 2) == current.substr(0, 2))
            return static_cast<int>(i);
    // A code that matches no language would leave the list without a choice; the first one stands.
    return languageCodes.empty() ? -1 : 0;
}

std::string LanguageCodeToStore(const std::string& countryCode, const std::string& languageCode)
{
    if (countryCode.size() >= 2 && languageCode.size() >= 2 &&
        platform::text::EqualsNoCase(countryCode.substr(0, 2), languageCode.substr(0, 2)))
        return countryCode;
    return languageCode;
}

int SelectSkin(const std::vector<std::string>& skins, const std::string& current)
{
    int chosen = -1;
    for (size_t i = 0; i < skins.size(); ++i)
        if (skins[i] == current)
            chosen = static_cast<int>(i);
    if (chosen >= 0)
        return chosen;
    return skins.empty() ? -1 : 0;
}

int SelectDrive(const std::vector<std::string>& drives, const std::string& current)
{
    for (size_t i = 0; i < drives.size(); ++i)
        if (platform::text::EqualsNoCase(drives[i], current))
            return static_cast<int>(i);
    return drives.empty() ? -1 : 0;
}

bool IsEmailShaped(const std::string& address)
{
    return std::count(address.begin(), address.end(), '@') == 1 &&
           std::count(address.begin(), address.end(), '.') >= 1;
}

size_t CharacterCount(const std::string& text)
{
    // Every byte that does not continue a UTF-8 sequence starts a character.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace
{

std::string At(const std::vector<std::string>& list, int i)
{
    return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : std::string();
}

} // namespace

UserConfigModel::UserConfigModel(CMainApp& app, MessageFn showMessage)
    : m_app(app), m_showMessage(std::move(showMessage))
{
}

void UserConfigModel::Initialise()
{
    m_storedEmail = m_app.GetProfileString(PROFILE_SECTION, "EMail");
    m_storedPassword = m_app.ReadStoredPassword();
    // Shown again after an OK that applied nothing, the dialog keeps what the user chose and typed: only
    // the account's lock is decided anew.
    if (!m_shownBefore)
    {
        m_controls.nickName = m_nickName;
        m_controls.email = m_storedEmail;
        m_controls.password = m_storedPassword;
        m_controls.autoUpdateTicked = m_app.GetProfileInt(PROFILE_SECTION, "AutoUpdate", 0) != 0;
        m_controls.language = SelectLanguage(m_countryCodes, m_languageCodes, m_langCode);
        m_controls.skin = SelectSkin(m_skinNames, m_skinName);
        m_controls.drive = SelectDrive(m_drives, m_currentDrive);
        m_shownBefore = true;
    }

    // A confirmed account stays locked unless the change is forced or the last sign-in rejected it.
    const bool locked = !m_forceChange && !m_accountEntryRequired && !m_storedEmail.empty() &&
                        !m_storedPassword.empty() && m_accountVerified;
    m_controls.changeTicked = !locked;
    m_controls.accountFieldsEnabled = !locked;
    m_applied = false;
}

void UserConfigModel::OnChangeAccount(bool ticked)
{
    m_controls.changeTicked = ticked;
    m_controls.accountFieldsEnabled = ticked;
}

void UserConfigModel::OnPasswordKillFocus()
{
    if (CharacterCount(m_controls.password) < MIN_PASSWORD_LENGTH)
        m_showMessage(m_invalidPasswordLen);
}

bool UserConfigModel::SaveAccount()
{
    if (m_emailToSave.empty())
    {
        m_showMessage(m_inputEmail);
        return false;
    }
    if (!IsEmailShaped(m_emailToSave))
    {
        m_showMessage(m_invalidEmail);
        return false;
    }
    m_app.WriteProfileString(PROFILE_SECTION, "EMail", m_emailToSave);
    if (CharacterCount(m_passwordToSave) < MIN_PASSWORD_LENGTH)
    {
        m_showMessage(m_invalidPasswordLen);
        return false;
    }
    m_app.StorePassword(m_passwordToSave);
    return true;
}

void UserConfigModel::SaveSettings()
{
    // The entry the code in use selects: an OK that leaves it selected keeps LangCode as it is stored, a code
    // of no entry included.
    if (m_controls.language != SelectLanguage(m_countryCodes, m_languageCodes, m_langCode))
        m_app.WriteProfileString(PROFILE_SECTION, "LangCode",
                                 LanguageCodeToStore(At(m_countryCodes, m_controls.language),
                                                     At(m_languageCodes, m_controls.language)));
    m_app.WriteProfileString(PROFILE_SECTION, "NickName", m_controls.nickName);
    m_app.WriteProfileString(PROFILE_SECTION, "SkinName", At(m_skinNames, m_controls.skin));
    if (m_controls.changeTicked)
    {
        m_app.StorePassword(m_passwordToSave);
        m_app.WriteProfileString(PROFILE_SECTION, "EMail", m_emailToSave);
    }
    m_app.WriteProfileInt(PROFILE_SECTION, "AutoUpdate", m_controls.autoUpdateTicked ? 1 : 0);
}

void UserConfigModel::OnOK()
{
    m_emailToSave = m_controls.email;
    m_passwordToSave = m_controls.password;
    if (m_controls.changeTicked)
    {
        // A user without an online account still keeps language, skin, drive and nickname: with nothing
        // stored and both fields empty there is no account to check.
        const bool noAccount = m_storedEmail.empty() && m_storedPassword.empty() && m_emailToSave.empty() &&
                               m_passwordToSave.empty();
        m_applied = noAccount || SaveAccount();
    }
    if (m_applied)
    {
        SaveSettings();
        m_currentDrive = At(m_drives, m_controls.drive);
        m_app.WriteProfileString(PROFILE_SECTION, "PSPMediaDrive", m_currentDrive);
    }
    m_accountEntryRequired = 0;
}

void LanguageSkinChoice::Initialise(CMainApp& app)
{
    m_storedEmail = app.GetProfileString(PROFILE_SECTION, "EMail");
    m_storedPassword = app.ReadStoredPassword();
    m_language = SelectLanguage(m_countryCodes, m_languageCodes, m_langCode);
    m_skin = SelectSkin(m_skinNames, m_skinName);
}

void LanguageSkinChoice::Write(CMainApp& app) const
{
    app.WriteProfileString(
        PROFILE_SECTION, "LangCode",
        LanguageCodeToStore(At(m_countryCodes, m_language), At(m_languageCodes, m_language)));
    app.WriteProfileString(PROFILE_SECTION, "SkinName", At(m_skinNames, m_skin));
}

void UserSettingsModel::OnOK(CMainApp& app) const
{
    Write(app);
    app.WriteProfileString(PROFILE_SECTION, "NickName", m_nickName);
}

void BasicSettingsModel::Initialise(CMainApp& app)
{
    LanguageSkinChoice::Initialise(app);
    m_drive = SelectDrive(m_drives, m_currentDrive);
}

void BasicSettingsModel::OnOK(CMainApp& app) const
{
    Write(app);
    app.WriteProfileString(PROFILE_SECTION, "PSPMediaDrive", At(m_drives, m_drive));
}

void SaveDriveModel::Initialise()
{
    m_drive = SelectDrive(m_drives, m_currentDrive);
    m_type = 0;
}

void SaveDriveModel::OnOK()
{
    m_currentDrive = At(m_drives, m_drive);
}
