#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "platform/http/Http.h"

// The updater's HTTP client: one session, one synchronous request at a time, the reply read in pieces of at
// most PIECE_BYTES and kept as the bytes the server sent, whole in memory or handed on piece by piece.
class CHttpClient final
{
public:
    enum Result : int32_t
    {
        OK = 0,
        CONNECT_FAILED = 2,
        SEND_FAILED = 3,
        NO_SERVER_NAME = 5,
        NO_OBJECT_NAME = 6,
        BAD_VERB = 7,
        NOT_OPEN = 15,
        STATUS_NOT_OK = 16,
        NO_STATUS = 17,
        REQUEST_NOT_OPENED = 18,
        READ_TIMED_OUT = 12002,
        READ_ABORTED = 12030, // the reply ended before its Content-Length
        READ_FAILED = 12031,
        SINK_REFUSED = 19, // the body's receiver could not take a piece
        APPEND_FAILED = static_cast<int32_t>(0x8007000Eu),
    };
    // Takes one piece of the body; false stops the request with SINK_REFUSED.
    using BodySink = std::function<bool(const char* bytes, size_t count)>;
    static constexpr size_t PIECE_BYTES = 51200;
    static constexpr size_t STATUS_TEXT_MAX = 127;

    // OK, or NOT_OPEN when the HTTP layer cannot start.
    int32_t OpenSession(const std::string& agent);
    void CloseSession() { m_session.reset(); }
    // How long a request of the open session waits for a byte (the layer's default until set).
    void SetReceiveTimeout(std::chrono::milliseconds timeout);

    // Sends `verb` ("GET" or "POST", exactly) for `path` to `host` on `port`, over TLS with the peer
    // verified when `secure`. *reply gets the body read so far; *comment "HTTP status code: <n>, reason:
    // <text> \r\n" once a status came, or what failed: the connection, the certificate, the server's
    // silence, a body cut short. No time-outs beyond the layer's defaults.
    int32_t Request(const std::string& verb, const std::string& host, const std::string& path,
                    const std::string& headers, const std::string& body, uint16_t port, bool secure,
                    std::string* reply, std::string* comment);
    // The same with the body handed to `sink` as it is read, at most `maxBytes` of it: the rest is left
    // unread and the request still succeeds.
    int32_t Request(const std::string& verb, const std::string& host, const std::string& path,
                    const std::string& headers, const std::string& body, uint16_t port, bool secure,
                    const BodySink& sink, std::string* comment,
                    uint64_t maxBytes = std::numeric_limits<uint64_t>::max());

    uint32_t BytesRead() const { return m_bytesRead; }
    uint32_t ContentLength() const { return m_contentLength; }

private:
    uint32_t m_bytesRead = 0;
    uint32_t m_contentLength = 0;
    std::unique_ptr<platform::http::Session> m_session;
};
