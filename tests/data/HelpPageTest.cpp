// The shipped help page: a document the desktop opens as a web page, needing no other file and no
// network, whose commands are the program's own menu texts.

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/xml/Document.h"

namespace
{

namespace fs = std::filesystem;
using platform::xml::Document;
using platform::xml::Node;

const fs::path DATA_DIR = GALDRIC_DATA_DIR;
// Built from DATA_DIR, so it must stay below it: constants in one source file are initialised in
// order of definition.
const fs::path PAGE = DATA_DIR / "Help" / "index.html";

// Returns an empty string when the file cannot be opened, so the caller's check for empty bytes
// covers a missing page as well as a blank one.
std::string ReadAll(const fs::path& path)
{
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

} // namespace

TEST(HelpPage, IsAWebPageTheDesktopOpensAsOne)
{
    const std::string bytes = ReadAll(PAGE);
    ASSERT_FALSE(bytes.empty()) << PAGE;
    gboolean uncertain = FALSE;
    // The guess draws on both the file name and the content. Both returned strings belong to the
    // caller and are released with g_free.
    gchar* type = g_content_type_guess(PAGE.c_str(), reinterpret_cast<const guchar*>(bytes.data()),
                                       bytes.size(), &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    EXPECT_STREQ(mime, "text/html");
    g_free(mime);
    g_free(type);

    Document page;
    ASSERT_TRUE(page.Load(PAGE)) << page.LastParseError().Description();
    EXPECT_EQ(page.DocumentElement().Name(), "html");
    EXPECT_FALSE(page.SelectSingleNode("/html/head/title").Text().empty());
    EXPECT_FALSE(page.SelectNodes("/html/body//h2").empty());
}

TEST(HelpPage, NeedsNoOtherFileAndNoNetwork)
{
    Document page;
    ASSERT_TRUE(page.Load(PAGE)) << page.LastParseError().Description();
    // Each attribute found is a failure of its own, and ADD_FAILURE lets the loop go on, so one
    // run lists them all. Even a link to an anchor within the page counts, because its href
    // matches.
    for (const Node& reference : page.SelectNodes("//@href | //@src | //@data | //@action"))
        ADD_FAILURE() << reference.Parent().Name() << " names " << reference.Text();
    EXPECT_TRUE(page.SelectNodes("//script | //iframe | //object | //embed | //link").empty());
}

TEST(HelpPage, NamesOnlyCommandsTheProgramHas)
{
    Document page;
    ASSERT_TRUE(page.Load(PAGE)) << page.LastParseError().Description();
    Document language;
    ASSERT_TRUE(language.Load(DATA_DIR / "Language.xml")) << language.LastParseError().Description();
    std::set<std::string> menuTexts;
    for (const Node& text : language.SelectNodes("//PSPMenuText/* | //HelpOnline"))
        menuTexts.insert(text.Text());

    const std::vector<Node> commands = page.SelectNodes("//span[@class = 'command']");
    // Without this check a page with no marked commands would pass, as the loop below would have
    // nothing to compare.
    EXPECT_FALSE(commands.empty());
    // The comparison is exact, so a difference in case or spacing between the page and the
    // language file fails here.
    for (const Node& command : commands)
        EXPECT_TRUE(menuTexts.count(command.Text())) << "no menu command \"" << command.Text() << "\"";
}
