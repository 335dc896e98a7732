#pragma once

#include <optional>
#include <string>

namespace testsupport
{

// Sets an environment variable (std::nullopt removes it) for the object's lifetime; the value it had
// before, or its absence, comes back when the object goes, however the test ends.
class ScopedEnv final
{
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    // Holds the variable as it is, for code under test that may change it.
    explicit ScopedEnv(std::string name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value while the object holds the variable.
    void Set(const std::optional<std::string>& value) const;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A port on 127.0.0.1 that was free a moment ago and where nothing listens now.
unsigned short FreeLoopbackPort();

} // namespace testsupport
