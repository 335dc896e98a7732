/*
 * Builds the state the online tests share: the language texts, a private configuration folder, an
 * application object and a sign-in session pointed at the fake database. SetUp redirects
 * XDG_CONFIG_HOME first, so the profile values written afterwards belong to the test and not to
 * the person running it. TearDown destroys session and application, checks what the fakes
 * recorded, and only then restores the variable. StoreConfirmedAccount writes an account into a
 * profile, while UseAccount sets it on the live objects.
 */
#include "tests/app/online/OnlineFixture.h"

#include <stdexcept>

#include "app/online/OnlineConstants.h"
#include "platform/xml/Document.h"

const CTextTable& ShippedTexts()
{
    // Loaded on the first call and shared by later ones. If the lambda throws, the static stays
    // uninitialised and the next call tries again.
    static const CTextTable texts = []
    {
        platform::xml::Document doc;
        if (!doc.Load(std::filesystem::path(GALDRIC_SOURCE_DIR) / "data" / "Language.xml"))
            throw std::runtime_error("the shipped language file does not load");
        CTextTable table;
        const platform::xml::Node english = doc.SelectSingleNode("/Languages/Language[@id='EN']");
        if (!english || !FillTextTable(english, table))
            throw std::runtime_error("the shipped language file lacks a text");
        return table;
    }();
    return texts;
}

void OnlineTest::SetUp()
{
    // Copied before setenv, which may invalidate the pointer from getenv. An unset variable leaves
    // the optional empty, so TearDown removes it instead of setting an empty value.
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
        m_oldConfig = old;
    setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    if (m_register)
        RegisterClientLibrary();
    m_app = std::make_unique<CMainApp>();
    m_app->SetRegistryKey("Galdric");
    m_app->m_productId = "7406";
    m_app->WriteProfileString(PROFILE_SECTION, "ServerAddress",
                              "http://127.0.0.1:" + std::to_string(m_server.Port()));
    m_app->WriteProfileString(PROFILE_SECTION, "CountryCode", "UK");
    m_app->WriteProfileString(PROFILE_SECTION, "CountryName", "United Kingdom");
    m_session = std::make_unique<COnlineSession>(m_host, *m_app);
}

void OnlineTest::TearDown()
{
    // The session was built on a reference to the application, so it has to go first.
    m_session.reset();
    m_app.reset();
    EXPECT_EQ(m_server.ShapeErrors(), std::vector<std::string>());
    EXPECT_EQ(m_host.progressOpen, m_host.progressClosed) << "a progress window was left open";
    if (m_oldConfig)
        setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

void StoreConfirmedAccount(platform::settings::Store& profile, fakes::OnlineDbServer& server,
                           const std::string& email, const std::string& password)
{
    server.AddAccount(email, password);
    profile.WriteProfileString(PROFILE_SECTION, "ServerAddress",
                               "http://127.0.0.1:" + std::to_string(server.Port()));
    profile.WriteProfileString(PROFILE_SECTION, "EMail", email);
    profile.WriteProfileString(PROFILE_SECTION, "Password", password);
    profile.WriteProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 1);
    profile.WriteProfileString(PROFILE_SECTION, "LangCode", "EN");
}

void OnlineTest::UseAccount(const std::string& email, const std::string& password)
{
    // The server must know the same pair that the application will send at sign-in.
    m_server.AddAccount(email, password);
    m_app->m_email = email;
    m_app->m_password = password;
    m_session->SetAccountConfirmed(true);
}

std::vector<fakes::DbRequest> OnlineTest::RequestKinds() const
{
    std::vector<fakes::DbRequest> kinds;
    for (const fakes::DbExchange& e : m_server.Exchanges())
        kinds.push_back(e.kind);
    return kinds;
}
