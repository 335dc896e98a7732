#include "Patchwell/HttpClient.h"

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
    if (host.empty())
        return NO_SERVER_NAME;
    if (path.empty())
        return NO_OBJECT_NAME;
    if (verb != "GET" && verb != "POST")
        return BAD_VERB;
    if (!m_session)
        return NOT_OPEN;
    reply->clear();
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
        for (;;)
        {
            Error error = Error::None;
            const size_t n = request.Read(piece.get(), PIECE_BYTES, error);
            if (error != Error::None)
                return ReadFailure(error);
            if (n == 0)
                return OK;
            if (n > std::numeric_limits<uint32_t>::max() - m_bytesRead)
                return APPEND_FAILED;
            reply->append(piece.get(), n);
            m_bytesRead += static_cast<uint32_t>(n);
        }
    }
    catch (const std::bad_alloc&)
    {
        return status <= 0 ? SEND_FAILED : APPEND_FAILED;
    }
}
