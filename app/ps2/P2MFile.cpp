/*
 * Reads and writes group files: four magic bytes, then records, each a 32-bit length and that many
 * bytes, ended by a length of zero. Reading uses absolute offsets: Read walks the lengths to a
 * record, and ReadAtOffset loads it into the object and moves the offset on. Writing goes through
 * WriteRecord, which adds one record and no closing zero. AppendGroupRecords therefore copies the
 * old file up to its closing zero into a new one, writes the records and closes the list again.
 */
#include "app/ps2/P2MFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ps2/ByteOrder.h"
#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"

namespace
{

constexpr char MAGIC[4] = {'P', '2', 'M', 'S'};
constexpr char TAG_V2[4] = {'P', '2', 'V', '2'};
constexpr uint32_t NAME_FIELD = 36;
constexpr uint32_t TAG_OFFSET = 56;

std::optional<uint64_t> FileSize(int fd)
{
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// Reads exactly `length` bytes at `offset`; false on an error or the end of the file.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0)
    {
        // pread may return fewer bytes than asked, so the loop goes on until all are there. An
        // interrupted call is repeated, and 0, the end of the file, counts as failure.
        const ssize_t got = pread(fd, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

std::optional<uint32_t> Read32At(int fd, uint64_t offset)
{
    uint8_t b[4];
    if (!ReadAt(fd, offset, b, 4))
        return std::nullopt;
    return ps2bytes::Get32(b);
}

bool HasMagic(int fd)
{
    char magic[4];
    return ReadAt(fd, 0, magic, 4) && std::memcmp(magic, MAGIC, 4) == 0;
}

// The offset of the closing zero of a valid group file.
std::optional<uint64_t> FindClosingZero(int fd)
{
    const auto size = FileSize(fd);
    if (!size || !HasMagic(fd))
        return std::nullopt;
    // Offset 4 holds the first length field. A first record of length 100 puts the next field at
    // 108, so the file must then have at least 112 bytes. Neither the contents of records nor
    // bytes after the closing zero are looked at.
    uint64_t pos = 4;
    for (;;)
    {
        const auto length = Read32At(fd, pos);
        if (!length)
            return std::nullopt;
        if (*length == 0)
            return pos;
        // The body and the next length field must both lie inside the file.
        if (pos + 4 + *length + 4 > *size)
            return std::nullopt;
        pos += 4 + uint64_t{*length};
    }
}

std::string_view Bytes(const void* p, size_t n)
{
    return std::string_view(static_cast<const char*>(p), n);
}

} // namespace

CP2MFile::CP2MFile()
{
    std::memcpy(m_tag, TAG_V2, 4);
}

CP2MFile::~CP2MFile() = default;

bool CP2MFile::IsValidFile(int fd)
{
    return FindClosingZero(fd).has_value();
}

// Records are counted from 1; n = 0 just checks the magic and leaves the object as it was. Asking
// past the last record meets the closing zero and returns false. With a first length of 100, n = 2
// starts at offset 108.
bool CP2MFile::Read(int fd, uint32_t n)
{
    const auto size = FileSize(fd);
    if (!size || !HasMagic(fd))
        return false;
    if (n == 0)
        return true;

    uint64_t pos = 4;
    for (uint32_t i = 1; i < n; ++i)
    {
        const auto length = Read32At(fd, pos);
        if (!length || *length == 0)
            return false;
        pos += 4 + uint64_t{*length};
    }
    return ReadAtOffset(fd, pos);
}

// The offset must point at a length field and on success moves to the next one. Members and offset
// change only after all reads have worked, so a failure leaves both as they were.
bool CP2MFile::ReadAtOffset(int fd, uint64_t& offset)
{
    const auto size = FileSize(fd);
    if (!size || offset < 4 || !HasMagic(fd))
        return false;
    const uint64_t pos = offset;
    const auto length = Read32At(fd, pos);
    // Holding the length to the file's size also limits the buffers allocated below.
    if (!length || *length == 0 || *length < HEADER_SIZE || pos + 4 + *length > *size)
        return false;

    uint8_t header[HEADER_SIZE];
    if (!ReadAt(fd, pos + 4, header, HEADER_SIZE))
        return false;
    std::u16string name;
    for (uint32_t i = 0; i < NAME_CHARS; ++i)
    {
        const char16_t c = static_cast<char16_t>(ps2bytes::Get16(header + 2 * i));
        if (c == 0)
            break;
        name.push_back(c);
    }
    char tag[4];
    std::memcpy(tag, header + TAG_OFFSET, 4);
    uint32_t descriptionLength = ps2bytes::Get32(header + TAG_OFFSET + 4);
    const uint32_t body = *length - HEADER_SIZE;
    // A record without this tag has no description, so its whole body is data. With it, a body of
    // 100 bytes and a description of 20 leave 80 bytes of data; the check keeps that subtraction
    // from wrapping.
    if (std::memcmp(tag, TAG_V2, 4) != 0)
        descriptionLength = 0;
    else if (descriptionLength > body)
        return false;
    const uint32_t dataSize = body - descriptionLength;

    std::vector<uint8_t> bytes(dataSize);
    if (dataSize > 0 && !ReadAt(fd, pos + 4 + HEADER_SIZE, bytes.data(), dataSize))
        return false;
    std::vector<uint8_t> text(descriptionLength);
    if (descriptionLength > 0 &&
        !ReadAt(fd, pos + 4 + HEADER_SIZE + dataSize, text.data(), descriptionLength))
        return false;
    std::u16string description;
    for (uint32_t i = 0; i + 1 < descriptionLength; i += 2)
        description.push_back(static_cast<char16_t>(ps2bytes::Get16(text.data() + i)));

    m_recordLength = *length;
    m_name = std::move(name);
    std::memcpy(m_tag, tag, 4);
    m_descriptionLength = descriptionLength;
    m_dataSize = dataSize;
    m_description = std::move(description);
    data = std::move(bytes);
    offset = pos + 4 + uint64_t{*length};
    return true;
}

bool CP2MFile::Write(platform::fs::AtomicFile& file)
{
    return WriteRecord(file, nullptr);
}

bool CP2MFile::WriteWithProgress(platform::fs::AtomicFile& file, CProgressSink& sink)
{
    return WriteRecord(file, &sink);
}

// m_dataSize, not data.size(), says how much is written, so the vector may be longer but not
// shorter. The record gets the P2V2 tag even when it was read without one. The refusal comes
// before Begin, so a sink that has begun also gets End when a write fails.
bool CP2MFile::WriteRecord(platform::fs::AtomicFile& file, CProgressSink* sink)
{
    const uint64_t descriptionBytes = 2 * uint64_t{m_description.size()};
    const uint64_t recordLength = HEADER_SIZE + uint64_t{m_dataSize} + descriptionBytes;
    if (recordLength > UINT32_MAX || data.size() < m_dataSize)
        return false;
    m_recordLength = static_cast<uint32_t>(recordLength);
    m_descriptionLength = static_cast<uint32_t>(descriptionBytes);
    std::memcpy(m_tag, TAG_V2, 4);

    // Zeroed first, so a name shorter than its field is followed by the zero at which ReadAtOffset
    // stops.
    uint8_t head[4 + HEADER_SIZE] = {};
    ps2bytes::Put32(head, m_recordLength);
    for (size_t i = 0; i < m_name.size() && i < NAME_CHARS; ++i)
        ps2bytes::Put16(head + 4 + 2 * i, m_name[i]);
    std::memcpy(head + 4 + TAG_OFFSET, TAG_V2, 4);
    ps2bytes::Put32(head + 4 + TAG_OFFSET + 4, m_descriptionLength);

    if (sink)
        sink->Begin(m_recordLength);
    bool ok = file.Write(Bytes(head, sizeof(head)));
    if (sink)
        sink->Step(sizeof(head));
    if (sink)
    {
        for (uint32_t done = 0; ok && done < m_dataSize;)
        {
            const uint32_t piece = std::min(WRITE_PIECE, m_dataSize - done);
            ok = file.Write(Bytes(data.data() + done, piece));
            done += piece;
            sink->Step(done);
        }
    }
    else if (ok && m_dataSize > 0)
        ok = file.Write(Bytes(data.data(), m_dataSize));

    // Low byte first, 0x20AC as AC 20, and without a terminator, since the header gives the
    // length.
    std::string description;
    description.reserve(descriptionBytes);
    for (const char16_t c : m_description)
    {
        description.push_back(static_cast<char>(c & 0xFF));
        description.push_back(static_cast<char>(c >> 8));
    }
    ok = ok && file.Write(description);
    if (sink)
        sink->End();
    return ok;
}

std::string CP2MFile::GetName() const
{
    return platform::text::FromUtf16(m_name);
}

void CP2MFile::SetName(std::string_view name)
{
    m_name = platform::text::ToUtf16(name);
    // The limit counts UTF-16 units, so a character stored as a surrogate pair takes two of them.
    if (m_name.size() > NAME_CHARS)
    {
        m_name.resize(NAME_CHARS);
        // Do not leave half of a surrogate pair at the cut.
        if (m_name.back() >= 0xD800 && m_name.back() <= 0xDBFF)
            m_name.pop_back();
    }
}

std::string CP2MFile::GetDescription() const
{
    return platform::text::FromUtf16(m_description);
}

void CP2MFile::SetDescription(std::string_view description)
{
    m_description = platform::text::ToUtf16(description);
    m_descriptionLength = static_cast<uint32_t>(2 * m_description.size());
}

bool CreateEmptyGroupFile(const std::filesystem::path& path, std::error_code& ec)
{
    // The magic and a closing zero at offset 4, the smallest file that FindClosingZero accepts.
    static constexpr char EMPTY[8] = {'P', '2', 'M', 'S', 0, 0, 0, 0};
    return platform::fs::WriteFileAtomic(path, Bytes(EMPTY, sizeof(EMPTY)), ec);
}

bool AppendGroupRecords(const std::filesystem::path& path, std::span<CP2MFile* const> records,
                        CProgressSink* sink, std::error_code& ec)
{
    ec.clear();
    platform::fs::UniqueFd source(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.Valid())
    {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    const auto closing = FindClosingZero(source.Get());
    if (!closing)
    {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }

    // Commit is reached only when the copy, the records and the new closing zero were all written.
    // With the old zero at 108 and one record of length 200, bytes 0 to 107 are copied, the record
    // takes 108 to 311 and the new zero starts at 312. Anything after the old zero is dropped.
    platform::fs::AtomicFile out(path);
    std::vector<uint8_t> piece(64 * 1024);
    bool ok = out.Descriptor() >= 0;
    for (uint64_t done = 0; ok && done < *closing;)
    {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), *closing - done));
        ok = ReadAt(source.Get(), done, piece.data(), n) && out.Write(Bytes(piece.data(), n));
        done += n;
    }
    for (CP2MFile* record : records)
        ok = ok && (sink ? record->WriteWithProgress(out, *sink) : record->Write(out));
    static constexpr char ZERO[4] = {};
    ok = ok && out.Write(Bytes(ZERO, 4));
    if (!ok)
    {
        // A failed read of the source or a record refused for its size writes nothing to the
        // output, which may then have no error to report, so io_error is given instead.
        ec = out.Error() ? out.Error() : std::make_error_code(std::errc::io_error);
        return false;
    }
    if (!out.Commit())
    {
        ec = out.Error();
        return false;
    }
    return true;
}
