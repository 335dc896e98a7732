/*
 * Provides two HTTP servers on the loopback address for tests: one built on httplib, with optional
 * TLS, and one that works on bare sockets and sends scripted bytes. Both let the system pick the
 * port, serve from their own threads, look up a route by exact method and path under a mutex, and
 * log a request before answering it, so a client that has its reply can rely on the log entry.
 * Shutdown follows one pattern in both: signal the waiting threads first, then join them, then let
 * the members go.
 */
#include "tests/fakes/http/HttpServer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fakes
{

namespace
{

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The size test must come first, because std::equal reads b for as many characters as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y)
                      {
                          // Folds A to Z only and ignores the locale, so other bytes must match
                          // exactly.
                          auto lower = [](char c)
                          { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                          return lower(x) == lower(y);
                      });
}

// Changes the environment of the whole process, so both constructors call it before they start
// their threads. Both spellings are removed because clients differ in which one they read.
void DropProxySettings()
{
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        unsetenv(name);
}

// A key and a certificate for 127.0.0.1 signed by that key: right for the address, trusted by nobody.
struct SelfSigned
{
    SelfSigned()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert)
            throw std::runtime_error("cannot make a test certificate");
        // X.509 versions count from zero: 2 means version 3, which is needed for the extension
        // added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from one hour ago until 24 hours ahead, so a small clock difference does not make
        // it not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-issued. The call
        // copies the name, which still belongs to cert.
        X509_set_issuer_name(cert, name);
        // Clients check an IP address against the subject alternative names, so the CN alone would
        // not match 127.0.0.1. X509_add_ext stores a copy, hence the free afterwards.
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"))
        {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        // Signing comes last because the signature covers every field set above; a later change
        // would invalidate it.
        if (!X509_sign(cert, key, EVP_sha256()))
            throw std::runtime_error("cannot sign the test certificate");
    }
    ~SelfSigned()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // A copy would free the same key and certificate twice.
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

std::string LocalUrl(const char* scheme, uint16_t port, std::string_view path)
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + std::string(path);
}

} // namespace

// A header that is present but empty gives an empty string, which differs from the nullopt of a
// missing one.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            return value;
    return std::nullopt;
}

void RequestLog::Add(RecordedRequest request)
{
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back(std::move(request));
    }
    // Notified after the lock is released, so a woken waiter can take it at once. Waiters may wait
    // for different counts, so all of them are woken.
    m_changed.notify_all();
}

std::vector<RecordedRequest> RequestLog::All() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

bool RequestLog::WaitFor(size_t count, std::chrono::milliseconds timeout) const
{
    // Returns at once when the count is already reached. Requests are only ever added, so a true
    // result stays true.
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

HttpServer::HttpServer(Tls tls) : m_tls(tls == Tls::SelfSigned)
{
    DropProxySettings();
    if (m_tls)
    {
        SelfSigned credentials; // the server context keeps its own references
        m_server = std::make_unique<httplib::SSLServer>(credentials.cert, credentials.key);
    }
    else
        m_server = std::make_unique<httplib::Server>();
    if (!m_server->is_valid())
        throw std::runtime_error("cannot set up the test server");

    auto dispatch = [this](const httplib::Request& rq, httplib::Response& rs) { Dispatch(rq, rs); };
    // These patterns take any path; the real choice is made in Dispatch from m_routes, which is
    // why routes can be added while the server runs.
    m_server->Get(".*", dispatch);
    m_server->Post(".*", dispatch);
    m_server->Put(".*", dispatch);
    m_server->Patch(".*", dispatch);
    m_server->Delete(".*", dispatch);
    m_server->Options(".*", dispatch);

    // Binding happens here and not in the thread, so the port is known when the constructor
    // returns and a failure reaches the caller.
    int port = m_server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("cannot bind the test server");
    m_port = static_cast<uint16_t>(port);
    // The wait below lasts about ten seconds at most: 10000 tries, 1 ms apart.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only acts on a running server, so the destructor must not come before the loop has begun.
    for (int i = 0; i < 10000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer()
{
    Stop();
}

// The flag is set and announced before the join, because a handler sleeping in WaitForStop would
// otherwise hold up the join for its whole delay. A second call is harmless: the thread is no
// longer joinable.
void HttpServer::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_stopChanged.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string HttpServer::Url(std::string_view path) const
{
    return LocalUrl(m_tls ? "https" : "http", m_port, path);
}

void ApplyReply(const Reply& reply, httplib::Response& response)
{
    response.status = reply.status;
    std::string type = "text/plain";
    for (const auto& [name, value] : reply.headers)
    {
        // The type is held back and handed over with the body, since the content calls below take
        // it as an argument. If it is listed twice, the last one counts.
        if (EqualsNoCase(name, "Content-Type"))
            type = value;
        else
            response.set_header(name, value);
    }
    // The content providers run after this function has returned, when reply may be gone, so they
    // share ownership of a copy of the body.
    auto body = std::make_shared<std::string>(reply.body);
    switch (reply.shape)
    {
    case BodyShape::Whole:
        response.set_content(*body, type);
        break;
    case BodyShape::Chunked:
    {
        // At least 1, since a chunk of 0 would never move the offset forward. A 10-byte body with
        // chunks of 4 goes out as 4, 4 and 2 bytes, and the call at offset 10 ends it.
        const size_t chunk = std::max<size_t>(reply.chunkSize, 1);
        response.set_chunked_content_provider(type,
                                              [body, chunk](size_t offset, httplib::DataSink& sink)
                                              {
                                                  if (offset < body->size())
                                                      sink.write(body->data() + offset,
                                                                 std::min(chunk, body->size() - offset));
                                                  else
                                                      sink.done();
                                                  return true;
                                              });
        break;
    }
    case BodyShape::CutShort:
    {
        // Limited to the body's size. A 10-byte body with cutAfter 4 announces 10 bytes, sends 4
        // and fails at offset 4; with cutAfter 10 or more nothing is missing.
        const size_t cut = std::min(reply.cutAfter, body->size());
        response.set_content_provider(body->size(), type,
                                      [body, cut](size_t offset, size_t length, httplib::DataSink& sink)
                                      {
                                          if (offset >= cut)
                                              return false; // closes the connection mid-body
                                          sink.write(body->data() + offset, std::min(length, cut - offset));
                                          return true;
                                      });
        break;
    }
    }
}

bool HttpServer::WaitForStop(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    return m_stopChanged.wait_for(lock, timeout, [&] { return m_stopping; });
}

void HttpServer::Route(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(m_lock);
    m_routes[{method, path}] = std::move(handler);
}

void HttpServer::Route(const std::string& method, const std::string& path, Reply reply)
{
    // The handler keeps its own copy of the reply and gives it to each request on the route. If
    // the server stops during the delay it answers 503 straight away.
    Route(method, path,
          [this, reply](const httplib::Request&, httplib::Response& res)
          {
              if (reply.delay.count() > 0 && WaitForStop(reply.delay))
              {
                  res.status = 503;
                  return;
              }
              ApplyReply(reply, res);
          });
}

void HttpServer::Dispatch(const httplib::Request& request, httplib::Response& response)
{
    RecordedRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    seen.headers.assign(request.headers.begin(), request.headers.end());
    seen.body = request.body;
    // Logged before the handler runs, so a test can wait for a request whose reply is still being
    // held back. Unrouted requests are logged too.
    m_log.Add(std::move(seen));

    // The handler is copied under the lock but called outside it: it may block in WaitForStop,
    // which takes the same mutex.
    Handler handler;
    {
        std::lock_guard lock(m_lock);
        auto it = m_routes.find({request.method, request.path});
        if (it != m_routes.end())
            handler = it->second;
    }
    if (handler)
        handler(request, response);
    else
        response.status = 404;
}

RawHttpServer::RawHttpServer()
{
    DropProxySettings();
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listen < 0 || m_wake < 0)
        throw std::runtime_error("cannot create the raw test server");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname below reads back which one it gave.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 16) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot bind the raw test server");
    m_port = ntohs(addr.sin_port);
    // Started last, because the loop uses both descriptors from its first round.
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined first: it alone adds to m_connections, so the vector can then be walked
// without the lock. The descriptors are closed last because the threads poll them.
RawHttpServer::~RawHttpServer()
{
    uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one); // stays readable: every waiting thread sees it
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread& t : m_connections)
        t.join();
    close(m_listen);
    close(m_wake);
}

std::string RawHttpServer::Url(std::string_view path) const
{
    return LocalUrl("http", m_port, path);
}

void RawHttpServer::Route(const std::string& method, const std::string& path, RawReply reply)
{
    std::lock_guard lock(m_lock);
    m_routes[{method, path}] = std::move(reply);
}

void RawHttpServer::AcceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // A failed poll, for instance one interrupted by a signal, is simply tried again.
        if (poll(fds, 2, -1) < 0)
            continue;
        // Checked before accepting, so a stop wins over a connection that is still queued.
        if (fds[1].revents)
            return;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_lock);
        // The new thread owns fd and closes it. Finished threads stay in the vector until the
        // destructor joins them.
        m_connections.emplace_back([this, fd] { Serve(fd); });
    }
}

void RawHttpServer::Serve(int fd)
{
    // Waits for bytes from the client; false when the server stops or the client has gone.
    auto receive = [&](std::string& into)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || fds[1].revents)
            return false;
        char buffer[16384];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    };

    std::string data;
    size_t headEnd;
    // Searching all of the data after each read also finds an end marker split across two reads.
    // The data may already hold the start of the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!receive(data))
        {
            close(fd);
            return;
        }

    RecordedRequest seen;
    std::string_view head(data.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the path is the 2 characters from index 4.
    // Without a second space the count becomes huge and substr takes the rest of the line.
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.find(' ', sp1 + 1);
    seen.method = std::string(requestLine.substr(0, sp1));
    if (sp1 != std::string_view::npos)
        seen.path = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t contentLength = 0;
    // Each round drops the line before it. The last header has no line end inside head, so lineEnd
    // becomes npos and the loop ends after handling it.
    while (lineEnd != std::string_view::npos)
    {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        // A value that is not a number leaves contentLength as it was, so the body then counts as
        // empty.
        if (EqualsNoCase(name, "Content-Length"))
            std::from_chars(value.data(), value.data() + value.size(), contentLength);
        seen.headers.emplace_back(std::move(name), std::string(value));
    }
    std::string body = data.substr(headEnd + 4);
    // If the client goes early, the part that arrived is recorded; bytes beyond Content-Length are
    // cut off below.
    while (body.size() < contentLength)
        if (!receive(body))
            break;
    seen.body = body.substr(0, contentLength);
    // Copied before seen is moved into the log, since the route lookup still needs both strings.
    const std::pair<std::string, std::string> key{seen.method, seen.path};
    m_log.Add(std::move(seen));

    RawReply reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false};
    {
        std::lock_guard lock(m_lock);
        auto it = m_routes.find(key);
        if (it != m_routes.end())
            reply = it->second;
    }
    for (size_t sent = 0; sent < reply.bytes.size();)
    {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a client that
        // has closed from killing the process with SIGPIPE.
        ssize_t n = send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    // Whatever the client still sends is read and dropped; receive ends the loop when the client
    // goes or the server stops.
    if (reply.holdOpen)
    {
        std::string ignored;
        while (receive(ignored))
            ignored.clear();
    }
    close(fd);
}

} // namespace fakes
