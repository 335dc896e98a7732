/*
 * Keeps the client tests away from the user's settings and undoes what they change. A global test
 * environment, registered during static initialisation, redirects the configuration folder before
 * the first test; SettingsScope then notes the old value ahead of each write and writes it back
 * when destroyed.
 */
#include "tests/GdrDbClientApp/client/ClientTestSupport.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "GdrDbClientApp/client/ClientSettings.h"
#include "tests/support/TempDir.h"

namespace clienttest
{

namespace
{

// Points the configuration folder of the whole process (and of the class registry and the libraries it
// loads) at a throw-away folder before any test runs.
class ConfigFolder final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::TempDir>();
        setenv("XDG_CONFIG_HOME", (m_dir->Path() / "config").c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> m_dir;
};

// GoogleTest takes ownership of the environment and deletes it, so it must be a plain new.
const auto* const s_configFolder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

} // namespace

platform::settings::Store& Profile()
{
    return platform::settings::Store::Default();
}

using namespace client_settings;

SettingsScope::~SettingsScope()
{
    // Newest first, so a name set twice ends on its first value: a changed to b, then c, is undone
    // as b, then a.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        Profile().WriteProfileString(CLIENT_SECTION, it->first, it->second);
    if (m_keyChanged)
    {
        const std::vector<uint8_t> key =
            m_savedKey ? *m_savedKey : std::vector<uint8_t>(ROM_KEY_DEFAULT.begin(), ROM_KEY_DEFAULT.end());
        Profile().WriteProfileBinary(CLIENT_SECTION, ROM_KEY, key);
    }
}

void SettingsScope::Set(std::string_view name, std::string_view value)
{
    std::string_view defaultValue;
    if (name == RAW_ADDRESS_PREFIX)
        defaultValue = RAW_ADDRESS_PREFIX_DEFAULT;
    else if (name == DEFAULT_HOST)
        defaultValue = DEFAULT_HOST_DEFAULT;
    else if (name == DEFAULT_HOST_PROVIDER7)
        defaultValue = DEFAULT_HOST_PROVIDER7_DEFAULT;
    else if (name == SERVER_URL)
        defaultValue = SERVER_URL_DEFAULT;
    else if (name == LINK1_PORT)
        defaultValue = "80";
    m_saved.emplace_back(std::string(name), Profile().GetProfileString(CLIENT_SECTION, name, defaultValue));
    ASSERT_TRUE(Profile().WriteProfileString(CLIENT_SECTION, name, value));
}

void SettingsScope::SetRomKey(const std::vector<uint8_t>& key)
{
    // Only the first call saves the key; a second would save the test's own.
    if (!m_keyChanged)
        m_savedKey = Profile().GetProfileBinary(CLIENT_SECTION, ROM_KEY);
    // Set even when no key was stored, so that the destructor then writes the default key.
    m_keyChanged = true;
    ASSERT_TRUE(Profile().WriteProfileBinary(CLIENT_SECTION, ROM_KEY, key));
}

} // namespace clienttest
