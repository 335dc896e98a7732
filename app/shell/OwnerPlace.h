#pragma once

#include <wx/gdicmn.h>

class wxWindow;

// A top-level window that says itself where it is: the toolkit's place of it can be stale, from a move of
// its own the window manager has not carried out yet, or one the toolkit was never told of.
class PlacedWindow
{
public:
    // Where the display has the window's client area, or will have it once a move of its own is done.
    virtual wxPoint WindowOrigin() = 0;

protected:
    ~PlacedWindow() = default;
};

// A top-level window that CentreOnOwner centres on a part of the owner of its own choosing rather than on the
// owner's client area.
class CentredOnPartOfOwner
{
public:
    // The part, in screen coordinates, reckoned from the owner's client area as the display has it; it may
    // reach beyond that area.
    virtual wxRect PartOfOwner(const wxRect& ownerClient) const = 0;

protected:
    ~CentredOnPartOfOwner() = default;
};

// The window's client area where the display has it: the window's own word where it gives one, else asked
// of the display server, not of the toolkit's notes.
wxRect ClientRectOnDisplay(wxWindow& window);

// The top-left corner of a window of `size` centred on the owner's client area as the display has it, kept
// on the owner's screen as the toolkit's centring keeps it; on the screen when there is no owner.
wxPoint CentredOnOwner(wxWindow* owner, const wxSize& size);

// Centres the top-level window on its parent as the display has the parent (on its part of the parent when it
// names one), kept on the parent's screen as CentredOnOwner keeps it; a window the window manager has not
// framed yet is centred again at its full size once the toolkit knows its frame.
void CentreOnOwner(wxWindow& window);
