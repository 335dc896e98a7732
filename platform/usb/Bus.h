#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A USB adapter with one bulk-out endpoint, one bulk-in endpoint and a one-byte status endpoint, reached
// through one of several back ends (libusb, a local socket to a simulator, or a fake inside the process).
namespace platform::usb
{

enum class Result
{
    Ok,
    Failed,
    TimedOut,
};

// One opened adapter. Every transfer either completes whole or fails; a transfer whose time runs out is
// cancelled before the call returns, so the caller may reuse its buffer at once.
class Device
{
public:
    virtual ~Device() = default;

    // Checks that the endpoint exists and may be used.
    virtual bool BindPipe(uint8_t endpoint) = 0;
    virtual Result BulkWrite(const uint8_t* data, size_t length, unsigned timeoutMs) = 0;
    // Reads exactly length bytes.
    virtual Result BulkRead(uint8_t* data, size_t length, unsigned timeoutMs) = 0;
    virtual Result ReadStatus(uint8_t& status, unsigned timeoutMs) = 0;
    // A vendor request to the interface without a data stage.
    virtual bool ControlOut(uint8_t request, uint16_t value, uint16_t index) = 0;
    // Drops whatever an earlier, failed exchange left in either direction, so the next reply read is the
    // reply to the next request. False when the pipes could not be brought back to a known state.
    virtual bool ClearPipes() = 0;
    // Drops bulk-in bytes that no request is waiting for (a reply that ran longer than its size), waiting
    // only briefly, so that a request without stray bytes before it pays almost nothing. Called before a
    // request is written, so it never takes a byte of that request's reply. False when the pipe could not
    // be read.
    virtual bool DropStrayInput() = 0;
    virtual void Reset() = 0;
};

// The candidate adapters, in a stable order.
class Bus
{
public:
    virtual ~Bus() = default;

    // Looks again and gives the number of candidates.
    virtual size_t DeviceCount() = 0;
    // The vendor and product id of candidate i from its device descriptor.
    virtual bool Descriptor(size_t index, uint16_t& vendorId, uint16_t& productId) = 0;
    // Opens candidate i with configuration 0 and interface 0 claimed; null when it cannot be opened.
    virtual std::unique_ptr<Device> Open(size_t index) = 0;
};

// The adapter through libusb, limited to one vendor and product id.
std::unique_ptr<Bus> MakeLibUsbBus(uint16_t vendorId, uint16_t productId);
// A simulated adapter serving the Unix socket at socketPath (see docs/architecture.md for its framing).
std::unique_ptr<Bus> MakeSocketBus(std::string socketPath);

} // namespace platform::usb
