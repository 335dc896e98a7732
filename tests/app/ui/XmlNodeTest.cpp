/*
 * Pins down how forgiving the XML reader is: which malformed input still yields a tree, which
 * yields null, and how values and attributes are read back. Most tests parse a literal and reach
 * the nodes through raw pointers while the returned smart pointer is in scope. A path starts with
 * the root's own tag and joins levels with '!'. The last test applies the parser to layout files
 * on disk and records the errors reported.
 */
#include "app/ui/XmlNode.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/ExprEval.h"
#include "app/ui/LayoutFile.h"
#include "tests/support/TempDir.h"

namespace
{

std::vector<std::string> ChildPaths(const CXmlNode& node)
{
    std::vector<std::string> paths;
    for (const CXmlNode* child = node.FirstChild(); child; child = child->NextSibling())
        paths.push_back(child->PathName());
    return paths;
}

// Gives the text of a thrown C string, or an empty string when GetPoint returns normally. Other
// exception types pass through.
std::string ThrownBy(CXmlNode& node, const char* path)
{
    try
    {
        node.GetPoint(path);
    }
    catch (const char* failure)
    {
        return failure;
    }
    return "";
}

} // namespace

TEST(XmlNode, TreePathsValuesAndAttributes)
{
    auto root = XmlParseDocument("\r\n <?xml version=\"1.0\"?>\n<A><B>5</B><C x='1' y=\"2\" /></A>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->TagName(), "A");
    EXPECT_EQ(root->PathName(), "A");
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(ChildPaths(*root), (std::vector<std::string>{"A!B", "A!C"}));

    CXmlNode* b = root->FirstChild();
    ASSERT_NE(b->Value(), nullptr);
    EXPECT_EQ(*b->Value(), "5");
    EXPECT_EQ(b->Parent(), root.get());
    EXPECT_EQ(b->PrevSibling(), nullptr);

    CXmlNode* c = b->NextSibling();
    EXPECT_EQ(c->PrevSibling(), b);
    EXPECT_EQ(root->LastChild(), c);
    EXPECT_EQ(c->Value(), nullptr);
    ASSERT_NE(c->GetAttribute("x"), nullptr);
    EXPECT_EQ(*c->GetAttribute("x"), "1");
    ASSERT_NE(c->GetAttribute("y"), nullptr);
    EXPECT_EQ(*c->GetAttribute("y"), "2");
    EXPECT_EQ(c->GetAttribute("z"), nullptr);
    // Attribute names and path parts are matched with case, so X here and A!c below find nothing.
    EXPECT_EQ(c->GetAttribute("X"), nullptr);
    EXPECT_EQ(b->Root(), root.get());

    EXPECT_EQ(root->GetInt("A!B"), 5);
    EXPECT_EQ(root->Find("A!C"), c);
    EXPECT_EQ(root->Find("A!c"), nullptr);
}

TEST(XmlNode, EmptyElementWithoutBlankKeepsTheSlashInItsName)
{
    auto root = XmlParseDocument("<?xml version='1.0'?><A><B>5</B><C/></A>");
    ASSERT_NE(root, nullptr);
    // With no blank before the slash, it is read as part of the name, so a lookup has to ask for
    // A!C/ and not A!C.
    EXPECT_EQ(ChildPaths(*root), (std::vector<std::string>{"A!B", "A!C/"}));
    EXPECT_EQ(root->LastChild()->TagName(), "C/");
}

TEST(XmlNode, DeclarationDecidesBetweenDocumentAndFragment)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool document;
        bool fragment;
    };
    // The document parser insists on the declaration, the fragment parser takes text with or
    // without it. Both return null when the declaration is left open or no element follows.
    const Case cases[] = {
        {"declaration", "<?xml version='1.0'?><A/>", true, true},
        {"no declaration", "  <A><B>1</B></A>", false, true},
        {"declaration not closed", "<?xml version='1.0'<A/>", false, false},
        {"empty", "", false, false},
        {"blank", " \r\n\t", false, false},
        {"declaration without element", "<?xml version='1.0'?> text only", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XmlParseDocument(c.text) != nullptr, c.document);
        EXPECT_EQ(XmlParseFragment(c.text) != nullptr, c.fragment);
    }
    auto fragment = XmlParseFragment("<A><B>1</B></A>");
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(fragment->FindValue("A!B"), "1");
}

TEST(XmlNode, AnyEndTagEndsTheCurrentElement)
{
    // The name in an end tag is not compared with the open element: the X tag closes B, so C
    // becomes B's sibling instead of its child.
    auto root = XmlParseFragment("<A><B>1</X><C>2</C></A>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ChildPaths(*root), (std::vector<std::string>{"A!B", "A!C"}));
    EXPECT_EQ(root->FirstChild()->FirstChild(), nullptr);
}

TEST(XmlNode, ValuesAreTrimmedAndTheFiveEntitiesDecoded)
{
    struct Case
    {
        const char* name;
        const char* element;
        const char* value;
    };
    // Decoding is a single pass, so an ampersand produced by it does not start another entity.
    // Text after a child, such as tail, does not join the value.
    const Case cases[] = {
        {"less and greater", "<V>  a &lt;b&gt; \r\n</V>", "a <b>"},
        {"apostrophe and quote", "<V>&apos;&quot;</V>", "'\""},
        {"ampersand once", "<V>&amp;lt;</V>", "&lt;"},
        {"unknown entity stays", "<V>&copy; &amp</V>", "&copy; &amp"},
        {"text before the first child", "<V>head<W>x</W>tail</V>", "head"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto root = XmlParseFragment(c.element);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->Value(), nullptr);
        EXPECT_EQ(*root->Value(), c.value);
    }
    auto blank = XmlParseFragment("<V> \t </V>");
    ASSERT_NE(blank, nullptr);
    // Blanks alone trim down to nothing, which is reported as no value rather than as an empty
    // string.
    EXPECT_EQ(blank->Value(), nullptr);
}

TEST(XmlNode, AttributeValuesTakeTheQuoteThatOpensThem)
{
    auto root = XmlParseFragment("<A y=\"2\" x='1' p='a/b' q = \"it's\" r=bare s='3'><B/></A>");
    ASSERT_NE(root, nullptr);
    struct Case
    {
        const char* name;
        const char* value;
    };
    const Case cases[] = {{"y", "2"}, {"x", "1"}, {"p", "a/b"}, {"q", "it's"}, {"s", "3"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string* value = root->GetAttribute(c.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, c.value);
    }
    // For an unquoted value the lookup gives null, the same answer as for an absent name. The
    // attribute chain walked below still contains r.
    EXPECT_EQ(root->GetAttribute("r"), nullptr);
    // A slash inside a value does not make the tag an empty element.
    EXPECT_EQ(ChildPaths(*root), (std::vector<std::string>{"A!B/"}));

    std::vector<std::string> names;
    for (const CXmlAttr* attr = root->Attributes(); attr; attr = attr->Next())
        names.push_back(attr->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"y", "x", "p", "q", "r", "s"}));
}

TEST(XmlNode, FindValueAndPoints)
{
    auto root = XmlParseFragment("<S><P>10,0x20</P><Q>7</Q><E></E></S>");
    ASSERT_NE(root, nullptr);
    // A path that matches no element gives the marker text, while an element without text gives an
    // empty string.
    EXPECT_EQ(root->FindValue("S!Nothing"), "<NONE>");
    EXPECT_EQ(root->FindValue("S!E"), "");
    EXPECT_EQ(root->GetPoint("S!P"), (std::pair<int32_t, int32_t>{10, 32}));
    // Q holds 7 and no comma, which leaves nothing for the second coordinate, so the empty-string
    // message is thrown.
    EXPECT_EQ(ThrownBy(*root, "S!Q"), EXPR_EMPTY_STRING);
    EXPECT_THROW(root->GetInt("S!Nothing"), const char*);
}

TEST(XmlNode, NameHash)
{
    // The expected values fit the squared length plus the sum of the bytes: 2 * 2 + 65 + 66 = 135
    // for AB.
    EXPECT_EQ(CXmlNode::NameHash("AB"), 4 + 65 + 66);
    EXPECT_EQ(CXmlNode::NameHash(""), 0);
    // The byte counts as 255; taken as a signed char it would add -1 and the sum would be 0.
    EXPECT_EQ(CXmlNode::NameHash("\xFF"), 1 + 255);
    auto root = XmlParseFragment("<AB />");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Hash(), 135);
}

TEST(XmlNode, CommentsDocumentTypesAndCdataLeaveNoNode)
{
    // The comment and the CDATA section hold complete elements, which would show up among the
    // children if their contents were parsed.
    auto root = XmlParseDocument("<?xml version='1.0'?><!DOCTYPE A><A><!-- <X>no</X> --><B>1</B>"
                                 "<![CDATA[<Y>no</Y>]]><?pi data?><C>2</C></A>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ChildPaths(*root), (std::vector<std::string>{"A!B", "A!C"}));
}

TEST(XmlNode, FindSearchesDepthFirstAndFindNextStartsAtTheNextSibling)
{
    auto root = XmlParseFragment("<R><K>1<K>2</K></K><K>3</K><L><K>4</K></L></R>");
    ASSERT_NE(root, nullptr);
    CXmlNode* first = root->Find("R!K");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first->Value(), "1");
    // The search resumes behind the first K's whole subtree, so the nested K with value 2 is
    // passed over. The K under L has another path, which is why the next call finds nothing.
    CXmlNode* second = first->FindNext("R!K");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second->Value(), "3");
    EXPECT_EQ(second->FindNext("R!K"), nullptr);
    EXPECT_EQ(root->FindValue("R!K!K"), "2");
    EXPECT_EQ(root->FindValue("R!L!K"), "4");

    std::ostringstream dump;
    root->Dump(dump);
    // Dump writes a line per node, parents before children, without indentation; a node with no
    // value keeps the blank after its tag.
    EXPECT_EQ(dump.str(), "<R> \n<K> 1\n<K> 2\n<K> 3\n<L> \n<K> 4\n");
}

TEST(XmlNode, InputEndsAtItsEndOrItsFirstNul)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> children;
    };
    // An unfinished tag, comment or CDATA section adds no child, but the tree so far is kept. In
    // the last case the explicit length carries the bytes after the NUL into the string; the plain
    // constructor would stop there.
    const Case cases[] = {
        {"tag cut off", "<A><B>1</B><C", {"A!B"}},
        {"comment cut off", "<A><B>1</B><!-- <C>", {"A!B"}},
        {"cdata cut off", "<A><B>1</B><![CDATA[", {"A!B"}},
        {"end tags missing", "<A><B><C>1", {"A!B"}},
        {"nul", std::string("<A><B>1</B>\0<C>2</C></A>", 25), {"A!B"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto root = XmlParseFragment(c.text);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(ChildPaths(*root), c.children);
    }
}

TEST(XmlNode, NestingDepthIsBounded)
{
    auto nested = [](int depth)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<N>";
        text += "x";
        for (int i = 0; i < depth; ++i)
            text += "</N>";
        return text;
    };
    auto deepest = XmlParseFragment(nested(XML_MAX_DEPTH));
    ASSERT_NE(deepest, nullptr);
    std::string path = "N";
    for (int i = 1; i < XML_MAX_DEPTH; ++i)
        path += "!N";
    EXPECT_EQ(deepest->FindValue(path), "x");

    // One level too many rejects the whole text instead of returning a shortened tree.
    EXPECT_EQ(XmlParseFragment(nested(XML_MAX_DEPTH + 1)), nullptr);
    EXPECT_EQ(XmlParseFragment(nested(100000)), nullptr);
}

TEST(XmlNode, ManySiblingsAreReleasedWithoutDeepRecursion)
{
    // If each sibling destroyed the next, releasing root would nest 200000 calls and could exhaust
    // the stack. A change to how siblings are owned has to keep this release flat.
    std::string text = "<A>";
    for (int i = 0; i < 200000; ++i)
        text += "<B/>";
    text += "</A>";
    auto root = XmlParseFragment(text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->LastChild()->PathName(), "A!B/");
}

TEST(LayoutFile, OpensReadsAndReportsAMissingFile)
{
    testsupport::TempDir dir;
    std::vector<std::string> shown;
    auto record = [&](const std::string& text, const std::string& caption, MessageIcon icon)
    { shown.push_back(text + "|" + caption + "|" + (icon == MessageIcon::Error ? "error" : "other")); };

    testsupport::WriteFile(dir / "layout.xml",
                           "<?xml version='1.0'?>\n<SKIN><Background>0x10</Background></SKIN>");
    CLayoutFile layout(dir / "layout.xml", record);
    EXPECT_TRUE(shown.empty());
    auto tree = layout.Load(dir / "layout.xml");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetInt("SKIN!Background"), 16);

    // The constructor itself reports the missing file: shown is compared before Load is called.
    CLayoutFile missing(dir / "missing.xml", record);
    EXPECT_EQ(shown, (std::vector<std::string>{"ERROR: Could not open Layout file|Tornwick|error"}));
    EXPECT_EQ(missing.Load(dir / "missing.xml"), nullptr);

    testsupport::WriteFile(dir / "empty.xml", "");
    // Load goes by the path it is given, so the object opened on layout.xml can read other files
    // too.
    EXPECT_EQ(layout.Load(dir / "empty.xml"), nullptr);
    testsupport::WriteFile(dir / "plain.xml", "<SKIN/>");
    EXPECT_EQ(layout.Load(dir / "plain.xml"), nullptr);
}
