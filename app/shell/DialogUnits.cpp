#include "app/shell/DialogUnits.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/font.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/thread.h>

void SetTemplateFont(wxWindow* window)
{
    window->SetFont(wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS)));
}

wxRect DluRect(wxWindow* window, int x, int y, int width, int height)
{
    const wxPoint pos = window->ConvertDialogToPixels(wxPoint(x, y));
    const wxSize size = window->ConvertDialogToPixels(wxSize(width, height));
    return wxRect(pos, size);
}

wxSize DluSize(wxWindow* window, int width, int height)
{
    return window->ConvertDialogToPixels(wxSize(width, height));
}

void FitControlsToTexts(wxWindow* dialog)
{
    // The room a template leaves between its controls and the dialog's edges at the least.
    const wxSize margin = DluSize(dialog, 4, 4);
    wxSize needed;
    for (wxWindow* control : dialog->GetChildren())
    {
        if (control->IsTopLevel())
            continue;
        wxRect rect = control->GetRect();
        const bool labelled = dynamic_cast<wxStaticText*>(control) || dynamic_cast<wxCheckBox*>(control) ||
                              dynamic_cast<wxRadioButton*>(control) || dynamic_cast<wxButton*>(control) ||
                              dynamic_cast<wxStaticBox*>(control);
        wxSize best = control->GetBestSize();
        if (auto* text = dynamic_cast<wxStaticText*>(control);
            text && best.x > rect.width && rect.height >= 2 * text->GetCharHeight())
        {
            text->Wrap(rect.width);
            text->InvalidateBestSize();
            best = text->GetBestSize();
        }
        if (labelled && best.x > rect.width)
        {
            if (control->HasFlag(wxALIGN_RIGHT) && dynamic_cast<wxStaticText*>(control))
                rect.x = std::max(0, rect.GetRight() + 1 - best.x);
            rect.width = best.x;
        }
        // A frame's height is the template's; every other control is at least as high as it is drawn.
        if (!dynamic_cast<wxStaticBox*>(control) && best.y > rect.height)
        {
            rect.y = std::max(0, rect.y - (best.y - rect.height) / 2);
            rect.height = best.y;
        }
        if (rect != control->GetRect())
            control->SetSize(rect);
        if (control->IsShown())
        {
            needed.x = std::max(needed.x, rect.GetRight() + 1 + margin.x);
            needed.y = std::max(needed.y, rect.GetBottom() + 1 + margin.y);
        }
    }
    const wxSize client = dialog->GetClientSize();
    if (needed.x > client.x || needed.y > client.y)
        dialog->SetClientSize(std::max(client.x, needed.x), std::max(client.y, needed.y));
}

void RunOnUiThread(std::function<void()> fn)
{
    if (wxThread::IsMain())
    {
        fn();
        return;
    }
    if (wxTheApp)
        wxTheApp->CallAfter([fn = std::move(fn)] { fn(); });
}
