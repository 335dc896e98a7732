#pragma once

#include <string>

class wxWindow;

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
