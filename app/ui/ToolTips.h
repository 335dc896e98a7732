#pragma once

#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>
#include <wx/weakref.h>
#include <wx/window.h>

// The tooltips of a dialog's controls (the main dialog's buttons, the online panel's): each registered
// control shows its text while the pointer rests on it, through the toolkit's own tooltips.
class CDlgToolTip
{
public:
    void Create(wxWindow* parent) { m_parent = parent; }
    // Registers the tip for the parent's control with that id; false (nothing registered) when it has none.
    bool AddItemTool(int id, const std::string& text);

private:
    wxWindow* m_parent = nullptr;
};

// A tooltip control that accepts every tool and shows nothing.
class CPlainToolTip
{
public:
    struct Rect
    {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    bool AddTool(wxWindow* /*window*/, const std::string& /*text*/) { return true; }
    bool AddTool(wxWindow* /*window*/, const std::string& /*text*/, const Rect& /*rect*/, int /*id*/)
    {
        return true;
    }
    bool AddTool(wxWindow* /*window*/, unsigned /*textResource*/) { return true; }
    bool AddTool(wxWindow* /*window*/, unsigned /*textResource*/, const Rect& /*rect*/, int /*id*/)
    {
        return true;
    }
};

// While it lives no window of the program shows a tooltip: a modal window opens over them, and a tip left
// on the screen would hide its text. Every tooltip is taken away (which also takes a shown one off the
// screen) and given back at the end to the windows that are still there and have not had a new one since.
class CToolTipsHidden
{
public:
    CToolTipsHidden();
    ~CToolTipsHidden();
    CToolTipsHidden(const CToolTipsHidden&) = delete;
    CToolTipsHidden& operator=(const CToolTipsHidden&) = delete;

private:
    void TakeFrom(wxWindow& window);

    std::vector<std::pair<wxWeakRef<wxWindow>, wxString>> m_tips;
};
