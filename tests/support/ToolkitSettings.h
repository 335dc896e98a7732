#pragma once

#include <string>

namespace testsupport
{

// Whether a text field's text is selected when it takes the keyboard focus. On by default; a user's desktop
// may turn it off, and a field the program selects itself must not count on it.
inline constexpr const char* ENTRY_SELECT_ON_FOCUS = "gtk-entry-select-on-focus";

// Sets a boolean setting of the toolkit for the display (as the desktop's settings would) for the object's
// lifetime; the value it had before comes back when the object goes, however the test ends.
class ScopedToolkitSetting final
{
public:
    ScopedToolkitSetting(std::string name, bool value);
    ~ScopedToolkitSetting();
    ScopedToolkitSetting(const ScopedToolkitSetting&) = delete;
    ScopedToolkitSetting& operator=(const ScopedToolkitSetting&) = delete;

    // The toolkit's value of the setting now.
    static bool Value(const std::string& name);

private:
    std::string m_name;
    bool m_old;
};

} // namespace testsupport
