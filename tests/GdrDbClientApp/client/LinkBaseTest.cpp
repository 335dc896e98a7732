/*
 * Tests the common base of the client's links, from the server address to the decrypted download.
 * The work runs in a fixed order: SetServerUrl splits the address, Transact posts a message,
 * judges the reply and cuts any base64 binary out of it, ReadBinary decodes that text into a
 * buffer, and DecryptBinary works on this buffer in place. The base64 text and the buffer belong
 * to the link and last from one call to the next, so several tests reuse one object on purpose to
 * see what is carried over. Test data is encoded and encrypted directly with OpenSSL, so the
 * expected bytes do not come from the code under test.
 */
#include "GdrDbClientApp/client/LinkBase.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "GdrDbClientApp/client/ClientSettings.h"
#include "tests/GdrDbClientApp/client/ClientTestSupport.h"
#include "tests/fakes/http/HttpServer.h"
#include "tests/support/HeapWatch.h"
#include "tests/support/TempDir.h"

using namespace client_settings;
using clienttest::SettingsScope;

namespace
{

// Opens the HTTP session that Transact needs and gives tests a way in at a later step: a provider
// id without a login, or base64 text without a server.
class TestLink final : public LinkBase
{
public:
    TestLink() { m_http.Open("GaldricDbClientApp.Link5"); }
    void SetProviderId(std::string id) { m_providerId = std::move(id); }
    void SetBase64Text(std::string text) { m_base64 = std::move(text); }
};

std::vector<uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Base64 needs 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a closing zero,
// hence the extra 1. For 300 bytes that is room for 401 characters; the call returns 400 and the
// resize drops the zero.
std::string Base64(const std::vector<uint8_t>& data)
{
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                                   static_cast<int>(data.size()))));
    return out;
}

// OpenSSL pads to whole blocks by default, adding 1 to 16 bytes, so 16 bytes of extra room are
// enough. For a text of 30 bytes, Update writes 16 bytes and Final another 16, the last 2 of them
// padding.
std::vector<uint8_t> EncryptEcb(const uint8_t* key, const std::vector<uint8_t>& plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    std::vector<uint8_t> out(plain.size() + 16);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // Only ever shrinks: erase says so to the compiler, which warns on resize here.
    out.erase(out.begin() + n + tail, out.end());
    return out;
}

// The body as a whole reply with status 200.
std::string OkReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One transaction with a server that answers the bytes `raw`: its result, its comment and its reply.
int TransactWithReply(const std::string& raw, std::string& comment, XmlDocumentHolder& reply,
                      CProgressSink* progress = nullptr)
{
    // Server and link live for this one call; the reply and the comment belong to the caller, who
    // can read them afterwards.
    fakes::RawHttpServer server;
    server.Route("POST", "/db", {raw});
    TestLink link;
    const std::string url = server.Url("/db");
    // The ASSERT macros of GoogleTest work only in functions returning void, so the failure is
    // recorded by hand and a value returned that no row of the reply table expects.
    if (!link.SetServerUrl(&url))
    {
        ADD_FAILURE() << "the test server's address was refused: " << url;
        return 1;
    }
    return link.Transact(progress, "<msg/>", reply, comment);
}

} // namespace

TEST(LinkBase, SetServerUrlSplitsTheAddress)
{
    // Provider 7 and the other providers get different default hosts, so a row shows which one was
    // used. Names under .invalid do not resolve, and nothing is sent in this test anyway.
    SettingsScope settings;
    settings.Set(DEFAULT_HOST_PROVIDER7, "telv.test.invalid");
    settings.Set(DEFAULT_HOST, "others.test.invalid");

    struct Case
    {
        const char* name;
        std::string url;
        std::string providerId;
        std::string scheme;
        std::string host;
        uint16_t port;
        std::string path;
    };
    // Backslashes count as slashes before the address is split. Only the exact text "https" brings
    // port 443; an explicit port wins, and a colon without digits after it gives 0. A host that
    // begins with the raw-address prefix is replaced by the provider's default host, while port
    // and path stay. Providers are compared as text, so "07" is not "7".
    const Case cases[] = {
        {"backslashes for every slash", "http:\\\\db.example\\galdric\\galdricserv.asp ", "7", "http",
         "db.example", 80, "/galdric/galdricserv.asp "},
        {"an explicit port wins over https", "https://db.example:8443/galdric/x", "7", "https", "db.example",
         8443, "/galdric/x"},
        {"https without a path", "https://db.example", "7", "https", "db.example", 443, "/"},
        {"no scheme", "db.example/a/b", "7", "", "db.example", 80, "/a/b"},
        {"the https port needs the exact case", "HTTPS://db.example/", "7", "HTTPS", "db.example", 80, "/"},
        {"a port without digits", "http://db.example:x/", "7", "http", "db.example", 0, "/"},
        {"a colon first leaves no host", "http://:8080/p", "7", "http", "", 8080, "/p"},
        {"raw address, provider 7", "http://217.160.0.1/galdric/x", "7", "http", "telv.test.invalid", 80,
         "/galdric/x"},
        {"raw address, another provider", "http://217.160.0.1/galdric/x", "12", "http", "others.test.invalid",
         80, "/galdric/x"},
        {"the provider is compared exactly", "http://217.160.0.1:8080/", "07", "http", "others.test.invalid",
         8080, "/"},
        {"a name that merely contains the prefix", "http://db217.example/", "7", "http", "db217.example", 80,
         "/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestLink link;
        // Set before the address, because the provider decides which host takes the place of a raw
        // address.
        link.SetProviderId(c.providerId);
        ASSERT_TRUE(link.SetServerUrl(&c.url));
        EXPECT_EQ(link.Scheme(), c.scheme);
        EXPECT_EQ(link.Host(), c.host);
        EXPECT_EQ(link.Port(), c.port);
        EXPECT_EQ(link.Path(), c.path);
    }

    TestLink link;
    // Port 9000 is no default, so finding it again after the null address shows that the old value
    // was kept and not worked out anew.
    const std::string url = "https://db.example:9000/p";
    ASSERT_TRUE(link.SetServerUrl(&url));
    EXPECT_FALSE(link.SetServerUrl(nullptr));
    EXPECT_EQ(link.Host(), "db.example") << "a null address changes nothing";
    EXPECT_EQ(link.Port(), 9000);
    EXPECT_EQ(link.Path(), "/p");
}

TEST(LinkBase, RawAddressPrefixComesFromTheSettings)
{
    SettingsScope settings;
    settings.Set(DEFAULT_HOST, "others.test.invalid");
    const std::string tenNet = "http://10.1.2.3/p", raw = "http://217.1.2.3/p";
    struct Case
    {
        const char* name;
        std::string prefix;
        const std::string& url;
        std::string host;
    };
    // Every text begins with the empty text, so an empty prefix needs a rule of its own: without
    // it, each host would be replaced by the default one.
    const Case cases[] = {
        {"another prefix", "10.", tenNet, "others.test.invalid"},
        {"the old prefix no longer applies", "10.", raw, "217.1.2.3"},
        {"an empty prefix names no host", "", raw, "217.1.2.3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The setting is in place before the link is built, so the row does not depend on when the
        // link reads it.
        settings.Set(RAW_ADDRESS_PREFIX, c.prefix);
        TestLink link;
        link.SetProviderId("12");
        ASSERT_TRUE(link.SetServerUrl(&c.url));
        EXPECT_EQ(link.Host(), c.host);
    }
}

TEST(LinkBase, TransactJudgesTheReply)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "secret.txt", "SECRET-FILE-CONTENT");
    // An error reply whose description refers to a local file. A description becomes the comment,
    // so if the parser loaded the file, its content would turn up there; that is why the check at
    // the end looks at the comment alone.
    const std::string entity = "<?xml version=\"1.0\"?><!DOCTYPE msg [<!ENTITY x SYSTEM \"file://" +
                               (dir / "secret.txt").string() +
                               "\">]><msg typeid=\"1\"><code>5</code><description>&x;</description></msg>";
    struct Case
    {
        const char* name;
        std::string bytes; // the whole HTTP reply
        int32_t result;
        std::string comment;
    };
    // Only typeid 1 marks an error reply: its code becomes the result, whether it stands in an
    // error element or directly under msg, and its description, if there is one, replaces the
    // comment. Any other typeid gives 0 and leaves the comment alone. A reply lacking the typeid
    // or the code gives -6, XML that cannot be parsed -5, and a failed transport -2.
    const Case cases[] = {
        {"success reply", OkReply(R"(<msg typeid="11"><response/></msg>)"), 0, "caller's"},
        {"any typeid but 1 succeeds", OkReply(R"(<msg typeid="x"/>)"), 0, "caller's"},
        {"error reply with a description",
         OkReply(
             R"(<msg typeid="1"><error><code>7</code><description>Bad account</description></error></msg>)"),
         7, "Bad account"},
        {"error reply without a description",
         OkReply(R"(<msg typeid="1"><error><code>1013</code></error></msg>)"), 1013, "caller's"},
        {"error reply with code 0", OkReply(R"(<msg typeid="1"><code>0</code></msg>)"), 0, "caller's"},
        {"negative server code", OkReply(R"(<msg typeid="1"><code>-3</code></msg>)"), -3, "caller's"},
        {"error reply without a code", OkReply(R"(<msg typeid="1"><error/></msg>)"), -6,
         "Message Retcode Missing"},
        {"no typeid", OkReply("<msg/>"), -6, "Unknown Message Type"},
        {"empty 200 reply", OkReply(""), -6, "Unknown Message Type"},
        {"not well-formed", OkReply("<msg typeid=\"11\"><response></msg>"), -5, "Bad data format returned"},
        {"a binary that never closes", OkReply("<msg typeid=\"11\"><binary>QUJD"), -5,
         "Bad data format returned"},
        {"status 500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", -2,
         "HTTP status code: 500, reason: Internal Server Error \r\n"},
        {"connection closed without a reply", "", -2, ""},
        {"a cut-short reply is a transport failure",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<msg typeid=\"11\"/>", -2,
         "HTTP status code: 200, reason: OK \r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XmlDocumentHolder reply;
        // The preset text tells a comment left alone from one that was emptied: the connection
        // closed without a reply has to end with an empty comment, not with this one.
        std::string comment = "caller's";
        EXPECT_EQ(TransactWithReply(c.bytes, comment, reply), c.result);
        EXPECT_EQ(comment, c.comment);
    }

    // The reply is parsed without fetching anything on its behalf.
    XmlDocumentHolder reply;
    std::string comment;
    TransactWithReply(OkReply(entity), comment, reply);
    EXPECT_EQ(comment.find("SECRET"), std::string::npos);
}

// Replies are held to the client's own limit, not to the XML library's smaller default cap on one text.
TEST(LinkBase, AReplyOverTenMillionBytesIsReadWithinTheClientsLimit)
{
    // 12 times 2 to the 20th, or 12,582,912 bytes in a single text node, well past ten million.
    const std::string text(12u << 20, 'g');
    const std::string body = "<msg typeid=\"11\"><response><notes>" + text + "</notes></response></msg>";
    XmlDocumentHolder reply;
    std::string comment;
    // The reply must be good before the text is looked up, so a failure here stops the test and
    // prints the comment.
    ASSERT_EQ(TransactWithReply(OkReply(body), comment, reply), 0) << comment;
    std::string notes;
    ASSERT_TRUE(SelectNodeText(reply.get(), "/msg/response/notes", notes));
    // Compares sizes, so that a text cut off at some limit fails as well, without printing
    // megabytes.
    EXPECT_EQ(notes.size(), text.size());
}

// Resets the watch once the whole reply has arrived, so that only what reading it adds is measured.
class WatchFromReplyEnd final : public CProgressSink
{
public:
    explicit WatchFromReplyEnd(testsupport::HeapWatch& watch) : m_watch(watch) {}
    void Begin(uint32_t) override {}
    void Step(uint32_t) override {}
    // The session reports End when it has finished receiving, before the link parses the reply.
    // The received bytes are therefore already part of the baseline.
    void End() override { m_watch.Reset(); }

private:
    // Held by reference, so the watch must outlive this sink.
    testsupport::HeapWatch& m_watch;
};

// Entities nested four deep, ten references a level, would make a text of 30,000,000 bytes out of a reply
// of barely more than 10,000,000: such a reply is bad data, and its text is never built.
TEST(LinkBase, AReplyThatDeclaresEntitiesIsRefusedWithoutExpandingThem)
{
    // The first entity holds 1,000 bytes and each level repeats the one below ten times: 10,000,
    // 100,000, 1,000,000 and then 10,000,000 for e4. The description names e4 three times, which
    // makes the 30,000,000.
    std::string subset = "<!ENTITY e0 \"" + std::string(1000, 'n') + "\">";
    for (int level = 1; level <= 4; ++level)
    {
        subset += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            subset += "&e" + std::to_string(level - 1) + ";";
        subset += "\">";
    }
    // The pad lifts the reply itself over ten million bytes, so the expanded text would be only
    // about three times the size of what was sent. A limit on that ratio alone could let it pass.
    const std::string body =
        "<?xml version=\"1.0\"?><!DOCTYPE msg [" + subset +
        "]><msg typeid=\"1\"><error><code>5</code><description>&e4;&e4;&e4;</description>"
        "</error><pad>" +
        std::string(10'000'000, 'p') + "</pad></msg>";
    ASSERT_GT(body.size(), 10'000'000u);
    testsupport::HeapWatch watch;
    WatchFromReplyEnd progress(watch);
    XmlDocumentHolder reply;
    std::string comment;

    EXPECT_EQ(TransactWithReply(OkReply(body), comment, reply, &progress), LinkBase::BAD_REPLY);
    const std::optional<size_t> growth = watch.PeakGrowth();
    // Compares only the start, so that a failure does not print a comment of many megabytes.
    EXPECT_EQ(comment.substr(0, 100), "Bad data format returned");
    // The result and the comment have been checked by now, so a platform that cannot measure its
    // heap skips only the memory bound.
    if (!growth)
        GTEST_SKIP() << "the heap cannot be measured here";
    // Twice the body is a little over 20,000,000 bytes: room for the work of reading the reply,
    // but not for a text of 30,000,000.
    EXPECT_LT(*growth, 2 * body.size()) << "reading the reply added " << *growth << " bytes";
}

// An error reply over 10,000,000 bytes whose description is nested 300,000 elements deep: bad data, and the
// client lives to say so.
TEST(LinkBase, AReplyNestedFarTooDeepIsBadData)
{
    // The tags take 300,000 times 3 plus 300,000 times 4 bytes, 2,100,000 in all; with 8,100,000
    // letters the body comes to about 10,200,000. Code that went through such a tree by recursion,
    // one call for each level, could run out of stack.
    std::string body = "<?xml version=\"1.0\"?><msg typeid=\"1\"><code>5</code><description>";
    for (int i = 0; i < 300'000; ++i)
        body += "<a>";
    body += std::string(8'100'000, 'd');
    for (int i = 0; i < 300'000; ++i)
        body += "</a>";
    body += "</description></msg>";
    ASSERT_GT(body.size(), 10'000'000u);
    XmlDocumentHolder reply;
    std::string comment;
    EXPECT_EQ(TransactWithReply(OkReply(body), comment, reply), LinkBase::BAD_REPLY);
    EXPECT_EQ(comment, "Bad data format returned");
}

TEST(LinkBase, TransactPostsTheRequestWithTheHeaderBlock)
{
    fakes::HttpServer server;
    server.Route("POST", "/galdric/galdricserv.asp ", fakes::Reply{200, {}, R"(<msg typeid="2"/>)"});
    TestLink link;
    const std::string url = server.Url("/galdric/galdricserv.asp ");
    ASSERT_TRUE(link.SetServerUrl(&url));
    XmlDocumentHolder reply;
    std::string comment;
    // Holds a character outside ASCII as UTF-8, to show that the request arrives byte for byte as
    // it was passed in.
    const std::string request = "<?xml version=\"1.0\"?><msg>\xC3\xA9</msg>";
    ASSERT_EQ(link.Transact(nullptr, request, reply, comment), 0);

    const std::vector<fakes::RecordedRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, request);
    // The test sets none of these headers, so they have to come from the link itself.
    const std::pair<const char*, const char*> headers[] = {
        {"Accept",
         "text/html, text/plain, text/*, text/xml, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
         "image/png, */*"},
        {"Accept-Charset", "ISO-8859-1, *, UTF-8"},
        {"Accept-Language", "en-gb"},
        {"Connection", "Keep-Alive"},
        {"Content-Type", "text/xml"},
        {"Cache-Control", "no-cache"},
    };
    for (const auto& [name, value] : headers)
    {
        SCOPED_TRACE(name);
        // The fallback word makes an absent header fail with a clear message instead of looking
        // like an empty one.
        EXPECT_EQ(seen[0].Header(name).value_or("missing"), value);
    }
}

TEST(LinkBase, TlsFollowsTheScheme)
{
    fakes::HttpServer plain;
    plain.Route("POST", "/db", fakes::Reply{200, {}, R"(<msg typeid="2"/>)"});
    fakes::HttpServer tls(fakes::HttpServer::Tls::SelfSigned);
    tls.Route("POST", "/db", fakes::Reply{200, {}, R"(<msg typeid="2"/>)"});
    const std::string port = std::to_string(plain.Port()), tlsPort = std::to_string(tls.Port());
    struct Case
    {
        const char* name;
        std::string url;
        int32_t result;
    };
    // Each address names its port, so only the choice of TLS is tested. "HTTPS" in capitals fails
    // against the plain server, which shows that TLS is chosen ignoring case, unlike the default
    // port, which needs the exact lower-case "https".
    const Case cases[] = {
        {"http", "http://127.0.0.1:" + port + "/db", 0},
        {"https to a plain server", "https://127.0.0.1:" + port + "/db", -2},
        {"https in capitals", "HTTPS://127.0.0.1:" + port + "/db", -2},
        {"https to an unverified certificate", "https://127.0.0.1:" + tlsPort + "/db", -2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestLink link;
        ASSERT_TRUE(link.SetServerUrl(&c.url));
        XmlDocumentHolder reply;
        std::string comment = "caller's";
        EXPECT_EQ(link.Transact(nullptr, "<msg/>", reply, comment), c.result);
        if (c.result != 0)
        {
            // The comment was preset, so an empty one shows that a failed transport overwrites it
            // even when there is no status text to put there.
            EXPECT_EQ(comment, "") << "no status, no status comment";
        }
    }
    EXPECT_TRUE(tls.Requests().empty());
}

TEST(LinkBase, BinaryIsCutOutOfTheReplyAndDecoded)
{
    fakes::RawHttpServer server;
    // The line break inside the binary is intended: it stays in the base64 text, as checked below,
    // and is skipped only when the text is decoded.
    server.Route("POST", "/with", {OkReply(R"(<msg typeid="11"><response><binary>QUJD
RA==</binary></response></msg>)")});
    server.Route("POST", "/without", {OkReply(R"(<msg typeid="11"><response/></msg>)")});
    TestLink link;
    XmlDocumentHolder reply;
    std::string comment;
    const std::string with = server.Url("/with"), without = server.Url("/without");

    ASSERT_TRUE(link.SetServerUrl(&with));
    ASSERT_EQ(link.Transact(nullptr, "<msg/>", reply, comment), 0);
    EXPECT_EQ(link.Base64Text(), "QUJD\nRA==");
    EXPECT_EQ(reply->Xml().find("QUJD"), std::string::npos) << "the parser never sees the binary";
    // The element stays in the document, emptied, so a caller can still see from the XML that the
    // reply carried a binary.
    ASSERT_TRUE(NodeExists(reply.get(), "//binary"));
    EXPECT_EQ(reply->SelectSingleNode("//binary").Text(), "");

    int32_t result = 0, length = 0;
    const uint8_t* data = nullptr;
    ASSERT_TRUE(link.ReadBinary(comment, result, data, length));
    // QUJD decodes to ABC and RA== to the single byte D, 4 bytes in all.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), "ABCD");
    // The pointer leads into the link's own buffer and is no copy, so the data holds only until
    // the link rewrites or replaces that buffer.
    EXPECT_EQ(data, link.DownloadBuffer());
    EXPECT_EQ(link.Base64Text(), "") << "emptied once decoded";

    // A reply without a binary of its own never hands out an earlier one's.
    ASSERT_TRUE(link.SetServerUrl(&with));
    ASSERT_EQ(link.Transact(nullptr, "<msg/>", reply, comment), 0);
    ASSERT_TRUE(link.SetServerUrl(&without));
    ASSERT_EQ(link.Transact(nullptr, "<msg/>", reply, comment), 0);
    EXPECT_EQ(link.Base64Text(), "");
}

TEST(LinkBase, DownloadBufferGrowsOnlyWhenItMust)
{
    struct Case
    {
        const char* name;
        std::string base64;
        int32_t result;
        std::string comment;
        std::string bytes;
    };
    // Each case runs on a fresh object and on one whose buffer holds 64 bytes already.
    const Case cases[] = {
        {"padding and line breaks are skipped", "QUJD\r\nRA==", 0, "", "ABCD"},
        {"no padding", "QUJDRA", 0, "", "ABCD"},
        {"a lone last character", "QUJDR", -8, "Unable to decode binary data", ""},
        {"nothing but skipped characters", "==\n", 0, "", ""},
    };
    for (const Case& c : cases)
    {
        for (bool used : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (used ? ", used object" : ", fresh object"));
            TestLink link;
            int32_t result = 0, length = 0;
            std::string comment;
            const uint8_t* data = nullptr;
            if (used)
            {
                // Gives the object a buffer beforehand, so the same row also runs through the case
                // where no new memory is needed.
                ASSERT_TRUE(link.ReserveBinary(comment, 64, result));
            }
            link.SetBase64Text(c.base64);
            // The return value and the result have to agree: true exactly when the result is 0.
            EXPECT_EQ(link.ReadBinary(comment, result, data, length), c.result == 0);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(comment, c.comment);
            if (c.result == 0)
            {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
                          c.bytes);
            }
        }
    }

    TestLink link;
    int32_t result = 0, length = 0;
    std::string comment;
    const uint8_t* data = nullptr;
    // Without text the outcome depends on the buffer: an object that has none reports -7, while
    // one with a buffer from an earlier download goes on to the decoding and reports -8, as
    // checked further down.
    EXPECT_FALSE(link.ReadBinary(comment, result, data, length)) << "no text on an object without a buffer";
    EXPECT_EQ(result, -7);
    EXPECT_EQ(comment, "Unable to allocate local buffer");

    link.SetBase64Text(Base64(std::vector<uint8_t>(300, 'x')));
    ASSERT_TRUE(link.ReadBinary(comment, result, data, length));
    // The capacity follows the length of the base64 text, 400 characters for 300 bytes, and not
    // the decoded size. Decoding yields fewer bytes than there are characters, so it cannot run
    // past the end.
    EXPECT_EQ(link.BufferCapacity(), 400);
    EXPECT_EQ(link.DownloadBuffer()[400], 0) << "a zero after the capacity";
    // Remembered to see whether the next download lands in the same memory.
    const uint8_t* first = data;

    link.SetBase64Text("QUJD");
    ASSERT_TRUE(link.ReadBinary(comment, result, data, length));
    EXPECT_EQ(data, first) << "a smaller download reuses the buffer";
    EXPECT_EQ(link.BufferCapacity(), 400);

    link.SetBase64Text("");
    EXPECT_FALSE(link.ReadBinary(comment, result, data, length));
    EXPECT_EQ(result, -8) << "no text to decode";

    // 600 bytes make 800 characters of base64, more than the 400 available, so here the buffer has
    // to grow.
    link.SetBase64Text(Base64(std::vector<uint8_t>(600, 'y')));
    ASSERT_TRUE(link.ReadBinary(comment, result, data, length));
    EXPECT_EQ(link.BufferCapacity(), 800);
    EXPECT_EQ(length, 600);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), std::vector<uint8_t>(600, 'y'));
}

TEST(LinkBase, DecryptBinaryKeepsTheHeadAndDecryptsTheRest)
{
    const RomKeyBytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The first 16 characters are the head, which is sent as it is. The 30 bytes after it are
    // encrypted and padded to 32, so the download has 48 bytes and the decrypted result 46.
    std::vector<uint8_t> plain = Bytes("0123456789ABCDEF<list><game id=\"RMCP\"/></list>");
    std::vector<uint8_t> tail(plain.begin() + 16, plain.end());
    std::vector<uint8_t> sent(plain.begin(), plain.begin() + 16);
    const std::vector<uint8_t> cipher = EncryptEcb(key.data(), tail);
    sent.insert(sent.end(), cipher.begin(), cipher.end());

    std::vector<uint8_t> badPadding = sent;
    // Changing one byte of ciphertext scrambles its whole block of 16 when decrypted, and the
    // padding sits in this last block.
    badPadding.back() ^= 0x55;
    std::vector<uint8_t> oddLength = sent;
    // Leaves 31 bytes after the head, which is not a multiple of the 16-byte block.
    oddLength.pop_back();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> download;
        bool ok;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"head and padded ciphertext", sent, true, plain},
        {"shorter than the head", Bytes("0123456789"), false, {}},
        {"wrong padding", badPadding, false, {}},
        {"not whole blocks", oddLength, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestLink link;
        link.SetBase64Text(Base64(c.download));
        int32_t result = 0, length = 0;
        std::string comment;
        const uint8_t* data = nullptr;
        // Holds for the bad rows too: their base64 is in order, and only the decryption is meant
        // to fail.
        ASSERT_TRUE(link.ReadBinary(comment, result, data, length));
        // A copy, because data points into the buffer that the next call decrypts in place.
        const std::vector<uint8_t> before(data, data + length);
        const int32_t capacity = link.BufferCapacity();
        // The length is both input and output: in the good row it goes in as 48 and comes back as
        // 46. After a failure it must be unchanged, or the comparison of before and after would
        // see different sizes.
        EXPECT_EQ(link.DecryptBinary(length, key.data()), c.ok);
        const std::vector<uint8_t> after(link.DownloadBuffer(), link.DownloadBuffer() + length);
        if (c.ok)
        {
            EXPECT_EQ(after, c.expected);
            // Success also sets the capacity to the decrypted length: 48 bytes came as 64
            // characters, so it falls from 64 to 46, and the closing zero moves to index 46.
            EXPECT_EQ(link.BufferCapacity(), length);
            EXPECT_EQ(link.DownloadBuffer()[length], 0);
        }
        else
        {
            EXPECT_EQ(after, before) << "a failed decryption leaves the download as it was";
            EXPECT_EQ(link.BufferCapacity(), capacity);
        }
    }
}
