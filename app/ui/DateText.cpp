/*
 * Turns a loosely written date into a local time and a normalised text of it. Parse cuts the
 * fields off the front of one shrinking view in a fixed order, so each TakeField call starts where
 * the previous one stopped.
 */
#include "app/ui/DateText.h"

#include <optional>
#include <string_view>

#include "platform/text/Text.h"

namespace
{

// Cuts the next field and the one separator after it from the front of text.
int TakeField(std::string_view& text, std::string_view separators, int fallback)
{
    const std::size_t end = text.find_first_of(separators);
    const std::string_view field = text.substr(0, end);
    // With no separator left, end + 1 would wrap to 0 and the next call would read this field
    // again.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::optional<int32_t> value = platform::text::ScanDecimal(field);
    return value ? *value : fallback;
}

} // namespace

bool CDateText::Parse(const std::string& source)
{
    std::string_view text = source;
    const int month = TakeField(text, "/-: ", 6);
    const int day = TakeField(text, "/-: ", 24);
    int year = TakeField(text, "/-: ", 2003);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    const int hour = TakeField(text, "/-:", 10);
    const int minute = TakeField(text, "/-:", 6);

    // 69 becomes 2069, 70 becomes 1970 and 103 becomes 2003.
    if (year < 70)
        year += 2000;
    else if (year < 1900)
        year += 1900;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return false;

    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = 0;
    fields.tm_isdst = -1;
    // mktime moves a day the month lacks into the next one, 2/31/2003 to 3 March, so the text is
    // made from the time, not from the fields.
    const std::time_t time = std::mktime(&fields);
    if (time == static_cast<std::time_t>(-1))
        return false;

    char buffer[32];
    std::tm local{};
    localtime_r(&time, &local);
    std::strftime(buffer, sizeof buffer, "%m/%d/%Y %H:%M:%S", &local);
    m_time = time;
    m_text = buffer;
    return true;
}
