// The adapter through libusb. Synchronous libusb transfers cancel themselves when their time runs out and
// return only once the cancellation is complete, so no transfer outlives its buffer.
#include <algorithm>
#include <memory>
#include <vector>

#include <libusb.h>

#include "platform/usb/Bus.h"

namespace platform::usb
{
namespace
{

constexpr unsigned CONTROL_TIMEOUT_MS = 5000;
constexpr unsigned DRAIN_TIMEOUT_MS = 50;
constexpr int DRAIN_LIMIT = 256; // chunks dropped at most while draining
// Before each request: the adapter has had the whole time since the last reply to pass on any stray bytes,
// so a few milliseconds find them.
constexpr unsigned STRAY_TIMEOUT_MS = 2;

// Owns the libusb session. The bus and the devices opened from it share it, so a device may
// outlive its bus: libusb_exit runs when the last holder lets go, after the handles are closed.
struct Context
{
    libusb_context* ctx = nullptr;
    ~Context()
    {
        if (ctx)
            libusb_exit(ctx);
    }
};

// Frees a device list; the 1 also drops the list's reference to each device in it. An opened
// handle keeps its own reference, so freeing the list does not disturb an open device.
struct DeviceListDeleter
{
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};

class LibUsbDevice final : public Device
{
public:
    LibUsbDevice(std::shared_ptr<Context> context, libusb_device_handle* handle)
        : m_context(std::move(context)), m_handle(handle)
    {
    }
    // The interface is given back before the handle closes. m_context is still held while this
    // body runs, so the session outlives the handle.
    ~LibUsbDevice() override
    {
        libusb_release_interface(m_handle, 0);
        libusb_close(m_handle);
    }

    // Looks for the endpoint address in the first alternate setting of interface 0, the one Open
    // selects. Binding the status endpoint also records its transfer type, so it must come before
    // ReadStatus; until then m_statusInterrupt is false and the status is read as a bulk transfer.
    bool BindPipe(uint8_t endpoint) override
    {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config) != 0)
            return false;
        bool found = false;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0)
        {
            const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
            for (int i = 0; i < alt.bNumEndpoints; ++i)
                if (alt.endpoint[i].bEndpointAddress == endpoint)
                {
                    found = true;
                    if (endpoint == STATUS_ENDPOINT)
                        m_statusInterrupt =
                            (alt.endpoint[i].bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
                }
        }
        libusb_free_config_descriptor(config);
        return found;
    }

    Result BulkWrite(const uint8_t* data, size_t length, unsigned timeoutMs) override
    {
        return Transfer(0x02, const_cast<uint8_t*>(data), length, timeoutMs, false);
    }

    Result BulkRead(uint8_t* data, size_t length, unsigned timeoutMs) override
    {
        return Transfer(0x83, data, length, timeoutMs, false);
    }

    Result ReadStatus(uint8_t& status, unsigned timeoutMs) override
    {
        return Transfer(STATUS_ENDPOINT, &status, 1, timeoutMs, m_statusInterrupt);
    }

    bool ControlOut(uint8_t request, uint16_t value, uint16_t index) override
    {
        // The three parts combine to 0x00 | 0x40 | 0x01 = 0x41. With no data stage a success
        // reports 0 bytes moved and an error a negative number, so 0 is the one good result.
        const uint8_t type = static_cast<uint8_t>(LIBUSB_ENDPOINT_OUT) |
                             static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                             static_cast<uint8_t>(LIBUSB_RECIPIENT_INTERFACE);
        return libusb_control_transfer(m_handle, type, request, value, index, nullptr, 0,
                                       CONTROL_TIMEOUT_MS) == 0;
    }

    bool ClearPipes() override
    {
        bool ok = true;
        // The call stands before "&& ok", so a failure on one endpoint does not keep the next from
        // being cleared. Drain likewise runs before ok is looked at.
        for (const uint8_t ep : {uint8_t{0x02}, uint8_t{0x83}, STATUS_ENDPOINT})
            ok = libusb_clear_halt(m_handle, ep) == 0 && ok;
        // Whatever the adapter still holds of an old reply is read and dropped.
        return Drain(DRAIN_TIMEOUT_MS) && ok;
    }

    bool DropStrayInput() override { return Drain(STRAY_TIMEOUT_MS); }

    void Reset() override { libusb_reset_device(m_handle); }

private:
    static constexpr uint8_t STATUS_ENDPOINT = 0x81;

    // Reads and drops bulk-in bytes until a read of timeoutMs brings none.
    bool Drain(unsigned timeoutMs)
    {
        // 4096 is a multiple of the bulk packet sizes 64, 512 and 1024, so a full packet fits
        // without an overflow error. With DRAIN_LIMIT the loop drops at most 256 * 4096 bytes = 1
        // MiB.
        std::vector<uint8_t> sink(4096);
        for (int i = 0; i < DRAIN_LIMIT; ++i)
        {
            int moved = 0;
            const int rc = libusb_bulk_transfer(m_handle, 0x83, sink.data(), static_cast<int>(sink.size()),
                                                &moved, timeoutMs);
            // A time-out may still have brought some bytes; then the pipe is not yet known to be
            // empty and the loop reads again.
            if (rc == LIBUSB_ERROR_TIMEOUT && moved == 0)
                return true;
            if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT)
                return false;
        }
        // The limit was reached while bytes kept coming, so the pipe counts as not drained.
        return false;
    }

    // Moves length bytes in parts of at most 1 MiB, and timeoutMs applies to each part by itself.
    // For 2,621,440 bytes the parts are 1,048,576, 1,048,576 and 524,288. A transfer that ends
    // early without an error is continued at data + done; a length of 0 gives Ok without a
    // transfer.
    Result Transfer(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs, bool interrupt)
    {
        size_t done = 0;
        while (done < length)
        {
            int moved = 0;
            const int part = static_cast<int>(std::min<size_t>(length - done, 1u << 20));
            const int rc =
                interrupt
                    ? libusb_interrupt_transfer(m_handle, endpoint, data + done, part, &moved, timeoutMs)
                    : libusb_bulk_transfer(m_handle, endpoint, data + done, part, &moved, timeoutMs);
            done += static_cast<size_t>(moved);
            if (rc == LIBUSB_ERROR_TIMEOUT)
                return Result::TimedOut;
            if (rc != 0)
                return Result::Failed;
        }
        return Result::Ok;
    }

    std::shared_ptr<Context> m_context;
    libusb_device_handle* m_handle;
    bool m_statusInterrupt = false;
};

class LibUsbBus final : public Bus
{
public:
    LibUsbBus(uint16_t vendorId, uint16_t productId) : m_vendorId(vendorId), m_productId(productId)
    {
        auto context = std::make_shared<Context>();
        // On failure m_context stays null, which makes DeviceCount report 0 candidates.
        if (libusb_init(&context->ctx) == 0)
            m_context = std::move(context);
    }

    // Replaces the device list and the candidates taken from it, so an index from an earlier call
    // may now mean another adapter. Descriptor and Open work on the list of the latest call and
    // find no candidate before the first.
    size_t DeviceCount() override
    {
        m_devices.reset();
        m_candidates.clear();
        if (!m_context)
            return 0;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_context->ctx, &list);
        if (n < 0)
            return 0;
        m_devices.reset(list);
        for (ssize_t i = 0; i < n; ++i)
        {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == m_vendorId &&
                d.idProduct == m_productId)
                m_candidates.push_back(list[i]);
        }
        return m_candidates.size();
    }

    bool Descriptor(size_t index, uint16_t& vendorId, uint16_t& productId) override
    {
        libusb_device_descriptor d{};
        if (index >= m_candidates.size() || libusb_get_device_descriptor(m_candidates[index], &d) != 0)
            return false;
        vendorId = d.idVendor;
        productId = d.idProduct;
        return true;
    }

    std::unique_ptr<Device> Open(size_t index) override
    {
        if (index >= m_candidates.size())
            return nullptr;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(m_candidates[index], &handle) != 0)
            return nullptr;
        libusb_config_descriptor* config = nullptr;
        // Tried when the descriptor cannot be read.
        int value = 1;
        if (libusb_get_config_descriptor(m_candidates[index], 0, &config) == 0)
        {
            value = config->bConfigurationValue;
            libusb_free_config_descriptor(config);
        }
        // The configuration's result is not checked: a kernel that set it already refuses a second time.
        libusb_set_configuration(handle, value);
        // No LibUsbDevice owns the handle yet, so a failure here has to close it.
        if (libusb_claim_interface(handle, 0) != 0)
        {
            libusb_close(handle);
            return nullptr;
        }
        libusb_set_interface_alt_setting(handle, 0, 0);
        return std::make_unique<LibUsbDevice>(m_context, handle);
    }

private:
    std::shared_ptr<Context> m_context;
    uint16_t m_vendorId;
    uint16_t m_productId;
    // Declared after m_context, so it is destroyed first: the list has to be freed while the
    // session is still there. m_candidates borrows its pointers from this list.
    std::unique_ptr<libusb_device*, DeviceListDeleter> m_devices;
    std::vector<libusb_device*> m_candidates;
};

} // namespace

std::unique_ptr<Bus> MakeLibUsbBus(uint16_t vendorId, uint16_t productId)
{
    return std::make_unique<LibUsbBus>(vendorId, productId);
}

} // namespace platform::usb
