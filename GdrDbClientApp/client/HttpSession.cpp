/*
 * Sends one HTTP request at a time through a platform session and reports each outcome as a
 * numeric code. Open must succeed before SendRequest, which checks its arguments, builds the
 * address, sends, and has ReadReplyBody collect the body of a 200 answer while reporting progress.
 * The reply is decoded once it has been read, and a comment describes the status. The session and
 * the two byte counts are the state kept between calls.
 */
#include "GdrDbClientApp/client/HttpSession.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <optional>

#include "GdrDbClientApp/client/ProgressSink.h"
#include "GdrDbClientApp/common/TextHelpers.h"
#include "platform/text/Text.h"

namespace
{

using platform::http::Error;

// Failures before a status was read.
int32_t SendFailure(Error error)
{
    switch (error)
    {
    // An unusable address is reported like a failed connection; the remaining errors, timeouts
    // included, count as a failed send.
    case Error::BadUrl:
    case Error::Connect:
        return CHttpSession::CONNECT_FAILED;
    default:
        return CHttpSession::SEND_FAILED;
    }
}

// Failures while the body was read.
int32_t ReadFailure(Error error)
{
    switch (error)
    {
    case Error::Timeout:
        return CHttpSession::READ_TIMED_OUT;
    case Error::Truncated:
        return CHttpSession::READ_ABORTED;
    default:
        return CHttpSession::READ_FAILED;
    }
}

// Fills buffer with up to want bytes, as one synchronous read of the platform did: fewer only at the end
// of the body or on a failure.
size_t ReadPiece(platform::http::Request& request, char* buffer, size_t want, Error& error)
{
    size_t got = 0;
    error = Error::None;
    while (got < want)
    {
        const size_t n = request.Read(buffer + got, want - got, error);
        // Bytes that arrive together with an error are still counted, so the caller can keep them
        // before it reports the failure.
        got += n;
        if (n == 0 || error != Error::None)
            break;
    }
    return got;
}

std::string StatusComment(int status, const std::string& reason)
{
    std::string text =
        reason.empty()
            ? std::string("Unknown")
            : platform::text::FromAnsi(std::string_view(reason).substr(0, CHttpSession::STATUS_TEXT_MAX));
    return "HTTP status code: " + FormatDecimal(status) + ", reason: " + text + " \r\n";
}

bool IsPathCharacter(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // "%" passes unchanged so that escapes already in the path are not encoded twice, and "?" so
    // that the query stays a query. "#" is not listed and becomes %23.
    switch (c)
    {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '%':
    case '?':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string EncodeRequestPath(const std::string& path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // Taken as unsigned so that bytes above 127 give valid indexes into HEX. A blank, 0x20,
    // becomes %20, and a two-byte UTF-8 character becomes two escapes.
    for (unsigned char c : path)
    {
        if (IsPathCharacter(c))
        {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

void CHttpSession::Reset()
{
    m_bytesReceived = 0;
    m_contentLength = 0;
    m_session.reset();
}

int32_t CHttpSession::Open(const std::string& agent)
{
    try
    {
        m_session = platform::http::Session::Open(agent);
    }
    catch (...)
    {
        // A throwing open ends like one that returns nothing: no session and OPEN_FAILED.
        m_session.reset();
    }
    return m_session ? OK : OPEN_FAILED;
}

int32_t CHttpSession::Close()
{
    m_session.reset();
    return OK;
}

int32_t CHttpSession::SetTimeouts(uint32_t connect, uint32_t send, uint32_t receive)
{
    if (!m_session)
        return 1;
    using std::chrono::milliseconds;
    // Starts from the current values, so an argument of 0 leaves its timeout unchanged. Arguments
    // are seconds, widened before the multiplication because 5000000 * 1000 would not fit in 32
    // bits.
    platform::http::Timeouts timeouts = m_session->GetTimeouts();
    if (connect)
        timeouts.connect = milliseconds(uint64_t{connect} * 1000);
    if (send)
        timeouts.send = milliseconds(uint64_t{send} * 1000);
    if (receive)
        timeouts.receive = milliseconds(uint64_t{receive} * 1000);
    m_session->SetTimeouts(timeouts);
    return 1;
}

int32_t CHttpSession::CheckRequest(const Request& call, const std::string* reply, const std::string* comment) const
{
    // The first failing test decides the code, so the order matters to callers when several
    // arguments are wrong. The missing session comes last.
    if (call.server.host.empty())
        return NO_SERVER_NAME;
    if (call.server.path.empty())
        return NO_OBJECT_NAME;
    if (CompareNoCase(call.verb, "POST") != 0 && CompareNoCase(call.verb, "GET") != 0)
        return BAD_VERB;
    if (!call.headers)
        return NO_HEADERS;
    if (!call.body)
        return NO_BODY;
    if (!reply)
        return NO_REPLY_OUT;
    if (!comment)
        return NO_COMMENT_OUT;
    if (!m_session)
        return NOT_OPEN;
    return OK;
}

int32_t CHttpSession::SendRequest(const Request& call, std::string* reply, std::string* comment)
{
    if (const int32_t refused = CheckRequest(call, reply, comment); refused != OK)
        return refused;

    CProgressSink* const progress = call.progress;
    m_bytesReceived = 0;
    // Cleared only after the checks, so a refused call leaves the caller's reply as it was.
    reply->clear();
    std::string received; // raw bytes; decoded once at the end so no character is split between pieces
    int32_t result = OK;
    int status = 0;
    std::string reason;
    try
    {
        const std::string url = std::string(call.server.Secure() ? "https://" : "http://") +
                                call.server.host + EncodeRequestPath(call.server.path);
        // The body goes out as the UTF-8 bytes it already is.
        platform::http::Request request(*m_session, call.verb, url, *call.headers, *call.body, call.port);
        const Error sent = request.Send();
        // Returning here skips the comment and the End call; no Begin has been sent yet.
        if (sent != Error::None)
            return SendFailure(sent);
        status = request.StatusCode();
        if (status <= 0)
            return NO_STATUS;
        reason = request.ReasonPhrase();
        // For any status but 200 the body is not read and the reply stays empty; the comment
        // carries the status and reason.
        result = status == 200 ? ReadReplyBody(request, progress, received) : STATUS_NOT_OK;
    }
    catch (const std::bad_alloc&)
    {
        // status tells how far the request came: still 0 means that no answer was read, otherwise
        // memory ran out while the answer was being handled.
        if (status <= 0)
            return SEND_FAILED;
        result = APPEND_FAILED;
    }
    if (progress)
        progress->End();
    *comment = StatusComment(status, reason);
    // Runs after a failed read as well, so the caller gets the part that arrived along with the
    // error code. Running out of memory here replaces only an OK result, never an earlier failure.
    try
    {
        *reply = platform::text::FromAnsi(received);
    }
    catch (const std::bad_alloc&)
    {
        reply->clear();
        if (result == OK)
            result = APPEND_FAILED;
    }
    return result;
}

// Reads the body in pieces into received, with the progress calls; the result code of the read.
int32_t CHttpSession::ReadReplyBody(platform::http::Request& request, CProgressSink* progress,
                                    std::string& received)
{
    // Without a Content-Length the body runs to the end of the stream.
    const std::optional<uint64_t> length = request.ContentLength();
    // A length that does not fit in 32 bits is treated as unknown: Begin gets 0 and the body is
    // read to its end.
    const bool known = length && *length <= std::numeric_limits<uint32_t>::max();
    // Local counts: a progress call may start another request on this record.
    const uint32_t contentLength = known ? static_cast<uint32_t>(*length) : 0;
    m_contentLength = contentLength;
    uint32_t runningCount = 0;
    if (progress)
        progress->Begin(contentLength);

    int32_t result = OK;
    std::unique_ptr<char[]> buffer(new char[PIECE_BYTES + 1]);
    for (;;)
    {
        size_t want = PIECE_BYTES;
        // Never asks for more than the announced length. Once all of it has arrived want is 0,
        // nothing is read and the loop ends.
        if (known)
            want = std::min<uint64_t>(PIECE_BYTES, contentLength - runningCount);
        Error error = Error::None;
        const size_t n = want ? ReadPiece(request, buffer.get(), want, error) : 0;
        if (error != Error::None)
            result = ReadFailure(error);
        if (n > 0)
        {
            // Written as a subtraction because runningCount + n could itself wrap round and slip
            // past the test.
            if (n > std::numeric_limits<uint32_t>::max() - runningCount)
                return APPEND_FAILED; // the counts are 32-bit, as the progress calls are
            try
            {
                received.append(buffer.get(), n);
            }
            catch (const std::bad_alloc&)
            {
                return APPEND_FAILED;
            }
            runningCount += static_cast<uint32_t>(n);
            m_bytesReceived = runningCount;
            if (progress)
                progress->Step(runningCount);
        }
        // Tested after the append, so the last bytes before an error are kept and counted.
        if (n == 0 || error != Error::None)
            return result;
    }
}
