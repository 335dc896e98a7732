#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "GdrDbClientApp/containers/ContainerFormat.h"

// What sets the three container classes apart: tag, extension, keys, pictures and info defaults.
struct PictureRule
{
    std::string_view fileName; // compared ignoring case
    uint32_t plainId;          // brand flag 0
    uint32_t brandId;          // brand flag set
};

struct ContainerProfile
{
    std::string_view className; // "PSP", "PS3", "WII"
    std::string_view tag;       // "QDP01"
    std::string_view extension; // ".QDP"
    std::string_view dataKeySetting;
    std::string_view dataKeyDefault; // GUID text
    std::string_view infoKeySetting;
    std::string_view infoKeyDefault;
    std::span<const PictureRule> pictures;
    std::string_view defaultTitle;
    std::string_view defaultName;
    std::string_view titleKey; // PARAM.SFO keys
    std::string_view nameKey;
    std::string_view descriptionKey;
};

extern const ContainerProfile PSP_PROFILE;
extern const ContainerProfile PS3_PROFILE;
extern const ContainerProfile WII_PROFILE;

namespace containers
{

// The settings section that holds the keys.
inline constexpr std::string_view KEY_SECTION = "SaveContainers";

// The 16 bytes of a GUID in its in-memory layout: the first group as a little-endian 32-bit number, the
// next two as little-endian 16-bit numbers, then the last eight bytes as written. False for other text.
bool KeyFromGuidText(std::string_view text, Key& key);

// The class's keys from the settings, or the built-in defaults when no valid key is set there.
Key DataKey(const ContainerProfile& profile);
Key InfoKey(const ContainerProfile& profile);

} // namespace containers
