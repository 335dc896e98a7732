// The logon dialog's checks and the account flow around the sign-in.
#include <gtest/gtest.h>

#include "app/online/Logon.h"
#include "tests/app/online/OnlineFixture.h"

namespace
{

TEST(LogonEntries, FirstFailingCheck)
{
    // The rows follow the order of the checks: e-mail present, e-mail form, password length, then
    // both passwords equal. The form needs exactly one @ and a dot, and the length at least 7
    // characters. Four umlauts take 8 bytes in UTF-8, so a byte count would wrongly accept them.
    const struct
    {
        LogonEntries entries;
        // Empty when the entries pass every check.
        std::optional<TextKey> problem;
    } cases[] = {
        {{"", "", ""}, TextKey::InputEmail},
        {{"a@b@c.d", "1234567", "1234567"}, TextKey::InvalidEmail},
        {{"ab@cd", "1234567", "1234567"}, TextKey::InvalidEmail},
        {{"ab.cd", "1234567", "1234567"}, TextKey::InvalidEmail},
        {{"a@b.c", "123456", "123456"}, TextKey::InvalidPasswordLen},
        // Characters count, not the bytes that hold them.
        {{"a@b.c", "\u00e4\u00e4\u00e4\u00e4", "\u00e4\u00e4\u00e4\u00e4"}, TextKey::InvalidPasswordLen},
        {{"a@b.c", "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4",
          "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"},
         std::nullopt},
        {{"a@b.c", "Secret7", "secret7"}, TextKey::FailedToVerifyPasword},
        {{"a@b.c", "Secret7", ""}, TextKey::FailedToVerifyPasword},
        {{"a@b.c", "Secret7", "Secret7"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckLogonEntries(c.entries), c.problem) << c.entries.email << " " << c.entries.password;
}

// Plays the user: each showing of the dialog takes the next set of entries from typed, and once
// that is empty it cancels. This also ends the loop that shows the dialog again after refused
// entries.
class ScriptedLogon final : public LogonHost
{
public:
    explicit ScriptedLogon(COnlineSession& session) : session(session) {}
    const CTextTable& Texts() override { return ShippedTexts(); }
    DialogEnd ShowLogonDialog(LogonEntries& entries) override
    {
        // Recorded before the entries are overwritten, so it holds what the dialog opened with.
        shownWith.push_back(entries.email);
        if (typed.empty())
            return DialogEnd::Cancel;
        entries = typed.front();
        typed.erase(typed.begin());
        return DialogEnd::Ok;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool CardLinkIdle() override { return idle; }
    bool SearchRunning() override { return searching; }
    bool SignIn() override { return session.SignIn(false); }

    // Held by reference, so the session must outlive this host.
    COnlineSession& session;
    std::vector<LogonEntries> typed;
    std::vector<std::string> shownWith;
    std::vector<std::string> messages;
    bool idle = true;
    bool searching = false;
};

// Adds nothing to the base; it only gives these tests a suite name of their own.
class LogonTest : public OnlineTest
{
};

TEST_F(LogonTest, RefusedEntriesShowTheDialogAgainAndCancelChangesNothing)
{
    UseAccount(EMAIL, PASSWORD);
    ScriptedLogon host(*m_session);
    // One scripted set: the first showing takes it and is refused, the second finds the queue
    // empty and cancels.
    host.typed = {{"x@y@z.q", "1234567", "1234567"}};
    EXPECT_FALSE(ConfigureLogon(host, *m_app, *m_session));
    EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::InvalidEmail]});
    EXPECT_EQ(host.shownWith, (std::vector<std::string>{EMAIL, "x@y@z.q"}))
        << "the dialog keeps what was typed";
    EXPECT_EQ(m_app->m_email, EMAIL);
    EXPECT_EQ(m_app->m_password, PASSWORD);
    EXPECT_TRUE(m_session->AccountConfirmed());

    // A busy card link or a running search each returns false before the dialog appears, so the
    // count of showings stays at 2.
    host.idle = false;
    EXPECT_FALSE(ConfigureLogon(host, *m_app, *m_session));
    host.idle = true;
    host.searching = true;
    EXPECT_FALSE(ConfigureLogon(host, *m_app, *m_session));
    EXPECT_EQ(host.shownWith.size(), 2u);
}

TEST_F(LogonTest, FailedSignInRestoresTheStoredAccountAndItsConfirmation)
{
    UseAccount(EMAIL, PASSWORD);
    m_app->WriteProfileString(PROFILE_SECTION, "EMail", EMAIL);
    m_app->StorePassword(PASSWORD);
    // Unconfirmed is the state before the attempt, and the failed sign-in must lead back to it.
    m_session->SetAccountConfirmed(false);
    // The rejected account opens the user configuration, which the user cancels.
    m_host.configAnswers.push_back([] { return true; });
    m_server.FailNext(fakes::DbRequest::SignIn, fakes::OnlineDbServer::PASSWORD_FAILURE, "bad");
    ScriptedLogon host(*m_session);
    host.typed = {{"other@example.test", "wrongpass", "wrongpass"}};
    // True although the sign-in failed: the result tells that entries were accepted, while
    // cancelling or being busy gives false.
    EXPECT_TRUE(ConfigureLogon(host, *m_app, *m_session));
    EXPECT_EQ(m_app->m_email, EMAIL);
    EXPECT_EQ(m_app->m_password, PASSWORD);
    EXPECT_FALSE(m_session->AccountConfirmed());
    EXPECT_EQ(m_app->GetProfileString(PROFILE_SECTION, "EMail"), EMAIL);
}

TEST_F(LogonTest, SuccessfulSignInStoresTheAccountProtected)
{
    // The server has to know the new account, because the host signs in through the real session.
    m_server.AddAccount("new@example.test", "newpass77");
    UseAccount(EMAIL, PASSWORD);
    // Cleared first, so the confirmation expected below can only come from this sign-in.
    m_session->SetAccountConfirmed(false);
    ScriptedLogon host(*m_session);
    host.typed = {{"new@example.test", "newpass77", "newpass77"}};
    EXPECT_TRUE(ConfigureLogon(host, *m_app, *m_session));
    EXPECT_TRUE(m_session->SignedIn());
    EXPECT_TRUE(m_session->AccountConfirmed());
    EXPECT_EQ(m_app->GetProfileString(PROFILE_SECTION, "EMail"), "new@example.test");
    // Reading through m_app gives the password back, while the raw profile string must differ from
    // it.
    EXPECT_EQ(m_app->ReadStoredPassword(), "newpass77");
    EXPECT_NE(m_app->GetProfileString(PROFILE_SECTION, "Password"), "newpass77")
        << "never stored in the clear";
}

} // namespace
