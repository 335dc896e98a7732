#include "Patchwell/HttpClient.h"

#include <algorithm>
#include <limits>
#include <new>

#include "platform/text/Text.h"

namespace
{

using platform::http::Error;

std::string StatusComment(int status, const std::string& reason)
{
    const std::string text =
        reason.empty()
            ? std::string("Unknown")
            : platform::text::FromAnsi(std::string_view(reason).substr(0, CHttpClient::STATUS_TEXT_MAX));
    return "HTTP status code: " + std::to_string(status) + ", reason: " + text + " \r\n";
}

int32_t ReadFailure(Error error)
{
    switch (error)
    {
    case Error::Timeout:
        return CHttpClient::READ_TIMED_OUT;
    case Error::Truncated:
        return CHttpClient::READ_ABORTED;
    default:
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
        m_session.reset();
    }
    return m_session ? OK : NOT_OPEN;
}

int32_t CHttpClient::Request(const std::string& verb, const std::string& host, const std::string& path,
                             const std::string& headers, const std::string& body, uint16_t port, bool secure,
                             std::string* reply, std::string* comment)
{
    reply->clear();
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
            return SEND_FAILED;
        }
        status = request.StatusCode();
        if (status <= 0)
            return NO_STATUS;
        *comment = StatusComment(status, request.ReasonPhrase());
        if (status != 200)
            return STATUS_NOT_OK;

        const std::optional<uint64_t> length = request.ContentLength();
        m_contentLength =
            length && *length <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(*length) : 0;
        // Whatever the Content-Type says, the body is kept as the bytes that came.
        std::unique_ptr<char[]> piece(new char[PIECE_BYTES]);
        uint64_t left = maxBytes;
        while (left > 0)
        {
            Error error = Error::None;
            const size_t n =
                request.Read(piece.get(), static_cast<size_t>(std::min<uint64_t>(PIECE_BYTES, left)), error);
            if (error != Error::None)
                return ReadFailure(error);
            if (n == 0)
                return OK;
            if (n > std::numeric_limits<uint32_t>::max() - m_bytesRead)
                return APPEND_FAILED;
            if (!sink(piece.get(), n))
                return SINK_REFUSED;
            m_bytesRead += static_cast<uint32_t>(n);
            left -= n;
        }
        return OK;
    }
    catch (const std::bad_alloc&)
    {
        return status <= 0 ? SEND_FAILED : APPEND_FAILED;
    }
}
