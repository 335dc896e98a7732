#pragma once

#include <ctime>
#include <string>

// A date of the online search: a time and its text, empty until a date is parsed.
class CDateText
{
public:
    CDateText() = default;
    virtual ~CDateText() = default;

    // Reads "month/day/year hour:minute" with "/", "-", ":" or a blank between the date fields and "/",
    // "-" or ":" between the time fields; a missing or non-numeric field keeps its default (24 June 2003,
    // 10:06). A year below 70 gets 2000 added, one from 70 to 1899 gets 1900 added. The time is local, with
    // daylight saving as the system decides. False, with nothing changed, when the fields make no time.
    bool Parse(const std::string& text);

    std::time_t m_time = 0;
    std::string m_text;
};
