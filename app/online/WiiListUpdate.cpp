/*
 * Checks over a link whether the server offers a newer game list than the stored one, and fetches
 * it if so. The link is initialised, the user signed in and the content synchronised, in that
 * order, and the XML reply then yields the newest client release, the list's id and its date. A
 * failure up to that point ends the check as failed. After it, either the local list is to be
 * reloaded or the new one is downloaded, and both count as a good end.
 */
#include "app/online/WiiListUpdate.h"

#include <charconv>
#include <vector>

#include "GdrDbClientApp/client/LinkClasses.h"
#include "platform/text/Text.h"
#include "platform/xml/Document.h"

namespace
{

// Succeeds only if all of the given characters form the number: "1:" parses as 1 but stops one
// character early and is refused. There is no bounds check, so the caller must make sure that the
// range lies within the text.
std::optional<int> Field(std::string_view text, size_t from, size_t length)
{
    int value = 0;
    const char* begin = text.data() + from;
    const auto [end, error] = std::from_chars(begin, begin + length, value);
    if (error != std::errc() || end != begin + length)
        return std::nullopt;
    return value;
}

bool AllDigits(std::string_view text)
{
    // Without this test an empty text would pass, as the loop would find nothing wrong.
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

std::optional<std::time_t> ParseDateTimeText(std::string_view text)
{
    // The fixed length makes every offset below valid; the last field covers characters 17 and 18.
    // The separators between the fields are not looked at.
    if (text.size() != 19)
        return std::nullopt;
    const auto year = Field(text, 0, 4), month = Field(text, 5, 2), day = Field(text, 8, 2);
    const auto hour = Field(text, 11, 2), minute = Field(text, 14, 2), second = Field(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so year 2000 is stored as 100 and month 1
    // as 0.
    local.tm_year = *year - 1900;
    local.tm_mon = *month - 1;
    local.tm_mday = *day;
    local.tm_hour = *hour;
    local.tm_min = *minute;
    local.tm_sec = *second;
    local.tm_isdst = -1; // the system decides
    const std::time_t time = std::mktime(&local);
    // This is the value by which mktime reports a failure.
    if (time == static_cast<std::time_t>(-1))
        return std::nullopt;
    return time;
}

bool IsDateTextNewer(std::string_view stored, std::string_view offered)
{
    // With no stored date, or one of another length, any offer counts as newer, even one that
    // cannot be read. This is what starts the first download.
    if (stored.size() != 19)
        return true;
    const std::optional<std::time_t> before = ParseDateTimeText(stored);
    const std::optional<std::time_t> after = ParseDateTimeText(offered);
    // A date that cannot be read is never newer: the list in use stays.
    if (!before || !after)
        return false;
    // Equal times give 0.0 and are not newer; an offer one second later gives 1.0 and is.
    return std::difftime(*after, *before) >= 1.0;
}

std::string NewestReleaseInReply(const platform::xml::Document& reply, std::string_view productId)
{
    // The id becomes part of a quoted XPath string below, which a quote character in it would
    // break.
    if (!AllDigits(productId))
        return {};
    const std::vector<platform::xml::Node> versions = reply.SelectNodes(
        "/response/rom[name = '" + std::string(CLIENT_ROM_PREFIX) + std::string(productId) + "']/version");
    if (versions.empty())
        return {};
    // The last version listed is taken as the newest; the numbers themselves are not compared.
    std::string text = versions.back().Text();
    if (!AllDigits(text))
        return {};
    return text;
}

WiiListCheck CheckWiiGameList(ILink5& link, const std::string& initDoc, const std::string& signinDoc,
                              const std::string& serverUrl, const std::string& storedDate,
                              const std::string& productId, const std::function<void(int percent)>& step)
{
    WiiListCheck check;
    // Returns the check with whatever was already found in it. The separate failed flag is needed
    // because a call can succeed as such and still report a nonzero result: code is then a success
    // value.
    auto fail = [&](platform::com::HRESULT hr)
    {
        check.code = hr;
        check.failed = true;
        return check;
    };
    int32_t result = 0;
    std::string comment;

    link.SetTimeouts(ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS);
    platform::com::HRESULT hr = link.Initialize(&initDoc, &result, &comment);
    if (platform::com::FAILED(hr) || result != 0)
        return fail(hr);
    step(20);

    link.SetTimeouts(ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS);
    hr = link.SigninUser(&signinDoc, &serverUrl, &result, &comment);
    if (platform::com::FAILED(hr) || result != 0)
        return fail(hr);
    step(40);

    link.SetTimeouts(ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS);
    const std::string search(ROM_SEARCH_DOCUMENT);
    std::string content;
    hr = link.SynchronizeDbContent(&search, &result, &comment, &content);
    // Reported before the result is tested, so progress reaches 60 even when this call fails.
    step(60);
    if (platform::com::FAILED(hr) || result != 0)
        return fail(hr);

    platform::xml::Document reply;
    if (!reply.LoadXml(content))
        return fail(0);
    // Done before the list is looked up, so the release is still returned if a later step fails.
    check.newestRelease = NewestReleaseInReply(reply, productId);
    const platform::xml::Node idNode =
        reply.SelectSingleNode("/response/rom[name = '" + std::string(WII_LIST_ROM_NAME) + "']/@id");
    if (!idNode)
        return fail(0);
    check.romId = idNode.Text();
    // The last entry of that id gives the date.
    platform::xml::Node chosen;
    // There is no break, so a later match replaces an earlier one: with ids A1, B2 and a1 and the
    // wanted id A1, the third entry is chosen.
    for (const platform::xml::Node& rom : reply.SelectNodes("response/rom"))
    {
        const platform::xml::Node id = rom.SelectSingleNode("@id");
        if (id && platform::text::EqualsNoCase(id.Text(), check.romId))
            chosen = rom;
    }
    step(80);
    if (!chosen)
        return fail(0);
    const platform::xml::Node date = chosen.SelectSingleNode("date");
    if (!date)
        return fail(0);
    check.romDate = date.Text();

    if (!IsDateTextNewer(storedDate, check.romDate))
    {
        check.reloadLocal = true;
        step(100);
        return check;
    }
    // A failed download ends only the download: the list in use stays and the run still ends well.
    int32_t romNumber = 0;
    // A view into check.romId, which must not change while it is in use. The id "37" gives the
    // number 37.
    const std::string_view digits = check.romId;
    std::from_chars(digits.data(), digits.data() + digits.size(), romNumber);
    std::vector<uint8_t> bytes;
    link.SetTimeouts(ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS, ROM_TIMEOUT_SECONDS);
    hr = link.GetRom(nullptr, romNumber, &result, &comment, &bytes);
    // The bytes are taken over unchanged, and only when both the call and its result are good.
    // Otherwise download is not assigned and failed stays unset.
    if (platform::com::SUCCEEDED(hr) && result == 0)
        check.download = std::string(bytes.begin(), bytes.end());
    step(100);
    return check;
}
