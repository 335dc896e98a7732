// The news plug-in: the one part of the program that links the web engine.
#include "app/maindlg/NewsWebView.h"

#include <type_traits>
#include <utility>

#include <wx/webview.h>

namespace
{

// Wraps a web view that belongs to its parent window, not to this object. Either may go first, so
// m_view is set to null when the window is destroyed, and the methods that use it test it.
class WebKitNewsView final : public NewsWebView
{
public:
    WebKitNewsView(wxWebView* view, Events events) : m_view(view), m_events(std::move(events))
    {
        m_view->Bind(wxEVT_WEBVIEW_NAVIGATING, &WebKitNewsView::OnNavigating, this);
        m_view->Bind(wxEVT_WEBVIEW_ERROR, &WebKitNewsView::OnError, this);
        m_view->Bind(wxEVT_DESTROY, &WebKitNewsView::OnDestroy, this);
    }
    ~WebKitNewsView() override
    {
        // The window outlives this object when its parent goes later.
        if (!m_view)
            return;
        // The handlers are bound to this object; left in place, they would be called on it after
        // its end.
        m_view->Unbind(wxEVT_WEBVIEW_NAVIGATING, &WebKitNewsView::OnNavigating, this);
        m_view->Unbind(wxEVT_WEBVIEW_ERROR, &WebKitNewsView::OnError, this);
        m_view->Unbind(wxEVT_DESTROY, &WebKitNewsView::OnDestroy, this);
    }

    wxWindow* Window() const override { return m_view; }
    void LoadURL(const wxString& address) override
    {
        if (m_view)
            m_view->LoadURL(address);
    }
    void Reload() override
    {
        if (m_view)
            m_view->Reload();
    }
    std::string CurrentURL() const override
    {
        return m_view ? m_view->GetCurrentURL().utf8_string() : std::string();
    }

private:
    // An empty target marks the page's own navigation, a named one a frame's. Without a callback
    // every navigation goes ahead.
    void OnNavigating(wxWebViewEvent& event)
    {
        if (m_events.navigating &&
            m_events.navigating(event.GetURL().utf8_string(), event.GetTarget().empty()))
            event.Veto();
    }
    void OnError(wxWebViewEvent& event)
    {
        // Skipped so that the error is also passed on to the handlers after this one.
        event.Skip();
        if (m_events.failed)
            m_events.failed();
    }
    void OnDestroy(wxWindowDestroyEvent& event)
    {
        event.Skip();
        // Destroy events of child windows travel up to the view as well; only its own may clear
        // the pointer.
        if (event.GetEventObject() == m_view)
            m_view = nullptr;
    }

    wxWebView* m_view;
    Events m_events;
};

} // namespace

// C linkage keeps the exported name unmangled, so that dlsym finds it under NEWS_PLUGIN_ENTRY.
extern "C" __attribute__((visibility("default"))) std::unique_ptr<NewsWebView>
CreateNewsWebView(wxWindow* parent, int id, NewsWebView::Events events)
{
    // Made at 1 by 1 pixel; the caller gives the window its place and size later.
    wxWebView* view = wxWebView::New(parent, id, wxWebViewDefaultURLStr, wxDefaultPosition, wxSize(1, 1));
    if (!view)
        return nullptr;
    return std::make_unique<WebKitNewsView>(view, std::move(events));
}
// The loader casts a bare symbol to NewsWebViewEntry, where a differing signature would go
// unnoticed; here it stops the build.
static_assert(std::is_same_v<decltype(&CreateNewsWebView), NewsWebViewEntry>);
