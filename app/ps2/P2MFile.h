#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "GdrDbClientApp/client/ProgressSink.h"

namespace platform::fs
{
class AtomicFile;
}

// One record of a save-group file: a save with its name and description. The file is read through an open
// descriptor and is untrusted: every length is checked against the file before anything is read or allocated.
class CP2MFile
{
public:
    static constexpr uint32_t HEADER_SIZE = 64;
    static constexpr uint32_t NAME_CHARS = 18;
    static constexpr uint32_t WRITE_PIECE = 1024;

    CP2MFile();
    ~CP2MFile();
    CP2MFile(const CP2MFile&) = delete;
    CP2MFile& operator=(const CP2MFile&) = delete;

    // True when every record's length field and body lie inside the file and a zero length follows the last.
    static bool IsValidFile(int fd);
    // Record n (from 1) of the group file; n = 0 only checks the magic. On failure this record is unchanged.
    bool Read(int fd, uint32_t n);
    // The record whose length field lies at `offset` (4 for the first); on success `offset` moves on to the
    // next record's, so a walk over the records reads each once. On failure this record and `offset` are
    // unchanged.
    bool ReadAtOffset(int fd, uint64_t& offset);
    // Appends this record (length, header, data, description) to a file being written.
    bool Write(platform::fs::AtomicFile& file);
    bool WriteWithProgress(platform::fs::AtomicFile& file, CProgressSink& sink);

    std::string GetName() const;
    // Keeps the first 18 characters.
    void SetName(std::string_view name);
    std::string GetDescription() const;
    void SetDescription(std::string_view description);
    uint32_t GetDataSize() const { return m_dataSize; }
    void SetDataSize(uint32_t size) { m_dataSize = size; }
    uint32_t GetRecordLength() const { return m_recordLength; }
    uint32_t GetDescriptionLength() const { return m_descriptionLength; }
    std::string_view GetTag() const { return std::string_view(m_tag, 4); }

    // The save; GetDataSize bytes of it are written.
    std::vector<uint8_t> data;

private:
    bool WriteRecord(platform::fs::AtomicFile& file, CProgressSink* sink);

    uint32_t m_recordLength = 0;
    std::u16string m_name;
    std::u16string m_description;
    char m_tag[4];
    uint32_t m_descriptionLength = 0;
    uint32_t m_dataSize = 0;
};

// A new group file holding no records: "P2MS" and the closing zero, written through a temporary file.
bool CreateEmptyGroupFile(const std::filesystem::path& path, std::error_code& ec);
// Appends records to a valid group file. The whole file is rewritten beside the old one and renamed over it,
// so a failure leaves the old file as it was; an invalid file is refused.
bool AppendGroupRecords(const std::filesystem::path& path, std::span<CP2MFile* const> records,
                        CProgressSink* sink, std::error_code& ec);
