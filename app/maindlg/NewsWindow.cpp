#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <dlfcn.h>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/filesys.h>

#include "app/maindlg/MainCommands.h"
#include "app/maindlg/MainDlg.h"
#include "app/maindlg/MainDlgNews.h"
#include "app/maindlg/NewsWebView.h"
#include "app/shell/MainApp.h"
#include "app/shell/SmallDialogs.h"
#include "app/shell/SystemVersion.h"
#include "platform/com/Runtime.h"
#include "platform/http/Http.h"

namespace
{

// How long the start page's reachability test may take; it runs on a worker, the window goes on.
constexpr std::chrono::milliseconds REACHABILITY_LIMIT{5000};

int Number(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

wxColour ColourOf(COLORREF c)
{
    return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

wxFont TickerFont()
{
    return wxFont(wxFontInfo(wxSize(0, 14)).FaceName("Arial"));
}

// A local page as the browser loads it; anything else stays as it is.
wxString BrowserAddress(const std::string& address, const std::filesystem::path& dataFolder)
{
    if (IsWebAddress(address))
        return wxString::FromUTF8(address);
    std::filesystem::path path(address.substr(0, address.find('?')));
    if (path.is_relative())
        path = dataFolder / path;
    return wxFileSystem::FileNameToURL(wxFileName(wxString::FromUTF8(path.string())));
}

// The news plug-in beside the program's file, loaded on first use and kept; null when it cannot be loaded.
NewsWebViewEntry NewsPluginEntry()
{
    static const NewsWebViewEntry s_entry = []() -> NewsWebViewEntry
    {
        std::error_code ec;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
        const std::filesystem::path plugin = program.parent_path() / NEWS_PLUGIN;
        void* library = ec ? nullptr : dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = library ? dlsym(library, NEWS_PLUGIN_ENTRY) : nullptr;
        if (!entry)
        {
            const char* error = dlerror();
            std::fprintf(stderr, "The news area has no web view: %s\n", error ? error : plugin.c_str());
            return nullptr;
        }
        return reinterpret_cast<NewsWebViewEntry>(entry);
    }();
    return s_entry;
}

} // namespace

platform::com::ComPtr<IRSS> MainDlgNewsHost::CreateFeed()
{
    if (CMainDlg::FeedFactory())
        return CMainDlg::FeedFactory()();
    platform::com::ComPtr<IRSS> feed;
    if (platform::com::FAILED(platform::com::CreateInstance(CLSID_RSS, feed)))
        return nullptr;
    return feed;
}

void MainDlgNewsHost::FeedClassMissing()
{
    m_dlg.DbClientMissing();
}

void MainDlgNewsHost::ShowInformation(const std::string& text)
{
    m_dlg.ShowInformation(text);
}

void MainDlgNewsHost::ShowDefaultPage()
{
    if (m_news.m_pages)
        Navigate(m_news.m_pages->DefaultPage());
}

void MainDlgNewsHost::RepaintWindow()
{
    m_dlg.Refresh(true);
}

void MainDlgNewsHost::StopTicker()
{
    m_news.m_tickerTimer.Stop();
    m_news.m_tickerWaits = false;
}

std::string MainDlgNewsHost::Text(TextKey key) const
{
    return m_dlg.Text(key);
}

void MainDlgNewsHost::Navigate(const std::string& address)
{
    if (m_news.m_browser)
        m_news.m_browser->LoadURL(BrowserAddress(address, m_dlg.DataFolder()));
}

void MainDlgNewsHost::PostNavigate(const std::string& address)
{
    m_dlg.CallAfter([this, address] { Navigate(address); });
}

void MainDlgNewsHost::Refresh()
{
    if (m_news.m_browser)
        m_news.m_browser->Reload();
}

void MainDlgNewsHost::Repaint()
{
    if (m_news.m_browser && m_news.m_browser->Window())
        m_news.m_browser->Window()->Refresh();
}

void MainDlgNewsHost::StopReachabilityTimer()
{
    m_news.m_reachabilityTimer.Stop();
}

std::string CMainDlg::BuildStartPageUrl(const std::string& width, const std::string& height)
{
    CMainApp& app = GetApp();
    m_countryCode = std::string(START_PAGE_COUNTRY);
    app.WriteProfileString(PROFILE_SECTION, "CountryCode", m_countryCode);
    return BuildStartPageQuery(m_language ? m_language->m_languageVersion : std::string(), width, height,
                               app.m_platform, app.m_version);
}

void CMainDlg::StartNewsAreaAfterFirstPaint()
{
    m_news.m_startPending = true;
    // A window away from the screen gets no paint.
    Bind(wxEVT_IDLE, &CMainDlg::OnNewsIdle, this);
}

void CMainDlg::OnNewsIdle(wxIdleEvent& event)
{
    event.Skip();
    if (m_news.m_startPending && (!IsShown() || IsIconized()))
        StartPendingNewsArea();
}

void CMainDlg::StartPendingNewsArea()
{
    if (!m_news.m_startPending)
        return;
    m_news.m_startPending = false;
    Unbind(wxEVT_IDLE, &CMainDlg::OnNewsIdle, this);
    StartNewsArea();
}

void CMainDlg::StartNewsArea()
{
    NewsMembers& news = m_news;
    news.m_self = std::make_shared<CMainDlg*>(this);
    news.m_host = std::make_unique<MainDlgNewsHost>(*this, news);
    news.m_feed = std::make_unique<NewsFeed>(*news.m_host);
    news.m_feed->SetAddressCheck(
        [this](const std::string& address)
        { return IsNavigablePage(address.substr(0, address.find('?')), m_dataFolder.string()); });
    news.m_pages = std::make_unique<NewsPages>(*news.m_host, m_dataFolder.string(),
                                               Text(TextKey::DefaultPage), Text(TextKey::NoConnectionPage));
    news.m_pages->m_windows51 = SYSTEM_IS_WINDOWS_51;
    news.m_reachabilityTimer.SetOwner(this, TIMER_REACHABILITY);
    news.m_tickerTimer.SetTick([this] { DrawNewsTicker(); });
    news.m_burstTimer.SetOwner(this, TIMER_TICKER_BURST);

    if (NewsWebViewEntry create = NewsPluginEntry())
    {
        NewsWebView::Events events;
        events.navigating = [this](const std::string& address, bool mainFrame)
        { return OnNewsNavigating(address, mainFrame); };
        // The engine shows its own error page once the error's handlers return; a page loaded from inside
        // them would be replaced by it.
        events.failed = [this] { CallAfter([this] { m_news.m_pages->OnNavigateError(); }); };
        news.m_browser = create(this, IDC_NEWS_BROWSER, std::move(events));
    }
    if (news.m_browser)
        news.m_browser->Window()->Hide();

    m_skin.m_rssUrl += BuildStartPageUrl(
        m_skin.m_rssY, std::to_string(Number(m_skin.m_rssHeight) - Number(m_skin.m_rssWidth)));
    if (StartRssFeed())
    {
        news.m_feed->SetConnected(true);
    }
    else
    {
        news.m_feed->SetConnected(false);
        MessageBox(Text(TextKey::RSSPollDataFailed), m_msgCaption, MessageIcon::Information);
        news.m_host->ShowDefaultPage();
        Refresh(true);
    }
    news.m_pages->m_online = true;
    news.m_pages->m_livePageShown = true;
    news.m_startPageRead = ShowStartPage();
    news.m_reachabilityTimer.Start(REACHABILITY_MS);
    if (news.m_browser && news.m_browser->Window())
        news.m_browser->Window()->SetFocus();
    news.m_tickerTimer.Start(TICKER_MS);
    // A ticker stopped for the tray goes on when the window is back.
    Bind(wxEVT_SHOW,
         [this](wxShowEvent& e)
         {
             e.Skip();
             CallAfter([this] { ResumeNewsTicker(); });
         });
}

void CMainDlg::ResumeNewsTicker()
{
    if (m_news.m_tickerWaits && m_windowShown && IsShown() && !IsIconized())
    {
        m_news.m_tickerWaits = false;
        m_news.m_tickerTimer.Start(TICKER_MS);
    }
}

bool CMainDlg::ShowStartPage()
{
    m_skin.m_bannerUrl += BuildStartPageUrl(m_skin.m_bannerWidth, m_skin.m_bannerHeight);
    m_news.m_pages->SetStartPage(m_skin.m_bannerUrl);
    if (wxWindow* browser = m_news.m_browser ? m_news.m_browser->Window() : nullptr)
    {
        browser->SetSize(Number(m_skin.m_bannerX), Number(m_skin.m_bannerY), Number(m_skin.m_bannerWidth),
                         Number(m_skin.m_bannerHeight));
        browser->Show();
    }
    TestStartPage(true);
    return true;
}

void CMainDlg::TestStartPage(bool first)
{
    const std::string address = m_news.m_pages->StartPage();
    // Only a web address can be reached; a local start page is never tested over the network.
    if (!IsWebAddress(address))
    {
        OnStartPageTested(first, false);
        return;
    }
    if (m_news.m_reachability.m_running)
        return;
    m_news.m_reachability.m_running = true;
    std::weak_ptr<CMainDlg*> self = m_news.m_self;
    const std::string agent = Text(TextKey::PSPApplicationName);
    m_workers.Start(
        [self, address, agent, first](std::stop_token)
        {
            const bool reachable = platform::http::IsReachable(address, agent, REACHABILITY_LIMIT);
            wxTheApp->CallAfter(
                [self, first, reachable]
                {
                    if (const std::shared_ptr<CMainDlg*> dlg = self.lock())
                    {
                        (*dlg)->m_news.m_reachability.m_running = false;
                        (*dlg)->OnStartPageTested(first, reachable);
                    }
                });
        });
}

void CMainDlg::OnStartPageTested(bool first, bool reachable)
{
    m_news.m_startPageReachable = reachable;
    if (first)
        m_news.m_pages->ShowStartPage(reachable);
    else
        m_news.m_pages->ReachabilityTick(reachable);
}

bool CMainDlg::OnNewsNavigating(const std::string& url, bool mainFrame)
{
    // The view's own empty page when it is made is not a navigation of the news area.
    if (url.rfind("about:", 0) == 0)
        return false;
    std::string page = url;
    if (url.rfind("file:", 0) == 0)
        page = wxFileSystem::URLToFileName(wxString::FromUTF8(url)).GetFullPath().utf8_string();
    if (!IsNavigablePage(page, m_dataFolder.string()))
        return true;
    return m_news.m_pages->OnBeforeNavigate(mainFrame);
}

bool CMainDlg::StartRssFeed()
{
    return m_news.m_feed->StartRssFeed(m_skin.m_rssUrl, m_skin.m_rssPollInterval);
}

bool CMainDlg::PollRssFeed()
{
    return m_news.m_feed && m_news.m_feed->PollRssFeed();
}

bool CMainDlg::StopRssFeed()
{
    return !m_news.m_feed || m_news.m_feed->StopRssFeed();
}

bool CMainDlg::OnNewsTimer(int id)
{
    switch (id)
    {
    case TIMER_DEVICE_POLL:
        // Not this timer's own work: a restored window is noticed here at the latest.
        ResumeNewsTicker();
        return false;
    case TIMER_REACHABILITY:
        TestStartPage(false);
        return true;
    case TIMER_TICKER_BURST:
        if (--m_news.m_burstRoundsLeft <= 0)
            m_news.m_burstTimer.Stop();
        DrawNewsTicker();
        return true;
    default:
        return false;
    }
}

void CMainDlg::RunTickerBurst(int rounds, int pauseMs)
{
    // From a timer, so the window keeps answering while the ticker catches up.
    m_news.m_burstRoundsLeft = rounds;
    m_news.m_burstTimer.Start(pauseMs);
}

wxRect CMainDlg::TickerRect() const
{
    const TickerMetrics& m = m_news.m_feed->Metrics();
    return wxRect(wxPoint(m.left, m.top), wxPoint(m.right, m.bottom));
}

void CMainDlg::DrawNewsTicker()
{
    // Nothing moves while the window is minimised or in the tray; the timer waits for the window to return.
    if (!m_news.m_feed)
        return;
    if (!m_windowShown || !IsShown() || IsIconized())
    {
        if (m_news.m_tickerTimer.IsRunning())
        {
            m_news.m_tickerTimer.Stop();
            m_news.m_tickerWaits = true;
        }
        // Back on the screen, the window may draw elsewhere.
        m_news.m_strip.m_surface.Release();
        return;
    }
    TickerMetrics& m = m_news.m_feed->Metrics();
    const size_t length = m_news.m_feed->TickerText().size();
    const int width = Number(m_skin.m_rssWidth);
    const int height = Number(m_skin.m_rssHeight);
    const wxRect before = TickerRect();
    if (!m.ready)
    {
        wxClientDC dc(this);
        dc.SetFont(TickerFont());
        const wxSize sample =
            dc.GetTextExtent(wxString(TickerMetrics::SAMPLE.data(), TickerMetrics::SAMPLE.size()));
        m.Measure(sample.x, sample.y, length, width, height);
    }
    m.Step(length, Number(m_skin.m_rssY), width, height);
    const wxRect now = TickerRect();
    // What the text left behind at its old right end takes the band's colour again.
    wxRect uncovered;
    if (before.GetRight() > now.GetRight() || before.GetLeft() > now.GetRight())
        uncovered = before.GetLeft() > now.GetRight()
                        ? before
                        : wxRect(wxPoint(now.GetRight() + 1, before.GetTop()), before.GetBottomRight());
    // Drawn straight onto the window, as a paint would draw it: a repaint of the band 66 times a second
    // costs the toolkit a whole frame each time, and a device context per step more than the drawing.
    NewsMembers::Strip& strip = m_news.m_strip;
    if (!strip.m_back.IsOk() || strip.m_backOf != m_skin.m_rssBackColour)
    {
        strip.m_back = ColourOf(m_skin.m_rssBackColour);
        strip.m_backOf = m_skin.m_rssBackColour;
    }
    const wxColour& back = strip.m_back;
    const bool text = m.ready && !m_news.m_feed->TickerText().empty();
    if (!text || UpdateTickerStrip())
    {
        const int from = std::max(now.GetLeft(), 0);
        const int to = std::min(now.GetRight(), GetClientSize().x - 1);
        if (strip.m_surface.Draw(*this, text ? &strip.m_bitmap : nullptr, now, from, to, uncovered, back))
            return;
    }
    wxClientDC dc(this);
    if (!uncovered.IsEmpty())
    {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(back));
        dc.DrawRectangle(uncovered);
    }
    PaintNewsTicker(dc);
}

bool CMainDlg::UpdateTickerStrip()
{
    const wxRect rect = TickerRect();
    // The line is laid out once into a picture of its own; each step copies the part the window shows.
    NewsMembers::Strip& strip = m_news.m_strip;
    if (!strip.m_bitmap.IsOk() || strip.m_text != m_news.m_feed->TickerText() ||
        strip.m_size != rect.GetSize())
    {
        strip.m_text = m_news.m_feed->TickerText();
        strip.m_size = rect.GetSize();
        strip.m_bitmap = wxBitmap();
        strip.m_surface.Reset();
        if (rect.GetWidth() > 0 && rect.GetHeight() > 0 && rect.GetWidth() <= NewsMembers::Strip::MAX_WIDTH)
        {
            strip.m_memory.SelectObject(wxNullBitmap);
            strip.m_bitmap = wxBitmap(rect.GetWidth(), rect.GetHeight(), 24);
            strip.m_memory.SelectObject(strip.m_bitmap);
            strip.m_memory.SetBackground(wxBrush(ColourOf(m_skin.m_rssBackColour)));
            strip.m_memory.Clear();
            DrawTickerText(strip.m_memory, wxRect(wxPoint(0, 0), rect.GetSize()));
        }
    }
    return strip.m_bitmap.IsOk();
}

void CMainDlg::PaintNewsTicker(wxDC& dc)
{
    if (!m_news.m_feed || !m_news.m_feed->Metrics().ready || m_news.m_feed->TickerText().empty())
        return;
    const wxRect rect = TickerRect();
    if (!UpdateTickerStrip())
    {
        // Wider lines are drawn as text.
        DrawTickerText(dc, rect);
        return;
    }
    const int from = std::max(rect.GetLeft(), 0);
    const int to = std::min(rect.GetRight(), GetClientSize().x - 1);
    if (to < from)
        return;
    // The picture stays selected: selecting it anew on every paint costs more than the copy.
    dc.Blit(from, rect.GetTop(), to - from + 1, rect.GetHeight(), &m_news.m_strip.m_memory,
            from - rect.GetLeft(), 0);
}

void CMainDlg::DrawTickerText(wxDC& dc, const wxRect& rect)
{
    dc.SetFont(TickerFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc.SetTextBackground(ColourOf(m_skin.m_rssBackColour));
    dc.SetTextForeground(ColourOf(m_skin.m_rssTextColour));
    dc.DrawLabel(wxString::FromUTF8(m_news.m_feed->TickerText()), rect, wxALIGN_CENTRE);
}

void CMainDlg::OnRssUrl()
{
    if (!m_news.m_feed)
        return;
    CTextEntryDlg dialog(this);
    dialog.m_title = Text(TextKey::ChangeRSSFeedAddress_Title);
    dialog.m_okText = Text(TextKey::ChangeRSSFeedAddress_OKCaption);
    dialog.m_cancelText = Text(TextKey::ChangeRSSFeedAddress_CancelCaption);
    dialog.m_text = m_skin.m_rssUrl;
    if (Prompts().RunModal(dialog) == IDOK)
    {
        // For this run only: the next start takes the skin's address again.
        m_skin.m_rssUrl = dialog.m_text;
        m_news.m_feed->SetTickerText(std::string());
        if (m_news.m_feed->Connected())
            StopRssFeed();
        if (!StartRssFeed())
            return;
        m_news.m_feed->SetConnected(true);
        m_news.m_tickerWaits = false;
        m_news.m_tickerTimer.Start(TICKER_MS);
    }
    m_news.m_host->Refresh();
}

void CMainDlg::OnRssRefresh()
{
    Refresh(true);
    if (m_news.m_feed)
        m_news.m_feed->Metrics().ready = false;
    if (m_news.m_host)
        m_news.m_host->Refresh();
}

std::function<platform::com::ComPtr<IRSS>()>& CMainDlg::FeedFactory()
{
    static std::function<platform::com::ComPtr<IRSS>()> s_factory;
    return s_factory;
}

void CMainDlg::SetFeedFactoryForTesting(std::function<platform::com::ComPtr<IRSS>()> factory)
{
    FeedFactory() = std::move(factory);
}

void CMainDlg::DbClientMissing()
{
    // The feed's class comes from the database client, as the panel's does: registered again, then the end.
    if (!RegisterDbClient())
        MessageBox(Text(TextKey::ClientObjectNotRegistered), m_msgCaption, MessageIcon::Information);
    OnExitCommand();
}

void CMainDlg::StopNewsArea()
{
    // An exit before the first paint: the news area never starts.
    if (m_news.m_startPending)
    {
        m_news.m_startPending = false;
        Unbind(wxEVT_IDLE, &CMainDlg::OnNewsIdle, this);
    }
    m_news.m_tickerTimer.Stop();
    m_news.m_tickerWaits = false;
    m_news.m_strip.m_surface.Release();
    m_news.m_burstTimer.Stop();
    m_news.m_reachabilityTimer.Stop();
    StopRssFeed();
}
