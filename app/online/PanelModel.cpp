#include "app/online/PanelModel.h"

#include <algorithm>

#include "platform/text/Text.h"

int TypeIconIndex(int mediaType, bool iconSetFlag)
{
    if (mediaType < 0 || mediaType > 3)
        return -1;
    static constexpr int FIRST[] = {0, 8, 9, 10};
    static constexpr int SECOND[] = {11, 12, 13, 14};
    return iconSetFlag ? FIRST[mediaType] : SECOND[mediaType];
}

ResultRow MakeResultRow(const std::string& text, unsigned code, int mediaType, bool iconSetFlag)
{
    ResultRow row;
    row.label.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        {
            row.label += ' ';
            ++i;
        }
        else
            row.label += text[i];
    }
    row.code = code;
    row.indent = static_cast<int>(code & 0xF);
    row.icon = row.indent != 0 ? TypeIconIndex(mediaType, iconSetFlag) : static_cast<int>((code >> 4) & 0xF);
    return row;
}

bool DownloadButtonIgnored(int selectedCount, const std::string& firstRowText, const CTextTable& texts)
{
    if (selectedCount != 1)
        return false;
    for (TextKey key :
         {TextKey::GameMediaDatabaseReady, TextKey::PSPSubmittedSaves, TextKey::PSPUserSubmittedSaves})
        if (platform::text::EqualsNoCase(firstRowText, texts[key]))
            return true;
    return false;
}

void PanelSlide::StartShutting()
{
    m_count = m_running == Timer::Opening ? STEPS - m_count : 0;
    m_running = Timer::Shutting;
}

void PanelSlide::StartOpening()
{
    m_count = m_running == Timer::Shutting ? STEPS - m_count : 0;
    m_running = Timer::Opening;
}

void PanelSlide::Stop()
{
    m_running = Timer::None;
    m_count = 0;
}

bool PanelSlide::Tick()
{
    if (m_running == Timer::None)
        return false;
    m_count = std::clamp(m_count + 1, 0, STEPS);
    if (m_count < STEPS)
        return false;
    // The last step; Place still reports the end of the slide until the next start.
    m_count = STEPS;
    return true;
}

std::pair<int, int> PanelSlide::Place(std::pair<int, int> closed, std::pair<int, int> open) const
{
    const bool opening = m_running != Timer::Shutting;
    const std::pair<int, int> from = opening ? closed : open;
    const std::pair<int, int> to = opening ? open : closed;
    return {from.first + (to.first - from.first) * m_count / STEPS,
            from.second + (to.second - from.second) * m_count / STEPS};
}

namespace
{

// Along one axis: the start of a span of `size` centred on the room, or at the room's start when it does
// not fit.
int CentredStart(int roomStart, int room, int size)
{
    return size <= room ? roomStart + (room - size) / 2 : roomStart;
}

// Along one axis: how far [start, start + size) moves to lie inside the room, its start first.
int ShiftInto(int start, int size, int roomStart, int room)
{
    int shift = 0;
    if (start + size > roomStart + room)
        shift = roomStart + room - (start + size);
    if (start + shift < roomStart)
        shift = roomStart - start;
    return shift;
}

// Along one axis: where the window starts, given its size and the panel's offset and size.
int StartAlong(int roomStart, int room, int window, int offset, int panel)
{
    const int first = std::min(0, offset);
    const int last = std::max(window, offset + panel);
    if (last - first <= room)
        return CentredStart(roomStart, room, last - first) - first;
    return CentredStart(roomStart, room, window);
}

} // namespace

std::pair<int, int> StartPlaceBesidePanel(const ScreenRect& workArea, const PanelBeside& g)
{
    return {StartAlong(workArea.x, workArea.width, g.windowWidth, g.openOffset.first, g.panelWidth),
            StartAlong(workArea.y, workArea.height, g.windowHeight, g.openOffset.second, g.panelHeight)};
}

std::pair<int, int> ShiftToShowPanel(const ScreenRect& workArea, std::pair<int, int> window,
                                     const PanelBeside& g)
{
    return {ShiftInto(window.first + g.openOffset.first, g.panelWidth, workArea.x, workArea.width),
            ShiftInto(window.second + g.openOffset.second, g.panelHeight, workArea.y, workArea.height)};
}
