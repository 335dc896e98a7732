/*
 * BuildSfo packs entries in the order given and without checking them, so duplicate keys and odd
 * lengths reach the file as written; numbers are little-endian. Tests then damage single fields
 * with Put32.
 */
#pragma once

// Hand-built PARAM.SFO files for tests.
#include <cstdint>
#include <string>
#include <vector>

namespace kit
{

// The data is stored as it is, so a text must bring its own terminator, which Text adds.
struct SfoEntry
{
    std::string key;
    uint8_t format; // high byte of the format field
    std::string data;
};

// Overwrites four bytes, lowest first; the string must already reach that far.
inline void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// A PSF file laid out as the consoles write it: header, index, key table, data table.
inline std::string BuildSfo(const std::vector<SfoEntry>& entries)
{
    std::string keys, data, index(16 * entries.size(), '\0');
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        index[16 * i] = static_cast<char>(keys.size());
        index[16 * i + 1] = static_cast<char>(keys.size() >> 8);
        index[16 * i + 2] = 4;
        index[16 * i + 3] = static_cast<char>(e.format);
        Put32(index, 16 * i + 4, static_cast<uint32_t>(e.data.size()));
        // The reserved length equals the used one, so values follow each other without gaps.
        Put32(index, 16 * i + 8, static_cast<uint32_t>(e.data.size()));
        Put32(index, 16 * i + 12, static_cast<uint32_t>(data.size()));
        keys += e.key;
        keys += '\0';
        data += e.data;
    }
    std::string header(20, '\0');
    header[1] = 'P';
    header[2] = 'S';
    header[3] = 'F';
    header[4] = 1;
    Put32(header, 8, static_cast<uint32_t>(20 + index.size()));
    Put32(header, 12, static_cast<uint32_t>(20 + index.size() + keys.size()));
    Put32(header, 16, static_cast<uint32_t>(entries.size()));
    return header + index + keys + data;
}

inline std::string Text(const char* s)
{
    return std::string(s) + '\0';
}

} // namespace kit
