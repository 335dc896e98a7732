#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "GdrDbClientApp/client/LinkClasses.h"
#include "app/online/OnlineRules.h"
#include "app/ui/TextTable.h"
#include "platform/com/ComPtr.h"

class CMainApp;

// What the sign-in asks of the main window: messages, the progress window, the user configuration, the
// panel's toggle, the registration of the client library and the program's exit. The window implements
// it; tests script it.
class SignInHost
{
public:
    virtual ~SignInHost() = default;

    virtual const CTextTable& Texts() = 0;
    // A message box with the application name as caption and the information icon.
    virtual void ShowMessage(const std::string& text) = 0;

    // The progress window of one sign-in: opened with four steps, stepped, its caption changed, closed.
    virtual void ProgressOpen(const std::string& caption, const std::string& total, int steps) = 0;
    virtual void ProgressCaption(const std::string& caption, const std::string& total) = 0;
    virtual void ProgressStep() = 0;
    virtual void ProgressClose() = 0;

    // The user configuration in its from-sign-in mode; `rejected` when the server refused the account.
    // True when the user cancelled it.
    virtual bool RunUserConfigFromSignIn(bool rejected) = 0;
    // The news ticker's catch-up and the main window's panel toggle (which opens the panel and signs in).
    virtual void ToggleNetDbPanelAgain() = 0;
    // Registers the database-client library; false when the registration tool could not be started.
    virtual bool RegisterDbClient() = 0;
    // The program's one exit; in the program it does not return.
    virtual void ExitProgram() = 0;
    // Runs a client call that may wait for the network so that the window keeps repainting.
    virtual void RunNetwork(const std::function<void()>& call) { call(); }
    // The main window's marks of a successful sign-in (configuration-cancelled cleared, signed-in set).
    virtual void MarkSignedIn() {}
};

// The sign-in document's facts of the application's account, as every sign-in sends them.
SigninFacts AccountSigninFacts(CMainApp& app);

// The panel's client object and its sign-in and sign-out: the account of the application object, the
// init and sign-in documents, the product-id gate and the branches of every result code.
class COnlineSession
{
public:
    COnlineSession(SignInHost& host, CMainApp& app);
    ~COnlineSession();
    COnlineSession(const COnlineSession&) = delete;
    COnlineSession& operator=(const COnlineSession&) = delete;

    // True when the panel may be used (signed in); false when it must close.
    bool SignIn(bool interactive);
    // True when a signed-in client was signed out and released.
    bool SignOut();

    // The last SignIn handed the opening to the panel toggle it ran again (result 1013): the toggle that
    // called it does nothing more.
    bool RetryTookOver() const { return m_retryTookOver; }

    bool SignedIn() const { return m_signedIn; }
    ILink5* Link() const { return m_link.Get(); }
    const std::string& InitDoc() const { return m_initDoc; }
    const std::string& SigninDoc() const { return m_signinDoc; }

    // The application's account-confirmed flag, kept in the settings as AccountConfirmed.
    bool AccountConfirmed() const;
    void SetAccountConfirmed(bool confirmed);

private:
    bool SignInOnce(bool interactive);

    SignInHost& m_host;
    CMainApp& m_app;
    platform::com::ComPtr<ILink5> m_link;
    bool m_signedIn = false;
    std::string m_initDoc;
    std::string m_signinDoc;
    // Depth of the panel toggles run again for result 1013: one retry at most.
    int m_toggleRetries = 0;
    bool m_retryTookOver = false;
};
