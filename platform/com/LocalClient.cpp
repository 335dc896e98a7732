// The caller's side of local class servers: marshaling, the connection to a started server, proxies'
// targets and the class object that starts the server.
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/com/LocalChannel.h"
#include "platform/com/LocalServer.h"
#include "platform/com/Object.h"
#include "platform/fs/UniqueFd.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"

namespace platform::com
{

using platform::fs::UniqueFd;

// Turns an interface call into a frame on a socket and the answer back into a result.
// LocalClassFactory::CreateInstance starts a server process, asks it for an object, and wraps the
// returned id in a RemoteObject for the registered proxy. Each RemoteObject::Call goes through
// Connection::Exchange, which sends one frame and waits for its reply under a mutex. Marshal and
// Unmarshal define the byte layout used in both directions, so a change to one must be matched in
// the other. An interface's marshaler must be registered before CreateInstance is asked for it, or
// the call ends in E_NOINTERFACE.
void Marshal::PutU32(uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        m_bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void Marshal::PutU64(uint64_t value)
{
    // The low half goes first, matching the order in which GetU64 reads the halves.
    PutU32(static_cast<uint32_t>(value));
    PutU32(static_cast<uint32_t>(value >> 32));
}

void Marshal::PutString(std::string_view text)
{
    // The length precedes the bytes and no terminator is written, so embedded zeros survive: "abc"
    // becomes 03 00 00 00 and then the three letters, seven bytes.
    PutU32(static_cast<uint32_t>(text.size()));
    m_bytes.append(text);
}

void Marshal::PutGuid(const Guid& guid)
{
    // The 38-character braced text goes as a string, 42 bytes with its length, and GetGuid parses
    // it back.
    PutString(guid.ToString());
}

bool Unmarshal::GetU32(uint32_t& value)
{
    if (m_bytes.size() < 4)
        return false;
    value = 0;
    // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended into the
    // higher bits. Bytes 01 02 00 00 give 1 + 2 * 256 = 513.
    for (int i = 0; i < 4; ++i)
        value |= uint32_t{static_cast<unsigned char>(m_bytes[i])} << (8 * i);
    // Only a successful read moves forward; with fewer than four bytes left, both the value and
    // the position stay as they were.
    m_bytes.remove_prefix(4);
    return true;
}

bool Unmarshal::GetI32(int32_t& value)
{
    uint32_t u = 0;
    if (!GetU32(u))
        return false;
    value = static_cast<int32_t>(u);
    return true;
}

bool Unmarshal::GetU64(uint64_t& value)
{
    uint32_t low = 0, high = 0;
    // If only the low half is there, it is consumed but value is left untouched.
    if (!GetU32(low) || !GetU32(high))
        return false;
    value = (uint64_t{high} << 32) | low;
    return true;
}

bool Unmarshal::GetString(std::string& text)
{
    uint32_t size = 0;
    // The announced size is checked against what is left before anything is copied, so a wrong
    // length can't cause a read beyond the buffer.
    if (!GetU32(size) || size > m_bytes.size())
        return false;
    text.assign(m_bytes.substr(0, size));
    m_bytes.remove_prefix(size);
    return true;
}

bool Unmarshal::GetGuid(Guid& guid)
{
    std::string text;
    if (!GetString(text))
        return false;
    std::optional<Guid> parsed = Guid::Parse(text);
    if (!parsed)
        return false;
    guid = *parsed;
    return true;
}

namespace channel
{

namespace
{

// Waits against a fixed point in time, so interrupted or repeated polls don't extend the total
// wait. A remainder under one millisecond rounds to 0 and counts as expired.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // Capping each poll at one second keeps the value within int; the loop then works out the
        // remaining time again.
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// A stream socket may deliver a frame in pieces, so this loops until size bytes have arrived. A
// size of 0 succeeds at once without touching the socket.
bool ReceiveAll(int fd, char* buffer, size_t size, std::chrono::steady_clock::time_point deadline)
{
    while (size > 0)
    {
        if (!WaitReadable(fd, deadline))
            return false;
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the other side closed the stream, which inside a frame is as much a failure
        // as an error.
        if (n <= 0)
            return false;
        buffer += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool SendFrame(int fd, std::string_view payload)
{
    if (payload.size() > MAX_FRAME)
        return false;
    Marshal head;
    head.PutU32(static_cast<uint32_t>(payload.size()));
    std::string frame = head.Bytes();
    frame.append(payload);
    std::string_view rest = frame;
    // send may take only part of the data; what it accepted is cut off the front and the rest is
    // tried again.
    while (!rest.empty())
    {
        // No SIGPIPE when the other side has gone: that is a failed call, not the end of this process.
        const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReceiveFrame(int fd, std::string& payload, std::chrono::milliseconds timeout)
{
    // One deadline covers both the length and the body, so a slow sender can't get the full
    // timeout twice.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char head[4];
    if (!ReceiveAll(fd, head, sizeof head, deadline))
        return false;
    uint32_t size = 0;
    Unmarshal(std::string_view(head, sizeof head)).GetU32(size);
    // Checked before the resize, so a bad length can't make this side allocate up to 4 GiB.
    if (size > MAX_FRAME)
        return false;
    payload.resize(size);
    return ReceiveAll(fd, payload.data(), size, deadline);
}

} // namespace channel

// The socket shared by the RemoteObjects of one server. The shared_ptr each of them holds keeps it
// open until the last one goes.
struct RemoteObject::Connection
{
    explicit Connection(UniqueFd socket) : fd(std::move(socket)) {}

    HRESULT Exchange(uint32_t object, uint32_t method, std::string_view arguments, std::string* results)
    {
        // Held from sending to receiving: frames carry no call number, so a reply is matched to
        // its call only by order. Calls from several threads therefore run one after another.
        std::lock_guard lock(mutex);
        if (broken)
            return RPC_E_DISCONNECTED;
        Marshal call;
        call.PutU32(object);
        call.PutU32(method);
        std::string payload = call.Bytes();
        payload.append(arguments);
        std::string reply;
        if (!channel::SendFrame(fd.Get(), payload) ||
            !channel::ReceiveFrame(fd.Get(), reply, LOCAL_CALL_TIMEOUT))
        {
            // A late reply would answer the next call: the connection is spent.
            broken = true;
            return RPC_E_DISCONNECTED;
        }
        Unmarshal in(reply);
        HRESULT hr = S_OK;
        if (!in.GetI32(hr))
        {
            broken = true;
            return RPC_E_DISCONNECTED;
        }
        // GetI32 has succeeded, so the reply has at least four bytes and substr(4) can't throw; it
        // gives an empty string when there are no results.
        if (results)
            results->assign(std::string_view(reply).substr(4));
        return hr;
    }

    UniqueFd fd;
    std::mutex mutex;
    // Guarded by mutex and never cleared: after one failed exchange, later calls return
    // RPC_E_DISCONNECTED without touching the socket.
    bool broken = false;
};

RemoteObject::RemoteObject(std::shared_ptr<Connection> connection, uint32_t id)
    : m_connection(std::move(connection)), m_id(id)
{
}

RemoteObject::~RemoteObject()
{
    // The result is ignored because a destructor has nobody to report it to. The body runs before
    // m_connection is dropped, so the release still has an open socket, though it may wait for the
    // answer like any other call.
    m_connection->Exchange(m_id, channel::RELEASE, {}, nullptr);
}

HRESULT RemoteObject::Call(uint32_t method, const Marshal& arguments, std::string* results)
{
    // Method 0 would release the server's object while this RemoteObject still uses its id; only
    // the destructor may send it.
    if (method == channel::RELEASE)
        return E_INVALIDARG;
    return m_connection->Exchange(m_id, method, arguments.Bytes(), results);
}

namespace
{

struct Marshaler
{
    ProxyFactory proxy;
    StubFunction stub;
};

std::mutex s_marshalersLock;
std::map<Guid, Marshaler>& Marshalers()
{
    // Created on first use and never destroyed, so registration from static initializers and
    // lookups during program exit both find a live map. Callers hold s_marshalersLock.
    static auto* s_marshalers = new std::map<Guid, Marshaler>();
    return *s_marshalers;
}

// Creating an object starts a server of its own for it; the server ends by itself once its objects are
// gone, and is reaped here so that no finished process lingers.
class LocalClassFactory final : public Object<IClassFactory>
{
public:
    void Set(std::filesystem::path program, const CLSID& clsid)
    {
        m_program = std::move(program);
        m_clsid = clsid;
    }

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Looked up before anything is started, so an interface that can't cross costs no process.
        const ProxyFactory proxy = FindProxyFactory(iid);
        if (!proxy)
            return E_NOINTERFACE;
        // Never looked up in PATH or the current folder.
        if (!m_program.is_absolute())
            return CO_E_SERVER_EXEC_FAILURE;

        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return CO_E_SERVER_EXEC_FAILURE;
        UniqueFd ours(ends[0]);
        UniqueFd theirs(ends[1]);
        const process::Pid pid = process::Start(m_program, {EMBEDDING_SWITCH}, {}, nullptr, theirs.Get());
        // Closing this copy of the server's end leaves the server as its holder; otherwise the
        // server's exit wouldn't show up here as the end of the stream.
        theirs = UniqueFd();
        if (pid < 0)
            return CO_E_SERVER_EXEC_FAILURE;
        // The thread is detached because the server may outlive this call by any length of time.
        // It captures only the pid, so it doesn't depend on the factory staying alive.
        std::thread([pid] { process::Wait(pid, std::chrono::milliseconds::max()); }).detach();

        auto connection = std::make_shared<RemoteObject::Connection>(std::move(ours));
        Marshal args;
        args.PutGuid(m_clsid);
        args.PutGuid(iid);
        std::string results;
        HRESULT hr =
            connection->Exchange(channel::SERVER_OBJECT, channel::CREATE_INSTANCE, args.Bytes(), &results);
        if (hr == RPC_E_DISCONNECTED)
        {
            // It never answered: it did not start as a server, and is not left running.
            process::End(pid);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        if (FAILED(hr))
            return hr;
        uint32_t id = 0;
        Unmarshal in(results);
        // Id 0 addresses the server itself, so a proxy bound to it would send its calls to the
        // wrong target.
        if (!in.GetU32(id) || id == channel::SERVER_OBJECT)
            return RPC_E_DISCONNECTED;
        // From here the RemoteObject owns the server's object: if the proxy factory fails and
        // keeps no reference, its destructor sends the release.
        auto target = std::make_shared<RemoteObject>(std::move(connection), id);
        hr = proxy(std::move(target), object);
        if (FAILED(hr))
            *object = nullptr;
        return hr;
    }

    // No count is needed: each CreateInstance starts its own process, so there is no shared server
    // to keep loaded.
    HRESULT LockServer(bool) override { return S_OK; }

private:
    std::filesystem::path m_program;
    CLSID m_clsid;
};

} // namespace

void RegisterInterfaceMarshaler(const IID& iid, ProxyFactory proxy, StubFunction stub)
{
    std::lock_guard lock(s_marshalersLock);
    Marshalers()[iid] = {proxy, stub};
}

ProxyFactory FindProxyFactory(const IID& iid)
{
    std::lock_guard lock(s_marshalersLock);
    auto it = Marshalers().find(iid);
    return it == Marshalers().end() ? nullptr : it->second.proxy;
}

StubFunction FindStub(const IID& iid)
{
    std::lock_guard lock(s_marshalersLock);
    auto it = Marshalers().find(iid);
    return it == Marshalers().end() ? nullptr : it->second.stub;
}

ComPtr<IClassFactory> channel::MakeLocalClassFactory(const std::filesystem::path& program, const CLSID& clsid)
{
    ComPtr<IClassFactory> factory;
    // CreateObject default-constructs the class, so the program and class id are filled in by Set
    // afterwards. The downcast holds because the object was just made as a LocalClassFactory.
    if (FAILED(CreateObject<LocalClassFactory>(nullptr, IClassFactory::Iid, factory.PutVoid())))
        return nullptr;
    static_cast<LocalClassFactory*>(factory.Get())->Set(program, clsid);
    return factory;
}

ServerSwitch FindServerSwitch(int argc, const char* const* argv)
{
    // The arguments are joined with blanks, so a switch is also found inside a longer argument.
    // For "--RegServer" the first dash gives the word "-RegServer", which doesn't match, and the
    // second gives "RegServer", which does.
    std::string line;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] != '-' && line[i] != '/')
            continue;
        const size_t end = line.find(' ', i + 1);
        const std::string_view word =
            std::string_view(line).substr(i + 1, (end == std::string::npos ? line.size() : end) - i - 1);
        if (platform::text::EqualsNoCase(word, "UnregServer"))
            return ServerSwitch::UnregServer;
        if (platform::text::EqualsNoCase(word, "RegServer"))
            return ServerSwitch::RegServer;
    }
    return ServerSwitch::None;
}

} // namespace platform::com
