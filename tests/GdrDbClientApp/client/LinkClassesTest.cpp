/*
 * Exercises the client library's Link, Link2, Link5 and RSS classes end to end: the library is
 * registered once per process, objects are created through the class registry, and the Link
 * classes talk to a fake database server owned by the test. The objects are stateful, so tests
 * follow one order: Initialize stores provider and product id, a sign-in stores address and
 * session id, and later calls build on both. Tests compare the HRESULT, result code, comment text
 * and often the exact request bytes the fake recorded. Two fixtures split the work by protocol
 * version.
 */
#include "GdrDbClientApp/client/LinkClasses.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "GdrDbClientApp/client/ClientSettings.h"
#include "GdrDbClientApp/client/FeedClasses.h"
#include "platform/com/Com.h"
#include "tests/GdrDbClientApp/client/ClientTestSupport.h"
#include "tests/fakes/onlinedb/OnlineDbServer.h"
#include "tests/support/TempDir.h"

// POSIX has programs declare environ themselves. RunRegsvr passes it on so that the registration
// tool runs with the same environment as this process.
extern char** environ;

using namespace platform::com;
using clienttest::RecordingSink;
using fakes::DbRequest;

namespace
{

// Provider id 7 and product id 7406 reappear in the expected messages as <provider>7</provider>
// and <productid>7406</productid>. Changing either here means changing SIGNIN_REQUEST and the
// literals in the registration and sign-in tests as well.
const std::string INIT_DOC =
    R"(<?xml version="1.0"?><init><provider id="7">Telv</provider>)"
    R"(<productid>7406</productid><userid>player@example.test</userid><signature/></init>)";
// Must stay in step with SIGNIN_REQUEST, which is what this document turns into. The application
// element is not carried over, while the ClientPC versions, appVersion and the console block are.
const std::string SIGNIN_DOC =
    R"(<?xml version="1.0"?><signin><user>player@example.test</user><pass>secret</pass>)"
    R"(<productid>7406</productid><application>Wii Galdric Media Centre</application><appVersion>1.0.9.1</appVersion>)"
    R"(<ClientPCMajorVersion>6</ClientPCMajorVersion><ClientPCMinorVersion>1</ClientPCMinorVersion><console>)"
    R"(<Type>Wii</Type><Name></Name><BIOS></BIOS><BuildNo>0</BuildNo><CountryCode>UK</CountryCode>)"
    R"(<CountryName>United Kingdom</CountryName><Region></Region><DateOnCD></DateOnCD><DVDVersion></DVDVersion>)"
    R"(</console></signin>)";
// The exact bytes expected from Link5 for INIT_DOC plus SIGNIN_DOC. The provider comes from the
// stored initialisation, componentVersion is added by the library, empty console elements such as
// <Name></Name> come out as <Name/>, and the session id is 0 because the object has not signed in
// yet. Element order and the space before ?> count too, since the comparison is on the whole
// string.
const std::string SIGNIN_REQUEST =
    R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="2" version="2"><sessionid>0</sessionid><login>)"
    R"(<user>player@example.test</user><pass>secret</pass><provider>7</provider><productid>7406</productid>)"
    R"(<ClientPCMajorVersion>6</ClientPCMajorVersion><ClientPCMinorVersion>1</ClientPCMinorVersion>)"
    R"(<componentVersion>2.2</componentVersion><appVersion>1.0.9.1</appVersion><console><Type>Wii</Type><Name/>)"
    R"(<BIOS/><BuildNo>0</BuildNo><CountryCode>UK</CountryCode><CountryName>United Kingdom</CountryName>)"
    R"(<Region/><DateOnCD/><DVDVersion/></console></login></msg>)";
// The XML declaration must not travel with the document: in the request only the search element
// appears, nested inside sync. The title "Kart" with match="contains" is what finds the save named
// "Super Kart".
const std::string SEARCH_DOC = R"(<?xml version="1.0"?><search caseSensitive="false" match="contains">)"
                               R"(<platform>Wii</platform><region>UK</region><language>gb_EN</language>)"
                               R"(<save><title>Kart</title></save></search>)";
// The first mdname element decides where the library inserts the binary, so
// SaveSubmissionsRoundTrip computes its expected request from the position of that element. The
// title "Super Kart" and the file name cup1.qdw are searched for again after the upload.
const std::string SUBMIT_DOC =
    R"(<?xml version="1.0"?><submit><user>Nick</user><game><region>UK</region>)"
    R"(<platform>Wii</platform><title>Super Kart</title><saves><save>)"
    R"(<name lang="gb_EN">Cup 1</name><description lang="gb_EN">All gold</description>)"
    R"(<file><mdname>cup1.qdw</mdname></file></save></saves></game></submit>)";

// Runs the registration tool as a child process and waits for it, collecting stdout and stderr
// together in output. Returns the tool's exit code, or -1 if it could not be started or did not
// exit normally. When the start fails, output is left as it was.
int RunRegsvr(const std::vector<std::string>& arguments, std::string& output)
{
    testsupport::TempDir dir;
    const std::string outPath = (dir / "regsvr.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Spawn file actions run in the order they are added. Descriptor 1 must point at the file
    // before it is duplicated onto 2, otherwise stderr would keep going to the parent's stderr and
    // be absent from the text shown on failure.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), REGSVR_PATH);
    // argv holds raw pointers into the strings of args, so args must be complete before this loop
    // and must not change or go away until posix_spawn returns. The closing null pointer is how
    // the child finds the end of the list.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Waiting comes before the file is read: only after the child has ended is its output
    // complete. The temporary directory object must still be alive at that point, which is why it
    // is declared at the top of the function.
    waitpid(pid, &status, 0);
    output = testsupport::ReadFile(outPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard fixes the output of mt19937 for a given seed, so the same n and seed give the same
// bytes on each call. DownloadsAndTheirFailures relies on that by generating its expected data a
// second time instead of keeping a copy. Only the low 8 bits of each generated number are used.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

// An independent encoder for the expected texts, so that the library's own encoding is not checked
// against itself. It takes three bytes at a time and emits four characters, padding with = when
// the last group is short. Empty input gives an empty string.
std::string Base64(const std::vector<uint8_t>& data)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3)
    {
        // The three bytes fill a 24-bit number from the top, which is then cut into four 6-bit
        // indexes. For {1, 2, 3} that is 0x010203, with indexes 0, 16, 8 and 3, giving "AQID". A
        // lone {1} gives 0x010000 and so "AQ==", and {1, 2} gives "AQI=".
        uint32_t v = uint32_t{data[i]} << 16;
        if (i + 1 < data.size())
            v |= uint32_t{data[i + 1]} << 8;
        if (i + 2 < data.size())
            v |= data[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += i + 1 < data.size() ? ALPHABET[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? ALPHABET[v & 63] : '=';
    }
    return out;
}

// Wraps inner in a success envelope of type 11. It also serves as a reply to searches, whose
// requests are type 10: the chunked case in RepliesAndTheirResults expects success, so the reply's
// type need not equal the request's.
std::string ProtocolReply(const std::string& inner)
{
    return R"(<?xml version="1.0"?><msg typeid="11" version="2">)" + inner + "</msg>";
}

// Holds the results of one call, preset to values that the calls under test are not expected to
// produce. After a call, 12345 and "caller's" still in place mean that the library did not write
// to the out-parameters. Tests assign a fresh Outcome between calls so that an earlier result
// cannot pass for a new one.
struct Outcome
{
    HRESULT hr = E_NOTIMPL;
    int32_t code = 12345;
    std::string comment = "caller's";
};

// Each test process registers the library once, as an installer would, into its own class registry.
void RegisterLibrary()
{
    // The flag is shared by both fixtures, so the tool runs at most once however many tests this
    // process executes. A failed ASSERT only leaves the lambda by a normal return, which still
    // counts as done, so registration is not attempted again and the following tests fail when
    // they create objects.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       std::string output;
                       ASSERT_EQ(RunRegsvr({"-s", GDRDB_LIBRARY_PATH}, output), 0) << output;
                   });
}

// Fixture for Link2 and Link5, which speak version 2 of the protocol. Each test gets a fresh fake
// server with one known account, so exchanges, submissions and session numbering start anew.
class LinkClasses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterLibrary();
        m_server.AddAccount("player@example.test", "secret");
        m_url = m_server.Url();
    }
    // Applies to all tests of the fixture: besides what a test compares itself, the fake must not
    // have recorded a complaint about the shape of a request.
    void TearDown() override { EXPECT_EQ(m_server.ShapeErrors(), std::vector<std::string>()); }

    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. On failure the caller receives a null pointer and has to check it
    // before use, as the tests do with ASSERT_TRUE(link).
    template <class I> ComPtr<I> Create(const CLSID& clsid)
    {
        ComPtr<I> link;
        EXPECT_EQ(CreateInstance(clsid, link), S_OK);
        return link;
    }

    // A Link5 (or Link2) as the panel holds it: initialised, time-outs set, signed in.
    template <class I = ILink5> ComPtr<I> SignedIn(const CLSID& clsid = CLSID_Link5)
    {
        ComPtr<I> link = Create<I>(clsid);
        // A failed creation has already been reported by Create. Returning the null pointer here
        // avoids dereferencing it and leaves it to the caller's ASSERT_TRUE to end the test.
        if (!link)
            return link;
        Outcome o;
        EXPECT_EQ(link->Initialize(&INIT_DOC, &o.code, &o.comment), S_OK);
        // Without short time-outs of its own, a test inherits these 30s;
        // TimeoutsHoldForLaterOperations depends on that value when it proves that a later setting
        // replaces it.
        EXPECT_EQ(link->SetTimeouts(30, 30, 30), S_OK);
        EXPECT_EQ(link->SigninUser(&SIGNIN_DOC, &m_url, &o.code, &o.comment), S_OK) << o.comment;
        return link;
    }

    // Returns the body of the latest exchange the fake recorded, or an empty string when there was
    // none. A call that sends nothing leaves the previous request in place, so tests for refused
    // calls compare RequestCount before and after instead.
    std::string LastRequest() const
    {
        const std::vector<fakes::DbExchange> seen = m_server.Exchanges();
        return seen.empty() ? std::string() : seen.back().body;
    }
    size_t RequestCount() const { return m_server.Exchanges().size(); }

    // Owns the accounts, saves, sessions and recorded traffic of one test. Its ReplyNext, FailNext
    // and ShapeNext script the answer to the next request of a given kind, which is how the tables
    // below produce error replies without changing the server.
    fakes::OnlineDbServer m_server;
    std::string m_url;
};

} // namespace

// Checks what the registration wrote and then that it works: each class has to come up by its
// versioned name, by its version-independent name and by its class id. The record must name
// exactly the library path given to the registration tool, so a leftover registration of another
// copy would not pass.
TEST_F(LinkClasses, RegisteredClassesAreCreatedByIdAndProgId)
{
    struct Case
    {
        const char* name;
        CLSID clsid;
        const char* progId;
        const char* viProgId;
        const char* text;
    };
    const Case classes[] = {
        {"Link5", CLSID_Link5, "GdrDbClientApp.Link5.1", "GdrDbClientApp.Link5", "Link5 Class"},
        {"Link2", CLSID_Link2, "GdrDbClientApp.Link2.1", "GdrDbClientApp.Link2", "Link2 Class"},
    };
    for (const Case& c : classes)
    {
        SCOPED_TRACE(c.name);
        const std::optional<ClassRecord> record = FindRegisteredClass(c.clsid);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->name, c.text);
        EXPECT_EQ(record->progId, c.progId);
        EXPECT_EQ(record->versionIndependentProgId, c.viProgId);
        EXPECT_EQ(record->threadingModel, "Apartment");
        EXPECT_EQ(record->inprocServer, GDRDB_LIBRARY_PATH);

        for (const char* progId : {c.progId, c.viProgId})
        {
            SCOPED_TRACE(progId);
            ComPtr<ILink4> byProgId;
            EXPECT_EQ(CreateInstance(progId, byProgId), S_OK);
            EXPECT_TRUE(byProgId);
        }
        ComPtr<ILink4> byId;
        EXPECT_EQ(CreateInstance(c.clsid, byId), S_OK);
        EXPECT_TRUE(byId);
    }
}

// Covers the RSS class, the one class here that does not talk to the database server. A fresh
// object must report no new data and a zero result.
TEST_F(LinkClasses, FeedPollerIsRegisteredAndCreated)
{
    const std::optional<ClassRecord> record = FindRegisteredClass(CLSID_RSS);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "RSS Class");
    EXPECT_EQ(record->progId, "GdrDbClientApp.RSS.1");
    EXPECT_EQ(record->versionIndependentProgId, "GdrDbClientApp.RSS");
    EXPECT_EQ(record->inprocServer, GDRDB_LIBRARY_PATH);
    for (const char* progId : {"GdrDbClientApp.RSS.1", "GdrDbClientApp.RSS"})
    {
        SCOPED_TRACE(progId);
        ComPtr<IRSS> rss;
        ASSERT_EQ(CreateInstance(progId, rss), S_OK);
        // Preset to -1 so that the zeros expected below can only come from Status writing them.
        int32_t newData = -1, result = -1;
        EXPECT_EQ(rss->Status(&newData, &result), S_OK);
        EXPECT_EQ(newData, 0);
        EXPECT_EQ(result, 0);
    }
    ComPtr<IRSS> byId;
    EXPECT_EQ(CreateInstance(CLSID_RSS, byId), S_OK);
    EXPECT_TRUE(byId);
}

// Fixes which interfaces each class answers to and, separately, for which of them it claims rich
// error information. The two need not agree: Link2 hands out ILink4 but answers S_FALSE for it in
// InterfaceSupportsErrorInfo, and a refused interface such as ILink5 on Link2 gets S_FALSE too.
TEST_F(LinkClasses, InterfacesAndErrorInfo)
{
    struct Case
    {
        const char* name;
        CLSID clsid;
        IID iid;
        // Result expected from QueryInterface. The next field is the answer expected from
        // InterfaceSupportsErrorInfo for the same id, asked even when the query itself is refused.
        HRESULT query;
        HRESULT errorInfo;
    };
    const Case cases[] = {
        {"Link5 ILink2", CLSID_Link5, ILink2::Iid, S_OK, S_OK},
        {"Link5 ILink4", CLSID_Link5, ILink4::Iid, S_OK, S_OK},
        {"Link5 ILink5", CLSID_Link5, ILink5::Iid, S_OK, S_OK},
        {"Link5 IUnknown", CLSID_Link5, IUnknown::Iid, S_OK, S_FALSE},
        {"Link2 ILink2", CLSID_Link2, ILink2::Iid, S_OK, S_OK},
        {"Link2 ILink4", CLSID_Link2, ILink4::Iid, S_OK, S_FALSE},
        {"Link2 refuses ILink5", CLSID_Link2, ILink5::Iid, E_NOINTERFACE, S_FALSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ILink2> link = Create<ILink2>(c.clsid);
        ASSERT_TRUE(link);
        void* found = nullptr;
        EXPECT_EQ(link->QueryInterface(c.iid, &found), c.query);
        if (found)
        {
            // The numbered interfaces must all lead to the same address as the ILink2 pointer.
            // IUnknown is left out of the comparison because COM only promises that repeated
            // queries for IUnknown agree with each other, not that they equal some other interface
            // pointer.
            if (c.iid != IUnknown::Iid)
            {
                EXPECT_EQ(found, static_cast<void*>(link.Get()))
                    << "one interface pointer for the whole chain";
            }
            // A successful QueryInterface adds a reference that belongs to the caller. Since found
            // is a raw pointer, it has to be released by hand or the object would outlive the
            // test.
            static_cast<IUnknown*>(found)->Release();
        }
        ComPtr<ISupportErrorInfo> errorInfo;
        ASSERT_EQ(link.As(errorInfo), S_OK);
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(c.iid), c.errorInfo);
    }
}

// Walks through documents that Initialize accepts or refuses. Values are stored per object: after
// INIT_DOC, a document with only a productid still succeeds because the earlier provider and id
// are kept. Link5 and Link2 refuse with the same code, -1, but with different texts.
TEST_F(LinkClasses, InitializeNeedsProviderNameAndId)
{
    struct Case
    {
        const char* name;
        CLSID clsid;
        std::vector<std::string> documents; // given in order to one object; the last one is judged
        HRESULT hr;
        int32_t code;
        std::string comment;
    };
    const Case cases[] = {
        {"provider without id",
         CLSID_Link5,
         {"<init><provider>Telv</provider></init>"},
         E_FAIL,
         -1,
         "Invalid Parameters"},
        {"then both",
         CLSID_Link5,
         {"<init><provider>Telv</provider></init>", INIT_DOC},
         S_OK,
         0,
         "Initialize Success"},
        {"an empty id",
         CLSID_Link5,
         {R"(<init><provider id="">Telv</provider></init>)"},
         E_FAIL,
         -1,
         "Invalid Parameters"},
        {"missing nodes keep stored values",
         CLSID_Link5,
         {INIT_DOC, "<init><productid>1</productid></init>"},
         S_OK,
         0,
         "Initialize Success"},
        {"not XML", CLSID_Link5, {"<init"}, E_FAIL, -1, "Invalid Parameters"},
        {"Link2's failure text", CLSID_Link2, {"<init/>"}, E_FAIL, -1, "Initialize Failure"},
        {"Link2 success", CLSID_Link2, {INIT_DOC}, S_OK, 0, "Initialize Success"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ILink2> link = Create<ILink2>(c.clsid);
        ASSERT_TRUE(link);
        Outcome o;
        // All documents of a case go to the same object, and each call overwrites o. A case with
        // two documents therefore shows how the second result depends on what the first left
        // behind, while only the last result is compared.
        for (const std::string& document : c.documents)
            o.hr = link->Initialize(&document, &o.code, &o.comment);
        EXPECT_EQ(o.hr, c.hr);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
    }
    EXPECT_EQ(RequestCount(), 0u) << "no message";
}

// Follows the session id through its life: 0 in the first sign-in message, session-1 in the
// messages after it, and an empty element once the object has signed out. The second sign-out is
// still sent, and Link5 returns S_OK for it although the result code holds the server's refusal.
TEST_F(LinkClasses, SignInAndSignOut)
{
    ComPtr<ILink5> link = Create<ILink5>(CLSID_Link5);
    ASSERT_TRUE(link);
    Outcome o;
    ASSERT_EQ(link->Initialize(&INIT_DOC, &o.code, &o.comment), S_OK);
    EXPECT_EQ(link->SetTimeouts(30, 30, 30), S_OK);

    o = {};
    EXPECT_EQ(link->SigninUser(&SIGNIN_DOC, &m_url, &o.code, &o.comment), S_OK);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.comment, "Signin Success");
    EXPECT_EQ(LastRequest(), SIGNIN_REQUEST);
    EXPECT_TRUE(m_server.IsSessionOpen("session-1"));
    const std::vector<fakes::RecordedRequest> http = m_server.HttpRequests();
    // A single HTTP request means that the sign-in needs no extra round trip before its message.
    // The User-Agent names the class, and Link2Differences checks the Link2 counterpart.
    ASSERT_EQ(http.size(), 1u);
    EXPECT_EQ(http[0].Header("User-Agent").value_or(""), "GaldricDbClientApp.Link5");

    // Every later message carries the session id.
    std::string content;
    o = {};
    EXPECT_EQ(link->SynchronizeDbContent(&SEARCH_DOC, &o.code, &o.comment, &content), S_OK);
    EXPECT_NE(LastRequest().find("<sessionid>session-1</sessionid>"), std::string::npos);

    o = {};
    EXPECT_EQ(link->SignoutUser(&o.code, &o.comment), S_OK);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.comment, "Signout Success");
    EXPECT_EQ(LastRequest(), R"(<?xml version="1.0" encoding="utf-8"?><msg typeid="4" version="2">)"
                             R"(<sessionid>session-1</sessionid><logout/></msg>)");
    EXPECT_FALSE(m_server.IsSessionOpen("session-1"));

    // After sign-out the session id is empty; the server judges it.
    o = {};
    EXPECT_EQ(link->SignoutUser(&o.code, &o.comment), S_OK) << "Link5 reports only through the code";
    EXPECT_EQ(o.code, fakes::OnlineDbServer::SESSION_FAILURE);
    EXPECT_EQ(o.comment, "Session not valid");
    EXPECT_EQ(LastRequest(), R"(<?xml version="1.0" encoding="utf-8"?><msg typeid="4" version="2">)"
                             R"(<sessionid></sessionid><logout/></msg>)");
}

// Compares sign-in messages for texts with markup characters and for documents that lack elements.
// A productid absent from the sign-in document is taken from the initialisation; if that has none
// either, Link5 sends an empty element while Link2 leaves it out. The appVersion element is sent
// empty when the document has none.
TEST_F(LinkClasses, SignInTexts)
{
    m_server.AddAccount("a&b<c>@example.test", "p&ss");
    const std::string escapedDoc =
        R"(<signin><user>a&amp;b&lt;c&gt;@example.test</user><pass>p&amp;ss</pass>)"
        R"(<appVersion>1.0.9.1</appVersion></signin>)";
    const std::string noProductId = "<signin><user>player@example.test</user><pass>secret</pass></signin>";
    const std::string prologue = R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="2" version="2">)"
                                 R"(<sessionid>0</sessionid><login>)";
    struct Case
    {
        const char* name;
        CLSID clsid;
        std::string initDoc;
        std::string signinDoc;
        std::string request;
    };
    const Case cases[] = {
        {"texts go out escaped", CLSID_Link5, INIT_DOC, escapedDoc,
         prologue + "<user>a&amp;b&lt;c&gt;@example.test</user><pass>p&amp;ss</pass><provider>7</provider>"
                    "<productid>7406</productid><componentVersion>2.2</componentVersion>"
                    "<appVersion>1.0.9.1</appVersion></login></msg>"},
        {"Link5 always sends a productid", CLSID_Link5, R"(<init><provider id="7">Telv</provider></init>)",
         noProductId,
         prologue + "<user>player@example.test</user><pass>secret</pass><provider>7</provider><productid/>"
                    "<componentVersion>2.2</componentVersion><appVersion></appVersion></login></msg>"},
        {"Link2 only when there is one", CLSID_Link2, R"(<init><provider id="7">Telv</provider></init>)",
         noProductId,
         prologue + "<user>player@example.test</user><pass>secret</pass><provider>7</provider>"
                    "<componentVersion>2.2</componentVersion><appVersion></appVersion></login></msg>"},
        {"Link2 with a stored one", CLSID_Link2, INIT_DOC, noProductId,
         prologue + "<user>player@example.test</user><pass>secret</pass><provider>7</provider>"
                    "<productid>7406</productid><componentVersion>2.2</componentVersion>"
                    "<appVersion></appVersion></login></msg>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ILink2> link = Create<ILink2>(c.clsid);
        ASSERT_TRUE(link);
        Outcome o;
        ASSERT_EQ(link->Initialize(&c.initDoc, &o.code, &o.comment), S_OK);
        EXPECT_EQ(link->SigninUser(&c.signinDoc, &m_url, &o.code, &o.comment), S_OK) << o.comment;
        // Empty elements may be written in either form.
        std::string expected = c.request;
        std::string sent = LastRequest();
        // Both strings are brought to the short form, so <productid></productid> and <productid/>
        // compare equal. The inner loop ends because each replacement removes one occurrence of
        // the long form and the short form cannot produce a new one.
        for (const char* element : {"appVersion", "productid"})
        {
            const std::string full = std::string("<") + element + "></" + element + ">";
            const std::string shortForm = std::string("<") + element + "/>";
            for (std::string* text : {&expected, &sent})
                for (size_t at; (at = text->find(full)) != std::string::npos;)
                    text->replace(at, full.size(), shortForm);
        }
        EXPECT_EQ(sent, expected);
    }
}

// Pairs each sign-in result with the state it leaves behind. A refused sign-in or a success reply
// without a session id must leave the object not signed in, and the follow-up search makes that
// visible because the session id itself cannot be read from outside.
TEST_F(LinkClasses, SignInOutcomes)
{
    struct Case
    {
        const char* name;
        // Runs just before the sign-in and prepares the fake's answer to it. The scripted answer
        // is used up by that one request, so the search that follows meets the server's normal
        // behaviour.
        std::function<void(fakes::OnlineDbServer&)> script;
        std::string url; // empty: the fake's
        HRESULT hr;
        int32_t code;
        std::string comment;
        bool signedIn;
    };
    const Case cases[] = {
        {"accepted", [](fakes::OnlineDbServer&) {}, "", S_OK, 0, "Signin Success", true},
        {"wrong password",
         [](fakes::OnlineDbServer& s)
         { s.FailNext(DbRequest::SignIn, 1002, "Invalid user name or password"); },
         "", E_FAIL, 1002, "Invalid user name or password", false},
        {"success reply without a session id",
         [](fakes::OnlineDbServer& s) {
             s.ReplyNext(DbRequest::SignIn, fakes::Reply{200, {}, R"(<msg typeid="2" version="2"/>)"});
         },
         "", E_FAIL, -6, "Unrecognised XML Format", false},
        {"server out of reach", [](fakes::OnlineDbServer&) {}, "http://127.0.0.1:1/galdric/galdricserv.asp ",
         E_FAIL, -2, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.script(m_server);
        ComPtr<ILink5> link = Create<ILink5>(CLSID_Link5);
        ASSERT_TRUE(link);
        Outcome o;
        ASSERT_EQ(link->Initialize(&INIT_DOC, &o.code, &o.comment), S_OK);
        const std::string url = c.url.empty() ? m_url : c.url;
        // Initialize has just filled o with its own success values. Resetting it makes sure that
        // the code and comment compared below were written by SigninUser.
        o = {};
        EXPECT_EQ(link->SigninUser(&SIGNIN_DOC, &url, &o.code, &o.comment), c.hr);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);

        // A null address keeps the last one; the next message shows which session id the object holds.
        o = {};
        std::string content;
        link->SynchronizeDbContent(&SEARCH_DOC, &o.code, &o.comment, &content);
        if (c.url.empty())
        {
            // An object that never signed in still sends the initial id 0, which the fake answers
            // with SESSION_FAILURE. In the accepted case the request carries a real id and the
            // search returns code 0. With the unreachable address nothing arrives at the fake, so
            // only the repeated -2 can be checked.
            const bool carriesZero = LastRequest().find("<sessionid>0</sessionid>") != std::string::npos;
            EXPECT_EQ(carriesZero, !c.signedIn);
            EXPECT_EQ(o.code, c.signedIn ? 0 : fakes::OnlineDbServer::SESSION_FAILURE);
        }
        else
        {
            EXPECT_EQ(o.code, -2);
        }
    }
}

// RegisterUser takes its document as in and out: the product id, provider and component version
// are added to it, and the caller gets the extended text back. The test also follows a product id
// from a registration document into the object's state and from there into the next sign-in
// message.
TEST_F(LinkClasses, RegistrationAddsToTheCallersDocument)
{
    ComPtr<ILink5> link = Create<ILink5>(CLSID_Link5);
    ASSERT_TRUE(link);
    Outcome o;
    ASSERT_EQ(link->Initialize(&INIT_DOC, &o.code, &o.comment), S_OK);

    // Not const, because the call writes the extended document back into it. The session id sent
    // with a registration is 0 here, since the object has not signed in.
    std::string document =
        R"(<?xml version="1.0"?><registration><user>new@example.test</user><pass>pw</pass></registration>)";
    std::string response;
    o = {};
    EXPECT_EQ(link->RegisterUser(&document, &m_url, &o.code, &o.comment, &response), S_OK);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.comment, "Register Success");
    const std::string registration = "<registration><user>new@example.test</user><pass>pw</pass>"
                                     "<productid>7406</productid><provider>7</provider>"
                                     "<componentVersion>2.2</componentVersion></registration>";
    EXPECT_EQ(LastRequest(), R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="3" version="2">)"
                             R"(<sessionid>0</sessionid>)" +
                                 registration + "</msg>");
    EXPECT_NE(document.find(registration), std::string::npos) << document;
    EXPECT_EQ(response, "<return><userid>1</userid></return>");
    EXPECT_EQ(m_server.Registrations(), std::vector<std::string>{registration});

    // The new account signs in; a productid of the registration document becomes the object's.
    std::string withProductId = R"(<registration><user>other@example.test</user><pass>pw2</pass>)"
                                R"(<productid>7600</productid></registration>)";
    o = {};
    EXPECT_EQ(link->RegisterUser(&withProductId, &m_url, &o.code, &o.comment, &response), S_OK);
    EXPECT_NE(LastRequest().find("<productid>7600</productid><provider>7</provider>"), std::string::npos);
    // Has no productid, so the 7600 expected in the next request can only be the one stored by the
    // registration before it, which replaced the 7406 of INIT_DOC. The null address reuses the one
    // given to RegisterUser.
    const std::string signin = "<signin><user>other@example.test</user><pass>pw2</pass></signin>";
    o = {};
    EXPECT_EQ(link->SigninUser(&signin, nullptr, &o.code, &o.comment), S_OK) << o.comment;
    EXPECT_NE(LastRequest().find("<productid>7600</productid>"), std::string::npos);

    struct Case
    {
        const char* name;
        std::function<void(fakes::OnlineDbServer&)> script;
        std::string document;
        int32_t code;
        std::string comment;
        // The response text expected afterwards. It starts as "untouched", so that value means the
        // library did not write to it. A return element is handed out even when the reply is an
        // error; the other failures leave the caller's string alone.
        std::string response;
        bool sent;
    };
    const Case cases[] = {
        {"error reply with a return element",
         [](fakes::OnlineDbServer& s)
         {
             s.ReplyNext(DbRequest::Register,
                         fakes::Reply{200,
                                      {},
                                      R"(<msg typeid="1"><code>1010</code><description>Taken</description>)"
                                      R"(<return><reason>exists</reason></return></msg>)"});
         },
         "<registration/>", 1010, "Taken", "<return><reason>exists</reason></return>", true},
        {"error reply without one",
         [](fakes::OnlineDbServer& s) { s.FailNext(DbRequest::Register, 1010, "Taken"); }, "<registration/>",
         1010, "Taken", "untouched", true},
        {"no registration element", [](fakes::OnlineDbServer&) {}, "<account/>", -1,
         "Exception in RegisterUser", "untouched", false},
        {"not XML", [](fakes::OnlineDbServer&) {}, "<registration", -1, "Exception in RegisterUser",
         "untouched", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.script(m_server);
        const size_t before = RequestCount();
        std::string doc = c.document, out = "untouched";
        o = {};
        EXPECT_EQ(link->RegisterUser(&doc, &m_url, &o.code, &o.comment, &out), E_FAIL);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
        EXPECT_EQ(out, c.response);
        EXPECT_EQ(RequestCount() - before, c.sent ? 1u : 0u);
    }
}

// Checks the two request kinds that embed the caller's document, search and cheats. Each wraps the
// root element without its XML declaration, and each hands back the response element of the reply
// as text. Afterwards come documents that must be refused before sending and replies that lack the
// response element.
TEST_F(LinkClasses, SearchAndCheatRequests)
{
    m_server.AddSave({17, "Super Kart", "Cup 1", "All gold", "2008-03-01T10:00:00", "cup1.qdw", {1, 2, 3}});
    m_server.SetCheatsResponse(
        R"(<response><cheats><game><cheats><cheat id="12"><codes>)"
        R"(<code>0020A0B0 00000001</code></codes></cheat></cheats></game></cheats></response>)");
    ComPtr<ILink5> link = SignedIn();
    ASSERT_TRUE(link);

    Outcome o;
    std::string content;
    EXPECT_EQ(link->SynchronizeDbContent(&SEARCH_DOC, &o.code, &o.comment, &content), S_OK);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.comment, "Synchronize Success");
    EXPECT_EQ(LastRequest(),
              R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="10"><sessionid>session-1)"
              R"(</sessionid><sync><search caseSensitive="false" match="contains"><platform>Wii)"
              R"(</platform><region>UK</region><language>gb_EN</language><save><title>Kart</title>)"
              R"(</save></search></sync></msg>)");
    EXPECT_EQ(content, R"(<response><game><title>Super Kart</title><saves><save id="17"><name>Cup 1</name>)"
                       R"(<description>All gold</description><date>2008-03-01T10:00:00</date><file>)"
                       R"(<mdname>cup1.qdw</mdname></file></save></saves></game></response>)");

    // The declaration in front must be dropped when the cheats element is placed inside request,
    // as the expected message below shows. A nested declaration would make the message malformed
    // XML.
    const std::string cheatIds = R"(<?xml version="1.0"?><cheats><cheat id="12"/></cheats>)";
    std::string cheats;
    o = {};
    EXPECT_EQ(link->GetCheats(&cheatIds, &o.code, &o.comment, &cheats), S_OK);
    EXPECT_EQ(o.comment, "GetCheats Success");
    EXPECT_EQ(LastRequest(),
              R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="11" version="2"><sessionid>)"
              R"(session-1</sessionid><request><cheats><cheat id="12"/></cheats></request></msg>)");
    EXPECT_NE(cheats.find("<code>0020A0B0 00000001</code>"), std::string::npos);

    // Documents the request cannot be made of.
    const std::string notXml = "<search", noRoot = "<?xml version=\"1.0\"?>";
    struct Case
    {
        const char* name;
        const std::string* document;
    };
    // A null document is handled like unusable XML here: code -10, an operation-specific text and
    // no request. That differs from a null out-parameter, where MissingOutParametersTouchNothing
    // expects the code and comment to stay untouched.
    const Case bad[] = {{"missing", nullptr}, {"not XML", &notXml}, {"no root element", &noRoot}};
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.name);
        const size_t before = RequestCount();
        std::string out = "untouched";
        o = {};
        EXPECT_EQ(link->SynchronizeDbContent(c.document, &o.code, &o.comment, &out), E_FAIL);
        EXPECT_EQ(o.code, -10);
        EXPECT_EQ(o.comment, "Invalid pXmlSearch document");
        o = {};
        EXPECT_EQ(link->GetCheats(c.document, &o.code, &o.comment, &out), E_FAIL);
        EXPECT_EQ(o.code, -10);
        EXPECT_EQ(o.comment, "Invalid pXmlCheatsIds parameter");
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(RequestCount(), before);
    }

    // A success reply without a response element.
    m_server.ReplyNext(DbRequest::Search, fakes::Reply{200, {}, R"(<msg typeid="10"/>)"});
    m_server.ReplyNext(DbRequest::Cheats, fakes::Reply{200, {}, R"(<msg typeid="11"/>)"});
    std::string out = "untouched";
    // The earlier code must not linger: a reply that parses and has a message type but no response
    // element is reported as -6, and the caller's content string is not overwritten.
    o = {};
    EXPECT_EQ(link->SynchronizeDbContent(&SEARCH_DOC, &o.code, &o.comment, &out), E_FAIL);
    EXPECT_EQ(o.code, -6);
    EXPECT_EQ(o.comment, "Unrecognised XML Format");
    o = {};
    EXPECT_EQ(link->GetCheats(&cheatIds, &o.code, &o.comment, &out), E_FAIL);
    EXPECT_EQ(o.code, -6);
    EXPECT_EQ(o.comment, "Unrecognised XML Format");
    EXPECT_EQ(out, "untouched");
}

// Maps the ways a reply can go wrong to result codes, using the search call. Transport trouble
// gives -2, unparsable XML -5, a message without a type or an error without a code -6, and a
// server error passes its own code through. All cases share one signed-in object, so the final
// chunked case also shows that the failures before it did not spoil the session.
TEST_F(LinkClasses, RepliesAndTheirResults)
{
    ComPtr<ILink5> link = SignedIn();
    ASSERT_TRUE(link);
    struct Case
    {
        const char* name;
        std::function<void(fakes::OnlineDbServer&)> script;
        int32_t code;
        std::string comment;
    };
    // Builds a script that answers the next search with the given reply. The inner lambda captures
    // the reply by value because it is stored in the table and runs after this call has returned.
    auto raw = [](fakes::Reply reply)
    { return [reply](fakes::OnlineDbServer& s) { s.ReplyNext(DbRequest::Search, reply); }; };
    const Case cases[] = {
        {"error reply with a description",
         [](fakes::OnlineDbServer& s) { s.FailNext(DbRequest::Search, 2005, "Search too wide"); }, 2005,
         "Search too wide"},
        {"error reply without one keeps the operation's text",
         [](fakes::OnlineDbServer& s) { s.FailNext(DbRequest::Search, 2005, std::nullopt); }, 2005,
         "Synchronize Success"},
        {"status not 200", raw(fakes::Reply{500, {}, "oops"}), -2,
         "HTTP status code: 500, reason: Internal Server Error \r\n"},
        {"not XML", raw(fakes::Reply{200, {}, "<msg typeid=\"10\"><response>"}), -5,
         "Bad data format returned"},
        {"no message type", raw(fakes::Reply{200, {}, "<msg><response/></msg>"}), -6, "Unknown Message Type"},
        {"empty reply", raw(fakes::Reply{200, {}, ""}), -6, "Unknown Message Type"},
        {"error reply without a code", raw(fakes::Reply{200, {}, R"(<msg typeid="1"><error/></msg>)"}), -6,
         "Message Retcode Missing"},
        {"cut short",
         raw(fakes::Reply{200, {}, ProtocolReply("<response/>"), {}, fakes::BodyShape::CutShort, 0, 10}), -2,
         "HTTP status code: 200, reason: OK \r\n"},
        {"chunked",
         raw(fakes::Reply{200, {}, ProtocolReply("<response/>"), {}, fakes::BodyShape::Chunked, 7}), 0,
         "Synchronize Success"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.script(m_server);
        Outcome o;
        std::string content;
        // S_OK goes with code 0 and E_FAIL with any other code. The comment alone does not tell
        // success from failure: an error reply without a description leaves "Synchronize Success"
        // beside code 2005.
        EXPECT_EQ(link->SynchronizeDbContent(&SEARCH_DOC, &o.code, &o.comment, &content),
                  c.code == 0 ? S_OK : E_FAIL);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
    }
}

// Downloads a save large enough for several progress steps and checks the sink's calls one by one,
// then runs smaller downloads through server errors, missing or empty binaries and unusual
// transfer shapes. The last table entry repeats a plain download to show that the object still
// works after the failures.
TEST_F(LinkClasses, SaveDownloadsWithProgress)
{
    const std::vector<uint8_t> save = RandomBytes(120000, 7);
    m_server.AddSave({17, "Super Kart", "Cup 1", "", "", "cup1.qdw", save});
    m_server.AddSave({18, "Super Kart", "Cup 2", "", "", "cup2.qdw", {9, 8, 7}});
    ComPtr<ILink5> link = SignedIn();
    ASSERT_TRUE(link);

    RecordingSink sink;
    Outcome o;
    // Starts non-empty so that the comparison with save also proves that the old content is
    // replaced, not appended to.
    std::vector<uint8_t> bytes = {1};
    EXPECT_EQ(link->GetSave(&sink, 17, &o.code, &o.comment, &bytes), S_OK);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.comment, "GetSave Success");
    EXPECT_EQ(bytes, save);
    EXPECT_EQ(LastRequest(), R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11"><sessionid>session-1)"
                             R"(</sessionid><request><save>17</save></request></msg>)");
    ASSERT_GE(sink.calls.size(), 3u);
    const std::string begin = sink.calls.front();
    ASSERT_EQ(begin.rfind("Begin ", 0), 0u);
    // The total is taken from the first call, after the 6 characters of "Begin ", because it
    // covers more than the save itself. 120000 bytes alone become 160000 Base64 characters, and
    // the surrounding XML comes on top.
    const uint32_t total = static_cast<uint32_t>(std::stoul(begin.substr(6)));
    std::vector<std::string> expected = {begin};
    // A step is expected at each multiple of 51200 below the total, then one at the total, then
    // End. With a total of 160200, for example, that is 51200, 102400, 153600 and 160200. The
    // strict comparison keeps the total from being listed twice when it is itself a multiple of
    // 51200.
    for (uint32_t at = 51200; at < total; at += 51200)
        expected.push_back("Step " + std::to_string(at));
    expected.push_back("Step " + std::to_string(total));
    expected.push_back("End");
    EXPECT_EQ(sink.calls, expected);

    o = {};
    // The sink is optional: a null pointer downloads without progress calls. The table below
    // relies on that.
    EXPECT_EQ(link->GetSave(nullptr, 18, &o.code, &o.comment, &bytes), S_OK);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 8, 7}));

    struct Case
    {
        const char* name;
        std::function<void(fakes::OnlineDbServer&)> script;
        int32_t id;
        int32_t code;
        std::string comment;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"unknown save",
         [](fakes::OnlineDbServer&) {},
         -5,
         fakes::OnlineDbServer::NOT_FOUND,
         "Save not found",
         {}},
        {"no binary",
         [](fakes::OnlineDbServer& s) {
             s.ReplyNext(DbRequest::Save, fakes::Reply{200, {}, ProtocolReply("<response/>")});
         },
         17,
         -9,
         "No binary data returned",
         {}},
        {"an empty binary",
         [](fakes::OnlineDbServer& s) {
             s.ReplyNext(DbRequest::Save,
                         fakes::Reply{200, {}, ProtocolReply("<response><binary/></response>")});
         },
         17,
         -8,
         "Unable to decode binary data",
         {}},
        {"chunked reply",
         [](fakes::OnlineDbServer& s) { s.ShapeNext(DbRequest::Save, fakes::BodyShape::Chunked, 999); },
         18,
         0,
         "GetSave Success",
         {9, 8, 7}},
        {"truncated reply",
         [](fakes::OnlineDbServer& s) { s.ShapeNext(DbRequest::Save, fakes::BodyShape::CutShort, 60); },
         18,
         -2,
         "HTTP status code: 200, reason: OK \r\n",
         {}},
        {"usable after the failures", [](fakes::OnlineDbServer&) {}, 18, 0, "GetSave Success", {9, 8, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.script(m_server);
        o = {};
        // Two stray bytes stand in the buffer before each call. The failing cases expect an empty
        // vector, so the library has to clear the caller's buffer even when it has nothing to put
        // there.
        bytes = {1, 1};
        EXPECT_EQ(link->GetSave(nullptr, c.id, &o.code, &o.comment, &bytes), c.code == 0 ? S_OK : E_FAIL);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
        EXPECT_EQ(bytes, c.bytes);
    }
    // The unknown-save case is not the latest exchange any more, so the whole record is searched
    // for its request.
    const std::vector<fakes::DbExchange> seen = m_server.Exchanges();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [](const fakes::DbExchange& e)
                            { return e.body.find("<save>-5</save>") != std::string::npos; }))
        << "a negative id goes out in decimal";
}

// Covers GetRom with plain and encrypted lists and with matching, differing and unusable keys.
// When decryption fails, the call returns E_FAIL and code -12 but still fills the buffer with the
// bytes as received, unlike GetSave, whose failing cases expect it empty.
TEST_F(LinkClasses, ListDownloads)
{
    const std::vector<uint8_t> list = []
    {
        const std::string text = "WIIGAMELIST-0001<games><game id=\"RMCP\">Kart</game></games>";
        return std::vector<uint8_t>(text.begin(), text.end());
    }();
    // Differs from the default key, so a case can give server and client different keys. The
    // server side is set by SetRomKey on the fake, the client side by the settings scope.
    const std::array<uint8_t, 16> testKey = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAF};
    const std::array<uint8_t, 16>& defaultKey = client_settings::ROM_KEY_DEFAULT;
    m_server.AddRom({40, "wii_ids_uk", "2008-03-01T10:00:00", list, false});
    m_server.AddRom({41, "wii_ids_uk", "2008-03-01T10:00:00", list, true});
    m_server.AddRom({42, "short", "", {1, 2, 3, 4, 5}, true});
    ComPtr<ILink5> link = SignedIn();
    ASSERT_TRUE(link);

    struct Case
    {
        const char* name;
        int32_t id;
        // The key the fake encrypts under for this case. It matters for list 41, which is served
        // encrypted, and not for list 40, which is served plain.
        std::array<uint8_t, 16> serverKey;
        std::optional<std::vector<uint8_t>> clientKey; // the setting; none: the default
        int32_t code;
        std::string comment;
        std::vector<uint8_t> bytes;
    };
    const std::vector<uint8_t> testKeyBytes(testKey.begin(), testKey.end());
    const Case cases[] = {
        {"plain", 40, defaultKey, std::nullopt, 0, "GetROM Success", list},
        {"encrypted under the default key", 41, defaultKey, std::nullopt, 0, "GetROM Success", list},
        {"encrypted under the configured key", 41, testKey, testKeyBytes, 0, "GetROM Success", list},
        {"a key setting of the wrong length is not used", 41, defaultKey, std::vector<uint8_t>{1, 2, 3}, 0,
         "GetROM Success", list},
        {"the wrong key", 41, testKey, std::nullopt, -12, "Unable to decrypt binary data",
         fakes::OnlineDbServer::EncryptRom(list, testKey)},
        {"shorter than the kept head",
         42,
         defaultKey,
         std::nullopt,
         -12,
         "Unable to decrypt binary data",
         {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that a key set for one case is gone in the next. The
        // wrong-key case needs this: it expects the default key to be in use, and the test key
        // left over from an earlier case would decrypt the list and make it succeed.
        clienttest::SettingsScope settings;
        if (c.clientKey)
            settings.SetRomKey(*c.clientKey);
        m_server.SetRomKey(c.serverKey);
        Outcome o;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(link->GetRom(nullptr, c.id, &o.code, &o.comment, &bytes), c.code == 0 ? S_OK : E_FAIL);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
        EXPECT_EQ(bytes, c.bytes) << "a failed decryption hands out the bytes as they came";
        EXPECT_EQ(LastRequest(), R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11" version="2">)"
                                 R"(<sessionid>session-1</sessionid><request><rom>)" +
                                     std::to_string(c.id) + "</rom></request></msg>");
    }

    // Only "Yes" marks an encrypted list.
    const std::vector<uint8_t> sealed = fakes::OnlineDbServer::EncryptRom(list, defaultKey);
    m_server.ReplyNext(
        DbRequest::Rom,
        fakes::Reply{200,
                     {},
                     ProtocolReply("<response><rom id=\"41\"><encrypted>yes</encrypted><binary>" +
                                   Base64(sealed) + "</binary></rom></response>")});
    Outcome o;
    std::vector<uint8_t> bytes;
    // S_OK together with the sealed bytes shows that decryption was skipped. Had it been tried and
    // failed, the result would have been E_FAIL, as in the wrong-key case above.
    EXPECT_EQ(link->GetRom(nullptr, 41, &o.code, &o.comment, &bytes), S_OK);
    EXPECT_EQ(bytes, sealed);
}

// Sends a save and follows it around: through the request text, into the fake's record, and back
// out by id and by search. The 70001 bytes are two more than a multiple of three, so the Base64
// text ends in padding, and any slip in the last group would show.
TEST_F(LinkClasses, SaveSubmissionsRoundTrip)
{
    const std::vector<uint8_t> save = RandomBytes(70001, 11);
    ComPtr<ILink5> link = SignedIn();
    ASSERT_TRUE(link);
    RecordingSink sink;
    Outcome o;
    EXPECT_EQ(link->SubmitSave(&sink, &SUBMIT_DOC, save.data(), static_cast<int32_t>(save.size()), &o.code,
                               &o.comment),
              S_OK);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.comment, "Submit Save Success");
    // The declaration does not travel with the document, so the expected text starts at the root
    // element.
    const std::string root = SUBMIT_DOC.substr(SUBMIT_DOC.find("<submit>"));
    // The 9 is the length of "</mdname>", which puts the split just behind the closing tag. The
    // binary element is expected exactly there, with the rest of the document following it
    // unchanged.
    const size_t split = root.find("</mdname>") + 9;
    EXPECT_EQ(LastRequest(), R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13" version="2">)"
                             R"(<sessionid>session-1</sessionid>)" +
                                 root.substr(0, split) + "<binary>" + Base64(save) + "</binary>" +
                                 root.substr(split) + "</msg>");
    EXPECT_EQ(sink.calls.front().rfind("Begin ", 0), 0u) << "the sink sees the reply";
    EXPECT_EQ(sink.calls.back(), "End");

    const std::vector<fakes::DbSubmission> kept = m_server.Submissions();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].data, save);
    EXPECT_EQ(kept[0].saveId, fakes::OnlineDbServer::FIRST_SUBMITTED_ID);

    // The server serves it back, by id and in searches.
    std::vector<uint8_t> back;
    o = {};
    EXPECT_EQ(link->GetSave(nullptr, kept[0].saveId, &o.code, &o.comment, &back), S_OK);
    EXPECT_EQ(back, save);
    // Lower case on purpose against the stored title "Super Kart"; the search has to find it
    // without a caseSensitive attribute.
    const std::string search = "<search><save><title>super kart</title></save></search>";
    std::string content;
    o = {};
    EXPECT_EQ(link->SynchronizeDbContent(&search, &o.code, &o.comment, &content), S_OK);
    EXPECT_NE(content.find("<mdname>cup1.qdw</mdname>"), std::string::npos) << content;

    // The binary goes right after the first mdname, before what follows it.
    const std::string twoParts = "<submit><file><mdname>a.qdw</mdname><size>3</size></file>"
                                 "<file><mdname>b.qdw</mdname></file></submit>";
    const uint8_t three[] = {1, 2, 3};
    o = {};
    EXPECT_EQ(link->SubmitSave(nullptr, &twoParts, three, 3, &o.code, &o.comment), S_OK);
    EXPECT_EQ(LastRequest(),
              R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13" version="2">)"
              R"(<sessionid>session-1</sessionid><submit><file><mdname>a.qdw</mdname>)"
              R"(<binary>AQID</binary><size>3</size></file><file><mdname>b.qdw</mdname></file>)"
              R"(</submit></msg>)");
}

// Separates two kinds of refusal. A document without an mdname element, or one that is not XML, is
// reported through code and comment. A missing document, missing data or a length of zero or less
// returns E_FAIL and leaves both out-parameters as the caller had them. In either kind no request
// goes out.
TEST_F(LinkClasses, SubmissionsThatCannotBeSent)
{
    const uint8_t data[] = {1, 2, 3};
    const std::string noMdname = "<submit><file><name>a</name></file></submit>", notXml = "<submit";
    struct Case
    {
        const char* name;
        CLSID clsid;
        const std::string* document;
        const uint8_t* data;
        int32_t length;
        HRESULT hr;
        int32_t code; // 12345: untouched
        std::string comment;
    };
    const Case cases[] = {
        {"no mdname on Link5", CLSID_Link5, &noMdname, data, 3, E_FAIL, -6,
         "Invalid XML format (no mdname element)"},
        {"no mdname on Link2", CLSID_Link2, &noMdname, data, 3, E_FAIL, -11,
         "Invalid XML format (no mdname element)"},
        {"not XML", CLSID_Link5, &notXml, data, 3, E_FAIL, -6, "Invalid XML format (no mdname element)"},
        {"no bytes", CLSID_Link5, &SUBMIT_DOC, data, 0, E_FAIL, 12345, "caller's"},
        {"a negative length", CLSID_Link5, &SUBMIT_DOC, data, -3, E_FAIL, 12345, "caller's"},
        {"no data", CLSID_Link5, &SUBMIT_DOC, nullptr, 3, E_FAIL, 12345, "caller's"},
        {"no document", CLSID_Link5, nullptr, data, 3, E_FAIL, 12345, "caller's"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ILink4> link = SignedIn<ILink4>(c.clsid);
        // The sign-in itself sends a request, so the count is taken only after it. ILink4 is the
        // interface used here because both Link5 and Link2 provide it.
        ASSERT_TRUE(link);
        const size_t before = RequestCount();
        Outcome o;
        EXPECT_EQ(link->SubmitSave(nullptr, c.document, c.data, c.length, &o.code, &o.comment), c.hr);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
        EXPECT_EQ(RequestCount(), before) << "nothing is sent";
    }
}

// Cheat submissions use the same message type, 13, as saves, but the caller's root element is sent
// as it is, with no binary. Link5 and Link2 report success with different texts. Unusable XML
// fails with -1 before anything is sent.
TEST_F(LinkClasses, CheatSubmissions)
{
    const std::string cheats =
        R"(<?xml version="1.0"?><cheatsubmit><game><title>Kart</title></game></cheatsubmit>)";
    const std::string notXml = "<cheatsubmit";
    struct Case
    {
        const char* name;
        CLSID clsid;
        // A reference, so the table does not copy the documents; the strings above must outlive
        // it.
        const std::string& document;
        int32_t code;
        std::string comment;
        bool sent;
    };
    const Case cases[] = {
        {"Link5", CLSID_Link5, cheats, 0, "Submit Success", true},
        {"Link2", CLSID_Link2, cheats, 0, "Success", true},
        {"not XML", CLSID_Link5, notXml, -1, "Exception in SubmitCheats", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ILink4> link = SignedIn<ILink4>(c.clsid);
        ASSERT_TRUE(link);
        const size_t before = RequestCount();
        Outcome o;
        EXPECT_EQ(link->SubmitCheats(nullptr, &c.document, &o.code, &o.comment), c.code == 0 ? S_OK : E_FAIL);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
        EXPECT_EQ(RequestCount() - before, c.sent ? 1u : 0u);
        if (c.sent)
        {
            // Each case signs in its own object, so the session ids differ between them. The
            // expected text therefore takes the id from the recorded exchange rather than assuming
            // session-1.
            EXPECT_EQ(LastRequest(),
                      R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13" version="2">)"
                      "<sessionid>" +
                          m_server.Exchanges().back().sessionId +
                          "</sessionid><cheatsubmit><game><title>Kart</title></game></cheatsubmit></msg>");
        }
    }
    // Only the two cases marked as sent may have reached the fake; the document that is not XML
    // must not appear among them.
    ASSERT_EQ(m_server.Submissions().size(), 2u);
    EXPECT_EQ(m_server.Submissions()[0].saveId, 0) << "a cheat submission carries no save";
}

// Gathers the places where Link2 behaves unlike Link5: its success texts, its User-Agent and its
// results on sign-out. Code that replaces one class by the other has to allow for these, above all
// for Link5 returning S_OK from a sign-out that never reached the server.
TEST_F(LinkClasses, Link2Differences)
{
    struct Case
    {
        const char* name;
        CLSID clsid;
        std::string synchronize;
        std::string getCheats;
        // Expected return value when the server cannot be reached. Both classes set the code to
        // -2, so on Link5 a caller has to look at the code to notice the failure.
        HRESULT signoutUnreachable;
        // Expected return value when either the code or the comment pointer is null. Link5 answers
        // E_POINTER here although its other methods answer E_FAIL for missing pointers, as
        // MissingOutParametersTouchNothing shows.
        HRESULT signoutWithoutOut;
        std::string agent;
    };
    const Case cases[] = {
        {"Link5", CLSID_Link5, "Synchronize Success", "GetCheats Success", S_OK, E_POINTER,
         "GaldricDbClientApp.Link5"},
        {"Link2", CLSID_Link2, "Success", "Success", E_FAIL, E_FAIL, "GaldricDbClientApp.Link2"},
    };
    const std::string cheatIds = "<cheats/>";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ILink4> link = SignedIn<ILink4>(c.clsid);
        ASSERT_TRUE(link);
        EXPECT_EQ(m_server.HttpRequests().back().Header("User-Agent").value_or(""), c.agent);
        Outcome o;
        std::string out;
        EXPECT_EQ(link->SynchronizeDbContent(&SEARCH_DOC, &o.code, &o.comment, &out), S_OK);
        EXPECT_EQ(o.comment, c.synchronize);
        EXPECT_EQ(link->GetCheats(&cheatIds, &o.code, &o.comment, &out), S_OK);
        EXPECT_EQ(o.comment, c.getCheats);

        EXPECT_EQ(link->SignoutUser(nullptr, &o.comment), c.signoutWithoutOut);
        EXPECT_EQ(link->SignoutUser(&o.code, nullptr), c.signoutWithoutOut);

        // Out of reach: the session id is emptied all the same.
        const std::string unreachable = "http://127.0.0.1:1/x";
        const std::string signin = "<signin/>";
        // Made only to change the address the object holds, since SignoutUser takes none. It
        // cannot succeed, and its result is overwritten by the reset that follows.
        link->SigninUser(&signin, &unreachable, &o.code, &o.comment);
        o = {};
        EXPECT_EQ(link->SignoutUser(&o.code, &o.comment), c.signoutUnreachable);
        EXPECT_EQ(o.code, -2);
        EXPECT_EQ(o.comment, "");
        const std::string back = m_url;
        link->SigninUser(&signin, &back, &o.code, &o.comment);
        // A sign-in message carries the id the object holds at that moment. A new object sends 0,
        // so the empty element here proves that the failed sign-out cleared the id. The result of
        // this sign-in does not matter, only its request.
        EXPECT_NE(LastRequest().find("<sessionid></sessionid>"), std::string::npos);
    }
}

// One missing pointer per case, spread over the methods: the call must return E_FAIL, send nothing
// and leave the remaining out-parameters alone. SignoutUser is not in the table because Link5
// answers E_POINTER there, which Link2Differences covers.
TEST_F(LinkClasses, MissingOutParametersTouchNothing)
{
    ComPtr<ILink5> link = SignedIn();
    ASSERT_TRUE(link);
    const size_t before = RequestCount();
    int32_t code = 12345;
    std::string comment = "caller's", out, doc = "<registration/>";
    std::vector<uint8_t> bytes;
    const uint8_t data[] = {1};
    struct Case
    {
        const char* name;
        // The calls capture code and comment by reference, so all cases share the same two
        // variables. They are never reset, which means that a write by one case would also fail
        // the cases after it.
        std::function<HRESULT()> call;
    };
    const Case cases[] = {
        {"Initialize without document", [&] { return link->Initialize(nullptr, &code, &comment); }},
        {"Initialize without code", [&] { return link->Initialize(&INIT_DOC, nullptr, &comment); }},
        {"RegisterUser without address",
         [&] { return link->RegisterUser(&doc, nullptr, &code, &comment, &out); }},
        {"RegisterUser without response",
         [&] { return link->RegisterUser(&doc, &m_url, &code, &comment, nullptr); }},
        {"SigninUser without comment", [&] { return link->SigninUser(&SIGNIN_DOC, &m_url, &code, nullptr); }},
        {"SynchronizeDbContent without content",
         [&] { return link->SynchronizeDbContent(&SEARCH_DOC, &code, &comment, nullptr); }},
        {"GetCheats without code", [&] { return link->GetCheats(&SEARCH_DOC, nullptr, &comment, &out); }},
        {"GetSave without bytes", [&] { return link->GetSave(nullptr, 1, &code, &comment, nullptr); }},
        {"GetRom without comment", [&] { return link->GetRom(nullptr, 1, &code, nullptr, &bytes); }},
        {"SubmitCheats without document",
         [&] { return link->SubmitCheats(nullptr, nullptr, &code, &comment); }},
        {"SubmitSave without code",
         [&] { return link->SubmitSave(nullptr, &SUBMIT_DOC, data, 1, nullptr, &comment); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), E_FAIL);
        EXPECT_EQ(code, 12345);
        EXPECT_EQ(comment, "caller's");
    }
    EXPECT_EQ(RequestCount(), before);
}

// When the address given names a host by number, the library is expected to connect to the default
// host configured for the provider, keeping the port and path of the address. INIT_DOC names
// provider 7, so that provider's setting has to be chosen over the general one.
TEST_F(LinkClasses, RawAddressReachesTheProvidersDefaultHost)
{
    clienttest::SettingsScope settings;
    settings.Set(client_settings::DEFAULT_HOST_PROVIDER7, "127.0.0.1");
    // A name under .invalid never resolves, so the sign-in would fail if the general default were
    // used instead of the one for provider 7.
    settings.Set(client_settings::DEFAULT_HOST, "others.test.invalid");
    ComPtr<ILink5> link = Create<ILink5>(CLSID_Link5);
    ASSERT_TRUE(link);
    Outcome o;
    ASSERT_EQ(link->Initialize(&INIT_DOC, &o.code, &o.comment), S_OK);
    const std::string raw =
        "http://217.160.0.9:" + std::to_string(m_server.Port()) + std::string(fakes::OnlineDbServer::PATH);
    o = {};
    EXPECT_EQ(link->SigninUser(&SIGNIN_DOC, &raw, &o.code, &o.comment), S_OK) << o.comment;
    EXPECT_EQ(LastRequest(), SIGNIN_REQUEST);
}

// Shows that time-outs belong to the object and last until replaced, and that a zero leaves the
// stored value alone. The first call changes only the third value, from 30 to 1, and the all-zero
// call afterwards must not undo it.
TEST_F(LinkClasses, TimeoutsHoldForLaterOperations)
{
    ComPtr<ILink5> link = SignedIn();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->SetTimeouts(0, 0, 1), S_OK);
    EXPECT_EQ(link->SetTimeouts(0, 0, 0), S_OK) << "zeros change nothing";
    // The reply is held back far longer than either time-out, so the call can only end early by
    // timing out. The bound of 15 seconds lies between 1 and 30: it leaves room for a slow machine
    // and still fails if the old 30 were in force.
    m_server.ReplyNext(DbRequest::Search,
                       fakes::Reply{200, {}, ProtocolReply("<response/>"), std::chrono::seconds(60)});
    const auto start = std::chrono::steady_clock::now();
    Outcome o;
    std::string content;
    EXPECT_EQ(link->SynchronizeDbContent(&SEARCH_DOC, &o.code, &o.comment, &content), E_FAIL);
    EXPECT_EQ(o.code, -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "the panel's 30 s were replaced";
}

// Calls one object from two threads and expects the requests to reach the server one after the
// other. The handler makes an overlap visible instead of leaving it to chance, by holding each
// request open for a moment.
TEST_F(LinkClasses, OneObjectServesOneRequestAtATime)
{
    // A server that notes how many requests it holds at once; each waits a little for a second to come.
    fakes::HttpServer server;
    std::mutex lock;
    std::condition_variable changed;
    int inFlight = 0, most = 0;
    server.Route("POST", "/db",
                 [&](const httplib::Request& request, httplib::Response& response)
                 {
                     std::unique_lock held(lock);
                     most = std::max(most, ++inFlight);
                     changed.notify_all();
                     // Releases the mutex while waiting, so a second handler can enter and raise
                     // inFlight. If that happens, its notify_all ends the first wait at once and
                     // most has become 2. With requests coming singly, each handler waits out its
                     // 300 ms, which adds about a second over the three requests.
                     changed.wait_for(held, std::chrono::milliseconds(300), [&] { return inFlight > 1; });
                     --inFlight;
                     const bool signin = request.body.find("typeid=\"2\"") != std::string::npos;
                     response.set_content(signin ? R"(<msg typeid="2"><sessionid>s</sessionid></msg>)"
                                                 : R"(<msg typeid="10"><response/></msg>)",
                                          "text/xml");
                 });
    ComPtr<ILink5> link = Create<ILink5>(CLSID_Link5);
    ASSERT_TRUE(link);
    Outcome o;
    ASSERT_EQ(link->Initialize(&INIT_DOC, &o.code, &o.comment), S_OK);
    const std::string url = server.Url("/db");
    ASSERT_EQ(link->SigninUser(&SIGNIN_DOC, &url, &o.code, &o.comment), S_OK);

    std::atomic<int> succeeded{0};
    // Keeps its code and texts local because it runs on two threads at the same time; the only
    // thing shared besides the object is the atomic counter. It does not use gtest macros and
    // leaves the checks to the main thread after join.
    auto search = [&]
    {
        int32_t code = -1;
        std::string comment, content;
        if (link->SynchronizeDbContent(&SEARCH_DOC, &code, &comment, &content) == S_OK && code == 0)
            ++succeeded;
    };
    std::thread worker(search);
    search();
    worker.join();
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(most, 1);
    // One sign-in and two searches. A larger number would mean that a call had been repeated, a
    // smaller one that a search never went out.
    EXPECT_EQ(server.Requests().size(), 3u);
}

namespace
{

// Provider 12 is neither 6 nor 7, so the host is taken from the address passed in.
// TheProviderChoosesTheHost shows what the other two do, which would bypass the fake unless their
// settings were changed.
const std::string V1_INIT_DOC = R"(<?xml version="1.0"?><init><provider id="12">Telv</provider></init>)";
const std::string V1_SIGNIN_DOC = R"(<signin><user>player@example.test</user><pass>secret</pass></signin>)";

// Fixture for the Link class, which speaks version 1 of the protocol to a fake set up for the same
// version and without TLS. It has its own Create and SignedIn because ILink takes different
// parameters for submissions and knows no SetTimeouts in these tests.
class LinkVersion1 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterLibrary();
        m_server.AddAccount("player@example.test", "secret");
        // Holds a markup character, so the sign-in in EachMessageGoesOutAsTheProtocolWritesIt
        // succeeds only if the name is unescaped from the document and escaped again for the
        // message.
        m_server.AddAccount("tom&jerry", "secret");
        // Requests of this version go to one configured port; here the fake's.
        m_settings.Set(client_settings::LINK1_PORT, std::to_string(m_server.Port()));
        m_url = m_server.Url();
    }
    void TearDown() override { EXPECT_EQ(m_server.ShapeErrors(), std::vector<std::string>()); }

    // Returns an initialised object that has not signed in. Passing another document selects
    // another provider, which changes the host the requests go to. On a failed creation the
    // pointer is null, and the caller must check it.
    ComPtr<ILink> Create(const std::string& initDoc = V1_INIT_DOC)
    {
        ComPtr<ILink> link;
        EXPECT_EQ(CreateInstance(CLSID_Link, link), S_OK);
        if (!link)
            return link;
        Outcome o;
        EXPECT_EQ(link->Initialize(&initDoc, &o.code, &o.comment), S_OK);
        EXPECT_EQ(o.comment, "Initialize Success");
        return link;
    }
    ComPtr<ILink> SignedIn()
    {
        ComPtr<ILink> link = Create();
        Outcome o;
        if (link)
        {
            EXPECT_EQ(link->SigninUser(&V1_SIGNIN_DOC, &m_url, &o.code, &o.comment), S_OK) << o.comment;
        }
        return link;
    }
    std::string LastRequest() const
    {
        const std::vector<fakes::DbExchange> seen = m_server.Exchanges();
        return seen.empty() ? std::string() : seen.back().body;
    }

    fakes::OnlineDbServer m_server{fakes::HttpServer::Tls::Off, fakes::DbProtocol::Version1};
    // Lets a test override library settings while it runs. Link objects pick up a changed port on
    // their next request, even when the object was created earlier;
    // SignOutWithoutTheServerStillEndsTheSession is built on that.
    clienttest::SettingsScope m_settings;
    std::string m_url;
};

} // namespace

// Checks the registration and the limits of the class: it must refuse ILink5 and must not claim
// error information for it, while it does both for its own interface.
TEST_F(LinkVersion1, RegisteredAndCreatedByIdAndProgId)
{
    const std::optional<ClassRecord> record = FindRegisteredClass(CLSID_Link);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "Link Class");
    EXPECT_EQ(record->progId, "GdrDbClientApp.Link.1");
    EXPECT_EQ(record->versionIndependentProgId, "GdrDbClientApp.Link");
    EXPECT_EQ(record->threadingModel, "Apartment");
    for (const char* progId : {"GdrDbClientApp.Link.1", "GdrDbClientApp.Link"})
    {
        SCOPED_TRACE(progId);
        ComPtr<ILink> link;
        EXPECT_EQ(CreateInstance(progId, link), S_OK);
        ASSERT_TRUE(link);
        void* found = nullptr;
        EXPECT_EQ(link->QueryInterface(ILink5::Iid, &found), E_NOINTERFACE);
        ComPtr<ISupportErrorInfo> errorInfo;
        ASSERT_EQ(link->QueryInterface(ISupportErrorInfo::Iid, reinterpret_cast<void**>(&found)), S_OK);
        errorInfo.Attach(static_cast<ISupportErrorInfo*>(found));
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(ILink::Iid), S_OK);
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(ILink5::Iid), S_FALSE);
    }
}

// Compares the bytes of the messages of this version, which differ from version 2 throughout: the
// msg element has no version attribute, registration and sign-in carry no session id, and no
// productid or componentVersion is added. The declaration ends in a space before ?> in some
// messages and not in others, and the comparison depends on that.
TEST_F(LinkVersion1, EachMessageGoesOutAsTheProtocolWritesIt)
{
    m_server.AddSave({41, "Super Kart", "Cup", "", "", "cup.qdw", {1, 2, 3}});
    m_server.AddRom({7, "wii_ids_uk", "", {9, 8}});
    ComPtr<ILink> link = Create();
    ASSERT_TRUE(link);
    Outcome o;
    std::string out;
    std::vector<uint8_t> bytes;

    // The library adds the provider to the registration element and writes the result back to reg,
    // which is why it is not const. The product id and component version that Link5 would add are
    // absent.
    std::string reg = R"(<registration><user>new@example.test</user><pass>pw</pass></registration>)";
    EXPECT_EQ(link->RegisterUser(&reg, &m_url, &o.code, &o.comment, &out), S_OK) << o.comment;
    EXPECT_EQ(o.comment, "Register Success");
    EXPECT_EQ(LastRequest(), R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="3"><registration>)"
                             R"(<user>new@example.test</user><pass>pw</pass><provider>12</provider>)"
                             R"(</registration></msg>)");
    EXPECT_NE(reg.find("<provider>12</provider>"), std::string::npos);
    EXPECT_EQ(out, "<return><userid>1</userid></return>");
    // Before any sign-in the session id is empty.
    EXPECT_EQ(link->GetSave(nullptr, 41, &o.code, &o.comment, &bytes), E_FAIL) << o.comment;
    EXPECT_EQ(o.code, fakes::OnlineDbServer::SESSION_FAILURE);
    EXPECT_EQ(LastRequest(),
              R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11"><sessionid></sessionid>)"
              R"(<request><save>41</save></request></msg>)");

    const std::string signin = R"(<signin><user>tom&amp;jerry</user><pass>secret</pass></signin>)";
    EXPECT_EQ(link->SigninUser(&signin, &m_url, &o.code, &o.comment), S_OK) << o.comment;
    EXPECT_EQ(o.comment, "Signin Success");
    EXPECT_EQ(LastRequest(),
              R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="2"><login>)"
              R"(<user>tom&amp;jerry</user><pass>secret</pass><provider>12</provider></login></msg>)");

    // The cases run in order on one signed-in object, so the sign-out has to stay last: it ends
    // the session the others depend on. The lambdas write to the o, out and bytes declared above.
    struct Case
    {
        const char* name;
        std::function<HRESULT()> call;
        std::string request;
        std::string comment;
    };
    const std::string search = R"(<search><save><title>Kart</title></save></search>)";
    const std::string cheats = R"(<?xml version="1.0"?><cheats><game id="3"/></cheats>)";
    // These bytes encode to "+/8A", which uses the last two characters of the Base64 alphabet.
    // 0xFBFF00 splits into the indexes 62, 63, 60 and 0. The bytes serve the save submission and,
    // with length 0, the empty one.
    const std::vector<uint8_t> save = {0xFB, 0xFF, 0x00};
    const std::string prefix = "<sessionid>session-1</sessionid>";
    const Case cases[] = {
        {"search", [&] { return link->SynchronizeDbContent(&search, &o.code, &o.comment, &out); },
         R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="10">)" + prefix + "<sync>" + search +
             "</sync></msg>",
         "Success"},
        {"cheats", [&] { return link->GetCheats(&cheats, &o.code, &o.comment, &out); },
         R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="11">)" + prefix +
             R"(<request><cheats><game id="3"/></cheats></request></msg>)",
         "Success"},
        {"save", [&] { return link->GetSave(nullptr, 41, &o.code, &o.comment, &bytes); },
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11">)" + prefix +
             "<request><save>41</save></request></msg>",
         "Success"},
        {"rom", [&] { return link->GetRom(nullptr, 7, &o.code, &o.comment, &bytes); },
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11">)" + prefix +
             "<request><rom>7</rom></request></msg>",
         "Success"},
        {"cheat submission",
         [&] {
             return link->SubmitCheats("Kart & Co", "UK", "Wii", "<b>", "gb_EN", &cheats, &o.code,
                                       &o.comment);
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13">)" + prefix +
             "<submit><title>Kart &amp; "
             "Co</title><region>UK</region><platform>Wii</platform><comments>&lt;b&gt;"
             R"(</comments><language>gb_EN</language><cheats><cheats><game id="3"/></cheats></cheats></submit></msg>)",
         "Success"},
        {"save submission",
         [&] {
             return link->SubmitSave(nullptr, "Kart", "UK", "Wii", "", "gb_EN", save.data(), 3, &o.code,
                                     &o.comment);
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13">)" + prefix +
             "<submit><save><title>Kart</title><region>UK</region><platform>Wii</platform><comments></"
             "comments>"
             "<language>gb_EN</language><binary>+/8A</binary></save></submit></msg>",
         "Success"},
        {"empty save submission",
         [&] {
             return link->SubmitSave(nullptr, "Kart", "UK", "Wii", "", "gb_EN", save.data(), 0, &o.code,
                                     &o.comment);
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13">)" + prefix +
             "<submit><save><title>Kart</title><region>UK</region><platform>Wii</platform><comments></"
             "comments>"
             "<language>gb_EN</language><binary></binary></save></submit></msg>",
         "Success"},
        {"sign-out", [&] { return link->SignoutUser(&o.code, &o.comment); },
         R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="4">)" + prefix + "<logout/></msg>",
         "Success"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        o = Outcome{};
        EXPECT_EQ(c.call(), S_OK) << o.comment;
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.comment, c.comment);
        EXPECT_EQ(LastRequest(), c.request);
    }
    // Three cases submit something: the cheats first, then the save, then the empty save, which
    // fixes the indexes used below. Unlike Link5, this class sends a submission of length 0, with
    // an empty binary element.
    ASSERT_EQ(m_server.Submissions().size(), 3u);
    EXPECT_EQ(m_server.Submissions()[1].data, save);
    EXPECT_TRUE(m_server.Submissions()[2].data.empty());
}

// Checks one complete download and then each kind of bad reply to GetSave. The codes match those
// of the newer classes, but some texts do not: a missing message type and a missing error code
// both read "Unrecognised XML Format", and an error without a description gives an empty comment
// instead of the operation's text.
TEST_F(LinkVersion1, DownloadsAndTheirFailures)
{
    m_server.AddSave({41, "Super Kart", "Cup", "", "", "cup.qdw", RandomBytes(70000, 3)});
    ComPtr<ILink> link = SignedIn();
    ASSERT_TRUE(link);
    RecordingSink sink;
    Outcome o;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(link->GetSave(&sink, 41, &o.code, &o.comment, &bytes), S_OK) << o.comment;
    // Generated again with the same size and seed as the save added above, which yields the same
    // 70000 bytes.
    EXPECT_EQ(bytes, RandomBytes(70000, 3));
    ASSERT_FALSE(sink.calls.empty());
    EXPECT_EQ(sink.calls.back(), "End");

    struct Case
    {
        const char* name;
        std::string reply;
        int32_t code;
        std::string comment;
    };
    const Case cases[] = {
        {"no binary", R"(<msg typeid="11"><response/></msg>)", -9, "No binary data returned"},
        {"binary not Base64", R"(<msg typeid="11"><response><binary>A</binary></response></msg>)", -8,
         "Unable to decode binary data"},
        {"reply not XML", "<msg typeid=", -5, "Bad data format returned"},
        {"no message type", "<msg/>", -6, "Unrecognised XML Format"},
        {"error without code", R"(<msg typeid="1"><error/></msg>)", -6, "Unrecognised XML Format"},
        {"error without description", R"(<msg typeid="1"><error><code>5</code></error></msg>)", 5, ""},
        {"error with description",
         R"(<msg typeid="1"><error><code>2001</code><description>Save not found</description></error></msg>)",
         2001, "Save not found"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Replaces the answer to the next save request only, so the stored save 41 is not touched
        // by these cases. The single letter in the Base64 case carries just 6 bits, too few for a
        // byte, and so cannot be decoded.
        m_server.ReplyNext(DbRequest::Save, fakes::Reply{200, {}, c.reply});
        o = Outcome{};
        EXPECT_EQ(link->GetSave(nullptr, 41, &o.code, &o.comment, &bytes), E_FAIL);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.comment, c.comment);
        // When the first case runs, the buffer still holds the 70000 bytes of the successful
        // download, so the failure has to clear it.
        EXPECT_TRUE(bytes.empty());
    }
}

// Runs the failures of the remaining calls on one object. The order matters: two refused sign-ins
// come first, then calls that must fail on their documents alone, and only then a real sign-in,
// which the search with a scripted reply follows.
TEST_F(LinkVersion1, ResultsOfTheOtherMessages)
{
    ComPtr<ILink> link = Create();
    ASSERT_TRUE(link);
    Outcome o;
    std::string out = "caller's";

    m_server.ReplyNext(DbRequest::SignIn, fakes::Reply{200, {}, R"(<msg typeid="2"/>)"});
    EXPECT_EQ(link->SigninUser(&V1_SIGNIN_DOC, &m_url, &o.code, &o.comment), E_FAIL);
    EXPECT_EQ(o.code, -6);
    EXPECT_EQ(o.comment, "Unrecognised XML Format");

    m_server.FailNext(DbRequest::SignIn, fakes::OnlineDbServer::PASSWORD_FAILURE,
                      "Invalid user name or password");
    EXPECT_EQ(link->SigninUser(&V1_SIGNIN_DOC, &m_url, &o.code, &o.comment), E_FAIL);
    EXPECT_EQ(o.code, fakes::OnlineDbServer::PASSWORD_FAILURE);
    EXPECT_EQ(o.comment, "Invalid user name or password");

    const std::string notXml = "<search";
    // The object is not signed in at this point, yet the result is -10 and not a session error:
    // the document is checked before anything is sent. Texts are compared character by character
    // and differ slightly from those of Link5.
    EXPECT_EQ(link->SynchronizeDbContent(&notXml, &o.code, &o.comment, &out), E_FAIL);
    EXPECT_EQ(o.code, -10);
    EXPECT_EQ(o.comment, "Invalid pXmlSearch parmaeter");
    EXPECT_EQ(link->GetCheats(nullptr, &o.code, &o.comment, &out), E_FAIL);
    EXPECT_EQ(o.code, -10);
    EXPECT_EQ(o.comment, "Invalid pXmlCheatsIds parameter");

    EXPECT_EQ(link->SigninUser(&V1_SIGNIN_DOC, &m_url, &o.code, &o.comment), S_OK) << o.comment;
    const std::string search = "<search/>";
    m_server.ReplyNext(DbRequest::Search, fakes::Reply{200, {}, R"(<msg typeid="10"/>)"});
    EXPECT_EQ(link->SynchronizeDbContent(&search, &o.code, &o.comment, &out), E_FAIL);
    EXPECT_EQ(o.code, -6);
    EXPECT_EQ(o.comment, "Unrecognised XML Format");
    EXPECT_EQ(out, "caller's");

    std::string noRegistration = "<user/>";
    EXPECT_EQ(link->RegisterUser(&noRegistration, &m_url, &o.code, &o.comment, &out), E_FAIL);
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.comment, "Exception in RegisterUser");
    // The first five arguments are plain texts and may be anything; it is the cheat document that
    // is not XML and makes the call fail.
    EXPECT_EQ(link->SubmitCheats("t", "r", "p", "c", "l", &notXml, &o.code, &o.comment), E_FAIL);
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.comment, "Exception in SubmitCheats");

    // Missing out-parameters: E_FAIL before anything is sent.
    const size_t sent = m_server.Exchanges().size();
    std::vector<uint8_t> bytes;
    const uint8_t data[1] = {0};
    EXPECT_EQ(link->SignoutUser(nullptr, &o.comment), E_FAIL);
    EXPECT_EQ(link->GetSave(nullptr, 1, &o.code, &o.comment, nullptr), E_FAIL);
    // Null data is refused even with length 0, and a negative length even with data. Length 0 with
    // a valid pointer is accepted, as the empty save submission in
    // EachMessageGoesOutAsTheProtocolWritesIt shows.
    EXPECT_EQ(link->SubmitSave(nullptr, "", "", "", "", "", nullptr, 0, &o.code, &o.comment), E_FAIL);
    EXPECT_EQ(link->SubmitSave(nullptr, "", "", "", "", "", data, -1, &o.code, &o.comment), E_FAIL);
    EXPECT_EQ(link->Initialize(&V1_INIT_DOC, &o.code, nullptr), E_FAIL);
    EXPECT_EQ(m_server.Exchanges().size(), sent);
}

// In version 1 the address passed in only partly decides where a request goes. Providers 6 and 7
// use hosts from the settings, others the host in the address, and the port comes from LINK1_PORT
// in each case, even when the address names another, such as 8443.
TEST_F(LinkVersion1, TheProviderChoosesTheHost)
{
    // Points both default hosts at this machine. The addresses of the first two cases name a host
    // under .invalid that cannot resolve, so their sign-ins succeed only if the configured host is
    // used instead.
    m_settings.Set(client_settings::DEFAULT_HOST, "127.0.0.1");
    m_settings.Set(client_settings::DEFAULT_HOST_PROVIDER7, "127.0.0.1");
    struct Case
    {
        const char* name;
        std::string initDoc;
        std::string url;
    };
    const std::string path(fakes::OnlineDbServer::PATH);
    const Case cases[] = {
        {"provider 6: the default host, whatever the address names",
         R"(<init><provider id="6">A</provider></init>)", "http://db.other.invalid" + path},
        {"provider 7: its own default host", R"(<init><provider id="7">A</provider></init>)",
         "http://db.other.invalid" + path},
        {"other providers: the address's host, its port ignored",
         R"(<init><provider id="12">A</provider></init>)", "http://127.0.0.1:8443" + path},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ILink> link = Create(c.initDoc);
        ASSERT_TRUE(link);
        Outcome o;
        const size_t before = m_server.Exchanges().size();
        const HRESULT hr = link->SigninUser(&V1_SIGNIN_DOC, &c.url, &o.code, &o.comment);
        EXPECT_EQ(hr, S_OK) << o.comment;
        // Exactly one more exchange proves that the request arrived at this fake and was not
        // merely reported as successful.
        EXPECT_EQ(m_server.Exchanges().size(), before + 1);
    }
}

// A sign-out that cannot reach the server fails with E_FAIL and -2, and the object still forgets
// its session. The test breaks the connection by changing the port setting and restores it to see
// what the object sends next.
TEST_F(LinkVersion1, SignOutWithoutTheServerStillEndsTheSession)
{
    ComPtr<ILink> link = SignedIn();
    ASSERT_TRUE(link);
    // Nothing listens on port 1 of this machine.
    m_settings.Set(client_settings::LINK1_PORT, "1");
    Outcome o;
    EXPECT_EQ(link->SignoutUser(&o.code, &o.comment), E_FAIL);
    EXPECT_EQ(o.code, -2);
    EXPECT_EQ(o.comment, "Failed to send HTTP Request");
    m_settings.Set(client_settings::LINK1_PORT, std::to_string(m_server.Port()));
    std::vector<uint8_t> bytes;
    // Its own result is of no interest, since save 1 does not exist. The call is there to make the
    // object send a message, whose session id must now be empty.
    link->GetSave(nullptr, 1, &o.code, &o.comment, &bytes);
    EXPECT_EQ(m_server.Exchanges().back().sessionId, "");
}
