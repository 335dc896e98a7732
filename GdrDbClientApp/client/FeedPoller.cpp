/*
 * Fetches a feed on a worker thread, transforms it into a line of titles and keeps the line until
 * a caller collects it. connect stores the address, loads the stylesheet and starts the worker;
 * Run then alternates FetchFeed with a wait that a stop can end. FetchFeed reads a local file or
 * downloads over HTTP, parses and transforms without holding m_lock, and publishes under it. The
 * callers' methods meet the worker only in the fields guarded by that lock, which must not be held
 * while the worker is being joined.
 */
#include "GdrDbClientApp/client/FeedPoller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>

#include <unistd.h>

#include "GdrDbClientApp/common/TextHelpers.h"
#include "platform/fs/Files.h"
#include "platform/http/Http.h"

using namespace platform::com;

namespace
{

// The empty template for text and attributes overrides XSLT's built-in rules, which would copy all
// remaining text into the line. A channel titled News with items A and B gives "News -- A -- B --
// ".
constexpr std::string_view STYLESHEET_RESOURCE = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <!-- One line: the channel title and every item title, each followed by a blank, two dashes and a blank. -->
  <xsl:template match="/">
    <xsl:apply-templates/>
  </xsl:template>
  <xsl:template match="channel">
    <xsl:value-of select="title"/>
    <xsl:text> -- </xsl:text>
    <xsl:apply-templates/>
  </xsl:template>
  <xsl:template match="item">
    <xsl:value-of select="title"/>
    <xsl:text> -- </xsl:text>
  </xsl:template>
  <xsl:template match="text()|@*"/>
</xsl:stylesheet>
)";

constexpr std::string_view BUILTIN_STYLESHEET =
    R"(<?xml version="1.0" encoding="UTF-8"?><xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:output method="text" encoding="UTF-8"/><xsl:template match="/"><xsl:apply-templates/></xsl:template><xsl:template match="channel"><xsl:value-of select="title"/><xsl:text> -- </xsl:text><xsl:apply-templates/></xsl:template><xsl:template match="item"><xsl:value-of select="title"/><xsl:text> -- </xsl:text></xsl:template><xsl:template match="text()|@*"/></xsl:stylesheet>)";

constexpr std::string_view FEED_AGENT = "GaldricDbClientApp.RSS";

// The outcome of one fetch; FetchFeed turns it into a result code and decides whether the worker
// goes on.
enum class Fetched
{
    Bytes,
    NotStarted, // no address this poller can fetch
    TimedOut,
    Failed,
    Stopped,
};

bool HasPrefixNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// A local feed: the path without any query the caller appended to the address.
Fetched ReadLocalFeed(const std::string& address, std::string& bytes)
{
    // Without a "?" find returns npos and substr keeps the whole address. An address that begins
    // with "?" leaves no path and counts as nothing to fetch.
    const std::string path = address.substr(0, address.find('?'));
    if (path.empty())
        return Fetched::NotStarted;
    // Checked on the open file, which the open does not wait for: a named pipe would hold a plain open
    // until something wrote to it.
    std::error_code error;
    uint64_t size = 0;
    const platform::fs::UniqueFd fd = platform::fs::OpenRegularFile(path, error, &size);
    // The size is tested before the buffer is allocated, so an oversized file costs no memory.
    if (!fd.Valid() || size > CRSS::MAX_FEED_BYTES)
        return Fetched::Failed;
    bytes.assign(static_cast<size_t>(size), '\0');
    // read may deliver less than asked, so the loop goes on until the announced size is reached.
    // An interrupted call is repeated; an end of file before that size, as when the file shrinks
    // meanwhile, is a failure.
    for (size_t got = 0; got < bytes.size();)
    {
        const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fetched::Failed;
        got += static_cast<size_t>(n);
    }
    return Fetched::Bytes;
}

bool IsRedirect(int status)
{
    // Other 3xx codes, such as 304, are not followed and fail the later test for status 200.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

std::optional<std::string> FeedRedirectTarget(const std::string& from, const std::string& location)
{
    if (location.empty() || location.find_first_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    const bool fromHttps = HasPrefixNoCase(from, "https://");
    const size_t schemeEnd = from.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    const size_t hostEnd = std::min(from.find_first_of("/?#", schemeEnd + 3), from.size());
    std::string target;
    // The order of the cases matters: absolute addresses go first, since the next test refuses
    // whatever else looks like a scheme, and "//" must be tested before the single "/". A colon
    // counts as a scheme only ahead of any "/", "?" or "#": "mailto:x" is refused, "a/b:c" is a
    // relative path.
    if (HasPrefixNoCase(location, "http://") || HasPrefixNoCase(location, "https://"))
        target = location;
    else if (location.find("://") != std::string::npos || location.find(':') < location.find_first_of("/?#"))
        return std::nullopt; // another scheme
    else if (location.rfind("//", 0) == 0)
        target = from.substr(0, schemeEnd + 1) + location;
    else if (location[0] == '/')
        target = from.substr(0, hostEnd) + location;
    else
    {
        const std::string path = from.substr(0, std::min(from.find_first_of("?#", hostEnd), from.size()));
        const size_t slash = path.rfind('/');
        target = (slash == std::string::npos || slash < hostEnd ? path + "/" : path.substr(0, slash + 1)) +
                 location;
    }
    // Tested on the finished target, so it holds whichever case built it.
    if (fromHttps && !HasPrefixNoCase(target, "https://"))
        return std::nullopt;
    return target;
}

namespace
{

template <class StopRequested>
Fetched DownloadFeed(const std::string& address, std::string& bytes, StopRequested stopRequested)
{
    std::unique_ptr<platform::http::Session> session = platform::http::Session::Open(std::string(FEED_AGENT));
    if (!session)
        return Fetched::Failed;
    auto judge = [](platform::http::Error error)
    {
        switch (error)
        {
        case platform::http::Error::BadUrl:
            return Fetched::NotStarted;
        case platform::http::Error::Timeout:
            return Fetched::TimedOut;
        case platform::http::Error::Cancelled:
            return Fetched::Stopped;
        default:
            return Fetched::Failed;
        }
    };
    // Feeds move: a few redirects are followed, all of them inside the one fetch limit.
    const auto deadline = std::chrono::steady_clock::now() + CRSS::FETCH_LIMIT;
    std::string url = address;
    for (int redirects = 0;; ++redirects)
    {
        // Each hop gets only what is left of the limit: after 20 seconds spent on a redirect, the
        // next request has 40 of the 60. Giving every hop the full limit would let a chain of
        // redirects multiply it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Fetched::TimedOut;
        platform::http::Timeouts timeouts;
        timeouts.connect = left;
        timeouts.receive = left;
        timeouts.total = left;
        session->SetTimeouts(timeouts);
        platform::http::Request request(*session, "GET", url, "", "");
        // The callback returns false once a stop is requested. A request that ends as Cancelled
        // becomes Stopped, which FetchFeed does not record as an error.
        request.SetProgressCallback([&](const platform::http::Progress&) { return !stopRequested(); });
        if (const platform::http::Error error = request.Send(); error != platform::http::Error::None)
            return judge(error);
        if (IsRedirect(request.StatusCode()))
        {
            const std::optional<std::string> location = request.FindHeader("Location");
            std::optional<std::string> next;
            // redirects counts those already followed, so five are followed and a sixth redirect
            // answer fails the fetch.
            if (location && redirects < CRSS::MAX_REDIRECTS)
                next = FeedRedirectTarget(url, *location);
            if (!next)
                return Fetched::Failed;
            url = *next;
            continue;
        }
        if (request.StatusCode() != 200)
            return Fetched::Failed;
        // Refuses an oversized feed before reading it. A missing length counts as 0 and passes
        // here; the running total below enforces the limit for it.
        if (request.ContentLength().value_or(0) > CRSS::MAX_FEED_BYTES)
            return Fetched::Failed;
        std::string piece(64 * 1024, '\0');
        for (;;)
        {
            platform::http::Error error = platform::http::Error::None;
            const size_t n = request.Read(piece.data(), piece.size(), error);
            if (error != platform::http::Error::None)
                return judge(error);
            if (n == 0)
                return Fetched::Bytes;
            // Tested before appending, so bytes never grows past MAX_FEED_BYTES.
            if (bytes.size() + n > CRSS::MAX_FEED_BYTES)
                return Fetched::Failed;
            bytes.append(piece.data(), n);
        }
    }
}

} // namespace

CRSS::CRSS() = default;

CRSS::~CRSS()
{
    // The worker runs this object's Run: it ends before any member goes.
    Shutdown();
}

std::string_view CRSS::StylesheetResource()
{
    return STYLESHEET_RESOURCE;
}

std::string_view CRSS::BuiltinStylesheet()
{
    return BUILTIN_STYLESHEET;
}

void CRSS::Record(int32_t result)
{
    std::lock_guard lock(m_lock);
    m_result = result;
}

bool CRSS::LoadStylesheet()
{
    auto stylesheet = std::make_shared<platform::xml::Document>();
    const std::string_view resource = StylesheetResource();
    if (!resource.empty())
    {
        // A resource that does not parse stays: every transformation then fails.
        stylesheet->LoadXml(resource);
        std::lock_guard lock(m_lock);
        m_stylesheet = std::move(stylesheet);
        return true;
    }
    std::lock_guard lock(m_lock);
    // Set ahead of the attempt, so a failed parse leaves this code behind for connect to read and
    // return.
    m_result = STYLESHEET_UNLOADABLE;
    if (!stylesheet->LoadXml(BuiltinStylesheet()))
        return false;
    m_result = OK;
    m_stylesheet = std::move(stylesheet);
    return true;
}

HRESULT CRSS::connect(const std::string& url, int32_t minutes, int32_t* result)
{
    int32_t outcome = OK;
    try
    {
        {
            // The fields are replaced before Start, so a new worker's first fetch sees them. A
            // worker already running is not woken: it finishes its current fetch or wait and reads
            // the new address afterwards. m_feedText is left alone, so the earlier line stays
            // available until a later transformation replaces it.
            std::lock_guard lock(m_lock);
            m_result = OK;
            m_address = url;
            m_minutes = minutes;
            m_newData = 0;
            m_feedDocument = std::make_shared<platform::xml::Document>();
        }
        if (!LoadStylesheet())
        {
            std::lock_guard lock(m_lock);
            outcome = m_result;
        }
        else if (!Start())
            outcome = NO_THREAD;
    }
    catch (...)
    {
        outcome = EXCEPTION;
    }
    if (result)
        *result = outcome;
    return S_OK;
}

HRESULT CRSS::Disconnect(int32_t* result)
{
    int32_t outcome = OK;
    try
    {
        {
            std::lock_guard lock(m_lock);
            m_result = OK;
            m_newData = 0;
        }
        // The lock has to be released by now: Stop(true) joins the worker, which may need m_lock
        // to finish its fetch, and holding it here would deadlock.
        Stop(true);
    }
    catch (...)
    {
        outcome = EXCEPTION;
    }
    if (result)
        *result = outcome;
    return S_OK;
}

HRESULT CRSS::Status(int32_t* newDataAvailable, int32_t* result)
{
    std::lock_guard lock(m_lock);
    if (newDataAvailable)
        *newDataAvailable = m_newData;
    if (result)
        *result = m_result;
    return S_OK;
}

HRESULT CRSS::GetFeedData(std::optional<std::string>* data, int32_t* result)
{
    std::lock_guard lock(m_lock);
    if (result)
        *result = m_result;
    if (data)
    {
        try
        {
            *data = m_feedText;
        }
        catch (const std::bad_alloc&)
        {
            data->reset();
            if (result)
                *result = EXCEPTION;
        }
    }
    // Collecting the line marks it as read, so Status reports 0 until the next successful
    // transformation. Status itself leaves the flag as it is.
    m_newData = 0;
    return S_OK;
}

HRESULT CRSS::GetFeedXML(std::optional<std::string>* data, int32_t* result)
{
    int32_t outcome = OK;
    try
    {
        std::shared_ptr<platform::xml::Document> document;
        {
            std::lock_guard lock(m_lock);
            // Only the pointer is taken under the lock; serialising runs outside it. FetchFeed
            // replaces the document instead of changing it, so this copy stays intact while a new
            // one is published.
            document = m_feedDocument;
        }
        if (data)
            data->reset();
        if (!document)
            outcome = EXCEPTION; // nothing was ever connected
        else if (data)
            *data = document->Xml();
    }
    catch (...)
    {
        outcome = EXCEPTION;
    }
    if (result)
        *result = outcome;
    return S_OK;
}

int CRSS::Run()
{
    while (!StopRequested())
    {
        try
        {
            FetchFeed();
            if (!StopRequested())
            {
                int32_t minutes = 0;
                {
                    std::lock_guard lock(m_lock);
                    // A negative interval counts as 0, and a wait of 0 minutes returns at once, so
                    // the next fetch follows directly.
                    minutes = std::max<int32_t>(m_minutes, 0);
                }
                // The wait consumes the stop event, so the stop is noted as a request too, which
                // is what the loop tests.
                if (WaitForStopEvent(std::chrono::minutes(minutes)))
                    RequestStop();
            }
        }
        catch (...)
        {
            // Caught on the worker, because an exception that leaves a thread's function
            // terminates the process. The worker ends and the code stays for Status to report.
            RequestStop();
            Record(EXCEPTION);
        }
    }
    return 0;
}

void CRSS::FetchFeed()
{
    std::string address;
    std::shared_ptr<const platform::xml::Document> stylesheet;
    {
        std::lock_guard lock(m_lock);
        address = m_address;
        stylesheet = m_stylesheet;
    }
    std::string bytes;
    // Kept for an address with any scheme other than http or https; one without "://" is taken as
    // a file path.
    Fetched fetched = Fetched::NotStarted;
    if (HasPrefixNoCase(address, "http://") || HasPrefixNoCase(address, "https://"))
        fetched = DownloadFeed(address, bytes, [this] { return StopRequested(); });
    else if (address.find("://") == std::string::npos)
        fetched = ReadLocalFeed(address, bytes);

    switch (fetched)
    {
    case Fetched::NotStarted:
    {
        std::lock_guard lock(m_lock);
        m_newData = 0;
        m_result = LOAD_NOT_STARTED;
        // RequestStop takes the thread base's own lock while m_lock is held. The order is this
        // lock first, then the base's; taking them the other way round elsewhere could deadlock.
        RequestStop();
        return;
    }
    // A timeout or a failed fetch changes only the result code. The last document, line and
    // new-data flag remain, and the worker tries again after the interval.
    case Fetched::TimedOut:
        Record(LOAD_TIMED_OUT);
        return;
    case Fetched::Stopped:
        return;
    case Fetched::Failed:
        Record(TRANSFORM_FAILED);
        return;
    case Fetched::Bytes:
        break;
    }
    if (StopRequested())
        return;

    auto document = std::make_shared<platform::xml::Document>(platform::xml::LoadOptions{MAX_FEED_BYTES});
    std::optional<std::string> text;
    if (document->LoadBytes(bytes) && stylesheet)
        text = document->Transform(*stylesheet);
    // Document, line, flag and result change under one lock, so a caller never sees the new-data
    // flag beside the previous line. A feed that fails to parse or transform still replaces the
    // document and clears the line.
    std::lock_guard lock(m_lock);
    m_feedDocument = std::move(document);
    m_feedText = std::move(text);
    if (m_feedText)
    {
        m_newData = 1;
        m_result = OK;
    }
    else
        m_result = TRANSFORM_FAILED;
}
