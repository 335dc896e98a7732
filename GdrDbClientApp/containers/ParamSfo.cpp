/*
 * Loads a PARAM.SFO file into memory whole and answers lookups by key. Load reads the bytes,
 * checks the magic and calls CheckTables, which tests each index record against the file size and
 * stores offsets from the file start in m_entries. GetValue searches m_entries alone and relies on
 * those tests to stay inside the buffer. An object takes one file: once a buffer has been
 * allocated, a further Load returns false, even if the first one failed.
 */
#include "GdrDbClientApp/containers/ParamSfo.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Files.h"

namespace
{

constexpr uint8_t MAGIC[4] = {0x00, 0x50, 0x53, 0x46};
constexpr uint32_t HEADER_SIZE = 20;
constexpr uint32_t ENTRY_SIZE = 16;
// A save's PARAM.SFO is a few kilobytes; anything far larger is not one.
constexpr uint64_t MAX_FILE = 16u << 20;

uint32_t Le32(const uint8_t* p)
{
    // Built from single bytes, so neither alignment nor the machine's byte order matters: 10 02 00
    // 00 gives 0x210.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(const uint8_t* s, size_t n)
{
    size_t i = 0;
    while (i < n)
    {
        const uint8_t c = s[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
            extra = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, cp = c & 0x07;
        else
            return false;
        // The whole sequence must fit in the text: a two-byte lead at the last position has i + 1
        // == n and is refused.
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point for each number of continuation bytes; anything lower had a shorter
        // form. C0 80 decodes to 0, below 0x80, and is refused.
        static constexpr uint32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

bool CParamSfo::Load(const std::filesystem::path& path)
{
    if (m_buffer)
        return false;
    // A named pipe would hold the open until something wrote to it: only a regular file is read.
    std::error_code ec;
    uint64_t size = 0;
    platform::fs::UniqueFd file = platform::fs::OpenRegularFile(path, ec, &size);
    if (!file.Valid())
        return false;
    const int fd = file.Release();
    bool ok = size <= MAX_FILE;
    if (ok)
    {
        // The limit above keeps the size within 32 bits. An empty file gets a one-byte buffer and
        // then fails the magic test, as 0 is less than 4.
        m_size = static_cast<uint32_t>(size);
        m_buffer.reset(new (std::nothrow) uint8_t[m_size ? m_size : 1]);
        ok = m_buffer != nullptr;
    }
    // read may return fewer bytes than asked for, so each pass goes on from m_read. An end of file
    // before m_size bytes counts as a failure.
    while (ok && m_read < m_size)
    {
        const ssize_t n = ::read(fd, m_buffer.get() + m_read, m_size - m_read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            m_read += static_cast<uint32_t>(n);
    }
    ::close(fd);
    if (!ok)
        return false;
    m_header = m_buffer.get();
    if (m_size < sizeof MAGIC || std::memcmp(m_header, MAGIC, sizeof MAGIC) != 0)
        return false;
    return CheckTables();
}

// Everything the index names must lie inside the file, so no lookup ever reads past it.
bool CParamSfo::CheckTables()
{
    if (m_size < HEADER_SIZE)
        return false;
    const uint64_t keyTable = Le32(m_header + 8);
    const uint64_t dataTable = Le32(m_header + 12);
    const uint64_t count = Le32(m_header + 16);
    // The sums are 64-bit, so a huge count cannot wrap round and pass. Three records end at 20 + 3
    // * 16 = 68, so that file needs at least 68 bytes.
    if (HEADER_SIZE + count * ENTRY_SIZE > m_size || keyTable > m_size || dataTable > m_size)
        return false;
    m_index = m_header + HEADER_SIZE;
    m_keys = m_header + keyTable;
    m_data = m_header + dataTable;
    m_entries.clear();
    for (uint64_t i = 0; i < count; ++i)
    {
        // Fields used from a record: key offset at byte 0, format at 3, value length at 4, value
        // offset at 12. The two offsets count from their own tables.
        const uint8_t* e = m_index + i * ENTRY_SIZE;
        const uint64_t key = keyTable + Le16(e);
        const uint64_t length = Le32(e + 4);
        const uint64_t data = dataTable + Le32(e + 12);
        // The order matters: key and data are compared with m_size before it is reduced by them,
        // so neither difference drops below zero. An empty value may start exactly at the file's
        // end.
        if (key >= m_size || !std::memchr(m_header + key, 0, m_size - key) || data > m_size ||
            length > m_size - data)
        {
            m_entries.clear(); // a file that fails to load answers no key
            return false;
        }
        m_entries.push_back(
            {static_cast<uint32_t>(key), e[3], static_cast<uint32_t>(length), static_cast<uint32_t>(data)});
    }
    return true;
}

int32_t CParamSfo::GetValue(const char* key, Value& value) const
{
    value = std::monostate{};
    if (!key)
        return NOT_FOUND;
    for (const Entry& e : m_entries)
    {
        if (std::strcmp(reinterpret_cast<const char*>(m_header + e.keyOffset), key) != 0)
            continue;
        const uint8_t* data = m_header + e.dataOffset;
        switch (e.format)
        {
        case 2:
        {
            // Length 0 is bad text, but length 1 holding just a NUL is a valid empty string.
            if (e.length == 0)
                return BAD_TEXT;
            // The text ends at the first NUL, or at the full length when there is none: length 8
            // with "Save" and four NULs gives 4 characters.
            const void* nul = std::memchr(data, 0, e.length);
            const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : e.length;
            if (!IsValidUtf8(data, n))
                return BAD_TEXT;
            value = std::string(reinterpret_cast<const char*>(data), n);
            return FOUND;
        }
        case 4:
            // Other lengths still return FOUND but leave value empty, so a caller must check which
            // alternative it holds.
            if (e.length >= 4 && e.length <= 7)
                value = Le32(data);
            return FOUND;
        default:
            value = std::vector<uint8_t>(data, data + e.length);
            return FOUND;
        }
    }
    return NOT_FOUND;
}
