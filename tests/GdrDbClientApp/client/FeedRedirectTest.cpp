/*
 * Checks how a feed client handles HTTP redirects at two levels: first the function that resolves
 * a Location against the address it came from, then whole fetches against a local fake server. A
 * fetch creates a fresh object, connects it, polls its status until data or an error shows up,
 * takes the text and disconnects. Each fake server gets its routes before the fetch that uses them
 * and outlives it, since polling goes on while the feed is being loaded.
 */
#include "GdrDbClientApp/client/FeedPoller.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/ComPtr.h"
#include "tests/fakes/http/HttpServer.h"

using namespace platform::com;

namespace
{

const std::string FEED = R"(<rss><channel><title>Moved</title><item><title>A</title></item></channel></rss>)";

// Connects, waits for the first fetch's outcome and returns (result, text).
std::pair<int32_t, std::string> FetchOnce(const std::string& url)
{
    void* p = nullptr;
    EXPECT_EQ(CreateObject<CRSS>(nullptr, IRSS::Iid, &p), S_OK);
    ComPtr<IRSS> rss;
    rss.Attach(static_cast<IRSS*>(p));
    // Starting from -1 makes the check for 0 below prove that connect wrote a result.
    int32_t result = -1;
    EXPECT_EQ(rss->connect(url, 5, &result), S_OK);
    EXPECT_EQ(result, 0);
    int32_t newData = 0;
    // Polling stops at new data, at a nonzero result or after 20 seconds. A time-out leaves the
    // result at 0, so a caller must also compare the text or expect a nonzero result.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rss->Status(&newData, &result);
    } while (newData == 0 && result == 0 && std::chrono::steady_clock::now() < end);
    std::optional<std::string> text;
    // Kept apart from result, so that the next two calls do not overwrite the outcome of the
    // fetch.
    int32_t dataResult = -1;
    rss->GetFeedData(&text, &dataResult);
    rss->Disconnect(&dataResult);
    return {result, text.value_or("")};
}

} // namespace

TEST(FeedRedirects, TargetsAreResolvedAndUnsafeOnesRefused)
{
    struct Case
    {
        const char* name;
        std::string from;
        std::string location;
        // No value means that the redirect is refused.
        std::optional<std::string> target;
    };
    // A root path keeps the old host and port 8080 but drops the old path and query. In "beside
    // the document" the query itself holds a slash: the directory has to be cut from the path
    // alone, giving /x/new.rss, not /x/feed.rss?q=/new.rss.
    const Case cases[] = {
        {"absolute", "http://a.example/feed.rss", "http://b.example/new.rss", "http://b.example/new.rss"},
        {"up to https", "http://a.example/f", "https://a.example/f", "https://a.example/f"},
        {"root path", "http://a.example:8080/x/feed.rss?l=1", "/news/rss", "http://a.example:8080/news/rss"},
        {"beside the document", "https://a.example/x/feed.rss?q=/y", "new.rss",
         "https://a.example/x/new.rss"},
        {"beside a bare host", "http://a.example", "feed", "http://a.example/feed"},
        {"scheme-relative", "https://a.example/f", "//c.example/g", "https://c.example/g"},
        {"down to http", "https://a.example/f", "http://a.example/f", std::nullopt},
        {"scheme-relative keeps https", "https://a.example/f", "//c.example/g", "https://c.example/g"},
        {"another scheme", "http://a.example/f", "file:///etc/passwd", std::nullopt},
        {"a scheme without slashes", "http://a.example/f", "javascript:alert(1)", std::nullopt},
        {"empty", "http://a.example/f", "", std::nullopt},
        {"blanks", "http://a.example/f", "http://b.example/a b", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedRedirectTarget(c.from, c.location), c.target);
    }
}

TEST(FeedRedirects, AMovedFeedIsFollowedUpToFiveTimes)
{
    fakes::HttpServer server;
    server.Route("GET", "/feed", fakes::Reply{200, {{"Content-Type", "application/rss+xml"}}, FEED});
    // /r5 -> /r4 -> ... -> /r1 -> /feed: five redirects, each of another kind.
    const int codes[] = {301, 302, 303, 307, 308, 301};
    // Route i answers codes[i - 1] and leads one step down, with an absolute Location for odd i
    // and a bare path for even i. From /r5 the client thus meets 308, 307, 303, 302 and 301.
    for (int i = 1; i <= 6; ++i)
    {
        const std::string next = i == 1 ? "/feed" : "/r" + std::to_string(i - 1);
        server.Route("GET", "/r" + std::to_string(i),
                     fakes::Reply{codes[i - 1], {{"Location", i % 2 ? server.Url(next) : next}}, ""});
    }
    const auto [result, text] = FetchOnce(server.Url("/r5"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, "Moved -- A -- ");

    // A sixth redirect is one too many: the fetch fails as a fetch that found no feed.
    const auto tooMany = FetchOnce(server.Url("/r6"));
    EXPECT_EQ(tooMany.first, CRSS::TRANSFORM_FAILED);
    EXPECT_EQ(tooMany.second, "");
}

TEST(FeedRedirects, ARedirectToAnotherSchemeOrWithoutLocationFails)
{
    fakes::HttpServer server;
    server.Route("GET", "/file", fakes::Reply{302, {{"Location", "file:///etc/hostname"}}, ""});
    // A redirect status with no headers at all, so there is nothing to follow.
    server.Route("GET", "/nowhere", fakes::Reply{301, {}, ""});
    EXPECT_EQ(FetchOnce(server.Url("/file")).first, CRSS::TRANSFORM_FAILED);
    EXPECT_EQ(FetchOnce(server.Url("/nowhere")).first, CRSS::TRANSFORM_FAILED);
}
