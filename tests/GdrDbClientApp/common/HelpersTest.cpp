/*
 * Pins down the edge cases of the small text and XML helpers: how case folding, number parsing and
 * searching treat odd input, and what the XML loaders and selectors leave behind when they fail.
 * The XML test reuses one document holder through several loads, so the order of its steps
 * matters.
 */
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "GdrDbClientApp/common/TextHelpers.h"
#include "GdrDbClientApp/common/XmlHelpers.h"
#include "tests/support/TempDir.h"

namespace
{

TEST(TextHelpers, CompareNoCaseFoldsOnlyAsciiLetters)
{
    struct Case
    {
        const char* name;
        std::string a, b;
        // Only -1, 0 or 1 is expected, not the size of the difference. A text that is a beginning
        // of the other sorts first, so "GET" against "GETS" gives -1.
        int32_t expected;
    };
    const Case cases[] = {
        {"same letters, other case", "GET", "get", 0},
        {"the second is a beginning of the first", "GETS", "GET", 1},
        {"the first is a beginning of the second", "GET", "GETS", -1},
        {"a differing letter", "ICON0.PNG", "ICON1.PNG", -1},
        {"no folding beyond ASCII", "\xc3\xa9", "\xc3\x89", -1},
        {"'@' and '`' are not letters", "@", "`", -1},
        {"empty texts", "", "", 0},
        {"a text ends at its NUL", std::string("ab\0cd", 5), "AB", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, CompareNoCase(c.a, c.b));
    }
}

TEST(TextHelpers, DecimalTexts)
{
    EXPECT_EQ("0", FormatDecimal(0));
    EXPECT_EQ("-2147483648", FormatDecimal(INT32_MIN));
    EXPECT_EQ("2147483647", FormatDecimal(INT32_MAX));
    struct Case
    {
        const char* name;
        const char* text;
        int32_t value;
        // A sign is not accepted here, so "-17abc" gives 0 while the signed parser reads -17 and
        // stops at the letter. Past the range both keep the low 32 bits: 4294967297 is 2^32 + 1
        // and gives 1.
        uint32_t unsignedValue;
    };
    const Case cases[] = {
        {"plain", "1234", 1234, 1234},
        {"negative", "-17abc", -17, 0},
        {"leading text", "x12", 0, 0},
        {"empty", "", 0, 0},
        {"wraps past the range", "4294967297", 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, ParseDecimal(c.text));
        EXPECT_EQ(c.unsignedValue, ParseUnsignedDecimal(c.text));
    }
    EXPECT_EQ(4u, FindText("abc <binary>", "<binary>"));
    EXPECT_EQ(std::string::npos, FindText("", "x"));
    EXPECT_EQ(0u, FindText("abc", ""));
    EXPECT_EQ(std::string::npos, FindText("abc", "B"));
}

TEST(XmlHelpers, LoadingAndSelecting)
{
    XmlDocumentHolder doc;
    // No text at all is a success with an empty document, unlike broken text, which reports
    // failure.
    ASSERT_TRUE(LoadXmlText(doc, std::nullopt));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->DocumentElement());
    EXPECT_FALSE(LoadXmlText(doc, "<a><b>"));
    EXPECT_TRUE(doc); // a document that did not parse is still a new document
    ASSERT_TRUE(LoadXmlText(doc, "<msg typeid=\"11\"><code>-42</code><empty attr=\"\"/><binary/></msg>"));

    std::string text = "old";
    EXPECT_TRUE(SelectNodeText(doc.get(), "/msg/@typeid", text));
    EXPECT_EQ("11", text);
    EXPECT_TRUE(SelectNodeText(doc.get(), "/msg/empty/@attr", text));
    EXPECT_EQ("", text);
    // A missing node, a malformed path and a null document must all return false without touching
    // the output text.
    text = "untouched";
    EXPECT_FALSE(SelectNodeText(doc.get(), "/msg/none", text));
    EXPECT_FALSE(SelectNodeText(doc.get(), "/msg/[", text));
    EXPECT_FALSE(SelectNodeText(nullptr, "/msg", text));
    EXPECT_EQ("untouched", text);
    int32_t code = 0;
    EXPECT_TRUE(SelectNodeNumber(doc.get(), "//code", code));
    EXPECT_EQ(-42, code);
    std::string xml;
    EXPECT_TRUE(SelectNodeXml(doc.get(), "//empty", xml));
    EXPECT_EQ("<empty attr=\"\"/>", xml);
    EXPECT_TRUE(NodeExists(doc.get(), "//binary"));
    EXPECT_FALSE(NodeExists(doc.get(), "//nothing"));

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "info.xml", "<info title=\"t\"/>");
    ASSERT_TRUE(LoadXmlFile(dir / "info.xml", doc));
    EXPECT_EQ("info", doc->DocumentElement().Name());
    EXPECT_FALSE(LoadXmlFile(dir / "missing.xml", doc));
}

} // namespace
