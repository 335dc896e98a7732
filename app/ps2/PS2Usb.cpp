/*
 * Finds a USB adapter by a checksum of its vendor and product ids, opens its three pipes and moves
 * data over them in chunks. Construction opens the adapter, retrying for a limited time, and
 * reports the outcome through a flag. Reads and writes share one chunk loop, which drives the
 * progress callbacks and stops at the first failed chunk. Every failed exchange ends in an attempt
 * to clear the pipes, and if that fails the link refuses further traffic.
 */
#include "app/ps2/PS2Usb.h"

#include <algorithm>
#include <chrono>

#include "platform/settings/Store.h"
#include "platform/text/Text.h"

namespace
{

// The steady clock ignores changes to the wall clock, so the retry window cannot stretch or
// shrink.
uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

template <class T> T SettingOr(const platform::settings::Store& store, const char* name, T fallback)
{
    const std::string text = store.GetProfileString("PS2Link", name);
    const auto value = platform::text::ScanInteger(text);
    // The value narrows through uint32_t to T without a range check: for a uint16_t setting,
    // 0x12345 becomes 0x2345. The fallback applies only when the text does not scan as an integer.
    return value ? static_cast<T>(static_cast<uint32_t>(*value)) : fallback;
}

} // namespace

PS2LinkConfig PS2LinkConfig::Load(const platform::settings::Store& store)
{
    PS2LinkConfig c;
    c.vendorId = SettingOr<uint16_t>(store, "VendorId", c.vendorId);
    c.productId = SettingOr<uint16_t>(store, "ProductId", c.productId);
    c.identity = SettingOr<uint32_t>(store, "Identity", 0);
    c.simulator = store.GetProfileString("PS2Link", "Simulator");
    return c;
}

uint32_t PS2LinkConfig::Identity() const
{
    // An identity of 0 means none was configured, so it is derived from the two ids.
    return identity != 0 ? identity : PS2IdentityChecksum(PS2IdentityText(vendorId, productId));
}

std::unique_ptr<platform::usb::Bus> MakePS2Bus(const PS2LinkConfig& config)
{
    if (!config.simulator.empty())
        return platform::usb::MakeSocketBus(config.simulator);
    return platform::usb::MakeLibUsbBus(config.vendorId, config.productId);
}

std::string PS2IdentityText(uint16_t vendorId, uint16_t productId)
{
    // The checksum runs over this exact text, so a change to the digit case, padding or separator
    // changes every derived identity.
    return platform::text::Format("%04x\\%04x", vendorId, productId);
}

uint32_t PS2IdentityChecksum(std::string_view text)
{
    uint32_t sum = 0;
    // Each character adds its own value plus the text length: "ab" gives (2 + 97) + (2 + 98) =
    // 199.
    for (const char c : text)
        sum += static_cast<uint32_t>(text.size()) + static_cast<unsigned char>(c);
    return sum;
}

unsigned PS2ChunkTimeoutMs(unsigned waitSliceMs)
{
    const unsigned slice = std::max(1u, waitSliceMs);
    // Rounds 9000 ms up to whole slices: a slice of 2000 gives 5 waits and 10000 ms. The lower
    // bound of 1 also covers a slice so large that the addition wraps.
    const unsigned waits = std::max(1u, (9000 + slice - 1) / slice);
    return slice * waits;
}

PS2_USB::PS2_USB(bool& ready, platform::usb::Bus& bus, uint32_t identity, ClockMs clock)
    : m_bus(bus), m_identity(identity), m_clock(clock ? std::move(clock) : ClockMs(SteadyMs))
{
    ready = false;
    int state = Open();
    if (state != 3)
    {
        const uint64_t started = m_clock();
        while (state != 3 && m_clock() - started < OPEN_RETRY_MS)
        {
            // Steps past the adapter that was present but not ready, so that another matching one
            // gets its turn.
            if (state == 2)
                ++m_searchIndex;
            state = Open();
        }
    }
    if (state != 3)
    {
        // Replaces the more specific error that the last Open() left behind.
        m_lastError = NOT_READY;
        return;
    }
    m_callbacks = {};
    m_callbacksEnabled = false;
    m_waitSliceMs = DEFAULT_WAIT_SLICE_MS;
    m_lastError = NO_ERROR;
    ready = true;
}

PS2_USB::~PS2_USB()
{
    // The reset needs the open device, which ClosePipes() releases.
    if (m_device)
        m_device->Reset();
    ClosePipes();
}

// 0 no adapter, 1 a pipe failed, 2 present but not ready, 3 ready.
int PS2_USB::Open()
{
    if (!FindDevice())
    {
        m_lastError = NO_ADAPTER;
        return 0;
    }
    const struct
    {
        uint8_t endpoint;
        Error error;
    } pipes[] = {{0x83, BULK_IN_PIPE}, {0x02, BULK_OUT_PIPE}, {0x81, STATUS_PIPE}};
    for (const auto& p : pipes)
        if (!m_device->BindPipe(p.endpoint))
        {
            m_lastError = p.error;
            ClosePipes();
            return 1;
        }
    m_pipesOpen = true;
    // A failed status read returns 0, so it counts here as not ready.
    if (ReadStatusByte() & 1)
    {
        SendSetupRequest(1, 1);
        return 3;
    }
    ClosePipes();
    return 2;
}

bool PS2_USB::FindDevice()
{
    // Releases any device still held before the search opens another.
    ClosePipes();
    const size_t count = m_bus.DeviceCount();
    for (size_t i = m_searchIndex; i < count; ++i)
    {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        if (!m_bus.Descriptor(i, vendorId, productId) ||
            PS2IdentityChecksum(PS2IdentityText(vendorId, productId)) != m_identity)
            continue;
        m_device = m_bus.Open(i);
        // A match that cannot be opened ends this search and leaves m_searchIndex alone, so a
        // retry starts from the same place.
        if (!m_device)
            return false;
        m_searchIndex = i;
        return true;
    }
    // The next search starts over, so an adapter that was not ready yet is found again.
    m_searchIndex = 0;
    return false;
}

void PS2_USB::ClosePipes()
{
    m_device.reset();
    m_pipesOpen = false;
}

bool PS2_USB::SendSetupRequest(uint16_t value, uint8_t selector)
{
    const uint8_t request = (selector & 1) ? 3 : 1;
    const uint16_t index = (selector & 2) ? 1 : 0;
    return m_device && m_device->ControlOut(request, value, index);
}

void PS2_USB::SetCallbacks(const PS2ProgressCallbacks& callbacks)
{
    m_callbacks = callbacks;
    // Rounds up, so a step smaller than one chunk still counts as one chunk.
    m_chunksPerStep = (callbacks.bytesPerStep + CHUNK - 1) / CHUNK;
}

bool PS2_USB::BulkWrite(const uint8_t* data, int32_t length)
{
    return Transfer(const_cast<uint8_t*>(data), length, true);
}

bool PS2_USB::BulkRead(uint8_t* buffer, int32_t length)
{
    return Transfer(buffer, length, false);
}

bool PS2_USB::Transfer(uint8_t* data, int32_t length, bool write)
{
    m_chunkCount = 0;
    const uint32_t total = length > 0 ? static_cast<uint32_t>(length) : 0;
    const uint32_t chunks = (total + CHUNK - 1) / CHUNK;
    // Read once, so that a callback changing the setting midway cannot separate start from end.
    const bool progress = m_callbacksEnabled;
    // A step of 0 bytes would divide by zero; such a caller gets one step per chunk.
    const uint32_t perStep = std::max<uint32_t>(1, m_chunksPerStep);
    if (progress && m_callbacks.start)
        m_callbacks.start(m_callbacks.user, chunks / perStep);
    m_lastError = NO_ERROR;
    const unsigned timeout = PS2ChunkTimeoutMs(m_waitSliceMs);
    for (uint32_t i = 0; i < chunks; ++i)
    {
        // Only the last chunk can be short: 2 * CHUNK + 5 bytes go as CHUNK, CHUNK and 5.
        const uint32_t size = (i + 1 < chunks || total % CHUNK == 0) ? CHUNK : total % CHUNK;
        uint8_t* at = data + size_t{i} * CHUNK;
        const platform::usb::Result r = !m_device || m_unusable ? platform::usb::Result::Failed
                                        : write                 ? m_device->BulkWrite(at, size, timeout)
                                                                : m_device->BulkRead(at, size, timeout);
        if (r != platform::usb::Result::Ok)
        {
            m_lastError = TRANSFER_FAILED;
            AfterFailure();
            break;
        }
        if (progress)
        {
            ++m_chunkCount;
            // The last chunk also closes a partial step: 10 chunks at 4 per step report after
            // chunks 4, 8 and 10.
            if (m_chunkCount == perStep || i + 1 == chunks)
            {
                m_chunkCount = 0;
                if (m_callbacks.step)
                    m_callbacks.step(m_callbacks.user);
            }
        }
    }
    // Runs after a failure too, so whatever the start callback opened can be closed.
    if (progress && m_callbacks.end)
        m_callbacks.end(m_callbacks.user);
    // A length of zero or less moves nothing and succeeds.
    return m_lastError == NO_ERROR;
}

uint8_t PS2_USB::ReadStatusByte()
{
    uint8_t status = 0;
    if (!m_device || m_unusable ||
        m_device->ReadStatus(status, STATUS_TIMEOUT_MS) != platform::usb::Result::Ok)
    {
        m_lastError = TRANSFER_FAILED;
        AfterFailure();
        return 0;
    }
    return status;
}

// A reply longer than its command's reply size leaves bytes that no transfer fails over; read as the start
// of the next reply they would put every later reply out of step.
void PS2_USB::DropStrayInput()
{
    if (m_device && !m_unusable && !m_device->DropStrayInput())
        AfterFailure();
}

// Replies are matched to requests only by their order, so what a failed exchange left in the pipes must go
// before the next command; a link whose pipes cannot be cleared takes no further command.
void PS2_USB::AfterFailure()
{
    if (m_device && !m_unusable && !m_device->ClearPipes())
        m_unusable = true;
}
