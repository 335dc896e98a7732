#pragma once

#include <chrono>
#include <functional>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/window.h>

// Dispatches the user-interface thread's events until the condition holds; false when it does not hold
// within the time limit (a failure, never a pause the test relies on).
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
    }
    return true;
}

// Dispatches what is waiting now.
inline void PumpPending()
{
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

inline void SendKey(wxWindow& window, int keyCode)
{
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = keyCode;
    key.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(key);
}

inline std::string LabelOf(wxWindow& parent, int id)
{
    wxWindow* control = parent.FindWindow(id);
    return control ? control->GetLabel().utf8_string() : std::string("<no control>");
}

// Runs the dialog modally; `act` runs once its modal loop is up, as a user would act on it.
inline int RunModalWith(wxDialog& dialog, std::function<void()> act)
{
    dialog.CallAfter([act = std::move(act)] { act(); });
    return dialog.ShowModal();
}
