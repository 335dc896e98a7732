#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "GdrDbClientApp/containers/ByteBuffer.h"

// The byte layout of a save container: a 16-byte header, the encrypted data block, then the encrypted,
// compressed info block to the end of the file. Operations return the subsystem's error codes (0 = done).
namespace containers
{

enum Error : int32_t
{
    E_OK = 0,
    E_EXISTS = 3,
    E_OPEN = 4,
    E_BUFFER = 5,
    E_READ = 6,
    E_INFO_BLOCK = 7,
    E_DATA_BLOCK = 8,
    E_INFLATE = 9,
    E_XML = 10,
    E_FILES_NOT_WRITTEN = 11,
    E_NO_DESTINATION = 12,
    E_CREATE_FOLDER = 13,
    E_NO_SAVENAME = 14,
    E_VERSION = 15,
    E_TAG = 16,
    E_SAVE_INFO_FILE = 17,
    E_NO_PICTURE = 19,
    E_BAD_PICTURE = 20,
};

using Key = std::array<uint8_t, 16>;

constexpr uint32_t HEADER_SIZE = 16;
// zlib cannot expand one byte of stream into more than this many bytes (258 per two bits).
constexpr uint64_t MAX_INFLATE_RATIO = 1032;

struct HeaderFields
{
    uint32_t n1 = 0; // stored data block length
    uint32_t n2 = 0; // info text length in UTF-16LE bytes
    uint8_t dataChecksum = 0xFF;
    uint8_t infoChecksum = 0xFF;
};

// tag: the class's five-character tag, e.g. "QDW01"; the header must be empty.
bool BuildHeader(CByteBuffer& header, std::string_view tag, const HeaderFields& fields);
// 16 for another class's tag, 15 for a newer version.
int32_t ParseHeader(const uint8_t header[HEADER_SIZE], std::string_view tag, HeaderFields& fields);

// An open container, read with others allowed to read; closed with the object.
class ContainerFile final
{
public:
    ContainerFile() = default;
    ~ContainerFile();
    ContainerFile(const ContainerFile&) = delete;
    ContainerFile& operator=(const ContainerFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Size() const { return m_size; }
    void Close();

private:
    friend int32_t OpenContainer(const std::filesystem::path&, ContainerFile&, uint8_t*);
    friend int32_t ReadDataBlock(ContainerFile&, uint32_t, uint8_t, CByteBuffer&);
    friend int32_t ReadInfoBlock(ContainerFile&, uint32_t, uint32_t, uint8_t, CByteBuffer&);
    bool ReadAt(uint64_t offset, uint8_t* out, uint32_t want, uint32_t& got);

    int m_fd = -1;
    uint64_t m_size = 0;
};

// 4 when the file cannot be opened or read, 16 when it is shorter than a header.
int32_t OpenContainer(const std::filesystem::path& path, ContainerFile& file, uint8_t header[HEADER_SIZE]);
// 8 when the block is cut short, cannot be had or fails its checksum.
int32_t ReadDataBlock(ContainerFile& file, uint32_t n1, uint8_t expectedChecksum, CByteBuffer& out);
// Reads up to n2 bytes after the data block; 7 when that fails its checksum.
int32_t ReadInfoBlock(ContainerFile& file, uint32_t n1, uint32_t n2, uint8_t expectedChecksum,
                      CByteBuffer& out);

// Encrypts the record's bytes in place when it has room for the padding, else into a new allocation.
bool EncryptBlock(CByteBuffer& block, const Key& key);
// Decrypts in place; the cipher's result (the plaintext length, or negative when it does not decrypt).
int32_t DecryptBlock(CByteBuffer& block, const Key& key);

// One zlib call at level 9 (window 15, memory level 8); true only when the stream finished within capacity.
bool DeflateBlock(const uint8_t* source, uint64_t sourceLength, uint8_t* destination, uint64_t capacity,
                  uint64_t& outLength);
// One zlib inflate; true only when the stream ended within capacity.
bool InflateBlock(const uint8_t* source, uint64_t sourceLength, uint8_t* destination, uint64_t capacity,
                  uint64_t& outLength);

uint8_t XorChecksum(const uint8_t* bytes, uint64_t length);
inline uint8_t XorChecksum(const CByteBuffer& block)
{
    return XorChecksum(block.data.get(), block.length);
}

// The whole file into an empty record: 4 cannot open, 5 no buffer (also for files of 4 GiB or more, which
// the 32-bit fields cannot describe), 6 read failed.
int32_t ReadWholeFile(const std::filesystem::path& path, CByteBuffer& out);

bool PathExists(const std::filesystem::path& path);
// Position of the last '\' or '/', or npos.
size_t FindLastSeparator(std::string_view text);
// 0 when the first three header bytes are the three tag letters.
int CompareTag(const uint8_t* header, std::string_view tag);
// An optional '-', then decimal digits up to the first other byte (at most maxLength bytes are looked at);
// no digits give 0.
int32_t ParseSignedDecimalA(const char* text, size_t maxLength);

} // namespace containers
