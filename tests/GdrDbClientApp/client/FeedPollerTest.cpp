/*
 * Tests the feed poller through its interface, on local files and a fake HTTP server. A worker
 * thread does the fetching while the test polls Status for the outcome, and a hand-moved clock
 * lets intervals of minutes pass at once. The worker's count of idle periods is the handshake
 * between the two threads: a higher count means that it has gone back to waiting. Reading the feed
 * data clears the new-data mark, so tests check Status first.
 */
#include "GdrDbClientApp/client/FeedPoller.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/ComPtr.h"
#include "tests/fakes/http/HttpServer.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

using namespace platform::com;

namespace
{

// The item's description is there to be left out: the expected line is "News -- A -- B -- ".
const std::string NEWS_FEED =
    R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel>)"
    R"(<title>News</title><link>http://127.0.0.1/</link><description>d</description>)"
    R"(<item><title>A</title><description>not this</description></item>)"
    R"(<item><title>B</title></item></channel></rss>)";

// A clock the test moves by hand; each step wakes the poller so it reads the clock again.
class SteppedClock final : public CThread::Clock
{
public:
    std::chrono::steady_clock::time_point Now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_ms.load()));
    }
    void Advance(std::chrono::milliseconds by, CThread& thread)
    {
        // The clock moves before the wake-up. The other way round, the worker could wake, read the
        // old time and go back to waiting with nothing left to wake it.
        m_ms += by.count();
        thread.Wake();
    }
    // Steps the clock and returns once the worker has seen the step and is waiting again, so that what
    // it did (or did not do) at that time has happened.
    void AdvanceToIdle(std::chrono::milliseconds by, CThread& thread)
    {
        // Read before the step; read after it, the count could already include the idle period
        // waited for, and the loop would run to its limit.
        const std::uint64_t before = thread.Idles();
        Advance(by, thread);
        // The limit runs on real time, not on the stepped clock, so a stuck worker fails the test
        // instead of hanging it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (thread.Idles() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        EXPECT_GT(thread.Idles(), before) << "the worker went back to waiting";
    }

private:
    // Atomic because the test thread adds to it while the worker reads it through Now.
    std::atomic<int64_t> m_ms{1'000'000};
};

// Polls until the condition holds or the limit has passed. It only returns the outcome, so the
// caller chooses between EXPECT and ASSERT. The condition can run many times and must bear
// repeating.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class FeedPoller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        void* p = nullptr;
        ASSERT_EQ(CreateObject<CRSS>(nullptr, IRSS::Iid, &p), S_OK);
        m_rss.Attach(static_cast<IRSS*>(p));
        // The tests need members of the class as well as the interface's, such as Idles, Stop and
        // IsRunning.
        m_poller = dynamic_cast<CRSS*>(m_rss.Get());
        // Set before any connect, so no worker ever starts on another clock.
        m_poller->SetClock(m_clock);
    }

    struct State
    {
        // Both start at -1, so an output that Status leaves unwritten does not pass for 0.
        int32_t newData = -1;
        int32_t result = -1;
    };
    State Status()
    {
        State s;
        EXPECT_EQ(m_rss->Status(&s.newData, &s.result), S_OK);
        return s;
    }
    // Connects and waits until a fetch has recorded an outcome other than "nothing yet".
    int32_t ConnectAndFetch(const std::string& url, int32_t minutes = 5)
    {
        int32_t result = -1;
        EXPECT_EQ(m_rss->connect(url, minutes, &result), S_OK);
        EXPECT_EQ(result, 0);
        // Needs both halves: a result of 0 alone says nothing, since Status also gives 0 before
        // any fetch, and a failed fetch never brings new data.
        EXPECT_TRUE(WaitUntil([&] { return Status().newData == 1 || Status().result != 0; }));
        return Status().result;
    }
    std::optional<std::string> FeedData()
    {
        // Filled beforehand, so an empty optional coming back proves that the call cleared it.
        std::optional<std::string> data = "caller's";
        int32_t result = -1;
        EXPECT_EQ(m_rss->GetFeedData(&data, &result), S_OK);
        return data;
    }

    // Declared before m_rss and therefore destroyed after it, so the clock is still there while
    // the object ends its worker.
    std::shared_ptr<SteppedClock> m_clock = std::make_shared<SteppedClock>();
    ComPtr<IRSS> m_rss;
    // Does not own the object; it dangles once m_rss lets go of the last reference.
    CRSS* m_poller = nullptr;
    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(FeedPoller, FeedsBecomeOneLineOfTitles)
{
    struct Case
    {
        const char* name;
        std::string feed;
        std::string text;
    };
    // Titles come in document order, each followed by " -- ". An item without a title still gets
    // its separator, so channel N with one such item gives "N --  -- ".
    const Case cases[] = {
        {"channel and items in order", NEWS_FEED, "News -- A -- B -- "},
        {"item without a title",
         R"(<rss><channel><title>N</title><item><link>x</link></item></channel></rss>)", "N --  -- "},
        {"items beside the channel",
         R"(<rss><item><title>Late</title></item><channel><title>N</title><item><title>A</title></item></channel></rss>)",
         "Late -- N -- A -- "},
        {"elements in a namespace", R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>T</title></feed>)",
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto path = m_dir / "feed.rss";
        testsupport::WriteFile(path, c.feed);
        ASSERT_EQ(ConnectAndFetch(path.string()), 0);
        EXPECT_EQ(Status().newData, 1);
        EXPECT_EQ(FeedData(), c.text);
        // A second read gives the same text; new data is gone after the first.
        EXPECT_EQ(Status().newData, 0);
        EXPECT_EQ(FeedData(), c.text);
        int32_t result = -1;
        // Each round writes the same file again, so the worker has to be gone before the next one
        // starts.
        EXPECT_EQ(m_rss->Disconnect(&result), S_OK);
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(m_poller->IsRunning());
    }
}

TEST_F(FeedPoller, ANamedPipeAsTheLocalFeedIsAFailedFetch)
{
    const testsupport::NamedPipe pipe(m_dir / "news.rss");
    int32_t fetched = 0;
    // Opening a named pipe for reading normally blocks until a writer comes. The disconnect is
    // inside the timed part too, because a worker stuck in the open would hold it up.
    ASSERT_TRUE(pipe.ReturnsWithin(
        [&]
        {
            fetched = ConnectAndFetch(pipe.Path().string());
            int32_t result = -1;
            m_rss->Disconnect(&result);
        }));
    EXPECT_EQ(fetched, CRSS::TRANSFORM_FAILED);
    EXPECT_EQ(FeedData(), std::nullopt);
}

TEST_F(FeedPoller, LocalFeedIgnoresTheAppendedQuery)
{
    const auto path = m_dir / "News.rss";
    testsupport::WriteFile(path, NEWS_FEED);
    // No file has the name with the query on it, so a successful fetch shows that everything from
    // the "?" on was dropped.
    ASSERT_EQ(ConnectAndFetch(path.string() + "?l=gb_EN&v=1.0"), 0);
    EXPECT_EQ(FeedData(), "News -- A -- B -- ");

    std::optional<std::string> xml;
    int32_t result = -1;
    EXPECT_EQ(m_rss->GetFeedXML(&xml, &result), S_OK);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<title>News</title>"), std::string::npos);
}

TEST_F(FeedPoller, BeforeAnyFetch)
{
    std::optional<std::string> xml = "caller's";
    int32_t result = -1;
    EXPECT_EQ(m_rss->GetFeedXML(&xml, &result), S_OK);
    // Asking for the XML too early is an error, while Status and Disconnect both report 0 in the
    // same state.
    EXPECT_EQ(result, CRSS::EXCEPTION);
    EXPECT_FALSE(xml);
    const State s = Status();
    EXPECT_EQ(s.newData, 0);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(FeedData(), std::nullopt);
    EXPECT_EQ(m_rss->Disconnect(&result), S_OK);
    EXPECT_EQ(result, 0);
}

TEST_F(FeedPoller, FetchesOverHttpAtTheInterval)
{
    fakes::HttpServer server;
    fakes::Reply reply;
    reply.headers = {{"Content-Type", "application/rss+xml"}};
    reply.body = NEWS_FEED;
    server.Route("GET", "/news.rss", reply);

    ASSERT_EQ(ConnectAndFetch(server.Url("/news.rss"), 5), 0);
    EXPECT_EQ(FeedData(), "News -- A -- B -- ");
    ASSERT_EQ(server.Requests().size(), 1u);

    // Until five minutes have passed by the clock there is no second fetch.
    ASSERT_TRUE(WaitUntil([&] { return m_poller->Idles() > 0; })) << "waiting from the first fetch on";
    // Four minutes and 59 seconds make 299 seconds, one short of the interval of 300.
    // AdvanceToIdle returns only after the worker has looked at the new time, so the count of one
    // request below is not merely read too early.
    m_clock->AdvanceToIdle(std::chrono::minutes(4), *m_poller);
    m_clock->AdvanceToIdle(std::chrono::seconds(59), *m_poller);
    EXPECT_EQ(server.Requests().size(), 1u);
    // Taken before the step that sets off the fetch, so the wait further down can tell the next
    // idle period from the earlier ones.
    const std::uint64_t idles = m_poller->Idles();
    // Plain Advance, since this step reaches 300 seconds and the server's second request is the
    // sign to wait for.
    m_clock->Advance(std::chrono::seconds(1), *m_poller);
    ASSERT_TRUE(server.WaitForRequests(2));
    EXPECT_TRUE(WaitUntil([&] { return Status().newData == 1; }));
    // Its next five minutes count from when it waits again, so the clock moves on only after that.
    ASSERT_TRUE(WaitUntil([&] { return m_poller->Idles() > idles; }));

    // A second connect keeps the one worker, which fetches the new address from its next cycle on.
    fakes::Reply other = reply;
    other.body = R"(<rss><channel><title>Other</title></channel></rss>)";
    server.Route("GET", "/other.rss", other);
    int32_t result = -1;
    EXPECT_EQ(m_rss->connect(server.Url("/other.rss"), 5, &result), S_OK);
    EXPECT_EQ(result, 0);
    m_clock->Advance(std::chrono::minutes(5), *m_poller);
    // Waits for the text itself: the second fetch's data has not been read, so the new-data mark
    // is already set and would not show that the third has finished.
    ASSERT_TRUE(WaitUntil([&] { return FeedData() == std::optional<std::string>("Other -- "); }));
    EXPECT_EQ(server.Requests().back().path, "/other.rss");
}

TEST_F(FeedPoller, FailedFetches)
{
    fakes::HttpServer server;
    fakes::Reply missing;
    missing.status = 404;
    missing.body = "gone";
    server.Route("GET", "/missing.rss", missing);
    fakes::Reply malformed;
    // The channel and rss elements are never closed, which makes the parse fail.
    malformed.body = "<rss><channel><title>News</title>";
    server.Route("GET", "/malformed.rss", malformed);
    fakes::Reply huge;
    // The title alone fills the limit and the tags go past it. The feed is well formed, so its
    // size is the only reason to refuse it.
    huge.body = "<rss><channel><title>" + std::string(CRSS::MAX_FEED_BYTES, 'x') + "</title></channel></rss>";
    // A chunked body does not announce its length, so the limit has to be noticed while the data
    // comes in.
    huge.shape = fakes::BodyShape::Chunked;
    huge.chunkSize = 256 * 1024;
    server.Route("GET", "/huge.rss", huge);
    fakes::Reply cut;
    cut.body = NEWS_FEED;
    cut.shape = fakes::BodyShape::CutShort;
    // The first 40 bytes of the feed are the 38 of the XML declaration and "<r".
    cut.cutAfter = 40;
    server.Route("GET", "/cut.rss", cut);

    struct Case
    {
        const char* name;
        std::string url;
        int32_t result;
        // A fetch that was started and failed leaves the worker running for the next interval; an
        // address it cannot even start on ends it.
        bool workerGoesOn;
    };
    const Case cases[] = {
        {"status not OK", server.Url("/missing.rss"), CRSS::TRANSFORM_FAILED, true},
        {"malformed feed", server.Url("/malformed.rss"), CRSS::TRANSFORM_FAILED, true},
        {"feed past the size limit", server.Url("/huge.rss"), CRSS::TRANSFORM_FAILED, true},
        {"feed cut short", server.Url("/cut.rss"), CRSS::TRANSFORM_FAILED, true},
        {"missing local file", (m_dir / "none.rss").string(), CRSS::TRANSFORM_FAILED, true},
        {"scheme this poller cannot fetch", "ftp://127.0.0.1/news.rss", CRSS::LOAD_NOT_STARTED, false},
        {"empty address", "", CRSS::LOAD_NOT_STARTED, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectAndFetch(c.url), c.result);
        EXPECT_EQ(Status().newData, 0);
        EXPECT_EQ(FeedData(), std::nullopt);
        // The result can be visible shortly before the thread has ended, so this case waits for
        // the end instead of checking once.
        if (!c.workerGoesOn)
            EXPECT_TRUE(WaitUntil([&] { return !m_poller->IsRunning(); }));
        else
            EXPECT_TRUE(m_poller->IsRunning());
        int32_t result = -1;
        m_rss->Disconnect(&result);
        // Checked without waiting: the worker must have ended by the time Disconnect returns.
        EXPECT_FALSE(m_poller->IsRunning());
    }
}

TEST_F(FeedPoller, DisconnectEndsAFetchInProgress)
{
    fakes::HttpServer server;
    fakes::Reply slow;
    slow.body = NEWS_FEED;
    slow.delay = std::chrono::seconds(30); // cut short when the server stops
    server.Route("GET", "/slow.rss", slow);

    int32_t result = -1;
    EXPECT_EQ(m_rss->connect(server.Url("/slow.rss"), 0, &result), S_OK);
    // Makes sure that the fetch is under way; otherwise Disconnect could come before it and the
    // test would prove nothing.
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(m_rss->Disconnect(&result), S_OK);
    // The bound of 20 seconds lies below the reply's delay of 30, so waiting for the reply to
    // arrive would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(m_poller->IsRunning());
    // A fetch broken off by Disconnect is not recorded as a failure.
    EXPECT_EQ(Status().result, 0);
    EXPECT_EQ(FeedData(), std::nullopt);
}

TEST_F(FeedPoller, StopRightAfterStartStillEndsTheWorker)
{
    const auto path = m_dir / "feed.rss";
    testsupport::WriteFile(path, NEWS_FEED);
    int32_t result = -1;
    // Repeated because the stop can meet the worker at a different point of its start each time.
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(m_rss->connect(path.string(), 0, &result), S_OK);
        m_poller->Stop(false);
        EXPECT_TRUE(WaitUntil([&] { return !m_poller->IsRunning(); }));
    }
    // Release while the worker runs: the object ends it before it goes.
    EXPECT_EQ(m_rss->connect(path.string(), 0, &result), S_OK);
    // m_poller dangles from here on and must not be used again.
    m_rss.Reset();
}

TEST_F(FeedPoller, BuiltinStylesheetMatchesTheResource)
{
    // Covers the awkward places in one feed: an item ahead of the channel and an item without a
    // title.
    const platform::xml::Document feed = platform::xml::Document::FromXml(
        R"(<rss><item><title>Late</title></item><channel><title>News</title><item><title>A</title></item><item/></channel></rss>)");
    const platform::xml::Document resource = platform::xml::Document::FromXml(CRSS::StylesheetResource());
    const platform::xml::Document builtin = platform::xml::Document::FromXml(CRSS::BuiltinStylesheet());
    EXPECT_EQ(feed.Transform(resource), std::optional<std::string>("Late -- News -- A --  -- "));
    // Compares what the two stylesheets produce, not their text. The check above rules out that
    // they are equal only because both failed.
    EXPECT_EQ(feed.Transform(builtin), feed.Transform(resource));
}
