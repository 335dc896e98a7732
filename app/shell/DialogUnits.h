#pragma once

#include <functional>

#include <wx/gdicmn.h>
#include <wx/window.h>

// Dialog layouts are given in dialog units of the dialog's font, as the program's templates were drawn.

// The font a template names ("Arial" 8 or "MS Sans Serif" 8): the system's sans-serif face at 8 points.
void SetTemplateFont(wxWindow* window);

// A rectangle of dialog units of `window`'s font in pixels.
wxRect DluRect(wxWindow* window, int x, int y, int width, int height);
wxSize DluSize(wxWindow* window, int width, int height);

// Runs `fn` on the user-interface thread: at once when called there, else posted to it in order.
void RunOnUiThread(std::function<void()> fn);
