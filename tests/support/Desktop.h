#pragma once

#include <chrono>
#include <vector>

class wxWindow;

// What the window manager of the test display does with the program's top-level windows: whether it has
// mapped them and how it stacks them. Window tests run under a window manager, where showing a window
// takes effect only once the manager has mapped it.
namespace testsupport
{

// The X window of a top-level window (the client window the manager lists); 0 before it has one.
unsigned long ClientWindowId(wxWindow& topLevel);
// Whether the top-level window is mapped and viewable on the display.
bool IsMappedOnDisplay(wxWindow& topLevel);
// Dispatches events until the window manager has mapped the window and its controls have their windows;
// false when that does not happen within the limit.
bool WaitUntilOnScreen(wxWindow& topLevel, std::chrono::milliseconds limit = std::chrono::seconds(10));
// The manager's stacking of its client windows, bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> ClientStacking();
// Whether `upper` is stacked above `lower` by the window manager; false when either is not listed.
bool StackedAbove(wxWindow& upper, wxWindow& lower);

} // namespace testsupport
