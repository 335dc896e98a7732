/*
 * Checks the conversion between GUID text and its binary fields in both directions, and the use of
 * GUIDs as keys. MakeGuid is exercised at compile time through static_assert, while Guid::Parse is
 * tested at run time, where bad text must give an empty optional.
 */
#include "platform/com/Guid.h"

#include <unordered_set>

#include <gtest/gtest.h>

using platform::com::Guid;
using platform::com::MakeGuid;

namespace
{

constexpr Guid LINK5 = MakeGuid("{F6263E67-5579-490C-BC21-5B35247B1EAD}");
// The first three groups are read as numbers; data4 takes the remaining eight bytes in text order,
// so "BC21" gives 0xBC, 0x21 and the final "AD" lands in data4[7].
static_assert(LINK5.data1 == 0xF6263E67 && LINK5.data2 == 0x5579 && LINK5.data3 == 0x490C);
static_assert(LINK5.data4[0] == 0xBC && LINK5.data4[1] == 0x21 && LINK5.data4[7] == 0xAD);
static_assert(MakeGuid("{f6263e67-5579-490c-bc21-5b35247b1ead}") == LINK5);

} // namespace

TEST(Guid, ParsesOnlyTheBracedForm)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool valid;
    };
    // The moved dash keeps the total length at 38, so a length check alone would not catch it. The
    // sign is there because number parsers such as strtoul accept a leading "+".
    const Case cases[] = {
        {"upper case", "{F6263E67-5579-490C-BC21-5B35247B1EAD}", true},
        {"lower case", "{f6263e67-5579-490c-bc21-5b35247b1ead}", true},
        {"all zero", "{00000000-0000-0000-0000-000000000000}", true},
        {"no braces", "F6263E67-5579-490C-BC21-5B35247B1EAD", false},
        {"missing closing brace", "{F6263E67-5579-490C-BC21-5B35247B1EAD", false},
        {"one digit short", "{F6263E67-5579-490C-BC21-5B35247B1EA}", false},
        {"one digit long", "{F6263E67-5579-490C-BC21-5B35247B1EADD}", false},
        {"not hex", "{G6263E67-5579-490C-BC21-5B35247B1EAD}", false},
        {"dash moved", "{F6263E6-75579-490C-BC21-5B35247B1EAD}", false},
        {"sign inside a group", "{F6263E67-+579-490C-BC21-5B35247B1EAD}", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Guid::Parse(c.text).has_value(), c.valid);
    }
}

TEST(Guid, TextRoundTripsInUpperCase)
{
    EXPECT_EQ(LINK5.ToString(), "{F6263E67-5579-490C-BC21-5B35247B1EAD}");
    const Guid lower = *Guid::Parse("{0cef3389-f0b8-4367-b2f3-d01eb51e6f1a}");
    EXPECT_EQ(lower.ToString(), "{0CEF3389-F0B8-4367-B2F3-D01EB51E6F1A}");
    EXPECT_EQ(Guid::Parse(lower.ToString()), lower);
    EXPECT_EQ(Guid{}.ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, DistinctIdsAreDistinctKeys)
{
    // Ids that differ only in one trailing byte or in the middle group.
    const Guid a = MakeGuid("{DE49DE27-3339-4A30-9A28-3841C91ABC53}");
    const Guid b = MakeGuid("{DE49DE27-3339-4A30-9A28-3841C91ABC54}");
    const Guid c = MakeGuid("{DE49DE27-3339-4A31-9A28-3841C91ABC53}");
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    // The second a must be recognised as a duplicate, which needs hash and equality to agree: four
    // insertions, three keys.
    std::unordered_set<Guid> set{a, b, c, a};
    EXPECT_EQ(set.size(), 3u);
}
