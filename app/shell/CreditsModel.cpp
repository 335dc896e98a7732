/*
 * Prepares the credits popup's second line from its own tail, and its scrolling area from the
 * picture less fixed margins.
 */
#include "app/shell/CreditsModel.h"

#include <algorithm>

namespace
{

constexpr int LIST_LEFT = 40;
constexpr int LIST_RIGHT = 40;
constexpr int LIST_TOP = 260;
constexpr int LIST_BOTTOM = 100;
constexpr size_t KEPT_CHARACTERS = 7;

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string LastCharacters(const std::string& text, size_t count)
{
    size_t start = text.size();
    // Steps back over bytes but counts only lead bytes, so no character is split: for "aé" and a
    // count of 1, start goes 3, 2, 1.
    for (size_t seen = 0; seen < count && start > 0;)
    {
        --start;
        if (!IsContinuationByte(text[start]))
            ++seen;
    }
    return text.substr(start);
}

std::vector<std::string> CreditLinesToShow(const std::vector<std::string>& lines, const std::string& appName)
{
    std::vector<std::string> shown = lines;
    if (shown.size() >= 2)
        shown[1] = appName + " " + LastCharacters(lines[1], KEPT_CHARACTERS);
    return shown;
}

CreditsRect CreditsListRect(int pictureWidth, int pictureHeight)
{
    CreditsRect rect;
    rect.x = LIST_LEFT;
    rect.y = LIST_TOP;
    rect.width = std::max(0, pictureWidth - LIST_LEFT - LIST_RIGHT);
    rect.height = std::max(0, pictureHeight - LIST_TOP - LIST_BOTTOM);
    // A 400 by 300 picture gives 320 by 0 here, which becomes 0 by 0.
    if (rect.width == 0 || rect.height == 0)
        rect.width = rect.height = 0;
    return rect;
}
