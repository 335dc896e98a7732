#include "app/shell/OwnerPlace.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/window.h>

wxRect ClientRectOnDisplay(wxWindow& window)
{
    auto* placed = dynamic_cast<PlacedWindow*>(&window);
    const wxPoint origin = placed ? placed->WindowOrigin() : window.ClientToScreen(wxPoint(0, 0));
    return wxRect(origin, window.GetClientSize());
}

namespace
{

// Centred on the part of the owner's client area `part` gives, else on that area.
wxPoint CentredOn(wxWindow* owner, const wxSize& size, const CentredOnPartOfOwner* part)
{
    wxRect area = owner ? ClientRectOnDisplay(*owner) : wxRect();
    const int screen = wxDisplay::GetFromPoint(area.GetPosition() + area.GetSize() / 2);
    const wxRect work = wxDisplay(screen == wxNOT_FOUND ? 0u : static_cast<unsigned>(screen)).GetClientArea();
    // An owner wholly off the screen would take the window with it.
    if (!area.Intersects(work))
        area = work;
    else if (part)
        area = part->PartOfOwner(area);
    wxPoint at(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
    at.x = std::max(std::min(at.x, work.GetRight() + 1 - size.x), work.x);
    at.y = std::max(std::min(at.y, work.GetBottom() + 1 - size.y), work.y);
    return at;
}

} // namespace

wxPoint CentredOnOwner(wxWindow* owner, const wxSize& size)
{
    return CentredOn(owner, size, nullptr);
}

namespace
{

// Whether the toolkit knows the frame the window manager draws around the window: until it has framed a
// new window, the toolkit's size of it is that of its client area.
bool FrameKnown(const wxWindow& window)
{
    return window.GetSize() != window.GetClientSize();
}

wxPoint CentredOnOwnerOf(wxWindow& window)
{
    return CentredOn(window.GetParent(), window.GetSize(),
                     dynamic_cast<const CentredOnPartOfOwner*>(&window));
}

void CentreAgainUntilFramed(wxSizeEvent& event)
{
    event.Skip();
    auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (!window)
        return;
    window->Move(CentredOnOwnerOf(*window));
    if (FrameKnown(*window))
        window->Unbind(wxEVT_SIZE, &CentreAgainUntilFramed);
}

} // namespace

void CentreOnOwner(wxWindow& window)
{
    window.Move(CentredOnOwnerOf(window));
    window.Unbind(wxEVT_SIZE, &CentreAgainUntilFramed);
    if (!FrameKnown(window))
        window.Bind(wxEVT_SIZE, &CentreAgainUntilFramed);
}
