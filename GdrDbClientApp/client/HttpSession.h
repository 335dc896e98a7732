#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "GdrDbClientApp/client/ServerUrl.h"
#include "platform/http/Http.h"

class CProgressSink;

// The HTTP record a client object owns for its whole life: one session opened with the object's agent
// text, one synchronous request per SendRequest, the reply read in pieces of PIECE_BYTES with progress
// calls. Bodies are never logged: they carry the user's password.
class CHttpSession final
{
public:
    // Results of Open and SendRequest.
    enum Result : int32_t
    {
        OK = 0,
        CONNECT_FAILED = 2,
        SEND_FAILED = 3, // network failure, time-out, refused server certificate
        NO_SERVER_NAME = 5,
        NO_OBJECT_NAME = 6,
        BAD_VERB = 7,
        NO_HEADERS = 8,
        NO_BODY = 9,
        NO_REPLY_OUT = 10,
        NO_COMMENT_OUT = 11,
        OPEN_FAILED = 14,
        NOT_OPEN = 15,
        STATUS_NOT_OK = 16,
        NO_STATUS = 17,
        REQUEST_NOT_OPENED = 18,
        // A reply body that could not be read to its end, by the system error numbers of such reads.
        READ_TIMED_OUT = 12002,
        READ_ABORTED = 12030, // the connection ended before the body's Content-Length
        READ_FAILED = 12031,
        // The reply text could not take more bytes.
        APPEND_FAILED = static_cast<int32_t>(0x8007000Eu),
    };
    static constexpr uint32_t PIECE_BYTES = 51200;
    static constexpr size_t STATUS_TEXT_MAX = 511;

    CHttpSession() = default;
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;

    // Clears the counters and forgets the session.
    void Reset();
    // OK, or OPEN_FAILED when the HTTP layer cannot start (every request then gives NOT_OPEN).
    int32_t Open(const std::string& agent);
    // Safe to call twice.
    int32_t Close();
    bool IsOpen() const { return m_session != nullptr; }

    // One request. Null pointers stand for what a caller left out.
    struct Request
    {
        ServerUrl server; // its host and path name the server and the object; its scheme chooses TLS
        std::string verb; // POST or GET in any letter case, sent as written
        const std::string* headers = nullptr;
        const std::string* body = nullptr;
        uint16_t port = 80; // the port connected to, whatever the address says
        CProgressSink* progress = nullptr;
    };
    // The checks run in the order of the result codes 5 to 11, then 15. TLS is used exactly when the
    // address's scheme is https, always with the peer's certificate and host name verified. On return
    // *reply holds the reply text read so far (decoded from the ANSI code page; empty when nothing was
    // read) and, when a status was read, *comment holds "HTTP status code: <n>, reason: <text> \r\n".
    int32_t SendRequest(const Request& request, std::string* reply, std::string* comment);

    // Seconds; a zero leaves that time-out as it is. Nothing happens without a session. Always 1.
    int32_t SetTimeouts(uint32_t connect, uint32_t send, uint32_t receive);

    uint32_t BytesReceived() const { return m_bytesReceived; }
    uint32_t ContentLength() const { return m_contentLength; }

private:
    int32_t CheckRequest(const Request& request, const std::string* reply, const std::string* comment) const;
    int32_t ReadReplyBody(platform::http::Request& request, CProgressSink* progress, std::string& received);

    uint32_t m_bytesReceived = 0;
    uint32_t m_contentLength = 0;
    std::unique_ptr<platform::http::Session> m_session;
};

// The request target for a path as the caller wrote it: characters that may not stand in one (blanks,
// quotes, "#", non-ASCII...) percent-encoded, everything else as given.
std::string EncodeRequestPath(const std::string& path);
