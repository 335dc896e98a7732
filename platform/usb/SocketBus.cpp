// The simulated adapter: a stream of frames over a Unix socket (framing in SocketFraming.h).
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/fs/UniqueFd.h"
#include "platform/usb/Bus.h"
#include "platform/usb/SocketFraming.h"

namespace platform::usb
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr unsigned ANSWER_TIMEOUT_MS = 5000;
constexpr size_t MAX_BUFFERED = 64u << 20;

// Gives a connected stream socket, or an invalid descriptor on failure. The path must be shorter
// than sun_path, because address starts zeroed and the byte after the copied path has to stay 0 as
// its terminator.
fs::UniqueFd Connect(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return fs::UniqueFd();
    fs::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return fd;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return fs::UniqueFd();
    return fd;
}

// One connection: frames are read into a raw buffer and taken apart in order, so a time-out in the middle
// of a frame never loses the stream's place.
class Connection
{
public:
    explicit Connection(fs::UniqueFd fd) : m_fd(std::move(fd)) {}

    bool Alive() const { return m_fd.Valid() && !m_broken; }

    // Writes one whole frame, going on after a partial send. An error in the middle leaves the
    // peer with a cut frame, so the connection is marked broken and later sends fail at once.
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which would
    // end the process by default.
    bool Send(uint8_t type, const uint8_t* payload, size_t length)
    {
        if (!Alive())
            return false;
        const std::vector<uint8_t> frame = frames::Make(type, payload, length);
        size_t done = 0;
        while (done < frame.size())
        {
            const ssize_t n = ::send(m_fd.Get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                m_broken = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads and takes apart frames until done() holds or the deadline passes.
    template <class Done> Result PumpUntil(Clock::time_point deadline, Done done)
    {
        // done() is asked first, so bytes already buffered satisfy a request without a read, even
        // on a broken connection or after the deadline.
        while (!done())
        {
            if (!Alive())
                return Result::Failed;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return Result::TimedOut;
            pollfd p{m_fd.Get(), POLLIN, 0};
            // Waits at most a minute at a time, which keeps the count within poll's int; a wait
            // that ends with nothing goes round again and the deadline decides.
            const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0)
                return Fail();
            if (rc == 0)
                continue;
            uint8_t buffer[65536];
            const ssize_t n = ::read(m_fd.Get(), buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 bytes means the peer closed the stream.
            if (n <= 0)
                return Fail();
            m_raw.insert(m_raw.end(), buffer, buffer + n);
            if (!TakeFrames())
                return Fail();
        }
        return Result::Ok;
    }

    std::vector<uint8_t> m_in; // endpoint 0x83 bytes not read yet
    bool m_statusArrived = false;
    uint8_t m_status = 0;
    bool m_controlArrived = false;
    uint8_t m_controlResult = 0;
    bool m_purged = false;
    bool m_hello = false;
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;

private:
    Result Fail()
    {
        m_broken = true;
        return Result::Failed;
    }

    // Takes complete frames off the front of m_raw and applies them to the fields above, leaving a
    // cut frame for the next read. With 12 bytes holding a status frame (5 + 1) and the start of a
    // bulk frame of 10 payload bytes, at stops at 6: the 6 bytes left are fewer than 15, so they
    // stay. False, for an oversized frame or a full m_in, breaks the connection.
    bool TakeFrames()
    {
        size_t at = 0;
        while (m_raw.size() - at >= frames::HEADER_SIZE)
        {
            const uint32_t length = frames::PayloadLength(m_raw.data() + at);
            if (length > frames::MAX_PAYLOAD)
                return false;
            if (m_raw.size() - at < frames::HEADER_SIZE + length)
                break;
            const uint8_t type = m_raw[at];
            const uint8_t* payload = m_raw.data() + at + frames::HEADER_SIZE;
            switch (type)
            {
            case frames::BULK_IN:
                if (m_in.size() + length > MAX_BUFFERED)
                    return false;
                m_in.insert(m_in.end(), payload, payload + length);
                break;
            case frames::STATUS:
                m_statusArrived = length >= 1;
                m_status = length >= 1 ? payload[0] : 0;
                break;
            case frames::CONTROL_RESULT:
                m_controlArrived = length >= 1;
                m_controlResult = length >= 1 ? payload[0] : 1;
                break;
            case frames::PURGED:
                // What is buffered here belongs to requests before the purge, so it goes, together
                // with the flags of answers not yet picked up.
                m_in.clear();
                m_statusArrived = false;
                m_controlArrived = false;
                m_purged = true;
                break;
            case frames::HELLO:
                if (length >= 4)
                {
                    // Low byte first: 0x34, 0x12 gives 0x1234.
                    m_vendorId = static_cast<uint16_t>(payload[0] | payload[1] << 8);
                    m_productId = static_cast<uint16_t>(payload[2] | payload[3] << 8);
                    m_hello = true;
                }
                break;
            default:
                break; // unknown frames are skipped whole
            }
            at += frames::HEADER_SIZE + length;
        }
        // payload points into m_raw, so the frames taken are erased together, after the loop.
        m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }

    fs::UniqueFd m_fd;
    std::vector<uint8_t> m_raw;
    bool m_broken = false;
};

// The deadline covers a whole wait: PumpUntil measures what is left of it before each poll,
// however many reads the answer takes.
Clock::time_point After(unsigned ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

class SocketDevice final : public Device
{
public:
    explicit SocketDevice(std::unique_ptr<Connection> connection) : m_c(std::move(connection)) {}
    ~SocketDevice() override = default;

    bool BindPipe(uint8_t endpoint) override
    {
        return m_c->Alive() && (endpoint == 0x02 || endpoint == 0x83 || endpoint == 0x81);
    }

    // Ok means the socket took the whole frame, not that the simulator has read it.
    Result BulkWrite(const uint8_t* data, size_t length, unsigned timeoutMs) override
    {
        return m_c->Send(frames::BULK_OUT, data, length) ? Result::Ok : Result::Failed;
    }

    // Takes length bytes off the front of m_in once that many are there; bytes beyond stay for the
    // next read. After a time-out what arrived also stays buffered, until a later read takes it or
    // ClearPipes drops it.
    Result BulkRead(uint8_t* data, size_t length, unsigned timeoutMs) override
    {
        const Result r = m_c->PumpUntil(After(timeoutMs), [&] { return m_c->m_in.size() >= length; });
        if (r != Result::Ok)
            return r;
        std::memcpy(data, m_c->m_in.data(), length);
        m_c->m_in.erase(m_c->m_in.begin(), m_c->m_in.begin() + static_cast<std::ptrdiff_t>(length));
        return Result::Ok;
    }

    Result ReadStatus(uint8_t& status, unsigned timeoutMs) override
    {
        status = 0;
        // Cleared before the query goes out, so a status kept from an earlier exchange cannot end
        // the wait.
        m_c->m_statusArrived = false;
        if (!m_c->Send(frames::STATUS_QUERY, nullptr, 0))
            return Result::Failed;
        const Result r = m_c->PumpUntil(After(timeoutMs), [&] { return m_c->m_statusArrived; });
        if (r == Result::Ok)
            status = m_c->m_status;
        return r;
    }

    bool ControlOut(uint8_t request, uint16_t value, uint16_t index) override
    {
        // Low byte first: request 1, value 0x1234, index 0 go out as 01 34 12 00 00.
        const uint8_t payload[5] = {request, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                    static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
        // The old answer is forgotten before the request is sent. The result byte is looked at
        // after the wait succeeded, and 0 alone means accepted.
        m_c->m_controlArrived = false;
        return m_c->Send(frames::CONTROL_OUT, payload, sizeof(payload)) &&
               m_c->PumpUntil(After(ANSWER_TIMEOUT_MS), [&] { return m_c->m_controlArrived; }) ==
                   Result::Ok &&
               m_c->m_controlResult == 0;
    }

    bool ClearPipes() override
    {
        m_c->m_purged = false;
        return m_c->Send(frames::PURGE, nullptr, 0) &&
               m_c->PumpUntil(After(ANSWER_TIMEOUT_MS), [&] { return m_c->m_purged; }) == Result::Ok;
    }

    // The simulator answers a purge only after every byte of the requests before it, so this drops exactly
    // the stray bytes, however the stream was cut into frames, for one round trip on the local socket.
    bool DropStrayInput() override { return ClearPipes(); }

    void Reset() override { m_c->Send(frames::RESET, nullptr, 0); }

private:
    std::unique_ptr<Connection> m_c;
};

// One simulator is one candidate, index 0. DeviceCount makes the connection and Open hands it over
// to the device, so after an Open the bus has none, and Descriptor and Open fail until DeviceCount
// connects again.
class SocketBus final : public Bus
{
public:
    explicit SocketBus(std::string path) : m_path(std::move(path)) {}

    size_t DeviceCount() override
    {
        if (!m_connection || !m_connection->Alive())
        {
            m_connection.reset();
            fs::UniqueFd fd = Connect(m_path);
            if (!fd.Valid())
                return 0;
            auto c = std::make_unique<Connection>(std::move(fd));
            // The ids come with the HELLO frame, so a connection counts once that has arrived.
            if (c->PumpUntil(After(ANSWER_TIMEOUT_MS), [&] { return c->m_hello; }) != Result::Ok)
                return 0;
            m_connection = std::move(c);
        }
        return 1;
    }

    bool Descriptor(size_t index, uint16_t& vendorId, uint16_t& productId) override
    {
        if (index != 0 || !m_connection)
            return false;
        vendorId = m_connection->m_vendorId;
        productId = m_connection->m_productId;
        return true;
    }

    std::unique_ptr<Device> Open(size_t index) override
    {
        if (index != 0 || !m_connection)
            return nullptr;
        return std::make_unique<SocketDevice>(std::move(m_connection));
    }

private:
    std::string m_path;
    std::unique_ptr<Connection> m_connection;
};

} // namespace

std::unique_ptr<Bus> MakeSocketBus(std::string socketPath)
{
    return std::make_unique<SocketBus>(std::move(socketPath));
}

} // namespace platform::usb
