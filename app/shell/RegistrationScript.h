#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The program's application id, which the "RegServer" and "UnregServer" switches write and remove. The
// keys live in a per-user file beside the class registry: one section per key, "@" for its default value.
inline constexpr const char* APP_ID = "{D2977D9C-B5D7-431C-9ACA-58CE057E9FF9}";
inline constexpr const char* APP_ID_NAME = "PS2Fenwick";
inline constexpr const char* APP_ID_EXE = "PS2Fenwick.EXE";

// "$XDG_CONFIG_HOME/Galdric/appid.ini".
std::filesystem::path AppIdRegistryPath();

// Writes (register) or removes (unregister) the two keys under "AppID"; the "AppID" key itself is never
// removed. False when the file could not be read or replaced; it is then left as it was.
bool ApplyRegistrationScript(bool registerServer);

// A value of the file ("@" for a key's default value); nothing when the key or value is absent.
std::optional<std::string> ReadAppIdValue(std::string_view key, std::string_view value);
