/*
 * Drives the HTTP client against servers on the loopback address, one that builds proper replies
 * and a raw one that sends literal bytes for replies a well-behaved server would not produce. A
 * test usually registers a route, opens a session, builds a request on it and calls Send, which
 * brings the status and headers. The body is then pulled with Read until it returns zero, and the
 * error it leaves tells a clean end from a broken one. Sessions are declared before their requests
 * and so outlive them.
 */
#include "platform/http/Http.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/fakes/http/HttpServer.h"
#include "tests/support/ScopedEnv.h"

using namespace std::chrono_literals;
using platform::http::Error;
using platform::http::Progress;
using platform::http::Request;
using platform::http::Session;
using platform::http::Timeouts;

namespace
{

// Fills a string with repeatable bytes, so that both ends of a transfer can be compared. With seed
// 7 it starts 7, 138, 13. The i / 977 term shifts the sequence by one every 977 bytes; without it
// the bytes would repeat every 256, and swapped blocks of that size would still compare equal.
std::string Pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
    return s;
}

// What ReadAll gathered. The error is the one left by the last Read, and the bytes that came
// before a failure are kept, so tests can check both.
struct Body
{
    std::string bytes;
    Error error = Error::None;
    size_t pieces = 0;
    size_t largestPiece = 0;
};

// readerWork stands for the caller's own work between pieces.
Body ReadAll(Request& request, size_t pieceSize, std::chrono::milliseconds readerWork = {},
             size_t limit = 64u << 20)
{
    Body body;
    std::vector<char> buffer(pieceSize);
    // The limit, 64 MiB by default, stops a body that has no end. It is tested before a read, so
    // the result can pass it by up to one byte less than a piece. Stopping here is not reported as
    // an error.
    while (body.bytes.size() < limit)
    {
        // Zero means the end of the body as well as a failure, so callers have to look at
        // body.error before they take the bytes as complete.
        size_t n = request.Read(buffer.data(), buffer.size(), body.error);
        if (n == 0)
            break;
        body.bytes.append(buffer.data(), n);
        body.pieces++;
        body.largestPiece = std::max(body.largestPiece, n);
        if (readerWork.count() > 0)
            std::this_thread::sleep_for(readerWork);
    }
    return body;
}

// The agent name given here is the one the header test expects to see on the wire. Tests pass
// their own timeouts where timing is the point and otherwise get the defaults of Timeouts.
std::unique_ptr<Session> OpenSession(Timeouts timeouts = {})
{
    auto session = Session::Open("Galdric Test Agent");
    EXPECT_TRUE(session);
    session->SetTimeouts(timeouts);
    return session;
}

} // namespace

TEST(HttpRequest, PostReplyArrivesInPiecesWithProgress)
{
    fakes::HttpServer server;
    const std::string upload = Pattern(120 * 1024, 7);
    const std::string reply = Pattern(300 * 1024, 3);
    server.Route("POST", "/db/exchange", fakes::Reply{200, {{"Content-Type", "text/xml"}}, reply});

    auto session = OpenSession();
    Request request(*session, "POST", server.Url("/db/exchange"),
                    "Content-Type: application/octet-stream\r\n", upload);
    std::vector<Progress> calls;
    request.SetProgressCallback(
        [&](const Progress& p)
        {
            calls.push_back(p);
            // Returning true lets the transfer go on; false cancels it, as ProgressCallbackCancels
            // checks.
            return true;
        });

    ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
    EXPECT_EQ(request.StatusCode(), 200);
    EXPECT_EQ(request.ReasonPhrase(), "OK");
    EXPECT_EQ(request.ContentLength(), reply.size());
    EXPECT_EQ(request.ContentType(), "text/xml");

    Body body = ReadAll(request, 51200);
    EXPECT_EQ(body.error, Error::None);
    EXPECT_TRUE(body.bytes == reply);
    EXPECT_LE(body.largestPiece, 51200u);
    // The reply is 307200 bytes, which is exactly six times 51200. As no piece may be larger than
    // the buffer, fewer than six would mean lost data.
    EXPECT_GE(body.pieces, 6u);

    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests()[0].body == upload);

    // An empty list would make calls.back() below undefined, so the test stops here if the
    // callback did not run.
    ASSERT_FALSE(calls.empty());
    for (size_t i = 1; i < calls.size(); ++i)
    {
        // Both counters are running totals, so they may stand still between calls but must not go
        // back, not even when sending gives way to receiving.
        EXPECT_GE(calls[i].sent, calls[i - 1].sent);
        EXPECT_GE(calls[i].received, calls[i - 1].received);
    }
    EXPECT_EQ(calls.back().sent, upload.size());
    EXPECT_EQ(calls.back().sendTotal, upload.size());
    EXPECT_EQ(calls.back().received, reply.size());
}

TEST(HttpRequest, TakesFromTheNetworkOnlyAsFastAsTheCallerReads)
{
    fakes::HttpServer server;
    const std::string reply = Pattern(2 * 1024 * 1024, 4);
    server.Route("GET", "/big", fakes::Reply{200, {}, reply});
    auto session = OpenSession();
    Request request(*session, "GET", server.Url("/big"), "", "");
    // Shared with the callback: consumed is what the caller has been handed so far, and
    // largestLead is the furthest the network side got ahead of it.
    uint64_t consumed = 0, largestLead = 0;
    request.SetProgressCallback(
        [&](const Progress& p)
        {
            // The counters are unsigned, so the inner min keeps the difference at zero instead of
            // wrapping when consumed is the larger. With 16384 received and 1000 consumed the lead
            // is 15384.
            largestLead = std::max(largestLead, p.received - std::min(p.received, consumed));
            return true;
        });
    ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
    std::string body;
    char piece[1000];
    Error error = Error::None;
    // Reading in steps of 1000 bytes keeps the caller far behind a fast server. A client that took
    // the whole body at once would show a lead near 2 MiB, well over the 128 KiB allowed below.
    while (size_t n = request.Read(piece, sizeof piece, error))
    {
        body.append(piece, n);
        consumed += n;
    }
    EXPECT_EQ(error, Error::None);
    EXPECT_TRUE(body == reply);
    // A piece plus what the library holds at a time, not the body.
    EXPECT_LT(largestLead, 128u * 1024);
}

TEST(HttpRequest, BodyShapes)
{
    struct Case
    {
        const char* name;
        fakes::BodyShape shape;
        Error error;
        bool hasLength;
        size_t expectedBytes;
    };
    // This size, 112650 bytes, is a multiple of neither the 51200-byte read buffer nor the
    // 7000-byte chunk, so the last read and the last chunk are both partial.
    const std::string reply = Pattern(110 * 1024 + 10, 5);
    const Case cases[] = {
        {"whole", fakes::BodyShape::Whole, Error::None, true, reply.size()},
        {"chunked is read whole", fakes::BodyShape::Chunked, Error::None, false, reply.size()},
        {"cut short is an error", fakes::BodyShape::CutShort, Error::Truncated, true, 70000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::HttpServer server;
        fakes::Reply canned{200, {}, reply};
        canned.shape = c.shape;
        canned.chunkSize = 7000;
        // The cut falls inside the second read buffer, 18800 bytes after the first 51200. The
        // bytes that arrived before it must still be handed over, followed by Truncated.
        canned.cutAfter = 70000;
        server.Route("GET", "/file", canned);

        auto session = OpenSession();
        Request request(*session, "GET", server.Url("/file"), "", "");
        ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
        // A chunked reply announces no total, so its length is unknown even though its end is well
        // marked. The cut reply does announce one, and that is how the shortfall can be noticed.
        EXPECT_EQ(request.ContentLength().has_value(), c.hasLength);

        Body body = ReadAll(request, 51200);
        EXPECT_EQ(body.error, c.error) << request.ErrorText();
        EXPECT_EQ(body.bytes.size(), c.expectedBytes);
        EXPECT_TRUE(body.bytes == reply.substr(0, c.expectedBytes));
        if (c.error != Error::None)
        {
            EXPECT_FALSE(request.ErrorText().empty());
        }
    }
}

TEST(HttpRequest, ReplyWithoutLengthIsReadUntilTheServerCloses)
{
    const std::string reply = Pattern(110 * 1024 + 10, 8);
    fakes::RawHttpServer server;
    // With neither a length nor chunks, the closing of the connection is the end of the body. It
    // therefore has to count as success here, unlike the cut reply in BodyShapes.
    server.Route("GET", "/stream", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + reply});
    auto session = OpenSession();
    Request request(*session, "GET", server.Url("/stream"), "", "");
    ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
    EXPECT_FALSE(request.ContentLength());
    Body body = ReadAll(request, 51200);
    EXPECT_EQ(body.error, Error::None);
    EXPECT_TRUE(body.bytes == reply);
    EXPECT_LE(body.largestPiece, 51200u);
}

TEST(HttpRequest, ReceiveTimeoutCountsSilenceNotTotalTime)
{
    struct Case
    {
        const char* name;
        size_t bytesBeforeStall;
        std::chrono::milliseconds serverPacing; // between the server's writes
        std::chrono::milliseconds readerWork;   // the caller's own time between pieces
        Error sendResult;
        Error readResult;
    };
    // No offset in the 40000-byte reply reaches this value, so the server's stall branch is not
    // taken.
    const size_t NEVER = SIZE_MAX;
    // The receive limit is 250 ms. The steady server makes 16 writes of 2500 bytes with 20 ms
    // before each, at least 320 ms in total but with short gaps. The slow reader rests 400 ms
    // after a piece, longer than the limit, and that time must not be charged to the server.
    const Case cases[] = {
        {"silent before the status", 0, 0ms, 0ms, Error::Timeout, Error::None},
        {"silent in mid-body", 20000, 0ms, 0ms, Error::None, Error::Timeout},
        {"slow but steady is no time-out", NEVER, 20ms, 0ms, Error::None, Error::None},
        {"a slow reader is no time-out", NEVER, 0ms, 400ms, Error::None, Error::None},
    };
    const std::string reply = Pattern(40000, 9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::HttpServer server;
        server.Route("GET", "/slow",
                     [&](const httplib::Request&, httplib::Response& res)
                     {
                         res.set_content_provider(reply.size(), "application/octet-stream",
                                                  [&](size_t offset, size_t, httplib::DataSink& sink)
                                                  {
                                                      // At 20000 bytes, after eight writes, the server
                                                      // falls silent but keeps the connection open.
                                                      // Closing it instead would test a cut reply, not a
                                                      // time-out.
                                                      if (offset >= c.bytesBeforeStall)
                                                      {
                                                          server.WaitForStop(30s);
                                                          return false;
                                                      }
                                                      std::this_thread::sleep_for(c.serverPacing);
                                                      size_t n =
                                                          std::min<size_t>(2500, reply.size() - offset);
                                                      return sink.write(reply.data() + offset, n);
                                                  });
                     });

        // A content provider supplies the body, after the status and headers, so it cannot delay
        // those. This case registers a delayed reply for the same path and relies on it taking the
        // place of the one above.
        if (c.bytesBeforeStall == 0)
        {
            fakes::Reply late{200, {}, reply};
            late.delay = 30s; // cut short when the server stops
            server.Route("GET", "/slow", late);
        }

        auto session = OpenSession({5s, 5s, 250ms});
        Request request(*session, "GET", server.Url("/slow"), "", "");
        ASSERT_EQ(request.Send(), c.sendResult) << request.ErrorText();
        EXPECT_TRUE(request.Connected()) << "a time-out here is the server's silence";
        // The time-out came from Send, so there is no body to read and the checks below do not
        // apply.
        if (c.sendResult != Error::None)
            continue;
        Body body = ReadAll(request, 12000, c.readerWork);
        EXPECT_EQ(body.error, c.readResult) << request.ErrorText();
        if (c.readResult == Error::None)
        {
            EXPECT_TRUE(body.bytes == reply);
        }
        else
        {
            // The part that arrived before the silence must reach the caller in full: 20000 bytes.
            EXPECT_EQ(body.bytes.size(), c.bytesBeforeStall);
        }
    }
}

TEST(HttpRequest, ProgressCallbackCancels)
{
    struct Case
    {
        const char* name;
        bool cancelBeforeReply;
    };
    const Case cases[] = {
        {"while waiting for the reply", true},
        {"in mid-body", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::HttpServer server;
        std::promise<void> clientGone;
        // The provider may be called again after a failed write, and setting a promise twice
        // throws. The exchange lets the first failure alone set it.
        std::atomic<bool> goneSet{false};
        const std::string piece(16384, 'z');
        server.Route("GET", "/endless",
                     [&](const httplib::Request&, httplib::Response& res)
                     {
                         if (c.cancelBeforeReply)
                         {
                             server.WaitForStop(30s);
                             return;
                         }
                         // The provider goes on for as long as its writes succeed, so this body
                         // has no end of its own and the client has to break it off.
                         res.set_chunked_content_provider("application/octet-stream",
                                                          [&](size_t, httplib::DataSink& sink)
                                                          {
                                                              if (sink.write(piece.data(), piece.size()))
                                                                  return true;
                                                              if (!goneSet.exchange(true))
                                                                  clientGone.set_value();
                                                              return false;
                                                          });
                     });

        auto session = OpenSession();
        Request request(*session, "GET", server.Url("/endless"), "", "");
        // In the first case the very first call cancels, while Send is still waiting. In the other
        // the callback agrees until some of the body has been received, so Send can succeed and
        // the cancellation shows up in Read.
        request.SetProgressCallback([&](const Progress& p)
                                    { return c.cancelBeforeReply ? false : p.received == 0; });
        if (c.cancelBeforeReply)
        {
            EXPECT_EQ(request.Send(), Error::Cancelled);
            // In this case the handler returns without setting clientGone, so waiting for it would
            // just run out the 20 seconds.
            continue;
        }
        ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
        Body body = ReadAll(request, 51200);
        EXPECT_EQ(body.error, Error::Cancelled);
        // This is ReadAll's own limit. Staying below it shows that the cancellation ended the loop
        // and not the cap.
        EXPECT_LT(body.bytes.size(), 64u << 20);
        // The transfer really stopped: the server's writes fail once the connection is gone.
        EXPECT_EQ(clientGone.get_future().wait_for(20s), std::future_status::ready);
    }
}

TEST(HttpRequest, SelfSignedCertificateIsRefused)
{
    fakes::HttpServer server(fakes::HttpServer::Tls::SelfSigned);
    server.Route("GET", "/secure", fakes::Reply{200, {}, "secret"});

    // The server itself works for a client that skips verification.
    httplib::SSLClient probe("127.0.0.1", server.Port());
    probe.enable_server_certificate_verification(false);
    auto answer = probe.Get("/secure");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "secret");
    // The probe's request is the baseline. The count must still be one after the refused attempt,
    // which shows that the client gave up before its request reached the server.
    ASSERT_EQ(server.Requests().size(), 1u);

    auto session = OpenSession();
    Request request(*session, "GET", server.Url("/secure"), "", "");
    EXPECT_EQ(request.Send(), Error::Tls) << request.ErrorText();
    EXPECT_TRUE(request.CertificateRefused());
    EXPECT_EQ(request.StatusCode(), 0);
    EXPECT_EQ(server.Requests().size(), 1u);

    // A server that speaks no TLS fails the handshake, which is no verdict on a certificate.
    fakes::HttpServer plain;
    std::string address = plain.Url("/secure");
    // Replaces the four letters "http" and keeps the rest, so the same plain port is now addressed
    // with https.
    address.replace(0, 4, "https");
    Request handshake(*session, "GET", address, "", "");
    EXPECT_EQ(handshake.Send(), Error::Tls) << handshake.ErrorText();
    EXPECT_FALSE(handshake.CertificateRefused());
}

TEST(HttpRequest, HeaderBlockArrivesAsSent)
{
    struct Case
    {
        const char* name;
        std::string block;
        std::vector<std::pair<std::string, std::string>> expected;
        std::vector<std::string> absent;
    };
    // Names under absent must not be on the wire at all, which is different from X-Empty, sent
    // with an empty value. The Content-Length of 5 comes from the body "<a/>\n" sent below. In the
    // last case the caller's User-Agent takes the place of the session's.
    const Case cases[] = {
        {"the caller's lines and nothing of the library's own",
         "Content-Type: text/xml; charset=utf-8\r\nX-Db-Version: 2\r\nConnection: Keep-Alive\r\nX-Empty:\r\n",
         {{"Content-Type", "text/xml; charset=utf-8"},
          {"X-Db-Version", "2"},
          {"Connection", "Keep-Alive"},
          {"X-Empty", ""},
          {"User-Agent", "Galdric Test Agent"},
          {"Content-Length", "5"}},
         {"Accept", "Expect"}},
        {"an empty block adds no type",
         "",
         {{"User-Agent", "Galdric Test Agent"}},
         {"Content-Type", "Accept", "Expect"}},
        {"the block replaces the agent",
         "User-Agent: Other\r\nAccept: text/xml\r\n",
         {{"User-Agent", "Other"}, {"Accept", "text/xml"}},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::RawHttpServer server;
        server.Route("POST", "/h", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
        auto session = OpenSession();
        Request request(*session, "POST", server.Url("/h"), c.block, "<a/>\n");
        ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
        ASSERT_EQ(server.Requests().size(), 1u);
        const fakes::RecordedRequest seen = server.Requests()[0];
        // Header gives an optional, so a header that is missing fails the comparison even where
        // the expected value is an empty string.
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(seen.Header(name), value) << name;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(seen.Header(name)) << name;
        EXPECT_EQ(seen.body, "<a/>\n");
    }
}

TEST(HttpRequest, VerbGoesOutAsGiven)
{
    struct Case
    {
        const char* verb;
        std::string body;
        bool hasLength;
    };
    // Lower-case "post" must not be turned into capitals. The length header follows the body and
    // not the verb: a GET without a body has none, a GET with "q" has one.
    const Case cases[] = {
        {"POST", "x=1", true}, {"GET", "", false}, {"post", "abc", true}, {"GET", "q", true}};
    // No route is registered, so the requests are answered with 404. That is enough, since the
    // test is about what was sent.
    fakes::RawHttpServer server;
    for (const Case& c : cases)
    {
        // The parentheses make a std::string first; adding the two character pointers directly
        // would not compile.
        SCOPED_TRACE(c.verb + (" " + c.body));
        auto session = OpenSession();
        Request request(*session, c.verb, server.Url("/v"), "", c.body);
        ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
        EXPECT_EQ(request.StatusCode(), 404);
        // One server records the requests of all the cases, so the latest entry belongs to this
        // one.
        const fakes::RecordedRequest seen = server.Requests().back();
        EXPECT_EQ(seen.method, c.verb);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.Header("Content-Length").has_value(), c.hasLength);
    }
}

TEST(HttpRequest, StatusReasonAndHeaders)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int status;
        std::string reason;
        std::optional<uint64_t> length;
        std::string type;
        std::string thing;
        std::string body;
    };
    // The interim reply carries its own X-Thing, and "early" must not leak into the final headers.
    // A length of 0 is a known length, unlike nullopt for the last case, whose body ends with the
    // connection. There the folded line is joined to its header with one space, giving "one two".
    const Case cases[] = {
        {"own reason, no type", "HTTP/1.1 404 Gone Fishing\r\nContent-Length: 4\r\nX-Thing: a\r\n\r\nnope",
         404, "Gone Fishing", 4, "", "a", "nope"},
        {"interim reply is skipped",
         "HTTP/1.1 100 Continue\r\nX-Thing: early\r\n\r\nHTTP/1.1 200 Fine\r\nContent-Type: text/html\r\n"
         "X-Thing: late\r\nContent-Length: 2\r\n\r\nhi",
         200, "Fine", 2, "text/html", "late", "hi"},
        {"no reason phrase", "HTTP/1.1 500\r\nContent-Length: 0\r\nX-Thing: b\r\n\r\n", 500, "", 0, "", "b",
         ""},
        {"folded header, no length",
         "HTTP/1.1 200 OK\r\nX-Thing: one\r\n two\r\nConnection: close\r\n\r\nabc", 200, "OK", std::nullopt,
         "", "one two", "abc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::RawHttpServer server;
        server.Route("GET", "/s", {c.bytes});
        auto session = OpenSession();
        Request request(*session, "GET", server.Url("/s"), "", "");
        ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
        EXPECT_EQ(request.StatusCode(), c.status);
        EXPECT_EQ(request.ReasonPhrase(), c.reason);
        EXPECT_EQ(request.ContentLength(), c.length);
        EXPECT_EQ(request.ContentType(), c.type);
        // The servers send "X-Thing", so this spelling also checks that the lookup ignores case.
        EXPECT_EQ(request.FindHeader("x-THING"), c.thing);
        Body body = ReadAll(request, 51200);
        EXPECT_EQ(body.error, Error::None);
        EXPECT_EQ(body.bytes, c.body);
    }
}

TEST(HttpRequest, FailuresBeforeAReply)
{
    fakes::RawHttpServer server;
    // An empty canned reply closes the connection without a single byte, while the next route
    // sends bytes that do not form a status line. Both count as failures to receive, not to
    // connect.
    server.Route("GET", "/nothing", {""});
    server.Route("GET", "/garbage", {"NOT HTTP AT ALL\r\n\r\n"});
    struct Case
    {
        const char* name;
        std::string url;
        Error error;
    };
    const Case cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/",
         Error::Connect},
        {"not an http address", "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/", Error::BadUrl},
        {"not an address", "http://", Error::BadUrl},
        {"closed without a reply", server.Url("/nothing"), Error::Receive},
        {"a reply that is not HTTP", server.Url("/garbage"), Error::Receive},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto session = OpenSession();
        Request request(*session, "GET", c.url, "", "");
        EXPECT_EQ(request.Send(), c.error) << request.ErrorText();
        EXPECT_FALSE(request.ErrorText().empty());
        EXPECT_EQ(request.StatusCode(), 0);
        Error error = Error::None;
        char byte;
        // Reading after a failed Send must give no bytes and an error of its own, so a caller who
        // overlooked Send's result does not take the failure for an empty body.
        EXPECT_EQ(request.Read(&byte, 1, error), 0u);
        EXPECT_NE(error, Error::None);
    }
}

TEST(HttpRequest, PortArgumentOverridesTheAddress)
{
    fakes::HttpServer server;
    server.Route("GET", "/p", fakes::Reply{200, {}, "here"});
    auto session = OpenSession();
    // The address names no port, which for http would mean 80. The server listens on another one,
    // so the reply can arrive only if the last argument wins.
    Request request(*session, "GET", "http://127.0.0.1/p", "", "", server.Port());
    ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
    EXPECT_EQ(ReadAll(request, 10).bytes, "here");
}

TEST(HttpRequest, ProxyComesFromTheEnvironment)
{
    fakes::RawHttpServer proxy; // drops the test's own proxy variables first
    // A client asks a proxy for the full address instead of the path alone, so that is what the
    // route is registered under. The .invalid domain is reserved and does not resolve, so a direct
    // connection could not bring this answer.
    proxy.Route("GET", "http://galdric.invalid/page", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy"});
    // Set after the proxy is built, because building it clears such variables, and before the
    // session is opened. It stays in force until the test ends.
    const testsupport::ScopedEnv viaProxy("http_proxy", proxy.Url(""));
    auto session = OpenSession();
    Request request(*session, "GET", "http://galdric.invalid/page", "", "");
    Error sent = request.Send();
    ASSERT_EQ(sent, Error::None) << request.ErrorText();
    EXPECT_EQ(ReadAll(request, 100).bytes, "proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // Host must name the site that was asked for, not the proxy that the connection goes to.
    EXPECT_EQ(proxy.Requests()[0].Header("Host"), "galdric.invalid");
}

TEST(HttpReachability, NeedsAReplyWithBytesInTime)
{
    fakes::HttpServer server;
    server.Route("GET", "/page", fakes::Reply{200, {{"Content-Type", "text/html"}}, "<html/>"});
    server.Route("GET", "/empty", fakes::Reply{200, {}, ""});
    server.Route("GET", "/missing", fakes::Reply{404, {}, "not here"});
    server.Route("GET", "/stuck",
                 [&](const httplib::Request&, httplib::Response&) { server.WaitForStop(30s); });
    struct Case
    {
        const char* name;
        std::string url;
        bool reachable;
    };
    // The body decides, not the status: a 404 with text counts as reachable, and a 200 without a
    // body does not. The stuck route holds its reply far longer than the 300 ms allowed.
    const Case cases[] = {
        {"a page", server.Url("/page"), true},
        {"an empty reply", server.Url("/empty"), false},
        {"any status with a body", server.Url("/missing"), true},
        {"no reply in time", server.Url("/stuck"), false},
        {"nothing listens", "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::http::IsReachable(c.url, "Galdric", 300ms), c.reachable);
    }
}

TEST(HttpRequest, CodedRepliesComeOutDecodedWhenAskedFor)
{
    static constexpr char GZIP[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xb3\xc9\x2d\x4e\x57\x28\xa9\x2c\x48\xcd\x4c\xb1\x55\x32\x52"
        "\xb2\xb3\x29\x4e\x2d\x2e\xce\xcc\xcf\xcb\x4c\xb1\x2b\xd6\x35\xb4\xd1\x47\x70\x6d\xf4\x81\x4a\xed\x6c"
        "\x46\xd5\x8f\xaa\x1f\x55\x3f\xaa\x7e\x54\xfd\xa8\xfa\x51\xf5\x14\xab\x07\x00\xfe\x28\xfd\x56\x80\x07"
        "\x00\x00";
    // The data contains zero bytes, so the length has to be given; a string built from the pointer
    // alone would end at the first of them. The 1 taken off is the literal's own terminating zero.
    const std::string coded(GZIP, sizeof(GZIP) - 1);
    std::string plain;
    for (int i = 0; i < 40; ++i)
        plain += R"(<msg typeid="2"><sessionid>s-1</sessionid></msg>)";
    fakes::RawHttpServer server;
    server.Route("GET", "/coded",
                 {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
                  std::to_string(coded.size()) + "\r\n\r\n" + coded});
    struct Case
    {
        const char* name;
        std::string headers;
        std::string body;
        bool lengthKnown;
    };
    // The server sends the same coded bytes both times, whatever was asked. Content-Length counts
    // those coded bytes, so once the reply is decoded it would mislead the caller and is reported
    // as unknown.
    const Case cases[] = {
        {"asked for codings", "Accept-Encoding: gzip, deflate \r\n", plain, false},
        {"not asked", "", coded, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto session = OpenSession();
        Request request(*session, "GET", server.Url("/coded"), c.headers, "");
        ASSERT_EQ(request.Send(), Error::None) << request.ErrorText();
        EXPECT_EQ(request.ContentLength().has_value(), c.lengthKnown);
        // The decoded text is 40 times 48 bytes, 1920 in all, so with this small buffer it takes
        // at least 30 reads and the decoder has to keep its place between them.
        Body body = ReadAll(request, 64);
        EXPECT_EQ(body.error, Error::None);
        EXPECT_TRUE(body.bytes == c.body);
    }
    const std::vector<fakes::RecordedRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    // The caller's line had a space after "deflate", which must be gone on the wire. Without the
    // caller's line no Accept-Encoding may be sent, as the next check shows.
    EXPECT_EQ(seen[0].Header("Accept-Encoding"), std::optional<std::string>("gzip, deflate"));
    EXPECT_FALSE(seen[1].Header("Accept-Encoding"));
}
