/*
 * Overrides a boolean property of GTK's default settings object, reading the old value before the
 * change and writing it back on destruction.
 */
#include "tests/support/ToolkitSettings.h"

#include <glib-object.h>

// The toolkit's headers are not needed for its one call here.
extern "C" GObject* gtk_settings_get_default();

namespace testsupport
{

namespace
{

void Set(const std::string& name, bool value)
{
    g_object_set(gtk_settings_get_default(), name.c_str(), value ? TRUE : FALSE, nullptr);
}

} // namespace

// `m_old` is read through `m_name` because `name` has been moved from; this relies on `m_name`
// being declared first.
ScopedToolkitSetting::ScopedToolkitSetting(std::string name, bool value)
    : m_name(std::move(name)), m_old(Value(m_name))
{
    Set(m_name, value);
}

ScopedToolkitSetting::~ScopedToolkitSetting()
{
    Set(m_name, m_old);
}

bool ScopedToolkitSetting::Value(const std::string& name)
{
    gboolean value = FALSE;
    g_object_get(gtk_settings_get_default(), name.c_str(), &value, nullptr);
    return value != FALSE;
}

} // namespace testsupport
