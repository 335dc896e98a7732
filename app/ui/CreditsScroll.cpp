/*
 * Scrolls text lines upward: Paint lays them out when no layout exists, returns where to draw each
 * one and drops the layout at the end of the run, so the next call starts again.
 */
#include "app/ui/CreditsScroll.h"

std::vector<CreditsScroll::Draw> CreditsScroll::Paint(int bottom)
{
    if (m_layout.GetCount() == 0)
        for (size_t i = 0; i < m_lines.size(); ++i)
        {
            Record& record = m_layout.AddTail();
            record.x = LINE_X;
            record.y = bottom + LINE_HEIGHT * static_cast<int32_t>(i);
            record.text = m_lines[i];
        }
    std::vector<Draw> draws;
    const uint32_t count = m_layout.GetCount();
    for (uint32_t i = count; i-- > 0;)
    {
        Record& record = m_layout.GetAt(i);
        Draw draw;
        draw.stripY = record.y;
        draw.shadowX = record.x + 1;
        draw.shadowY = record.y + 1;
        // One pixel up before the text and one after: from y 100 the shadow is at 101, the text at
        // 99, and the next paint starts from 98.
        --record.y;
        draw.textX = record.x;
        draw.textY = record.y;
        --record.y;
        draw.text = record.text;
        draws.push_back(std::move(draw));
    }
    // The last record is the lowest, so once it is past the limit the others are too.
    if (count > 0 && m_layout.GetAt(count - 1).y < RESTART_BELOW)
        m_layout.RemoveAll();
    return draws;
}

std::vector<CreditsScroll::Record> CreditsScroll::Records()
{
    std::vector<Record> records;
    for (uint32_t i = 0; i < m_layout.GetCount(); ++i)
        records.push_back(m_layout.GetAt(i));
    return records;
}
