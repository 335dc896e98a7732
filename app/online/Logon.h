#pragma once

#include <optional>
#include <string>

#include "app/ui/TextTable.h"

class CMainApp;
class COnlineSession;

// What the logon dialog holds: the e-mail, the password and its verification.
struct LogonEntries
{
    std::string email;
    std::string password;
    std::string verify;
};

// The message of the first entry that fails its check: an e-mail is given, holds exactly one "@" and a ".",
// the password has at least 7 characters and the verification equals it, case counting. None when all pass.
std::optional<TextKey> CheckLogonEntries(const LogonEntries& entries);

// What the logon asks of the panel and the main window.
class LogonHost
{
public:
    enum class DialogEnd
    {
        Ok,
        Cancel,
        Failed, // the dialog could not be shown
    };

    virtual ~LogonHost() = default;
    virtual const CTextTable& Texts() = 0;
    // The dialog with the entries it starts from; it leaves what the user typed in them.
    virtual DialogEnd ShowLogonDialog(LogonEntries& entries) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // The card link exists and is idle (or the program works without the console).
    virtual bool CardLinkIdle() = 0;
    virtual bool SearchRunning() = 0;
    // The panel's sign-in, not interactive.
    virtual bool SignIn() = 0;
};

// The account entered in the logon dialog and signed in with: stored when the sign-in succeeds, the stored
// values loaded back when it fails. True when the dialog was confirmed, whatever the sign-in gave.
bool ConfigureLogon(LogonHost& host, CMainApp& app, COnlineSession& session);
