#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Synchronous HTTP requests whose reply body is read in pieces the caller sizes. TLS is chosen by the
// "https" scheme and always verifies the peer's certificate and host name; proxies come from the
// environment (http_proxy, https_proxy, no_proxy). Bodies are never logged: they carry passwords.
namespace platform::http
{

// Time-outs in milliseconds; 0 means no limit of that kind.
struct Timeouts
{
    // Name look-up, TCP connect and TLS handshake.
    std::chrono::milliseconds connect{60000};
    // No part of the request could be sent for this long.
    std::chrono::milliseconds send{30000};
    // No reply byte arrived for this long once the request was sent.
    std::chrono::milliseconds receive{30000};
    // The whole exchange, from connecting to the last body byte.
    std::chrono::milliseconds total{0};
};

enum class Error
{
    None,
    BadUrl,    // malformed address or a scheme other than http and https
    Connect,   // the host could not be resolved or connected
    Tls,       // handshake failed or the certificate was refused
    Send,      // the request could not be sent
    Receive,   // the connection failed or the server's reply is not HTTP
    Truncated, // the body ended before its Content-Length
    Timeout,
    Cancelled, // the progress call-back asked to stop
    Other,
};

// Bytes moved so far; a total is 0 when it is not known.
struct Progress
{
    uint64_t sent = 0;
    uint64_t sendTotal = 0;
    uint64_t received = 0;
    uint64_t receiveTotal = 0;
};

// Called on the requesting thread while the transfer runs (at least about once a second while it waits);
// returning false cancels the request.
using ProgressCallback = std::function<bool(const Progress&)>;

// The agent text and time-outs that every request made through the session carries.
class Session final
{
public:
    // Null when the HTTP library cannot be initialised.
    static std::unique_ptr<Session> Open(std::string agent);

    const std::string& Agent() const { return m_agent; }
    const Timeouts& GetTimeouts() const { return m_timeouts; }
    void SetTimeouts(const Timeouts& timeouts) { m_timeouts = timeouts; }

private:
    explicit Session(std::string agent) : m_agent(std::move(agent)) {}

    std::string m_agent;
    Timeouts m_timeouts;
};

struct Header
{
    std::string name;
    std::string value;
};

// One exchange: Send() sends the request and reads the status and headers, Read() then hands out the
// body. No connection is kept once the request object is gone.
class Request final
{
public:
    // headerBlock is raw header text, "Name: value" lines each ended by CR LF; its lines replace the
    // library's own headers of the same name. An Accept-Encoding line makes the body come out decoded. port 0
    // keeps the URL's port.
    Request(const Session& session, std::string verb, std::string url, std::string headerBlock,
            std::string body, uint16_t port = 0);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void SetProgressCallback(ProgressCallback callback);

    // Connects, sends the request and waits for the final status line and headers. Call once.
    Error Send();

    int StatusCode() const { return m_status; }
    const std::string& ReasonPhrase() const { return m_reason; }
    // The reply's headers in the order they came, names as the server wrote them.
    const std::vector<Header>& Headers() const { return m_headers; }
    // The first header of that name, compared ignoring ASCII case.
    std::optional<std::string> FindHeader(std::string_view name) const;
    // Missing or unreadable Content-Length gives no value; so does a coded body that is handed out decoded.
    std::optional<uint64_t> ContentLength() const;
    std::string ContentType() const { return FindHeader("Content-Type").value_or(""); }

    // Copies up to maxBytes of the body into buffer and returns how many, 0 at the end of the body; on a
    // failure returns 0 and sets error. A body without Content-Length is read until the server closes;
    // one that ends before its Content-Length fails with Error::Truncated.
    size_t Read(void* buffer, size_t maxBytes, Error& error);

    // The last failure as the HTTP library described it; empty when there was none.
    const std::string& ErrorText() const { return m_errorText; }
    // Whether the connection (with its TLS handshake) was made: a time-out after it is the server's silence.
    bool Connected() const;
    // Whether the request failed because the server's certificate could not be verified (Error::Tls).
    bool CertificateRefused() const { return m_certificateRefused; }

private:
    struct Transfer;

    void AddHeaderLines(Transfer& t);
    void SetConnectionOptions(Transfer& t);
    void SetVerbAndBody(Transfer& t);
    void SetCallbacks(Transfer& t);
    Error AwaitReplyHeaders();
    void Pump(const std::function<bool()>& until);
    Error Fail(Error error, std::string text);

    std::string m_verb;
    std::string m_url;
    std::string m_headerBlock;
    std::string m_body;
    uint16_t m_port;
    std::string m_agent;
    Timeouts m_timeouts;
    ProgressCallback m_progress;

    bool m_decodes = false; // the header block asks for coded bodies: Read hands them out decoded
    int m_status = 0;
    std::string m_reason;
    std::vector<Header> m_headers;
    std::string m_errorText;
    bool m_certificateRefused = false;
    std::unique_ptr<Transfer> m_transfer;
};

// Whether a GET of url answers within timeout with at least one byte of body, whatever its status.
bool IsReachable(const std::string& url, const std::string& agent, std::chrono::milliseconds timeout);

} // namespace platform::http
