/*
 * Checks the account entered in the logon dialog and tries it out with a sign-in. ConfigureLogon
 * repeats the dialog until the entries pass CheckLogonEntries or the dialog ends otherwise, then
 * puts them into the application, signs in, and stores them or loads back the old ones.
 */
#include "app/online/Logon.h"

#include <algorithm>

#include "app/online/SignIn.h"
#include "app/online/UserConfigModel.h"
#include "app/shell/MainApp.h"

std::optional<TextKey> CheckLogonEntries(const LogonEntries& e)
{
    if (e.email.empty())
        return TextKey::InputEmail;
    if (std::count(e.email.begin(), e.email.end(), '@') != 1 || e.email.find('.') == std::string::npos)
        return TextKey::InvalidEmail;
    if (CharacterCount(e.password) < MIN_PASSWORD_LENGTH)
        return TextKey::InvalidPasswordLen;
    if (e.verify != e.password)
        return TextKey::FailedToVerifyPasword;
    return std::nullopt;
}

bool ConfigureLogon(LogonHost& host, CMainApp& app, COnlineSession& session)
{
    if (!host.CardLinkIdle() || host.SearchRunning())
        return false;
    // The verification starts equal to the password, so confirming an unchanged valid account
    // passes the check.
    LogonEntries entries{app.m_email, app.m_password, app.m_password};
    LogonHost::DialogEnd end;
    for (;;)
    {
        end = host.ShowLogonDialog(entries);
        if (end != LogonHost::DialogEnd::Ok)
            break;
        const std::optional<TextKey> problem = CheckLogonEntries(entries);
        if (!problem)
            break;
        host.ShowMessage(host.Texts()[*problem]);
    }
    if (end == LogonHost::DialogEnd::Cancel)
        return false;
    if (end == LogonHost::DialogEnd::Failed)
        return true;

    const bool wasConfirmed = session.AccountConfirmed();
    // The new values must be in place before SignIn, which takes no arguments. Confirmation is
    // withdrawn first and returns to its earlier state when the sign-in fails.
    app.m_email = entries.email;
    app.m_password = entries.password;
    session.SetAccountConfirmed(false);
    if (host.SignIn())
    {
        // The password is kept only in the protected form.
        app.StorePassword(entries.password);
        app.WriteProfileString(PROFILE_SECTION, "EMail", entries.email);
        session.SetAccountConfirmed(true);
    }
    else
    {
        app.m_email = app.GetProfileString(PROFILE_SECTION, "EMail");
        app.m_password = app.ReadStoredPassword();
        session.SetAccountConfirmed(wasConfirmed);
    }
    return true;
}
