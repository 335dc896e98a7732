#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/LockedList.h"

// The credit lines scrolling upward in the credits list: laid out below the visible area at the first
// paint, two pixels higher at every paint, laid out again from the bottom once the last line has gone more
// than 80 pixels past the top. The records outlive the popup's window, so a new showing goes on where the
// last one stopped.
class CreditsScroll
{
public:
    struct Record
    {
        int32_t x = 0;
        int32_t y = 0;
        std::string text;
    };
    // What one paint draws for a record: the strip of the picture behind it, then the white shadow and the
    // grey text.
    struct Draw
    {
        int stripY = 0;
        int shadowX = 0;
        int shadowY = 0;
        int textX = 0;
        int textY = 0;
        std::string text;
    };

    static constexpr int LINE_X = 60;
    static constexpr int LINE_HEIGHT = 16;
    static constexpr int RESTART_BELOW = -80;

    // The lines the next layout takes; the records laid out already stay.
    void SetLines(std::vector<std::string> lines) { m_lines = std::move(lines); }
    const std::vector<std::string>& Lines() const { return m_lines; }

    // One paint of a list whose client area ends at `bottom`; the draws in painting order (last record
    // first).
    std::vector<Draw> Paint(int bottom);

    std::vector<Record> Records();

private:
    CLockedList<Record> m_layout;
    std::vector<std::string> m_lines;
};
