#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/window.h>

// Dialog layouts are given in dialog units of the dialog's font, as the program's templates were drawn.

// The font a template names ("Arial" 8 or "MS Sans Serif" 8): the system's sans-serif face at 8 points.
void SetTemplateFont(wxWindow* window);

// A rectangle of dialog units of `window`'s font in pixels.
wxRect DluRect(wxWindow* window, int x, int y, int width, int height);
wxSize DluSize(wxWindow* window, int width, int height);

class wxChoice;

// Grows every control of a dialog laid out from a template that is smaller than its text in the current
// font (a drop-down than its longest entry), or than the toolkit draws it, a frame with what it holds, and
// then the dialog to hold its controls. A text that has room for more than one line is wrapped to the
// control's width instead of widening it; a right-aligned label grows to the left, and a control that grows
// in height keeps its middle. Run once the texts are set.
void FitControlsToTexts(wxWindow* dialog);

// Fills a drop-down of paths: each is cut in the middle where it is wider than the closed drop-down shows,
// so that it keeps its start and the end that tells it from another path there. Item i stands for entry
// i (EntryOfItem), also in a sorted drop-down.
void FillCutInMiddle(wxChoice* list, const std::vector<std::string>& entries);
int EntryOfItem(const wxChoice* list, int item);

// Runs `fn` on the user-interface thread: at once when called there, else posted to it in order.
void RunOnUiThread(std::function<void()> fn);
