// The server's side of local class servers; compiled into each program that serves classes.
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/ClassRegistry.h"
#include "platform/com/LocalChannel.h"
#include "platform/com/LocalServer.h"
#include "platform/com/Server.h"

namespace platform::com
{

namespace
{

// Answers one caller's calls on an inherited socket and decides when the process may end.
// RunLocalServer receives a frame, Answer decodes it and runs it through the object's stub or the
// creation and release paths, and the reply goes back before the next frame is read. ObjectTable
// owns one reference for each id the caller was given, and is used only from the loop's thread.
// After each pass ComServerCanUnloadNow is asked, and the loop ends once it has agreed for the
// whole linger time. ServeOrRegister chooses between this loop and registration.
constexpr int CHANNEL_FD = 3;
// Bounds each wait, so idle work and the unload check go on while no call arrives.
constexpr std::chrono::milliseconds TICK{100};

struct Served
{
    IUnknown* object; // the interface the caller asked for, with one reference
    StubFunction stub;
};

// The objects the connected caller holds, by id.
class ObjectTable final
{
public:
    ~ObjectTable() { Clear(); }

    uint32_t Add(IUnknown* object, StubFunction stub)
    {
        // Incremented before use: m_lastId starts at SERVER_OBJECT, 0, so the first object gets id
        // 1. A released id isn't handed out again unless the 32-bit counter wraps.
        const uint32_t id = ++m_lastId;
        m_objects[id] = {object, stub};
        return id;
    }
    Served* Find(uint32_t id)
    {
        auto it = m_objects.find(id);
        return it == m_objects.end() ? nullptr : &it->second;
    }
    bool Release(uint32_t id)
    {
        auto it = m_objects.find(id);
        if (it == m_objects.end())
            return false;
        IUnknown* object = it->second.object;
        // The entry goes before the reference does, so whatever the object's destruction runs no
        // longer finds it in the table.
        m_objects.erase(it);
        object->Release();
        return true;
    }
    // What a caller that went away still held.
    void Clear()
    {
        // Starts from begin() each time because Release erases the entry and with it the iterator.
        while (!m_objects.empty())
            Release(m_objects.begin()->first);
    }

private:
    uint32_t m_lastId = channel::SERVER_OBJECT;
    std::map<uint32_t, Served> m_objects;
};

HRESULT CreateServed(ObjectTable& table, Unmarshal& in, Marshal& out)
{
    CLSID clsid;
    IID iid;
    if (!in.GetGuid(clsid) || !in.GetGuid(iid))
        return E_INVALIDARG;
    // The stub is looked up before the object is made, so an interface without one leaves nothing
    // to undo.
    const StubFunction stub = FindStub(iid);
    if (!stub)
        return E_NOINTERFACE;
    ComPtr<IClassFactory> factory;
    HRESULT hr = ComServerGetClassObject(&clsid, &IClassFactory::Iid, factory.PutVoid());
    if (FAILED(hr))
        return hr;
    void* object = nullptr;
    hr = factory->CreateInstance(nullptr, iid, &object);
    if (FAILED(hr))
        return hr;
    // The reference CreateInstance handed over moves into the table, so it isn't released here.
    // The factory's own reference ends with its ComPtr.
    out.PutU32(table.Add(static_cast<IUnknown*>(object), stub));
    return S_OK;
}

// Builds the reply as a four-byte result followed by the results. Exceptions from a stub or from
// creation become failure codes, so one failing call doesn't end the loop.
std::string Answer(ObjectTable& table, const std::string& call)
{
    Unmarshal in(call);
    Marshal out;
    uint32_t id = 0, method = 0;
    // Stands when the call is shorter than the eight bytes of object id and method.
    HRESULT hr = E_INVALIDARG;
    try
    {
        if (in.GetU32(id) && in.GetU32(method))
        {
            if (id == channel::SERVER_OBJECT)
                hr = method == channel::CREATE_INSTANCE ? CreateServed(table, in, out) : E_NOTIMPL;
            else if (method == channel::RELEASE)
                hr = table.Release(id) ? S_OK : E_INVALIDARG;
            else if (Served* served = table.Find(id))
                hr = served->stub(served->object, method, in, out);
            else
                hr = RPC_E_DISCONNECTED;
        }
    }
    catch (const std::bad_alloc&)
    {
        hr = E_OUTOFMEMORY;
        out = Marshal();
    }
    catch (...)
    {
        hr = E_FAIL;
        out = Marshal();
    }
    Marshal reply;
    reply.PutI32(hr);
    // A failed call sends its result alone, dropping anything the stub wrote before it failed.
    return reply.Bytes() + (SUCCEEDED(hr) ? out.Bytes() : std::string());
}

bool IsSocket(int fd)
{
    struct stat st
    {
    };
    // fstat also fails when the descriptor isn't open, so a program started by hand without
    // descriptor 3 counts as having no caller.
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<std::filesystem::path> OwnProgram()
{
    std::error_code ec;
    // The link names the running executable whatever argv[0] says; the error_code form reports
    // failure without throwing.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace

int RunLocalServer(std::chrono::milliseconds linger, const std::function<void()>& idle)
{
    bool connected = IsSocket(CHANNEL_FD);
    // Fixed at the start: a caller that connects and later goes away still gives 0.
    const int result = connected ? 0 : 1;
    ObjectTable table;
    // When the last object went; idle only while `unused` is set.
    bool unused = false;
    std::chrono::steady_clock::time_point unusedSince{};
    for (;;)
    {
        if (connected)
        {
            pollfd p{CHANNEL_FD, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(TICK.count()));
            // A hang-up also makes the socket ready; ReceiveFrame then meets the end of the stream
            // and the caller counts as gone.
            if (ready > 0)
            {
                std::string call;
                if (channel::ReceiveFrame(CHANNEL_FD, call, LOCAL_CALL_TIMEOUT))
                    connected = channel::SendFrame(CHANNEL_FD, Answer(table, call));
                else
                    connected = false;
                if (!connected)
                {
                    // The caller has gone: what it held is released as if it had released it.
                    close(CHANNEL_FD);
                    // Cleared before the unload check below, so the dropped objects can start the
                    // linger time in this same pass. connected never becomes true again, so the
                    // closed descriptor isn't polled.
                    table.Clear();
                }
            }
        }
        else
        {
            std::this_thread::sleep_for(TICK);
        }
        if (idle)
            idle();
        if (ComServerCanUnloadNow() != S_OK)
        {
            // Any new object or lock restarts the wait from zero.
            unused = false;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!unused)
        {
            // The first unused pass only notes the time. With a linger of 5000 ms, the loop ends
            // on the first pass at least 5000 ms later, provided every check in between also found
            // it unused.
            unused = true;
            unusedSince = now;
        }
        else if (now - unusedSince >= linger)
        {
            break;
        }
    }
    table.Clear();
    return result;
}

HRESULT RegisterLocalServer()
{
    // Finding the path and building the class list may throw; callers get an HRESULT instead.
    try
    {
        const std::optional<std::filesystem::path> program = OwnProgram();
        if (!program)
            return E_FAIL;
        return RegisterLocalServerClasses(*program, ServerClasses());
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT UnregisterLocalServer()
{
    return ComServerUnregister();
}

int ServeOrRegister(int argc, const char* const* argv, std::chrono::milliseconds linger,
                    const std::function<void()>& idle)
{
    // A registration switch returns without entering the loop, so registering never waits for a
    // caller or for linger.
    switch (FindServerSwitch(argc, argv))
    {
    case ServerSwitch::RegServer:
        return FAILED(RegisterLocalServer()) ? 1 : 0;
    case ServerSwitch::UnregServer:
        return FAILED(UnregisterLocalServer()) ? 1 : 0;
    case ServerSwitch::None:
        break;
    }
    // The result is dropped, so a run without a caller also exits with 0.
    RunLocalServer(linger, idle);
    return 0;
}

} // namespace platform::com
