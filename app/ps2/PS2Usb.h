#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/usb/Bus.h"

namespace platform::settings
{
class Store;
}

// The progress call-backs of long transfers; bytes per step must be positive whenever they are set.
struct PS2ProgressCallbacks
{
    void (*start)(void* user, uint32_t steps) = nullptr;
    void (*step)(void* user) = nullptr;
    void (*end)(void* user) = nullptr;
    uint32_t bytesPerStep = 0;
    void* user = nullptr;
};

// Where the link finds its adapter (settings section "PS2Link").
struct PS2LinkConfig
{
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x5032;
    uint32_t identity = 0; // the identity checksum an accepted adapter's ids give; 0 = that of the ids above
    std::string simulator; // a Unix socket path: a simulator stands in for the adapter

    static PS2LinkConfig Load(const platform::settings::Store& store);
    uint32_t Identity() const;
};

// The bus the configuration names: the simulator's socket when one is set, else libusb.
std::unique_ptr<platform::usb::Bus> MakePS2Bus(const PS2LinkConfig& config);

// "%04x\%04x" of the two ids, and its checksum: the sum over its characters of its length plus the code.
std::string PS2IdentityText(uint16_t vendorId, uint16_t productId);
uint32_t PS2IdentityChecksum(std::string_view text);
// How long one 4096-byte chunk may take: whole wait slices until they add up to 9000 ms.
unsigned PS2ChunkTimeoutMs(unsigned waitSliceMs);

// The lowest layer of the console link: finds and opens the adapter, waits until the console side is ready,
// and moves byte blocks in 4096-byte chunks with progress call-backs and time-outs.
class PS2_USB
{
public:
    enum Error
    {
        NO_ERROR = 0,
        TRANSFER_FAILED = 1,
        NOT_READY = 6,
        NO_ADAPTER = 9,
        BULK_IN_PIPE = 10,
        BULK_OUT_PIPE = 11,
        STATUS_PIPE = 12,
    };
    static constexpr uint32_t CHUNK = 4096;
    static constexpr unsigned OPEN_RETRY_MS = 4000;
    static constexpr unsigned DEFAULT_WAIT_SLICE_MS = 3000;
    static constexpr unsigned STATUS_TIMEOUT_MS = 9000;

    using ClockMs = std::function<uint64_t()>;

    // Opens the link; `ready` tells whether it is usable. The object must be destroyed either way.
    PS2_USB(bool& ready, platform::usb::Bus& bus, uint32_t identity, ClockMs clock = {});
    ~PS2_USB();
    PS2_USB(const PS2_USB&) = delete;
    PS2_USB& operator=(const PS2_USB&) = delete;

    bool BulkWrite(const uint8_t* data, int32_t length);
    bool BulkRead(uint8_t* buffer, int32_t length);
    uint8_t ReadStatusByte();
    void SetCallbacks(const PS2ProgressCallbacks& callbacks);
    void EnableCallbacks(bool enable) { m_callbacksEnabled = enable; }
    void SetWaitSlice(unsigned ms) { m_waitSliceMs = ms; }
    unsigned WaitSlice() const { return m_waitSliceMs; }
    int32_t GetLastError() const { return m_lastError; }
    // Drops a reply that is not wanted (one that lied about its length), so the next read is the next reply.
    void DropPendingReply() { AfterFailure(); }
    // Drops bulk-in bytes that came without being asked for; called before each command is written.
    void DropStrayInput();

    // The adapter's and the USB hub's interface classes, kept for device-change notifications.
    static std::string_view AdapterInterfaceGuid() { return "{325DDF96-938C-11D3-9E34-0080C82727F4}"; }
    static std::string_view HubInterfaceGuid() { return "{F18A0E88-C30C-11D0-8815-00A0C906BED8}"; }

private:
    int Open();
    bool FindDevice();
    void ClosePipes();
    bool SendSetupRequest(uint16_t value, uint8_t selector);
    bool Transfer(uint8_t* data, int32_t length, bool write);
    void AfterFailure();

    platform::usb::Bus& m_bus;
    uint32_t m_identity;
    ClockMs m_clock;
    size_t m_searchIndex = 0;
    std::unique_ptr<platform::usb::Device> m_device;
    bool m_pipesOpen = false;
    bool m_unusable = false;
    bool m_callbacksEnabled = false;
    PS2ProgressCallbacks m_callbacks;
    uint32_t m_chunksPerStep = 0;
    uint32_t m_chunkCount = 0;
    int32_t m_lastError = 0;
    unsigned m_waitSliceMs = DEFAULT_WAIT_SLICE_MS;
};
