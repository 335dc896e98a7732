#include "app/shell/UiThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/thread.h>

void RunOnUiThreadAndWait(const std::function<void()>& work)
{
    if (wxThread::IsMain() || !wxTheApp)
    {
        work();
        return;
    }
    struct Done
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    wxTheApp->CallAfter(
        [state, &work]
        {
            work();
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->changed.notify_all();
        });
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->done; });
}
