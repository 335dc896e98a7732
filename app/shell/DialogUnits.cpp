#include "app/shell/DialogUnits.h"

#include <wx/app.h>
#include <wx/font.h>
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
