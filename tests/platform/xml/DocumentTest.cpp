/*
 * Tests the XML document class by loading small texts, byte strings and files, changing the trees
 * and comparing what is read or serialised with literal strings. Most tests run a table of cases
 * in which each row carries its name into SCOPED_TRACE, so that a failure tells which row it came
 * from. Loads report success as a bool and leave details in LastParseError, the static FromXml and
 * FromFile throw instead, and misuse of the tree throws DomError. Node handles taken from a
 * document are used on after moves and removals, which the tests rely on as much as they check it.
 * Files live in a TempDir of each test, so no test depends on files left by another.
 */
#include "platform/xml/Document.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/HeapWatch.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

using platform::xml::Document;
using platform::xml::DomError;
using platform::xml::Encoding;
using platform::xml::Node;
using platform::xml::NodeType;
using platform::xml::ParseError;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{

// Flattens a node list into one comparable string, as in "name=wii_ids_us,name=wii_ids_uk", so
// that one comparison covers names, texts, count and order. An empty list gives an empty string,
// which the tables use for "nothing selected".
std::string Names(const std::vector<Node>& nodes)
{
    // An empty string marks the first node. Every entry adds at least the "=", so the comma goes
    // in before each later one, even when name and text are short or empty.
    std::string out;
    for (const Node& n : nodes)
        out += (out.empty() ? "" : ",") + n.Name() + "=" + n.Text();
    return out;
}

// Needs an absolute path to give the three slashes of a local file URL. The path goes in as it
// stands, without percent-encoding.
std::string FileUrl(const std::filesystem::path& p)
{
    return "file://" + p.string();
}

// Being a raw string, it holds the savename with a single backslash. The indentation is
// whitespace-only text, and the selection test counts on the order of the two rom elements and of
// the two file elements.
const char* const LIBRARY = R"(<?xml version="1.0"?>
<response>
  <rom id="11"><name>wii_ids_us</name><date>2008-01-02</date></rom>
  <rom id="12"><name>wii_ids_uk</name><date>2008-03-04</date></rom>
  <qdp savename="\DATA">
    <files filecount="2"><file name="a.bin" size="3"/><file name="_qdpinfo.dat" size="9"/></files>
    <info title="T" name="N" description="D"/>
  </qdp>
</response>)";

} // namespace

TEST(XmlDocument, ParseErrorsCarryReasonLineAndSource)
{
    struct Case
    {
        // Name and text go through the same code in every row. A line of 0 means that the line is
        // not checked, and an empty reasonPart is found in any reason, so such rows ask only for
        // some reason.
        const char* name;
        const char* text;
        int line;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"mismatched end tag", "<a>\n<b>\n</a>", 3, "mismatch"},
        {"empty text", "", 0, ""},
        {"two document elements", "<a/><b/>", 1, "Extra content"},
        {"unquoted attribute", "<a x=1/>", 1, "AttValue"},
        {"unclosed", "<a><b></b>", 1, ""},
        {"undeclared entity", "<a>&nope;</a>", 1, "nope"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Document doc;
        EXPECT_FALSE(doc.LoadXml(c.text));
        const auto& e = doc.LastParseError();
        EXPECT_NE(e.code, 0);
        EXPECT_FALSE(e.reason.empty());
        EXPECT_NE(e.reason.find(c.reasonPart), std::string::npos) << e.reason;
        if (c.line > 0)
        {
            EXPECT_EQ(e.line, c.line);
            EXPECT_NE(e.Description().find("line " + std::to_string(c.line)), std::string::npos);
        }
        EXPECT_FALSE(doc.DocumentElement()) << "a failed load leaves the document empty";
    }

    Document doc;
    ASSERT_FALSE(doc.LoadXml("<list>\n  <item>one</item>\n  <item>two</list>"));
    EXPECT_EQ(doc.LastParseError().srcText, "  <item>two</list>");

    // The throwing form must carry the same information as LastParseError. FAIL returns from the
    // test if no exception comes, so the checks in the handler cannot be passed over silently.
    try
    {
        Document::FromXml("<a>");
        FAIL() << "no exception";
    }
    catch (const ParseError& e)
    {
        EXPECT_NE(e.Info().code, 0);
        EXPECT_EQ(std::string(e.what()), e.Info().Description());
    }
}

// One Document goes through a failed and then a good load. Code 0 stands for "no error", so a code
// left over from the first load would make the second look failed.
TEST(XmlDocument, ASuccessfulLoadClearsTheLastErrorAndReplacesTheTree)
{
    Document doc;
    ASSERT_FALSE(doc.LoadXml("<a"));
    ASSERT_TRUE(doc.LoadXml("<b><c/></b>"));
    EXPECT_EQ(doc.LastParseError().code, 0);
    EXPECT_EQ(doc.DocumentElement().Name(), "b");
}

TEST(XmlDocument, InputsOverTheLimitAreRefused)
{
    TempDir dir;
    // 2,000 characters and seven bytes of tags make 2,007 bytes, about twice the limit of 1,000
    // set below. The text and the file hold the same bytes, so both ways in meet the same limit.
    std::string big = "<a>" + std::string(2000, 'x') + "</a>";
    WriteFile(dir / "big.xml", big);

    Document doc(platform::xml::LoadOptions{1000});
    EXPECT_FALSE(doc.LoadXml(big));
    EXPECT_NE(doc.LastParseError().reason.find("limit"), std::string::npos);
    EXPECT_FALSE(doc.Load(dir / "big.xml"));
    EXPECT_NE(doc.LastParseError().reason.find("limit"), std::string::npos);

    // The limit is inclusive: input of exactly that many bytes loads. It can also be raised on a
    // document whose earlier loads were refused.
    doc.SetMaxInputBytes(big.size());
    EXPECT_TRUE(doc.LoadXml(big));
    EXPECT_TRUE(doc.Load(dir / "big.xml"));

    // The limit counts the bytes given, not their longer UTF-8 form.
    Document wide;
    wide.SetDocumentElement(wide.CreateElement("a"));
    std::string cjk;
    for (int i = 0; i < 300; ++i)
        cjk += "\xE6\x97\xA5"; // three bytes in UTF-8, two in UTF-16
    // The 300 characters take 900 bytes in UTF-8 but 600 in UTF-16, so a limit of the UTF-16 size
    // would refuse the document if the converted form were counted.
    wide.DocumentElement().SetText(cjk);
    const std::string utf16 = wide.Serialize(Encoding::Utf16Le);
    doc.SetMaxInputBytes(utf16.size());
    EXPECT_TRUE(doc.LoadBytes(utf16)) << doc.LastParseError().Description();
    // One byte under the exact size must refuse the same input, which pins the limit to the byte.
    doc.SetMaxInputBytes(utf16.size() - 1);
    EXPECT_FALSE(doc.LoadBytes(utf16));
}

TEST(XmlDocument, MissingFileIsAFailedLoadNamingThePath)
{
    TempDir dir;
    Document doc;
    EXPECT_FALSE(doc.Load(dir / "none.xml"));
    EXPECT_NE(doc.LastParseError().reason.find("none.xml"), std::string::npos);
    EXPECT_THROW(Document::FromFile(dir / "none.xml"), ParseError);
    EXPECT_FALSE(doc.Load(dir.Path())) << "a folder is not a document";
    EXPECT_FALSE(doc.LastParseError().reason.empty());

    // Opening a pipe for reading normally blocks until a writer appears, so the load runs under a
    // time bound. Without it a regression would hang the test run instead of failing a test.
    const testsupport::NamedPipe pipe(dir / "_qdpinfo.dat");
    // Starts as true so that the expectation below holds only if the load really ran and returned
    // false.
    bool loaded = true;
    ASSERT_TRUE(pipe.ReturnsWithin([&] { loaded = doc.Load(pipe.Path()); }))
        << "a named pipe is not waited on";
    EXPECT_FALSE(loaded);
    EXPECT_NE(doc.LastParseError().reason.find("_qdpinfo.dat"), std::string::npos);
}

TEST(XmlDocument, ExternalEntitiesAndDtdsAreNeverRead)
{
    TempDir dir;
    WriteFile(dir / "secret.txt", "TOPSECRET");
    WriteFile(dir / "leak.ent", "<!ENTITY leak \"TOPSECRET\">");
    WriteFile(dir / "defaults.dtd", "<!ATTLIST r a CDATA \"TOPSECRET\"><!ENTITY fromdtd \"TOPSECRET\">");

    // Each row tries another way to pull in one of the files above. All three files hold the same
    // marker word, so a single search detects a leak from any of them.
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"general entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + FileUrl(dir / "secret.txt") + "\">]><r>&x;</r>"},
        {"relative general entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + (dir / "secret.txt").string() + "\">]><r>[&x;]</r>"},
        {"parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + FileUrl(dir / "leak.ent") + "\"> %p;]><r>&leak;</r>"},
        {"external subset", "<!DOCTYPE r SYSTEM \"" + FileUrl(dir / "defaults.dtd") + "\"><r>&fromdtd;</r>"},
        {"external subset defaults", "<!DOCTYPE r SYSTEM \"" + FileUrl(dir / "defaults.dtd") + "\"><r/>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Document doc;
        // Both outcomes are accepted: a refused document must not quote the file in its reason,
        // and a loaded one must not show its content anywhere in the tree.
        if (doc.LoadXml(c.text))
        {
            EXPECT_EQ(doc.Xml().find("TOPSECRET"), std::string::npos) << doc.Xml();
            EXPECT_EQ(doc.DocumentElement().Text().find("TOPSECRET"), std::string::npos);
            // The DTD file gives the attribute "a" of <r> a default value. Finding the attribute
            // here would mean that the external subset had been read, even though no entity was
            // referenced.
            EXPECT_FALSE(doc.DocumentElement().GetAttribute("a"));
            EXPECT_TRUE(doc.SelectNodes("//*[contains(., 'TOPSECRET')]").empty());
        }
        else
            EXPECT_EQ(doc.LastParseError().reason.find("TOPSECRET"), std::string::npos);
    }
}

// Entities nested three deep, each level ten references of the one below: 1,000 times the innermost text.
std::string NestedEntities(const std::string& innermost)
{
    std::string tens;
    for (int i = 0; i < 10; ++i)
        tens += "&e0;";
    std::string subset = "<!ENTITY e0 \"" + innermost + "\">";
    // Each level refers ten times to the level below, so e1 stands for 10, e2 for 100 and e3 for
    // 1,000 copies of e0. With the ten-byte text used below, &e3; would expand to 10,000 bytes,
    // and with 1,000 bytes to 1,000,000.
    for (int level = 1; level <= 3; ++level)
    {
        std::string refs;
        for (int i = 0; i < 10; ++i)
            refs += "&e" + std::to_string(level - 1) + ";";
        subset += "<!ENTITY e" + std::to_string(level) + " \"" + refs + "\">";
    }
    return subset;
}

TEST(XmlDocument, DocumentsThatDeclareEntitiesAreRefusedAtEverySize)
{
    // The padding alone exceeds 10,000,000 bytes, so a document holding it is past that size
    // whatever else it contains.
    const std::string padding(10'000'100, 'p');
    const std::string stylesheet =
        "<!DOCTYPE xsl:stylesheet [<!ENTITY sep \" -- \">]>"
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='/'>&sep;</xsl:template></xsl:stylesheet>";
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The rows cover general, parameter and unparsed entities, used or not, and even a legal
    // redeclaration of a predefined one. What counts is the declaration, not whether it is
    // referenced or how far it would expand.
    const Case cases[] = {
        {"internal entity", "<!DOCTYPE r [<!ENTITY who \"World\">]><r a=\"&who;!\">Hello &who;</r>"},
        {"declared but never used", "<!DOCTYPE r [<!ENTITY who \"World\">]><r/>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"<!ELEMENT r ANY>\"> %p;]><r/>"},
        {"unparsed entity",
         "<!DOCTYPE r [<!NOTATION gif SYSTEM \"gif\"><!ENTITY pic SYSTEM \"a.gif\" NDATA gif>]><r/>"},
        {"a predefined entity declared again", "<!DOCTYPE r [<!ENTITY lt \"&#38;#60;\">]><r>&lt;</r>"},
        {"nested entities in a small document",
         "<!DOCTYPE r [" + NestedEntities("0123456789") + "]><r>&e3;</r>"},
        {"nested entities in a document over 10,000,000 bytes",
         "<!DOCTYPE r [" + NestedEntities(std::string(1000, 'n')) + "]><r><t>&e3;</t><pad>" + padding +
             "</pad></r>"},
        {"a stylesheet", stylesheet},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "doc.xml", c.text);
        // Two bytes for the mark and two for each character, all zero at first. The loop fills
        // only the low bytes, so a text starting with "<" gives FF FE 3C 00. This holds only while
        // the texts are ASCII.
        std::string utf16(2 + 2 * c.text.size(), '\0'); // the texts are ASCII
        utf16[0] = '\xFF';
        utf16[1] = '\xFE';
        for (size_t i = 0; i < c.text.size(); ++i)
            utf16[2 + 2 * i] = c.text[i];
        Document doc;
        // The loaders capture doc by reference, so all four work in turn on the same document.
        // Each one must therefore leave the document empty and the reason set by itself.
        const std::pair<const char*, std::function<bool()>> loads[] = {
            {"text", [&] { return doc.LoadXml(c.text); }},
            {"bytes", [&] { return doc.LoadBytes(c.text); }},
            {"UTF-16 bytes", [&] { return doc.LoadBytes(utf16); }},
            {"file", [&] { return doc.Load(dir / "doc.xml"); }},
        };
        for (const auto& [way, load] : loads)
        {
            SCOPED_TRACE(way);
            EXPECT_FALSE(load());
            EXPECT_FALSE(doc.DocumentElement());
            // The reason must mention the entity. A document refused for another cause, such as
            // its size, would fail here.
            EXPECT_NE(doc.LastParseError().reason.find("entity"), std::string::npos)
                << doc.LastParseError().Description();
        }
        EXPECT_THROW(Document::FromXml(c.text), ParseError);
    }

    // A document type without entities still loads.
    for (const char* text :
         {"<!DOCTYPE r><r>x</r>", "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA 'd'>]><r>x</r>",
          "<!DOCTYPE r SYSTEM \"r.dtd\"><r>x</r>"})
    {
        SCOPED_TRACE(text);
        Document doc;
        // A document type as such is accepted, with or without an internal subset. The third text
        // names an external r.dtd, and it loads without anything having to supply that file.
        EXPECT_TRUE(doc.LoadXml(text)) << doc.LastParseError().Description();
        EXPECT_EQ(doc.DocumentElement().Text(), "x");
    }
}

// A declaration with its entity's expansion wanted from an attribute: the parser must stop at the first
// declaration, where it stands, instead of building the value and refusing the document afterwards.
TEST(XmlDocument, AnEntityDeclarationStopsTheParseWhereItStands)
{
    // Five levels of ten references over 1,000 bytes: 100,000,000 bytes for each use of e5.
    std::string text =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e0 \"" + std::string(1000, 'n') + "\">\n";
    // The levels build on each other as e1 to e5, each ten times as long as the one below: 10,000
    // bytes for e1, 100,000 for e2, and so on up to 100,000,000 for e5.
    for (int level = 1; level <= 5; ++level)
    {
        text += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            text += "&e" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    // The reference stands in an attribute, where the parser would have to build the whole value.
    // The padding lifts the document over 10,000,000 bytes.
    text += "]>\n<r a=\"&e5;\"><pad>" + std::string(10'000'000, 'p') + "</pad></r>\n";
    ASSERT_GT(text.size(), 10'000'000u);

    // The watch starts after the text is built, so that the text's own memory does not count
    // towards the growth.
    testsupport::HeapWatch watch;
    Document doc;
    EXPECT_FALSE(doc.LoadXml(text));
    // Read straight after the load, before the checks below allocate strings of their own. It
    // holds no value where the heap cannot be measured.
    const std::optional<size_t> growth = watch.PeakGrowth();
    const auto& e = doc.LastParseError();
    EXPECT_NE(e.reason.find("\"e0\""), std::string::npos) << e.Description();
    EXPECT_EQ(e.line, 3) << "the line of the first declaration";
    // Fourteen characters reach just past the opening quote to the first n, enough to recognise
    // the line without comparing its 1,000 characters.
    EXPECT_EQ(e.srcText.substr(0, 14), "<!ENTITY e0 \"n");
    // Skipping only here keeps the checks on reason, line and source text in force on platforms
    // without heap figures.
    if (!growth)
        GTEST_SKIP() << "the heap cannot be measured here";
    // Three times the text is about 30,000,000 bytes. That leaves room for copies of the input but
    // not for the 100,000,000 bytes of one expanded e5.
    EXPECT_LT(*growth, 3 * text.size()) << "the load added " << *growth << " bytes";
}

// Elements nested so deep around a short text, the text run on with padding to about `size` bytes.
std::string Nested(size_t levels, size_t size)
{
    // Each level costs three bytes to open and four to close. Nested(257, 10'100'000) holds 775
    // bytes after "deep" and needs 1,028 for the end tags, so 10,098,197 bytes of padding bring it
    // to exactly the size asked for.
    std::string text;
    for (size_t i = 0; i < levels; ++i)
        text += "<a>";
    text += "deep";
    // The test adds rather than subtracts because size_t is unsigned: with a size of 0 a
    // difference would wrap round to a huge padding. A size too small for the tags simply means no
    // padding.
    if (size > text.size() + 4 * levels)
        text.append(size - text.size() - 4 * levels, 'p');
    for (size_t i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

// Documents over 10,000,000 bytes are parsed with the library's large-document option, which also lifts
// its nesting limit; the limit holds at every size all the same.
TEST(XmlDocument, NestingDeeperThanTheLibrarysLimitIsRefusedAtEverySize)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool loads;
    };
    // The pairs of 257 and 258 levels pin the limit on both sides of 10,000,000 bytes. The rows
    // with far more levels check that the depth is refused early enough not to exhaust the stack.
    const Case cases[] = {
        {"257 levels", Nested(257, 0), true},
        {"258 levels", Nested(258, 0), false},
        {"300 levels around a short text", Nested(300, 0), false},
        {"100,000 levels under 10,000,000 bytes", Nested(100'000, 9'900'000), false},
        {"257 levels over 10,000,000 bytes", Nested(257, 10'100'000), true},
        {"258 levels over 10,000,000 bytes", Nested(258, 10'100'000), false},
        {"300,000 levels over 10,000,000 bytes", Nested(300'000, 10'200'000), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Document doc;
        const bool loaded = doc.LoadXml(c.text);
        EXPECT_EQ(loaded, c.loads) << doc.LastParseError().Description();
        if (loaded)
        {
            // A row that loads against expectation has already failed above, so its text is not
            // examined further.
            if (c.loads)
            {
                EXPECT_EQ(doc.DocumentElement().Text().substr(0, 4), "deep");
            }
            continue;
        }
        EXPECT_FALSE(doc.DocumentElement());
        // The reason must speak of depth, so that a refusal because of size or syntax does not
        // pass for the nesting limit.
        EXPECT_NE(doc.LastParseError().reason.find("depth"), std::string::npos)
            << doc.LastParseError().Description();
    }
}

// However a tree came to be deep, reading its text does not take a stack frame for each level.
TEST(XmlDocument, TextOfATreeNestedFarBeyondTheParsersLimit)
{
    Document doc;
    const size_t levels = 300'000;
    // Built from the innermost level out, so that no insertion walks up a long line of ancestors.
    Node level = doc.CreateElement("a");
    // The innermost element holds only "x". Each of the 299,999 rounds of the loop puts one pair
    // of brackets round it, so the first round gives "(x)" and the second "((x))".
    level.AppendChild(doc.CreateTextNode("x"));
    for (size_t i = 1; i < levels; ++i)
    {
        Node outer = doc.CreateElement("a");
        outer.AppendChild(doc.CreateTextNode("("));
        outer.AppendChild(level);
        outer.AppendChild(doc.CreateTextNode(")"));
        // The handle moves outwards, so the next round wraps the element just made. After the loop
        // it is the outermost element, ready to become the document element.
        level = outer;
    }
    doc.SetDocumentElement(level);
    const std::string expected = std::string(levels - 1, '(') + "x" + std::string(levels - 1, ')');
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 599,999 characters
    // each.
    EXPECT_TRUE(doc.DocumentElement().Text() == expected);
    // The first child is the "(" text and its sibling the next element inwards, whose text lacks
    // just the outer pair of brackets: 599,997 characters.
    EXPECT_EQ(doc.DocumentElement().FirstChild().NextSibling().Text().size(), expected.size() - 2);
}

TEST(XmlDocument, TextTrimsAndSkipsWhitespaceOnlyText)
{
    struct Case
    {
        const char* name;
        const char* xml;
        const char* xpath;
        const char* expected;
    };
    // Trimming applies to the ends of the joined result, not to each piece: "Hello ", "big" and "
    // world" keep their inner blanks. CDATA is trimmed like other text, while an attribute value
    // keeps its blanks.
    const Case cases[] = {
        {"leading and trailing whitespace", "<a>\n   Hello world \t\n</a>", "/a", "Hello world"},
        {"inner whitespace kept", "<a>one  two</a>", "/a", "one  two"},
        {"indentation between elements", "<a>\n  <b>x</b>\n  <c>y</c>\n</a>", "/a", "xy"},
        {"mixed content", "<a>Hello <b>big</b> world</a>", "/a", "Hello big world"},
        {"whitespace only", "<a>   \n </a>", "/a", ""},
        {"empty element", "<a><b/></a>", "/a/b", ""},
        {"cdata content", "<a><![CDATA[ <raw> ]]></a>", "/a", "<raw>"},
        {"attribute as it stands", "<a v=\" spaced \"/>", "/a/@v", " spaced "},
        {"empty attribute", "<a v=\"\"/>", "/a/@v", ""},
        {"escaped characters", "<a>&lt;&amp;&gt;&#233;</a>", "/a", "<&>\xC3\xA9"},
        {"document", "<a> <b>t</b> </a>", "/", "t"},
        {"comments left out", "<a>x<!-- no -->y</a>", "/a", "xy"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto doc = Document::FromXml(c.xml);
        Node n = doc.SelectSingleNode(c.xpath);
        // An assertion, because the text of a null node would say nothing about trimming.
        ASSERT_TRUE(n);
        EXPECT_EQ(n.Text(), c.expected);
    }
}

TEST(XmlDocument, WhitespaceOnlyTextIsDroppedWhileLoading)
{
    auto doc = Document::FromXml("<a>\n  <b>x</b>\n  <c/>\n</a>");
    // With the three runs of indentation kept there would be five children. They are gone from the
    // tree itself and not just hidden by Text, as the serialised form shows too.
    EXPECT_EQ(doc.DocumentElement().Children().size(), 2u);
    EXPECT_EQ(doc.DocumentElement().Xml(), "<a><b>x</b><c/></a>");
}

TEST(XmlDocument, XPathSelection)
{
    auto doc = Document::FromXml(LIBRARY);
    Node qdp = doc.SelectSingleNode("/response/qdp");
    ASSERT_TRUE(qdp);
    struct Case
    {
        const char* name;
        Node from;
        const char* xpath;
        const char* expected;
    };
    // A relative path starts at the row's node and may climb out of it with "..", while a path
    // beginning with "/" starts at the document even when asked of qdp. A union comes back in
    // document order, not in the order of its parts.
    const Case cases[] = {
        {"attribute by predicate", doc.AsNode(), "/response/rom[name = 'wii_ids_uk']/@id", "id=12"},
        {"all in document order", doc.AsNode(), "/response/rom/name", "name=wii_ids_us,name=wii_ids_uk"},
        {"anywhere", doc.AsNode(), "//info", "info="},
        {"element children", doc.AsNode(), "/response/qdp/files/file/@name", "name=a.bin,name=_qdpinfo.dat"},
        {"root attribute", doc.AsNode(), "/response/qdp/@savename", "savename=\\DATA"},
        {"relative to a node", qdp, "files/file[2]/@size", "size=9"},
        {"relative path through parent", qdp, "../rom[1]/date", "date=2008-01-02"},
        {"absolute from a node", qdp, "/response/rom[@id='11']/name", "name=wii_ids_us"},
        {"descendant from a node", qdp, ".//file[@name='a.bin']/@size", "size=3"},
        {"no match", doc.AsNode(), "/response/nothing", ""},
        {"union in document order", doc.AsNode(), "//date | //name",
         "name=wii_ids_us,date=2008-01-02,name=wii_ids_uk,date=2008-03-04"},
        {"not a node set", doc.AsNode(), "count(//rom)", ""},
        {"malformed", doc.AsNode(), "/response/[", ""},
        {"text nodes", doc.AsNode(), "/response/rom[2]/name/text()", "#text=wii_ids_uk"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No match, a number instead of nodes and a malformed path all give an empty list, without
        // an exception. Callers therefore cannot tell a mistyped path from an absent node.
        EXPECT_EQ(Names(c.from.SelectNodes(c.xpath)), c.expected);
        Node first = c.from.SelectSingleNode(c.xpath);
        // An expected empty string means that no node was selected, and then the single-node form
        // must return a null node. "info=" is not empty, so an element without text still counts
        // as found.
        EXPECT_EQ(bool(first), *c.expected != '\0');
    }
}

TEST(XmlDocument, ElementsByTagName)
{
    auto doc = Document::FromXml("<a><info n='1'><info n='2'/></info><b><info n='3'/></b></a>");
    std::vector<std::string> ns;
    // The "?" makes a missing attribute show up as a wrong entry instead of an empty one.
    for (Node n : doc.GetElementsByTagName("info"))
        ns.push_back(n.GetAttribute("n").value_or("?"));
    EXPECT_EQ(ns, (std::vector<std::string>{"1", "2", "3"}));
    // The star counts every element, the document element included: a, the three info elements and
    // b.
    EXPECT_EQ(doc.GetElementsByTagName("*").size(), 5u);
    EXPECT_TRUE(doc.GetElementsByTagName("none").empty());
}

TEST(XmlDocument, AttributesKeepTheirOrder)
{
    auto doc = Document::FromXml("<file name='x' date='d'/>");
    Node file = doc.DocumentElement();
    file.SetAttribute("size", "3");
    file.SetAttribute("rscid", "0");
    file.SetAttribute("name", "y"); // an existing one keeps its place
    using Attrs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(file.Attributes(), (Attrs{{"name", "y"}, {"date", "d"}, {"size", "3"}, {"rscid", "0"}}));
    EXPECT_TRUE(file.RemoveAttribute("date"));
    // Removing an attribute that is not there is no error. It just returns false.
    EXPECT_FALSE(file.RemoveAttribute("date"));
    EXPECT_FALSE(file.GetAttribute("date"));
    EXPECT_EQ(file.Xml(), "<file name=\"y\" size=\"3\" rscid=\"0\"/>");

    Node a = doc.CreateAttribute("type", "zip");
    file.SetAttributeNode(a);
    EXPECT_EQ(file.GetAttribute("type").value_or(""), "zip");
    // An attribute node whose name is already taken replaces the old value in its old place, so
    // size stays second, before rscid and type.
    file.SetAttributeNode(doc.CreateAttribute("size", "4"));
    EXPECT_EQ(file.Attributes(), (Attrs{{"name", "y"}, {"size", "4"}, {"rscid", "0"}, {"type", "zip"}}));
    // The handle stays usable after its attribute has been attached, and an attribute serialises
    // on its own without a leading blank.
    EXPECT_EQ(a.Xml(), "type=\"zip\"");
}

TEST(XmlDocument, ValuesAreStoredAsWrittenAndEscapedOnOutput)
{
    Document doc;
    Node root = doc.CreateElement("info");
    doc.SetDocumentElement(root);
    // The value ends in five literal characters, "&amp;". Output must escape the ampersand again,
    // or reading the text back would yield a single "&".
    root.SetAttribute("title", "A & B <\"C\"> &amp;");
    root.AppendChild(doc.CreateTextNode("x < y & &lt;"));
    auto again = Document::FromXml(doc.Xml());
    EXPECT_EQ(again.DocumentElement().GetAttribute("title").value_or(""), "A & B <\"C\"> &amp;");
    EXPECT_EQ(again.DocumentElement().Text(), "x < y & &lt;");
}

TEST(XmlDocument, BuildingInOrderSerialisesInOrder)
{
    auto doc = Document::FromXml("<?xml version=\"1.0\"?><qdp><files/></qdp>");
    Node qdp = doc.DocumentElement();
    qdp.SetAttribute("savename", "\\SAVE");
    Node files = doc.SelectSingleNode("/qdp/files");
    for (const char* name : {"a.bin", "b.bin"})
    {
        // AppendChild returns the node as it now stands in the tree, so attributes can be set on
        // it afterwards and still appear in the output.
        Node file = files.AppendChild(doc.CreateElement("file"));
        file.SetAttribute("name", name);
        file.SetAttribute("size", "10");
    }
    files.SetAttribute("filecount", "2");
    files.SetAttribute("totalsize", "20");

    auto info = Document::FromXml("<info title=\"T\" name=\"N\" description=\"D\"/>");
    // Going on with the returned node matters here: the element of info is a separate node from
    // the one now in qdp, and changes to one would not show in the other.
    Node appended = qdp.AppendChild(info.DocumentElement());
    EXPECT_EQ(appended.OwnerDocument(), &doc) << "a node of another document is copied in";
    EXPECT_TRUE(info.DocumentElement()) << "the other document keeps its node";

    // Nothing is indented: line ends follow only the declaration and the document element.
    // Attributes appear in the order they were set, so filecount comes before totalsize.
    EXPECT_EQ(doc.Xml(), "<?xml version=\"1.0\"?>\n"
                         "<qdp savename=\"\\SAVE\"><files filecount=\"2\" totalsize=\"20\">"
                         "<file name=\"a.bin\" size=\"10\"/><file name=\"b.bin\" size=\"10\"/></files>"
                         "<info title=\"T\" name=\"N\" description=\"D\"/></qdp>\n");
    // The declaration is written only if the document came with one.
    EXPECT_EQ(Document::FromXml("<info/>").Xml(), "<info/>\n");
}

TEST(XmlDocument, InsertReplaceRemoveAndMove)
{
    auto doc = Document::FromXml("<r><a/><b/><c/></r>");
    Node r = doc.DocumentElement();
    // Reads the children afresh at each call, so it shows the tree as it is after the latest
    // change. One-letter element names make the order readable as a word.
    auto order = [&]
    {
        std::string s;
        for (Node n : r.Children())
            s += n.Name();
        return s;
    };
    Node a = doc.SelectSingleNode("/r/a"), b = doc.SelectSingleNode("/r/b"), c = doc.SelectSingleNode("/r/c");

    r.InsertBefore(doc.CreateElement("x"), b);
    EXPECT_EQ(order(), "axbc");
    r.InsertBefore(c, a); // moves
    EXPECT_EQ(order(), "caxb");
    // A null reference node means "at the end", so InsertBefore then works like AppendChild.
    r.InsertBefore(doc.CreateElement("y"), Node());
    EXPECT_EQ(order(), "caxby");

    Node old = r.ReplaceChild(doc.CreateElement("z"), a);
    EXPECT_EQ(old, a);
    EXPECT_EQ(order(), "czxby");
    EXPECT_FALSE(a.Parent()) << "the replaced node is out of the tree";

    r.RemoveChild(b);
    EXPECT_EQ(order(), "czxy");
    EXPECT_FALSE(b.Parent());
    // Both nodes are detached at this point. They can be joined outside the tree first and then
    // brought back together, as <b><a/></b>.
    b.AppendChild(a); // removed nodes stay usable
    r.AppendChild(b);
    EXPECT_EQ(r.Xml(), "<r><c/><z/><x/><y/><b><a/></b></r>");

    Node text1 = r.AppendChild(doc.CreateTextNode("one"));
    Node text2 = r.AppendChild(doc.CreateTextNode("two"));
    EXPECT_NE(text1, text2) << "text nodes are not merged";
    EXPECT_EQ(r.LastChild(), text2);
    // Had the two adjacent texts been merged, removing the first would take the second with it or
    // leave nothing to remove. Here "two" must remain.
    r.RemoveChild(text1);
    EXPECT_EQ(r.Text(), "two");
}

TEST(XmlDocument, TreeMisuseIsRefused)
{
    auto doc = Document::FromXml("<r><a><b/></a></r>");
    Node r = doc.DocumentElement();
    Node a = doc.SelectSingleNode("/r/a"), b = doc.SelectSingleNode("//b");
    struct Case
    {
        const char* name;
        std::function<void()> call;
    };
    // The lambdas delay each call until the loop, where the exception can be caught for each row.
    // They share one document, so every row depends on the earlier refused calls having left the
    // tree alone.
    const Case cases[] = {
        {"into itself", [&] { a.AppendChild(a); }},
        {"into its own descendant", [&] { b.AppendChild(a); }},
        {"a second document element", [&] { doc.AsNode().AppendChild(doc.CreateElement("s")); }},
        {"text beside the document element", [&] { doc.AsNode().AppendChild(doc.CreateTextNode("t")); }},
        {"an attribute as a child", [&] { r.AppendChild(doc.CreateAttribute("x", "1")); }},
        {"reference node elsewhere", [&] { r.InsertBefore(doc.CreateElement("n"), b); }},
        {"remove a grandchild", [&] { r.RemoveChild(b); }},
        {"null child", [&] { r.AppendChild(Node()); }},
        {"invalid element name", [&] { doc.CreateElement("a b"); }},
        {"invalid attribute name", [&] { r.SetAttribute("1x", "v"); }},
    };
    // Checks run before anything is moved: had a been taken out of r before its new place was
    // refused, the serialised text would lack it. New nodes that found no place do not show up in
    // it either.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), DomError);
        EXPECT_EQ(doc.Xml(), "<r><a><b/></a></r>\n") << "the tree is unchanged";
    }
}

TEST(XmlDocument, DocumentElementCanBeSetAndReplaced)
{
    Document doc;
    EXPECT_FALSE(doc.DocumentElement());
    // The call returns the element it replaced, so on an empty document the result is a null node.
    EXPECT_FALSE(doc.SetDocumentElement(doc.CreateElement("first")));
    Node old = doc.SetDocumentElement(doc.CreateElement("second"));
    EXPECT_EQ(old.Name(), "first");
    EXPECT_EQ(doc.Xml(), "<second/>\n");

    auto other = Document::FromXml("<from><x/></from>");
    doc.SetDocumentElement(other.DocumentElement());
    EXPECT_EQ(doc.Xml(), "<from><x/></from>\n");
}

TEST(XmlDocument, ImportAndCloneCopy)
{
    auto source = Document::FromXml("<a k='v'><b>t</b></a>");
    Document target;
    Node deep = target.ImportNode(source.DocumentElement(), true);
    // A shallow import leaves out the children but keeps the attributes.
    Node shallow = target.ImportNode(source.DocumentElement(), false);
    EXPECT_EQ(deep.OwnerDocument(), &target);
    EXPECT_EQ(deep.Xml(), "<a k=\"v\"><b>t</b></a>");
    EXPECT_EQ(shallow.Xml(), "<a k=\"v\"/>");
    target.SetDocumentElement(deep);
    // The change goes through the handle after the node has been placed in the target. The source
    // keeping "v" proves that the import shares nothing with it.
    deep.SetAttribute("k", "changed");
    EXPECT_EQ(source.DocumentElement().GetAttribute("k").value_or(""), "v");

    Node clone = source.DocumentElement().CloneNode(true);
    // A clone starts outside the tree, even though the node it copies is the document element.
    EXPECT_FALSE(clone.Parent());
    EXPECT_EQ(clone.Xml(), source.DocumentElement().Xml());
}

TEST(XmlDocument, SetTextReplacesChildren)
{
    auto doc = Document::FromXml("<a><b/>old<c/></a>");
    Node a = doc.DocumentElement();
    // Taken before the text is set, since afterwards no path leads to this node any more.
    Node b = doc.SelectSingleNode("/a/b");
    a.SetText("new & <text>");
    EXPECT_EQ(a.Xml(), "<a>new &amp; &lt;text&gt;</a>");
    EXPECT_EQ(b.Name(), "b") << "a node taken out stays valid";
    // On a text node SetText changes that node's own content, and the parent's text follows.
    doc.SelectSingleNode("/a/text()").SetText("t");
    EXPECT_EQ(a.Text(), "t");
}

TEST(XmlDocument, NodeXmlAndNames)
{
    auto doc = Document::FromXml("<a x='1'><!--c--><b>t</b><?pi data?></a>");
    struct Case
    {
        const char* name;
        const char* xpath;
        NodeType type;
        const char* nodeName;
        const char* xml;
    };
    // Nodes without a name of their own report a fixed one starting with "#", while a processing
    // instruction reports its target. Only the document's form ends in a line end.
    const Case cases[] = {
        {"element", "/a/b", NodeType::Element, "b", "<b>t</b>"},
        {"attribute", "/a/@x", NodeType::Attribute, "x", "x=\"1\""},
        {"text", "/a/b/text()", NodeType::Text, "#text", "t"},
        {"comment", "/a/comment()", NodeType::Comment, "#comment", "<!--c-->"},
        {"processing instruction", "/a/processing-instruction()", NodeType::ProcessingInstruction, "pi",
         "<?pi data?>"},
        {"document", "/", NodeType::Document, "#document", "<a x=\"1\"><!--c--><b>t</b><?pi data?></a>\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Node n = doc.SelectSingleNode(c.xpath);
        ASSERT_TRUE(n);
        EXPECT_EQ(n.Type(), c.type);
        EXPECT_EQ(n.Name(), c.nodeName);
        EXPECT_EQ(n.Xml(), c.xml);
    }
}

TEST(XmlDocument, Utf16LeRoundTrips)
{
    // The characters take two, three, four, three and three bytes in UTF-8. The four-byte one lies
    // beyond U+FFFF and so needs a surrogate pair in UTF-16, which a plain copy of 16-bit units
    // would lose.
    const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xE6\x97\xA5\xE6\x9C\xAC";
    Document doc;
    doc.SetDocumentElement(doc.CreateElement("info"));
    doc.DocumentElement().SetAttribute("title", text);

    std::string withBom = doc.Serialize(Encoding::Utf16Le);
    ASSERT_GE(withBom.size(), 2u);
    EXPECT_EQ(withBom.substr(0, 2), std::string("\xFF\xFE", 2));
    // The lengths are given explicitly because the literals contain zero bytes, at which a plain C
    // string would end. The element follows the mark directly, so no declaration was added.
    EXPECT_EQ(withBom.substr(2, 4), std::string("<\0i\0", 4));

    std::string bare = doc.XmlUtf16Le();
    EXPECT_EQ(bare.substr(0, 2), std::string("<\0", 2)) << "no byte-order mark";
    EXPECT_EQ(bare.size() % 2, 0u);

    // Without a mark the loader has to recognise UTF-16LE from the bytes alone, here from "<"
    // followed by zero. Both forms must give back the same title.
    for (const std::string& bytes : {withBom, bare})
    {
        Document back;
        ASSERT_TRUE(back.LoadBytes(bytes)) << back.LastParseError().Description();
        EXPECT_EQ(back.DocumentElement().GetAttribute("title").value_or(""), text);
    }
}

TEST(XmlDocument, DeclaredUtf16IsSavedAsUtf16LeWithMark)
{
    TempDir dir;
    // The file is built by hand: declaration and content in UTF-16LE after the mark.
    std::string ascii =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><list><game id=\"RABC\">N\xE9</game></list>";
    std::string file("\xFF\xFE", 2);
    // A zero high byte after each character is enough because all of them lie below 256: E9
    // becomes E9 00, which is é in UTF-16LE and comes back as C3 A9 in UTF-8.
    for (unsigned char ch : ascii)
        file += std::string{static_cast<char>(ch), '\0'};
    WriteFile(dir / "list.xml", file);

    Document doc;
    ASSERT_TRUE(doc.Load(dir / "list.xml")) << doc.LastParseError().Description();
    EXPECT_EQ(doc.SelectSingleNode("/list/game").Text(), "N\xC3\xA9");
    // The document remembers the encoding it was loaded with, and Save uses it without being told.
    EXPECT_EQ(doc.SaveEncoding(), Encoding::Utf16Le);
    EXPECT_EQ(doc.Xml().find("encoding"), std::string::npos) << "the text form names no encoding";

    // Save returns a failure text or nothing, so a false result means success here.
    ASSERT_FALSE(doc.Save(dir / "saved.xml"));
    std::string saved = ReadFile(dir / "saved.xml");
    EXPECT_EQ(saved.substr(0, 2), std::string("\xFF\xFE", 2));
    Document again;
    ASSERT_TRUE(again.Load(dir / "saved.xml"));
    EXPECT_EQ(again.SelectSingleNode("/list/game/@id").Text(), "RABC");
    EXPECT_EQ(again.SelectSingleNode("/list/game").Text(), "N\xC3\xA9");
}

TEST(XmlDocument, EncodingsOfTextAndBytes)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool asText;
        const char* expected;
    };
    // LoadXml takes its input as UTF-8 whatever the declaration says, while LoadBytes goes by the
    // mark or the declaration and assumes UTF-8 without either. The same é is thus C3 A9 in one
    // row and E9 in another.
    const Case cases[] = {
        {"text ignores a declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
         true, "\xC3\xA9"},
        {"text with a UTF-16 declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>", true, "x"},
        {"bytes in the declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
         false, "\xC3\xA9"},
        {"bytes without declaration are UTF-8", "<a>\xC3\xA9</a>", false, "\xC3\xA9"},
        {"bytes with a UTF-8 mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", false, "\xC3\xA9"},
        {"text with a UTF-8 mark", "\xEF\xBB\xBF<a>x</a>", true, "x"},
        {"UTF-16BE with mark", std::string("\xFE\xFF\0<\0a\0>\0\xE9\0<\0/\0a\0>", 18), false, "\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Document doc;
        ASSERT_TRUE(c.asText ? doc.LoadXml(c.bytes) : doc.LoadBytes(c.bytes))
            << doc.LastParseError().Description();
        EXPECT_EQ(doc.DocumentElement().Text(), c.expected);
    }
}

TEST(XmlDocument, SaveWritesUtf8AndReplacesTheFile)
{
    TempDir dir;
    WriteFile(dir / "list.xml", "old");
    auto doc = Document::FromXml("<?xml version=\"1.0\"?><list><g>\xC3\xA9</g></list>");
    EXPECT_EQ(doc.SaveEncoding(), Encoding::Utf8);
    ASSERT_FALSE(doc.Save(dir / "list.xml"));
    // The source declared only a version. Saving adds the encoding, which the text form from Xml
    // leaves out.
    EXPECT_EQ(ReadFile(dir / "list.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list><g>\xC3\xA9</g></list>\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(e.path().filename().string());
    // The exact list shows that the old file was replaced under its own name and that nothing else
    // stayed beside it.
    EXPECT_EQ(names, std::vector<std::string>{"list.xml"}) << "no temporary file is left";

    // The missing folder is not created. The save fails, and its text names the path.
    auto failure = doc.Save(dir / "missing" / "list.xml");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("missing"), std::string::npos);
}

TEST(XmlDocument, FailedSaveLeavesTheOldFile)
{
    TempDir dir;
    const std::string old = "<list><g>old</g></list>";
    WriteFile(dir / "list.xml", old);

    // A child limited to small files cannot write the large document: the write itself fails.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // Crossing the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
        // it lets the write fail with an error instead, which Save can then report.
        signal(SIGXFSZ, SIG_IGN);
        // The document has over 100,000 bytes, so a limit of 4,096 stops it partway. The limit is
        // set in the child alone because it holds for the whole process.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        Document doc;
        doc.SetDocumentElement(doc.CreateElement("list"));
        doc.DocumentElement().SetText(std::string(100000, 'n'));
        auto failure = doc.Save(dir / "list.xml");
        // The child leaves through _exit, so no destructors run: its copy of TempDir must not
        // delete the folder the parent still inspects. The exit code is all it reports, 0 if Save
        // failed with the expected text.
        _exit(failure && failure->find("cannot write") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Tells an ordinary exit from a death by signal, for which WEXITSTATUS would have no meaning.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported its failure";
    EXPECT_EQ(ReadFile(dir / "list.xml"), old);
    // One entry means that the failed save also left no partial file next to the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(XmlDocument, MovedDocumentKeepsItsNodes)
{
    auto doc = Document::FromXml("<a><b/></a>");
    Node b = doc.SelectSingleNode("//b");
    Document moved = std::move(doc);
    // The handle was taken before the move, yet it must name the new object as its owner.
    // Otherwise it would point to a document that has been emptied.
    EXPECT_EQ(b.OwnerDocument(), &moved);
    b.SetAttribute("k", "v");
    EXPECT_EQ(moved.Xml(), "<a><b k=\"v\"/></a>\n");
    EXPECT_FALSE(doc.DocumentElement()); // NOLINT: a moved-from document is empty
}

namespace
{

// A feed stylesheet: the channel title, then every item title, each followed by " -- ".
const char* const FEED_XSL = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:template match="/"><xsl:apply-templates/></xsl:template>
  <xsl:template match="channel"><xsl:value-of select="title"/> -- <xsl:apply-templates/></xsl:template>
  <xsl:template match="item"><xsl:value-of select="title"/> -- </xsl:template>
  <xsl:template match="text()|@*"/>
</xsl:stylesheet>)";

} // namespace

TEST(XmlDocument, TransformToText)
{
    auto feed =
        Document::FromXml("<rss version=\"2.0\"><channel><title>News</title><link>l</link>"
                          "<item><title>First \xC3\xA9</title></item><item><title>Second</title></item>"
                          "</channel></rss>");
    auto xsl = Document::FromXml(FEED_XSL);
    std::string error;
    auto text = feed.Transform(xsl, &error);
    ASSERT_TRUE(text) << error;
    // The channel title appears once although apply-templates visits it again: title has no
    // template of its own, so the built-in rule goes down to its text, which the empty text()
    // template drops. The link vanishes the same way.
    EXPECT_EQ(*text, "News -- First \xC3\xA9 -- Second -- ");

    auto atom = Document::FromXml("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title></feed>");
    // No template matches here, so the result is an empty text. That is a success, and the
    // "failed" fallback tells it apart from a transform that gave nothing.
    EXPECT_EQ(atom.Transform(xsl).value_or("failed"), "");

    EXPECT_EQ(feed.Transform(xsl).value_or(""), *text) << "the stylesheet document can be used again";
}

TEST(XmlDocument, TransformFailuresAreReported)
{
    auto feed = Document::FromXml("<rss/>");
    struct Case
    {
        const char* name;
        const char* xsl;
    };
    // The rows fail at different stages: the first three while the stylesheet is prepared, the
    // last only while it runs. The null entry leaves the stylesheet document unloaded.
    const Case cases[] = {
        {"not a stylesheet", "<nothing/>"},
        {"empty document", nullptr},
        {"malformed expression",
         "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
         "<xsl:template match='/'><xsl:value-of select='(('/></xsl:template>"
         "</xsl:stylesheet>"},
        {"terminating message",
         "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
         "<xsl:template match='/'><xsl:message terminate='yes'>stop</xsl:message>"
         "</xsl:template></xsl:stylesheet>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Document xsl;
        if (c.xsl)
        {
            ASSERT_TRUE(xsl.LoadXml(c.xsl));
        }
        // Declared inside the loop, so a message left from an earlier row cannot satisfy the check
        // for this one.
        std::string error;
        EXPECT_FALSE(feed.Transform(xsl, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(XmlDocument, StylesheetsCannotReachFiles)
{
    TempDir dir;
    WriteFile(dir / "secret.xml", "<s>TOPSECRET</s>");
    WriteFile(dir / "imported.xsl", "<xsl:stylesheet version='1.0' "
                                    "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                    "<xsl:template match='/'>TOPSECRET</xsl:template></xsl:stylesheet>");
    const std::string head =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
    struct Case
    {
        const char* name;
        std::string xsl;
        // Set only for the rows that try to write. It names the file or folder whose existence
        // would show that the write took place, and stays empty for the rows that only read.
        std::filesystem::path mustNotExist;
    };
    // The xsl:document rows declare version 1.1 because that element is not part of XSLT 1.0, and
    // so they do not use the shared head.
    const Case cases[] = {
        {"document() of a file URL",
         head + "<xsl:template match='/'><xsl:value-of select=\"document('" + FileUrl(dir / "secret.xml") +
             "')\"/></xsl:template></xsl:stylesheet>",
         {}},
        {"document() of a path",
         head + "<xsl:template match='/'><xsl:value-of select=\"document('" + (dir / "secret.xml").string() +
             "')\"/></xsl:template></xsl:stylesheet>",
         {}},
        {"xsl:import",
         head + "<xsl:import href='" + FileUrl(dir / "imported.xsl") + "'/></xsl:stylesheet>",
         {}},
        {"xsl:include",
         head + "<xsl:include href='" + FileUrl(dir / "imported.xsl") + "'/></xsl:stylesheet>",
         {}},
        {"xsl:document writes",
         "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
         "<xsl:template match='/'><xsl:document href='" +
             (dir / "written.txt").string() +
             "' method='text'>TOPSECRET</xsl:document>done</xsl:template></xsl:stylesheet>",
         dir / "written.txt"},
        {"xsl:document creates folders",
         "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
         "<xsl:template match='/'><xsl:document href='" +
             (dir / "made" / "written.txt").string() +
             "' method='text'>TOPSECRET</xsl:document>done</xsl:template></xsl:stylesheet>",
         dir / "made"},
    };
    auto input = Document::FromXml("<rss/>");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Parsing must succeed, since it only builds a tree. The refusal has to come from
        // Transform, which must return no output at all rather than output with the forbidden part
        // left out.
        auto xsl = Document::FromXml(c.xsl);
        std::string error;
        auto out = input.Transform(xsl, &error);
        EXPECT_FALSE(out) << out.value_or("");
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("TOPSECRET"), std::string::npos);
        if (!c.mustNotExist.empty())
        {
            EXPECT_FALSE(std::filesystem::exists(c.mustNotExist));
        }
    }
}

TEST(XmlDocument, EscapedTextsReadBackAsWritten)
{
    struct Case
    {
        const char* name;
        std::string raw;
        std::string text;
        std::string attribute;
    };
    // Text escapes markup and CR but keeps quotes, tabs and line feeds. An attribute also needs
    // its double quotes, tabs and line feeds escaped. None of the raw strings begins or ends with
    // a blank, since Text would trim it.
    const Case cases[] = {
        {"plain", "Mario Kart", "Mario Kart", "Mario Kart"},
        {"markup", "a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
        {"quotes", "say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'"},
        {"entity lookalike", "&amp;", "&amp;amp;", "&amp;amp;"},
        // A parser turns line ends and tabs of an attribute into blanks, and CR LF of a text into LF.
        {"line ends and tabs", "one\ntwo\r\nthree\tfour", "one\ntwo&#13;\nthree\tfour",
         "one&#10;two&#13;&#10;three&#9;four"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::xml::EscapeText(c.raw), c.text);
        EXPECT_EQ(platform::xml::EscapeAttribute(c.raw), c.attribute);
        platform::xml::Document doc;
        // One document carries both forms, the attribute in double quotes to suit EscapeAttribute,
        // which leaves single quotes alone. Reading both back checks the escaping against the
        // parser and not only against the expected strings.
        ASSERT_TRUE(doc.LoadXml("<r a=\"" + platform::xml::EscapeAttribute(c.raw) + "\">" +
                                platform::xml::EscapeText(c.raw) + "</r>"));
        EXPECT_EQ(doc.DocumentElement().GetAttribute("a").value_or("?"), c.raw);
        EXPECT_EQ(doc.DocumentElement().Text(), c.raw);
    }
}
