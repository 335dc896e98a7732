/*
 * Draws the small list icons from letter pictures held in the program, so no image files are
 * needed. Each picture is sixteen rows of sixteen letters; Colour turns a letter into an ink,
 * MakeListIcon paints one picture into a bitmap with transparency, and AddListIcons appends them
 * all in index order. A picture's position in ART is its icon index, so reordering them changes
 * which icon an index shows, and each index below LIST_ICON_COUNT needs an entry.
 */
#include "app/ui/ListIcons.h"

#include <wx/image.h>

namespace
{

// Pixel art, one letter per pixel; "." is transparent.
using Art = const char* const[16];

// clang-format off
// game controller
constexpr Art ICON_0 = {
    "................",
    "................",
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    ".kggggggggggggk.",
    "kggGgggggggrgggk",
    "kgGGGgggggbgnggk",
    "kggGgggggggygggk",
    "kggggggggggggggk",
    "kgggkkkkkkkkgggk",
    ".kgk........kgk.",
    "..k..........k..",
    "................",
    "................",
    "................",
};
// closed folder
constexpr Art ICON_1 = {
    "................",
    "................",
    "................",
    ".kkkkk..........",
    "kYYYYYk.........",
    "kYYYYYYkkkkkkkkk",
    "kyyyyyyyyyyyyyyk",
    "kyyyyyyyyyyyyyyk",
    "kyyyyyyyyyyyyyyk",
    "kyyyyyyyyyyyyyyk",
    "kyyyyyyyyyyyyyyk",
    "kyyyyyyyyyyyyyyk",
    "kyyyyyyyyyyyyyyk",
    "kkkkkkkkkkkkkkkk",
    "................",
    "................",
};
// waste bin
constexpr Art ICON_2 = {
    "................",
    "......kkkk......",
    "..kkkkkkkkkkkk..",
    "..kggggggggggk..",
    "..kkkkkkkkkkkk..",
    "...kgGgGgGgGk...",
    "...kgGgGgGgGk...",
    "...kgGgGgGgGk...",
    "...kgGgGgGgGk...",
    "...kgGgGgGgGk...",
    "...kgGgGgGgGk...",
    "...kgGgGgGgGk...",
    "...kgGgGgGgGk...",
    "...kkkkkkkkkk...",
    "................",
    "................",
};
// open folder
constexpr Art ICON_3 = {
    "................",
    "................",
    "................",
    ".kkkkk..........",
    "kYYYYYk.........",
    "kYYYYYYkkkkkkk..",
    "kYYYYYYYYYYYYYk.",
    "kYYYkkkkkkkkkkkk",
    "kYYkyyyyyyyyyyk.",
    "kYYkyyyyyyyyyk..",
    "kYkyyyyyyyyyyk..",
    "kYkyyyyyyyyyk...",
    "kkyyyyyyyyyyk...",
    "kkkkkkkkkkkk....",
    "................",
    "................",
};
// notice
constexpr Art ICON_4 = {
    "................",
    ".....kkkkkk.....",
    "...kkbbbbbbkk...",
    "..kbbbbwwbbbbk..",
    ".kbbbbbwwbbbbbk.",
    ".kbbbbbbbbbbbbk.",
    "kbbbbbwwwbbbbbbk",
    "kbbbbbbwwbbbbbbk",
    "kbbbbbbwwbbbbbbk",
    "kbbbbbbwwbbbbbbk",
    ".kbbbbbwwbbbbbk.",
    ".kbbbbwwwwbbbbk.",
    "..kbbbbbbbbbbk..",
    "...kkbbbbbbkk...",
    ".....kkkkkk.....",
    "................",
};
// music note
constexpr Art ICON_5 = {
    "................",
    ".....kkkkkkkkkk.",
    ".....kkkkkkkkkk.",
    ".....k........k.",
    ".....k........k.",
    ".....k........k.",
    ".....k........k.",
    ".....k........k.",
    ".....k........k.",
    ".....k........k.",
    "..kkkk.....kkkk.",
    ".kkkkk....kkkkk.",
    ".kkkkk....kkkkk.",
    "..kkk......kkk..",
    "................",
    "................",
};
// camera
constexpr Art ICON_6 = {
    "................",
    "................",
    "................",
    ".....kkkk.......",
    ".kkkkkGGkkkkkkk.",
    "kGGGGGGGGGGGGGGk",
    "kGGGGGkkkkGGGrGk",
    "kGGGGkBBBBkGGGGk",
    "kGGGkBBwBBBkGGGk",
    "kGGGkBBBBBBkGGGk",
    "kGGGkBBBBBBkGGGk",
    "kGGGGkBBBBkGGGGk",
    "kGGGGGkkkkGGGGGk",
    "kkkkkkkkkkkkkkkk",
    "................",
    "................",
};
// film strip
constexpr Art ICON_7 = {
    "...kkkkkkkkkk...",
    "...kwkGGGGkwk...",
    "...kkkBBBBkkk...",
    "...kwkBBBBkwk...",
    "...kkkBBBBkkk...",
    "...kwkBBBBkwk...",
    "...kkkkkkkkkk...",
    "...kwkGGGGkwk...",
    "...kkknnnnkkk...",
    "...kwknnnnkwk...",
    "...kkknnnnkkk...",
    "...kwknnnnkwk...",
    "...kkkkkkkkkk...",
    "...kwkGGGGkwk...",
    "...kkkkkkkkkk...",
    "................",
};
// clang-format on

const char* const* const ART[LIST_ICON_COUNT] = {ICON_0, ICON_1, ICON_2, ICON_3,
                                                 ICON_4, ICON_5, ICON_6, ICON_7};

// Looks the letter up in the ink table and reports whether the pixel is painted. Case matters: "b"
// gives 0x30, 0x70, 0xD0 while "B" is a lighter blue. On false rgb is left untouched, so the
// caller must set it beforehand.
bool Colour(char c, unsigned char rgb[3])
{
    struct Ink
    {
        char letter;
        unsigned char r, g, b;
    };
    static const Ink INKS[] = {
        {'k', 0x30, 0x30, 0x30}, // outline
        {'g', 0xC8, 0xC8, 0xC8}, // light grey
        {'G', 0x70, 0x70, 0x70}, // dark grey
        {'w', 0xFF, 0xFF, 0xFF}, // white
        {'y', 0xF8, 0xD0, 0x58}, // folder front
        {'Y', 0xD0, 0xA0, 0x30}, // folder back
        {'b', 0x30, 0x70, 0xD0}, // blue
        {'B', 0x80, 0xB8, 0xF0}, // light blue
        {'r', 0xD0, 0x30, 0x30}, // red
        {'n', 0x30, 0xA0, 0x40}, // green
    };
    for (const Ink& ink : INKS)
        if (ink.letter == c)
        {
            rgb[0] = ink.r;
            rgb[1] = ink.g;
            rgb[2] = ink.b;
            return true;
        }
    // Not only "." ends up here: a letter missing from the table also becomes a transparent pixel,
    // so a new ink must be added above before a picture uses it.
    return false;
}

} // namespace

wxBitmap MakeListIcon(int index)
{
    // An index out of range gives an invalid bitmap instead of a read past ART.
    if (index < 0 || index >= LIST_ICON_COUNT)
        return wxBitmap();
    wxImage image(16, 16, true);
    // Creates the alpha channel; setting alpha for single pixels below needs it to exist.
    image.SetAlpha();
    const char* const* art = ART[index];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            unsigned char rgb[3] = {0, 0, 0};
            // The compiler does not check row lengths: a picture row with fewer than sixteen
            // letters would be read past its end here.
            const bool opaque = Colour(art[y][x], rgb);
            image.SetRGB(x, y, rgb[0], rgb[1], rgb[2]);
            image.SetAlpha(x, y, opaque ? 255 : 0);
        }
    // A depth of 32 bits leaves room for the alpha channel beside the three colour bytes.
    return wxBitmap(image, 32);
}

// The icons are appended, so icon i has list index i only if the list was empty before the call.
// The list must be made for 16 by 16 images, the size of the bitmaps.
void AddListIcons(wxImageList& images)
{
    for (int i = 0; i < LIST_ICON_COUNT; ++i)
        images.Add(MakeListIcon(i));
}
