#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class CTextTable;

// The media type of a library group, a device folder or a file. A type text read from a group file or
// given by a caller maps to one kind, whichever language of the language file wrote it.
enum class MediaKind
{
    None,     // the empty text: no type
    SaveData, // `PSPSaveData`
    Music,    // `PSPMusic`
    Photo,    // `PSPPhoto`
    Video,    // `PSPVideo`
    Other,    // a text that names none of the four
};

// The device folder word of a kind ("SAVEDATA", "MUSIC", "PHOTO", "VIDEO"); empty for the others.
std::string_view DeviceFolderWord(MediaKind kind);
// The image of a file row of that kind and the type code of a group: 0, 5, 6 or 7.
int KindImage(MediaKind kind);

// The four type texts of the current language and of every language of the language file.
class CMediaKinds final
{
public:
    // Reads the type texts of every language in the file; false when it cannot be read (the current
    // language's texts still count).
    bool LoadLanguageFile(const std::filesystem::path& file);
    // The current language's texts, written into new group files and shown to the user.
    void SetCurrent(const CTextTable& texts);

    // The kind of a type text; the current language is asked first, ASCII case ignored.
    MediaKind KindOf(std::string_view text) const;
    // The current language's text of a kind; empty for None and Other.
    const std::string& Text(MediaKind kind) const;
    // Whether two type texts name the same type.
    bool Same(std::string_view a, std::string_view b) const;

private:
    using Texts = std::array<std::string, 4>;
    Texts m_current;
    std::vector<Texts> m_languages;
};
