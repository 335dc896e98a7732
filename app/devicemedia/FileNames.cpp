/*
 * Sorts files into media kinds by the endings of their names, and cuts extensions, folder names
 * and last components out of paths. The ending tests compare the tail of a name with a dotted
 * extension. They work on text alone, except for the save-data kind in MatchesGroupType, which
 * lists a folder. The functions keep separate lists of endings, and these differ, so a new format
 * goes into each list whose callers should know it.
 */
#include "app/devicemedia/FileNames.h"

#include <initializer_list>

#include "app/devicemedia/Folders.h"
#include "platform/text/Text.h"

namespace
{

using platform::text::EqualsNoCase;

std::string_view Last(std::string_view text, size_t n)
{
    // A text shorter than n comes back whole: the sizes are unsigned, so size - n would wrap
    // around and substr would throw.
    return text.size() <= n ? text : text.substr(text.size() - n);
}

bool MatchExtension(std::string_view path, size_t n, std::string_view extension)
{
    return EqualsNoCase(Last(path, n), extension);
}

} // namespace

bool EndsWithAny(std::string_view path, std::initializer_list<std::string_view> extensions)
{
    // Each extension is compared over its own length, so one list can mix ".ts" with ".jpeg". An
    // empty list gives false.
    for (std::string_view e : extensions)
        if (MatchExtension(path, e.size(), e))
            return true;
    return false;
}

std::string GetExtension(std::string_view name)
{
    // "a.tar.gz" gives "gz". A name that ends in "." gives the same empty text as a name without
    // one.
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool IsFolderName(std::string_view name)
{
    const long length = static_cast<long>(name.size());
    for (long back : {3L, 4L, 5L})
    {
        // The signed length lets the subtraction go below zero, and a short name is then tested at
        // its first character. "a.ts" has its "." at 4 - 3 = 1 and is a file; "v1.20" is one too,
        // at 5 - 3 = 2. An empty name passes as a folder.
        const long pos = length - back < 0 ? 0 : length - back;
        if (pos < length && name[static_cast<size_t>(pos)] == '.')
            return false;
    }
    return true;
}

bool MatchExtension3(std::string_view path, std::string_view extension)
{
    return MatchExtension(path, 3, extension);
}

bool MatchExtension4(std::string_view path, std::string_view extension)
{
    return MatchExtension(path, 4, extension);
}

bool MatchExtension5(std::string_view path, std::string_view extension)
{
    return MatchExtension(path, 5, extension);
}

MediaKind GetFileCategory(std::string_view name, bool lenient, bool videoView, bool noVideo)
{
    if (name.empty())
        return MediaKind::None;
    const std::string_view ext4 = Last(name, 4);
    const std::string_view ext5 = Last(name, 5);
    const std::string_view ext3 = Last(name, 3);
    // front() needs the empty name to have left above. `lenient` skips just this gate; the lists
    // below still ask for a dotted ending.
    if (!lenient && ext4.front() != '.' && ext5.front() != '.' && ext3.front() != '.')
        return MediaKind::None;
    const auto in4 = [&](std::initializer_list<std::string_view> list)
    {
        for (std::string_view e : list)
            if (EqualsNoCase(ext4, e))
                return true;
        return false;
    };
    if (in4({".qdp", ".qdw"}))
        return MediaKind::SaveData;
    if (in4({".mp3", ".m4a", ".wav", ".aac", ".mp4", ".at3", ".wma"}))
    {
        if (!videoView)
            return MediaKind::Music;
        // In the video view a strict call counts "a.mp3" as video, while a lenient one keeps it as
        // music and lets only ".mp4" be video.
        if (!lenient || EqualsNoCase(ext4, ".mp4"))
            return noVideo ? MediaKind::None : MediaKind::Video;
        return MediaKind::Music;
    }
    if (in4({".jpg", ".png", ".tif", ".bmp", ".gif"}) || EqualsNoCase(ext5, ".jpeg") ||
        EqualsNoCase(ext5, ".tiff"))
        return MediaKind::Photo;
    if (in4({".thm", ".mpg", ".avi", ".mov", ".vip", ".vob", ".m4v", ".map", ".m2p", ".mkv", ".wmv", ".asf",
             ".ogm"}) ||
        EqualsNoCase(ext5, ".mpeg") || EqualsNoCase(ext3, ".qt") || EqualsNoCase(ext3, ".ts"))
        return noVideo ? MediaKind::None : MediaKind::Video;
    return MediaKind::None;
}

bool IsAcceptedFileType(std::string_view fileName)
{
    // The size test comes first because substr throws when its start wraps past the end. This list
    // is narrower than GetFileCategory's: "a.wav" is music there and gives false here.
    for (std::string_view e :
         {".mov", ".avi", ".mp3", ".jpg", ".qdw", ".jpeg", ".mp4", ".thm", ".mpg", ".vip", ".mpeg",
          ".vob", ".m4v", ".map", ".m2p", ".mkv", ".wmv",  ".asf", ".ogm", ".qt",  ".ts"})
        if (fileName.size() >= e.size() && EqualsNoCase(fileName.substr(fileName.size() - e.size()), e))
            return true;
    return false;
}

bool MatchesGroupType(MediaKind kind, std::string_view path, bool fullVideoList)
{
    switch (kind)
    {
    case MediaKind::None:
        return false;
    case MediaKind::SaveData:
        // For this kind the path has to be the save's folder, not a file in it.
        return FolderHasBinFile(std::string(path));
    case MediaKind::Music:
        return EndsWithAny(path, {".mp3", ".m4a", ".wav", ".aac", ".at3", ".mp4", ".wma"});
    case MediaKind::Photo:
        return EndsWithAny(path, {".jpg", ".png", ".tif", ".bmp", ".gif", ".tiff", ".jpeg"});
    case MediaKind::Video:
        if (!fullVideoList)
            return EndsWithAny(path, {".mp4", ".thm"});
        {
            const size_t dot = path.rfind('.');
            if (dot == std::string_view::npos || dot + 1 == path.size())
                return false;
        }
        return EndsWithAny(path, {".mp4", ".thm", ".avi", ".mpg", ".mov", ".mpeg", ".vob", ".wmv", ".m4v",
                                  ".vip", ".ts", ".map", ".m2p", ".mkv", ".asf", ".ogm", ".qt"});
    case MediaKind::Other:
        return true;
    }
    // Reached by a value that no case names; it is accepted like Other.
    return true;
}

bool KindAcceptsFile(MediaKind kind, std::string_view fileName)
{
    switch (kind)
    {
    case MediaKind::SaveData:
        return EndsWithAny(fileName, {".qdp", ".qdw"});
    case MediaKind::Music:
        return EndsWithAny(fileName, {".mp3", ".m4a", ".wav", ".aac", ".mp4", ".at3", ".wma"});
    case MediaKind::Photo:
        return EndsWithAny(fileName, {".jpg", ".png", ".tif", ".bmp", ".gif", ".jpeg", ".tiff"});
    case MediaKind::Video:
        return EndsWithAny(fileName, {".mp4", ".thm", ".avi", ".mov", ".vip", ".mpg", ".wmv", ".vob", ".mkv",
                                      ".asf", ".ogm", ".map", ".mip", ".m2p", ".mpeg", ".ts", ".qt"});
    // None lands here as well and takes any file, whereas MatchesGroupType refuses everything for
    // None.
    default:
        return true;
    }
}

std::string MakeSafeFileName(std::string_view name)
{
    std::string safe(name);
    // One blank per character keeps the length: "a:b" becomes "a b", and so does "a?b", so two
    // names can become equal. UTF-8 letters outside ASCII hold none of these bytes.
    for (char& c : safe)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            c = ' ';
    return safe;
}

std::string GetParentFolderName(std::string_view path)
{
    const size_t last = path.find_last_of("\\/");
    if (last == std::string_view::npos)
        return {};
    const std::string_view parent = path.substr(0, last);
    // Two separators are needed: "B/c.mp3" gives an empty text, while "A/B/" gives "B" because its
    // last component is empty.
    const size_t before = parent.find_last_of("\\/");
    if (before == std::string_view::npos)
        return {};
    return std::string(parent.substr(before + 1));
}

std::string LastComponent(std::string_view path)
{
    const size_t last = path.find_last_of("\\/");
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}
