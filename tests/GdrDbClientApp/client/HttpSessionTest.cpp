/*
 * Tests the HTTP session against local fake servers: the order of its argument checks, the reading
 * of a reply in pieces with progress reports, and which outputs each kind of failure leaves alone.
 * Apart from the argument checks, requests go through one helper that joins the address, the
 * header block and a recording sink, and returns everything the session produced as one value to
 * compare. A session is reset and opened before it is used. One kind of fake server is given a
 * structured reply; the raw kind is given the exact bytes, status line included, for replies that
 * need an odd status line or no Content-Length.
 */
#include "GdrDbClientApp/client/HttpSession.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/GdrDbClientApp/client/ClientTestSupport.h"
#include "tests/fakes/http/HttpServer.h"
#include "tests/support/ScopedEnv.h"

using clienttest::RecordingSink;

namespace
{

// Each header ends in a blank before its CRLF, yet the tests expect the recorded values without
// that blank.
const std::string HEADERS = "Content-Type: text/xml \r\nCache-Control: no-cache \r\n";
const std::string HOST = "127.0.0.1";

// The defaults make an ordinary plain POST, so a test sets just the fields it is about.
struct Call
{
    std::string body = "<msg/>";
    std::string path = "/db";
    std::string verb = "POST";
    bool secure = false;
};

// The starting values are marks: -1 and "untouched" are still there if the session wrote nothing,
// which tells an output left alone from one that was emptied.
struct Outcome
{
    int32_t result = -1;
    std::string reply;
    std::string comment = "untouched";
    std::vector<std::string> sink;
};

Outcome Send(CHttpSession& session, uint16_t port, const Call& call)
{
    Outcome out;
    RecordingSink sink;
    // The address carries no port of its own; the port goes into the request as a separate field.
    const ServerUrl server{call.secure ? "https" : "http", HOST, call.path, std::nullopt};
    out.result =
        session.SendRequest({server, call.verb, &HEADERS, &call.body, port, &sink}, &out.reply, &out.comment);
    out.sink = sink.calls;
    return out;
}

std::unique_ptr<CHttpSession> OpenSession()
{
    auto session = std::make_unique<CHttpSession>();
    session->Reset();
    EXPECT_EQ(session->Open("GaldricDbClientApp.Link5"), CHttpSession::OK);
    return session;
}

// Byte i depends on i alone, so lost, doubled or swapped pieces show up in a comparison. A piece
// of 51200 bytes is 1969 alphabets and 6 letters, so even a whole missing piece shifts all the
// letters after it.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

} // namespace

TEST(HttpSession, ArgumentsAreCheckedInOrderBeforeTheNetwork)
{
    fakes::RawHttpServer server;
    CHttpSession session;
    session.Reset();
    ASSERT_EQ(session.Open("agent"), CHttpSession::OK);
    const std::string body = "x";
    // Preset so that the checks after the loop can tell whether a refused call cleared or wrote
    // the outputs.
    std::string reply = "kept", comment = "kept";
    const ServerUrl address{"http", HOST, "/", std::nullopt};
    const ServerUrl noHost{"http", "", "/", std::nullopt};
    const ServerUrl noPath{"http", HOST, "", std::nullopt};

    struct Case
    {
        const char* name;
        // A reference, so the addresses above have to outlive the table.
        const ServerUrl& server;
        std::string verb;
        const std::string* headers;
        const std::string* body;
        std::string* reply;
        std::string* comment;
        int32_t expected;
    };
    // Each row breaks one argument, except the second, which has both an empty path and a bad
    // verb: the answer 6 rather than 7 shows that the path is checked before the verb.
    const Case cases[] = {
        {"no server name", noHost, "POST", &HEADERS, &body, &reply, &comment, 5},
        {"no object name before a bad verb", noPath, "PUT", &HEADERS, &body, &reply, &comment, 6},
        {"a verb other than POST and GET", address, "PUT", &HEADERS, &body, &reply, &comment, 7},
        {"no verb", address, "", &HEADERS, &body, &reply, &comment, 7},
        {"no header block", address, "POST", nullptr, &body, &reply, &comment, 8},
        {"no body", address, "POST", &HEADERS, nullptr, &reply, &comment, 9},
        {"no place for the reply", address, "POST", &HEADERS, &body, nullptr, &comment, 10},
        {"no place for the comment", address, "POST", &HEADERS, &body, &reply, nullptr, 11},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        EXPECT_EQ(session.SendRequest({c.server, c.verb, c.headers, c.body, server.Port(), &sink}, c.reply,
                                      c.comment),
                  c.expected);
        // A refused call reports nothing to the sink, not even an End.
        EXPECT_TRUE(sink.calls.empty());
    }
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(comment, "kept");

    // The arguments are good here, so NOT_OPEN can only come from the missing Open.
    CHttpSession closed;
    closed.Reset();
    EXPECT_EQ(closed.SendRequest({address, "POST", &HEADERS, &body, server.Port()}, &reply, &comment),
              CHttpSession::NOT_OPEN);
    EXPECT_EQ(closed.SetTimeouts(30, 0, 45), 1) << "a session that never opened takes no time-outs";
    // One server stood behind all the calls above, so this single look covers the eight refused
    // rows and the closed session.
    EXPECT_TRUE(server.Requests().empty());

    // The verb is compared ignoring case and goes out as written.
    server.Route("post", "/", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    EXPECT_EQ(session.SendRequest({address, "post", &HEADERS, &body, server.Port()}, &reply, &comment),
              CHttpSession::OK);
    EXPECT_EQ(reply, "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "post");
}

TEST(HttpSession, ReplyIsReadInPiecesOfTheFixedSizeWithProgress)
{
    fakes::HttpServer server;
    // Two full pieces and a rest of 10 bytes, 102410 in all. Step is given the running total, not
    // the size of the piece, hence 51200, 102400 and 102410.
    const std::string body = Pattern(CHttpSession::PIECE_BYTES * 2 + 10);
    server.Route("POST", "/db", fakes::Reply{200, {{"Content-Type", "text/xml"}}, body});
    auto session = OpenSession();

    Call call;
    call.body = "<msg>caf\xC3\xA9</msg>";
    const Outcome out = Send(*session, server.Port(), call);
    EXPECT_EQ(out.result, CHttpSession::OK);
    EXPECT_EQ(out.reply, body);
    EXPECT_EQ(out.comment, "HTTP status code: 200, reason: OK \r\n");
    const std::string total = std::to_string(body.size());
    EXPECT_EQ(out.sink, (std::vector<std::string>{"Begin " + total, "Step 51200", "Step 102400",
                                                  "Step " + total, "End"}));
    // Byte counts and the size of the reply agree because the pattern is plain ASCII; a character
    // outside ASCII would grow when the reply is decoded to UTF-8.
    EXPECT_EQ(session->BytesReceived(), body.size());
    EXPECT_EQ(session->ContentLength(), body.size());

    const std::vector<fakes::RecordedRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, call.body) << "the body goes out as its UTF-8 bytes";
    EXPECT_EQ(seen[0].Header("User-Agent").value_or(""), "GaldricDbClientApp.Link5");
    EXPECT_EQ(seen[0].Header("Content-Type").value_or(""), "text/xml");
    EXPECT_EQ(seen[0].Header("Cache-Control").value_or(""), "no-cache");
}

TEST(HttpSession, BodyShapes)
{
    const std::string body = Pattern(CHttpSession::PIECE_BYTES + 300);
    const std::string total = std::to_string(body.size());
    struct Case
    {
        const char* name;
        bool raw; // without Content-Length, ended by closing the connection
        fakes::BodyShape shape;
        int32_t result;
        std::string reply;
        std::vector<std::string> sink;
    };
    // The body has 51500 bytes, one full piece and 300 more. Begin gets the Content-Length, or 0
    // where the reply has none. When the body is cut short, the 1000 bytes that came are still
    // handed over and counted, and End is still reported, but the result is READ_ABORTED.
    const Case cases[] = {
        {"with Content-Length",
         false,
         fakes::BodyShape::Whole,
         CHttpSession::OK,
         body,
         {"Begin " + total, "Step 51200", "Step " + total, "End"}},
        {"chunked, read to its end",
         false,
         fakes::BodyShape::Chunked,
         CHttpSession::OK,
         body,
         {"Begin 0", "Step 51200", "Step " + total, "End"}},
        {"no Content-Length, read until the server closes",
         true,
         fakes::BodyShape::Whole,
         CHttpSession::OK,
         body,
         {"Begin 0", "Step 51200", "Step " + total, "End"}},
        {"ends before its Content-Length",
         false,
         fakes::BodyShape::CutShort,
         CHttpSession::READ_ABORTED,
         body.substr(0, 1000),
         {"Begin " + total, "Step 1000", "End"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::HttpServer server;
        // Both servers run for each row and the raw flag only picks the port, so the shape has no
        // effect in a raw row.
        fakes::RawHttpServer raw;
        fakes::Reply reply{200, {}, body, {}, c.shape, 7000, 1000};
        server.Route("POST", "/db", reply);
        raw.Route("POST", "/db", {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body});
        auto session = OpenSession();
        const Outcome out = Send(*session, c.raw ? raw.Port() : server.Port(), Call{});
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.reply, c.reply);
        EXPECT_EQ(out.sink, c.sink);
        EXPECT_EQ(out.comment, "HTTP status code: 200, reason: OK \r\n") << "a status was read";
    }
}

TEST(HttpSession, StatusOtherThan200)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string comment;
    };
    // A status line without a reason gives "Unknown". The reason is decoded like a body: the
    // single byte E9 becomes the two UTF-8 bytes C3 A9.
    const Case cases[] = {
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
         "HTTP status code: 404, reason: Not Found \r\n"},
        {"500 without a reason", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n",
         "HTTP status code: 500, reason: Unknown \r\n"},
        {"reason in the ANSI code page", "HTTP/1.1 503 Indisponible \xE9t\xE9\r\nContent-Length: 0\r\n\r\n",
         "HTTP status code: 503, reason: Indisponible \xC3\xA9t\xC3\xA9 \r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::RawHttpServer server;
        server.Route("POST", "/db", {c.bytes});
        auto session = OpenSession();
        const Outcome out = Send(*session, server.Port(), Call{});
        EXPECT_EQ(out.result, CHttpSession::STATUS_NOT_OK);
        EXPECT_EQ(out.comment, c.comment);
        EXPECT_EQ(out.reply, "") << "the body of a failed status is not read";
        // End comes without a Begin before it, so a sink must not rely on the two as a pair.
        EXPECT_EQ(out.sink, std::vector<std::string>{"End"});
    }
}

TEST(HttpSession, ReplyIsDecodedFromTheAnsiCodePage)
{
    fakes::RawHttpServer server;
    // Content-Length counts the 4 bytes on the wire; the decoded reply has 5, as E9 turns into C3
    // A9. Request bodies, by contrast, go out as the UTF-8 they already are.
    server.Route("POST", "/db", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ncaf\xE9"});
    auto session = OpenSession();
    EXPECT_EQ(Send(*session, server.Port(), Call{}).reply, "caf\xC3\xA9");
}

TEST(HttpSession, FailuresBeforeAStatusLeaveCommentAndSinkAlone)
{
    fakes::RawHttpServer closing;
    closing.Route("POST", "/db", {""});
    fakes::HttpServer plain;
    plain.Route("POST", "/db", fakes::Reply{200, {}, "<msg/>"});
    fakes::HttpServer tls(fakes::HttpServer::Tls::SelfSigned);
    tls.Route("POST", "/db", fakes::Reply{200, {}, "<msg/>"});

    struct Case
    {
        const char* name;
        uint16_t port;
        bool secure;
        int32_t result;
    };
    // CONNECT_FAILED is kept for a connection that was not made. Once it stands, a failed TLS
    // handshake, a closed connection and an answer that is no HTTP all give SEND_FAILED.
    const Case cases[] = {
        {"nothing listens", testsupport::FreeLoopbackPort(), false, CHttpSession::CONNECT_FAILED},
        {"the server closes without a reply", closing.Port(), false, CHttpSession::SEND_FAILED},
        {"a certificate nobody vouches for", tls.Port(), true, CHttpSession::SEND_FAILED},
        {"TLS asked of a plain server", plain.Port(), true, CHttpSession::SEND_FAILED},
        {"plain HTTP to a TLS server", tls.Port(), false, CHttpSession::SEND_FAILED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto session = OpenSession();
        Call call;
        call.secure = c.secure;
        const Outcome out = Send(*session, c.port, call);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.comment, "untouched");
        EXPECT_EQ(out.reply, "");
        EXPECT_TRUE(out.sink.empty());
    }
    EXPECT_TRUE(tls.Requests().empty()) << "nothing was sent to the unverified server";
}

TEST(HttpSession, ReceiveTimeoutHoldsForLaterRequestsUntilReplaced)
{
    fakes::HttpServer server;
    // The reply is held back for 60 seconds while the receive time-out is 1 second, so it cannot
    // arrive in time. The bound of 15 seconds below lies between that second and the default of
    // 30, with room for a slow machine.
    server.Route("POST", "/slow", fakes::Reply{200, {}, "late", std::chrono::seconds(60)});
    server.Route("POST", "/db", fakes::Reply{200, {}, "<msg/>"});
    auto session = OpenSession();
    EXPECT_EQ(session->SetTimeouts(0, 0, 1), 1);
    EXPECT_EQ(session->SetTimeouts(0, 0, 0), 1) << "zeros leave the time-outs as they are";
    // A quick request first, to show that the time-out is still in force after a request has
    // completed.
    EXPECT_EQ(Send(*session, server.Port(), Call{}).result, CHttpSession::OK);

    Call slow;
    slow.path = "/slow";
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = Send(*session, server.Port(), slow);
    EXPECT_EQ(out.result, CHttpSession::SEND_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "the default is 30 s";
    EXPECT_EQ(out.comment, "untouched");
}

TEST(HttpSession, RequestPathsAreEncodedOnlyWhereTheyMust)
{
    struct Case
    {
        const char* name;
        std::string path;
        std::string target;
    };
    // A percent sign stays as it is, or the escape %20 would become %2520. A number sign is
    // encoded because it would start a fragment, and CR and LF because they would end the request
    // line.
    const Case cases[] = {
        {"plain", "/galdric/galdricserv.asp", "/galdric/galdricserv.asp"},
        {"a trailing blank", "/galdric/galdricserv.asp ", "/galdric/galdricserv.asp%20"},
        {"query and escapes stay", "/a%20b?x=1&y=2", "/a%20b?x=1&y=2"},
        {"characters a request line cannot hold", "/a\"b#c<d>\\^`{|}", "/a%22b%23c%3Cd%3E%5C%5E%60%7B%7C%7D"},
        {"non-ASCII as UTF-8 bytes", "/caf\xC3\xA9", "/caf%C3%A9"},
        {"control characters", "/a\r\nb", "/a%0D%0Ab"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeRequestPath(c.path), c.target);
    }

    fakes::HttpServer server;
    // The route is written with the blank itself while the client sends %20, so this request
    // succeeds only if the path decodes back to the very same text.
    server.Route("POST", "/galdric/galdricserv.asp ", fakes::Reply{200, {}, "<msg/>"});
    auto session = OpenSession();
    Call call;
    call.path = "/galdric/galdricserv.asp ";
    EXPECT_EQ(Send(*session, server.Port(), call).result, CHttpSession::OK);
}
