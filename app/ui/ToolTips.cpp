#include "app/ui/ToolTips.h"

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
