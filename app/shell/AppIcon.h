#pragma once

#include <wx/icon.h>

// The program's icon resource id.
inline constexpr int IDR_MAINFRAME = 128;

// The application icon of that id (the program's own, drawn here); an invalid icon for any other id.
wxIcon LoadAppIcon(int id);
