#pragma once

#include <wx/gdicmn.h>

#include "app/ui/ReportListCtrl.h"

// The list of the main window's two detail lists and of the online panel's second list: drawn over its
// owner's picture; its mouse moves clear the owner's lit buttons and carry the owner's row drags along.
class CStatsListCtrl : public ReportListCtrl
{
public:
    CStatsListCtrl() = default;
    ~CStatsListCtrl() override = default;

    SkinListOwner* BackgroundOwner() const override { return m_pOwner; }

    wxPoint m_lastPoint;
    SkinListOwner* m_pOwner = nullptr;

protected:
    void OnMouseMove(wxMouseEvent& event) override;
};
