#pragma once

#include <string_view>

// The client's time-outs of the panel's requests, in seconds.
inline constexpr unsigned SIGN_IN_TIMEOUT_SECONDS = 30;

// The provider the init document names.
inline constexpr std::string_view PROVIDER_ID = "7";
inline constexpr std::string_view PROVIDER_NAME = "Telv";

// Where the user's confirmation of the stored account is kept (section Quillet).
inline constexpr const char* ACCOUNT_CONFIRMED_SETTING = "AccountConfirmed";

// The window message a worker posts to the panel with its result.
inline constexpr int WM_SEARCH_DONE = 0x410;

// Row codes of the result list: the low four bits are the indent, the next four the icon of a row
// without indent.
inline constexpr unsigned ROW_TEXT = 0xF0;
inline constexpr unsigned ROW_GAME = 0x70;
inline constexpr unsigned ROW_SAVE = 0x01;
inline constexpr unsigned ROW_CHEAT = 0x61;
