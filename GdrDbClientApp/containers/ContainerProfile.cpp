/*
 * Holds the constant data that separates the three save classes and turns their key settings into
 * cipher keys. DataKey and InfoKey each pass a profile's setting name and default text to LoadKey,
 * which reads the setting and has KeyFromGuidText convert it. The profiles are views of string
 * literals and of the picture tables, which last as long as the program.
 */
#include "GdrDbClientApp/containers/ContainerProfile.h"

#include <string>

#include "platform/com/Guid.h"
#include "platform/settings/Store.h"

namespace
{

constexpr PictureRule PSP_PICTURES[] = {
    {"PSP_IMAGE_ICON", 207, 218},
    {"PSP_IMAGE_BGND", 208, 217},
    {"PSP_IMAGE_ANIM", 211, 219}, // no such pictures: the file is left out
};

// Shared by PS3_PROFILE and WII_PROFILE, so a change here affects both.
constexpr PictureRule ICON_PICTURES[] = {
    {"ICON0.PNG", 220, 221},
};

} // namespace

// Filled by position: the order must follow the fields of ContainerProfile. Nearly all neighbours
// are string views, so two swapped values would still compile.
const ContainerProfile PSP_PROFILE = {
    "PSP",
    "QDP01",
    ".QDP",
    "PSPDataKey",
    "{4D5E6F7A-8B9C-4D4E-8F5A-6B7C8D9EAFB4}",
    "PSPInfoKey",
    "{3C4D5E6F-7A8B-4C3D-9E4F-5A6B7C8D9EA3}",
    PSP_PICTURES,
    "PSP_GAME",
    "PSP_SAVE",
    "TITLE",
    "SAVEDATA_TITLE",
    "SAVEDATA_DETAIL",
};

const ContainerProfile PS3_PROFILE = {
    "PS3",
    "QD301",
    ".QD3",
    "PS3DataKey",
    "{2B3C4D5E-6F7A-4B2C-8D3E-4F5A6B7C8D92}",
    "PS3InfoKey",
    "{1A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C81}",
    ICON_PICTURES,
    "PS3_GAME",
    "PS3_SAVE",
    "TITLE",
    "SUB_TITLE",
    "DETAIL",
};

const ContainerProfile WII_PROFILE = {
    "WII",
    "QDW01",
    ".QDW",
    "WIIDataKey",
    "{6F7A8B9C-ADBE-4F6A-8B7C-8D9EAFB0C1D6}",
    "WIIInfoKey",
    "{5E6F7A8B-9CAD-4E5F-9A6B-7C8D9EAFB0C5}",
    ICON_PICTURES,
    "WII_GAME",
    "WII_SAVE",
    "TITLE",
    "SUB_TITLE",
    "DETAIL",
};

namespace containers
{

bool KeyFromGuidText(std::string_view text, Key& key)
{
    const std::optional<platform::com::Guid> g = platform::com::Guid::Parse(text);
    if (!g)
        return false;
    // Shifting gives the lowest byte first whatever the machine's byte order: 0x01020304 becomes
    // 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        key[i] = static_cast<uint8_t>(g->data1 >> (8 * i));
    key[4] = static_cast<uint8_t>(g->data2);
    key[5] = static_cast<uint8_t>(g->data2 >> 8);
    key[6] = static_cast<uint8_t>(g->data3);
    key[7] = static_cast<uint8_t>(g->data3 >> 8);
    for (int i = 0; i < 8; ++i)
        key[8 + i] = g->data4[i];
    return true;
}

namespace
{

Key LoadKey(std::string_view setting, std::string_view defaultText)
{
    Key key{};
    const std::string text =
        platform::settings::Store::Default().GetProfileString(KEY_SECTION, setting, defaultText);
    // KeyFromGuidText writes nothing before its parse succeeds, so a rejected setting leaves no
    // partial bytes under the default.
    if (!KeyFromGuidText(text, key))
        KeyFromGuidText(defaultText, key);
    return key;
}

} // namespace

Key DataKey(const ContainerProfile& profile)
{
    return LoadKey(profile.dataKeySetting, profile.dataKeyDefault);
}

Key InfoKey(const ContainerProfile& profile)
{
    return LoadKey(profile.infoKeySetting, profile.infoKeyDefault);
}

} // namespace containers
