// Serves the simulated console over a Unix socket, one connection at a time, so the program can use it in
// place of the USB adapter (setting PS2Link/Simulator).
// Usage: ps2sim SOCKET-PATH [--trailing COMMAND:HEX]...
//   --trailing 9:ABCDEF01  every reply to command 9 runs on with the bytes AB CD EF 01
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/fs/UniqueFd.h"
#include "platform/usb/SocketFraming.h"
#include "tests/fakes/ps2console/PS2Console.h"

namespace frames = platform::usb::frames;
using platform::fs::UniqueFd;
using platform::fs::WriteAll;

namespace
{

// Keeps reading until length bytes have come, since a socket read may return fewer. The end of the
// stream or an error gives false, even halfway through. A length of 0 gives true without a read,
// which frames without a payload need.
bool ReadExactly(int fd, uint8_t* data, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::read(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SendFrame(int fd, uint8_t type, const uint8_t* payload, size_t length)
{
    const std::vector<uint8_t> f = frames::Make(type, payload, length);
    return WriteAll(fd, f.data(), f.size());
}

// Empties the console's queue into BULK_IN frames of at most 65536 bytes: 150000 queued bytes go
// out as 65536, 65536 and 18928. An empty queue sends no frame, so a packet without an answer
// stays silent on the socket.
bool FlushOutput(int fd, fakes::PS2Console& console)
{
    auto& out = console.Output();
    while (!out.empty())
    {
        const size_t n = std::min<size_t>(out.size(), 65536);
        std::vector<uint8_t> part(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        if (!SendFrame(fd, frames::BULK_IN, part.data(), part.size()))
            return false;
    }
    return true;
}

// Answers frames in the order they come until the client hangs up, a write fails or a frame
// announces too large a payload. The console outlives the connection, so the next client finds its
// state as this one left it.
void Serve(int fd, fakes::PS2Console& console)
{
    // Both ids go low byte first: vendor 0x1209 is sent as 09 12, product 0x5032 as 32 50.
    const uint8_t hello[4] = {
        static_cast<uint8_t>(console.vendorId), static_cast<uint8_t>(console.vendorId >> 8),
        static_cast<uint8_t>(console.productId), static_cast<uint8_t>(console.productId >> 8)};
    if (!SendFrame(fd, frames::HELLO, hello, sizeof(hello)))
        return;
    for (;;)
    {
        uint8_t header[frames::HEADER_SIZE];
        if (!ReadExactly(fd, header, sizeof(header)))
            return;
        const uint32_t length = frames::PayloadLength(header);
        // Checked before the buffer is made, as the length is whatever the client sent.
        if (length > frames::MAX_PAYLOAD)
            return;
        std::vector<uint8_t> payload(length);
        if (!ReadExactly(fd, payload.data(), length))
            return;
        bool ok = true;
        switch (header[0])
        {
        case frames::BULK_OUT:
            console.Receive(payload.data(), payload.size());
            ok = FlushOutput(fd, console);
            break;
        case frames::STATUS_QUERY:
        {
            const uint8_t status = console.StatusByte();
            ok = SendFrame(fd, frames::STATUS, &status, 1);
            break;
        }
        case frames::CONTROL_OUT:
        {
            // The payload is request, value and index, the last two low byte first: 01 34 12 02 00
            // means request 1, value 0x1234, index 2. The length test must stay in front, as it
            // keeps a short payload from being indexed. A short payload and a refused request both
            // answer 1.
            const uint8_t result =
                length >= 5 &&
                        console.Control(payload[0], static_cast<uint16_t>(payload[1] | payload[2] << 8),
                                        static_cast<uint16_t>(payload[3] | payload[4] << 8))
                    ? 0
                    : 1;
            ok = SendFrame(fd, frames::CONTROL_RESULT, &result, 1);
            break;
        }
        case frames::PURGE:
            console.Purge();
            ok = SendFrame(fd, frames::PURGED, nullptr, 0);
            break;
        case frames::RESET:
            console.Reset();
            break;
        // The payload of an unknown frame has been read by now, so the next header is still found
        // in the right place.
        default:
            break;
        }
        if (!ok)
            return;
    }
}

// "COMMAND:HEX" of --trailing.
bool ParseTrailing(const char* text, fakes::PS2Console& console)
{
    char* end = nullptr;
    const unsigned long command = std::strtoul(text, &end, 10);
    if (end == text || *end != ':' || command > 0xFFFF)
        return false;
    std::vector<uint8_t> bytes;
    for (const char* p = end + 1; *p; p += 2)
    {
        const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        // With an odd count of digits p[1] is the closing zero, which is no hex digit; returning
        // here keeps p += 2 from stepping over the end.
        if (!digit(p[0]) || !digit(p[1]))
            return false;
        const char pair[3] = {p[0], p[1], 0};
        bytes.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    // Stored only after the whole text has parsed. A later option for the same command replaces
    // the bytes.
    console.trailingBytes[static_cast<uint16_t>(command)] = std::move(bytes);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    fakes::PS2Console console;
    console.AddDemoContents();
    // Options come in pairs after the path, so a valid argc is even: 2 without options, 4 with
    // one.
    bool usage = argc < 2 || argc % 2 != 0;
    for (int i = 2; !usage && i + 1 < argc; i += 2)
        usage = std::strcmp(argv[i], "--trailing") != 0 || !ParseTrailing(argv[i + 1], console);
    if (usage)
    {
        std::fprintf(stderr, "usage: ps2sim SOCKET-PATH [--trailing COMMAND:HEX]...\n");
        return 2;
    }
    sockaddr_un address{};
    const size_t pathLength = std::strlen(argv[1]);
    // An equal length is refused too, because the path needs its closing zero, which the zeroed
    // address supplies.
    if (pathLength >= sizeof(address.sun_path))
    {
        std::fprintf(stderr, "ps2sim: socket path too long\n");
        return 2;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, argv[1], pathLength);
    // A socket file left by an earlier run has to go before the bind, which fails on a path that
    // exists.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(argv[1]);
    if (!listener.Valid() ||
        ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.Get(), 4) != 0)
    {
        std::perror("ps2sim");
        return 1;
    }
    for (;;)
    {
        UniqueFd connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.Valid())
        {
            if (errno == EINTR)
                continue;
            return 1;
        }
        Serve(connection.Get(), console);
    }
}
