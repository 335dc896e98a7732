#include "Patchwell/MessageBoxes.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include "platform/com/Server.h"

namespace
{

struct Queued
{
    std::string text;
    std::string caption;
    platform::com::ModuleLock keepsRunning;
};

std::mutex s_lock;
std::condition_variable s_changed;
std::deque<Queued> s_queue;
bool s_ended = false;

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The toolkit, started on first use; false when it cannot start on this display.
bool ToolkitReady()
{
    static std::optional<bool> s_ready;
    if (!s_ready)
    {
        int argc = 1;
        char name[] = "Patchwell";
        char* argv[] = {name, nullptr};
        s_ready = wxEntryStart(argc, argv) && wxTheApp && wxTheApp->CallOnInit();
    }
    return *s_ready;
}

std::string WithoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

void Show(const std::string& text, const std::string& caption)
{
    const std::string shown = WithoutCarriageReturns(text);
    if (HasDisplay() && ToolkitReady())
    {
        wxMessageBox(wxString::FromUTF8(shown), wxString::FromUTF8(caption), wxOK);
        // The closed box leaves the screen only once its requests reach the display, and no event loop
        // runs while the next box is awaited: give the toolkit its turn now.
        wxTheApp->Yield(true);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), shown.c_str());
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(wxApp);

void QueueMessageBox(const std::string& text, const std::string& caption)
{
    {
        std::lock_guard lock(s_lock);
        s_queue.push_back({text, caption, {}});
    }
    s_changed.notify_all();
}

void ShowMessageBoxesUntilEnd()
{
    for (;;)
    {
        std::optional<Queued> next;
        {
            std::unique_lock lock(s_lock);
            s_changed.wait(lock, [] { return s_ended || !s_queue.empty(); });
            if (s_queue.empty())
                return;
            next.emplace(std::move(s_queue.front()));
            s_queue.pop_front();
        }
        // The box's module lock keeps the server running until it is closed.
        Show(next->text, next->caption);
    }
}

void EndMessageBoxes()
{
    {
        std::lock_guard lock(s_lock);
        s_ended = true;
    }
    s_changed.notify_all();
}
