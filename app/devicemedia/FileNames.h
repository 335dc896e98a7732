#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "app/devicemedia/MediaKinds.h"

// Tests of file and folder names by their text alone; none of them looks at the disk.

// The text after the last "." of the name (the search does not stop at a separator); empty without one.
std::string GetExtension(std::string_view name);
// Whether the name ends, ignoring case, with one of the extensions.
bool EndsWithAny(std::string_view path, std::initializer_list<std::string_view> extensions);
// A name counts as a file when a "." is its third, fourth or fifth character from the end.
bool IsFolderName(std::string_view name);
// Whether the last 3, 4 or 5 characters (the whole text when it is shorter) equal the extension, ASCII
// case ignored.
bool MatchExtension3(std::string_view path, std::string_view extension);
bool MatchExtension4(std::string_view path, std::string_view extension);
bool MatchExtension5(std::string_view path, std::string_view extension);

// The media kind of a file by its name ending. `lenient` accepts a name whose ending holds no "."
// near its end; `videoView` counts audio endings as video; `noVideo` gives no kind for video.
MediaKind GetFileCategory(std::string_view name, bool lenient, bool videoView, bool noVideo);
// Whether the name ends in one of the media and container extensions the library lists and copies,
// compared over exactly as many characters as the extension has.
bool IsAcceptedFileType(std::string_view fileName);
// Whether a file of that name belongs in a group of that kind (the save-data kind asks the disk).
bool MatchesGroupType(MediaKind kind, std::string_view path, bool fullVideoList);
// Whether a group of that kind takes a file of that name when rows are moved inside the PC list.
bool KindAcceptsFile(MediaKind kind, std::string_view fileName);

// The name with each of \ / : * ? " < > | replaced by a blank.
std::string MakeSafeFileName(std::string_view name);
// The name of the folder that holds the path's last component: for "C:\A\B\c.mp3" it is "B".
std::string GetParentFolderName(std::string_view path);
// The part after the last separator of either kind (the whole text when there is none).
std::string LastComponent(std::string_view path);
