/*
 * Carries out one HTTP request at a time over a session that must be opened first, and turns each
 * outcome into a result code plus a sentence for the user. The string form of Request is a thin
 * wrapper: it passes a sink that appends to the reply, and the sink form does the sending, the
 * status check and the read loop. Failures before a status are worded by SendFailure, those during
 * the body by ReadFailure, and both take their waiting times from the session. The byte count and
 * announced length are members, reset once a request has passed its argument checks.
 */
#include "Patchwell/HttpClient.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/text/Text.h"

namespace
{

using platform::http::Error;

std::string StatusComment(int status, const std::string& reason)
{
    // The cut is made before the conversion, so STATUS_TEXT_MAX limits the bytes as the server
    // sent them.
    const std::string text =
        reason.empty()
            ? std::string("Unknown")
            : platform::text::FromAnsi(std::string_view(reason).substr(0, CHttpClient::STATUS_TEXT_MAX));
    return "HTTP status code: " + std::to_string(status) + ", reason: " + text + " \r\n";
}

// "30 s", "1.5 s".
std::string Seconds(std::chrono::milliseconds time)
{
    std::string text = std::to_string(time.count() / 1000);
    if (const long long rest = time.count() % 1000; rest != 0)
    {
        // Adding 1000 keeps the leading zeros: 1050 ms leaves rest 50, "1050" becomes "050", then
        // "05", giving "1.05 s". As rest is not zero, the trimming stops at a non-zero digit
        // before the text runs empty.
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string Silence(const platform::http::Session& session)
{
    return "No data came for " + Seconds(session.GetTimeouts().receive) + ".\r\n";
}

// What the user is told when the request could not be sent or got no reply head.
std::string SendFailure(Error error, const platform::http::Request& request,
                        const platform::http::Session& session)
{
    switch (error)
    {
    case Error::Tls:
        return request.CertificateRefused()
                   ? "The server's certificate is not trusted.\r\n"
                   : "The secure connection to the server failed: " + request.ErrorText() + ".\r\n";
    case Error::Timeout:
        // A time-out after connecting means the server fell silent, so the receive limit is
        // quoted; before that the connect limit applies.
        return request.Connected() ? Silence(session)
                                   : "The server could not be reached within " +
                                         Seconds(session.GetTimeouts().connect) + ".\r\n";
    default:
        return "The request failed: " + request.ErrorText() + ".\r\n";
    }
}

// The result and the user's words for a body that stopped coming; `length` is the announced size.
int32_t ReadFailure(Error error, const platform::http::Request& request,
                    const platform::http::Session& session, uint32_t bytesRead,
                    std::optional<uint64_t> length, std::string* comment)
{
    const std::string got = std::to_string(bytesRead);
    switch (error)
    {
    case Error::Timeout:
        *comment = Silence(session);
        return CHttpClient::READ_TIMED_OUT;
    case Error::Truncated:
        *comment = "The download was cut short (" + got + (length ? " of " + std::to_string(*length) : "") +
                   " bytes).\r\n";
        return CHttpClient::READ_ABORTED;
    default:
        *comment = "The download failed after " + got + " bytes: " + request.ErrorText() + ".\r\n";
        return CHttpClient::READ_FAILED;
    }
}

} // namespace

int32_t CHttpClient::OpenSession(const std::string& agent)
{
    try
    {
        m_session = platform::http::Session::Open(agent);
    }
    catch (...)
    {
        // An exception also drops a session opened earlier, so NOT_OPEN always leaves none behind.
        m_session.reset();
    }
    return m_session ? OK : NOT_OPEN;
}

void CHttpClient::SetReceiveTimeout(std::chrono::milliseconds timeout)
{
    // Without a session there is nowhere to keep the value, so it has to be set after OpenSession.
    if (!m_session)
        return;
    // Changes a copy of the whole set, so the other time-outs keep their values.
    platform::http::Timeouts timeouts = m_session->GetTimeouts();
    timeouts.receive = timeout;
    m_session->SetTimeouts(timeouts);
}

int32_t CHttpClient::Request(const std::string& verb, const std::string& host, const std::string& path,
                             const std::string& headers, const std::string& body, uint16_t port, bool secure,
                             std::string* reply, std::string* comment)
{
    reply->clear();
    // Tells running out of memory apart from other results: the sink's false would come back as
    // SINK_REFUSED, and the last line replaces it with APPEND_FAILED.
    bool appended = true;
    const int32_t result = Request(
        verb, host, path, headers, body, port, secure,
        [&](const char* bytes, size_t count)
        {
            try
            {
                reply->append(bytes, count);
                return true;
            }
            catch (const std::bad_alloc&)
            {
                appended = false;
                return false;
            }
        },
        comment);
    return appended ? result : APPEND_FAILED;
}

int32_t CHttpClient::Request(const std::string& verb, const std::string& host, const std::string& path,
                             const std::string& headers, const std::string& body, uint16_t port, bool secure,
                             const BodySink& sink, std::string* comment, uint64_t maxBytes)
{
    // These four refusals come before anything is reset, so the comment and both counters still
    // hold what the previous request left.
    if (host.empty())
        return NO_SERVER_NAME;
    if (path.empty())
        return NO_OBJECT_NAME;
    if (verb != "GET" && verb != "POST")
        return BAD_VERB;
    if (!m_session)
        return NOT_OPEN;
    comment->clear();
    m_bytesRead = 0;
    m_contentLength = 0;

    // Declared outside the try so that the handler can tell whether memory ran out before or after
    // a status arrived.
    int status = 0;
    try
    {
        platform::http::Request request(*m_session, verb, (secure ? "https://" : "http://") + host + path,
                                        headers, body, port);
        const Error sent = request.Send();
        switch (sent)
        {
        case Error::None:
            break;
        case Error::BadUrl:
            *comment = "Failed to make request.\r\n";
            return REQUEST_NOT_OPENED;
        case Error::Connect:
            *comment = "Failed to open connection.\r\n";
            return CONNECT_FAILED;
        default:
            *comment = SendFailure(sent, request, *m_session);
            return SEND_FAILED;
        }
        status = request.StatusCode();
        if (status <= 0)
            return NO_STATUS;
        *comment = StatusComment(status, request.ReasonPhrase());
        // Any other status, 204 and 206 included, ends here with its body unread and both counters
        // at 0.
        if (status != 200)
            return STATUS_NOT_OK;

        const std::optional<uint64_t> length = request.ContentLength();
        // 0 stands for an absent length as well as one too big for 32 bits; ReadFailure gets the
        // full value.
        m_contentLength =
            length && *length <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(*length) : 0;
        // Whatever the Content-Type says, the body is kept as the bytes that came.
        std::unique_ptr<char[]> piece(new char[PIECE_BYTES]);
        uint64_t left = maxBytes;
        while (left > 0)
        {
            Error error = Error::None;
            // With maxBytes 60000 the first read asks for 51200 bytes and, if filled, the second
            // for at most 8800.
            const size_t n =
                request.Read(piece.get(), static_cast<size_t>(std::min<uint64_t>(PIECE_BYTES, left)), error);
            if (error != Error::None)
                return ReadFailure(error, request, *m_session, m_bytesRead, length, comment);
            // No bytes and no error mark the end of the body.
            if (n == 0)
                return OK;
            // Subtracting avoids a wrap in the sum, and testing before the sink keeps the piece
            // that would overflow the count from being delivered.
            if (n > std::numeric_limits<uint32_t>::max() - m_bytesRead)
                return APPEND_FAILED;
            if (!sink(piece.get(), n))
                return SINK_REFUSED;
            // Counted only after the sink has accepted it, so a refused piece is not included.
            m_bytesRead += static_cast<uint32_t>(n);
            left -= n;
        }
        // Reached when the limit is used up, or at once when maxBytes is 0.
        return OK;
    }
    catch (const std::bad_alloc&)
    {
        return status <= 0 ? SEND_FAILED : APPEND_FAILED;
    }
}
