#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "GdrDbClientApp/client/FeedClasses.h"
#include "app/ui/TextTable.h"
#include "platform/com/ComPtr.h"

// The news area of the main window without a window: the start page's address and the pages the browser
// shows, the feed's connection and polls, and the ticker's geometry. The main dialog supplies the browser,
// the message boxes and the drawing.

// The query appended to the start page's and the feed's address; the country is always "UK".
inline constexpr std::string_view START_PAGE_COUNTRY = "UK";
std::string BuildStartPageQuery(const std::string& languageVersion, const std::string& width,
                                const std::string& height, const std::string& platform,
                                const std::string& version);

// The characters from " " to "~", in order; every other one is dropped.
std::string KeepPrintableChars(std::string_view text);

// The ticker's band and the place of its text, in window pixels.
struct TickerMetrics
{
    // The text whose extent gives the average character width.
    static constexpr std::string_view SAMPLE = "GALDRIC/CORVANE";

    int charWidth = 0;
    int yOffset = 0;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool ready = false;

    // From the sample's extent in the ticker's font; width and height are the skin's band values (the top
    // of the band and first left position, and the bottom).
    void Measure(int sampleCx, int sampleCy, size_t textLength, int width, int height);
    // One step of 1 pixel to the left; once the text has left the band it enters again at restartLeft.
    void Step(size_t textLength, int restartLeft, int width, int height);
};

// What the feed needs of the main window.
class NewsFeedHost
{
public:
    // The feed object, or null when its class cannot be created.
    virtual platform::com::ComPtr<IRSS> CreateFeed() = 0;
    // The class is missing: the database client is registered again and the program ends.
    virtual void FeedClassMissing() = 0;
    // An information box with the application name as caption; returns when it is closed.
    virtual void ShowInformation(const std::string& text) = 0;
    virtual void ShowDefaultPage() = 0;
    virtual void RepaintWindow() = 0;
    virtual void StopTicker() = 0;
    virtual std::string Text(TextKey key) const = 0;

protected:
    ~NewsFeedHost() = default;
};

// The connection to the news feed and the ticker's text.
class NewsFeed final
{
public:
    explicit NewsFeed(NewsFeedHost& host) : m_host(host) {}

    // Creates the feed object and connects it; false when the connection failed (its message was shown).
    bool StartRssFeed(const std::string& url, const std::string& pollMinutesText);
    // The 2000 ms poll: false when not connected or a call failed; new data becomes the ticker's text.
    bool PollRssFeed();
    // Disconnects a connected feed and stops the ticker; the object goes only once its worker has ended.
    bool StopRssFeed();

    // Which addresses may be fetched at all; a refused one fails as a feed that could not be loaded.
    void SetAddressCheck(std::function<bool(const std::string&)> check) { m_addressCheck = std::move(check); }

    bool Connected() const { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }
    bool HasFeed() const { return m_feed != nullptr; }
    const std::string& TickerText() const { return m_tickerText; }
    void SetTickerText(std::string text) { m_tickerText = std::move(text); }
    const std::string& LastErrorText() const { return m_lastErrorText; }
    TickerMetrics& Metrics() { return m_metrics; }

private:
    std::string ErrorSuffix(int32_t result) const;
    void ShowOnce(bool& shown, const std::string& text);

    NewsFeedHost& m_host;
    std::function<bool(const std::string&)> m_addressCheck;
    platform::com::ComPtr<IRSS> m_feed;
    bool m_connected = false;
    std::string m_tickerText;
    std::string m_lastErrorText;
    bool m_connectErrorShown = false;
    bool m_pollErrorShown = false;
    TickerMetrics m_metrics;
};

// What the pages need of the browser.
class NewsBrowser
{
public:
    // address is an http or https address or a local file path.
    virtual void Navigate(const std::string& address) = 0;
    // Navigates later, from the window's event queue (after the current navigation was cancelled).
    virtual void PostNavigate(const std::string& address) = 0;
    virtual void Refresh() = 0;
    virtual void Repaint() = 0;
    virtual void StopReachabilityTimer() = 0;

protected:
    ~NewsBrowser() = default;
};

// Which page the browser shows: the start page when it can be reached, else a local page of the data folder.
class NewsPages final
{
public:
    NewsPages(NewsBrowser& browser, std::string dataFolder, std::string defaultPage,
              std::string noConnectionPage);

    // The start page's address with its query.
    void SetStartPage(std::string address) { m_startPage = std::move(address); }
    const std::string& StartPage() const { return m_startPage; }
    std::string DefaultPage() const;
    std::string NoConnectionPage() const;

    // After the first reachability test of the start page.
    void ShowStartPage(bool reachable);
    // The 10 s test: online and offline, and the live page once it can be reached. A page already shown is
    // not navigated to again.
    void ReachabilityTick(bool reachable);
    // A navigation is about to start; true cancels it. Only the main frame's navigations count: the second
    // one since start is replaced by the start page.
    bool OnBeforeNavigate(bool mainFrame);
    // A local page that itself fails is not loaded again and again.
    void OnNavigateError();

    bool m_online = true;
    bool m_livePageShown = true;
    bool m_windows51 = false;
    int m_navigateCount = 0;

private:
    void Show(const std::string& address);

    NewsBrowser& m_browser;
    std::string m_dataFolder;
    std::string m_defaultPage;
    std::string m_noConnectionPage;
    std::string m_startPage;
    std::string m_shown;
};
