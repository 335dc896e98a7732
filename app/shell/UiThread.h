#pragma once

#include <functional>

// Runs `work` on the user-interface thread and returns when it has run: at once when called there, else
// posted to it in order and waited for. Workers use it for every dialog, message box and window change.
void RunOnUiThreadAndWait(const std::function<void()>& work);
