/*
 * Checks ReadableSize against a table of byte counts: units step up by 1024, whole bytes have no
 * decimal, and a value that rounds to 1024.0 moves to the next unit while there is one.
 */
#include "app/devicemedia/SizeText.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace
{

TEST(SizeText, SizesReadInTheLargestUnitWithOneDecimalRoundedToTheNearest)
{
    constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    struct Case
    {
        const char* name;
        std::uint64_t bytes;
        const char* text;
    };
    // 1048524 / 1024 is 1023.949 and stays 1023.9 KB; one byte more is 1023.9502, which would
    // round to 1024.0 and becomes 1.0 MB. 1280 bytes are exactly 1.25 KB, and the half goes up to
    // 1.3, not to the even 1.2.
    const Case cases[] = {
        {"nothing", 0, "0 bytes"},
        {"one byte", 1, "1 byte"},
        {"the last whole bytes", KB - 1, "1023 bytes"},
        {"one KB", KB, "1.0 KB"},
        {"just under a half tenth", KB + 51, "1.0 KB"},
        {"just over a half tenth", KB + 52, "1.1 KB"},
        {"a half tenth exactly rounds up", KB + KB / 4, "1.3 KB"},
        {"the largest that stays in KB", 1048524, "1023.9 KB"},
        {"rounds to 1024.0 KB: one MB", 1048525, "1.0 MB"},
        {"one MB", MB, "1.0 MB"},
        {"one and a half MB", MB + MB / 2, "1.5 MB"},
        {"FAT's largest file", GB * 4 - 1, "4.0 GB"},
        {"four GiB", GB * 4, "4.0 GB"},
        {"just under 4.05 GB", 4348654387, "4.0 GB"},
        {"just over 4.05 GB", 4348654388, "4.1 GB"},
        {"rounds to 1024.0 GB: one TB", TB - 1, "1.0 TB"},
        {"2.5 TB", TB * 5 / 2, "2.5 TB"},
        {"beyond TB stays in TB", TB * 2048, "2048.0 TB"},
        {"the largest size there is", std::numeric_limits<std::uint64_t>::max(), "16777216.0 TB"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadableSize(c.bytes), c.text);
    }
}

} // namespace
