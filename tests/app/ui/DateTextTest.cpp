/*
 * Feeds date texts to CDateText::Parse and reads m_time and m_text straight from the object. Good
 * texts must give the expected local time, with defaults for fields that are absent or unreadable.
 * Refused texts must leave both members alone.
 */
#include "app/ui/DateText.h"

#include <ctime>

#include <gtest/gtest.h>

TEST(DateText, ReadsMonthDayYearHourAndMinute)
{
    struct Case
    {
        const char* name;
        const char* text;
        int year, month, day, hour, minute;
    };
    const Case cases[] = {
        {"slashes, two-digit year before 70", "12/31/99 23:59", 1999, 12, 31, 23, 59},
        {"dashes, single digits, year after 2000", "1-2-05 7:8", 2005, 1, 2, 7, 8},
        {"empty text: every default", "", 2003, 6, 24, 10, 6},
        {"four-digit year, several blanks", "3/4/2010   5:06", 2010, 3, 4, 5, 6},
        {"a field that is no number keeps its default", "x/15/2001 y:30", 2001, 6, 15, 10, 30},
        {"the date alone", "7/8/1988", 1988, 7, 8, 10, 6},
        {"a three-digit year gets 1900", "5/6/150 1:2", 2050, 5, 6, 1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDateText date;
        ASSERT_TRUE(date.Parse(c.text));
        std::tm local{};
        // Broken down in local time, so the expected hours are local hours, not UTC.
        localtime_r(&date.m_time, &local);
        // tm_year counts from 1900 and tm_mon from 0: "5/6/150" compares as 150 + 1900 = 2050 and
        // 4 + 1 = 5.
        EXPECT_EQ(local.tm_year + 1900, c.year);
        EXPECT_EQ(local.tm_mon + 1, c.month);
        EXPECT_EQ(local.tm_mday, c.day);
        EXPECT_EQ(local.tm_hour, c.hour);
        EXPECT_EQ(local.tm_min, c.minute);
        EXPECT_EQ(local.tm_sec, 0);
        EXPECT_FALSE(date.m_text.empty());
    }
}

TEST(DateText, FieldsOutOfRangeChangeNothing)
{
    CDateText date;
    ASSERT_TRUE(date.Parse("1/2/2003 4:05"));
    const std::time_t before = date.m_time;
    const std::string text = date.m_text;
    // One object takes these texts in turn, after a good parse has given it values to lose.
    for (const char* bad :
         {"13/1/2003", "0/1/2003", "1/32/2003", "1/1/2003 24:00", "1/1/2003 10:60", "-1/1/2003"})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(date.Parse(bad));
        EXPECT_EQ(date.m_time, before);
        EXPECT_EQ(date.m_text, text);
    }
}
