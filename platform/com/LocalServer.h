#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/Guid.h"
#include "platform/com/Result.h"
#include "platform/com/Unknown.h"

// Local (out-of-process) class servers. A program registered as a class's local server is started by
// CreateInstance with "-Embedding" and a connected socket as its descriptor 3; the caller's object is a
// proxy that sends each call over that socket, where the server's stub runs it on the real object.
// Every interface that crosses is described once by a proxy factory and a stub, registered in both
// processes with RegisterInterfaceMarshaler.
namespace platform::com
{

// Arguments and results of one call, in the order the proxy writes and the stub reads them.
class Marshal final
{
public:
    void PutU32(uint32_t value);
    void PutI32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
    void PutU64(uint64_t value);
    void PutString(std::string_view text);
    void PutGuid(const Guid& guid);
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Reads what a Marshal wrote; every Get is false once the bytes run out (nothing is read past them).
class Unmarshal final
{
public:
    explicit Unmarshal(std::string_view bytes) : m_bytes(bytes) {}
    bool GetU32(uint32_t& value);
    bool GetI32(int32_t& value);
    bool GetU64(uint64_t& value);
    bool GetString(std::string& text);
    bool GetGuid(Guid& guid);
    bool AtEnd() const { return m_bytes.empty(); }

private:
    std::string_view m_bytes;
};

// One object in a server process, as its proxies reach it. Releasing the last proxy releases the object
// there; the connection closes with the last object on it, and the server then ends by itself.
class RemoteObject final
{
public:
    struct Connection;
    RemoteObject(std::shared_ptr<Connection> connection, uint32_t id);
    ~RemoteObject();
    RemoteObject(const RemoteObject&) = delete;
    RemoteObject& operator=(const RemoteObject&) = delete;

    // Runs method `method` (from 1) of the object's interface; the server's result, or RPC_E_DISCONNECTED
    // when the server has gone or answered nonsense.
    HRESULT Call(uint32_t method, const Marshal& arguments, std::string* results);

private:
    std::shared_ptr<Connection> m_connection;
    uint32_t m_id;
};

// Makes a proxy with the interface it was registered for; *object gets that interface with one reference.
using ProxyFactory = HRESULT (*)(std::shared_ptr<RemoteObject> target, void** object);
// Runs one call on the server's object (which has the registered interface), reading the arguments from
// `in` and writing the results to `out`.
using StubFunction = HRESULT (*)(IUnknown* object, uint32_t method, Unmarshal& in, Marshal& out);

// Describes an interface that may cross to a local server; a later registration of the same id wins.
void RegisterInterfaceMarshaler(const IID& iid, ProxyFactory proxy, StubFunction stub);
// Null when none is registered.
ProxyFactory FindProxyFactory(const IID& iid);
StubFunction FindStub(const IID& iid);

// The argument with which a local server is started for its classes.
inline constexpr const char* EMBEDDING_SWITCH = "-Embedding";
// How long a caller waits for a local server's answer.
inline constexpr std::chrono::milliseconds LOCAL_CALL_TIMEOUT{30000};

// Server side: serves the program's classes (platform::com::ServerClasses(), as an in-process server
// library declares them, linking platform_com_local_server) to the caller connected on descriptor 3, and
// returns once no object and no lock has been held for `linger`. `idle` (may be empty) runs on this
// thread between calls, at least every 100 ms. Returns 0, or 1 when there is no caller to serve (the
// program then still waits out `linger`).
int RunLocalServer(std::chrono::milliseconds linger, const std::function<void()>& idle = {});

// A server program's whole work: registers or unregisters on "RegServer"/"UnregServer" (exit code 0 done,
// 1 failed), else serves as RunLocalServer does and gives 0.
int ServeOrRegister(int argc, const char* const* argv, std::chrono::milliseconds linger,
                    const std::function<void()>& idle = {});

// Writes or removes this program's classes in the per-user class registry, served by this program's own
// absolute path.
HRESULT RegisterLocalServer();
HRESULT UnregisterLocalServer();

// "RegServer" or "UnregServer" after a "-" or "/" anywhere in the arguments, in any letter case, ended
// by a blank or the end of the line; the first one found counts.
enum class ServerSwitch
{
    None,
    RegServer,
    UnregServer,
};
ServerSwitch FindServerSwitch(int argc, const char* const* argv);

} // namespace platform::com
