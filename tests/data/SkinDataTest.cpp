// The shipped default skin: every key the main window and the online panel read is there in its form,
// every bitmap it names loads as the skin bitmap class reads it, and the geometry fits together.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/xml/Document.h"

namespace
{

namespace fs = std::filesystem;
using platform::xml::Document;
using platform::xml::Node;

// The build has to define this macro. The skin, the bitmaps, the feed and the language file are
// all looked up relative to this directory.
const fs::path DATA_DIR = GALDRIC_DATA_DIR;
const char* const SKIN_FILE = "LiteData.xml";

// The main window's client area, whatever the skin holds.
constexpr int CLIENT_W = 680;
constexpr int CLIENT_H = 768;

// ---------------------------------------------------------------------------------------------------------
// Expressions. The skin's evaluator reads integers with "%i" (decimal, "0x" hexadecimal, octal with a
// leading zero), folds a sign in front of a number, and reduces the seven operators by a fixed rank ("*"
// binds tightest, then "/", "+", "-", "&", "|", "^"), the leftmost first among equals. This checker accepts
// that language less brackets and fractions, which a skin has no use for, so whatever it accepts the
// evaluator reads to the same value.

std::optional<int64_t> ParseNumber(const std::string& text)
{
    // A sign is not accepted here, because Evaluate folds it before the call. Requiring a leading
    // digit refuses "" and words such as "e5", and lets the code below read t[0].
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    // Lower case lets one prefix test and one digit range serve "0X1F" and "0x1f" alike.
    std::string t;
    for (char c : text)
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int base = 10;
    size_t start = 0;
    // The size test asks for at least one digit after the prefix. A bare "0x" falls through to the
    // octal branch, where "x" is no digit and the text is refused.
    if (t.size() > 2 && t.compare(0, 2, "0x") == 0)
    {
        base = 16;
        start = 2;
    }
    else if (t[0] == '0')
    {
        // For "0" alone the digit loop starts past the end and the value stays 0. "010" gives 8,
        // and "08" is refused because 8 is not below the base.
        base = 8;
        start = 1;
    }
    int64_t value = 0;
    for (size_t i = start; i < t.size(); ++i)
    {
        char c = t[i];
        // 99 lies above each base, so a character such as "." or "-" fails the test below. Letters
        // a to f count as 10 to 15, which base 10 refuses as well: "12ab" stops at "a".
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                : 99;
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        // Testing after each digit keeps the value small enough that the next multiplication by at
        // most 16 cannot overflow 64 bits. The limit is the full unsigned range, so "0xFFFFFFFF"
        // passes and becomes -1 in Evaluate.
        if (value > 0xFFFFFFFFll)
            return std::nullopt;
    }
    return value;
}

// A higher number binds tighter. The seven ranks all differ, so "+" and "-" are not equals here:
// "8-2+1" is 8-(2+1), which is 5. Zero marks a character that is no operator, and Evaluate relies
// on that to refuse it.
int Rank(char op)
{
    switch (op)
    {
    case '*':
        return 7;
    case '/':
        return 6;
    case '+':
        return 5;
    case '-':
        return 4;
    case '&':
        return 3;
    case '|':
        return 2;
    case '^':
        return 1;
    default:
        return 0;
    }
}

// Works in three steps: cut the text into tokens, check their order while filling values and ops,
// then reduce operator by operator. Text outside the accepted form gives nullopt, while results
// too large for 32 bits wrap around.
std::optional<int32_t> Evaluate(const std::string& text)
{
    // Tokens: number texts (letters, digits, and a "-" right after an "e" inside one) and operators.
    struct Token
    {
        bool number;
        std::string text;
    };
    std::vector<Token> tokens;
    // True at the start and after a blank, which forces a new token. Thus "1 2" becomes two
    // numbers instead of 12 and is refused later for lacking an operator.
    bool gap = true;
    for (char c : text)
    {
        auto u = static_cast<unsigned char>(c);
        if (std::isspace(u))
        {
            gap = true;
            continue;
        }
        // A "-" directly after an "e" joins the number, so "0xE-1" is a single token that
        // ParseNumber refuses, while "0xE - 1" is 14 - 1 = 13. A "." also joins, which makes "1.5"
        // one refused number instead of three tokens.
        bool numberChar = std::isalnum(u) || c == '.' ||
                          (c == '-' && !gap && !tokens.empty() && tokens.back().number &&
                           std::tolower(static_cast<unsigned char>(tokens.back().text.back())) == 'e');
        // Only number tokens grow. An operator token therefore holds exactly one character, which
        // is why text[0] is enough for it further down.
        if (numberChar && !gap && !tokens.empty() && tokens.back().number)
            tokens.back().text += c;
        else
            tokens.push_back({numberChar, std::string(1, c)});
        gap = false;
    }
    // [sign] number, then (operator [sign] number) repeated.
    std::vector<int32_t> values;
    std::vector<char> ops;
    size_t i = 0;
    for (;;)
    {
        // At most one sign is taken per number, also after an operator: "2*-3" yields the values 2
        // and -3. In "--3" the second "-" stands where a number is needed and the text is refused.
        bool negative = false;
        if (i < tokens.size() && !tokens[i].number && (tokens[i].text == "-" || tokens[i].text == "+"))
        {
            negative = tokens[i].text == "-";
            ++i;
        }
        // This also catches empty text and a trailing operator such as "5-", where i has already
        // passed the last token.
        if (i >= tokens.size() || !tokens[i].number)
            return std::nullopt;
        auto n = ParseNumber(tokens[i++].text);
        if (!n)
            return std::nullopt;
        // The negation is done unsigned because it may wrap there: "-0x80000000" stays INT32_MIN,
        // where negating a signed value would overflow.
        auto v = static_cast<uint32_t>(*n);
        values.push_back(static_cast<int32_t>(negative ? 0u - v : v));
        if (i == tokens.size())
            break;
        // After a number only a known operator may follow. This refuses "1 2", "2%3" and a stray
        // comma.
        if (tokens[i].number || Rank(tokens[i].text[0]) == 0)
            return std::nullopt;
        ops.push_back(tokens[i++].text[0]);
    }
    // At this point values holds one entry more than ops. Each pass removes one operator and one
    // value, so exactly one value is left at the end. For "6&3|8" the first pass gives 2 and the
    // second 2|8 = 10.
    while (!ops.empty())
    {
        size_t at = 0;
        // The strict comparison keeps the leftmost operator among equals: "8-2-1" is (8-2)-1 = 5.
        // With ">=" it would become 8-(2-1) = 7.
        for (size_t k = 1; k < ops.size(); ++k)
            if (Rank(ops[k]) > Rank(ops[at]))
                at = k;
        auto a = static_cast<uint32_t>(values[at]);
        auto b = static_cast<uint32_t>(values[at + 1]);
        uint32_t r = 0;
        switch (ops[at])
        {
        case '*':
            r = a * b;
            break;
        case '/':
            // Both cases are undefined in C++: division by zero, and INT32_MIN / -1, whose
            // quotient does not fit into 32 bits.
            if (b == 0 || (values[at] == INT32_MIN && values[at + 1] == -1))
                return std::nullopt;
            // Division has to use the signed values. "-7/2" truncates to -3, whereas dividing the
            // unsigned copies would give 2147483644.
            r = static_cast<uint32_t>(values[at] / values[at + 1]);
            break;
        case '+':
            r = a + b;
            break;
        case '-':
            r = a - b;
            break;
        case '&':
            r = a & b;
            break;
        case '|':
            r = a | b;
            break;
        default:
            // Only "^" arrives here, since characters of rank 0 were refused before they could
            // enter ops.
            r = a ^ b;
            break;
        }
        // The result takes the place of the left operand, then the right operand and the operator
        // are removed, which keeps ops[k] between values[k] and values[k + 1].
        values[at] = static_cast<int32_t>(r);
        values.erase(values.begin() + static_cast<long>(at) + 1);
        ops.erase(ops.begin() + static_cast<long>(at));
    }
    return values[0];
}

struct Point
{
    int x = 0;
    int y = 0;
};

// Two expressions split at the first comma.
std::optional<Point> EvaluatePoint(const std::string& text)
{
    // A further comma stays in the second part, where Evaluate refuses it as an unknown operator.
    auto comma = text.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    auto x = Evaluate(text.substr(0, comma));
    auto y = Evaluate(text.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    return Point{*x, *y};
}

bool IsDecimal(const std::string& text)
{
    // The loop alone would accept an empty text. Signs, blanks and "0x" are refused too, which
    // makes this form stricter than Evaluate.
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Bitmaps, read as the skin bitmap class reads them: "BM", exactly 40 bytes of info header, the pixels right
// after it (the class does not look at the file header's offset), 24 bits, BI_RGB, rows bottom-up.

struct Bmp
{
    int width = 0;
    int height = 0;
    // Bytes per stored row, including the padding to a multiple of four.
    uint32_t stride = 0;
    // The whole file with its headers, not just the pixels, so offsets count from the start of the
    // file.
    std::vector<uint8_t> bytes;

    // The pixel at (x, y), y counted from the top, as 0x00BBGGRR.
    uint32_t Pixel(int x, int y) const
    {
        // The first 54 bytes are the 14-byte file header and the 40-byte info header, and the top
        // row is stored last. In a 3 by 2 bitmap with a stride of 12, pixel (1, 0) starts at 54 +
        // 12 + 3 = 69. Nothing checks the range here, so callers must keep x and y inside the
        // bitmap.
        size_t i = 54 + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
        // The file stores blue, green, red in that order. Putting blue highest gives the same
        // layout as the skin's colour values, so the two can be compared directly.
        return (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    }
};

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian. The top byte is widened to unsigned first, since shifting it by 24 as an int
    // could reach the sign bit. The caller must make sure that four bytes exist at this offset.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The caller must pass an empty why, because after the header checks its emptiness decides whether
// the file is accepted. The reasons are worded to follow a file name.
std::optional<Bmp> ReadBmp(const fs::path& path, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        why = "cannot be opened";
        return std::nullopt;
    }
    Bmp bmp;
    bmp.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& b = bmp.bytes;
    // The size test comes first and covers the header reads below, the last of which ends at byte
    // 34.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
    {
        why = "is not a BMP file";
        return std::nullopt;
    }
    // Read as signed numbers, because a top-down bitmap states its height as a negative number and
    // has to be refused below.
    auto width = static_cast<int32_t>(U32(b, 18));
    auto height = static_cast<int32_t>(U32(b, 22));
    // The checks form one chain, so only the first mismatch is reported for a file.
    if (U32(b, 2) != b.size())
        why = "has a file size field that is not its size";
    else if (U32(b, 10) != 54)
        why = "does not start its pixels right after the 40-byte info header";
    else if (U32(b, 14) != 40)
        why = "has an info header of " + std::to_string(U32(b, 14)) + " bytes, not 40";
    else if (width <= 0 || height <= 0)
        why = "is not stored bottom-up with a positive size";
    else if (U16(b, 26) != 1 || U16(b, 28) != 24)
        why = "is not 24 bits per pixel in one plane";
    else if (U32(b, 30) != 0)
        why = "is compressed";
    if (!why.empty())
        return std::nullopt;
    bmp.width = width;
    bmp.height = height;
    // Rounds the row up to a multiple of four: a width of 5 needs 15 bytes, and (15 + 3) & ~3 is
    // 16.
    bmp.stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    // Once this holds, Pixel stays within bytes for coordinates inside the picture. Extra bytes
    // after the last row are accepted.
    if (b.size() < 54 + size_t{bmp.stride} * static_cast<size_t>(height))
    {
        why = "is shorter than its pixel rows";
        return std::nullopt;
    }
    return bmp;
}

// ---------------------------------------------------------------------------------------------------------
// The skin document and its readers; a missing or malformed key is reported as a failure of the test.

const Document& Skin()
{
    // Loaded on the first call and then shared by the tests of this process. A load failure is
    // recorded once, in whichever test asks first. It is a non-fatal failure, because the fatal
    // macros cannot be used in a function that returns a value.
    static const Document doc = []
    {
        Document d;
        if (!d.Load(DATA_DIR / SKIN_FILE))
            ADD_FAILURE() << SKIN_FILE << " does not load: " << d.LastParseError().Description();
        return d;
    }();
    return doc;
}

std::optional<std::string> Text(const std::string& path)
{
    // Only a missing node fails here. Whether an empty text is acceptable is left to the caller.
    Node node = Skin().SelectSingleNode(path);
    if (!node)
    {
        ADD_FAILURE() << path << " is missing";
        return std::nullopt;
    }
    return node.Text();
}

// The failure is recorded here, so a caller that gets nullopt only has to stop or skip, without
// reporting again.
std::optional<int32_t> Int(const std::string& path)
{
    auto text = Text(path);
    if (!text)
        return std::nullopt;
    auto value = Evaluate(*text);
    if (!value)
        ADD_FAILURE() << path << " is not an expression: \"" << *text << "\"";
    return value;
}

std::optional<Point> PointAt(const std::string& path)
{
    auto text = Text(path);
    if (!text)
        return std::nullopt;
    auto p = EvaluatePoint(*text);
    if (!p)
        ADD_FAILURE() << path << " is not two expressions: \"" << *text << "\"";
    return p;
}

int DecimalAt(const std::string& path)
{
    auto text = Text(path);
    // Returns 0 instead of an optional so that callers can add the results directly. The failure
    // is already recorded, and the sums built on the 0 do not hide it.
    if (!text)
        return 0;
    if (!IsDecimal(*text))
        ADD_FAILURE() << path << " is not a decimal number: \"" << *text << "\"";
    // Always base 10, unlike Evaluate: "010" is 10 here and 8 there. This is why keys of this form
    // are kept apart from expressions.
    return std::atoi(text->c_str());
}

std::optional<Bmp> BitmapFile(const std::string& relative)
{
    std::string why;
    auto bmp = ReadBmp(DATA_DIR / relative, why);
    if (!bmp)
        ADD_FAILURE() << relative << " " << why;
    return bmp;
}

std::optional<Bmp> BitmapAt(const std::string& path)
{
    auto text = Text(path);
    if (!text)
        return std::nullopt;
    return BitmapFile(*text);
}

// An animation frame's file: the base, the frame number with leading zeros, ".bmp".
std::string Frame(const std::string& base, int i, size_t digits)
{
    std::string number = std::to_string(i);
    // digits is a minimum: 7 with four digits becomes "0007", while a longer number is left uncut.
    // Without the test the unsigned subtraction would wrap for such a number.
    if (number.size() < digits)
        number.insert(0, digits - number.size(), '0');
    return base + number + ".bmp";
}

// The right and bottom edges x1 and y1 lie just outside the rectangle, so the width is x1 - x0 and
// the last column is x1 - 1.
struct Rect
{
    // Only the pointer is kept, so the text must outlive the rectangle. The callers pass string
    // literals.
    const char* name;
    int x0, y0, x1, y1;

    // Rectangles that merely touch do not overlap: one ending at x1 = 100 and another starting at
    // x0 = 100 are fine.
    bool Overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    // The last two conditions also refuse empty and reversed rectangles, for example one whose
    // size was read as 0.
    bool Inside(int w, int h) const { return x0 >= 0 && y0 >= 0 && x1 <= w && y1 <= h && x0 < x1 && y0 < y1; }
};

// A rectangle lies on the visible skin when its corners are no key pixels of the background.
void ExpectOnVisibleSkin(const Rect& r, const Bmp& background, uint32_t key)
{
    SCOPED_TRACE(r.name);
    // This must come before the pixel reads, which have no range check. A fatal failure leaves
    // only this function, so the calling test goes on with the next rectangle.
    ASSERT_TRUE(r.Inside(background.width, background.height))
        << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ") leaves the " << background.width
        << "x" << background.height << " background";
    EXPECT_NE(background.Pixel(r.x0, r.y0), key);
    // One less than the edge, because x1 and y1 are already outside.
    EXPECT_NE(background.Pixel(r.x1 - 1, r.y0), key);
    EXPECT_NE(background.Pixel(r.x0, r.y1 - 1), key);
    EXPECT_NE(background.Pixel(r.x1 - 1, r.y1 - 1), key);
}

void ExpectNoOverlap(const std::vector<Rect>& rects)
{
    // Starting j after i tests each pair once and spares a rectangle the comparison with itself.
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].Overlaps(rects[j])) << rects[i].name << " overlaps " << rects[j].name;
}

// A skinned button is as wide as its dark bitmap and one pixel higher.
std::optional<Rect> ButtonRect(const char* name, const std::string& key)
{
    // All three keys are read before the first return, so a single run reports every one that is
    // missing.
    auto pos = PointAt(key + "/_Pos");
    auto dark = BitmapAt(key + "/_BitmapDark");
    auto lit = BitmapAt(key + "/_BitmapLit");
    if (!pos || !dark || !lit)
        return std::nullopt;
    EXPECT_EQ(lit->width, dark->width) << key << ": the lit bitmap differs from the dark one in width";
    EXPECT_EQ(lit->height, dark->height) << key << ": the lit bitmap differs from the dark one in height";
    // A dark bitmap of 80 by 24 at (10, 20) covers (10, 20) to (90, 45).
    return Rect{name, pos->x, pos->y, pos->x + dark->width, pos->y + dark->height + 1};
}

std::optional<Rect> ListRect(const char* name, int n)
{
    auto pos = PointAt("SKIN/ListPos" + std::to_string(n));
    auto dim = PointAt("SKIN/ListDim" + std::to_string(n));
    if (!pos || !dim)
        return std::nullopt;
    // The second point is a width and a height, not the opposite corner.
    return Rect{name, pos->x, pos->y, pos->x + dim->x, pos->y + dim->y};
}

// The numbers have gaps: there is no 8, 10 or 11. They complete the "SKIN/BUTTON_" keys, and each
// one listed must have its dark bitmap, lit bitmap and position in the skin.
const int MAIN_BUTTONS[] = {1, 2, 3, 4, 5, 6, 7, 9, 12, 13, 14, 15, 16, 17, 18};
// Runs parallel to MAIN_BUTTONS and must keep the same length and order, since one index serves
// both. Literals are used because Rect stores only the pointer.
const char* const MAIN_BUTTON_NAMES[] = {"BUTTON_1",  "BUTTON_2",  "BUTTON_3",  "BUTTON_4",  "BUTTON_5",
                                         "BUTTON_6",  "BUTTON_7",  "BUTTON_9",  "BUTTON_12", "BUTTON_13",
                                         "BUTTON_14", "BUTTON_15", "BUTTON_16", "BUTTON_17", "BUTTON_18"};

} // namespace

// Tests the checker itself first of all, because the skin tests below are worth no more than its
// verdicts.
TEST(SkinExpressionChecker, AcceptsTheEvaluatorsFormsWithTheirValuesAndRefusesTheRest)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::optional<int32_t> value;
    };
    // The expected values follow the ranks, not ordinary arithmetic: "8/2*2" multiplies first, so
    // it is 8/4 = 2 and not 8.
    const Case cases[] = {
        {"decimal", "5", 5},
        {"blanks around", " 12 ", 12},
        {"hexadecimal", "0x10", 16},
        {"hexadecimal capital X", "0X10", 16},
        {"octal", "010", 8},
        {"zero", "0", 0},
        {"colour", "0x00FF00FF", 0x00FF00FF},
        {"sign", "-5", -5},
        {"sign after an operator", "2*-3", -6},
        {"plus binds tighter than minus", "8-2+1", 5},
        {"times binds tighter than divide", "8/2*2", 2},
        {"bit operators by rank", "6&3|8", 10},
        {"division truncates", "-7/2", -3},
        {"wraps at 32 bits", "0x7fffffff+1", INT32_MIN},
        {"blanks split the e-minus", "0xE - 1", 13},
        {"empty", "", std::nullopt},
        {"blanks only", "   ", std::nullopt},
        {"octal digit 8", "08", std::nullopt},
        {"bare 0x", "0x", std::nullopt},
        {"comma", "1,2", std::nullopt},
        {"trailing operator", "5-", std::nullopt},
        {"two numbers", "1 2", std::nullopt},
        {"hexadecimal swallowing e-minus", "0xE-1", std::nullopt},
        {"letters", "12ab", std::nullopt},
        {"division by zero", "7/0", std::nullopt},
        {"two signs", "--3", std::nullopt},
        {"unknown operator", "2%3", std::nullopt},
        {"brackets are beyond a skin's needs", "(5)", std::nullopt},
        {"fractions are beyond a skin's needs", "1.5", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Comparing optionals covers both outcomes: a refusal must be nullopt, and an accepted
        // text must have exactly this value.
        EXPECT_EQ(Evaluate(c.text), c.value);
    }
    auto p = EvaluatePoint("0x10, 2*3");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 16);
    EXPECT_EQ(p->y, 6);
    EXPECT_FALSE(EvaluatePoint("5"));
    EXPECT_FALSE(EvaluatePoint("5,6,7"));
}

TEST(SkinData, RootNamesThePlatform)
{
    Node root = Skin().SelectSingleNode("SKIN");
    ASSERT_TRUE(root) << "no SKIN element";
    // Comparing with a filled optional makes an absent attribute fail as well as a wrong one.
    EXPECT_EQ(root.GetAttribute("id"), std::optional<std::string>("Wii"));
}

TEST(SkinData, EveryKeyOfTheWindowAndThePanelIsThereInItsForm)
{
    // The form selects the reader in the switch below. Number accepts any expression, while
    // Decimal accepts nothing but digits.
    enum class Form
    {
        Text,
        Bitmap,
        Point,
        Colour,
        Number,
        Decimal,
    };
    struct Case
    {
        std::string path;
        Form form;
    };
    std::vector<Case> cases = {
        {"SKIN/Application", Form::Text},
        {"SKIN/ApplicationName", Form::Text},
        {"SKIN/Background", Form::Bitmap},
        {"SKIN/AboutBackground", Form::Bitmap},
        {"SKIN/TransColour", Form::Colour},
        {"SKIN/MEMORY_BAR", Form::Bitmap},
        {"SKIN/MEMORY_BAR_POS", Form::Point},
        {"SKIN/MEMORY_BAR_DIM", Form::Point},
        {"SKIN/ListSaveBackColour", Form::Colour},
        {"SKIN/ListSaveDescBackColour", Form::Colour},
        {"SKIN/ScrollBarSkin/_Bgnd", Form::Bitmap},
        {"SKIN/ScrollBarSkin/_UpArrow", Form::Bitmap},
        {"SKIN/ScrollBarSkin/_DownArrow", Form::Bitmap},
        {"SKIN/ScrollBarSkin/_Thumb", Form::Bitmap},
        {"SKIN/BANNER_PAGE/BANNER_URL", Form::Text},
        {"SKIN/BANNER_PAGE/Start_X", Form::Decimal},
        {"SKIN/BANNER_PAGE/Start_Y", Form::Decimal},
        {"SKIN/BANNER_PAGE/Width", Form::Decimal},
        {"SKIN/BANNER_PAGE/Height", Form::Decimal},
        {"SKIN/RSS_BANNER/RSS_URL", Form::Text},
        {"SKIN/RSS_BANNER/RSS_POLLINTERVAL", Form::Decimal},
        {"SKIN/RSS_BANNER/Start_X", Form::Decimal},
        {"SKIN/RSS_BANNER/Start_Y", Form::Decimal},
        {"SKIN/RSS_BANNER/Width", Form::Decimal},
        {"SKIN/RSS_BANNER/Height", Form::Decimal},
        {"SKIN/RSSBackColour", Form::Colour},
        {"SKIN/RSSFeedTextColour", Form::Colour},
        {"SKIN/MemoryTextColour", Form::Colour},
        {"SKIN/ImageFrame/FrameX", Form::Decimal},
        {"SKIN/ImageFrame/FrameY", Form::Decimal},
        {"SKIN/ImageFrame/Width", Form::Decimal},
        {"SKIN/ImageFrame/Height", Form::Decimal},
        {"SKIN/Rollout/BITMAP", Form::Bitmap},
        {"SKIN/Rollout/CLOSE_POS", Form::Point},
        {"SKIN/Rollout/OPEN_POS", Form::Point},
        {"SKIN/Rollout/BUTTON_3/_Frames", Form::Number},
        {"SKIN/Rollout/BUTTON_3/_BitmapBase", Form::Text},
        {"SKIN/Rollout/BUTTON_3/_Pos", Form::Point},
        {"SKIN/Rollout/SearchAnim/_Frames", Form::Number},
        {"SKIN/Rollout/SearchAnim/TransCol", Form::Colour},
        {"SKIN/Rollout/SearchAnim/_BitmapBase", Form::Text},
        {"SKIN/Rollout/SearchAnim/GlobePos", Form::Point},
    };
    // These keys are built in loops so that the button list above stays the one place to extend.
    for (int n : MAIN_BUTTONS)
    {
        std::string key = "SKIN/BUTTON_" + std::to_string(n);
        cases.push_back({key + "/_BitmapDark", Form::Bitmap});
        cases.push_back({key + "/_BitmapLit", Form::Bitmap});
        cases.push_back({key + "/_Pos", Form::Point});
    }
    // The panel's button 3 is left out because it is animated: it has a frame count and a bitmap
    // base, both in the table above, instead of a dark and a lit bitmap.
    for (int n : {1, 2, 4})
    {
        std::string key = "SKIN/Rollout/BUTTON_" + std::to_string(n);
        cases.push_back({key + "/_BitmapDark", Form::Bitmap});
        cases.push_back({key + "/_BitmapLit", Form::Bitmap});
        cases.push_back({key + "/_Pos", Form::Point});
    }
    for (int n = 1; n <= 6; ++n)
    {
        cases.push_back({"SKIN/ListPos" + std::to_string(n), Form::Point});
        cases.push_back({"SKIN/ListDim" + std::to_string(n), Form::Point});
        cases.push_back({"SKIN/List" + std::to_string(n) + "TextColour", Form::Colour});
    }

    // No fatal assertion is used in this loop, so one run names every key that is missing or
    // malformed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        switch (c.form)
        {
        case Form::Text:
            if (auto t = Text(c.path))
            {
                EXPECT_FALSE(t->empty());
            }
            break;
        case Form::Bitmap:
            // The result can be dropped, because the reader records the failure itself. The same
            // goes for the other bare calls in this switch.
            BitmapAt(c.path);
            break;
        case Form::Point:
            PointAt(c.path);
            break;
        case Form::Colour:
            if (auto v = Int(c.path))
            {
                // The mask leaves only the top byte, which must be zero. 0x00FF00FF passes, while
                // 0x01000000 and any negative value fail.
                EXPECT_EQ(*v & ~0x00FFFFFF, 0) << "not a 0x00BBGGRR colour";
            }
            break;
        case Form::Number:
            Int(c.path);
            break;
        case Form::Decimal:
            DecimalAt(c.path);
            break;
        }
    }
}

TEST(SkinData, AttributesChooseTheBarTheSearchButtonAndTheAnimationPlace)
{
    const Document& doc = Skin();
    auto bar = doc.SelectSingleNode("SKIN/MEMORY_BAR/@id");
    // Fatal, because the text is read from the node right after. The attribute values are compared
    // exactly, including case.
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar.Text(), "Horizontal") << "the free-space text is drawn only with the horizontal bar";
    auto search = doc.SelectSingleNode("SKIN/Rollout/BUTTON_3/@id");
    ASSERT_TRUE(search);
    EXPECT_EQ(search.Text(), "Animate");
    auto anim = doc.SelectSingleNode("SKIN/Rollout/SearchAnim/@id");
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim.Text(), "SpecifyPos");
}

TEST(SkinData, EveryBitmapItNamesIsA24BitUncompressedBottomUpBmp)
{
    int named = 0;
    // Selects the elements without child elements at any depth, so a bitmap is checked even if its
    // key is not in the table of the test above.
    for (const Node& leaf : Skin().SelectNodes("//*[not(*)]"))
    {
        std::string text = leaf.Text();
        // The size test keeps the subtraction from wrapping on short texts. The ending is compared
        // in lower case only.
        if (text.size() > 4 && text.compare(text.size() - 4, 4, ".bmp") == 0)
        {
            SCOPED_TRACE(leaf.Name());
            BitmapFile(text);
            ++named;
        }
    }
    // Without this the test would pass when the query finds nothing at all.
    EXPECT_GT(named, 0);

    struct Animation
    {
        const char* key;
        size_t digits;
    };
    // Frame files are not found by the loop above, because the skin holds only their base and
    // count. The second value is the number of digits in the file name.
    for (const auto& a : {Animation{"SKIN/Rollout/BUTTON_3", 4}, Animation{"SKIN/Rollout/SearchAnim", 2}})
    {
        SCOPED_TRACE(a.key);
        auto n = Int(std::string(a.key) + "/_Frames");
        auto base = Text(std::string(a.key) + "/_BitmapBase");
        ASSERT_TRUE(n && base);
        EXPECT_GT(*n, 1);
        std::optional<Bmp> first;
        for (int i = 0; i < *n; ++i)
        {
            auto frame = BitmapFile(Frame(*base, i, a.digits));
            if (!frame)
                continue;
            // The first frame that loads sets the size for the rest. One that does not load has
            // already been reported and is skipped, so the remaining frames are still checked.
            if (!first)
                first = frame;
            EXPECT_EQ(frame->width, first->width) << "frame " << i;
            EXPECT_EQ(frame->height, first->height) << "frame " << i;
        }
    }
}

TEST(SkinData, BackgroundFillsTheClientAreaAndTheKeyCutsItsCorners)
{
    auto background = BitmapAt("SKIN/Background");
    auto key = Int("SKIN/TransColour");
    // The optionals are dereferenced from here on, so a missing one has to end the test.
    ASSERT_TRUE(background && key);
    EXPECT_EQ(background->width, CLIENT_W);
    EXPECT_EQ(background->height, CLIENT_H);
    const int w = background->width;
    const int h = background->height;
    EXPECT_EQ(background->Pixel(0, 0), uint32_t(*key));
    EXPECT_EQ(background->Pixel(w - 1, 0), uint32_t(*key));
    EXPECT_EQ(background->Pixel(0, h - 1), uint32_t(*key));
    EXPECT_EQ(background->Pixel(w - 1, h - 1), uint32_t(*key));
    EXPECT_NE(background->Pixel(w / 2, h / 2), uint32_t(*key));
    // Every row keeps a visible span: the shape has no gap that would split the window.
    for (int y = 0; y < h; ++y)
    {
        // The scan of a row stops at its first visible pixel, so only a row that is cut out
        // completely is read to the end.
        bool visible = false;
        for (int x = 0; x < w && !visible; ++x)
            visible = background->Pixel(x, y) != uint32_t(*key);
        EXPECT_TRUE(visible) << "row " << y << " is entirely cut out";
    }
}

TEST(SkinData, ButtonsListsAndAreasLieOnTheWindowWithoutOverlapping)
{
    auto background = BitmapAt("SKIN/Background");
    auto key = Int("SKIN/TransColour");
    ASSERT_TRUE(background && key);

    std::vector<Rect> rects;
    // A button whose keys or bitmaps failed is already reported. It is left out here, and the
    // others are still placed and compared.
    for (size_t i = 0; i < std::size(MAIN_BUTTONS); ++i)
        if (auto r = ButtonRect(MAIN_BUTTON_NAMES[i], "SKIN/BUTTON_" + std::to_string(MAIN_BUTTONS[i])))
            rects.push_back(*r);
    struct List
    {
        const char* name;
        int n;
    };
    // Lists 3 and 6 are missing on purpose: they lie on the panel and are checked against its
    // bitmap in the panel test.
    for (const auto& list :
         {List{"PC list", 1}, List{"card list", 2}, List{"detail list", 4}, List{"card item list", 5}})
        if (auto r = ListRect(list.name, list.n))
            rects.push_back(*r);

    auto barPos = PointAt("SKIN/MEMORY_BAR_POS");
    auto barDim = PointAt("SKIN/MEMORY_BAR_DIM");
    auto bar = BitmapAt("SKIN/MEMORY_BAR");
    ASSERT_TRUE(barPos && barDim && bar);
    rects.push_back({"free-space bar", barPos->x, barPos->y, barPos->x + barDim->x, barPos->y + barDim->y});
    // The bar is drawn from its bitmap at the bar's height, cut at the used share of its width.
    EXPECT_EQ(bar->width, barDim->x);
    EXPECT_EQ(bar->height, barDim->y);

    int fx = DecimalAt("SKIN/ImageFrame/FrameX");
    int fy = DecimalAt("SKIN/ImageFrame/FrameY");
    // Width and height are sizes here, so they are added to the position. For the ticker below the
    // same key names hold edges and are used as they are.
    rects.push_back({"image frame", fx, fy, fx + DecimalAt("SKIN/ImageFrame/Width"),
                     fy + DecimalAt("SKIN/ImageFrame/Height")});
    int bx = DecimalAt("SKIN/BANNER_PAGE/Start_X");
    int by = DecimalAt("SKIN/BANNER_PAGE/Start_Y");
    rects.push_back({"start page", bx, by, bx + DecimalAt("SKIN/BANNER_PAGE/Width"),
                     by + DecimalAt("SKIN/BANNER_PAGE/Height")});

    // The ticker scrolls across the whole width in the band from Width (top) to Height (bottom), and
    // enters again at the left position Start_Y.
    int top = DecimalAt("SKIN/RSS_BANNER/Width");
    int bottom = DecimalAt("SKIN/RSS_BANNER/Height");
    int reentry = DecimalAt("SKIN/RSS_BANNER/Start_Y");
    // The band runs from edge to edge, so its corners in the first and last column of the
    // background must be visible.
    rects.push_back({"news ticker", 0, top, CLIENT_W, bottom});
    EXPECT_GT(reentry, 0);
    EXPECT_LE(reentry, CLIENT_W);

    for (const auto& r : rects)
        ExpectOnVisibleSkin(r, *background, uint32_t(*key));
    ExpectNoOverlap(rects);
}

TEST(SkinData, PanelFitsItsBackgroundAndSlidesOutFromBehindTheWindow)
{
    auto panel = BitmapAt("SKIN/Rollout/BITMAP");
    auto background = BitmapAt("SKIN/Background");
    auto key = Int("SKIN/TransColour");
    auto closed = PointAt("SKIN/Rollout/CLOSE_POS");
    auto open = PointAt("SKIN/Rollout/OPEN_POS");
    ASSERT_TRUE(panel && background && key && closed && open);
    const auto k = uint32_t(*key);
    // Only these two opposite corners of the panel have to be cut out.
    EXPECT_EQ(panel->Pixel(0, 0), k);
    EXPECT_EQ(panel->Pixel(panel->width - 1, panel->height - 1), k);

    std::vector<Rect> rects;
    // One literal serves both as the end of the key and as the rectangle's name, whose pointer
    // stays valid.
    for (const char* name : {"BUTTON_1", "BUTTON_2", "BUTTON_4"})
        if (auto r = ButtonRect(name, std::string("SKIN/Rollout/") + name))
            rects.push_back(*r);
    auto searchPos = PointAt("SKIN/Rollout/BUTTON_3/_Pos");
    auto searchBase = Text("SKIN/Rollout/BUTTON_3/_BitmapBase");
    ASSERT_TRUE(searchPos && searchBase);
    // Frame 0 stands for the whole animation, since another test requires equal frame sizes. The
    // extra pixel of height matches ButtonRect.
    if (auto frame = BitmapFile(Frame(*searchBase, 0, 4)))
        rects.push_back({"BUTTON_3", searchPos->x, searchPos->y, searchPos->x + frame->width,
                         searchPos->y + frame->height + 1});
    auto results = ListRect("result list", 3);
    auto status = ListRect("status list", 6);
    // Fatal, because the result list is needed again at the end for the search animation.
    ASSERT_TRUE(results && status);
    rects.push_back(*results);
    rects.push_back(*status);
    for (const auto& r : rects)
        ExpectOnVisibleSkin(r, *panel, k);
    ExpectNoOverlap(rects);

    // Closed, the panel lies wholly behind the window's visible part; open, it stands out to the right
    // while its left edge stays behind the window, so it seems to come out of it.
    Rect hidden{"closed panel", closed->x, closed->y, closed->x + panel->width, closed->y + panel->height};
    // These coordinates are relative to the window, unlike those of the buttons and lists above,
    // which are relative to the panel. The check also fails if the panel is larger than the
    // background.
    ExpectOnVisibleSkin(hidden, *background, k);
    // With a panel 300 wide, an open position of x = 600 passes: its right edge at 900 is beyond
    // 680 and its left edge is not.
    EXPECT_GT(open->x + panel->width, CLIENT_W);
    EXPECT_LT(open->x, CLIENT_W);
    // Equal heights make the slide purely horizontal.
    EXPECT_EQ(open->y, closed->y);

    // The search animation, placed at GlobePos, stays inside the result list.
    auto globe = PointAt("SKIN/Rollout/SearchAnim/GlobePos");
    auto globeBase = Text("SKIN/Rollout/SearchAnim/_BitmapBase");
    ASSERT_TRUE(globe && globeBase);
    if (auto frame = BitmapFile(Frame(*globeBase, 0, 2)))
    {
        // Position and list are both in panel coordinates, so they compare directly. Touching the
        // list's edge is allowed.
        EXPECT_GE(globe->x, results->x0);
        EXPECT_GE(globe->y, results->y0);
        EXPECT_LE(globe->x + frame->width, results->x1);
        EXPECT_LE(globe->y + frame->height, results->y1);
    }
}

TEST(SkinData, AnimationFramesKeepTheirShapes)
{
    // The search button's frames are keyed on black: a black pixel would be a hole in the button.
    auto n = Int("SKIN/Rollout/BUTTON_3/_Frames");
    auto base = Text("SKIN/Rollout/BUTTON_3/_BitmapBase");
    ASSERT_TRUE(n && base);
    for (int i = 0; i < *n; ++i)
    {
        auto frame = BitmapFile(Frame(*base, i, 4));
        if (!frame)
            continue;
        // Counting instead of stopping at the first black pixel lets the failure message show how
        // many there are.
        int holes = 0;
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x)
                holes += frame->Pixel(x, y) == 0;
        EXPECT_EQ(holes, 0) << "search button frame " << i;
    }

    // The search animation is shaped by its own key: cut corners, a solid middle.
    auto m = Int("SKIN/Rollout/SearchAnim/_Frames");
    auto key = Int("SKIN/Rollout/SearchAnim/TransCol");
    auto globeBase = Text("SKIN/Rollout/SearchAnim/_BitmapBase");
    ASSERT_TRUE(m && key && globeBase);
    for (int i = 0; i < *m; ++i)
    {
        auto frame = BitmapFile(Frame(*globeBase, i, 2));
        if (!frame)
            continue;
        // Set only once the frame has loaded, so the three checks below name the frame they belong
        // to.
        SCOPED_TRACE("search animation frame " + std::to_string(i));
        EXPECT_EQ(frame->Pixel(0, 0), uint32_t(*key));
        EXPECT_EQ(frame->Pixel(frame->width - 1, frame->height - 1), uint32_t(*key));
        EXPECT_NE(frame->Pixel(frame->width / 2, frame->height / 2), uint32_t(*key));
    }
}

TEST(SkinData, CreditsBackgroundIsCutOnPureRedAndLeavesRoomForTheCredits)
{
    auto text = Text("SKIN/AboutBackground");
    ASSERT_TRUE(text);
    auto about = BitmapFile(*text);
    ASSERT_TRUE(about);
    // Red is the low byte in the layout Pixel returns; 0x00FF0000 would be blue. This picture is
    // tested against the fixed colour and not against the skin's TransColour.
    const uint32_t red = 0x000000FF;
    EXPECT_EQ(about->Pixel(0, 0), red);
    EXPECT_EQ(about->Pixel(about->width - 1, about->height - 1), red);
    // The credits list takes the picture less 40 px at each side, 260 px at the top and 100 at the bottom.
    ASSERT_GT(about->width, 80);
    // 360 is the 260 at the top plus the 100 at the bottom, as 80 is twice 40. Being strictly
    // larger leaves at least one pixel, so the loops below cannot pass by being empty. A picture
    // of 400 by 500 has columns 40 to 359 and rows 260 to 399 tested.
    ASSERT_GT(about->height, 360);
    int holes = 0;
    for (int y = 260; y < about->height - 100; ++y)
        for (int x = 40; x < about->width - 40; ++x)
            holes += about->Pixel(x, y) == red;
    EXPECT_EQ(holes, 0);
}

TEST(SkinData, AddressesNameLocalFilesThatAreShipped)
{
    for (const char* path : {"SKIN/BANNER_PAGE/BANNER_URL", "SKIN/RSS_BANNER/RSS_URL"})
    {
        SCOPED_TRACE(path);
        auto address = Text(path);
        ASSERT_TRUE(address);
        // The address is taken as a path below the data directory, so a web address or a directory
        // fails here.
        EXPECT_TRUE(fs::is_regular_file(DATA_DIR / *address)) << *address;
    }
    auto feed = Text("SKIN/RSS_BANNER/RSS_URL");
    ASSERT_TRUE(feed);
    Document rss;
    // Fatal, since the queries below make sense only on a document that has loaded.
    ASSERT_TRUE(rss.Load(DATA_DIR / *feed)) << rss.LastParseError().Description();
    EXPECT_FALSE(rss.SelectSingleNode("rss/channel/title").Text().empty());
    // Asks for at least one item with a title; a feed with only a channel title is not enough.
    EXPECT_FALSE(rss.SelectNodes("rss/channel/item/title").empty());
}

TEST(SkinData, LocalPagesTheLanguageFileNamesAreShipped)
{
    Document language;
    // Where the language file does not load, the test is skipped instead of failed.
    if (!language.Load(DATA_DIR / "Language.xml"))
        GTEST_SKIP() << "no Language.xml beside the skin";
    // The file name is written out inside the query, so it has to be changed together with
    // SKIN_FILE.
    Node skin = language.SelectSingleNode("//Skins/Skin[. = 'LiteData.xml']");
    EXPECT_TRUE(skin) << "the skins list does not name " << SKIN_FILE;
    for (const char* key : {"DefaultPage", "NoConnectionPage"})
    {
        SCOPED_TRACE(key);
        // The query matches at any depth, so each page entry of this name in the file is checked.
        // The emptiness test below keeps the loop from passing when there is none.
        auto pages = language.SelectNodes(std::string("//WebPageAddress/") + key);
        EXPECT_FALSE(pages.empty());
        for (const Node& page : pages)
            EXPECT_TRUE(fs::is_regular_file(DATA_DIR / page.Text())) << page.Text();
    }
}
