#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dcmemory.h>
#include <wx/timer.h>

#include "app/maindlg/NewsWebView.h"
#include "app/online/NewsArea.h"
#include "app/online/TickerBand.h"

class CMainDlg;

// Timers of the news area.
inline constexpr int TIMER_REACHABILITY = 0xADDFACE;
inline constexpr int REACHABILITY_MS = 10000;
// The ticker's step (its own clock, not a toolkit timer).
inline constexpr int TICKER_MS = 15;
// The catch-up redraws of the ticker after a button lights up.
inline constexpr int TIMER_TICKER_BURST = 0xAFEEB;
// The news browser (control 1096).
inline constexpr int IDC_NEWS_BROWSER = 1096;

struct NewsMembers;

// What the feed and the pages ask of the main dialog.
class MainDlgNewsHost final : public NewsFeedHost, public NewsBrowser
{
public:
    MainDlgNewsHost(CMainDlg& dlg, NewsMembers& news) : m_dlg(dlg), m_news(news) {}

    platform::com::ComPtr<IRSS> CreateFeed() override;
    void FeedClassMissing() override;
    void ShowInformation(const std::string& text) override;
    void ShowDefaultPage() override;
    void RepaintWindow() override;
    void StopTicker() override;
    std::string Text(TextKey key) const override;

    void Navigate(const std::string& address) override;
    void PostNavigate(const std::string& address) override;
    void Refresh() override;
    void Repaint() override;
    void StopReachabilityTimer() override;

private:
    CMainDlg& m_dlg;
    NewsMembers& m_news;
};

// The main dialog's news members.
struct NewsMembers
{
    // Whether a reachability test is under way on its worker.
    struct Pending
    {
        bool m_running = false;
    };

    std::unique_ptr<MainDlgNewsHost> m_host;
    std::unique_ptr<NewsFeed> m_feed;
    std::unique_ptr<NewsPages> m_pages;
    std::unique_ptr<NewsWebView> m_browser;
    wxTimer m_reachabilityTimer;
    TickerClock m_tickerTimer;
    wxTimer m_burstTimer;
    int m_burstRoundsLeft = 0;
    // The ticker timer was stopped while the window is away.
    bool m_tickerWaits = false;
    // The news area starts once the window has been painted first (or, never painted, once idle).
    bool m_startPending = false;
    // Workers post back through this: once the dialog is gone their answers are dropped.
    std::shared_ptr<CMainDlg*> m_self;
    Pending m_reachability;
    // The ticker's line laid out once, for as long as its text and size stay.
    struct Strip
    {
        // Wider lines are drawn as text on every step.
        static constexpr int MAX_WIDTH = 16384;
        wxBitmap m_bitmap;
        wxMemoryDC m_memory;
        // The picture beside the window's pixels, for the steps.
        TickerSurface m_surface;
        // The band's colour for the steps, and the skin's colour it was made from.
        wxColour m_back;
        uint32_t m_backOf = 0;
        std::string m_text;
        wxSize m_size;
    } m_strip;
    bool m_startPageReachable = false;
    // Set when the start-up showed the start page; the upload asks for it.
    bool m_startPageRead = false;
};
