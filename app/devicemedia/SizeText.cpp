/*
 * Writes a byte count as text, choosing the unit first and then working out tenths in whole
 * numbers.
 */
#include "app/devicemedia/SizeText.h"

#include <array>

std::string ReadableSize(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    constexpr std::array<const char*, 4> UNITS = {"KB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    std::uint64_t size = 1024;
    while (unit + 1 < UNITS.size() && bytes / size >= 1024)
    {
        ++unit;
        size *= 1024;
    }
    // Tenths of the unit, rounded half up without overflow.
    std::uint64_t tenths = bytes / size * 10 + (bytes % size * 10 + size / 2) / size;
    // 1048575 bytes come to 10240 tenths of a KB, so they move up to "1.0 MB"; TB has no next unit
    // and keeps growing.
    if (tenths >= 10240 && unit + 1 < UNITS.size())
    {
        ++unit;
        size *= 1024;
        tenths = bytes / size * 10 + (bytes % size * 10 + size / 2) / size;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[unit];
}
