#pragma once

#include <memory>
#include <utility>

#include <wx/timer.h>

class CRollout;
class SignInHost;

// The slide timers of the online panel.
inline constexpr int TIMER_PANEL_OPEN = 0xFACE;
inline constexpr int TIMER_PANEL_SHUT = 0xFACE0FF;
inline constexpr int PANEL_SLIDE_MS = 20;

// What the main dialog keeps of the online panel and the user configuration.
struct OnlineMembers
{
    // The panel's window; null when the skin could not give it one. The window toolkit owns it.
    CRollout* m_rollout = nullptr;
    std::unique_ptr<SignInHost> m_signInHost;
    wxTimer m_openTimer;
    wxTimer m_shutTimer;
    bool m_panelOpen = false;
    // Set when the user configuration is cancelled, cleared when one starts.
    bool m_configCancelled = false;
    // The user configuration runs for the sign-in.
    bool m_fromSignIn = false;
    // A sign-in succeeded; the configuration shows it as the verified account.
    bool m_signedInMark = false;
    // The last sign-in rejected the stored account.
    int m_accountEntryRequired = 0;
    // The news ticker's catch-up: done marker and request.
    bool m_tickerCatchUpDone = false;
    bool m_tickerCatchUpRequested = false;
    // A toggle is running its sign-in; another toggle waits its turn.
    bool m_toggleRunning = false;
    // How far the window moved aside for the open panel, and where that put it; the window goes back
    // only from there.
    std::pair<int, int> m_windowShift{0, 0};
    std::pair<int, int> m_shiftedTo{0, 0};
};
