#include "app/shell/DialogUnits.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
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

// The few GTK calls the fit needs; the toolkit's own libraries provide them.
extern "C"
{
    void gtk_widget_get_size_request(GtkWidget* widget, int* width, int* height);
    void gtk_widget_set_size_request(GtkWidget* widget, int width, int height);
    void gtk_widget_get_preferred_height(GtkWidget* widget, int* minimum, int* natural);
}

namespace
{

// The height a one-line field is drawn at the least, from the toolkit itself: wx's estimate grows as the
// dialog is realized, shown and activated (27, 41 and 47 pixels for one field), so a dialog fitted to it
// before its show grew after it. The size wx asked for is set aside while the toolkit is asked.
int LeastFieldHeight(wxTextCtrl& field)
{
    GtkWidget* widget = field.GetHandle();
    int width = -1;
    int height = -1;
    gtk_widget_get_size_request(widget, &width, &height);
    gtk_widget_set_size_request(widget, -1, -1);
    int least = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(widget, &least, &natural);
    gtk_widget_set_size_request(widget, width, height);
    return least;
}

// A control's place grown to its text (and a drop-down to its longest entry), or to what the toolkit draws.
wxRect FittedRect(wxWindow* control)
{
    wxRect rect = control->GetRect();
    const bool labelled = dynamic_cast<wxStaticText*>(control) || dynamic_cast<wxCheckBox*>(control) ||
                          dynamic_cast<wxRadioButton*>(control) || dynamic_cast<wxButton*>(control) ||
                          dynamic_cast<wxStaticBox*>(control);
    const bool dropDown = dynamic_cast<wxChoice*>(control) != nullptr;
    wxSize best = control->GetBestSize();
    if (auto* field = dynamic_cast<wxTextCtrl*>(control); field && field->IsSingleLine() && field->IsShown())
        best.y = LeastFieldHeight(*field);
    if (auto* text = dynamic_cast<wxStaticText*>(control);
        text && best.x > rect.width && rect.height >= 2 * text->GetCharHeight())
    {
        text->Wrap(rect.width);
        text->InvalidateBestSize();
        best = text->GetBestSize();
    }
    if ((labelled || dropDown) && best.x > rect.width)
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
    return rect;
}

} // namespace

void FitControlsToTexts(wxWindow* dialog)
{
    // The room a template leaves between its controls and the dialog's edges at the least.
    const wxSize margin = DluSize(dialog, 4, 4);
    std::vector<wxWindow*> controls;
    for (wxWindow* control : dialog->GetChildren())
        if (!control->IsTopLevel())
            controls.push_back(control);
    // The controls each frame holds, as the template places them.
    std::vector<std::pair<wxStaticBox*, std::vector<wxWindow*>>> frames;
    for (wxWindow* control : controls)
        if (auto* frame = dynamic_cast<wxStaticBox*>(control))
        {
            frames.push_back({frame, {}});
            for (wxWindow* inside : controls)
                if (inside != frame && frame->GetRect().Contains(inside->GetRect()))
                    frames.back().second.push_back(inside);
        }
    for (wxWindow* control : controls)
        if (const wxRect rect = FittedRect(control); rect != control->GetRect())
            control->SetSize(rect);
    // A frame grows with what it holds.
    for (const auto& [frame, inside] : frames)
    {
        wxRect rect = frame->GetRect();
        for (wxWindow* control : inside)
            rect.width = std::max(rect.width, control->GetRect().GetRight() + 1 + margin.x - rect.x);
        if (rect != frame->GetRect())
            frame->SetSize(rect);
    }
    wxSize needed;
    for (wxWindow* control : controls)
        if (control->IsShown())
        {
            const wxRect rect = control->GetRect();
            needed.x = std::max(needed.x, rect.GetRight() + 1 + margin.x);
            needed.y = std::max(needed.y, rect.GetBottom() + 1 + margin.y);
        }
    const wxSize client = dialog->GetClientSize();
    if (needed.x > client.x || needed.y > client.y)
        dialog->SetClientSize(std::max(client.x, needed.x), std::max(client.y, needed.y));
}

namespace
{

// The path as it fits `room`: whole, or its start, a mark and its end. The end keeps at least `telling`
// characters (what the paths of one list do not share at their ends) and starts after a separator where
// it can, so that the last folder names stay whole.
wxString CutPathInMiddle(const wxString& path, const wxDC& dc, int room, size_t telling)
{
    if (dc.GetTextExtent(path).x <= room)
        return path;
    const wxString mark(wxUniChar(0x2026));
    // At least this much of the start shows, so the path still reads as one.
    constexpr size_t LEAST_START = 4;
    const auto fits = [&](const wxString& text) { return dc.GetTextExtent(text).x <= room; };
    const auto cutAt = [&](size_t from)
    {
        const wxString end = path.Mid(from);
        size_t start = LEAST_START;
        while (start + 1 < from && fits(path.Left(start + 1) + mark + end))
            ++start;
        return path.Left(start) + mark + end;
    };
    const auto keeps = [&](size_t from)
    { return path.length() - from >= telling && fits(path.Left(LEAST_START) + mark + path.Mid(from)); };
    // The longest end from a separator on; else the longest end at all.
    for (size_t from = LEAST_START + 1; from < path.length(); ++from)
        if ((path[from - 1] == '/' || path[from - 1] == '\\') && keeps(from))
            return cutAt(from);
    for (size_t from = LEAST_START + 1; from < path.length(); ++from)
        if (keeps(from))
            return cutAt(from);
    return wxControl::Ellipsize(path, dc, wxELLIPSIZE_MIDDLE, room);
}

// How many characters the paths share at their ends, and one more: what an end must keep to tell them
// apart. None for a single path.
size_t TellingEnd(const std::vector<wxString>& paths)
{
    if (paths.size() < 2)
        return 0;
    size_t shared = 0;
    for (;; ++shared)
        for (const wxString& path : paths)
            if (shared >= path.length() ||
                path[path.length() - 1 - shared] != paths[0][paths[0].length() - 1 - shared])
                return shared + 1;
}

} // namespace

void FillCutInMiddle(wxChoice* list, const std::vector<std::string>& entries)
{
    list->Clear();
    // What the closed drop-down leaves for its text: its width less its frame and its arrow.
    constexpr int PROBE = 100;
    const int room = std::max(1, list->GetSize().x - (list->GetSizeFromTextSize(PROBE).x - PROBE));
    wxBitmap one(1, 1);
    wxMemoryDC dc(one);
    dc.SetFont(list->GetFont());
    std::vector<wxString> paths;
    for (const std::string& entry : entries)
        paths.push_back(wxString::FromUTF8(entry));
    const size_t telling = TellingEnd(paths);
    for (size_t i = 0; i < paths.size(); ++i)
        list->Append(CutPathInMiddle(paths[i], dc, room, telling),
                     reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
}

int EntryOfItem(const wxChoice* list, int item)
{
    if (item < 0 || static_cast<unsigned>(item) >= list->GetCount() || !list->HasClientUntypedData())
        return item;
    return static_cast<int>(reinterpret_cast<uintptr_t>(list->GetClientData(static_cast<unsigned>(item))));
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
