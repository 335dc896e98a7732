#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Reader of a console's PARAM.SFO (PSF) file: keys with texts, 32-bit numbers or raw bytes.
class CParamSfo final
{
public:
    // What a key holds: nothing, a text, an unsigned 32-bit number or raw bytes.
    using Value = std::variant<std::monostate, std::string, uint32_t, std::vector<uint8_t>>;

    enum Result : int32_t
    {
        FOUND = 0,
        NOT_FOUND = 2,
        BAD_TEXT = 3,
    };

    // False when the file cannot be read, the reader already holds a file, the magic is wrong, or
    // the header's tables do not lie inside the file (such a file counts as absent).
    bool Load(const std::filesystem::path& path);

    // Exact, case-sensitive key; the first entry of that key counts. value is cleared first.
    int32_t GetValue(const char* key, Value& value) const;

private:
    struct Entry
    {
        uint32_t keyOffset; // from the file start, checked to end with a NUL inside the file
        uint8_t format;
        uint32_t length;
        uint32_t dataOffset; // from the file start, checked: dataOffset + length inside the file
    };

    bool CheckTables();

    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_size = 0;
    uint32_t m_read = 0;
    const uint8_t* m_header = nullptr;
    const uint8_t* m_index = nullptr;
    const uint8_t* m_keys = nullptr;
    const uint8_t* m_data = nullptr;
    std::vector<Entry> m_entries;
};
