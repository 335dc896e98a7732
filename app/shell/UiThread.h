#pragma once

#include <functional>
#include <memory>

// Runs `work` on the user-interface thread and returns when it has run: at once when called there, else
// posted to it in order and waited for. Workers use it for every dialog, message box and window change.
void RunOnUiThreadAndWait(const std::function<void()>& work);

// Workers' calls on the user-interface thread, as RunOnUiThreadAndWait runs them, until Close. The program's
// exit closes them before it waits for the workers: from then on a call does not run and returns at once, and
// so does one posted and not yet begun, so that no worker waits for a thread that is ending the program. A
// call already running is waited for.
class UiThreadCalls
{
public:
    // True when the work ran.
    bool RunAndWait(const std::function<void()>& work);
    void Close();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared = MakeShared();
    static std::shared_ptr<Shared> MakeShared();
};
