#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ps2/SaveImage.h"
#include "platform/usb/Bus.h"

// A simulated PS2 running the console-side server behind the USB adapter: two card slots with save folders,
// console memory, the command protocol byte for byte, and faults a test can script.
namespace fakes
{

struct PS2FakeFile
{
    std::string name;
    std::vector<uint8_t> data;
    uint16_t attributes = PS2SaveImageEntry::FILE_ATTRIBUTES;
    PS2CardTime created;
    PS2CardTime modified;
};

struct PS2FakeSave
{
    std::string folder;
    uint16_t attributes = PS2SaveImageEntry::FOLDER_ATTRIBUTES;
    PS2CardTime created;
    PS2CardTime modified;
    std::vector<PS2FakeFile> files;

    const PS2FakeFile* File(const std::string& name) const;
};

struct PS2FakeSlot
{
    // Formatted: result 0, type 2. Unformatted: result -2. Absent: result -10. Unsupported: a type-1 card.
    enum class Kind
    {
        Formatted,
        Unformatted,
        Absent,
        Unsupported,
    };
    Kind kind = Kind::Formatted;
    int32_t freeKb = 8000;
    std::vector<PS2FakeSave> saves;

    PS2FakeSave* Find(const std::string& folder);
};

struct PS2TvText
{
    std::string text; // UTF-8
    uint32_t x = 0;
    uint32_t y = 0;
    float scale = 0;
};

struct PS2TexturePlacement
{
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t handle = 0;
};

class PS2Console
{
public:
    static constexpr uint32_t DESCRIPTOR_ADDRESS = 0x00080000;
    static constexpr uint32_t MEMORY_SIZE = 32u << 20;

    PS2Console();

    // A save folder with an icon.sys that carries the title (no icon.sys when the title is empty) and the
    // given files.
    static PS2FakeSave MakeSave(const std::string& folder, const std::string& title,
                                std::vector<PS2FakeFile> files = {});
    // Two slots with a few saves, as the ps2sim program serves them.
    void AddDemoContents();
    void SetConsoleInfo(const std::string& date, const std::string& cheatName, const std::string& bios,
                        const std::string& dvd, const std::string& region, const std::string& countryName,
                        const std::string& countryCode, int32_t build);

    // The adapter's side.
    void Receive(const uint8_t* data, size_t length);  // endpoint 0x02
    std::deque<uint8_t>& Output() { return m_output; } // endpoint 0x83
    uint8_t StatusByte();
    bool Control(uint8_t request, uint16_t value, uint16_t index);
    void Purge();
    void Reset() { ++resets; }

    size_t LiveAllocations() const;
    size_t PacketCount(uint16_t command) const;

    // Console state.
    PS2FakeSlot slots[2];
    uint32_t serverState = 2;
    uint32_t version = 12;
    std::array<uint8_t, 128> consoleInfo{};
    std::vector<uint8_t> serverData;
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x5032;

    // Faults.
    int notReadyStatusReads = 0;              // the first status reads show bit 0 clear
    std::map<uint16_t, size_t> truncateReply; // the next longer reply to a command is cut
    // Every reply to a command runs on with these bytes.
    std::map<uint16_t, std::vector<uint8_t>> trailingBytes;
    std::map<uint16_t, int> stallReplies;   // so many replies to a command never come
    std::optional<int32_t> directoryCount;  // sent as the count, whatever the folder holds
    std::optional<uint32_t> packedSize;     // sent as the packed image's size
    std::optional<uint32_t> serverDataSize; // sent as the server data block's size
    std::vector<int32_t> progressValues;    // the next progress loop sends these
    bool unterminatedTexts = false;         // names and titles fill their fields without a zero
    bool refuseAllocation = false;
    // A read of the image packed from this folder answers these bytes in place of the image's first ones;
    // the image in the console's memory stays as it was packed.
    std::map<std::string, std::vector<uint8_t>> garbledPacks;

    // What the client did.
    std::vector<std::array<uint8_t, 64>> packets;
    std::vector<PS2TvText> tvTexts;
    std::vector<uint32_t> busyValues;
    std::vector<std::vector<uint8_t>> textures;
    std::vector<PS2TexturePlacement> placements;
    std::vector<std::array<uint16_t, 3>> controls;
    int badAccesses = 0;
    int purges = 0;
    int resets = 0;
    int statusReads = 0;

private:
    struct Block
    {
        std::vector<uint8_t> data;
        bool counted = true;
    };

    void HandlePacket(const uint8_t* packet);
    void HandleData(uint16_t command, const uint8_t* packet, const std::vector<uint8_t>& data);
    void Reply(uint16_t command, std::vector<uint8_t> bytes);
    std::vector<uint8_t> Directory(int slot, const std::string& query, std::vector<uint8_t>& reply);
    std::vector<uint8_t> Pack(const PS2FakeSave& save) const;
    int32_t Unpack(int slot, const std::vector<uint8_t>& image);
    void ProgressLoop(std::vector<uint8_t>& reply, uint32_t size, uint32_t step, int32_t error);
    uint32_t Allocate(std::vector<uint8_t> data, bool counted = true);
    Block* BlockAt(uint32_t address, uint32_t length, uint32_t& offset);
    PS2FakeSlot* Slot(uint32_t index) { return index < 2 ? &slots[index] : nullptr; }

    std::vector<uint8_t> m_in;
    size_t m_expectData = 0;
    std::array<uint8_t, 64> m_pendingPacket{};
    std::deque<uint8_t> m_output;
    std::map<uint32_t, Block> m_memory;
    std::map<uint32_t, std::vector<uint8_t>> m_garbledReads; // by the address of a packed image
    uint32_t m_nextAddress = 0x00100000;
    uint32_t m_nextTexture = 1;
};

// The console's adapter as a bus inside the test process; foreign devices come first on the bus.
class PS2ConsoleBus final : public platform::usb::Bus
{
public:
    struct TransferRecord
    {
        char kind; // 'W' write, 'R' read, 'S' status
        size_t length;
        unsigned timeoutMs;
        bool ok;
    };

    explicit PS2ConsoleBus(PS2Console& console) : m_console(console) {}

    size_t DeviceCount() override;
    bool Descriptor(size_t index, uint16_t& vendorId, uint16_t& productId) override;
    std::unique_ptr<platform::usb::Device> Open(size_t index) override;

    std::vector<std::pair<uint16_t, uint16_t>> foreignDevices;
    uint8_t missingPipe = 0; // an endpoint the adapter refuses to bind
    bool present = true;
    int failClearPipes = 0; // so many pipe clearings fail
    int failStrayDrops = 0; // so many drops of stray input fail
    size_t strayBytesDropped = 0;
    std::vector<TransferRecord> transfers;
    int opens = 0;

    PS2Console& Console() { return m_console; }

private:
    PS2Console& m_console;
};

} // namespace fakes
