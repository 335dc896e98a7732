#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Settings of the online database client, in the per-user profile's section CLIENT_SECTION. Each is read
// when it is used, so a changed value takes effect with the next request.
namespace client_settings
{

inline constexpr std::string_view CLIENT_SECTION = "DatabaseClient";

// The server address the main program hands to sign-in; its path ends in one blank, passed on as it is.
inline constexpr std::string_view SERVER_URL = "ServerUrl";
inline constexpr std::string_view SERVER_URL_DEFAULT = "https://db.galdric.invalid/galdric/galdricserv.asp ";

// A server address whose host begins with this text names the database server by a raw address; the
// client then talks to the default database host of its provider instead.
inline constexpr std::string_view RAW_ADDRESS_PREFIX = "RawAddressPrefix";
inline constexpr std::string_view RAW_ADDRESS_PREFIX_DEFAULT = "217";
inline constexpr std::string_view DEFAULT_HOST_PROVIDER7 = "DefaultHostProvider7";
inline constexpr std::string_view DEFAULT_HOST_PROVIDER7_DEFAULT = "telv.db.galdric.invalid";
inline constexpr std::string_view DEFAULT_HOST = "DefaultHost";
inline constexpr std::string_view DEFAULT_HOST_DEFAULT = "db.galdric.invalid";

// The port of the first protocol version's plain-HTTP requests (an https address uses 443).
inline constexpr std::string_view LINK1_PORT = "Link1Port";
inline constexpr uint16_t LINK1_PORT_DEFAULT = 80;

// The AES-128 key of encrypted list (ROM) downloads: a binary value of 16 bytes.
inline constexpr std::string_view ROM_KEY = "RomKey";
using RomKeyBytes = std::array<uint8_t, 16>;
inline constexpr RomKeyBytes ROM_KEY_DEFAULT = {0x5C, 0x3A, 0x91, 0xE0, 0x7B, 0x2D, 0x4F, 0x68,
                                                0xA1, 0xC4, 0xE9, 0x07, 0x3B, 0x8D, 0x2F, 0x51};

std::string RawAddressPrefix();
// The host that serves the provider: DefaultHostProvider7 for provider id "7" exactly, else DefaultHost.
std::string DefaultDatabaseHost(std::string_view providerId);
// The setting when it holds 16 bytes, else the default.
RomKeyBytes RomKey();
// The setting when it is a port number, else the default.
uint16_t Link1Port();

} // namespace client_settings

// True when the host begins with the raw-address prefix; an empty prefix names no host.
bool IsRawAddressHost(std::string_view host);
