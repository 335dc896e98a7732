#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/LockedList.h"

// Local time as a memory card directory keeps it.
struct PS2CardTime
{
    uint8_t reserved = 0;
    uint8_t second = 0;
    uint8_t minute = 0;
    uint8_t hour = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    uint16_t year = 0;

    // The 8 bytes as the card and the console's directory entries hold them.
    static PS2CardTime FromBytes(const uint8_t* bytes);
    void ToBytes(uint8_t* bytes) const;
};

// One 128-byte entry of a save image; the first 64 bytes are the card's own directory entry.
struct PS2SaveImageEntry
{
    static constexpr uint32_t SIZE = 128;
    static constexpr uint32_t DEFINED_SIZE = 76;
    static constexpr uint16_t FOLDER_BIT = 0x20;
    static constexpr uint16_t FOLDER_ATTRIBUTES = 0x8427;
    static constexpr uint16_t FILE_ATTRIBUTES = 0x8417;
    static constexpr uint32_t NO_DATA = 0xFFFFFFFF;

    PS2CardTime created;
    PS2CardTime modified;
    uint32_t cardSize = 0;
    uint16_t attributes = 0;
    char name[32] = {};
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;
    uint32_t crc = 0;

    bool IsFolder() const { return (attributes & FOLDER_BIT) != 0; }
    // The 8-bit name up to its terminator, as UTF-8.
    std::string Name() const;
    static PS2SaveImageEntry FromBytes(const uint8_t* bytes);
    void ToBytes(uint8_t* bytes) const; // all 128 bytes, the undefined ones 0
};

// The bytes of one of the program's built-in "PS2ICON" resources; empty when there is none by that number.
struct PS2IconResource
{
    std::vector<uint8_t> data;

    uint32_t Size() const { return static_cast<uint32_t>(data.size()); }
    void Load(int number);
};

// 8-bit text to full-width Shift-JIS, two bytes a character and one closing zero.
void AsciiToShiftJis(std::string_view text, std::string& bytes);
// Full-width Shift-JIS (up to its first zero byte) back to 8-bit text; "?" for an empty input.
void ShiftJisToAscii(std::string_view bytes, std::string& text);
// Characters of a Shift-JIS text: a byte with the top bit set and the byte after it count as one.
size_t ShiftJisLength(std::string_view bytes);
// The character position at which a two-line title's second line starts.
size_t ChooseLineBreak(std::string_view title);

// A save folder packed into one block: header, entries, then the files' data in entry order. Either wraps an
// image (given, or after Pack) or collects entries for a new one. A wrapped image is untrusted: nothing is
// read outside it, whatever its header and entries claim.
class CPS2SaveImage
{
public:
    static constexpr uint32_t HEADER_SIZE = 8;
    static constexpr uint32_t ICON_SYS_SIZE = 964;

    // The country code chooses the 3D icon model put into new saves.
    explicit CPS2SaveImage(std::string_view countryCode = {});
    // Takes the image bytes.
    explicit CPS2SaveImage(std::vector<uint8_t> image, std::string_view countryCode = {});
    // Works on the caller's bytes, which must outlive this object.
    CPS2SaveImage(uint8_t* image, size_t length, std::string_view countryCode = {});
    virtual ~CPS2SaveImage();
    CPS2SaveImage(const CPS2SaveImage&) = delete;
    CPS2SaveImage& operator=(const CPS2SaveImage&) = delete;

    // 8 + 128 x entries + data length; 0 without an image or when the header claims more than the image
    // holds.
    uint32_t GetImageSize() const;
    // Whether the bytes hold a whole image: the size its header gives fits in them, and every file's data
    // lies inside the image. Images that reach the console or come from it are checked so before use.
    static bool IsWhole(const uint8_t* bytes, size_t length);
    // Whether the console would unpack the image into its one folder and nowhere else: entry 0 is the folder,
    // every later entry a file, each name terminated inside its field and neither empty, "." nor "..", nor
    // holding "/", and no two files of one name ignoring case. Only the entries are read (IsWhole checks the
    // data). Images sent to the console are checked so; those read from it are its own.
    static bool UnpacksIntoItsFolder(const uint8_t* bytes, size_t length);
    const uint8_t* Data() const { return m_image; }
    uint32_t EntryCount() const;
    // Entry i of the image, read whole from inside it; false when it is not there.
    bool GetEntry(uint32_t i, PS2SaveImageEntry& entry) const;
    // The data of the file whose whole name equals `name` ignoring case; null when there is no such file or
    // its data does not lie inside the image.
    uint8_t* FindEntry(std::string_view name, PS2SaveImageEntry& entry) const;
    uint8_t* FindIconSys(PS2SaveImageEntry& entry) const { return FindEntry("icon.sys", entry); }
    std::string GetTitle() const;
    bool SetTitle(std::string_view title);
    std::string GetListIconName() const { return IconSysName(0x104); }
    std::string GetCopyIconName() const { return IconSysName(0x144); }
    std::string GetDeleteIconName() const { return IconSysName(0x184); }
    // Writes the named file's data to `path` (through a temporary file).
    bool ExtractFile(const std::filesystem::path& path, std::string_view name) const;

    static uint32_t Crc32(const uint8_t* data, size_t length);

    // Starts a new save: the folder, its icon.sys with the title and the icon model.
    bool CreateFromTemplate(std::string_view folderName, std::string_view title);
    bool AddEntry(std::string_view name, const uint8_t* data, uint32_t size, uint16_t attributes);
    bool Pack();

private:
    struct PendingEntry
    {
        PS2SaveImageEntry entry;
        std::vector<uint8_t> data;
    };

    void DropImage();
    std::string IconSysName(uint32_t offset) const;

    PS2IconResource m_iconModel;
    CLockedList<PendingEntry> m_entries;
    uint8_t* m_image = nullptr;
    size_t m_length = 0;
    std::vector<uint8_t> m_owned;
};
