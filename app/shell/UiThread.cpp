/*
 * Lets worker threads run a function on the user-interface thread and block until it has finished.
 * Both forms run the work directly when already on that thread or when there is no application
 * object; otherwise they post it with CallAfter and wait on a condition variable. UiThreadCalls
 * adds a closed flag, shared by its calls, that releases workers whose work has not begun.
 */
#include "app/shell/UiThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/thread.h>

void RunOnUiThreadAndWait(const std::function<void()>& work)
{
    // Posting from the user-interface thread and then waiting would block the very thread that has
    // to run the work.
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
    // The posted function shares ownership, since the waiter may wake and return before notify_all
    // is reached. `work` can be captured by reference because the caller stays here until it has
    // run.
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

struct UiThreadCalls::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

std::shared_ptr<UiThreadCalls::Shared> UiThreadCalls::MakeShared()
{
    return std::make_shared<Shared>();
}

bool UiThreadCalls::RunAndWait(const std::function<void()>& work)
{
    if (wxThread::IsMain() || !wxTheApp)
    {
        work();
        return true;
    }
    struct Call
    {
        bool started = false;
        bool done = false;
        bool dropped = false;
    };
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closed)
            return false;
    }
    wxTheApp->CallAfter(
        [shared = m_shared, call, &work]
        {
            {
                std::lock_guard lock(shared->mutex);
                // The worker has gone on without it: `work` may be gone too.
                if (call->dropped)
                    return;
                call->started = true;
            }
            // Run without the lock, so that Close and other workers' calls are not held up by a
            // long dialog.
            work();
            {
                std::lock_guard lock(shared->mutex);
                call->done = true;
            }
            shared->changed.notify_all();
        });
    std::unique_lock lock(m_shared->mutex);
    // Close may come between the check above and this wait; the condition is tested before
    // sleeping, so that call returns at once. Once started, only done ends the wait, because
    // `work` is still in use.
    m_shared->changed.wait(lock, [&] { return call->done || (m_shared->closed && !call->started); });
    if (call->done)
        return true;
    // Set under the same lock that guards started, so the posted function either began before this
    // or sees the flag and leaves `work` alone.
    call->dropped = true;
    return false;
}

void UiThreadCalls::Close()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closed = true;
    }
    m_shared->changed.notify_all();
}
