#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class ILink5;

namespace platform::xml
{
class Document;
}

// The start-up refresh of the Wii game-id list: the database keeps the list as the ROM entry "wii_ids_uk",
// whose date is compared with the date of the last download.

inline constexpr std::string_view WII_LIST_ROM_NAME = "wii_ids_uk";
inline constexpr std::string_view ROM_SEARCH_DOCUMENT = "<?xml version=\"1.0\"?><search><rom></rom></search>";
inline constexpr int ROM_TIMEOUT_SECONDS = 30;
// The program's own entry among the ROM entries: this prefix and the product id; its "version" child holds
// the newest release.
inline constexpr std::string_view CLIENT_ROM_PREFIX = "client_";

// "YYYY-MM-DDThh:mm:ss" (exactly 19 characters, separators not checked) as a local time; no value for
// another length or a field that is not a number.
std::optional<std::time_t> ParseDateTimeText(std::string_view text);
// Whether the offered date is at least one second after the stored one; always when nothing was stored
// (a stored text that is not 19 characters long).
bool IsDateTextNewer(std::string_view stored, std::string_view offered);

// The newest release the search reply names for the product: the text of the last "version" of an entry named
// "client_" + productId, when it is a decimal number; empty otherwise. A product id that is not all digits
// reads nothing: it comes from a setting and would become part of the query.
std::string NewestReleaseInReply(const platform::xml::Document& reply, std::string_view productId);

// What one run found out: the code the panel is told (0, or the HRESULT of the call that failed), whether it
// ended early (nothing may change then), and a newer list when one was fetched.
struct WiiListCheck
{
    int32_t code = 0;
    bool failed = false;
    std::string romId;
    std::string romDate;
    // The server's list was newer and came: its bytes, to be installed by the window's thread.
    std::optional<std::string> download;
    // The server's list was not newer: the local file is read again.
    bool reloadLocal = false;
    // The newest release of the program, read from the search reply whatever happens to the list; empty when
    // none is named (or the run ended before the reply came).
    std::string newestRelease;
};

// The worker's run over its own client object: Initialize, SigninUser, SynchronizeDbContent and, when the
// server's list is newer than storedDate, GetRom. The reply also gives the newest release of productId.
// `step` gets the progress percentages 0 to 100.
WiiListCheck CheckWiiGameList(ILink5& link, const std::string& initDoc, const std::string& signinDoc,
                              const std::string& serverUrl, const std::string& storedDate,
                              const std::string& productId, const std::function<void(int percent)>& step);
