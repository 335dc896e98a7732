#pragma once

// The news area's web view. The web engine and its libraries are a plug-in of the program (NEWS_PLUGIN beside
// the program's file), loaded when the news area starts: linked into the program, their loading would come
// before the window's first paint.

#include <functional>
#include <memory>
#include <string>

class wxString;
class wxWindow;

class NewsWebView
{
public:
    struct Events
    {
        // Before a navigation: its address and whether it is the page's own (not a frame's inside it);
        // true stops it.
        std::function<bool(const std::string& address, bool mainFrame)> navigating;
        // A navigation failed; the engine's own handling of it comes after this returns.
        std::function<void()> failed;
    };

    virtual ~NewsWebView() = default;

    // The view's window, a child of the window it was made in; null once that window has gone.
    virtual wxWindow* Window() const = 0;
    virtual void LoadURL(const wxString& address) = 0;
    virtual void Reload() = 0;
    // The address of the page shown (empty before the first).
    virtual std::string CurrentURL() const = 0;
};

// The plug-in's one entry: a view as a child `id` of `parent`, or null when the engine cannot make one.
using NewsWebViewEntry = std::unique_ptr<NewsWebView> (*)(wxWindow* parent, int id,
                                                          NewsWebView::Events events);
inline constexpr const char* NEWS_PLUGIN = "PSPCorvaneNews.so";
inline constexpr const char* NEWS_PLUGIN_ENTRY = "CreateNewsWebView";
