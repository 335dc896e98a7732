/*
 * Converts between the info document's attribute texts and program values, and builds its file
 * elements. AddFileEntry formats the creation time through FormatFileDate and appends one element;
 * ParseFileDate and ParseUnsigned32 turn such texts back into values. Dates are whole seconds, and
 * the parsers write their output only on success.
 */
#include "GdrDbClientApp/containers/InfoDocument.h"

#include <cstdio>

namespace containers
{

namespace
{

// The calendar range of the 64-bit file times the format's dates came from.
constexpr int MIN_YEAR = 1601;
constexpr int MAX_YEAR = 30827;

} // namespace

bool FormatFileDate(files::FileTime time, std::string& text)
{
    using namespace std::chrono;
    // Flooring to seconds and then to days keeps the remainder within 0 to 86399 before 1970 too:
    // one second before the epoch gives 1969-12-31T23:59:59.
    const auto secs = floor<seconds>(time);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    if (!ymd.ok() || y < MIN_YEAR || y > MAX_YEAR)
        return false;
    const hh_mm_ss<seconds> hms{secs - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    text = buf;
    return true;
}

bool ParseFileDate(std::string_view text, files::FileTime& time)
{
    using namespace std::chrono;
    // Fields that sscanf does not reach stay 0: "2010-05-03" gives midnight, while "2010-05"
    // leaves day 0 and is refused below.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const std::string copy(text);
    std::sscanf(copy.c_str(), "%04d-%02d-%02dT%02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s);
    if (y < MIN_YEAR || y > MAX_YEAR || mo < 1 || mo > 12 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 59)
        return false;
    // A day below 1 becomes 0, because a negative one would turn into a large unsigned number.
    // ok() refuses day 0 and days the month lacks, such as 30 February.
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d < 1 ? 0 : d)}};
    if (!ymd.ok())
        return false;
    time = files::FileTime(duration_cast<files::FileTime::duration>(sys_days{ymd}.time_since_epoch() +
                                                                    hours{h} + minutes{mi} + seconds{s}));
    return true;
}

void AddFileEntry(platform::xml::Document& document, platform::xml::Node files, std::string_view name,
                  const std::optional<files::FileTime>& created, uint32_t size, uint32_t rscid)
{
    platform::xml::Node file = files.AppendChild(document.CreateElement("file"));
    file.SetAttribute("name", name);
    // Stays empty for a missing or out-of-range time; the date attribute is written all the same.
    std::string date;
    if (created)
        FormatFileDate(*created, date);
    file.SetAttribute("date", date);
    file.SetAttribute("size", std::to_string(size));
    file.SetAttribute("rscid", std::to_string(rscid));
}

bool ParseUnsigned32(std::string_view text, uint32_t& value)
{
    // 4294967295 has ten digits, so v cannot overflow 64 bits; 4294967296 passes here and fails
    // the range check below. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace containers
