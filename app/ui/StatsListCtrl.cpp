#include "app/ui/StatsListCtrl.h"

void CStatsListCtrl::OnMouseMove(wxMouseEvent& event)
{
    if (!m_pOwner)
        return;
    m_lastPoint = event.GetPosition();
    const wxPoint screen = ClientToScreen(m_lastPoint);
    m_pOwner->ResetButtonHover();
    for (const SkinButtonHost::ListDrag& drag : m_pOwner->WatchedDrags())
    {
        if (!drag.inProgress || !drag.inProgress())
            continue;
        if (event.LeftIsDown())
        {
            if (drag.move)
                drag.move(screen);
        }
        else if (drag.end)
        {
            drag.end();
        }
    }
    DefaultMouseMove(event);
}
