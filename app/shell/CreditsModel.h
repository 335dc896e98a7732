#pragma once

#include <string>
#include <vector>

// The credits popup's rules, free of the toolkit.

// The credit lines as the popup shows them: the second one becomes the application name, a blank and the
// last seven characters of that line (all of it when shorter). The language's lines stay as loaded, so every
// showing shows the same. With fewer than two lines they are shown as they are.
std::vector<std::string> CreditLinesToShow(const std::vector<std::string>& lines, const std::string& appName);

// The last `count` characters (code points) of a UTF-8 text.
std::string LastCharacters(const std::string& text, size_t count);

struct CreditsRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const CreditsRect&) const = default;
};

// Where the credit lines scroll in a picture of that size: 40 pixels in from the left and right, 260 below
// the top and 100 above the bottom; empty (never inverted) for a picture too small to hold it.
CreditsRect CreditsListRect(int pictureWidth, int pictureHeight);
