/*
 * Reads, edits and builds PS2 save images: a header with the entry count and data length, a table
 * of fixed-size entries, then the file data. An object works in one of two states. With an image
 * attached, its entries can be looked up, extracted and retitled in place; without one, AddEntry
 * collects pending entries until Pack lays them out and attaches the result. AddEntry and Pack
 * refuse while an image is attached, and CreateFromTemplate drops it to start anew. Titles are
 * stored as double-byte Shift-JIS in icon.sys and converted to and from single-byte text on the
 * way.
 */
#include "app/ps2/SaveImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ctime>
#include <system_error>

#include "app/ps2/ByteOrder.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

using ps2bytes::Get16;
using ps2bytes::Get32;
using ps2bytes::Put16;
using ps2bytes::Put32;

// Offsets within icon.sys. The title field ends at 0xC0 + 68 = 0x104, exactly where the first icon
// name begins.
constexpr uint32_t TITLE_OFFSET = 0xC0;
constexpr uint32_t TITLE_FIELD = 68;
// 33 characters take 66 bytes in Shift-JIS, and with the terminator 67 of the field's 68.
constexpr uint32_t MAX_TITLE_CHARS = 33;
// Holds the byte position in the title at which its second line starts.
constexpr uint32_t LINE_BREAK_OFFSET = 6;
constexpr uint32_t ICON_NAME_FIELD = 64;
constexpr uint32_t ICON_NAME_OFFSETS[] = {0x104, 0x144, 0x184};
// Written into icon.sys and also used as the entry's name; the two must agree for the icon to be
// found.
constexpr const char* ICON_FILE = "korrin.ico";

// Pairs a single-byte character with its two-byte code, lead byte in the high half. The character
// is unsigned so that 0xA3 compares correctly.
struct FullWidth
{
    unsigned char c;
    uint16_t code;
};

// Looked up in this order both ways, so the first apostrophe code is the one written.
constexpr FullWidth FULL_WIDTH[] = {
    {' ', 0x8140},  {'.', 0x8144},  {',', 0x8143},  {':', 0x8146},  {';', 0x8147}, {'?', 0x8148},
    {'!', 0x8149},  {'_', 0x8151},  {'-', 0x817C},  {'+', 0x817B},  {'*', 0x8196}, {'#', 0x81F2},
    {'$', 0x8190},  {0xA3, 0x8192}, {'%', 0x8193},  {'&', 0x8195},  {'@', 0x8197}, {'=', 0x8181},
    {'\'', 0x814C}, {'`', 0x814D},  {'"', 0x8168},  {'<', 0x8183},  {'>', 0x8184}, {'(', 0x8169},
    {')', 0x816A},  {'/', 0x815E},  {'\\', 0x815F}, {'^', 0x814F},  {'[', 0x816D}, {']', 0x816E},
    {'{', 0x816F},  {'}', 0x8170},  {'~', 0x8160},  {'\'', 0x8166},
};

// Entry i is the remainder of the single byte i, worked from the top bit down. For i = 1 the bit
// reaches the top after seven shifts and the eighth leaves the polynomial itself, 0x04C11DB7.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = MakeCrcTable();

// Local time, with the month counted from 1 and the full year, as the card format stores them.
PS2CardTime Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    PS2CardTime t;
    t.second = static_cast<uint8_t>(local.tm_sec);
    t.minute = static_cast<uint8_t>(local.tm_min);
    t.hour = static_cast<uint8_t>(local.tm_hour);
    t.day = static_cast<uint8_t>(local.tm_mday);
    t.month = static_cast<uint8_t>(local.tm_mon + 1);
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    return t;
}

// Takes exactly 8 bytes, the year in the last two. WriteTime must keep the same order.
PS2CardTime ReadTime(const uint8_t* p)
{
    PS2CardTime t;
    t.reserved = p[0];
    t.second = p[1];
    t.minute = p[2];
    t.hour = p[3];
    t.day = p[4];
    t.month = p[5];
    t.year = Get16(p + 6);
    return t;
}

void WriteTime(uint8_t* p, const PS2CardTime& t)
{
    p[0] = t.reserved;
    p[1] = t.second;
    p[2] = t.minute;
    p[3] = t.hour;
    p[4] = t.day;
    p[5] = t.month;
    Put16(p + 6, t.year);
}

// Titles longer than the field holds are cut, so the terminator always fits.
std::string TitleBytes(std::string_view utf8)
{
    // Converted before cutting, because the limit counts single-byte characters and not UTF-8
    // bytes.
    std::string ansi = platform::text::ToAnsi(utf8);
    if (ansi.size() > MAX_TITLE_CHARS)
        ansi.resize(MAX_TITLE_CHARS);
    return ansi;
}

// The buffer must reach at least to the end of the title field; callers check this before calling.
void WriteTitle(uint8_t* iconSys, const std::string& ansi)
{
    std::string sjis;
    AsciiToShiftJis(ansi, sjis);
    // Each character takes two bytes, so the character index is doubled: "Final Save" breaks at 5
    // and stores 10.
    Put16(iconSys + LINE_BREAK_OFFSET, static_cast<uint16_t>(2 * ChooseLineBreak(ansi)));
    // Clearing the whole field keeps the tail of a longer old title from showing after a shorter
    // one.
    std::memset(iconSys + TITLE_OFFSET, 0, TITLE_FIELD);
    std::memcpy(iconSys + TITLE_OFFSET, sjis.data(), std::min<size_t>(sjis.size(), TITLE_FIELD));
}

} // namespace

PS2CardTime PS2CardTime::FromBytes(const uint8_t* bytes)
{
    return ReadTime(bytes);
}

void PS2CardTime::ToBytes(uint8_t* bytes) const
{
    WriteTime(bytes, *this);
}

std::string PS2SaveImageEntry::Name() const
{
    // The length is bounded because a name that fills its field has no terminator.
    return platform::text::FromAnsi(std::string_view(name, strnlen(name, sizeof(name))));
}

// Bytes 22 to 31 of the raw entry are not read, so they do not survive a trip through this type.
PS2SaveImageEntry PS2SaveImageEntry::FromBytes(const uint8_t* p)
{
    PS2SaveImageEntry e;
    e.created = ReadTime(p);
    e.modified = ReadTime(p + 8);
    e.cardSize = Get32(p + 16);
    e.attributes = Get16(p + 20);
    std::memcpy(e.name, p + 32, sizeof(e.name));
    e.dataOffset = Get32(p + 64);
    e.dataSize = Get32(p + 68);
    e.crc = Get32(p + 72);
    return e;
}

void PS2SaveImageEntry::ToBytes(uint8_t* p) const
{
    // Gives the bytes that no field covers a defined value of zero.
    std::memset(p, 0, SIZE);
    WriteTime(p, created);
    WriteTime(p + 8, modified);
    Put32(p + 16, cardSize);
    Put16(p + 20, attributes);
    std::memcpy(p + 32, name, sizeof(name));
    // Forces a terminator, which limits a stored name to 31 bytes.
    p[63] = 0;
    Put32(p + 64, dataOffset);
    Put32(p + 68, dataSize);
    Put32(p + 72, crc);
}

void AsciiToShiftJis(std::string_view text, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(text.size() * 2 + 1);
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        // Characters without a full-width form are written as the full-width underscore.
        uint16_t code = 0x8151;
        // Letters and digits lie in runs, so adding a constant is enough: 'a' 0x61 + 0x8220 =
        // 0x8281, 'A' 0x41 + 0x821F = 0x8260, '0' 0x30 + 0x821F = 0x824F.
        if (c >= 'a' && c <= 'z')
            code = static_cast<uint16_t>(c + 0x8220);
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            code = static_cast<uint16_t>(c + 0x821F);
        else
        {
            for (const FullWidth& f : FULL_WIDTH)
            {
                if (f.c == c)
                {
                    code = f.code;
                    break;
                }
            }
        }
        bytes.push_back(static_cast<char>(code >> 8));
        bytes.push_back(static_cast<char>(code & 0xFF));
    }
    // The terminator is part of the result, so n characters give 2n + 1 bytes.
    bytes.push_back('\0');
}

// Stops at the first zero byte or the end of the input. Single bytes below 0x80 are copied
// unchanged, so titles that mix both widths can be read.
void ShiftJisToAscii(std::string_view bytes, std::string& text)
{
    text.clear();
    size_t i = 0;
    while (i < bytes.size() && bytes[i] != '\0')
    {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (!(lead & 0x80))
        {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        if (i + 1 >= bytes.size())
        {
            // A lead byte without its second byte at the end of the field.
            text.push_back('?');
            break;
        }
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
        i += 2;
        // Undoes the offsets of AsciiToShiftJis on the trail byte alone: 0x81 - 0x20 = 'a', 0x60 -
        // 0x1F = 'A', 0x4F - 0x1F = '0'.
        if (code >= 0x8281 && code <= 0x829A)
            text.push_back(static_cast<char>(trail - 0x20));
        else if ((code >= 0x8260 && code <= 0x8279) || (code >= 0x824F && code <= 0x8258))
            text.push_back(static_cast<char>(trail - 0x1F));
        else
        {
            // Codes outside the table become a question mark. Both apostrophe codes, 0x814C and
            // 0x8166, read back as the same character.
            char c = '?';
            for (const FullWidth& f : FULL_WIDTH)
            {
                if (f.code == code)
                {
                    c = static_cast<char>(f.c);
                    break;
                }
            }
            text.push_back(c);
        }
    }
    // The result is never empty; a blank title reads as "?".
    if (text.empty())
        text.push_back('?'); // assigning a literal here trips a false -Wrestrict in g++ 12
}

// Counts characters, not bytes. A lead byte at the very end counts as one, and the index then
// passes the size, which ends the loop.
size_t ShiftJisLength(std::string_view bytes)
{
    size_t count = 0;
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++count)
        i += (static_cast<unsigned char>(bytes[i]) & 0x80) ? 2 : 1;
    return count;
}

// Picks the space or hyphen nearest the middle of the title, so that its two lines are about
// equally long.
size_t ChooseLineBreak(std::string_view title)
{
    std::vector<size_t> candidates;
    for (size_t i = 0; i < title.size(); ++i)
        if (title[i] == ' ')
            candidates.push_back(i);
    for (size_t i = 0; i < title.size(); ++i)
        if (title[i] == '-')
            candidates.push_back(i);
    // Without a place to break, the break goes behind the last character and the title stays on
    // one line.
    if (candidates.empty())
        return title.size();
    const size_t middle = title.size() / 2;
    size_t best = candidates.front();
    size_t bestDistance = SIZE_MAX;
    for (const size_t pos : candidates)
    {
        const size_t distance = pos > middle ? pos - middle : middle - pos;
        // The strict comparison lets the earlier candidate win a tie, and spaces were collected
        // first. In "abc-d ef" the middle is 4 and both marks are 1 away, so the space at 5 is
        // chosen.
        if (distance < bestDistance)
        {
            best = pos;
            bestDistance = distance;
        }
    }
    return best;
}

// Loads the icon model that CreateFromTemplate will add, chosen by country. The other constructors
// delegate here, so each object has one.
CPS2SaveImage::CPS2SaveImage(std::string_view countryCode)
{
    m_iconModel.Load(countryCode == "US" ? 139 : 163);
}

CPS2SaveImage::CPS2SaveImage(std::vector<uint8_t> image, std::string_view countryCode)
    : CPS2SaveImage(countryCode)
{
    m_owned = std::move(image);
    // Points into the owned vector, which must not be resized while the image is attached.
    m_image = m_owned.data();
    m_length = m_owned.size();
}

// Works on the caller's memory without copying it: the buffer must outlive this object, and
// SetTitle writes into it. A null pointer counts as no image.
CPS2SaveImage::CPS2SaveImage(uint8_t* image, size_t length, std::string_view countryCode)
    : CPS2SaveImage(countryCode)
{
    m_image = image;
    m_length = image ? length : 0;
}

CPS2SaveImage::~CPS2SaveImage() = default;

uint32_t CPS2SaveImage::GetImageSize() const
{
    if (!m_image || m_length < HEADER_SIZE)
        return 0;
    // Summed in 64 bits so that a large count from the file cannot wrap to a small size.
    const uint64_t size =
        HEADER_SIZE + uint64_t{PS2SaveImageEntry::SIZE} * Get32(m_image) + uint64_t{Get32(m_image + 4)};
    // Returns 0 when the header promises more than the buffer holds. Bytes after the image are
    // allowed and not counted.
    return size <= m_length ? static_cast<uint32_t>(size) : 0;
}

// Stricter than GetImageSize: besides the total, the data range of each file entry must end within
// the image.
bool CPS2SaveImage::IsWhole(const uint8_t* bytes, size_t length)
{
    if (!bytes || length < HEADER_SIZE)
        return false;
    const uint32_t count = Get32(bytes);
    const uint64_t size =
        HEADER_SIZE + uint64_t{PS2SaveImageEntry::SIZE} * count + uint64_t{Get32(bytes + 4)};
    if (size > length)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const PS2SaveImageEntry e =
            PS2SaveImageEntry::FromBytes(bytes + HEADER_SIZE + size_t{i} * PS2SaveImageEntry::SIZE);
        // Data offsets count from the start of the image. Folder entries are passed over because
        // AddEntry fills their offset and size with a no-data marker.
        if (!e.IsFolder() && uint64_t{e.dataOffset} + e.dataSize > size)
            return false;
    }
    return true;
}

// Accepts an image made of one folder followed by files whose names can all exist side by side in
// it.
bool CPS2SaveImage::UnpacksIntoItsFolder(const uint8_t* bytes, size_t length)
{
    if (!bytes || length < HEADER_SIZE)
        return false;
    const uint32_t count = Get32(bytes);
    // The zero test also protects the reserve below, where count - 1 would wrap.
    if (count == 0 || uint64_t{PS2SaveImageEntry::SIZE} * count > length - HEADER_SIZE)
        return false;
    std::vector<std::string_view> files;
    files.reserve(count - 1);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* raw = bytes + HEADER_SIZE + size_t{i} * PS2SaveImageEntry::SIZE;
        const PS2SaveImageEntry e = PS2SaveImageEntry::FromBytes(raw);
        // The folder must be entry 0 and there may be no other.
        if (e.IsFolder() != (i == 0))
            return false;
        // The name is viewed in the raw bytes rather than in the decoded entry, because the views
        // are collected and must stay valid after this pass of the loop.
        const auto* field = reinterpret_cast<const char*>(raw + 32);
        const size_t n = strnlen(field, sizeof(e.name));
        if (n == sizeof(e.name))
            return false;
        const std::string_view name(field, n);
        // These names would not denote a file directly inside the folder.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
            return false;
        // A file may share its folder's name: it lies inside that folder.
        if (i > 0)
            files.push_back(name);
    }
    // Sorting brings names that differ only in case next to each other, so one pass over
    // neighbours finds duplicates such as "ICON.SYS" and "icon.sys".
    std::sort(files.begin(), files.end(),
              [](std::string_view a, std::string_view b) { return platform::text::CompareNoCase(a, b) < 0; });
    return std::adjacent_find(files.begin(), files.end(),
                              [](std::string_view a, std::string_view b)
                              { return platform::text::EqualsNoCase(a, b); }) == files.end();
}

uint32_t CPS2SaveImage::EntryCount() const
{
    if (!m_image || m_length < HEADER_SIZE)
        return 0;
    // Only the entries that lie inside the image count.
    const uint64_t room = (m_length - HEADER_SIZE) / PS2SaveImageEntry::SIZE;
    return static_cast<uint32_t>(std::min<uint64_t>(Get32(m_image), room));
}

// The entry is left untouched when the index is out of range.
bool CPS2SaveImage::GetEntry(uint32_t i, PS2SaveImageEntry& entry) const
{
    if (i >= EntryCount())
        return false;
    entry = PS2SaveImageEntry::FromBytes(m_image + HEADER_SIZE + size_t{i} * PS2SaveImageEntry::SIZE);
    return true;
}

// The first entry of that name decides: if it is a folder or its data runs past the buffer, the
// search ends with null. The pointer returned lies inside the image and is valid as long as the
// image stays attached.
uint8_t* CPS2SaveImage::FindEntry(std::string_view name, PS2SaveImageEntry& entry) const
{
    const std::string wanted = platform::text::ToAnsi(name);
    const uint32_t count = EntryCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        PS2SaveImageEntry e;
        GetEntry(i, e);
        const std::string_view entryName(e.name, strnlen(e.name, sizeof(e.name)));
        if (!platform::text::EqualsNoCase(entryName, wanted))
            continue;
        if (e.IsFolder() || uint64_t{e.dataOffset} + e.dataSize > m_length)
            return nullptr;
        entry = e;
        return m_image + e.dataOffset;
    }
    return nullptr;
}

std::string CPS2SaveImage::GetTitle() const
{
    PS2SaveImageEntry entry;
    const uint8_t* iconSys = FindIconSys(entry);
    // The field has to lie wholly inside icon.sys, which needs at least 0x104 bytes. An empty
    // result thus means no usable icon.sys, while a blank title gives "?".
    if (!iconSys || entry.dataSize < TITLE_OFFSET + TITLE_FIELD)
        return {};
    const auto* field = reinterpret_cast<const char*>(iconSys + TITLE_OFFSET);
    std::string text;
    ShiftJisToAscii(std::string_view(field, strnlen(field, TITLE_FIELD)), text);
    return platform::text::FromAnsi(text);
}

// Edits the attached image in place; sizes and offsets stay the same, so only the title, its line
// break and the entry's CRC change.
bool CPS2SaveImage::SetTitle(std::string_view title)
{
    PS2SaveImageEntry entry;
    uint8_t* iconSys = FindIconSys(entry);
    if (!iconSys || entry.dataSize < TITLE_OFFSET + TITLE_FIELD)
        return false;
    WriteTitle(iconSys, TitleBytes(title));
    // Must follow the title write, as the checksum covers the whole of icon.sys.
    entry.crc = Crc32(iconSys, entry.dataSize);
    // Rewrite the CRC of the entry that FindEntry picked: the first one of that name.
    const uint32_t count = EntryCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t* raw = m_image + HEADER_SIZE + size_t{i} * PS2SaveImageEntry::SIZE;
        // Offset and name together identify the entry, since files without data can share an
        // offset.
        if (Get32(raw + 64) == entry.dataOffset && std::memcmp(raw + 32, entry.name, sizeof(entry.name)) == 0)
        {
            Put32(raw + 72, entry.crc);
            break;
        }
    }
    return true;
}

std::string CPS2SaveImage::IconSysName(uint32_t offset) const
{
    PS2SaveImageEntry entry;
    const uint8_t* iconSys = FindIconSys(entry);
    // An icon.sys too short for the field at this offset gives an empty name.
    if (!iconSys || entry.dataSize < offset + ICON_NAME_FIELD)
        return {};
    const auto* field = reinterpret_cast<const char*>(iconSys + offset);
    return platform::text::FromAnsi(std::string_view(field, strnlen(field, ICON_NAME_FIELD)));
}

// Searches the attached image, so entries still waiting for Pack are not found.
bool CPS2SaveImage::ExtractFile(const std::filesystem::path& path, std::string_view name) const
{
    PS2SaveImageEntry entry;
    const uint8_t* data = FindEntry(name, entry);
    if (!data)
        return false;
    std::error_code ec;
    return platform::fs::WriteFileAtomic(
        path, std::string_view(reinterpret_cast<const char*>(data), entry.dataSize), ec);
}

// Starts from 0 and applies no final inversion, unlike the common zip CRC: no input gives 0, and
// the single byte 0x01 gives 0x04C11DB7.
uint32_t CPS2SaveImage::Crc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = CRC_TABLE[data[i] ^ (crc >> 24)] ^ (crc << 8);
    return crc;
}

// Releases an owned image; a caller's buffer is merely forgotten, not freed.
void CPS2SaveImage::DropImage()
{
    m_owned.clear();
    m_owned.shrink_to_fit();
    m_image = nullptr;
    m_length = 0;
}

bool CPS2SaveImage::CreateFromTemplate(std::string_view folderName, std::string_view title)
{
    // AddEntry refuses while an image is attached, and leftover pending entries would end up in
    // the new save. The old contents are gone even if a later step fails.
    DropImage();
    m_entries.RemoveAll();

    PS2IconResource iconSys;
    iconSys.Load(140);
    if (iconSys.Size() < ICON_SYS_SIZE)
        return false;
    iconSys.data.resize(ICON_SYS_SIZE);
    WriteTitle(iconSys.data.data(), TitleBytes(title));
    // All three icon name fields refer to the same model file.
    for (const uint32_t offset : ICON_NAME_OFFSETS)
    {
        std::memset(iconSys.data.data() + offset, 0, ICON_NAME_FIELD);
        std::memcpy(iconSys.data.data() + offset, ICON_FILE, std::strlen(ICON_FILE));
    }

    PS2IconResource folderTemplate;
    folderTemplate.Load(141);
    if (folderTemplate.Size() == 0)
        return false;

    // The folder goes first because readers expect it at entry 0. The entries stay pending
    // afterwards, and Pack must be called to get an image.
    return AddEntry(folderName, nullptr, 0, PS2SaveImageEntry::FOLDER_ATTRIBUTES) &&
           AddEntry("icon.sys", iconSys.data.data(), ICON_SYS_SIZE, PS2SaveImageEntry::FILE_ATTRIBUTES) &&
           AddEntry(ICON_FILE, m_iconModel.data.data(), m_iconModel.Size(),
                    PS2SaveImageEntry::FILE_ATTRIBUTES);
}

bool CPS2SaveImage::AddEntry(std::string_view name, const uint8_t* data, uint32_t size, uint16_t attributes)
{
    if (m_image)
        return false;
    const bool folder = (attributes & PS2SaveImageEntry::FOLDER_BIT) != 0;
    // A null pointer is accepted for folders and for files of size 0.
    if (!folder && size > 0 && !data)
        return false;
    PendingEntry& pending = m_entries.AddTail();
    pending = PendingEntry{};
    PS2SaveImageEntry& e = pending.entry;
    if (folder)
    {
        // A folder has no data, so any bytes passed with it are ignored.
        e.dataOffset = PS2SaveImageEntry::NO_DATA;
        e.dataSize = PS2SaveImageEntry::NO_DATA;
    }
    else
    {
        // The bytes are copied, so the caller's buffer is free again after the call.
        pending.data.assign(data, data + size);
        e.dataSize = size;
        e.crc = Crc32(pending.data.data(), size);
    }
    e.created = Now();
    e.modified = e.created;
    const std::string ansi = platform::text::ToAnsi(name);
    // Longer names are cut to leave the last byte of the field as terminator.
    std::memcpy(e.name, ansi.data(), std::min<size_t>(ansi.size(), sizeof(e.name) - 1));
    e.attributes = attributes;
    return true;
}

// Sizes are summed in a first pass, so the buffer can be allocated once; the second pass copies
// the data and writes the table.
bool CPS2SaveImage::Pack()
{
    if (m_image)
        return false;
    const uint32_t count = m_entries.GetCount();
    uint64_t dataLength = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const PendingEntry& p = m_entries.GetAt(i);
        if (!p.entry.IsFolder())
            dataLength += p.entry.dataSize;
    }
    const uint64_t imageSize = HEADER_SIZE + uint64_t{PS2SaveImageEntry::SIZE} * count + dataLength;
    // Sizes and offsets are 32-bit fields.
    if (imageSize > UINT32_MAX)
        return false;

    // The four extra zero bytes lie behind the image and are left out of m_length below.
    std::vector<uint8_t> image(imageSize + 4, 0);
    Put32(image.data(), count);
    Put32(image.data() + 4, static_cast<uint32_t>(dataLength));
    // File data begins right after the entry table, and offsets count from the start of the image.
    // With a folder and two files, the first file starts at HEADER_SIZE + 3 * SIZE.
    uint32_t offset = HEADER_SIZE + PS2SaveImageEntry::SIZE * count;
    for (uint32_t i = 0; i < count; ++i)
    {
        PendingEntry& p = m_entries.GetAt(i);
        if (!p.entry.IsFolder())
        {
            p.entry.dataOffset = offset;
            if (!p.data.empty())
                std::memcpy(image.data() + offset, p.data.data(), p.data.size());
            offset += p.entry.dataSize;
        }
        // Written after the offset is set, since the table stores it; a folder keeps its marker
        // values.
        p.entry.ToBytes(image.data() + HEADER_SIZE + size_t{i} * PS2SaveImageEntry::SIZE);
    }
    // The object now has an image attached, so a second Pack or a further AddEntry returns false
    // until the image is dropped.
    m_entries.RemoveAll();
    m_owned = std::move(image);
    m_image = m_owned.data();
    m_length = static_cast<size_t>(imageSize);
    return true;
}
