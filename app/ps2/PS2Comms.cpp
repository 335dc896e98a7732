/*
 * Speaks the console's command protocol over USB: com_SendCommand sends a fixed-size packet, and
 * the method then sends the data block or reads the reply that belongs to that command. Sending
 * and receiving must stay in step, so a reply is read whole even where the caller wants only part
 * of it. Progress mode and m_callbacks are shared state: they decide whether pack and unpack ask
 * for step reports and whether memory transfers run the call-backs. Some commands are only sent,
 * and for those true means that the packet went out, not that the console succeeded.
 */
#include "app/ps2/PS2Comms.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/ps2/ByteOrder.h"
#include "app/ps2/SaveImage.h"

using ps2bytes::Get16;
using ps2bytes::Get32;
using ps2bytes::Put32;

namespace
{

constexpr size_t DIR_ENTRY_SIZE = 64;

// Stops at the first zero or at the full width, so a field without a terminator is not read past
// its end.
std::string BoundedText(const uint8_t* field, size_t width)
{
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, width));
}

// PS2DirTime is filled by position, seconds first and year last, so this depends on its member
// order. The sixth member is set to 0.
PS2DirTime TimeFromEntry(const uint8_t* p)
{
    const PS2CardTime c = PS2CardTime::FromBytes(p);
    return {c.second, c.minute, c.hour, c.day, c.month, 0, c.year};
}

// A text field of the server; false when the text does not fit with its terminator.
bool PutText(uint8_t* field, size_t width, std::string_view text)
{
    if (text.size() >= width)
        return false;
    // Only the characters are copied; the terminator is the zero that the caller's cleared buffer
    // already holds.
    std::memcpy(field, text.data(), text.size());
    return true;
}

uint32_t MemoryFlags(int space, bool extra)
{
    return (space == 2 ? 1u : 0u) | (extra ? 2u : 0u);
}

// 0 to -4 become 0 to 4 and everything else 5. The positive marks 0xFEED and 0xFACE, which
// com_WaitProgress leaves when a read fails, thus come out as 5.
int MapCardError(int32_t code)
{
    return code <= 0 && code >= -4 ? -code : 5;
}

} // namespace

// The fields follow each other without gaps, 32 + 32 + 14 + 14 + 8 + 16 + 8 bytes and a 4-byte
// number, so b must hold 128 bytes.
PS2ConsoleInfo PS2ConsoleInfo::FromBytes(const uint8_t* b)
{
    PS2ConsoleInfo info;
    info.dateOnCd = BoundedText(b, 32);
    info.cheatName = BoundedText(b + 32, 32);
    info.bios = BoundedText(b + 64, 14);
    info.dvdVersion = BoundedText(b + 78, 14);
    info.regionCode = BoundedText(b + 92, 8);
    info.countryName = BoundedText(b + 100, 16);
    info.countryCode = BoundedText(b + 116, 8);
    info.build = static_cast<int32_t>(Get32(b + 124));
    return info;
}

// Translates bit by bit and drops bits that are not in the table: 0x1031 gives 0x80 for 0x1000,
// 0x10 for 0x20 and 0x01 for 0x01, together 0x91, while its 0x10 is lost.
uint32_t PS2MapAttributes(uint16_t attributes)
{
    static constexpr struct
    {
        uint16_t entry;
        uint32_t flag;
    } MAP[] = {{0x0001, 0x01}, {0x0002, 0x02}, {0x0004, 0x04}, {0x0008, 0x08},
               {0x0020, 0x10}, {0x0080, 0x20}, {0x0800, 0x40}, {0x1000, 0x80}};
    uint32_t flags = 0;
    for (const auto& m : MAP)
        if (attributes & m.entry)
            flags |= m.flag;
    return flags;
}

std::string PS2DirectoryQuery(const char* pattern)
{
    const std::string text = pattern ? pattern : "*";
    size_t wild = text.find('*');
    if (wild == std::string::npos)
        wild = text.find('?');
    std::string folder = wild == std::string::npos ? text : text.substr(0, wild);
    std::string wildcard = wild == std::string::npos ? "*" : text.substr(wild);
    // A name part in front of the wildcard after the last "/" stays with the wildcard ("SAVES/A*").
    if (const size_t slash = folder.rfind('/'); slash != std::string::npos && slash + 1 < folder.size())
    {
        wildcard = folder.substr(slash + 1) + wildcard;
        folder.resize(slash + 1);
    }
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + wildcard;
}

PS2_COMMS::PS2_COMMS(bool& ready, platform::usb::Bus& bus, uint32_t identity, PS2_USB::ClockMs clock)
    : m_sleep([](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
    ready = false;
    m_usb = std::make_unique<PS2_USB>(ready, bus, identity, std::move(clock));
    if (!ready)
        std::fputs("PS2_COMMS: USB Failed to initialise\n", stdout);
}

PS2_COMMS::~PS2_COMMS() = default;

// Two copies are kept: m_callbacks serves com_WaitProgress and ProgressStep, the USB object's copy
// the bulk transfers.
void PS2_COMMS::com_SetCallbacks(const PS2ProgressCallbacks& callbacks)
{
    m_callbacks = callbacks;
    m_usb->SetCallbacks(callbacks);
}

bool PS2_COMMS::com_SetProgressMode(bool on)
{
    const bool previous = m_progressMode;
    m_progressMode = on;
    return previous;
}

void PS2_COMMS::com_SetWaitSlice(unsigned ms)
{
    m_usb->SetWaitSlice(ms);
}

// The packet holds the magic at 0, the command at 2 and the parameters from 4, with 0xEE in the
// bytes left over. A size outside 0 to PARAMETER_SIZE is refused before anything is sent.
bool PS2_COMMS::com_SendCommand(uint16_t command, const void* parameters, int size)
{
    if (size > PARAMETER_SIZE || size < 0)
    {
        std::printf("com_SendCommand(): Illegal command parameter size (%d)\n", size);
        return false;
    }
    uint8_t packet[PACKET_SIZE];
    std::memset(packet, 0xEE, sizeof(packet));
    ps2bytes::Put16(packet, MAGIC);
    ps2bytes::Put16(packet + 2, command);
    if (parameters && size > 0)
        std::memcpy(packet + 4, parameters, static_cast<size_t>(size));
    // Before the packet goes out, so its own reply cannot be among what is dropped.
    m_usb->DropStrayInput();
    return m_usb->BulkWrite(packet, PACKET_SIZE);
}

bool PS2_COMMS::ReadU32(uint32_t& value)
{
    uint8_t b[4];
    if (!m_usb->BulkRead(b, 4))
        return false;
    value = Get32(b);
    return true;
}

// With progress mode off the server is sent a step of 0, and com_PackSave and com_UnpackSave then
// read no step reports.
uint32_t PS2_COMMS::ProgressStep() const
{
    return m_progressMode ? m_callbacks.bytesPerStep : 0;
}

// Command 0 reads and 1 writes, and the same number picks the USB direction after the packet.
// Call-backs are enabled for the data alone, so the command packet does not count as progress. No
// acknowledgement is read after a write.
bool PS2_COMMS::MemoryTransfer(uint16_t command, int space, uint32_t address, int32_t length, uint8_t* data,
                               bool extra)
{
    if (length <= 0 || !data)
        return false;
    uint8_t p[12];
    Put32(p, MemoryFlags(space, extra));
    Put32(p + 4, address);
    Put32(p + 8, static_cast<uint32_t>(length));
    if (!com_SendCommand(command, p, sizeof(p)))
        return false;
    if (m_progressMode)
        m_usb->EnableCallbacks(true);
    const bool ok = command == 0 ? m_usb->BulkRead(data, length) : m_usb->BulkWrite(data, length);
    if (m_progressMode)
        m_usb->EnableCallbacks(false);
    return ok;
}

bool PS2_COMMS::com_ReadMemory(int space, uint32_t address, int32_t length, uint8_t* buffer, bool extra)
{
    return MemoryTransfer(0, space, address, length, buffer, extra);
}

bool PS2_COMMS::com_WriteMemory(int space, uint32_t address, int32_t length, const uint8_t* data, bool extra)
{
    return MemoryTransfer(1, space, address, length, const_cast<uint8_t*>(data), extra);
}

// True means that an address arrived, and it may be 0, which callers test for. In the packet the
// size comes before reserved, the other way round from the arguments.
bool PS2_COMMS::com_AllocMemory(int space, uint32_t reserved, uint32_t size, uint32_t* address)
{
    uint8_t p[12];
    Put32(p, space == 2 ? 1 : 0);
    Put32(p + 4, size);
    Put32(p + 8, reserved);
    uint32_t value = 0;
    if (!com_SendCommand(3, p, sizeof(p)) || !ReadU32(value))
        return false;
    if (address)
        *address = value;
    return true;
}

bool PS2_COMMS::com_FreeMemory(int space, uint32_t reserved, uint32_t address)
{
    uint8_t p[12];
    Put32(p, space == 2 ? 1 : 0);
    Put32(p + 4, address);
    Put32(p + 8, reserved);
    return com_SendCommand(4, p, sizeof(p));
}

bool PS2_COMMS::com_GetServerState(uint32_t* state)
{
    uint32_t value = 0;
    if (!com_SendCommand(6, nullptr, 0) || !ReadU32(value))
        return false;
    if (state)
        *state = value;
    return true;
}

bool PS2_COMMS::com_SetBusy(bool on)
{
    uint8_t p[4];
    Put32(p, on ? 1 : 0);
    return com_SendCommand(7, p, sizeof(p));
}

bool PS2_COMMS::com_GetCardInfo(int slot, int* presence, int* type, int* freeKb, bool* formatted)
{
    uint8_t p[4];
    Put32(p, static_cast<uint32_t>(slot));
    uint8_t r[16];
    if (!com_SendCommand(8, p, sizeof(p)) || !m_usb->BulkRead(r, sizeof(r)))
        return false;
    const auto result = static_cast<int32_t>(Get32(r));
    const auto cardType = static_cast<int32_t>(Get32(r + 4));
    // Console result 0, -1, -2 or other becomes 0, 1, 2 or 3; below, card type 2, 1, 3 or other
    // becomes 0, 1, 2 or 3. Type 0, the one GetCardStatus accepts, is thus the console's 2.
    if (presence)
        *presence = result == 0 ? 0 : result == -1 ? 1 : result == -2 ? 2 : 3;
    if (type)
        *type = cardType == 2 ? 0 : cardType == 1 ? 1 : cardType == 3 ? 2 : 3;
    if (freeKb)
        *freeKb = static_cast<int32_t>(Get32(r + 8));
    if (formatted)
        *formatted = Get32(r + 12) != 0;
    return true;
}

// A console count of 0 or below is an answer, not a link failure: the result is true with an empty
// list, and the reason shows only in error, where -4 gives 2 and 0 gives 5. The count handed back
// is that of the records kept, which can be less than the console's.
bool PS2_COMMS::com_GetDirectory(int slot, std::string_view query, int* count,
                                 std::vector<PS2CardDirRecord>* records, int* error)
{
    if (!count || !records)
        return false;
    uint8_t p[PARAMETER_SIZE] = {};
    Put32(p, static_cast<uint32_t>(slot));
    if (!PutText(p + 4, QUERY_FIELD, query))
        return false;
    uint32_t raw = 0;
    if (!com_SendCommand(9, p, sizeof(p)) || !ReadU32(raw))
        return false;
    const auto n = static_cast<int32_t>(raw);
    records->clear();
    if (n <= 0)
    {
        *count = 0;
        if (error)
            *error = n == -2 ? 1 : n == -4 ? 2 : n == -5 ? 3 : n == -6 ? 4 : 5;
        return true;
    }
    if (n > MAX_DIRECTORY_ENTRIES)
    {
        // The entries that follow are not wanted; the pipes are cleared before the next command.
        m_usb->DropPendingReply();
        return false;
    }
    std::vector<uint8_t> entries(size_t(n) * DIR_ENTRY_SIZE);
    if (!m_usb->BulkRead(entries.data(), static_cast<int32_t>(entries.size())))
        return false;
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t* e = entries.data() + size_t(i) * DIR_ENTRY_SIZE;
        std::string name = BoundedText(e + 32, 31);
        // Skips "." and "..", and with them any other name that starts with a dot.
        if (name.empty() || name[0] == '.')
            continue;
        PS2CardDirRecord r;
        r.created = TimeFromEntry(e);
        r.modified = TimeFromEntry(e + 8);
        r.size = Get32(e + 16);
        r.flags = PS2MapAttributes(Get16(e + 20));
        r.path = std::move(name);
        records->push_back(std::move(r));
    }
    *count = static_cast<int>(records->size());
    if (error)
        *error = 0;
    return true;
}

bool PS2_COMMS::com_ListDirectory(int slot, const char* pattern, int* count,
                                  std::vector<PS2CardDirRecord>* records, int* error)
{
    if (!count || !records)
        return false;
    return com_GetDirectory(slot, PS2DirectoryQuery(pattern), count, records, error);
}

bool PS2_COMMS::com_GetSaveTitle(int slot, std::string_view path, std::string* title, bool* valid)
{
    uint8_t p[36] = {};
    Put32(p, static_cast<uint32_t>(slot));
    if (!PutText(p + 4, PATH_FIELD, path))
        return false;
    uint8_t r[48];
    if (!com_SendCommand(10, p, sizeof(p)) || !m_usb->BulkRead(r, sizeof(r)))
        return false;
    if (valid)
        *valid = Get32(r) != 0;
    if (title)
        *title = BoundedText(r + 4, 44);
    return true;
}

// The slot travels in the packet and the path in a block of its own after it. The path is checked
// first, so the server is not left waiting for a block that never comes.
bool PS2_COMMS::com_DeleteFile(int slot, std::string_view path)
{
    uint8_t block[DELETE_PATH_BLOCK] = {};
    if (!PutText(block, sizeof(block), path))
        return false;
    uint8_t p[48] = {};
    Put32(p, static_cast<uint32_t>(slot));
    return com_SendCommand(23, p, sizeof(p)) && m_usb->BulkWrite(block, sizeof(block));
}

// With contents set, the files inside go before the folder itself, and subfolders are passed over.
// The results of those single deletes are not looked at; the return value is that of the last
// delete, of path itself.
bool PS2_COMMS::com_DeletePath(int slot, std::string_view path, bool contents)
{
    if (contents)
    {
        int count = 0;
        std::vector<PS2CardDirRecord> records;
        const std::string folder(path);
        if (!com_GetDirectory(slot, folder + "/*", &count, &records, nullptr))
            return false;
        for (const PS2CardDirRecord& r : records)
            if (!(r.flags & PS2CardDirRecord::FOLDER))
                com_DeleteFile(slot, folder + "/" + r.path);
    }
    return com_DeleteFile(slot, path);
}

bool PS2_COMMS::com_FormatCard(int slot)
{
    uint8_t p[4];
    Put32(p, static_cast<uint32_t>(slot));
    return com_SendCommand(24, p, sizeof(p));
}

// Works in the order the server answers: step reports when progress mode is on, then the address
// of a descriptor, whose 8 bytes, image address and size, take a memory read of their own. The
// image stays in console memory for the caller to read and free.
bool PS2_COMMS::com_PackSave(int slot, std::string_view path, uint32_t* imageAddress, uint32_t* imageSize)
{
    uint8_t p[40] = {};
    Put32(p, static_cast<uint32_t>(slot));
    Put32(p + 4, ProgressStep());
    if (!PutText(p + 8, PATH_FIELD, path) || !com_SendCommand(11, p, sizeof(p)))
        return false;
    if (m_progressMode)
    {
        int32_t code = 0;
        if (!com_WaitProgress(&code))
            return false;
    }
    // Progress is off for the descriptor, so reading its 8 bytes does not run the call-backs
    // between packing and download.
    const bool previous = com_SetProgressMode(false);
    std::fputs("Getting ee addr of md\n", stdout);
    uint32_t descriptorAddress = 0;
    if (!ReadU32(descriptorAddress))
        return false;
    std::printf("EE Addr of md = %08x\n", descriptorAddress);
    if (descriptorAddress == 0)
        return false;
    uint8_t descriptor[8];
    if (!com_ReadMemory(2, descriptorAddress, sizeof(descriptor), descriptor))
        return false;
    com_SetProgressMode(previous);
    if (imageAddress)
        *imageAddress = Get32(descriptor);
    if (imageSize)
        *imageSize = Get32(descriptor + 4);
    return true;
}

bool PS2_COMMS::com_UnpackSave(int slot, uint32_t imageAddress, int* cardError)
{
    uint8_t p[12];
    Put32(p, static_cast<uint32_t>(slot));
    Put32(p + 4, imageAddress);
    Put32(p + 8, ProgressStep());
    if (!com_SendCommand(12, p, sizeof(p)))
        return false;
    // The card's own result comes back only in progress mode, as a negative word among the step
    // reports.
    if (m_progressMode)
    {
        int32_t code = 0;
        const bool ok = com_WaitProgress(&code);
        m_sleep(1000);
        if (!ok)
        {
            if (cardError)
                *cardError = MapCardError(code);
            return false;
        }
    }
    if (cardError)
        *cardError = 0;
    // The version command serves as a round trip: its value is dropped, but a true result needs
    // the server to answer again after the unpack. cardError is already 0 if this exchange fails.
    uint32_t ignored = 0;
    return com_SendCommand(13, nullptr, 0) && ReadU32(ignored);
}

bool PS2_COMMS::com_GetServerVersion(uint32_t* version)
{
    uint32_t value = 0;
    if (!com_SendCommand(13, nullptr, 0) || !ReadU32(value))
        return false;
    if (version)
        *version = value;
    return true;
}

bool PS2_COMMS::com_GetConsoleInfo(PS2ConsoleInfo* info)
{
    uint8_t r[PS2ConsoleInfo::SIZE];
    if (!com_SendCommand(15, nullptr, 0) || !m_usb->BulkRead(r, sizeof(r)))
        return false;
    if (info)
        *info = PS2ConsoleInfo::FromBytes(r);
    return true;
}

bool PS2_COMMS::com_UploadTexture(const uint8_t* data, uint32_t size, uint32_t* handle, uint32_t* address)
{
    uint32_t at = 0;
    if (!com_AllocMemory(2, 0, size, &at) || at == 0)
        return false;
    uint8_t p[4];
    Put32(p, at);
    if (!com_WriteMemory(2, at, static_cast<int32_t>(size), data) || !com_SendCommand(25, p, sizeof(p)))
    {
        // The server never saw the texture, so its memory goes back at once.
        com_FreeMemory(2, 0, at);
        return false;
    }
    // From here the server may be using the block, so it is not freed when the reply fails to
    // arrive.
    if (address)
        *address = at;
    uint32_t value = 0;
    if (!ReadU32(value))
        return false;
    if (handle)
        *handle = value;
    return true;
}

bool PS2_COMMS::com_PlaceTexture(uint32_t handle, uint32_t x, uint32_t y)
{
    uint8_t p[12];
    Put32(p, x);
    Put32(p + 4, y);
    Put32(p + 8, handle);
    return com_SendCommand(29, p, sizeof(p));
}

// Sends seven 4-byte words and then the text as 16-bit units, so the unit at index 4 lies at 28 +
// 8 = 36. The block is cleared first and goes out at full size whatever the text's length.
bool PS2_COMMS::com_ShowMessage(const char16_t* text, uint32_t a, uint32_t b, uint32_t width, uint32_t height,
                                uint32_t x, uint32_t y, float scale)
{
    if (!text)
        return false;
    const std::u16string_view t(text);
    if (t.size() > MAX_SCREEN_TEXT)
        return false;
    uint8_t block[SCREEN_MESSAGE_SIZE] = {};
    Put32(block, a);
    Put32(block + 4, b);
    Put32(block + 8, width);
    Put32(block + 12, height);
    Put32(block + 16, x);
    Put32(block + 20, y);
    // The scale crosses as the float's bit pattern; a conversion to an integer would lose its
    // fraction.
    uint32_t scaleBits;
    std::memcpy(&scaleBits, &scale, sizeof(scaleBits));
    Put32(block + 24, scaleBits);
    for (size_t i = 0; i < t.size(); ++i)
        ps2bytes::Put16(block + 28 + 2 * i, static_cast<uint16_t>(t[i]));
    return com_SendCommand(28, nullptr, 0) && m_usb->BulkWrite(block, sizeof(block));
}

bool PS2_COMMS::com_GetServerData(uint32_t* address, uint32_t* size)
{
    uint8_t r[8];
    if (!com_SendCommand(31, nullptr, 0) || !m_usb->BulkRead(r, sizeof(r)))
        return false;
    if (address)
        *address = Get32(r);
    if (size)
        *size = Get32(r + 4);
    return true;
}

// The server sends a step count, then one word per step, and a negative word ends the wait as an
// error. The code tells the stages apart: 0xFEED until the count is accepted, then 0xFACE, or the
// negative word itself. Once start has been called, end follows on each way out; the returns
// before it call neither.
bool PS2_COMMS::com_WaitProgress(int32_t* code)
{
    int32_t local = 0;
    int32_t& c = code ? *code : local;
    c = 0xFEED;
    uint32_t steps = 0;
    if (!ReadU32(steps))
        return false;
    if (steps > MAX_PROGRESS_STEPS)
    {
        m_usb->DropPendingReply();
        return false;
    }
    // Call-backs the caller left unset are skipped.
    if (m_callbacks.start)
        m_callbacks.start(m_callbacks.user, steps);
    c = 0xFACE;
    for (uint32_t i = 0; i < steps; ++i)
    {
        uint32_t raw = 0;
        const bool read = ReadU32(raw);
        const auto value = static_cast<int32_t>(raw);
        if (!read || value < 0)
        {
            if (read)
                c = value;
            if (m_callbacks.end)
                m_callbacks.end(m_callbacks.user);
            return false;
        }
        if (m_callbacks.step)
            m_callbacks.step(m_callbacks.user);
    }
    if (m_callbacks.end)
        m_callbacks.end(m_callbacks.user);
    return true;
}
