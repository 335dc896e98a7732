/*
 * Gives a parent window's direct children their tooltips by control id, and strips tooltips from
 * whole window trees while a guard object lives.
 */
#include "app/ui/ToolTips.h"

#include <wx/tooltip.h>
#include <wx/toplevel.h>
#include <wx/window.h>

bool CDlgToolTip::AddItemTool(int id, const std::string& text)
{
    if (!m_parent)
        return false;
    for (wxWindow* child : m_parent->GetChildren())
        if (child->GetId() == id)
        {
            child->SetToolTip(wxString::FromUTF8(text));
            return true;
        }
    return false;
}

CToolTipsHidden::CToolTipsHidden()
{
    for (wxWindow* window : wxTopLevelWindows)
        TakeFrom(*window);
}

CToolTipsHidden::~CToolTipsHidden()
{
    for (auto& [window, text] : m_tips)
        if (window && !window->GetToolTip())
            window->SetToolTip(text);
}

void CToolTipsHidden::TakeFrom(wxWindow& window)
{
    if (const wxToolTip* tip = window.GetToolTip())
    {
        // The text is copied first because UnsetToolTip destroys the tip object.
        m_tips.emplace_back(&window, tip->GetTip());
        window.UnsetToolTip();
    }
    // Top-level children are skipped since the constructor already visits them through
    // wxTopLevelWindows.
    for (wxWindow* child : window.GetChildren())
        if (!child->IsTopLevel())
            TakeFrom(*child);
}
