#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GdrDbClientApp/client/ProgressSink.h"
#include "platform/settings/Store.h"

namespace clienttest
{

// Writes down every progress call as "Begin n", "Step n", "End".
class RecordingSink final : public CProgressSink
{
public:
    void Begin(uint32_t expectedBytes) override { calls.push_back("Begin " + std::to_string(expectedBytes)); }
    void Step(uint32_t bytesSoFar) override { calls.push_back("Step " + std::to_string(bytesSoFar)); }
    void End() override { calls.push_back("End"); }

    std::vector<std::string> calls;
};

// The profile the client reads in this test process: below a folder of its own, set up before the first
// test, so no test ever reads or writes the user's settings.
platform::settings::Store& Profile();

// Client settings a test changes, put back when it ends: as they were, or to their defaults when they
// were not set (the profile cannot remove a value).
class SettingsScope final
{
public:
    SettingsScope() = default;
    ~SettingsScope();
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

    void Set(std::string_view name, std::string_view value);
    void SetRomKey(const std::vector<uint8_t>& key);

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::optional<std::vector<uint8_t>> m_savedKey;
    bool m_keyChanged = false;
};

} // namespace clienttest
