#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/Http.h"

// The updater's HTTP client: one session, one synchronous request at a time, the whole reply held in
// memory as the bytes the server sent, read in pieces of at most PIECE_BYTES.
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
        APPEND_FAILED = static_cast<int32_t>(0x8007000Eu),
    };
    static constexpr size_t PIECE_BYTES = 51200;
    static constexpr size_t STATUS_TEXT_MAX = 127;

    // OK, or NOT_OPEN when the HTTP layer cannot start.
    int32_t OpenSession(const std::string& agent);
    void CloseSession() { m_session.reset(); }

    // Sends `verb` ("GET" or "POST", exactly) for `path` to `host` on `port`, over TLS with the peer
    // verified when `secure`. *reply gets the body read so far; *comment "HTTP status code: <n>, reason:
    // <text> \r\n" once a status came, or what failed before. No time-outs beyond the layer's defaults.
    int32_t Request(const std::string& verb, const std::string& host, const std::string& path,
                    const std::string& headers, const std::string& body, uint16_t port, bool secure,
                    std::string* reply, std::string* comment);

    uint32_t BytesRead() const { return m_bytesRead; }
    uint32_t ContentLength() const { return m_contentLength; }

private:
    uint32_t m_bytesRead = 0;
    uint32_t m_contentLength = 0;
    std::unique_ptr<platform::http::Session> m_session;
};
