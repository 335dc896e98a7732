/*
 * Generates Language.xml files in a temporary folder, loads them through CLanguage and checks
 * which language was chosen, which lists were read and which code was stored. The code to load
 * comes from m_langCode, set directly, by ReadLangCode or by GetUserLocale, and must be there
 * before LoadLanguage runs. Generated texts begin with a marker of their language, so a single
 * text shows which one is loaded. Further tests require that a failed load keeps the previous
 * language and that a reader on another thread sees whole tables only. The last test loads the
 * language file from the source tree.
 */
#include "app/ui/Language.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/settings/Store.h"
#include "tests/support/TempDir.h"

namespace
{

// One Language element of a fixture file. Every key gets the text marker + ":" + its path, unless it is
// left out or given another text.
struct LanguageEntry
{
    std::string id;
    std::string platform = "Wii";
    std::string marker;
    std::vector<std::string> credits = {"Credits one", "Credits two 1.0.9.1"};
    // Built from marker, so marker must be declared before it: members are initialized in order of
    // declaration. A marker "en" gives "v-en"; std::nullopt leaves the element out.
    std::optional<std::string> version = "v-" + marker;
    std::optional<TextKey> omit = std::nullopt;
    std::map<TextKey, std::string> texts = {};
};

// Builds the text elements of one language by walking the TextKey values from 0 to TEXT_KEY_COUNT
// - 1, so a new key enters the fixture files without a change here.
std::string KeysXml(const LanguageEntry& entry)
{
    // Each key sits in an element chain of its own: a child path finds it below any element of its
    // group's name.
    std::string xml;
    for (size_t i = 0; i < TEXT_KEY_COUNT; ++i)
    {
        const auto key = static_cast<TextKey>(i);
        // An empty optional equals no key, so nothing is skipped unless the entry names a key.
        if (entry.omit == key)
            continue;
        const auto override = entry.texts.find(key);
        const std::string text =
            override != entry.texts.end() ? override->second : entry.marker + ":" + KeyPath(key);
        std::string open;
        std::string close;
        std::string group(KeyInfo(key).group);
        size_t start = 0;
        // Splits the group at its slashes. "A/B" gives open "<A><B>" and close "</B></A>", the
        // closing tags being put in front. After the last part, find returns npos, min makes that
        // the size, and start becomes size + 1, which ends the loop.
        while (start <= group.size())
        {
            const size_t slash = std::min(group.find('/', start), group.size());
            const std::string part = group.substr(start, slash - start);
            open += "<" + part + ">";
            close = "</" + part + ">" + close;
            start = slash + 1;
        }
        const std::string name(KeyInfo(key).name);
        xml += open + "<" + name + ">" + text + "</" + name + ">" + close + "\n";
    }
    return xml;
}

// The platform is plain text directly inside the Language element, ahead of its child elements.
std::string LanguageXml(const LanguageEntry& entry)
{
    std::string xml = "<Language id=\"" + entry.id + "\">" + entry.platform + "\n<Credits>";
    for (const std::string& line : entry.credits)
        xml += "<String>" + line + "</String>";
    xml += "</Credits>\n";
    if (entry.version)
        xml += "<LanguageVersion>" + *entry.version + "</LanguageVersion>\n";
    return xml + KeysXml(entry) + "</Language>\n";
}

// The id is the country's name with a three-character code at its end: "GermanyDEU" is Germany
// with the locale code DEU, "Austria094" is Austria with the nation number 094.
struct CountryEntry
{
    std::string id;
    std::string language;
};

// Countries and languages are written in the order given. Tests rely on it: the first country is
// the fallback, and the first of two equal languages wins.
std::string
FileXml(const std::vector<CountryEntry>& countries, const std::vector<LanguageEntry>& languages,
        const std::string& skins = "<Skin id=\"Lite\">LiteData.xml</Skin><Skin id=\"Dark\">Dark.xml</Skin>")
{
    std::string xml = "<?xml version=\"1.0\"?>\n<Languages>\n<International>";
    for (const CountryEntry& country : countries)
        xml += "<Country id=\"" + country.id + "\">" + country.language + "</Country>";
    xml += "</International>\n<Skins>" + skins + "</Skins>\n";
    for (const LanguageEntry& language : languages)
        xml += LanguageXml(language);
    return xml + "</Languages>\n";
}

// EN comes first and is therefore the fallback language. "ABC" consists of the code alone, which
// leaves an empty country name.
const std::vector<CountryEntry> COUNTRIES = {
    {"United KingdomENG", "EN"}, {"GermanyDEU", "DE"}, {"Austria094", "DE"}, {"ABC", "XX"}};

// The language object holds a pointer to profile and callbacks that capture this, so a Fixture
// must stay where it was built. It is declared last, which makes it the last to be built and the
// first to be destroyed.
struct Fixture
{
    testsupport::TempDir dir;
    platform::settings::Store profile{dir / "profile.ini"};
    std::vector<std::string> messages;
    std::map<std::string, std::string> environment;
    CLanguage language{CLanguage::Host{dir.Path(), "Wii", &profile,
                                       [this](const std::string& text, const std::string& caption,
                                              MessageIcon) { messages.push_back(caption + "|" + text); },
                                       [] { return std::string("Caption"); },
                                       [this](const char* name) -> std::optional<std::string>
                                       {
                                           // A variable that is not in the map is reported as
                                           // unset, which differs from one set to an empty value.
                                           const auto it = environment.find(name);
                                           if (it == environment.end())
                                               return std::nullopt;
                                           return it->second;
                                       }}};

    void Write(const std::string& xml) { testsupport::WriteFile(dir / "Language.xml", xml); }
    std::string Stored() const { return profile.GetProfileString("Quillet", "LangCode", "<none>"); }
    // Cuts off the first two characters of a generated text, so markers compared through this must
    // be exactly two characters long: "de:WarningMessages/..." gives "de".
    std::string Marker() const { return language.Text(TextKey::PSPMemoryStickFull).substr(0, 2); }
};

} // namespace

TEST(Language, ChoosesTheLanguageForTheCode)
{
    struct Case
    {
        const char* name;
        std::string code;
        // When set, the code names a country or nation and is mapped through the country list
        // before a language is sought: "094" finds Austria and becomes "DE".
        bool lookUpCountry;
        std::vector<CountryEntry> countries;
        std::vector<LanguageEntry> languages;
        // False when the file has neither a language for the code nor one for the first country.
        bool loads;
        std::string marker;     // the chosen language's marker
        // A code that finds its language directly is stored as it was asked for, so "de" stays
        // "de" and "DEU" stays "DEU". After a country lookup or a fallback it is the code from the
        // country list.
        std::string storedCode; // "LangCode" afterwards
    };
    const std::vector<LanguageEntry> enDe = {{.id = "EN", .marker = "en"}, {.id = "DE", .marker = "de"}};
    // In the last case the mapping chains: ENG matches the United Kingdom and becomes DEU, which
    // then matches the next country, Germany, and becomes DE. With the countries in the other
    // order the result would differ. In "whole match before prefix", DEU takes the later language
    // DEU although DE, matching by two letters, stands first.
    const Case cases[] = {
        {"whole code", "DE", false, COUNTRIES, enDe, true, "de", "DE"},
        {"whole code ignoring case", "de", false, COUNTRIES, enDe, true, "de", "de"},
        {"three letters by their first two", "DEU", false, COUNTRIES, enDe, true, "de", "DEU"},
        {"whole match before prefix",
         "DEU",
         false,
         COUNTRIES,
         {{.id = "DE", .marker = "d1"}, {.id = "DEU", .marker = "d2"}},
         true,
         "d2",
         "DEU"},
        {"platform text compared with its case",
         "DE",
         false,
         COUNTRIES,
         {{.id = "DE", .platform = "wii", .marker = "d1"}, {.id = "DE", .marker = "d2"}},
         true,
         "d2",
         "DE"},
        {"another platform only",
         "DE",
         false,
         COUNTRIES,
         {{.id = "EN", .marker = "en"}, {.id = "DE", .platform = "PSP", .marker = "dp"}},
         true,
         "en",
         "EN"},
        {"first of two equal languages",
         "DE",
         false,
         COUNTRIES,
         {{.id = "DE", .marker = "d1"}, {.id = "DE", .marker = "d2"}},
         true,
         "d1",
         "DE"},
        {"unknown code falls back to the first country", "FRA", false, COUNTRIES, enDe, true, "en", "EN"},
        {"first country's language missing too",
         "FRA",
         false,
         {{"FranceFRA", "FR"}},
         enDe,
         false,
         "",
         "<none>"},
        {"unknown code without countries", "FRA", false, {}, enDe, false, "", "<none>"},
        {"empty code falls back to the first country", "", false, COUNTRIES, enDe, true, "en", "EN"},
        {"country by nation number", "094", true, COUNTRIES, enDe, true, "de", "DE"},
        {"country by locale code ignoring case", "deu", true, COUNTRIES, enDe, true, "de", "DE"},
        {"country by the first two characters", "09", true, COUNTRIES, enDe, true, "de", "DE"},
        {"three-character id compared whole",
         "abc",
         true,
         COUNTRIES,
         {{.id = "EN", .marker = "en"}, {.id = "XX", .marker = "xx"}},
         true,
         "xx",
         "XX"},
        {"no country for the nation", "242", true, COUNTRIES, enDe, true, "en", "EN"},
        {"later countries compare with the mapped code",
         "ENG",
         true,
         {{"United KingdomENG", "DEU"}, {"GermanyDEU", "DE"}},
         enDe,
         true,
         "de",
         "DE"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Write(FileXml(c.countries, c.languages));
        f.language.m_langCode = c.code;
        f.language.m_lookUpCountry = c.lookUpCountry;
        EXPECT_EQ(f.language.LoadLanguage(), c.loads);
        // The flag must be down after a load: m_langCode now holds a language code, and a further
        // load must not look it up as a country.
        EXPECT_FALSE(f.language.m_lookUpCountry);
        EXPECT_EQ(f.Stored(), c.storedCode);
        if (c.loads)
        {
            EXPECT_EQ(f.Marker(), c.marker);
            EXPECT_EQ(f.language.m_langCode, c.storedCode);
            EXPECT_EQ(f.language.m_languageVersion, "v-" + c.marker);
        }
        else
        {
            // Nothing was loaded before, so there is no earlier language to keep and a text reads
            // as empty.
            EXPECT_EQ(f.language.Text(TextKey::PSPMemoryStickFull), "");
        }
        EXPECT_TRUE(f.messages.empty());
    }
}

TEST(Language, ReadsListsCreditsVersionAndSkins)
{
    Fixture f;
    f.Write(
        FileXml(COUNTRIES, {{.id = "EN", .marker = "en", .credits = {"First", "Second 1.0.9.1", "Third"}}}));
    f.profile.WriteProfileString("Quillet", "LangCode", "EN");
    // Copies the stored code into m_langCode, where LoadLanguage takes it from.
    ASSERT_TRUE(f.language.ReadLangCode());
    ASSERT_TRUE(f.language.LoadLanguage());

    // The last three characters of each id are cut off, so "ABC" leaves "". The empty name keeps
    // its place, because names and language codes are matched by index.
    EXPECT_EQ(f.language.m_countryNames,
              (std::vector<std::string>{"United Kingdom", "Germany", "Austria", ""}));
    EXPECT_EQ(f.language.m_countryLangCodes, (std::vector<std::string>{"EN", "DE", "DE", "XX"}));
    EXPECT_EQ(f.language.m_creditLines, (std::vector<std::string>{"First", "Second 1.0.9.1", "Third"}));
    EXPECT_EQ(f.language.m_languageVersion, "v-en");
    EXPECT_EQ(f.language.m_skinNames, (std::vector<std::string>{"Lite", "Dark"}));
    EXPECT_EQ(f.language.m_skinFiles, (std::vector<std::string>{"LiteData.xml", "Dark.xml"}));
    EXPECT_EQ(f.language.Text(TextKey::EditSaveDescription_Title), "en:EditSaveDescription/Title");
    EXPECT_EQ(f.language.Text(TextKey::PSPSelectMusicDrive_CancelCaption),
              "en:WarningMessages/PSPMessages/PSPSelectMusicDrive/CancelCaption");

    // A second load of the same file gives the same lists, nothing appended twice.
    ASSERT_TRUE(f.language.LoadLanguage());
    EXPECT_EQ(f.language.m_countryNames.size(), 4u);
    EXPECT_EQ(f.language.m_creditLines.size(), 3u);
    EXPECT_EQ(f.language.m_skinNames.size(), 2u);
}

// No language file is written here: reading the code depends on the profile alone, and the code is
// handed on without a check that a language exists for it.
TEST(Language, ReadLangCodeGivesTheStoredCode)
{
    Fixture f;
    EXPECT_FALSE(f.language.ReadLangCode());
    EXPECT_EQ(f.language.m_langCode, "");
    f.profile.WriteProfileString("Quillet", "LangCode", "DEU");
    EXPECT_TRUE(f.language.ReadLangCode());
    EXPECT_EQ(f.language.m_langCode, "DEU");
}

TEST(Language, EmptyAndRepeatedKeys)
{
    Fixture f;
    std::string xml = FileXml(COUNTRIES, {{.id = "EN", .marker = "en", .texts = {{TextKey::PSPCopy, ""}}}});
    // A second PSPMove in its group: the first in document order is read.
    const std::string first = "<PSPMove>en:WarningMessages/PSPMessages/PSPMove</PSPMove>";
    // The searched element must match the output of KeysXml character for character, as replace
    // throws std::out_of_range when find returns npos.
    xml.replace(xml.find(first), first.size(), first + "<PSPMove>second</PSPMove>");
    f.Write(xml);
    f.language.m_langCode = "EN";
    ASSERT_TRUE(f.language.LoadLanguage());
    // An empty element is a valid text; only a missing one makes the load fail.
    EXPECT_EQ(f.language.Text(TextKey::PSPCopy), "");
    EXPECT_EQ(f.language.Text(TextKey::PSPMove), "en:WarningMessages/PSPMessages/PSPMove");
}

namespace
{

// Changes the first occurrence only. If the searched text is absent, the file stays good, and the
// case that expects a failure shows up through a load that succeeds.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(Language, FailedLoadLeavesThePreviousLanguage)
{
    struct Case
    {
        const char* name;
        std::string xml; // the file of the second load, which asks for "DE"; empty: no file
        bool folder = false;
    };
    const LanguageEntry en{.id = "EN", .marker = "en"};
    const LanguageEntry de{.id = "DE", .marker = "de"};
    const std::string good = FileXml(COUNTRIES, {en, de});
    // The damage need not be in the language asked for: an EN element without id, standing before
    // DE, fails the load too. An empty DE element ahead of the good one also fails it, rather than
    // being passed over for the later match.
    const Case cases[] = {
        {"a key never shown is missing",
         FileXml(COUNTRIES, {en, {.id = "DE", .marker = "de", .omit = TextKey::NoErrorCodeReturned}})},
        {"the last key is missing",
         FileXml(COUNTRIES, {en, {.id = "DE", .marker = "de", .omit = TextKey::NoConnectionPage}})},
        {"no language version",
         FileXml(COUNTRIES, {en, {.id = "DE", .marker = "de", .version = std::nullopt}})},
        {"a country without id", Replaced(good, "<Country id=\"GermanyDEU\">", "<Country>")},
        {"a country without language",
         Replaced(good, "<Country id=\"GermanyDEU\">DE</Country>", "<Country id=\"GermanyDEU\"/>")},
        {"a language without id", Replaced(good, "<Language id=\"EN\">", "<Language>")},
        {"the chosen id without platform",
         Replaced(good, "<Language id=\"EN\">", "<Language id=\"DE\"/><Language id=\"EN\">")},
        {"a skin without its file", FileXml(COUNTRIES, {en, de}, "<Skin id=\"Lite\"/>")},
        {"a skin without id", FileXml(COUNTRIES, {en, de}, "<Skin>Lite.xml</Skin>")},
        {"not well-formed", "<?xml version=\"1.0\"?><Languages><International>"},
        {"no such file", ""},
        {"a folder in place of the file", "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The country order differs from that of the second files, so a country list taken over
        // from a failed load would show in the comparison below.
        f.Write(FileXml({{"GermanyDEU", "DE"}, {"United KingdomENG", "EN"}}, {en}));
        f.language.m_langCode = "EN";
        ASSERT_TRUE(f.language.LoadLanguage());
        const auto before = f.language.Texts();

        // Removed first, so that the case without a file finds none and the folder can take the
        // file's name.
        std::filesystem::remove(f.dir / "Language.xml");
        if (c.folder)
            std::filesystem::create_directory(f.dir / "Language.xml");
        else if (!c.xml.empty())
            f.Write(c.xml);
        f.language.m_langCode = "DE";
        EXPECT_FALSE(f.language.LoadLanguage());

        // The stored code is still EN although DE was asked for, so the next start does not ask
        // for a language that failed to load.
        EXPECT_EQ(f.Stored(), "EN");
        // Compares what Texts() hands out, without dereferencing it: the same table must still be
        // in place, not merely an equal one.
        EXPECT_EQ(f.language.Texts(), before);
        EXPECT_EQ(f.Marker(), "en");
        EXPECT_EQ(f.language.m_languageVersion, "v-en");
        EXPECT_EQ(f.language.m_countryLangCodes, (std::vector<std::string>{"DE", "EN"}));
        EXPECT_EQ(f.language.m_skinFiles, (std::vector<std::string>{"LiteData.xml", "Dark.xml"}));
        EXPECT_TRUE(f.messages.empty());
    }
}

TEST(Language, ReloadReplacesEveryText)
{
    Fixture f;
    f.Write(FileXml(COUNTRIES, {{.id = "EN", .marker = "en"}, {.id = "DE", .marker = "de"}}));
    f.language.m_langCode = "EN";
    ASSERT_TRUE(f.language.LoadLanguage());
    // Kept across the reload, so both tables can be compared key by key afterwards.
    const auto english = f.language.Texts();

    f.profile.WriteProfileString("Quillet", "LangCode", "DE");
    f.language.ReadLangCode();
    ASSERT_TRUE(f.language.LoadLanguage());
    const auto german = f.language.Texts();
    for (size_t i = 0; i < TEXT_KEY_COUNT; ++i)
    {
        const auto key = static_cast<TextKey>(i);
        ASSERT_EQ((*german)[key], "de:" + KeyPath(key));
        ASSERT_EQ((*english)[key], "en:" + KeyPath(key)) << "a table in use is never changed";
    }
    EXPECT_EQ(f.Stored(), "DE");
}

TEST(Language, ReadersDuringReloadsSeeOneLanguageAtATime)
{
    Fixture f;
    f.Write(FileXml(COUNTRIES, {{.id = "EN", .marker = "en"}, {.id = "DE", .marker = "de"}}));
    f.language.m_langCode = "EN";
    ASSERT_TRUE(f.language.LoadLanguage());

    std::atomic<bool> done = false;
    std::atomic<int> mixed = 0;
    std::atomic<int> reads = 0;
    std::thread reader(
        [&]
        {
            while (!done)
            {
                // The table is taken once per round and both texts are read from it. Two separate
                // calls could fall on either side of a reload and give different languages without
                // any fault.
                const auto texts = f.language.Texts();
                const std::string first = (*texts)[TextKey::InsufficientSpace].substr(0, 2);
                const std::string last = (*texts)[TextKey::NoConnectionPage].substr(0, 2);
                if (first != last)
                    ++mixed;
                ++reads;
            }
        });
    for (int i = 0; i < 20; ++i)
    {
        // EN is loaded already, so starting with DE makes each of the 20 loads change the
        // language.
        f.language.m_langCode = i % 2 ? "EN" : "DE";
        ASSERT_TRUE(f.language.LoadLanguage());
    }
    // The loads may be over before the reader has completed a round. Without this wait, mixed
    // could be 0 because nothing was read.
    while (reads == 0)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
}

TEST(Language, GetUserLocale)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> environment;
        // Chooses between a nation number, "94" for de_DE, and a three-letter locale code such as
        // "DEU".
        bool useGeoNation;
        bool result;
        std::string code;
    };
    // The first variable with a value counts, in the order LC_ALL, LC_MESSAGES, LANG, and what
    // follows a dot or an @ does not affect the code. A known language with an unknown country
    // gets that language's default, so de_BR gives DEU. Without a known country, the nation is
    // 242.
    const Case cases[] = {
        {"LANG", {{"LANG", "de_AT.UTF-8"}}, false, true, "DEA"},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fr_CA"}, {"LANG", "de_DE"}}, false, true, "FRC"},
        {"LC_ALL before both", {{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "fr_CA"}}, false, true, "ENG"},
        {"empty values are skipped", {{"LC_ALL", ""}, {"LANG", "it_IT@euro"}}, false, true, "ITA"},
        {"unknown country gives the language's default", {{"LANG", "de_BR"}}, false, true, "DEU"},
        {"language alone", {{"LANG", "pt"}}, false, true, "PTB"},
        {"unknown language in capitals", {{"LANG", "eo_XX.UTF-8"}}, false, true, "EO"},
        {"no locale set is the C locale", {}, false, true, "ENU"},
        {"POSIX", {{"LANG", "POSIX"}}, false, true, "ENU"},
        {"no locale name", {{"LANG", "not a locale!"}}, false, false, "keep"},
        {"too long to read", {{"LANG", "en_GB." + std::string(130, 'x')}}, false, false, "keep"},
        {"nation of the country", {{"LANG", "de_DE.UTF-8"}}, true, true, "94"},
        {"nation of another country", {{"LC_ALL", "en_US"}}, true, true, "244"},
        {"unknown nation", {{"LANG", "eo_XX"}}, true, true, "242"},
        {"no country", {{"LANG", "de"}}, true, true, "242"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.environment = c.environment;
        f.language.m_useGeoNation = c.useGeoNation;
        // A value no locale yields, so the failing cases can show that the code was left as it
        // was.
        f.language.m_langCode = "keep";
        EXPECT_EQ(f.language.GetUserLocale(), c.result);
        EXPECT_EQ(f.language.m_langCode, c.code);
    }
}

TEST(Language, ShippedLanguageFileHasEveryText)
{
    Fixture f;
    std::filesystem::copy_file(std::filesystem::path(GALDRIC_SOURCE_DIR) / "data/Language.xml",
                               f.dir / "Language.xml");
    f.environment = {{"LANG", "en_US.UTF-8"}};
    ASSERT_TRUE(f.language.GetUserLocale());
    ASSERT_TRUE(f.language.LoadLanguage());
    // The file's language is found through the first two letters, EN, but the full code is what
    // gets stored.
    EXPECT_EQ(f.Stored(), "ENU");

    const auto texts = f.language.Texts();
    for (size_t i = 0; i < TEXT_KEY_COUNT; ++i)
    {
        const auto key = static_cast<TextKey>(i);
        // LoadLanguage accepts empty texts, so a blank entry in the file would be noticed only
        // here.
        EXPECT_FALSE((*texts)[key].empty()) << KeyPath(key);
    }
    // The media type texts are the card's folder names.
    EXPECT_EQ((*texts)[TextKey::PSPSaveData], "SAVEDATA");
    EXPECT_EQ((*texts)[TextKey::PSPMusic], "MUSIC");
    EXPECT_EQ((*texts)[TextKey::PSPPhoto], "PHOTO");
    EXPECT_EQ((*texts)[TextKey::PSPVideo], "VIDEO");

    ASSERT_GE(f.language.m_creditLines.size(), 2u);
    EXPECT_FALSE(f.language.m_languageVersion.empty());
    EXPECT_EQ(f.language.m_skinFiles, (std::vector<std::string>{"LiteData.xml"}));
    ASSERT_FALSE(f.language.m_countryLangCodes.empty());
    // The first country decides the fallback language, which the end of this test relies on.
    EXPECT_EQ(f.language.m_countryLangCodes.front(), "EN");
    for (size_t i = 0; i < f.language.m_countryNames.size(); ++i)
        EXPECT_FALSE(f.language.m_countryNames[i].empty()) << i;

    // A country code of the table for a language the file lacks falls back to the first country.
    f.language.m_langCode = "DEU";
    ASSERT_TRUE(f.language.LoadLanguage());
    EXPECT_EQ(f.Stored(), "EN");
}
