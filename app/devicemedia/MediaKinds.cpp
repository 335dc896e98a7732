/*
 * Translates between the type texts users see, in any loaded language, and the media kinds.
 * LoadLanguageFile fills one row of four texts per language and SetCurrent fills the row of the
 * language in use; KindOf searches both, and Same compares through it. Until one of them is
 * filled, every non-empty text counts as Other.
 */
#include "app/devicemedia/MediaKinds.h"

#include "app/ui/TextTable.h"
#include "platform/text/Text.h"
#include "platform/xml/Document.h"

namespace
{

// Entry i here, in KINDS and in each row of texts means the same kind, so the two arrays must be
// reordered together.
constexpr TextKey KIND_KEYS[4] = {TextKey::PSPSaveData, TextKey::PSPMusic, TextKey::PSPPhoto,
                                  TextKey::PSPVideo};
constexpr MediaKind KINDS[4] = {MediaKind::SaveData, MediaKind::Music, MediaKind::Photo, MediaKind::Video};

int IndexOf(MediaKind kind)
{
    for (int i = 0; i < 4; ++i)
        if (KINDS[i] == kind)
            return i;
    return -1;
}

} // namespace

std::string_view DeviceFolderWord(MediaKind kind)
{
    switch (kind)
    {
    case MediaKind::SaveData:
        return "SAVEDATA";
    case MediaKind::Music:
        return "MUSIC";
    case MediaKind::Photo:
        return "PHOTO";
    case MediaKind::Video:
        return "VIDEO";
    default:
        return {};
    }
}

int KindImage(MediaKind kind)
{
    switch (kind)
    {
    case MediaKind::Music:
        return 5;
    case MediaKind::Photo:
        return 6;
    case MediaKind::Video:
        return 7;
    // Save data shares image 0 with None and Other.
    default:
        return 0;
    }
}

bool CMediaKinds::LoadLanguageFile(const std::filesystem::path& file)
{
    platform::xml::Document doc;
    if (!doc.Load(file))
        return false;
    // Built aside and moved in at the end, so a file that fails to load leaves the earlier
    // languages in place.
    std::vector<Texts> languages;
    for (const platform::xml::Node& language : doc.SelectNodes("/Languages/Language"))
    {
        Texts texts;
        for (int i = 0; i < 4; ++i)
        {
            const platform::xml::Node node = language.SelectSingleNode(KeyPath(KIND_KEYS[i]));
            if (node)
                texts[i] = node.Text();
        }
        languages.push_back(std::move(texts));
    }
    m_languages = std::move(languages);
    return true;
}

void CMediaKinds::SetCurrent(const CTextTable& texts)
{
    for (int i = 0; i < 4; ++i)
        m_current[i] = texts[KIND_KEYS[i]];
}

MediaKind CMediaKinds::KindOf(std::string_view text) const
{
    if (text.empty())
        return MediaKind::None;
    // The current language goes first and so decides when another language uses the same text for
    // a different kind.
    for (int i = 0; i < 4; ++i)
        if (!m_current[i].empty() && platform::text::EqualsNoCase(text, m_current[i]))
            return KINDS[i];
    for (const Texts& language : m_languages)
        for (int i = 0; i < 4; ++i)
            if (!language[i].empty() && platform::text::EqualsNoCase(text, language[i]))
                return KINDS[i];
    return MediaKind::Other;
}

const std::string& CMediaKinds::Text(MediaKind kind) const
{
    static const std::string none;
    const int i = IndexOf(kind);
    return i < 0 ? none : m_current[i];
}

bool CMediaKinds::Same(std::string_view a, std::string_view b) const
{
    const MediaKind ka = KindOf(a);
    const MediaKind kb = KindOf(b);
    if (ka != kb)
        return false;
    // Other covers all unknown texts, so two of them match only when equal apart from case; two
    // empty texts are both None and match.
    return ka != MediaKind::Other || platform::text::EqualsNoCase(a, b);
}
