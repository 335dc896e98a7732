/*
 * Keeps a language code and loads the texts, country table, credits and skins from an XML file.
 * ReadLangCode and GetUserLocale each put a candidate into m_langCode; LoadLanguage starts from
 * it, settles on a language for the host's platform and gathers everything in locals before it
 * replaces the members. The lock covers only the text table pointer, so other threads may call
 * Texts while a load runs but must keep off the public members.
 */
#include "app/ui/Language.h"

#include <exception>
#include <optional>

#include "platform/fs/Path.h"
#include "platform/settings/Store.h"
#include "platform/text/Text.h"
#include "platform/xml/Document.h"

namespace
{

using platform::xml::Node;

// Section and value are shared by ReadLangCode and LoadLanguage; changing either name loses the
// choice already stored under it.
constexpr const char* PROFILE_SECTION = "Quillet";
constexpr const char* LANG_CODE_VALUE = "LangCode";
constexpr const char* LANGUAGE_FILE = "Language.xml";

// A structure fault of the file that ends the load: a missing id, first child or version.
struct LoadFailure
{
};

std::string RequiredId(const Node& element)
{
    std::optional<std::string> id = element.GetAttribute("id");
    if (!id)
        throw LoadFailure{};
    return *id;
}

// The text of the element's first child node of any kind.
std::string FirstChildText(const Node& element)
{
    const Node child = element.FirstChild();
    if (!child)
        throw LoadFailure{};
    return child.Text();
}

// The result points into text, so the string behind it must outlive the view. Lengths are counted
// in bytes.
std::string_view LastChars(std::string_view text, size_t n)
{
    return text.size() <= n ? text : text.substr(text.size() - n);
}

std::string_view FirstChars(std::string_view text, size_t n)
{
    return text.substr(0, n);
}

// Maps a locale code to a language through the country table: the whole three-character code first,
// then its first two characters; every match takes effect and later entries compare with the new code.
// Empty when nothing matches.
std::string LookUpCountry(const std::vector<Node>& countries, std::string code)
{
    bool found = false;
    for (const Node& country : countries)
    {
        const std::string id = RequiredId(country);
        if (platform::text::EqualsNoCase(LastChars(id, 3), code))
        {
            // The new code is compared from here on: after an entry turns FRA into DEU, a later
            // entry whose id ends in DEU matches too.
            code = FirstChildText(country);
            found = true;
        }
    }
    if (found)
        return code;
    for (const Node& country : countries)
    {
        const std::string id = RequiredId(country);
        if (platform::text::EqualsNoCase(FirstChars(LastChars(id, 3), 2), FirstChars(code, 2)))
        {
            code = FirstChildText(country);
            found = true;
        }
    }
    return found ? code : std::string();
}

// The first Language whose id equals the code (ignoring case; by prefix only the first two characters of
// each) and whose first child's text is the platform string exactly. A null node when none is.
Node FindLanguageNode(const std::vector<Node>& languages, const std::string& code,
                      const std::string& platformName, bool byPrefix)
{
    for (const Node& language : languages)
    {
        const std::string id = RequiredId(language);
        const bool idMatches = byPrefix ? platform::text::EqualsNoCase(FirstChars(id, 2), FirstChars(code, 2))
                                        : platform::text::EqualsNoCase(id, code);
        // The child is read only once the id matches, so an empty Language with another id does
        // not end the load, while a missing id does as soon as the search reaches it.
        if (idMatches && FirstChildText(language) == platformName)
            return language;
    }
    return Node();
}

std::vector<std::string> TextsOf(const std::vector<Node>& nodes)
{
    std::vector<std::string> texts;
    texts.reserve(nodes.size());
    for (const Node& node : nodes)
        texts.push_back(node.Text());
    return texts;
}

} // namespace

// Starts with an empty table, never null, because Text dereferences what Texts returns without a
// check.
CLanguage::CLanguage(Host host) : m_host(std::move(host)), m_texts(std::make_shared<const CTextTable>())
{
}

bool CLanguage::ReadLangCode()
{
    m_langCode = m_host.profile->GetProfileString(PROFILE_SECTION, LANG_CODE_VALUE, "");
    return !m_langCode.empty();
}

bool CLanguage::GetUserLocale()
{
    const std::string locale = UserLocaleName(m_host.environment);
    if (m_useGeoNation)
    {
        m_langCode = NationNumber(locale);
        return true;
    }
    const std::optional<std::string> abbreviation = LanguageAbbreviation(locale);
    if (!abbreviation)
        return false;
    m_langCode = *abbreviation;
    return true;
}

bool CLanguage::LoadLanguage()
{
    const std::filesystem::path path = platform::fs::FindNoCase(m_host.dataFolder, LANGUAGE_FILE)
                                           .value_or(m_host.dataFolder / LANGUAGE_FILE);

    platform::xml::Document document;
    try
    {
        if (!document.Load(path))
            return false;
    }
    catch (const std::exception& error)
    {
        if (m_host.showMessage)
            m_host.showMessage(error.what(), m_host.msgCaption ? m_host.msgCaption() : std::string(),
                               MessageIcon::Information);
        return false;
    }

    try
    {
        const std::vector<Node> countries = document.SelectNodes("Languages/International/Country");

        std::string langCode = m_langCode;
        if (m_lookUpCountry)
        {
            m_lookUpCountry = false;
            // An empty result means that no country matched; unless an id is empty too, the search
            // below then falls back to the first country's language.
            langCode = LookUpCountry(countries, langCode);
        }

        std::vector<std::string> countryNames;
        std::vector<std::string> countryLangCodes;
        std::vector<std::string> countryCodes;
        for (const Node& country : countries)
        {
            const std::string id = RequiredId(country);
            // The id is the name followed by a three-character code: "FranceFRA" gives "France"
            // and "FRA". An id of three characters or fewer gets an empty name rather than being
            // skipped, which keeps the three lists in step.
            countryNames.push_back(id.size() <= 3 ? std::string() : id.substr(0, id.size() - 3));
            countryLangCodes.push_back(FirstChildText(country));
            countryCodes.emplace_back(LastChars(id, 3));
        }

        const std::vector<Node> languages = document.SelectNodes("Languages/Language");
        // An exact id wins over a shared prefix wherever it stands in the file; only without one
        // does "ENU" settle for the first "EN" entry of this platform.
        Node chosen = FindLanguageNode(languages, langCode, m_host.platform, false);
        if (!chosen)
            chosen = FindLanguageNode(languages, langCode, m_host.platform, true);
        if (!chosen)
        {
            if (countryLangCodes.empty())
                return false;
            // Last resort, with an exact match only: the language of the first country in the
            // table.
            langCode = countryLangCodes.front();
            chosen = FindLanguageNode(languages, langCode, m_host.platform, false);
            if (!chosen)
                return false;
        }

        std::vector<std::string> creditLines = TextsOf(chosen.SelectNodes("Credits/String"));
        const Node version = chosen.SelectSingleNode("LanguageVersion");
        if (!version)
            return false;
        std::string languageVersion = version.Text();

        // A fresh table, so that readers holding the current one never see it half filled.
        auto texts = std::make_shared<CTextTable>();
        if (!FillTextTable(chosen, *texts))
            return false;

        std::vector<std::string> skinNames;
        std::vector<std::string> skinFiles;
        for (const Node& skin : document.SelectNodes("Languages/Skins/Skin"))
        {
            skinNames.push_back(RequiredId(skin));
            skinFiles.push_back(FirstChildText(skin));
        }

        // The whole file has been read: only now does the new language take the place of the old one.
        m_langCode = std::move(langCode);
        m_countryNames = std::move(countryNames);
        m_countryLangCodes = std::move(countryLangCodes);
        m_countryCodes = std::move(countryCodes);
        m_creditLines = std::move(creditLines);
        m_languageVersion = std::move(languageVersion);
        m_skinNames = std::move(skinNames);
        m_skinFiles = std::move(skinFiles);
        {
            // Held just for the pointer swap. A reader that copied the old pointer keeps that
            // table alive until it lets go.
            std::lock_guard lock(m_textsMutex);
            m_texts = std::move(texts);
        }
        // langCode has been moved from by now, so the member is the one to store.
        m_host.profile->WriteProfileString(PROFILE_SECTION, LANG_CODE_VALUE, m_langCode);
        return true;
    }
    catch (const LoadFailure&)
    {
        // LoadFailure has no std::exception base and needs its own handler.
        return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
