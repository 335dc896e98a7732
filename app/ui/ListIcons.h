#pragma once

#include <wx/bitmap.h>
#include <wx/imaglist.h>

// The eight 16 x 16 row images of the browsing lists, in image-list order.
enum ListIcon
{
    ICON_SAVE = 0,
    ICON_FOLDER_CLOSED = 1,
    ICON_BIN = 2,
    ICON_FOLDER_OPEN = 3,
    ICON_NOTICE = 4,
    ICON_MUSIC = 5,
    ICON_PHOTO = 6,
    ICON_VIDEO = 7,
    LIST_ICON_COUNT = 8
};

// Icon index as a 16 x 16 bitmap with alpha (transparent around the picture); an empty bitmap when index is
// not one of the eight.
wxBitmap MakeListIcon(int index);
// Appends the eight icons in order.
void AddListIcons(wxImageList& images);
