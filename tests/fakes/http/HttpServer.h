#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

// Local HTTP servers for tests. They listen on 127.0.0.1 at a port the system picks, live as long as the
// test object, and record every request they get. Constructing one drops the proxy variables of the test
// process, so a request meant for the fake never leaves for a proxy.
namespace fakes
{

struct RecordedRequest
{
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared ignoring ASCII case.
    std::optional<std::string> Header(std::string_view name) const;
};

// How a canned reply's body goes out.
enum class BodyShape
{
    Whole,    // with its Content-Length
    Chunked,  // chunked transfer coding, chunkSize bytes a chunk
    CutShort, // Content-Length of the whole body, but the connection closes after cutAfter bytes
};
// A body without Content-Length that ends when the connection closes needs RawHttpServer: the HTTP
// library keeps such a connection open.

struct Reply
{
    int status = 200;
    // Content-Type among these sets the body's type; without one it is "text/plain".
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0}; // before the reply starts; cut short when the server stops
    BodyShape shape = BodyShape::Whole;
    size_t chunkSize = 4096;
    size_t cutAfter = 0;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Fills a response with a canned reply: status, headers, and the body in its shape.
void ApplyReply(const Reply& reply, httplib::Response& response);

// Requests seen by a server, in the order they arrived.
class RequestLog
{
public:
    void Add(RecordedRequest request);
    std::vector<RecordedRequest> All() const;
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
};

class HttpServer final
{
public:
    enum class Tls
    {
        Off,
        SelfSigned, // https with a certificate made for this server alone, which no client trusts
    };

    explicit HttpServer(Tls tls = Tls::Off);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by path.
    std::string Url(std::string_view path = "/") const;

    // Method and path match exactly; a later route for the same pair replaces the earlier one.
    void Route(const std::string& method, const std::string& path, Reply reply);
    void Route(const std::string& method, const std::string& path, Handler handler);

    std::vector<RecordedRequest> Requests() const { return m_log.All(); }
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return m_log.WaitFor(count, timeout);
    }

    // For handlers that hold a reply back: returns true as soon as the server is stopping, false when
    // timeout passes first.
    bool WaitForStop(std::chrono::milliseconds timeout) const;
    // Stops listening and waits for every handler to return; the destructor does the same. An owner whose
    // handlers reach its own members calls it first in its destructor.
    void Stop();

private:
    void Dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    bool m_tls;
    uint16_t m_port = 0;
    std::thread m_thread;
    RequestLog m_log;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_stopChanged;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
};

// A server that writes scripted bytes, for replies an HTTP library will not produce (any status line,
// headers missing or wrong). It reads one request per connection (head and a Content-Length body),
// writes the route's bytes and closes, or holds the connection open until the client goes or the
// server stops.
class RawHttpServer final
{
public:
    struct RawReply
    {
        std::string bytes;
        bool holdOpen = false;
    };

    RawHttpServer();
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url(std::string_view path = "/") const;

    // An unrouted request gets a bare 404.
    void Route(const std::string& method, const std::string& path, RawReply reply);

    std::vector<RecordedRequest> Requests() const { return m_log.All(); }
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return m_log.WaitFor(count, timeout);
    }

private:
    void AcceptLoop();
    void Serve(int fd);

    int m_listen = -1;
    int m_wake = -1; // readable once the server stops
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_connections;
    std::map<std::pair<std::string, std::string>, RawReply> m_routes;
    RequestLog m_log;
};

} // namespace fakes
