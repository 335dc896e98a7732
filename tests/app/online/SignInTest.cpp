/*
 * Runs the sign-in session against a fake server and a scripted host, both supplied by the
 * fixture. A test first sets the account, queues server failures and lines up the user's answers,
 * and only then calls SignIn, which uses them up. The outcome is read from three sides: the
 * session state, the messages, configuration runs and panel toggles noted by the host, and the
 * exchanges recorded by the server. A scripted configuration answer of false means confirmed and
 * true means cancelled.
 */
#include "app/online/SignIn.h"

#include <gtest/gtest.h>

#include "app/online/OnlineConstants.h"
#include "app/online/OnlineRules.h"
#include "platform/xml/Document.h"
#include "tests/app/online/OnlineFixture.h"

using fakes::DbRequest;

namespace
{

// Parsing the recorded body undoes the escaping, so the result can be compared directly with the
// raw account text.
std::string LoginText(const fakes::DbExchange& exchange, const char* element)
{
    platform::xml::Document doc;
    EXPECT_TRUE(doc.LoadXml(exchange.body));
    return doc.SelectSingleNode(std::string("/msg/login/") + element).Text();
}

TEST_F(OnlineTest, DocumentsCarryEveryTextEscapedAndThePasswordWhole)
{
    // "&" and "<" would break an unescaped document; the Cyrillic and the euro sign lie above U+00FF.
    const std::string email = "a&b<c@example.test";
    // Mixes markup characters and both quotes with a two-byte and a three-byte UTF-8 character.
    // The markup must come out as entities and the other bytes unchanged.
    const std::string password = "p<ss&w\xD0\xB4\xE2\x82\xAC'\"";
    UseAccount(email, password);

    ASSERT_TRUE(m_session->SignIn(true));

    // Carries the e-mail but no password, and its signature element stays empty; the sign-in
    // document below holds both parts of the account.
    EXPECT_EQ(m_session->InitDoc(), "<?xml version=\"1.0\"?><init><provider id=\"7\">Telv</provider>"
                                    "<productid>7406</productid><userid>a&amp;b&lt;c@example.test</userid>"
                                    "<signature/></init>");
    EXPECT_EQ(
        m_session->SigninDoc(),
        "<?xml version=\"1.0\"?><signin><user>a&amp;b&lt;c@example.test</user>"
        "<pass>p&lt;ss&amp;w\xD0\xB4\xE2\x82\xAC&apos;&quot;</pass><productid>7406</productid>"
        "<application>Wii Galdric Media Centre</application><appVersion>1.0.9.1</appVersion>"
        "<ClientPCMajorVersion>5</ClientPCMajorVersion><ClientPCMinorVersion>1</ClientPCMinorVersion>"
        "<console><Type>Wii</Type><Name></Name><BIOS></BIOS><BuildNo>0</BuildNo><CountryCode>UK</CountryCode>"
        "<CountryName>United Kingdom</CountryName><Region></Region><DateOnCD></DateOnCD>"
        "<DVDVersion></DVDVersion></console></signin>");
    // The server got the account exactly as stored and took it.
    const std::vector<fakes::DbExchange> seen = m_server.Exchanges();
    // Must be fatal, because the lines below index the first exchange.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(LoginText(seen[0], "user"), email);
    EXPECT_EQ(LoginText(seen[0], "pass"), password);
    EXPECT_TRUE(m_session->SignedIn());
    EXPECT_TRUE(m_session->AccountConfirmed());
    EXPECT_EQ(m_host.marks, 1);
    // The order counts: the initialising caption comes before the signing-in one.
    EXPECT_EQ(m_host.progressCaptions, (std::vector<std::string>{ShippedTexts()[TextKey::Initialising],
                                                                 ShippedTexts()[TextKey::SigningIn]}));
}

// The gate decides only whether a request goes out. SignIn returns true and the session counts as
// signed in either way, so the number of exchanges is the only visible difference.
TEST_F(OnlineTest, ProductIdGateDecidesWhetherTheServerIsAsked)
{
    struct Case
    {
        const char* productId;
        bool asked;
    };
    // The gate's own list holds 6660; 6600 is only on the panel's hide list.
    for (const Case& c : {Case{"7406", true}, Case{"6660", true}, Case{"7604", true}, Case{"1234", false},
                          Case{"6600", false}})
    {
        SCOPED_TRACE(c.productId);
        UseAccount(EMAIL, PASSWORD);
        m_app->m_productId = c.productId;
        // The server's record keeps growing through the loop, so each pass counts from its own
        // starting size.
        const size_t before = m_server.Exchanges().size();
        EXPECT_TRUE(m_session->SignIn(true));
        EXPECT_TRUE(m_session->SignedIn());
        EXPECT_EQ(m_server.Exchanges().size() - before, c.asked ? 1u : 0u);
        // Without this the next pass would find the session signed in and ask nothing, whatever
        // its product id. It runs after the count, so a sign-out request cannot disturb it.
        m_session->SignOut();
    }
}

TEST_F(OnlineTest, EmptyEmailFailsBeforeAnyClientIsMade)
{
    // Marks the account as confirmed so that the configuration is not asked for first and the
    // empty e-mail itself is what stops the sign-in.
    m_session->SetAccountConfirmed(true);
    EXPECT_FALSE(m_session->SignIn(true));
    EXPECT_EQ(m_session->Link(), nullptr);
    EXPECT_EQ(m_host.registrations, 0);
    EXPECT_TRUE(m_server.Exchanges().empty());
    EXPECT_TRUE(m_host.messages.empty());
}

TEST_F(OnlineTest, UnconfirmedAccountIsAskedForFirst)
{
    // Makes the account known to the server only; the program gets it from the scripted
    // configuration below.
    m_server.AddAccount(EMAIL, PASSWORD);
    // Plays the user filling in the form: it sets both fields while the configuration is open, and
    // its false lets the sign-in go on with them.
    m_host.configAnswers.push_back(
        [this]
        {
            m_app->m_email = EMAIL;
            m_app->m_password = PASSWORD;
            return false;
        });
    EXPECT_TRUE(m_session->SignIn(true));
    // The recorded flag is false for this first request for an account; after a rejection by the
    // server it is true.
    EXPECT_EQ(m_host.configRuns, std::vector<bool>{false});
    EXPECT_TRUE(m_session->AccountConfirmed());
    EXPECT_TRUE(m_session->SignedIn());
}

// Every result code of the server: the message, whether the configuration opens, and the outcome.
TEST_F(OnlineTest, EachResultCodeTakesItsBranch)
{
    struct Case
    {
        int32_t code;
        std::optional<std::string> description;
        std::string message;
        bool configOpens;
    };
    const CTextTable& t = ShippedTexts();
    // Codes 1, 1002 and 1006 come without a description and show a text from the table. 1007 and
    // 4242 show the description the server sent.
    const Case cases[] = {
        {1, std::nullopt, t[TextKey::ServerUnavailable], true},
        {1002, std::nullopt, t[TextKey::PasswordFailure], true},
        {1006, std::nullopt, t[TextKey::SessionFailure], true},
        {1007, "Your account is locked", "Your account is locked", true},
        {4242, "Something else went wrong", "Something else went wrong", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // A fresh host and session for each pass, so messages and configuration runs of the
        // previous code are not counted again. The server is kept.
        m_host = ScriptedSignInHost();
        m_session = std::make_unique<COnlineSession>(m_host, *m_app);
        UseAccount(EMAIL, PASSWORD);
        // Queues a single failure, so the request made after the configuration is the one that
        // succeeds.
        m_server.FailNext(DbRequest::SignIn, c.code, c.description);
        // The user confirms the configuration; the retry then succeeds.
        m_host.configAnswers.push_back([] { return false; });
        EXPECT_TRUE(m_session->SignIn(true));
        EXPECT_EQ(m_host.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(m_host.configRuns, std::vector<bool>{true});
        EXPECT_EQ(m_host.toggles, 0);
        EXPECT_TRUE(m_session->SignedIn());
        // The retry stored the account it signed in with.
        EXPECT_EQ(m_app->GetProfileString(PROFILE_SECTION, "EMail"), EMAIL);
        EXPECT_EQ(m_app->ReadStoredPassword(), PASSWORD);
        m_session->SignOut();
    }
}

// Cancelling must end the attempt at once: one request in all, no retry, and no client link left
// behind.
TEST_F(OnlineTest, RejectedAccountWithCancelledConfigurationFails)
{
    UseAccount(EMAIL, PASSWORD);
    m_server.FailNext(DbRequest::SignIn, 1002, std::nullopt);
    m_host.configAnswers.push_back([] { return true; });
    EXPECT_FALSE(m_session->SignIn(true));
    EXPECT_FALSE(m_session->SignedIn());
    EXPECT_EQ(m_session->Link(), nullptr);
    EXPECT_EQ(RequestKinds(), std::vector<DbRequest>{DbRequest::SignIn});
}

// Two rejections meet two answers: the first is confirmed and leads to a retry, the second is
// cancelled. SignIn must return the outcome of the retry, not the fact that one was made.
TEST_F(OnlineTest, FailedRetryIsNoSuccess)
{
    UseAccount(EMAIL, PASSWORD);
    m_server.FailNext(DbRequest::SignIn, 1002, std::nullopt);
    m_server.FailNext(DbRequest::SignIn, 1002, std::nullopt);
    m_host.configAnswers.push_back([] { return false; });
    m_host.configAnswers.push_back([] { return true; });
    EXPECT_FALSE(m_session->SignIn(true));
    EXPECT_FALSE(m_session->SignedIn());
    EXPECT_EQ(m_host.configRuns.size(), 2u);
}

TEST_F(OnlineTest, UpdateFailureOpensThePanelAgainOnlyOnce)
{
    UseAccount(EMAIL, PASSWORD);
    // The toggle opens the panel, which signs in again.
    m_host.onToggle = [this] { m_session->SignIn(true); };
    // Queues three failures although two requests are expected. If the inner sign-in opened the
    // panel again, the third would be used up and the counts below would be too high.
    for (int i = 0; i < 3; ++i)
        m_server.FailNext(DbRequest::SignIn, 1013, std::nullopt);

    EXPECT_FALSE(m_session->SignIn(true));
    EXPECT_EQ(m_host.toggles, 1);
    // The outer and the inner attempt each show the message once.
    EXPECT_EQ(m_host.messages, std::vector<std::string>(2, ShippedTexts()[TextKey::UserDetailsUpdateFailed]));
    EXPECT_TRUE(m_host.configRuns.empty());
    EXPECT_EQ(RequestKinds(), std::vector<DbRequest>(2, DbRequest::SignIn));
    EXPECT_TRUE(m_session->RetryTookOver());
}

TEST_F(OnlineTest, UpdateFailureThenSuccessSignsIn)
{
    UseAccount(EMAIL, PASSWORD);
    m_host.onToggle = [this] { m_session->SignIn(true); };
    m_server.FailNext(DbRequest::SignIn, 1013, std::nullopt);
    // The outer call's own request failed; its true comes from the sign-in that ran inside the
    // toggle.
    EXPECT_TRUE(m_session->SignIn(true));
    EXPECT_TRUE(m_session->RetryTookOver());
    EXPECT_TRUE(m_session->SignedIn());
    EXPECT_EQ(m_host.toggles, 1);
}

TEST_F(OnlineTest, UnreachableServerFailsWithoutTheConfiguration)
{
    UseAccount(EMAIL, PASSWORD);
    // A port nobody listens on any more.
    std::string address;
    {
        // The port is read while this server is alive. Its end at the closing brace frees the
        // port, so the later connection finds no listener.
        fakes::OnlineDbServer gone;
        address = "http://127.0.0.1:" + std::to_string(gone.Port());
    }
    // Has to be stored before SignIn, so that the attempt goes to the dead port and not to the
    // fixture's server.
    m_app->WriteProfileString(PROFILE_SECTION, "ServerAddress", address);
    EXPECT_FALSE(m_session->SignIn(true));
    EXPECT_EQ(m_host.messages, std::vector<std::string>{ShippedTexts()[TextKey::FailedInternetConnection]});
    // A failed connection shows its message but, unlike a rejected account, does not open the
    // configuration.
    EXPECT_TRUE(m_host.configRuns.empty());
    EXPECT_EQ(m_host.toggles, 0);
    EXPECT_FALSE(m_session->SignedIn());
}

// SignOut returns true only when there was a session to end. Before the sign-in and after the
// first sign-out it returns false and sends no request.
TEST_F(OnlineTest, SignOutEndsTheSessionOnce)
{
    EXPECT_FALSE(m_session->SignOut());
    EXPECT_TRUE(m_server.Exchanges().empty());

    UseAccount(EMAIL, PASSWORD);
    ASSERT_TRUE(m_session->SignIn(true));
    EXPECT_TRUE(m_session->SignOut());
    EXPECT_FALSE(m_session->SignedIn());
    EXPECT_EQ(m_session->Link(), nullptr);
    EXPECT_EQ(RequestKinds(), (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::SignOut}));
    const std::vector<fakes::DbExchange> seen = m_server.Exchanges();
    // The last exchange is the sign-out, and its session id must no longer be open on the server.
    EXPECT_FALSE(m_server.IsSessionOpen(seen.back().sessionId));
    EXPECT_FALSE(m_session->SignOut());
    EXPECT_EQ(m_server.Exchanges().size(), 2u);
}

TEST_F(OnlineTest, AlreadySignedInAsksNothing)
{
    UseAccount(EMAIL, PASSWORD);
    ASSERT_TRUE(m_session->SignIn(true));
    EXPECT_TRUE(m_session->SignIn(true));
    // The second SignIn returns true from the existing session, so only the first one reached the
    // server.
    EXPECT_EQ(m_server.Exchanges().size(), 1u);
}

class UnregisteredOnlineTest : public OnlineTest
{
protected:
    // Set in the constructor because gtest creates the fixture before it calls SetUp, so the flag
    // is already false by then.
    UnregisteredOnlineTest() { m_register = false; }
};

// Covers both outcomes of starting the registration. SignIn fails and the program is asked to exit
// once in either case; the message appears only when the registration could not be started.
TEST_F(UnregisteredOnlineTest, MissingClientLibraryIsRegisteredAndTheProgramEnds)
{
    for (bool started : {true, false})
    {
        SCOPED_TRACE(started);
        // Resets the counters, so one registration and one exit are expected in each pass.
        m_host = ScriptedSignInHost();
        m_host.registrationStarts = started;
        m_session = std::make_unique<COnlineSession>(m_host, *m_app);
        UseAccount(EMAIL, PASSWORD);
        EXPECT_FALSE(m_session->SignIn(true));
        EXPECT_EQ(m_host.registrations, 1);
        EXPECT_EQ(m_host.exits, 1);
        EXPECT_EQ(m_host.messages,
                  started ? std::vector<std::string>{}
                          : std::vector<std::string>{ShippedTexts()[TextKey::ClientObjectNotRegistered]});
    }
    // Checked after both passes: without the client library no request leaves the program.
    EXPECT_TRUE(m_server.Exchanges().empty());
}

} // namespace
