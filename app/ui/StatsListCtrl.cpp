/*
 * Passes a mouse move to the owner's buttons and row drags first, then to the list; without an
 * owner it does nothing.
 */
#include "app/ui/StatsListCtrl.h"

void CStatsListCtrl::OnMouseMove(wxMouseEvent& event)
{
    if (!m_pOwner)
        return;
    m_lastPoint = event.GetPosition();
    const wxPoint screen = ClientToScreen(m_lastPoint);
    m_pOwner->ResetButtonHover();
    SkinButtonHost::FollowDrags(m_pOwner->WatchedDrags(), screen, event.LeftIsDown());
    DefaultMouseMove(event);
}
