#include "app/online/NewsArea.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/Object.h"

using namespace platform::com;

namespace
{

// A feed whose answers the test scripts: each call takes the next result of its queue (0 when empty).
class CScriptedFeed final : public Object<IRSS>
{
public:
    HRESULT connect(const std::string& url, int32_t minutes, int32_t* result) override
    {
        m_calls.push_back("connect " + url + " " + std::to_string(minutes));
        *result = Next(m_connectResults);
        return S_OK;
    }
    HRESULT Disconnect(int32_t* result) override
    {
        m_calls.push_back("Disconnect");
        *result = Next(m_disconnectResults);
        return S_OK;
    }
    HRESULT Status(int32_t* newData, int32_t* result) override
    {
        m_calls.push_back("Status");
        *newData = m_newData;
        *result = Next(m_statusResults);
        return S_OK;
    }
    HRESULT GetFeedData(std::optional<std::string>* data, int32_t* result) override
    {
        m_calls.push_back("GetFeedData");
        *data = m_text;
        *result = Next(m_dataResults);
        m_newData = 0;
        return S_OK;
    }
    HRESULT GetFeedXML(std::optional<std::string>* data, int32_t* result) override
    {
        *result = 0;
        return S_OK;
    }

    static int32_t Next(std::deque<int32_t>& queue)
    {
        if (queue.empty())
            return 0;
        const int32_t r = queue.front();
        queue.pop_front();
        return r;
    }

    std::vector<std::string> m_calls;
    std::deque<int32_t> m_connectResults, m_disconnectResults, m_statusResults, m_dataResults;
    int32_t m_newData = 0;
    std::optional<std::string> m_text;
};

class Host final : public NewsFeedHost
{
public:
    ComPtr<IRSS> CreateFeed() override
    {
        if (!m_classPresent)
            return nullptr;
        return ComPtr<IRSS>(m_feed);
    }
    void FeedClassMissing() override { m_events.push_back("class missing"); }
    void ShowInformation(const std::string& text) override
    {
        m_events.push_back("box " + text);
        if (m_duringBox)
            m_duringBox();
    }
    void ShowDefaultPage() override { m_events.push_back("default page"); }
    void RepaintWindow() override { m_events.push_back("repaint"); }
    void StopTicker() override { m_events.push_back("stop ticker"); }
    std::string Text(TextKey key) const override
    {
        switch (key)
        {
        case TextKey::PSPErrorNo:
            return "Error No.";
        case TextKey::PSPRSSServerConnectionError:
            return "Cannot connect.";
        case TextKey::PSPRSSServerPollError:
            return "Cannot poll.";
        case TextKey::PSPRSSServerPollDisconnectError:
            return "Cannot disconnect.";
        default:
            return "?";
        }
    }

    CScriptedFeed* m_feed = nullptr;
    bool m_classPresent = true;
    std::vector<std::string> m_events;
    std::function<void()> m_duringBox;
};

class NewsFeedTest : public ::testing::Test
{
protected:
    NewsFeedTest()
    {
        EXPECT_EQ(CreateObject<CScriptedFeed>(nullptr, IRSS::Iid, m_feedRef.PutVoid()), S_OK);
        m_feed = static_cast<CScriptedFeed*>(m_feedRef.Get());
        m_host.m_feed = m_feed;
    }

    ComPtr<IRSS> m_feedRef;
    CScriptedFeed* m_feed = nullptr;
    Host m_host;
    NewsFeed m_news{m_host};
};

} // namespace

TEST(NewsArea, StartPageQueryAndPrintableCharacters)
{
    EXPECT_EQ(BuildStartPageQuery("gb_EN", "300", "200", "Wii", "1.0.9.1"),
              "?l=gb_EN&w=300&h=200&p=Wii&r=UK&v=1.0.9.1");
    // Nothing is escaped.
    EXPECT_EQ(BuildStartPageQuery("a&b", "", "-5", "P S", "v"), "?l=a&b&w=&h=-5&p=P S&r=UK&v=v");

    struct Case
    {
        const char* name;
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"letters outside ASCII, tab", "\xC3\x84 b\tc~", " bc~"},
        {"the printable range's ends", " ~", " ~"},
        {"DEL and controls", "a\x7F\x01\r\nb", "ab"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeepPrintableChars(c.text), c.kept);
    }
}

TEST(NewsArea, TickerGeometry)
{
    // The shipped skin's band: Start_Y 680, Width 712, Height 734; a sample 105 x 16 pixels.
    TickerMetrics m;
    m.Measure(105, 16, 10, 712, 734);
    EXPECT_EQ(m.charWidth, 7); // 105 / 15 characters
    EXPECT_EQ(m.yOffset, 3);   // (734 - 712 - 16) / 2
    EXPECT_EQ(m.left, 712);
    EXPECT_EQ(m.right, 712 + 70);
    EXPECT_EQ(m.top, 715);
    EXPECT_EQ(m.bottom, 734);
    EXPECT_TRUE(m.ready);

    m.Step(10, 680, 712, 734);
    EXPECT_EQ(m.left, 711);
    EXPECT_EQ(m.right, 781);

    // The division rounds toward zero when the sample is taller than the band.
    TickerMetrics tall;
    tall.Measure(30, 25, 0, 10, 30);
    EXPECT_EQ(tall.yOffset, -2); // (30 - 10 - 25) / 2 = -5 / 2

    // The text leaves once left + 5 < -(7 * 10) = -70: at left -76 it still moves, at -76 - 1 ... it
    // restarts.
    m.left = -75;
    m.Step(10, 680, 712, 734);
    EXPECT_EQ(m.left, -76); // -75 + 5 = -70 is not below -70
    m.Step(10, 680, 712, 734);
    EXPECT_EQ(m.left, 679); // -76 + 5 < -70: restarted at 680, then one step
    EXPECT_EQ(m.right, 679 + 70);
    EXPECT_EQ(m.top, 715);
    EXPECT_EQ(m.bottom, 734);

    // An empty text is invisible but still moves, and restarts once its left edge has passed -5.
    TickerMetrics empty;
    empty.Measure(105, 16, 0, 712, 734);
    empty.left = -5;
    empty.Step(0, 680, 712, 734);
    EXPECT_EQ(empty.left, -6);
    empty.Step(0, 680, 712, 734);
    EXPECT_EQ(empty.left, 679);
}

TEST_F(NewsFeedTest, ConnectsPollsAndTakesNewText)
{
    ASSERT_TRUE(m_news.StartRssFeed("LiteData/News.rss?l=x", "60"));
    m_news.SetConnected(true);
    EXPECT_EQ(m_feed->m_calls, (std::vector<std::string>{"connect LiteData/News.rss?l=x 60"}));

    // Nothing new: no text is taken.
    EXPECT_TRUE(m_news.PollRssFeed());
    EXPECT_EQ(m_feed->m_calls.back(), "Status");

    m_news.Metrics().ready = true;
    m_feed->m_newData = 1;
    m_feed->m_text = "News -- \xC3\xA9t\xC3\xA9 -- \xE2\x82\xAC\xE6\x97\xA5 -- ";
    EXPECT_TRUE(m_news.PollRssFeed());
    // Letters of the code page (é, €) come back but are not printable ASCII; a letter it cannot hold shows
    // "?".
    EXPECT_EQ(m_news.TickerText(), "News -- t -- ? -- ");
    EXPECT_FALSE(m_news.Metrics().ready);
    EXPECT_TRUE(m_host.m_events.empty());
}

TEST_F(NewsFeedTest, FailuresShowTheirMessageAndStopWhereTheyMust)
{
    // connect fails: its message with the error number; not connected.
    m_feed->m_connectResults = {2};
    EXPECT_FALSE(m_news.StartRssFeed("http://127.0.0.1:1/feed", "5"));
    EXPECT_EQ(m_host.m_events, (std::vector<std::string>{"box Cannot connect. Error No.2"}));
    EXPECT_EQ(m_news.LastErrorText(), " Error No.2");
    EXPECT_FALSE(m_news.PollRssFeed()); // never connected: no poll
    EXPECT_EQ(m_feed->m_calls.back().rfind("connect", 0), 0u);

    // A failed read of new data shows the connection message and the local page; the feed keeps running.
    m_host.m_events.clear();
    m_news.SetConnected(true);
    m_feed->m_newData = 1;
    m_feed->m_dataResults = {4};
    EXPECT_FALSE(m_news.PollRssFeed());
    EXPECT_EQ(m_host.m_events,
              (std::vector<std::string>{"box Cannot connect. Error No.4", "default page", "repaint"}));
    EXPECT_TRUE(m_news.Connected());

    // A failed status shows the poll message and stops the feed: the object goes, the ticker stops.
    m_host.m_events.clear();
    m_feed->m_statusResults = {3};
    EXPECT_FALSE(m_news.PollRssFeed());
    EXPECT_EQ(m_host.m_events,
              (std::vector<std::string>{"box Cannot poll. Error No.3", "stop ticker", "repaint"}));
    EXPECT_FALSE(m_news.Connected());
    EXPECT_FALSE(m_news.HasFeed());
    EXPECT_EQ(m_feed->m_calls.back(), "Disconnect");
}

TEST_F(NewsFeedTest, OneBoxOfAKindAtATime)
{
    ASSERT_TRUE(m_news.StartRssFeed("u", "1"));
    m_news.SetConnected(true);
    m_feed->m_newData = 1;
    m_feed->m_dataResults = {4, 4};
    // While the first box is open a timer tick polls again: it shows no second box.
    int nested = 0;
    m_host.m_duringBox = [&]
    {
        if (nested++ == 0)
            m_news.PollRssFeed();
    };
    m_news.PollRssFeed();
    size_t boxes = 0;
    for (const std::string& e : m_host.m_events)
        boxes += e.rfind("box ", 0) == 0;
    EXPECT_EQ(boxes, 1u);
    // Once it is closed the next failure shows again.
    m_host.m_duringBox = nullptr;
    m_feed->m_dataResults = {4};
    m_news.PollRssFeed();
    EXPECT_EQ(m_host.m_events.front(), m_host.m_events[m_host.m_events.size() - 3]);
}

TEST_F(NewsFeedTest, StopKeepsAnObjectThatDidNotDisconnectAndMissingClassIsReported)
{
    ASSERT_TRUE(m_news.StartRssFeed("u", "1"));
    // Not connected: nothing to stop.
    EXPECT_TRUE(m_news.StopRssFeed());
    EXPECT_TRUE(m_host.m_events.empty());

    m_news.SetConnected(true);
    m_feed->m_disconnectResults = {8};
    EXPECT_TRUE(m_news.StopRssFeed());
    EXPECT_EQ(m_host.m_events,
              (std::vector<std::string>{"box Cannot disconnect. Error No.8", "stop ticker", "repaint"}));
    EXPECT_TRUE(m_news.HasFeed());
    EXPECT_FALSE(m_news.Connected());
    EXPECT_TRUE(m_news.Metrics().ready);

    Host missing;
    missing.m_classPresent = false;
    NewsFeed news(missing);
    EXPECT_TRUE(news.StartRssFeed("u", "1"));
    EXPECT_EQ(missing.m_events, (std::vector<std::string>{"class missing"}));
}

namespace
{

class Browser final : public NewsBrowser
{
public:
    void Navigate(const std::string& address) override { m_calls.push_back("navigate " + address); }
    void PostNavigate(const std::string& address) override { m_calls.push_back("post " + address); }
    void Refresh() override { m_calls.push_back("refresh"); }
    void Repaint() override { m_calls.push_back("repaint"); }
    void StopReachabilityTimer() override { m_calls.push_back("stop timer"); }
    std::vector<std::string> m_calls;
};

} // namespace

TEST(NewsPages, StartPageLocalPagesAndTheReachabilityTest)
{
    Browser browser;
    NewsPages pages(browser, "/data", "LocalPage.html", "NoConnection.html");
    pages.SetStartPage("https://news.example/start?l=x");

    pages.ShowStartPage(false);
    EXPECT_EQ(browser.m_calls, (std::vector<std::string>{"navigate /data/LocalPage.html", "repaint"}));

    // Still unreachable: the local page is already shown and is not loaded again.
    browser.m_calls.clear();
    pages.ReachabilityTick(false);
    pages.ReachabilityTick(false);
    EXPECT_TRUE(browser.m_calls.empty());
    EXPECT_FALSE(pages.m_online);
    EXPECT_FALSE(pages.m_livePageShown);

    // Reachable: the live page once, however many ticks follow.
    pages.ReachabilityTick(true);
    pages.ReachabilityTick(true);
    EXPECT_EQ(browser.m_calls, (std::vector<std::string>{"navigate https://news.example/start?l=x"}));
    EXPECT_TRUE(pages.m_online);

    // Lost again: back to the local page, once.
    browser.m_calls.clear();
    pages.ReachabilityTick(false);
    pages.ReachabilityTick(false);
    EXPECT_EQ(browser.m_calls, (std::vector<std::string>{"navigate /data/LocalPage.html"}));
}

TEST(NewsPages, TheSecondMainFrameNavigationIsReplacedByTheStartPage)
{
    Browser browser;
    NewsPages pages(browser, "/data", "LocalPage.html", "NoConnection.html");
    pages.SetStartPage("https://news.example/start");
    EXPECT_FALSE(pages.OnBeforeNavigate(true));  // 1
    EXPECT_FALSE(pages.OnBeforeNavigate(false)); // a frame inside the page does not count
    EXPECT_TRUE(pages.OnBeforeNavigate(true));   // 2: cancelled and posted again
    EXPECT_FALSE(pages.OnBeforeNavigate(true));  // 3
    EXPECT_EQ(browser.m_calls, (std::vector<std::string>{"post https://news.example/start"}));
    EXPECT_EQ(pages.m_navigateCount, 3);
}

TEST(NewsPages, NavigationErrors)
{
    struct Case
    {
        const char* name;
        bool online;
        bool windows51;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"online", true, false, {"navigate /d/NoConnection.html"}},
        {"offline on 5.1", false, true, {"navigate /d/LocalPage.html", "repaint"}},
        {"offline otherwise", false, false, {"refresh", "repaint", "stop timer"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Browser browser;
        NewsPages pages(browser, "/d", "LocalPage.html", "NoConnection.html");
        pages.m_online = c.online;
        pages.m_windows51 = c.windows51;
        pages.OnNavigateError();
        EXPECT_EQ(browser.m_calls, c.calls);
    }
}
