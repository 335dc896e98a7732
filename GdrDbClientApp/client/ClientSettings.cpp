/*
 * Reads the client's settings from the default profile store on each call and falls back to the
 * defaults for unusable values. Nothing is cached here, so two calls in one operation can see
 * different values.
 */
#include "GdrDbClientApp/client/ClientSettings.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/settings/Store.h"

namespace client_settings
{

namespace
{

std::string ReadString(std::string_view name, std::string_view defaultValue)
{
    return platform::settings::Store::Default().GetProfileString(CLIENT_SECTION, name, defaultValue);
}

} // namespace

std::string RawAddressPrefix()
{
    return ReadString(RAW_ADDRESS_PREFIX, RAW_ADDRESS_PREFIX_DEFAULT);
}

std::string DefaultDatabaseHost(std::string_view providerId)
{
    if (providerId == "7")
        return ReadString(DEFAULT_HOST_PROVIDER7, DEFAULT_HOST_PROVIDER7_DEFAULT);
    return ReadString(DEFAULT_HOST, DEFAULT_HOST_DEFAULT);
}

RomKeyBytes RomKey()
{
    RomKeyBytes key = ROM_KEY_DEFAULT;
    const std::optional<std::vector<uint8_t>> stored =
        platform::settings::Store::Default().GetProfileBinary(CLIENT_SECTION, ROM_KEY);
    // Copied only at the exact length; a shorter or longer value is ignored whole.
    if (stored && stored->size() == key.size())
        std::copy(stored->begin(), stored->end(), key.begin());
    return key;
}

uint16_t Link1Port()
{
    const int port =
        platform::settings::Store::Default().GetProfileInt(CLIENT_SECTION, LINK1_PORT, LINK1_PORT_DEFAULT);
    // The range is tested before the narrowing cast: 0 and 70000 both give the default 80.
    return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : LINK1_PORT_DEFAULT;
}

} // namespace client_settings

bool IsRawAddressHost(std::string_view host)
{
    const std::string prefix = client_settings::RawAddressPrefix();
    // Every string starts with an empty one, so without the first test an empty setting would
    // match all hosts.
    return !prefix.empty() && host.starts_with(prefix);
}
