/*
 * Holds the news area's state in three parts that do not call each other: the ticker's geometry,
 * the feed and the browser's pages. StartRssFeed creates and connects the feed object but leaves
 * the connected flag to its owner, and PollRssFeed does nothing until SetConnected has set it. New
 * data replaces the ticker text and clears the metrics' ready flag, since the old measure no
 * longer fits. NewsPages keeps the last requested address in m_shown and compares against it to
 * avoid loading a page twice.
 */
#include "app/online/NewsArea.h"

#include <cerrno>
#include <cstdlib>

#include "platform/text/Text.h"

std::string BuildStartPageQuery(const std::string& languageVersion, const std::string& width,
                                const std::string& height, const std::string& platform,
                                const std::string& version)
{
    // Nothing is escaped: the server reads the values as they stand.
    return "?l=" + languageVersion + "&w=" + width + "&h=" + height + "&p=" + platform +
           "&r=" + std::string(START_PAGE_COUNTRY) + "&v=" + version;
}

// Bytes from 0x80 up fail one of the two tests whether char is signed or not, so a multi-byte
// UTF-8 character vanishes whole.
std::string KeepPrintableChars(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (c >= ' ' && c <= '~')
            kept.push_back(c);
    return kept;
}

void TickerMetrics::Measure(int sampleCx, int sampleCy, size_t textLength, int width, int height)
{
    // Whole pixels only: the sample has 15 characters, so an extent of 110 gives 7.
    charWidth = sampleCx / static_cast<int>(SAMPLE.size());
    // Centres the text in the band between width and height: with 10, 40 and a text height of 16
    // the offset is 7 and top becomes 17.
    yOffset = (height - width - sampleCy) / 2;
    left = width;
    right = static_cast<int>(width + static_cast<long long>(textLength) * charWidth);
    top = width + yOffset;
    bottom = height;
    ready = true;
}

void TickerMetrics::Step(size_t textLength, int restartLeft, int width, int height)
{
    const long long textWidth = static_cast<long long>(textLength) * charWidth;
    // The text must be more than 5 pixels past the edge: 10 characters of 7 pixels restart once
    // left is -76, not yet at -75. The sum is made in long long so that it cannot overflow.
    if (left + 5LL < -textWidth)
    {
        left = restartLeft;
        right = static_cast<int>(left + textWidth);
        top = width + yOffset;
        bottom = height;
    }
    // Runs after a restart too, so with restartLeft 300 the first place is 299.
    left -= 1;
    right -= 1;
}

std::string NewsFeed::ErrorSuffix(int32_t result) const
{
    return " " + m_host.Text(TextKey::PSPErrorNo) + std::to_string(result);
}

// A text that comes while its box is open is dropped, not queued. The connect and poll errors have
// a flag each, so one does not hold back the other.
void NewsFeed::ShowOnce(bool& shown, const std::string& text)
{
    // The box pumps the window's events: a timer tick meanwhile must not open a second one.
    if (shown)
        return;
    shown = true;
    m_host.ShowInformation(text);
    shown = false;
}

// True does not prove that a feed exists, as a missing class also returns true; HasFeed tells the
// two apart.
bool NewsFeed::StartRssFeed(const std::string& url, const std::string& pollMinutesText)
{
    m_feed = m_host.CreateFeed();
    if (!m_feed)
    {
        m_host.FeedClassMissing();
        return true;
    }
    int32_t result = 0;
    // Text without a leading number gives 0; "15 min" gives 15.
    const long minutes = std::strtol(pollMinutesText.c_str(), nullptr, 10);
    if (m_addressCheck && !m_addressCheck(url))
        result = 2; // as a feed whose load could not start
    else
        m_feed->connect(url, static_cast<int32_t>(minutes), &result);
    if (result == 0)
        return true;
    m_lastErrorText = ErrorSuffix(result);
    ShowOnce(m_connectErrorShown, m_host.Text(TextKey::PSPRSSServerConnectionError) + m_lastErrorText);
    return false;
}

bool NewsFeed::PollRssFeed()
{
    if (!m_connected || !m_feed)
        return false;
    int32_t newData = 0;
    int32_t result = 0;
    m_feed->Status(&newData, &result);
    if (result != 0)
    {
        m_lastErrorText = ErrorSuffix(result);
        ShowOnce(m_pollErrorShown, m_host.Text(TextKey::PSPRSSServerPollError) + m_lastErrorText);
        // Comes after the box has closed. If a tick during the box failed as well and already
        // stopped the feed, this call finds it disconnected and does nothing.
        StopRssFeed();
        return false;
    }
    if (newData)
    {
        std::optional<std::string> text;
        m_feed->GetFeedData(&text, &result);
        if (result != 0)
        {
            m_lastErrorText = ErrorSuffix(result);
            ShowOnce(m_connectErrorShown,
                     m_host.Text(TextKey::PSPRSSServerConnectionError) + m_lastErrorText);
            m_host.ShowDefaultPage();
            m_host.RepaintWindow();
            // Unlike a failed Status, this leaves the feed connected, so the next poll tries
            // again.
            return false;
        }
        // What the code page cannot hold shows as "?", like every other 8-bit text of the window.
        m_tickerText = KeepPrintableChars(
            platform::text::FromAnsi(platform::text::ToAnsi(text.value_or(std::string()))));
        m_metrics.ready = false;
    }
    return true;
}

// Returns true in each case. After a failed disconnect the feed counts as not connected, but its
// object is kept.
bool NewsFeed::StopRssFeed()
{
    if (!m_connected)
        return true;
    int32_t result = 0;
    if (m_feed)
        m_feed->Disconnect(&result);
    if (result != 0)
    {
        m_host.ShowInformation(m_host.Text(TextKey::PSPRSSServerPollDisconnectError) + ErrorSuffix(result));
    }
    else
    {
        // Disconnect answers 0 only once the worker has ended, and the object joins it on release anyway.
        m_feed = nullptr;
    }
    m_host.StopTicker();
    m_host.RepaintWindow();
    m_metrics.ready = true;
    m_connected = false;
    return true;
}

NewsPages::NewsPages(NewsBrowser& browser, std::string dataFolder, std::string defaultPage,
                     std::string noConnectionPage)
    : m_browser(browser), m_dataFolder(std::move(dataFolder)), m_defaultPage(std::move(defaultPage)),
      m_noConnectionPage(std::move(noConnectionPage))
{
}

std::string NewsPages::DefaultPage() const
{
    return m_dataFolder + "/" + m_defaultPage;
}

std::string NewsPages::NoConnectionPage() const
{
    return m_dataFolder + "/" + m_noConnectionPage;
}

void NewsPages::Show(const std::string& address)
{
    // Recorded before Navigate, so that an error reported during that call is already compared
    // with the new address.
    m_shown = address;
    m_browser.Navigate(address);
}

void NewsPages::ShowStartPage(bool reachable)
{
    if (reachable)
    {
        Show(m_startPage);
        return;
    }
    Show(DefaultPage());
    m_browser.Repaint();
}

// m_livePageShown starts true, so the first reachable tick loads nothing. An unreachable tick
// clears it, and the next reachable one brings the start page back once.
void NewsPages::ReachabilityTick(bool reachable)
{
    if (!reachable)
    {
        if (m_shown != DefaultPage())
            Show(DefaultPage());
        m_online = false;
        m_livePageShown = false;
        return;
    }
    m_online = true;
    if (!m_livePageShown)
    {
        Show(m_startPage);
        m_livePageShown = true;
    }
}

bool NewsPages::OnBeforeNavigate(bool mainFrame)
{
    if (!mainFrame)
        return false;
    // Counts 1 for the first navigation and lets it pass; at 2 it is cancelled and the start page
    // posted. From 3 on everything passes, so the posted navigation is not cancelled in turn.
    if (++m_navigateCount != 2)
        return false;
    // PostNavigate bypasses Show, so the address is recorded by hand.
    m_shown = m_startPage;
    m_browser.PostNavigate(m_startPage);
    return true;
}

// Online, a failure leads to the no-connection page; offline, to the default page or a plain
// refresh, depending on m_windows51. Both local pages are compared with m_shown first, or a
// failing one would be requested without end.
void NewsPages::OnNavigateError()
{
    if (m_online)
    {
        if (m_shown != NoConnectionPage())
            Show(NoConnectionPage());
        return;
    }
    if (m_windows51)
    {
        if (m_shown == DefaultPage())
            return;
        Show(DefaultPage());
        m_browser.Repaint();
        return;
    }
    m_browser.Refresh();
    m_browser.Repaint();
    // From here no further reachability tick is to change the page.
    m_browser.StopReachabilityTimer();
}
