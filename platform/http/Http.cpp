/*
 * Runs one HTTP exchange per Request on a libcurl multi handle, turning the library's call-backs
 * into a blocking Send and a Read that pulls the body piece by piece. Send configures a Transfer,
 * then Pump drives it until OnHeaderLine or OnBody marks the reply head complete; Read pumps again
 * until OnBody has buffered something. Transfer holds the state both sides share, and the
 * call-backs touch it on the caller's thread, inside library calls. Body bytes the caller has not
 * asked for stay in the library, because OnBody pauses the transfer. The library enforces the
 * connect and total time-outs, Pump the send and receive ones.
 */
#include "platform/http/Http.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

namespace platform::http
{

namespace
{

using Clock = std::chrono::steady_clock;

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly: "content-type" equals "Content-Type".
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// CR and LF are stripped only at the end, where a header line carries them. The result is a view
// into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool GlobalInit()
{
    // Threads opening sessions at the same moment wait here for a single initialisation. Its
    // result is kept, so a failed one is not tried again.
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// Sorts the library's codes into the causes a caller can act on; a code not listed becomes Other.
// Pump also stores the result for a successful end, which is why CURLE_OK maps to None.
Error FromCurl(CURLcode code)
{
    switch (code)
    {
    case CURLE_OK:
        return Error::None;
    case CURLE_URL_MALFORMAT:
        return Error::BadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return Error::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return Error::Tls;
    case CURLE_SEND_ERROR:
        return Error::Send;
    case CURLE_PARTIAL_FILE:
        return Error::Truncated;
    case CURLE_OPERATION_TIMEDOUT:
        return Error::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return Error::Cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL: // the scheme was checked before; this is a reply that is not HTTP
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        return Error::Receive;
    default:
        return Error::Other;
    }
}

bool HasHttpScheme(const std::string& url)
{
    CURLU* u = curl_url();
    if (!u)
        return false;
    char* scheme = nullptr;
    // The order matters: the scheme is compared only after the library has filled it in, as a null
    // pointer cannot become a string_view.
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              (EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https"));
    curl_free(scheme);
    curl_url_cleanup(u);
    return ok;
}

} // namespace

std::unique_ptr<Session> Session::Open(std::string agent)
{
    if (!GlobalInit())
        return nullptr;
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<Session>(new Session(std::move(agent)));
}

// The library handles and the state their call-backs share with the request.
struct Request::Transfer
{
    ~Transfer()
    {
        // The easy handle has to leave the multi handle before either is cleaned up. After Stop it
        // has already left, and "added" is false.
        if (multi && easy && added)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        // Freed after the easy handle, which refers to this list without copying it.
        curl_slist_free_all(headerList);
    }

    size_t Buffered() const { return pending.size() - pendingOffset; }

    static size_t OnHeaderLine(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        // Each path must return this full count; the library takes any other number as a failure
        // and aborts the transfer.
        const size_t n = size * count;
        t.lastActivity = Clock::now();
        if (t.headersDone) // trailers of a chunked body
            return n;
        std::string_view line(data, n);
        // A status line starts a new head, so whatever an earlier 1xx head left is dropped.
        // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; "HTTP/1.1 200" gives
        // 200 and an empty reason.
        if (line.starts_with("HTTP/"))
        {
            t.status = 0;
            t.reason.clear();
            t.headers.clear();
            std::string_view rest = Trim(line);
            size_t space = rest.find(' ');
            if (space != std::string_view::npos)
            {
                rest.remove_prefix(space + 1);
                size_t end = rest.find(' ');
                std::string_view code = rest.substr(0, end);
                std::from_chars(code.data(), code.data() + code.size(), t.status);
                if (end != std::string_view::npos)
                    t.reason = std::string(Trim(rest.substr(end + 1)));
            }
            return n;
        }
        // The blank line ends a head, but after a 1xx status such as 100 the final head is still
        // to come, so waiting goes on.
        if (Trim(line).empty())
        {
            if (t.status >= 200)
                t.headersDone = true;
            return n;
        }
        // Reading the first character is valid here because empty lines have returned above.
        if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty())
        {
            // A folded line continues the previous header's value.
            t.headers.back().value += ' ';
            t.headers.back().value += Trim(line);
            return n;
        }
        // Only the first colon separates, so a value may contain more of them. A line without one
        // is skipped.
        size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            t.headers.push_back(
                {std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const size_t n = size * count;
        // A body byte proves that the head is over, even if its status could not be read.
        t.headersDone = true;
        // "want" is 0 until the first Read, so the first piece is refused during Send and stays in
        // the library. A piece is accepted whole while fewer than "want" bytes are buffered: with
        // want 100, a piece of 4000 goes in and the next one pauses.
        if (t.Buffered() >= t.want)
        {
            // The caller has a piece to take first; the library keeps these bytes until we resume.
            t.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Everything was handed out, so the storage is reused from its start instead of growing
        // with the body.
        if (t.pendingOffset == t.pending.size())
        {
            t.pending.clear();
            t.pendingOffset = 0;
        }
        t.pending.append(data, n);
        t.lastActivity = Clock::now();
        return n;
    }

    // Takes the transfer out of the library so no more bytes move; the connection is closed.
    void Stop(Error error, std::string text)
    {
        // The library forbids removing a handle from inside its call-backs; Pump calls this
        // between library calls. Bytes already in "pending" stay readable afterwards.
        if (added)
            curl_multi_remove_handle(multi, easy);
        added = false;
        done = true;
        finalError = error;
        finalText = std::move(text);
    }

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE]{};
    bool added = false;

    // Reply head as it is parsed; a 1xx head is dropped when the next one starts.
    int status = 0;
    std::string reason;
    std::vector<Header> headers;
    bool headersDone = false;

    // Body bytes taken from the library but not yet handed to Read; bounded by the caller's piece size.
    std::string pending;
    // Start of the unread part of "pending"; never beyond its size.
    size_t pendingOffset = 0;
    // Size of the latest Read that had to wait; OnBody compares the buffered amount with it.
    size_t want = 0;
    // Set by OnBody when it refuses a piece, cleared by Read just before it resumes the transfer.
    bool paused = false;

    // Once set, the final error and text are settled and Pump returns without touching the
    // library.
    bool done = false;
    Error finalError = Error::None;
    std::string finalText;

    // Start of the current silence: moved on by header lines, body pieces, upload progress, the
    // finished connection and each Read that waits.
    Clock::time_point lastActivity;
    bool connected = false;
    curl_off_t uploaded = 0;
};

namespace
{

int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto& callback = *static_cast<ProgressCallback*>(user);
    // Without this test an empty std::function would throw when called, and the handler below
    // would turn that into a cancel.
    if (!callback)
        return 0;
    Progress p;
    p.sent = static_cast<uint64_t>(std::max<curl_off_t>(ulNow, 0));
    p.sendTotal = static_cast<uint64_t>(std::max<curl_off_t>(ulTotal, 0));
    p.received = static_cast<uint64_t>(std::max<curl_off_t>(dlNow, 0));
    p.receiveTotal = static_cast<uint64_t>(std::max<curl_off_t>(dlTotal, 0));
    try
    {
        // A non-zero result makes the library end the transfer with CURLE_ABORTED_BY_CALLBACK,
        // which FromCurl reports as Cancelled.
        return callback(p) ? 0 : 1;
    }
    catch (...)
    {
        return 1; // an exception must not unwind through the library; treat it as a cancel
    }
}

} // namespace

Request::Request(const Session& session, std::string verb, std::string url, std::string headerBlock,
                 std::string body, uint16_t port)
    : m_verb(std::move(verb)), m_url(std::move(url)), m_headerBlock(std::move(headerBlock)),
      m_body(std::move(body)), m_port(port), m_agent(session.Agent()), m_timeouts(session.GetTimeouts())
{
}

// Defined here, where Transfer is a complete type. m_transfer is the last member and so is
// destroyed first, while the body and progress call-back its handles point to still exist.
Request::~Request() = default;

void Request::SetProgressCallback(ProgressCallback callback)
{
    m_progress = std::move(callback);
}

Error Request::Fail(Error error, std::string text)
{
    m_errorText = std::move(text);
    return error;
}

std::optional<std::string> Request::FindHeader(std::string_view name) const
{
    for (const Header& h : m_headers)
        if (EqualsNoCase(h.name, name))
            return h.value;
    return std::nullopt;
}

std::optional<uint64_t> Request::ContentLength() const
{
    // The length of a coded body is not the length of what Read hands out.
    if (const std::optional<std::string> coding = FindHeader("Content-Encoding");
        m_decodes && coding && !coding->empty() && !EqualsNoCase(*coding, "identity"))
        return std::nullopt;
    std::optional<std::string> text = FindHeader("Content-Length");
    if (!text || text->empty())
        return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be one number that fits: "12" is accepted, while "12, 12", "-1" and an
    // overflowing value give no length.
    if (ec != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

Error Request::Send()
{
    if (m_transfer)
        return Fail(Error::Other, "the request was already sent");
    if (!HasHttpScheme(m_url))
        return Fail(Error::BadUrl, "not an http or https address");

    // Owned locally until the transfer has started, so each early return below frees the handles.
    auto t = std::make_unique<Transfer>();
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy)
        return Fail(Error::Other, "cannot create an HTTP transfer");

    // Must come before SetConnectionOptions, which passes on the finished header list and reads
    // the m_decodes flag set here.
    AddHeaderLines(*t);
    SetConnectionOptions(*t);
    SetVerbAndBody(*t);
    SetCallbacks(*t);

    if (curl_multi_add_handle(t->multi, t->easy) != CURLM_OK)
        return Fail(Error::Other, "cannot start an HTTP transfer");
    t->added = true;
    t->lastActivity = Clock::now();
    // Only the owner changes; the Transfer keeps its address, which the call-backs and the error
    // buffer option already hold.
    m_transfer = std::move(t);
    return AwaitReplyHeaders();
}

// The caller's block goes out line by line; its names replace the library's defaults. Splitting at line ends
// keeps a value from smuggling in further header lines.
void Request::AddHeaderLines(Transfer& t)
{
    bool hasAccept = false, hasContentType = false, hasExpect = false;
    std::string_view block = m_headerBlock;
    while (!block.empty())
    {
        // Stops at either CR or LF, so a CR LF pair yields an empty line in between, which the
        // colon test skips.
        size_t end = block.find_first_of("\r\n");
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        std::string_view name = Trim(line.substr(0, colon));
        std::string_view value = Trim(line.substr(colon + 1));
        hasAccept |= EqualsNoCase(name, "Accept");
        hasContentType |= EqualsNoCase(name, "Content-Type");
        hasExpect |= EqualsNoCase(name, "Expect");
        m_decodes |= EqualsNoCase(name, "Accept-Encoding");
        // "Name:" would tell the library to drop the header; "Name;" sends it empty.
        std::string entry =
            value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value);
        t.headerList = curl_slist_append(t.headerList, entry.c_str());
    }
    // Nothing beyond what the caller wrote, apart from Host, User-Agent and Content-Length.
    if (!hasAccept)
        t.headerList = curl_slist_append(t.headerList, "Accept:");
    if (!hasContentType)
        t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    if (!hasExpect)
        t.headerList = curl_slist_append(t.headerList, "Expect:");
}

void Request::SetConnectionOptions(Transfer& t)
{
    CURL* e = t.easy;
    // A server may answer in a coding the caller asked for; the caller's line still goes out as written.
    if (m_decodes)
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_URL, m_url.c_str());
    if (m_port)
        curl_easy_setopt(e, CURLOPT_PORT, static_cast<long>(m_port));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The status line parsed in OnHeaderLine, with its reason phrase, is a feature of HTTP/1.x;
    // HTTP/2 has no reason phrase.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps the library from using signals for its time-outs, which would be a hazard in a program
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // Otherwise a proxy's "200" answer to CONNECT would reach OnHeaderLine and pass for the head
    // of the server's reply.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    if (!m_agent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, m_agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    if (m_timeouts.connect.count() > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeouts.connect.count()));
    if (m_timeouts.total.count() > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeouts.total.count()));
}

void Request::SetVerbAndBody(Transfer& t)
{
    CURL* e = t.easy;
    const bool isPost = EqualsNoCase(m_verb, "POST");
    const bool isGet = EqualsNoCase(m_verb, "GET");
    // GET without a body is the plain case. POST takes the second branch even when empty, so that
    // it still sends a length of 0. Another verb without a body, such as DELETE, takes neither and
    // only has its name replaced below.
    if (isGet && m_body.empty())
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else if (isPost || !m_body.empty())
    {
        // With an explicit size the body may contain zero bytes; otherwise the library would
        // measure it as a C string.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        // The library keeps this pointer and makes no copy, so m_body must stay unchanged while
        // the transfer lives.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_body.data());
    }
    // The verb goes out exactly as the caller spelled it.
    if ((m_verb != "POST" && m_verb != "GET") || (isGet && !m_body.empty()))
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_verb.c_str());
}

void Request::SetCallbacks(Transfer& t)
{
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Transfer::OnHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Transfer::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
    // Points at the member itself, so a call-back replaced later is the one used from then on.
    // Request cannot be copied or moved, which keeps the address valid.
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &m_progress);
}

Error Request::AwaitReplyHeaders()
{
    Transfer& tr = *m_transfer;
    Pump([&] { return tr.headersDone; });
    // A complete head counts as success even if the transfer has failed since; Read reports that
    // failure after the bytes that did arrive.
    if (tr.headersDone)
    {
        m_status = tr.status;
        m_reason = tr.reason;
        m_headers = tr.headers;
        return Error::None;
    }
    if (tr.finalError == Error::None)
        return Fail(Error::Receive, "the connection closed before a reply");
    return Fail(tr.finalError, tr.finalText);
}

// Drives the transfer until the condition holds or the transfer has ended, enforcing the send and receive
// time-outs, which the library cannot express in milliseconds of silence.
void Request::Pump(const std::function<bool()>& until)
{
    Transfer& t = *m_transfer;
    while (!t.done && !until())
    {
        int running = 0;
        // Does whatever can be done without blocking; the header, body and progress call-backs run
        // inside this call.
        if (curl_multi_perform(t.multi, &running) != CURLM_OK)
        {
            t.Stop(Error::Other, "the HTTP transfer failed");
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(t.multi, &queued))
        {
            if (msg->msg != CURLMSG_DONE || msg->easy_handle != t.easy)
                continue;
            // Copied out first, because the message does not survive the handle's removal in Stop.
            CURLcode code = msg->data.result;
            m_certificateRefused =
                code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_INVALIDCERTSTATUS;
            // The buffer holds the more detailed text when the library wrote one; otherwise the
            // general text for the code is used.
            std::string text = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(code);
            t.Stop(FromCurl(code), code == CURLE_OK ? std::string() : std::move(text));
        }
        // Checked again before waiting: what the caller needs may have arrived in this round, and
        // the poll below could then sleep for nothing.
        if (t.done || until())
            break;

        const auto now = Clock::now();
        if (!t.connected)
        {
            // This time stays 0 until the connection and its TLS handshake are finished. Up to
            // then the limit below is 0 and only the library's own time-outs apply.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0)
            {
                t.connected = true;
                t.lastActivity = now;
            }
        }
        std::chrono::milliseconds limit{0};
        if (t.connected)
        {
            curl_off_t uploaded = 0;
            curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            if (uploaded > t.uploaded)
            {
                t.uploaded = uploaded;
                t.lastActivity = now;
            }
            // With 2000 of 5000 body bytes uploaded the send limit applies; at 5000, or without a
            // body, the receive limit does.
            const bool sending = static_cast<size_t>(t.uploaded) < m_body.size();
            limit = sending ? m_timeouts.send : m_timeouts.receive;
            if (limit.count() > 0 && now - t.lastActivity >= limit)
            {
                t.Stop(Error::Timeout, std::string("no data ") + (sending ? "sent" : "received") + " for " +
                                           std::to_string(limit.count()) + " ms");
                break;
            }
        }
        // One second at most, so that the library, and with it the progress call-back, gets its
        // turn even when nothing moves.
        long waitMs = 1000;
        if (limit.count() > 0)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.lastActivity + limit - now);
            // The cast drops fractions of a millisecond, so one is added to avoid waking just
            // short of the limit. With a limit of 30000 ms and 29400 ms of silence, the wait is
            // 601 ms.
            waitMs = std::clamp<long>(static_cast<long>(left.count()) + 1, 1, waitMs);
        }
        // Returns early on socket activity. It also sleeps when there is no socket to watch yet,
        // so the loop does not spin during a name look-up.
        curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
}

bool Request::Connected() const
{
    return m_transfer && m_transfer->connected;
}

size_t Request::Read(void* buffer, size_t maxBytes, Error& error)
{
    error = Error::None;
    if (!m_transfer || !m_transfer->headersDone)
    {
        error = Error::Other;
        return 0;
    }
    Transfer& t = *m_transfer;
    if (maxBytes == 0)
        return 0;
    // The network is touched only when the buffer is empty: with 300 bytes buffered, three reads
    // of 100 are served from memory.
    if (t.Buffered() == 0 && !t.done)
    {
        // Set before resuming; with the initial 0, OnBody would refuse the held bytes again.
        t.want = maxBytes;
        // Silence counts only while we wait, not while the caller works between pieces.
        t.lastActivity = Clock::now();
        if (t.paused)
        {
            // Cleared before the call, since OnBody may pause again while the call is still
            // running.
            t.paused = false;
            // May hand over the held bytes at once, through OnBody.
            curl_easy_pause(t.easy, CURLPAUSE_CONT);
        }
        // Returns at once if resuming has already filled the buffer.
        Pump([&] { return t.Buffered() > 0; });
    }
    if (t.Buffered() > 0)
    {
        size_t n = std::min(maxBytes, t.Buffered());
        std::memcpy(buffer, t.pending.data() + t.pendingOffset, n);
        t.pendingOffset += n;
        return n;
    }
    // Looked at only when no bytes are left, so data that came before a failure is delivered
    // first. Later calls report the same error again.
    if (t.finalError != Error::None)
    {
        error = t.finalError;
        m_errorText = t.finalText;
    }
    return 0;
}

bool IsReachable(const std::string& url, const std::string& agent, std::chrono::milliseconds timeout)
{
    std::unique_ptr<Session> session = Session::Open(agent);
    if (!session)
        return false;
    // The same limit serves each phase and the exchange as a whole, so slow phases cannot add up
    // beyond it. A timeout of 0 switches all four limits off.
    session->SetTimeouts({timeout, timeout, timeout, timeout});
    Request request(*session, "GET", url, "", "");
    if (request.Send() != Error::None)
        return false;
    char byte = 0;
    Error error = Error::None;
    // One byte is enough: a 404 with a page counts as reachable, a reply with an empty body does
    // not. The rest of the body is dropped with the request.
    return request.Read(&byte, 1, error) == 1;
}

} // namespace platform::http
