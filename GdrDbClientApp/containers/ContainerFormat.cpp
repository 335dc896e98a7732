/*
 * Reads and builds the parts of a container: a fixed header, a data block of n1 bytes right behind
 * it, then an info block of at most n2 bytes. A reader calls OpenContainer first, passes the
 * header bytes to ParseHeader, and hands the resulting lengths and checksums to ReadDataBlock and
 * ReadInfoBlock, which share the open descriptor and the size kept in ContainerFile. Both
 * checksums cover the blocks as they lie in the file, so checking comes before DecryptBlock and
 * InflateBlock. The remaining functions work on memory or on plain files and keep no state between
 * calls.
 */
#include "GdrDbClientApp/containers/ContainerFormat.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "GdrDbClientApp/containers/AesCipher.h"
#include "platform/fs/Files.h"

namespace containers
{

// The bytes of n1 and n2 are interleaved, and ParseHeader must mirror any change made here. With
// n1 = 0x11223344, h[8], h[12], h[14] and h[10] get 11, 22, 33 and 44; with n2 = 0xAABBCCDD,
// h[13], h[11], h[9] and h[15] get AA, BB, CC and DD.
bool BuildHeader(CByteBuffer& header, std::string_view tag, const HeaderFields& f)
{
    if (tag.size() != 5 || !header.Allocate(HEADER_SIZE))
        return false;
    uint8_t* h = header.data.get();
    std::memcpy(h, tag.data(), 5);
    // This zero also ends the digits that ParseHeader reads from h + 3, so the checksum bytes
    // behind it can't be taken for part of the number.
    h[5] = 0;
    h[6] = f.dataChecksum;
    h[7] = f.infoChecksum;
    h[8] = static_cast<uint8_t>(f.n1 >> 24);
    h[9] = static_cast<uint8_t>(f.n2 >> 8);
    h[10] = static_cast<uint8_t>(f.n1);
    h[11] = static_cast<uint8_t>(f.n2 >> 16);
    h[12] = static_cast<uint8_t>(f.n1 >> 16);
    h[13] = static_cast<uint8_t>(f.n2 >> 24);
    h[14] = static_cast<uint8_t>(f.n1 >> 8);
    h[15] = static_cast<uint8_t>(f.n2);
    header.length = HEADER_SIZE;
    return true;
}

// Leaves f untouched unless both tests pass. Only the first three tag bytes must match; what
// follows is read as a decimal version, so "01" and "00" are accepted and "02" gives E_VERSION.
int32_t ParseHeader(const uint8_t h[HEADER_SIZE], std::string_view tag, HeaderFields& f)
{
    if (CompareTag(h, tag) != 0)
        return E_TAG;
    if (ParseSignedDecimalA(reinterpret_cast<const char*>(h + 3), HEADER_SIZE - 3) > 1)
        return E_VERSION;
    f.dataChecksum = h[6];
    f.infoChecksum = h[7];
    f.n1 = uint32_t(h[8]) << 24 | uint32_t(h[12]) << 16 | uint32_t(h[14]) << 8 | h[10];
    f.n2 = uint32_t(h[13]) << 24 | uint32_t(h[11]) << 16 | uint32_t(h[9]) << 8 | h[15];
    return E_OK;
}

ContainerFile::~ContainerFile()
{
    Close();
}

void ContainerFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Returns true at end of file too, with got below want, so callers must look at got. pread takes
// its own offset and doesn't move the descriptor's, which lets the blocks be read in any order.
bool ContainerFile::ReadAt(uint64_t offset, uint8_t* out, uint32_t want, uint32_t& got)
{
    got = 0;
    while (got < want)
    {
        const ssize_t n = ::pread(m_fd, out + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    return true;
}

int32_t OpenContainer(const std::filesystem::path& path, ContainerFile& file, uint8_t header[HEADER_SIZE])
{
    // The object may still hold an earlier container, whose descriptor would leak when m_fd is
    // overwritten.
    file.Close();
    // Only a regular file is a container: a named pipe would hold the open until something wrote to it.
    std::error_code ec;
    uint64_t size = 0;
    platform::fs::UniqueFd fd = platform::fs::OpenRegularFile(path, ec, &size);
    if (!fd.Valid())
        return E_OPEN;
    // From here the ContainerFile owns the descriptor, and its destructor closes it if the caller
    // doesn't.
    file.m_fd = fd.Release();
    file.m_size = size;
    uint32_t got = 0;
    if (!file.ReadAt(0, header, HEADER_SIZE, got))
    {
        file.Close();
        return E_OPEN;
    }
    // A file too short for a header is reported as a wrong tag, not as a failure to open.
    if (got < HEADER_SIZE)
    {
        file.Close();
        return E_TAG;
    }
    return E_OK;
}

int32_t ReadDataBlock(ContainerFile& file, uint32_t n1, uint8_t expectedChecksum, CByteBuffer& out)
{
    // A length the file cannot hold is a cut block: refuse it before allocating anything.
    if (HEADER_SIZE + uint64_t(n1) > file.m_size || !out.Allocate(n1))
        return E_DATA_BLOCK;
    uint32_t got = 0;
    if (!file.ReadAt(HEADER_SIZE, out.data.get(), n1, got))
    {
        out.Free();
        return E_DATA_BLOCK;
    }
    // The file may have shrunk since its size was taken, so the length is what was really read,
    // and the checksum decides over that.
    out.length = got;
    if (XorChecksum(out) != expectedChecksum)
    {
        out.Free();
        return E_DATA_BLOCK;
    }
    return E_OK;
}

int32_t ReadInfoBlock(ContainerFile& file, uint32_t n1, uint32_t n2, uint8_t expectedChecksum,
                      CByteBuffer& out)
{
    // The sum is made in 64 bits because n1 near the 32-bit limit would wrap and point back into
    // the file.
    const uint64_t start = HEADER_SIZE + uint64_t(n1);
    const uint64_t available = file.m_size > start ? file.m_size - start : 0;
    // n2 is only an upper limit: with 100 bytes left and n2 = 120, 100 are read and out.length
    // becomes 100.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n2, available));
    // Every container has an info document, so nothing after the data block is a cut file; the checksum
    // alone would let one in of every 256.
    if (want == 0 || !out.Allocate(want))
        return E_INFO_BLOCK;
    uint32_t got = 0;
    if (!file.ReadAt(start, out.data.get(), want, got))
    {
        out.Free();
        return E_INFO_BLOCK;
    }
    out.length = got;
    if (XorChecksum(out) != expectedChecksum)
    {
        out.Free();
        return E_INFO_BLOCK;
    }
    return E_OK;
}

// Replaces the block with its padded ciphertext, which can be up to 16 bytes longer; the limit
// below leaves room for that growth. An empty block stays empty.
bool EncryptBlock(CByteBuffer& block, const Key& key)
{
    // The cipher counts in signed 32 bits.
    if (block.length > static_cast<uint32_t>(INT32_MAX) - 16)
        return false;
    CAesCipher cipher;
    if (cipher.Init(key.data(), CAesCipher::ENCRYPT) != 0)
        return false;
    if (block.length == 0)
        return true;
    // With 16 spare bytes the work is done in place, sparing a second buffer; otherwise the result
    // goes to a new one that replaces the block only on success.
    if (uint64_t(block.capacity) >= uint64_t(block.length) + 16)
    {
        const int32_t n =
            cipher.EncryptPadded(block.data.get(), static_cast<int32_t>(block.length), block.data.get());
        if (n < 0)
            return false;
        block.length = static_cast<uint32_t>(n);
        return true;
    }
    CByteBuffer out;
    if (!out.Allocate(uint64_t(block.length) + 16))
        return false;
    const int32_t n =
        cipher.EncryptPadded(block.data.get(), static_cast<int32_t>(block.length), out.data.get());
    if (n < 0)
        return false;
    out.length = static_cast<uint32_t>(n);
    block = std::move(out);
    return true;
}

// Returns the plain length, or a negative cipher error, in which case block.length keeps its old
// value though the bytes may have been overwritten.
int32_t DecryptBlock(CByteBuffer& block, const Key& key)
{
    if (block.length > static_cast<uint32_t>(INT32_MAX))
        return CAesCipher::CORRUPTED;
    CAesCipher cipher;
    const int32_t init = cipher.Init(key.data(), CAesCipher::DECRYPT);
    if (init != 0)
        return init;
    const int32_t n =
        cipher.DecryptPadded(block.data.get(), static_cast<int32_t>(block.length), block.data.get());
    if (n >= 0)
        block.length = static_cast<uint32_t>(n);
    return n;
}

// Makes one zlib stream in a single call, so the destination must hold the whole result; if it
// doesn't fit, the answer is false and outLength stays 0.
bool DeflateBlock(const uint8_t* source, uint64_t sourceLength, uint8_t* destination, uint64_t capacity,
                  uint64_t& outLength)
{
    outLength = 0;
    // zlib's avail_in and avail_out are 32-bit counts, and a larger length would be silently cut
    // by the casts.
    if (sourceLength > UINT32_MAX || capacity > UINT32_MAX)
        return false;
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = static_cast<uInt>(sourceLength);
    z.next_out = destination;
    z.avail_out = static_cast<uInt>(capacity);
    const int rc = deflate(&z, Z_FINISH);
    const uint64_t produced = z.total_out;
    // Called before rc is tested so that zlib's state is freed on failure too.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return false;
    outLength = produced;
    return true;
}

// Needs room for the complete plain data. A cut stream, a full destination or a failed zlib check
// all end in something other than Z_STREAM_END and give false, possibly with part of the output
// already written.
bool InflateBlock(const uint8_t* source, uint64_t sourceLength, uint8_t* destination, uint64_t capacity,
                  uint64_t& outLength)
{
    outLength = 0;
    if (sourceLength > UINT32_MAX || capacity > UINT32_MAX)
        return false;
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = static_cast<uInt>(sourceLength);
    z.next_out = destination;
    z.avail_out = static_cast<uInt>(capacity);
    const int rc = inflate(&z, Z_FINISH);
    const uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return false;
    outLength = produced;
    return true;
}

// XORs all bytes onto 0xFF, so an empty block gives 0xFF and the bytes 01 02 04 give 0xF8.
uint8_t XorChecksum(const uint8_t* bytes, uint64_t length)
{
    uint64_t wide = 0;
    uint64_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        wide ^= w;
    }
    uint8_t sum = 0xFF;
    // Folds the eight lanes into one byte; as XOR ignores order, the result is the same on
    // little-endian and big-endian machines.
    for (int k = 0; k < 8; ++k)
        sum ^= static_cast<uint8_t>(wide >> (8 * k));
    for (; i < length; ++i)
        sum ^= bytes[i];
    return sum;
}

int32_t ReadWholeFile(const std::filesystem::path& path, CByteBuffer& out)
{
    std::error_code ec;
    uint64_t size = 0;
    platform::fs::UniqueFd file = platform::fs::OpenRegularFile(path, ec, &size);
    if (!file.Valid())
        return E_OPEN;
    // Release ends the automatic closing, so each return below has to close fd itself.
    const int fd = file.Release();
    // Sizes of 4 GiB or more do not fit the 32-bit fields of the info document.
    if (size > UINT32_MAX || !out.Allocate(size))
    {
        ::close(fd);
        return E_BUFFER;
    }
    uint32_t got = 0;
    while (got < out.capacity)
    {
        // The 1 GiB cap keeps a single request within what ssize_t can report, even where it has
        // 32 bits.
        const ssize_t n = ::read(fd, out.data.get() + got, std::min<uint64_t>(out.capacity - got, 1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the buffer is full means the file shrank after it was opened, and
        // counts as a read error.
        if (n <= 0)
        {
            ::close(fd);
            out.Free();
            return E_READ;
        }
        got += static_cast<uint32_t>(n);
    }
    ::close(fd);
    out.length = got;
    return E_OK;
}

// Follows symbolic links, so a dangling link counts as absent, as does a path that can't be
// examined; directories count as present.
bool PathExists(const std::filesystem::path& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Accepts both separators whatever the platform: "a\b/c" gives 3, and a name without one gives
// npos.
size_t FindLastSeparator(std::string_view text)
{
    return text.find_last_of("\\/");
}

// Returns 0 for a match, like memcmp. The header must have at least three readable bytes; a
// shorter tag never matches.
int CompareTag(const uint8_t* header, std::string_view tag)
{
    return tag.size() >= 3 && std::memcmp(header, tag.data(), 3) == 0 ? 0 : 1;
}

// Stops at the first non-digit or at maxLength, so the text needs no terminator. Without digits
// the result is 0; leading spaces and '+' are not skipped.
int32_t ParseSignedDecimalA(const char* text, size_t maxLength)
{
    size_t i = 0;
    bool negative = false;
    if (i < maxLength && text[i] == '-')
    {
        negative = true;
        ++i;
    }
    // Unsigned, so that too many digits wrap modulo 2^32 instead of being undefined behaviour.
    uint32_t value = 0;
    for (; i < maxLength && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

} // namespace containers
