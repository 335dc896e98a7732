/*
 * Plays the console's end of a USB packet protocol in memory, so that client code can be tested
 * without hardware. Bytes written to the device land in Receive, which cuts them into 64-byte
 * packets and the data blocks some commands announce; HandlePacket and HandleData then act on the
 * card slots and on a simulated memory of address-keyed blocks. Replies pile up in one output
 * queue that BulkRead drains, so a command is fully handled before the write that carried it
 * returns. Saves cross between slots and memory as packed images, through Pack and Unpack. Public
 * fields set by tests bend single steps: stalled, cut or garbled replies, false counts, refused
 * allocations.
 */
#include "tests/fakes/ps2console/PS2Console.h"

#include <algorithm>
#include <cstring>

#include <fnmatch.h>

#include "app/ps2/ByteOrder.h"
#include "platform/text/Text.h"

namespace fakes
{
namespace
{

using ps2bytes::Get16;
using ps2bytes::Get32;
using ps2bytes::Put16;
using ps2bytes::Put32;

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    Put32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Reads a fixed-width text field: it stops at the first zero byte or at width, so a field filled
// to the end needs no terminator.
std::string FieldText(const uint8_t* p, size_t width)
{
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, width));
}

// Normally at most width - 1 bytes are copied, so the last one stays zero. With unterminated set,
// the text may take the full width and 'Z' fills the rest: "ABC" in a field of 32 is followed by
// 29 'Z' and no zero, which shows whether a reader stops at the field's end.
void PutField(uint8_t* field, size_t width, const std::string& text, bool unterminated)
{
    std::memset(field, 0, width);
    if (unterminated)
    {
        std::memset(field, 'Z', width);
        std::memcpy(field, text.data(), std::min(text.size(), width));
        return;
    }
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// Rounds up: 0 bytes give 0, 1 and 1024 give 1, 1025 gives 2.
uint32_t Kilobytes(size_t bytes)
{
    return static_cast<uint32_t>((bytes + 1023) / 1024);
}

size_t SaveBytes(const PS2FakeSave& save)
{
    size_t n = 0;
    for (const PS2FakeFile& f : save.files)
        n += f.data.size();
    return n;
}

} // namespace

// Gives the first file of exactly this name, or null. The pointer goes into the files vector, so
// it holds only until that vector changes.
const PS2FakeFile* PS2FakeSave::File(const std::string& name) const
{
    for (const PS2FakeFile& f : files)
        if (f.name == name)
            return &f;
    return nullptr;
}

// The result points into saves: adding or erasing a save can invalidate it. Names are compared
// exactly, with no wildcards.
PS2FakeSave* PS2FakeSlot::Find(const std::string& folder)
{
    for (PS2FakeSave& s : saves)
        if (s.folder == folder)
            return &s;
    return nullptr;
}

PS2Console::PS2Console()
{
    SetConsoleInfo("2004/01/15", "Quillet Cheat Device", "0160EC20040108", "3.10E", "E", "Europe", "GB",
                   0x16);
    for (PS2FakeSlot& s : slots)
        s = PS2FakeSlot{};
}

// Builds a save in the form a slot holds. A title that isn't empty puts an icon.sys in front of
// the given files; with an empty title only the given files are there.
PS2FakeSave PS2Console::MakeSave(const std::string& folder, const std::string& title,
                                 std::vector<PS2FakeFile> files)
{
    PS2FakeSave save;
    save.folder = folder;
    save.created = {0, 5, 4, 3, 2, 1, 2004};
    save.modified = {0, 6, 4, 3, 2, 1, 2004};
    if (!title.empty())
    {
        // The icon.sys comes out of a packed template image, so it carries the title in the form
        // CPS2SaveImage writes. FindIconSys fills entry, whose dataSize gives the length to copy,
        // and the copy is made while image is still alive.
        CPS2SaveImage image;
        image.CreateFromTemplate(folder, title);
        image.Pack();
        PS2SaveImageEntry entry;
        const uint8_t* iconSys = image.FindIconSys(entry);
        PS2FakeFile f;
        f.name = "icon.sys";
        f.data.assign(iconSys, iconSys + entry.dataSize);
        f.created = save.created;
        f.modified = save.modified;
        save.files.push_back(std::move(f));
    }
    for (PS2FakeFile& f : files)
    {
        // Year 0 means the caller set no time; such a file takes the save's own.
        if (f.created.year == 0)
            f.created = save.created;
        if (f.modified.year == 0)
            f.modified = save.modified;
        save.files.push_back(std::move(f));
    }
    return save;
}

// Adds to whatever slot 0 already holds. The free space is set outright, not worked out from the
// two saves.
void PS2Console::AddDemoContents()
{
    std::vector<uint8_t> game(5000);
    // A pattern that wraps at 256 (index 37 gives 259, stored as 3), so shifted or swapped data
    // shows up in comparisons.
    for (size_t i = 0; i < game.size(); ++i)
        game[i] = static_cast<uint8_t>(i * 7);
    PS2FakeFile main;
    main.name = "BESLES-50001";
    main.data = game;
    slots[0].saves.push_back(MakeSave("BESLES-50001", "Racing Days", {main}));
    PS2FakeFile data;
    data.name = "data.bin";
    data.data = {1, 2, 3};
    slots[0].saves.push_back(MakeSave("BESLES-50002", "", {data}));
    slots[0].freeKb = 7990;
}

// Lays out the block that command 15 sends: text fields at fixed offsets that add up to 124 bytes,
// then the build number in 4 more. Clearing it first keeps the tail of a longer earlier text from
// showing through.
void PS2Console::SetConsoleInfo(const std::string& date, const std::string& cheatName,
                                const std::string& bios, const std::string& dvd, const std::string& region,
                                const std::string& countryName, const std::string& countryCode, int32_t build)
{
    consoleInfo.fill(0);
    // Text is cut at the field's width so it can't run into the next field. One that fills its
    // field has no terminator, as the 14 characters "0160EC20040108" do in the 14-byte bios field.
    auto put = [&](size_t at, size_t width, const std::string& text)
    { std::memcpy(consoleInfo.data() + at, text.data(), std::min(text.size(), width)); };
    put(0, 32, date);
    put(32, 32, cheatName);
    put(64, 14, bios);
    put(78, 14, dvd);
    put(92, 8, region);
    put(100, 16, countryName);
    put(116, 8, countryCode);
    Put32(consoleInfo.data() + 124, static_cast<uint32_t>(build));
}

// Answers 0 (not ready) for as many reads as the test asked for, then 1: with notReadyStatusReads
// at 2, the reads give 0, 0, 1.
uint8_t PS2Console::StatusByte()
{
    ++statusReads;
    if (notReadyStatusReads > 0)
    {
        --notReadyStatusReads;
        return 0;
    }
    return 1;
}

bool PS2Console::Control(uint8_t request, uint16_t value, uint16_t index)
{
    controls.push_back({request, value, index});
    return true;
}

// Forgets half-received input and unread replies. The expected data length has to go too, or the
// next packet would be swallowed as the rest of an abandoned data block. Slots and memory blocks
// stay.
void PS2Console::Purge()
{
    ++purges;
    m_in.clear();
    m_output.clear();
    m_expectData = 0;
}

// Blocks stored as not counted, such as the pack descriptor, are left out, so a test can compare
// this with zero to see whether the client freed what it was given.
size_t PS2Console::LiveAllocations() const
{
    return static_cast<size_t>(
        std::count_if(m_memory.begin(), m_memory.end(), [](const auto& b) { return b.second.counted; }));
}

// Counts packets as received, including those that Receive went on to ignore for their first word.
size_t PS2Console::PacketCount(uint16_t command) const
{
    return static_cast<size_t>(std::count_if(packets.begin(), packets.end(),
                                             [&](const auto& p) { return Get16(p.data() + 2) == command; }));
}

// Takes input in pieces of any size and handles as much as is complete; the rest waits in m_in for
// the next call. The loop switches between two states: with m_expectData above zero the next bytes
// are one data block, otherwise they are a 64-byte packet.
void PS2Console::Receive(const uint8_t* data, size_t length)
{
    m_in.insert(m_in.end(), data, data + length);
    for (;;)
    {
        if (m_expectData > 0)
        {
            if (m_in.size() < m_expectData)
                return;
            std::vector<uint8_t> block(m_in.begin(),
                                       m_in.begin() + static_cast<std::ptrdiff_t>(m_expectData));
            m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_expectData));
            // Cleared before the block is handled, so the next pass reads a packet again. The
            // command and its arguments come from the packet kept in m_pendingPacket.
            m_expectData = 0;
            HandleData(Get16(m_pendingPacket.data() + 2), m_pendingPacket.data(), block);
            continue;
        }
        if (m_in.size() < 64)
            return;
        std::array<uint8_t, 64> packet;
        std::copy(m_in.begin(), m_in.begin() + 64, packet.begin());
        m_in.erase(m_in.begin(), m_in.begin() + 64);
        // Recorded before the first word is checked, so tests also see malformed packets; those
        // get no reply.
        packets.push_back(packet);
        if (Get16(packet.data()) != 0xFCD5)
            continue;
        // This may set m_expectData, in which case the next pass takes the bytes that follow as
        // data, even when they came in the same write.
        HandlePacket(packet.data());
    }
}

void PS2Console::Reply(uint16_t command, std::vector<uint8_t> bytes)
{
    // A stalled reply is dropped whole, not delayed: the command has already taken effect, but the
    // reader finds nothing and times out.
    if (auto s = stallReplies.find(command); s != stallReplies.end() && s->second > 0)
    {
        --s->second;
        return;
    }
    // Used once, and only by a reply longer than the limit; a shorter one leaves the setting in
    // place for a later reply.
    if (auto t = truncateReply.find(command); t != truncateReply.end() && bytes.size() > t->second)
    {
        bytes.resize(std::min(bytes.size(), t->second));
        truncateReply.erase(t);
    }
    // Added after any cut, and to each reply of this command while the entry is there.
    if (auto t = trailingBytes.find(command); t != trailingBytes.end())
        bytes.insert(bytes.end(), t->second.begin(), t->second.end());
    m_output.insert(m_output.end(), bytes.begin(), bytes.end());
}

// Stores data as a new memory block and returns its address, or 0 when the test refuses
// allocations, the data is empty, or all blocks together would exceed MEMORY_SIZE.
uint32_t PS2Console::Allocate(std::vector<uint8_t> data, bool counted)
{
    size_t used = 0;
    for (const auto& b : m_memory)
        used += b.second.data.size();
    if (refuseAllocation || data.empty() || used + data.size() > MEMORY_SIZE)
        return 0;
    const uint32_t address = m_nextAddress;
    // Moves on in steps of 16 bytes (20 bytes advance it by 32). Freed addresses aren't handed out
    // again here, so use after free is noticed as a bad access instead of hitting a newer block.
    m_nextAddress += static_cast<uint32_t>((data.size() + 15) / 16 * 16);
    m_memory[address] = Block{std::move(data), counted};
    return address;
}

// Finds the block that holds the whole range, which may start inside it; a range running past the
// block's end gives null. upper_bound finds the first block beyond address, so the one before it
// is the only candidate.
PS2Console::Block* PS2Console::BlockAt(uint32_t address, uint32_t length, uint32_t& offset)
{
    auto it = m_memory.upper_bound(address);
    if (it == m_memory.begin())
        return nullptr;
    --it;
    offset = address - it->first;
    // Added in 64 bits, since a large length from a packet could wrap a 32-bit sum and pass the
    // check.
    if (uint64_t{offset} + length > it->second.data.size())
        return nullptr;
    return &it->second;
}

// Carries out one packet: the command is at byte 2, its arguments start at byte 4. Cases that
// break send what they put in reply; cases that return send nothing, as do unknown commands.
void PS2Console::HandlePacket(const uint8_t* packet)
{
    const uint16_t command = Get16(packet + 2);
    const uint8_t* p = packet + 4;
    std::vector<uint8_t> reply;
    switch (command)
    {
    case 0:
    {
        const uint32_t address = Get32(p + 4);
        const uint32_t length = Get32(p + 8);
        uint32_t offset = 0;
        Block* b = BlockAt(address, length, offset);
        if (!b)
            ++badAccesses;
        // A bad read is counted but still answered with the requested number of zero bytes, so the
        // client's stream stays in step.
        reply.resize(length);
        if (b)
            std::memcpy(reply.data(), b->data.data() + offset, length);
        // Garbling is laid over the reply only, not the stored block, and only when the read
        // starts exactly at the registered address.
        if (auto g = m_garbledReads.find(address); g != m_garbledReads.end())
            std::copy_n(g->second.begin(), std::min<size_t>(g->second.size(), length), reply.begin());
        break;
    }
    case 1:
    case 23:
    case 28:
        // These commands are followed by a data block. The packet is kept because HandleData needs
        // its arguments once the block is complete; command 1 names its own length, the other two
        // have fixed ones.
        std::memcpy(m_pendingPacket.data(), packet, 64);
        m_expectData = command == 1 ? Get32(p + 8) : command == 23 ? 256 : 512;
        if (m_expectData == 0)
            return;
        return;
    case 3:
        PutU32(reply, Allocate(std::vector<uint8_t>(Get32(p + 4))));
        break;
    case 4:
        // Only a block's start address frees it; an address inside a block counts as a bad access.
        // Its garbling goes with it.
        if (m_memory.erase(Get32(p + 4)) == 0)
            ++badAccesses;
        m_garbledReads.erase(Get32(p + 4));
        return;
    case 6:
        PutU32(reply, serverState);
        break;
    case 7:
        busyValues.push_back(Get32(p));
        return;
    case 8:
    {
        const PS2FakeSlot* s = Slot(Get32(p));
        // These values stand when there is no such slot or it is Absent.
        int32_t result = -10;
        int32_t type = 0;
        int32_t formatted = 0;
        if (s)
            switch (s->kind)
            {
            case PS2FakeSlot::Kind::Formatted:
                result = 0, type = 2, formatted = 1;
                break;
            case PS2FakeSlot::Kind::Unformatted:
                result = -2, type = 2;
                break;
            case PS2FakeSlot::Kind::Absent:
                break;
            case PS2FakeSlot::Kind::Unsupported:
                result = 0, type = 1, formatted = 1;
                break;
            }
        PutU32(reply, static_cast<uint32_t>(result));
        PutU32(reply, static_cast<uint32_t>(type));
        PutU32(reply, static_cast<uint32_t>(s ? s->freeKb : 0));
        PutU32(reply, static_cast<uint32_t>(formatted));
        break;
    }
    case 9:
        // Directory writes straight into reply; the vector it returns isn't needed here.
        Directory(Get32(p), FieldText(p + 4, 56), reply);
        break;
    case 10:
    {
        PS2FakeSlot* s = Slot(Get32(p));
        PS2FakeSave* save = s ? s->Find(FieldText(p + 4, 32)) : nullptr;
        std::string title;
        if (save)
        {
            // The title is read back from a freshly packed image, so it comes from the save's
            // files and not from a stored field. An empty title or "?" is reported as no title.
            const CPS2SaveImage image(Pack(*save));
            title = platform::text::ToAnsi(image.GetTitle());
        }
        reply.assign(48, 0);
        const bool valid = !title.empty() && title != "?";
        Put32(reply.data(), valid ? 1 : 0);
        if (valid)
            PutField(reply.data() + 4, 44, title, unterminatedTexts);
        break;
    }
    case 11:
    {
        PS2FakeSlot* s = Slot(Get32(p));
        // A step other than zero asks for a progress report ahead of the result.
        const uint32_t step = Get32(p + 4);
        PS2FakeSave* save =
            s && s->kind == PS2FakeSlot::Kind::Formatted ? s->Find(FieldText(p + 8, 32)) : nullptr;
        if (!save)
        {
            // With progress, the failure is a single value of -4 and no address follows; without
            // it, address 0 tells of the failure.
            if (step != 0)
                ProgressLoop(reply, 1, step, -4);
            else
                PutU32(reply, 0);
            break;
        }
        std::vector<uint8_t> image = Pack(*save);
        // Taken before the image is moved into Allocate, which leaves the vector without its data.
        const auto size = static_cast<uint32_t>(image.size());
        const uint32_t imageAddress = Allocate(std::move(image));
        // Registered under the new address, so reading the image from its start gives the garbled
        // bytes while the stored copy stays intact.
        if (auto g = garbledPacks.find(save->folder); g != garbledPacks.end() && imageAddress != 0)
            m_garbledReads[imageAddress] = g->second;
        // The client gets the address of this 8-byte descriptor (image address, then size) and
        // must read it to find the image. It sits at a fixed address, is overwritten by each pack
        // and isn't counted as an allocation. packedSize lets a test announce a false size.
        std::vector<uint8_t> descriptor(8);
        Put32(descriptor.data(), imageAddress);
        Put32(descriptor.data() + 4, packedSize.value_or(size));
        m_memory[DESCRIPTOR_ADDRESS] = Block{std::move(descriptor), false};
        if (step != 0)
            ProgressLoop(reply, size, step, 0);
        PutU32(reply, DESCRIPTOR_ADDRESS);
        break;
    }
    case 12:
    {
        const uint32_t slot = Get32(p);
        const uint32_t address = Get32(p + 4);
        const uint32_t step = Get32(p + 8);
        uint32_t offset = 0;
        auto it = m_memory.find(address);
        int32_t error = -5;
        // For an unknown address, size 1 makes the progress report a single value, the error.
        uint32_t size = 1;
        // The image must start a block: find takes no address inside one.
        if (it != m_memory.end() && BlockAt(address, 1, offset))
        {
            size = static_cast<uint32_t>(it->second.data.size());
            error = Unpack(static_cast<int>(slot), it->second.data);
        }
        if (step != 0)
            ProgressLoop(reply, size, step, error);
        break;
    }
    case 13:
        PutU32(reply, version);
        break;
    case 15:
        reply.assign(consoleInfo.begin(), consoleInfo.end());
        break;
    case 24:
        // Formats a slot of whatever kind, removing its saves. No reply is sent.
        if (PS2FakeSlot* s = Slot(Get32(p)))
        {
            s->kind = PS2FakeSlot::Kind::Formatted;
            s->saves.clear();
            s->freeKb = 8000;
        }
        return;
    case 25:
    {
        auto it = m_memory.find(Get32(p));
        if (it == m_memory.end())
            ++badAccesses;
        else
            textures.push_back(it->second.data);
        // A texture number is handed out even when the address was bad; that is only counted.
        PutU32(reply, m_nextTexture++);
        break;
    }
    case 29:
        placements.push_back({Get32(p), Get32(p + 4), Get32(p + 8)});
        return;
    case 31:
    {
        // Each request allocates a new copy of the server data. Address and size are both 0 when
        // there is none or the allocation is refused, unless the test sets its own size.
        const uint32_t address = serverData.empty() ? 0 : Allocate(serverData);
        PutU32(reply, address);
        PutU32(reply, serverDataSize.value_or(address ? static_cast<uint32_t>(serverData.size()) : 0));
        break;
    }
    default:
        return;
    }
    Reply(command, std::move(reply));
}

// Finishes a command whose data block has now arrived; packet is the one that announced it. None
// of these commands sends a reply.
void PS2Console::HandleData(uint16_t command, const uint8_t* packet, const std::vector<uint8_t>& data)
{
    const uint8_t* p = packet + 4;
    if (command == 1)
    {
        uint32_t offset = 0;
        // The write must fit in one block as a whole, otherwise none of it is stored.
        Block* b = BlockAt(Get32(p + 4), static_cast<uint32_t>(data.size()), offset);
        if (!b)
            ++badAccesses;
        else
            std::memcpy(b->data.data() + offset, data.data(), data.size());
    }
    else if (command == 23)
    {
        // Deletes by path: "folder/file" names a file, "folder" alone names the save, since substr
        // with npos keeps the whole string.
        PS2FakeSlot* s = Slot(Get32(p));
        const std::string path = FieldText(data.data(), data.size());
        const size_t slash = path.find('/');
        PS2FakeSave* save = s ? s->Find(path.substr(0, slash)) : nullptr;
        if (!save)
            return;
        if (slash == std::string::npos)
        {
            // A folder goes only when it is empty, as on a real card.
            if (save->files.empty())
                std::erase_if(s->saves, [&](const PS2FakeSave& x) { return &x == save; });
            return;
        }
        const std::string name = path.substr(slash + 1);
        for (auto it = save->files.begin(); it != save->files.end(); ++it)
            if (it->name == name)
            {
                // The space is given back before the erase, which invalidates the iterator; for
                // the same reason the loop has to stop right after it.
                s->freeKb += static_cast<int32_t>(Kilobytes(it->data.size()));
                save->files.erase(it);
                break;
            }
    }
    else if (command == 28)
    {
        PS2TvText t;
        t.x = Get32(data.data() + 16);
        t.y = Get32(data.data() + 20);
        // The scale travels as the bit pattern of a floating-point number, so its bytes are copied
        // instead of converting the integer.
        const uint32_t bits = Get32(data.data() + 24);
        std::memcpy(&t.scale, &bits, sizeof(bits));
        std::u16string text;
        // UTF-16 units from byte 28 up to a zero or the end of the block: 512 bytes leave room for
        // 242.
        for (size_t at = 28; at + 1 < data.size(); at += 2)
        {
            const char16_t c = static_cast<char16_t>(Get16(data.data() + at));
            if (c == 0)
                break;
            text += c;
        }
        t.text = platform::text::FromUtf16(text);
        tvTexts.push_back(std::move(t));
    }
}

// Appends a count and then one 64-byte entry for each item. A negative count is an error and has
// no entries: -4 for an unusable slot or unknown folder, -2 for an unformatted card.
std::vector<uint8_t> PS2Console::Directory(int slot, const std::string& query, std::vector<uint8_t>& reply)
{
    PS2FakeSlot* s = Slot(static_cast<uint32_t>(slot));
    struct Item
    {
        std::string name;
        PS2CardTime created, modified;
        uint32_t size;
        uint16_t attributes;
    };
    std::vector<Item> items;
    int32_t count = 0;
    if (!s || s->kind == PS2FakeSlot::Kind::Absent || s->kind == PS2FakeSlot::Kind::Unsupported)
        count = -4;
    else if (s->kind == PS2FakeSlot::Kind::Unformatted)
        count = -2;
    else
    {
        const size_t slash = query.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : query.substr(0, slash);
        const std::string wildcard = slash == std::string::npos ? query : query.substr(slash + 1);
        if (folder.empty())
        {
            for (const PS2FakeSave& save : s->saves)
                if (fnmatch(wildcard.c_str(), save.folder.c_str(), 0) == 0)
                    items.push_back({save.folder, save.created, save.modified,
                                     static_cast<uint32_t>(save.files.size() + 2), save.attributes});
        }
        else if (const PS2FakeSave* save = s->Find(folder))
        {
            // Both are listed whatever the wildcard is, so a folder without matching files still
            // gives a count of 2. The root listing counts them in a folder's size through the + 2.
            items.push_back({".", save->created, save->modified, 0, save->attributes});
            items.push_back({"..", save->created, save->modified, 0, save->attributes});
            for (const PS2FakeFile& f : save->files)
                if (fnmatch(wildcard.c_str(), f.name.c_str(), 0) == 0)
                    items.push_back(
                        {f.name, f.created, f.modified, static_cast<uint32_t>(f.data.size()), f.attributes});
        }
        else
            count = -4;
        if (count == 0)
            count = static_cast<int32_t>(items.size());
    }
    // A test may send a false count. If it is positive the real entries still follow, so count and
    // entries can disagree.
    const int32_t sent = directoryCount.value_or(count);
    PutU32(reply, static_cast<uint32_t>(sent));
    if (sent <= 0)
        items.clear();
    for (const Item& item : items)
    {
        uint8_t e[64] = {};
        item.created.ToBytes(e);
        item.modified.ToBytes(e + 8);
        Put32(e + 16, item.size);
        Put16(e + 20, item.attributes);
        PutField(e + 32, 32, item.name, unterminatedTexts);
        reply.insert(reply.end(), e, e + 64);
    }
    return reply;
}

// Turns a save into an image, the folder as entry 0 and the files after it in order, so entry i
// belongs to files[i - 1].
std::vector<uint8_t> PS2Console::Pack(const PS2FakeSave& save) const
{
    CPS2SaveImage image;
    image.AddEntry(save.folder, nullptr, 0, save.attributes);
    for (const PS2FakeFile& f : save.files)
        image.AddEntry(f.name, f.data.data(), static_cast<uint32_t>(f.data.size()), f.attributes);
    image.Pack();
    std::vector<uint8_t> bytes(image.Data(), image.Data() + image.GetImageSize());
    // The card's own times go into the entries.
    for (uint32_t i = 0; i < image.EntryCount(); ++i)
    {
        uint8_t* at = bytes.data() + CPS2SaveImage::HEADER_SIZE + size_t{i} * PS2SaveImageEntry::SIZE;
        PS2SaveImageEntry e = PS2SaveImageEntry::FromBytes(at);
        e.created = i == 0 ? save.created : save.files[i - 1].created;
        e.modified = i == 0 ? save.modified : save.files[i - 1].modified;
        e.ToBytes(at);
    }
    return bytes;
}

// Writes an image to a slot. Everything is checked before the slot is touched, so a failure leaves
// it as it was: -1 for no card, -2 for one not formatted, -3 for a bad image, -4 for too little
// space.
int32_t PS2Console::Unpack(int slot, const std::vector<uint8_t>& bytes)
{
    PS2FakeSlot* s = Slot(static_cast<uint32_t>(slot));
    if (!s || s->kind == PS2FakeSlot::Kind::Absent)
        return -1;
    if (s->kind != PS2FakeSlot::Kind::Formatted)
        return -2;
    const CPS2SaveImage image(bytes);
    PS2SaveImageEntry folder;
    if (image.GetImageSize() == 0 || !image.GetEntry(0, folder) || !folder.IsFolder())
        return -3;
    PS2FakeSave save;
    save.folder = folder.Name();
    save.attributes = folder.attributes;
    save.created = folder.created;
    save.modified = folder.modified;
    for (uint32_t i = 1; i < image.EntryCount(); ++i)
    {
        PS2SaveImageEntry e;
        image.GetEntry(i, e);
        // An image holds one folder level only, and each file's data must lie inside the bytes;
        // the 64-bit sum can't wrap.
        if (e.IsFolder() || uint64_t{e.dataOffset} + e.dataSize > bytes.size())
            return -3;
        PS2FakeFile f;
        f.name = e.Name();
        f.attributes = e.attributes;
        f.created = e.created;
        f.modified = e.modified;
        f.data.assign(bytes.begin() + e.dataOffset, bytes.begin() + e.dataOffset + e.dataSize);
        save.files.push_back(std::move(f));
    }
    // A save of the same name is replaced, so its space counts as free: with 10 KB free and an old
    // save of 5 KB, a new one of 12 KB fits and leaves 3.
    int32_t free = s->freeKb;
    if (const PS2FakeSave* old = s->Find(save.folder))
        free += static_cast<int32_t>(Kilobytes(SaveBytes(*old)));
    if (static_cast<int64_t>(Kilobytes(SaveBytes(save))) > free)
        return -4;
    std::erase_if(s->saves, [&](const PS2FakeSave& x) { return x.folder == save.folder; });
    s->freeKb = free - static_cast<int32_t>(Kilobytes(SaveBytes(save)));
    s->saves.push_back(std::move(save));
    return 0;
}

// Writes a count and then the progress values. By default there is one 0 for each started step,
// the last replaced by a negative error: size 2500 with step 1024 gives 3 values. Callers make
// sure step isn't zero, as it divides here.
void PS2Console::ProgressLoop(std::vector<uint8_t>& reply, uint32_t size, uint32_t step, int32_t error)
{
    // Values scripted by a test replace the worked-out ones, error included, for one report only.
    std::vector<int32_t> values = std::move(progressValues);
    progressValues.clear();
    if (values.empty())
    {
        const uint32_t n = std::max<uint32_t>(1, (size + step - 1) / step);
        values.assign(n, 0);
        if (error < 0)
            values.back() = error;
    }
    PutU32(reply, static_cast<uint32_t>(values.size()));
    for (const int32_t v : values)
    {
        PutU32(reply, static_cast<uint32_t>(v));
        // A negative value ends the report early, even if the count sent before it promised more.
        if (v < 0)
            break;
    }
}

namespace
{

// Connects the USB device interface to the console and logs transfers in the bus. Timeouts are
// recorded but not waited for. It holds references, so the bus must outlive it.
class ConsoleDevice final : public platform::usb::Device
{
public:
    explicit ConsoleDevice(PS2ConsoleBus& bus) : m_bus(bus), m_console(bus.Console()) {}

    bool BindPipe(uint8_t endpoint) override { return endpoint != m_bus.missingPipe; }

    platform::usb::Result BulkWrite(const uint8_t* data, size_t length, unsigned timeoutMs) override
    {
        m_console.Receive(data, length);
        m_bus.transfers.push_back({'W', length, timeoutMs, true});
        return platform::usb::Result::Ok;
    }

    platform::usb::Result BulkRead(uint8_t* data, size_t length, unsigned timeoutMs) override
    {
        auto& out = m_console.Output();
        // A read gets all it asked for or nothing: with too few bytes queued it times out at once
        // and leaves them for a later read.
        if (out.size() < length)
        {
            m_bus.transfers.push_back({'R', length, timeoutMs, false});
            return platform::usb::Result::TimedOut;
        }
        std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length), data);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
        m_bus.transfers.push_back({'R', length, timeoutMs, true});
        return platform::usb::Result::Ok;
    }

    platform::usb::Result ReadStatus(uint8_t& status, unsigned timeoutMs) override
    {
        status = m_console.StatusByte();
        m_bus.transfers.push_back({'S', 1, timeoutMs, true});
        return platform::usb::Result::Ok;
    }

    bool ControlOut(uint8_t request, uint16_t value, uint16_t index) override
    {
        return m_console.Control(request, value, index);
    }

    // A scripted failure leaves the queues as they are; only a successful call purges them.
    bool ClearPipes() override
    {
        if (m_bus.failClearPipes > 0)
        {
            --m_bus.failClearPipes;
            return false;
        }
        m_console.Purge();
        return true;
    }

    // Unlike ClearPipes, this drops only unread output; a packet or data block received in part is
    // kept.
    bool DropStrayInput() override
    {
        if (m_bus.failStrayDrops > 0)
        {
            --m_bus.failStrayDrops;
            return false;
        }
        // The console answers each packet as it arrives, so whatever is queued now no request waits for.
        m_bus.strayBytesDropped += m_console.Output().size();
        m_console.Output().clear();
        return true;
    }

    void Reset() override { m_console.Reset(); }

private:
    PS2ConsoleBus& m_bus;
    PS2Console& m_console;
};

} // namespace

size_t PS2ConsoleBus::DeviceCount()
{
    return foreignDevices.size() + (present ? 1 : 0);
}

// Foreign devices take the first indexes and the console, when present, the one after them: with
// two foreign devices it is at index 2.
bool PS2ConsoleBus::Descriptor(size_t index, uint16_t& vendorId, uint16_t& productId)
{
    if (index < foreignDevices.size())
    {
        vendorId = foreignDevices[index].first;
        productId = foreignDevices[index].second;
        return true;
    }
    if (!present || index != foreignDevices.size())
        return false;
    vendorId = m_console.vendorId;
    productId = m_console.productId;
    return true;
}

std::unique_ptr<platform::usb::Device> PS2ConsoleBus::Open(size_t index)
{
    // Counted before the index is checked, so failed attempts show up too.
    ++opens;
    if (index >= DeviceCount())
        return nullptr;
    return std::make_unique<ConsoleDevice>(*this);
}

} // namespace fakes
