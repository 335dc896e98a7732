/*
 * Turns the user's POSIX locale name into a three-letter language code and a nation number.
 * UserLocaleName picks the name through an injected environment reader, for which
 * ProcessEnvironment is the real one. LanguageAbbreviation and NationNumber then each parse that
 * name with SplitLocale and scan a constant table. Only the first can fail, since the second
 * answers a name it cannot parse with its default. Nothing is cached or shared between calls.
 */
#include "app/ui/UserLocale.h"

#include <cstdlib>

#include "platform/text/Text.h"

namespace
{

// The user's locale is read into a buffer of this many characters; a longer value cannot be read.
constexpr std::size_t LOCALE_BUFFER_CHARS = 128;

// The same number as the GB row of NATIONS, so this result alone does not tell a British locale
// from an unknown one.
constexpr const char* DEFAULT_NATION = "242";

// Both parts are compared exactly, so rows must use the letter case that SplitLocale produces.
struct Abbreviation
{
    std::string_view language; // ISO 639, small letters
    std::string_view country;  // ISO 3166, capitals; empty for the language's default
    std::string_view code;
};

// The language's default comes first among its rows.
constexpr Abbreviation ABBREVIATIONS[] = {
    {"en", "US", "ENU"}, {"en", "GB", "ENG"}, {"en", "AU", "ENA"}, {"en", "CA", "ENC"}, {"en", "NZ", "ENZ"},
    {"en", "IE", "ENI"}, {"en", "ZA", "ENS"}, {"en", "JM", "ENJ"}, {"en", "BZ", "ENL"}, {"en", "TT", "ENT"},
    {"en", "ZW", "ENW"}, {"en", "PH", "ENP"}, {"en", "IN", "ENN"}, {"en", "MY", "ENM"}, {"en", "SG", "ENE"},
    {"fr", "FR", "FRA"}, {"fr", "BE", "FRB"}, {"fr", "CA", "FRC"}, {"fr", "CH", "FRS"}, {"fr", "LU", "FRL"},
    {"fr", "MC", "FRM"}, {"de", "DE", "DEU"}, {"de", "AT", "DEA"}, {"de", "CH", "DES"}, {"de", "LU", "DEL"},
    {"de", "LI", "DEC"}, {"es", "ES", "ESN"}, {"es", "MX", "ESM"}, {"es", "AR", "ESS"}, {"es", "CL", "ESL"},
    {"es", "CO", "ESO"}, {"es", "PE", "ESR"}, {"es", "VE", "ESV"}, {"it", "IT", "ITA"}, {"it", "CH", "ITS"},
    {"nl", "NL", "NLD"}, {"nl", "BE", "NLB"}, {"pt", "BR", "PTB"}, {"pt", "PT", "PTG"}, {"sv", "SE", "SVE"},
    {"sv", "FI", "SVF"}, {"fi", "FI", "FIN"}, {"da", "DK", "DAN"}, {"nb", "NO", "NOR"}, {"no", "NO", "NOR"},
    {"nn", "NO", "NON"}, {"is", "IS", "ISL"}, {"ja", "JP", "JPN"}, {"ko", "KR", "KOR"}, {"zh", "CN", "CHS"},
    {"zh", "TW", "CHT"}, {"zh", "HK", "ZHH"}, {"zh", "SG", "ZHI"}, {"zh", "MO", "ZHM"}, {"pl", "PL", "PLK"},
    {"cs", "CZ", "CSY"}, {"sk", "SK", "SKY"}, {"sl", "SI", "SLV"}, {"hr", "HR", "HRV"}, {"hu", "HU", "HUN"},
    {"ro", "RO", "ROM"}, {"bg", "BG", "BGR"}, {"el", "GR", "ELL"}, {"tr", "TR", "TRK"}, {"ru", "RU", "RUS"},
    {"uk", "UA", "UKR"}, {"he", "IL", "HEB"}, {"et", "EE", "ETI"}, {"lv", "LV", "LVI"}, {"lt", "LT", "LTH"},
    {"ca", "ES", "CAT"}, {"th", "TH", "THA"}, {"id", "ID", "IND"}, {"vi", "VN", "VIT"},
};

// Keyed by country alone: "fr_CH" and "de_CH" both give "223". No country appears twice, so row
// order does not matter.
struct Nation
{
    std::string_view country;
    std::string_view number;
};

constexpr Nation NATIONS[] = {
    {"US", "244"}, {"GB", "242"}, {"IE", "68"},  {"AU", "12"},  {"NZ", "183"}, {"CA", "39"},  {"ZA", "209"},
    {"IN", "113"}, {"FR", "84"},  {"BE", "21"},  {"CH", "223"}, {"LU", "147"}, {"DE", "94"},  {"AT", "14"},
    {"ES", "217"}, {"MX", "166"}, {"AR", "11"},  {"CL", "46"},  {"CO", "51"},  {"PE", "187"}, {"VE", "249"},
    {"IT", "118"}, {"NL", "176"}, {"PT", "193"}, {"BR", "32"},  {"SE", "221"}, {"FI", "77"},  {"DK", "61"},
    {"NO", "177"}, {"IS", "110"}, {"JP", "122"}, {"KR", "134"}, {"CN", "45"},  {"TW", "237"}, {"HK", "104"},
    {"SG", "215"}, {"PL", "191"}, {"CZ", "75"},  {"SK", "143"}, {"HU", "109"}, {"GR", "98"},  {"TR", "235"},
    {"RU", "203"}, {"UA", "241"}, {"RO", "200"}, {"BG", "35"},  {"HR", "108"}, {"SI", "212"}, {"IL", "117"},
};

struct LocaleParts
{
    std::string language; // small letters
    std::string country;  // capitals, may be empty
};

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool AllLetters(std::string_view s)
{
    for (const char c : s)
        if (!IsAsciiLetter(c))
            return false;
    return true;
}

// "ll_CC.codeset@modifier"; nullopt for anything else.
std::optional<LocaleParts> SplitLocale(std::string_view locale)
{
    // The longest name accepted has 127 characters.
    if (locale.size() >= LOCALE_BUFFER_CHARS)
        return std::nullopt;
    // This must come before the split: the language "C" has one letter and "POSIX" five, so the
    // length check below would reject both.
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C."))
        return LocaleParts{"en", "US"};
    // Without a codeset or modifier the search gives npos and substr keeps the whole name;
    // "de_AT.UTF-8@euro" becomes "de_AT".
    locale = locale.substr(0, locale.find_first_of(".@"));
    const size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view country =
        underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);
    // An empty country passes AllLetters, so plain "de" is accepted. A second underscore or a
    // digit in the country, as in "es_419", rejects the whole name.
    if (language.size() < 2 || language.size() > 3 || !AllLetters(language) || !AllLetters(country))
        return std::nullopt;
    return LocaleParts{platform::text::ToLowerAscii(language), platform::text::ToUpperAscii(country)};
}

} // namespace

std::optional<std::string> ProcessEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returned.
    return std::string(value);
}

std::string UserLocaleName(const EnvironmentFn& environment)
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const std::optional<std::string> value = environment(name);
        if (value && !value->empty())
            return *value;
    }
    return "C";
}

std::optional<std::string> LanguageAbbreviation(std::string_view locale)
{
    const std::optional<LocaleParts> parts = SplitLocale(locale);
    if (!parts)
        return std::nullopt;
    // Remembers the first row of the language while the scan goes on looking for an exact country
    // match. "de_AT" returns "DEA" directly, whereas "de_BE" and "de" match no country and end
    // with "DEU".
    const Abbreviation* languageDefault = nullptr;
    for (const Abbreviation& row : ABBREVIATIONS)
    {
        if (row.language != parts->language)
            continue;
        if (row.country == parts->country)
            return std::string(row.code);
        if (!languageDefault)
            languageDefault = &row;
    }
    if (languageDefault)
        return std::string(languageDefault->code);
    // The result keeps the length of the language part, so an unlisted two-letter language such as
    // "sw_KE" gives just "SW".
    return platform::text::ToUpperAscii(parts->language);
}

std::string NationNumber(std::string_view locale)
{
    // The language is ignored, so "en_DE" gives "94". The C locale counts as US here and gives
    // "244", not the default.
    const std::optional<LocaleParts> parts = SplitLocale(locale);
    if (parts)
        for (const Nation& nation : NATIONS)
            if (nation.country == parts->country)
                return std::string(nation.number);
    return DEFAULT_NATION;
}
