/*
 * Signs the application's account in to the server and out again through one client object, which
 * is created for a sign-in and released on sign-out or failure. SignIn puts the progress window
 * around SignInOnce, and SignInOnce can call SignIn again after the user configuration, so both
 * are re-entered on the same session. The confirmed flag lives in the application's settings and
 * outlasts a sign-out, while the signed-in flag belongs to the session.
 */
#include "app/online/SignIn.h"

#include "app/online/OnlineConstants.h"
#include "app/online/OnlineRules.h"
#include "app/shell/MainApp.h"
#include "app/shell/SystemVersion.h"
#include "platform/com/Runtime.h"

SigninFacts AccountSigninFacts(CMainApp& app)
{
    SigninFacts facts;
    facts.email = app.m_email;
    facts.password = app.m_password;
    facts.productId = app.m_productId;
    facts.application = app.m_appName;
    facts.appVersion = app.m_version;
    facts.clientMajor = CLIENT_PC_MAJOR_VERSION;
    facts.clientMinor = CLIENT_PC_MINOR_VERSION;
    facts.platform = app.m_platform;
    facts.countryCode = app.GetProfileString(PROFILE_SECTION, "CountryCode");
    facts.countryName = app.GetProfileString(PROFILE_SECTION, "CountryName");
    return facts;
}

COnlineSession::COnlineSession(SignInHost& host, CMainApp& app) : m_host(host), m_app(app)
{
}

COnlineSession::~COnlineSession() = default;

bool COnlineSession::AccountConfirmed() const
{
    return m_app.GetProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 0) != 0;
}

void COnlineSession::SetAccountConfirmed(bool confirmed)
{
    m_app.WriteProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, confirmed ? 1 : 0);
}

bool COnlineSession::SignIn(bool interactive)
{
    m_retryTookOver = false;
    const CTextTable& texts = m_host.Texts();
    m_host.ProgressOpen(texts[TextKey::Initialising], texts[TextKey::TotalText], 4);
    const bool result = SignInOnce(interactive);
    m_host.ProgressClose();
    return result;
}

bool COnlineSession::SignInOnce(bool interactive)
{
    const CTextTable& texts = m_host.Texts();
    if (!m_signedIn)
    {
        // Clearing the flag before the nested sign-in means that finding it set afterwards shows
        // that sign-in reached its end, so its return value is not needed. Passing false keeps the
        // nested call out of this branch.
        if (interactive && !AccountConfirmed())
        {
            m_host.RunUserConfigFromSignIn(false);
            SetAccountConfirmed(false);
            SignIn(false);
            return AccountConfirmed();
        }
        if (m_app.m_email.empty())
            return false;

        m_link.Reset();
        if (platform::com::FAILED(platform::com::CreateInstance(CLSID_Link5, m_link)) || !m_link)
        {
            m_link.Reset();
            // The message appears only when the registration could not be started. The program
            // exits either way; the return serves a host whose ExitProgram comes back.
            if (!m_host.RegisterDbClient())
                m_host.ShowMessage(texts[TextKey::ClientObjectNotRegistered]);
            m_host.ExitProgram();
            return false;
        }
        m_host.ProgressStep();

        const std::string initDoc = BuildInitXml(m_app.m_productId, m_app.m_email);
        m_host.ProgressStep();
        int32_t code = 0;
        std::string comment;
        m_link->Initialize(&initDoc, &code, &comment);
        // Kept before the code is checked, so InitDoc() also gives the document of a failed
        // attempt.
        m_initDoc = initDoc;
        if (code != 0)
        {
            m_link.Reset();
            return false;
        }

        m_host.ProgressCaption(texts[TextKey::SigningIn], texts[TextKey::TotalText]);
        m_host.ProgressStep();

        const std::string signinDoc = BuildSigninXml(AccountSigninFacts(m_app));

        // Editions outside the gate count as signed in without asking the server.
        if (IsSignInProductId(m_app.m_productId))
        {
            const std::string serverUrl = m_app.GetServerUrl();
            ILink5* link = m_link.Get();
            code = 0;
            comment.clear();
            // The call writes code and comment by reference, so RunNetwork must not return before
            // it has finished.
            m_host.RunNetwork(
                [&]
                {
                    link->SetTimeouts(SIGN_IN_TIMEOUT_SECONDS, SIGN_IN_TIMEOUT_SECONDS,
                                      SIGN_IN_TIMEOUT_SECONDS);
                    link->SigninUser(&signinDoc, &serverUrl, &code, &comment);
                });
            m_signinDoc = signinDoc;
            if (code != 0)
            {
                m_host.ShowMessage(SignInResultText(code, comment, texts));
                // Released before branching, because a branch may run a nested sign-in that puts
                // its own client into m_link; a later release would drop that one.
                m_link.Reset();
                switch (BranchOfSignInResult(code))
                {
                case SignInBranch::ToggleAgain:
                    // The opening, and with it a sign-in, runs once more; a second 1013 ends it.
                    if (m_toggleRetries > 0)
                        return false;
                    ++m_toggleRetries;
                    m_host.ToggleNetDbPanelAgain();
                    --m_toggleRetries;
                    // Set after the toggle returns, since a sign-in run by it clears this flag on
                    // entry. m_signedIn then holds that sign-in's outcome.
                    m_retryTookOver = true;
                    return m_signedIn;
                case SignInBranch::NoConnection:
                    return false;
                default:
                {
                    // Each further refusal of this kind comes back here one call deeper, until the
                    // user cancels or a sign-in ends otherwise.
                    if (m_host.RunUserConfigFromSignIn(true))
                        return false;
                    m_app.WriteProfileString(PROFILE_SECTION, "EMail", m_app.m_email);
                    m_app.StorePassword(m_app.m_password);
                    SetAccountConfirmed(false);
                    // The nested sign-in's own result: a failed retry is no success.
                    const bool nested = SignIn(false);
                    return nested;
                }
                }
            }
        }
    }

    // A session already signed in comes straight here and is only marked again.
    SetAccountConfirmed(true);
    m_host.MarkSignedIn();
    m_signedIn = true;
    return true;
}

bool COnlineSession::SignOut()
{
    if (!m_signedIn)
        return false;
    if (m_link)
    {
        ILink5* link = m_link.Get();
        m_host.RunNetwork(
            [link]
            {
                // The server's answer is not looked at: the session ends here whatever it says.
                int32_t code = 0;
                std::string comment;
                link->SignoutUser(&code, &comment);
            });
    }
    m_link.Reset();
    m_signedIn = false;
    return true;
}
