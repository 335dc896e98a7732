/*
 * Evaluates a text expression by repeated rewriting instead of a parse tree. Tokenize splits the
 * text once; each round then converts numbers, ranks operators, folds signs, carries out at most
 * one binary operation and writes the tokens back as text. The order within a round is fixed,
 * because the sign and bracket tests rely on the indices that ClassifyOperators sets. Numbers pass
 * from one round to the next only as the hexadecimal text of their integer value, so a float value
 * lasts for one round. Failures leave as thrown const char* texts.
 */
#include "app/ui/ExprEval.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace
{

// Reduce compares these values directly, so their order is the precedence and renumbering changes
// results. The brackets lie above OP_MUL, outside the range Reduce accepts as binary operators.
enum OperatorIndex : int32_t
{
    OP_NONE = 0,
    OP_XOR = 1,
    OP_OR = 2,
    OP_AND = 3,
    OP_SUB = 4,
    OP_ADD = 5,
    OP_DIV = 6,
    OP_MUL = 7,
    OP_OPEN = 10,
    OP_CLOSE = 11,
};

struct OperatorEntry
{
    char character;
    int32_t index;
};

// The binary operators; the index is the rank, a higher index binds tighter.
constexpr OperatorEntry OPERATORS[] = {
    {'^', OP_XOR}, {'|', OP_OR}, {'&', OP_AND}, {'-', OP_SUB}, {'+', OP_ADD}, {'/', OP_DIV}, {'*', OP_MUL},
};

// C-locale character classes, whatever locale the process runs in.
bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool IsCSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool AllIn(const std::string& text, size_t from, const char* set)
{
    return text.find_first_not_of(set, from) == std::string::npos;
}

// Float to integer as the x86 truncating conversion does it: NaN and values out of range give INT_MIN.
int32_t TruncateToInt(float value)
{
    // The test is negated so that NaN, which fails every comparison, lands here too. 2147483648 is
    // a power of two and exact as a float, while INT32_MAX is not, hence the strict upper bound; a
    // cast outside the range would be undefined.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Brings unsigned results back to signed: 0xFFFFFFFF becomes -1. The callers compute on unsigned
// operands because signed overflow is undefined while unsigned wraps.
int32_t Wrap(uint32_t value)
{
    return static_cast<int32_t>(value);
}

int32_t IntegerOperation(int32_t index, int32_t a, int32_t b)
{
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    switch (index)
    {
    case OP_XOR:
        return Wrap(ua ^ ub);
    case OP_OR:
        return Wrap(ua | ub);
    case OP_AND:
        return Wrap(ua & ub);
    case OP_SUB:
        return Wrap(ua - ub);
    case OP_ADD:
        return Wrap(ua + ub);
    case OP_DIV:
        if (b == 0)
            throw EXPR_DIVISION_BY_ZERO;
        if (a == INT32_MIN && b == -1)
            throw EXPR_DIVISION_OVERFLOW;
        return a / b;
    case OP_MUL:
        return Wrap(ua * ub);
    default:
        return a;
    }
}

// The bit operators have no float form, so they work on the truncated operands: 6.9 & 3.5 is 6 &
// 3, giving 2. Reduce runs IntegerOperation first, so a divisor that truncates to zero has thrown
// before this division.
float FloatOperation(int32_t index, float a, float b)
{
    const uint32_t ia = static_cast<uint32_t>(TruncateToInt(a));
    const uint32_t ib = static_cast<uint32_t>(TruncateToInt(b));
    switch (index)
    {
    case OP_XOR:
        return static_cast<float>(Wrap(ia ^ ib));
    case OP_OR:
        return static_cast<float>(Wrap(ia | ib));
    case OP_AND:
        return static_cast<float>(Wrap(ia & ib));
    case OP_SUB:
        return a - b;
    case OP_ADD:
        return a + b;
    case OP_DIV:
        return a / b;
    case OP_MUL:
        return a * b;
    default:
        return a;
    }
}

// Reads a float the way "%g" does in the C locale: the longest prefix that is a number; false when none.
bool ReadFloat(const std::string& text, float& value)
{
    // Created once and kept for the life of the process; a locale with a decimal comma would
    // otherwise stop "1.5" at the 1.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    value = strtof_l(text.c_str(), &end, cLocale);
    return end != text.c_str();
}

// Reads an integer the way "%i" does: "0x" hexadecimal, a leading "0" octal, else decimal. The value
// wraps at 32 bits; false when no digit is read.
bool ReadInteger(const std::string& text, int32_t& value)
{
    unsigned base = 10;
    size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        i = 2;
    }
    else if (!text.empty() && text[0] == '0')
    {
        base = 8;
    }
    // Unsigned, so a long number wraps: 4294967295 becomes -1 and 4294967296 becomes 0.
    uint32_t result = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i)
    {
        const char c = AsciiLower(text[i]);
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            break;
        if (digit >= base)
            break;
        result = result * base + digit;
        ++digits;
    }
    if (digits == 0)
        return false;
    value = Wrap(result);
    return true;
}

// Needs ClassifyOperators to have run: until then the index of a fresh bracket is 0 and neither
// bracket test is true.
bool IsOpenBracket(CExprEval& token)
{
    return token.m_kind == CExprEval::KIND_BRACKET && token.m_operatorIndex == OP_OPEN;
}

bool IsCloseBracket(CExprEval& token)
{
    return token.m_kind == CExprEval::KIND_BRACKET && token.m_operatorIndex == OP_CLOSE;
}

} // namespace

// Rounds repeat until one token is left: "(1+2)*3" goes from seven tokens to "0x3 * 0x3" and then
// to "0x9". m_text is overwritten from the first round on, so a later failure leaves a partly
// reduced text, and a caller that still needs the original must keep a copy.
int32_t CExprEval::Evaluate()
{
    Tokenize();
    // Drops the empty number token that Tokenize leaves in front when the text starts with a
    // blank, sign or bracket; IsFloatText would reject it, and FoldSigns takes index 0 for the
    // start of the expression.
    while (m_tokens.GetCount() > 0 && m_tokens.GetAt(0).m_text.empty())
        m_tokens.RemoveHead();

    if (m_tokens.GetCount() == 0)
        throw EXPR_EMPTY_STRING;

    // At least one round, so a lone number is read and checked like any other.
    do
    {
        const uint32_t before = m_tokens.GetCount();
        ConvertNumbers();
        ClassifyOperators();
        FoldSigns();
        Reduce();
        ToText(false);
        // A round that removes no token would repeat for ever. "1 2" stops here, having two
        // numbers and no operator.
        if (m_tokens.GetCount() > 1 && m_tokens.GetCount() == before)
            throw EXPR_CANNOT_SIMPLIFY;
    } while (m_tokens.GetCount() > 1);

    // A lone operator is no value.
    if (m_tokens.GetAt(0).m_kind != KIND_NUMBER)
        throw EXPR_CANNOT_SIMPLIFY;
    return m_tokens.GetAt(0).m_intValue;
}

void CExprEval::Tokenize()
{
    m_tokens.RemoveAll();
    if (m_text.empty())
        throw EXPR_EMPTY_STRING;

    // The first token starts as an empty number token; it stays empty when the text begins otherwise.
    CExprEval* current = &m_tokens.AddTail();
    current->m_kind = KIND_NUMBER;
    bool spaceSince = false;
    bool anyText = false;
    char previous = '\0';
    for (const char ch : m_text)
    {
        const auto c = static_cast<unsigned char>(ch);
        // All letters count, so hexadecimal digits, "x" and "e" stay within one token; "abc" is
        // refused later by IsFloatText. The minus keeps "1e-5" whole.
        const bool numberChar = IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' ||
                                (c == '-' && (previous == 'E' || previous == 'e'));
        previous = ch;
        if (numberChar)
        {
            if (current->m_kind != KIND_NUMBER || spaceSince)
            {
                current = &m_tokens.AddTail();
                current->m_kind = KIND_NUMBER;
            }
            current->m_text += ch;
        }
        else if (IsCSpace(c))
        {
            spaceSince = true;
            continue;
        }
        else
        {
            current = &m_tokens.AddTail();
            current->m_kind = (c == '(' || c == ')') ? KIND_BRACKET : KIND_OPERATOR;
            current->m_text += ch;
        }
        spaceSince = false;
        anyText = true;
    }
    // A text of white space alone gives no token worth evaluating.
    if (!anyText)
        throw EXPR_EMPTY_STRING;
}

void CExprEval::ConvertNumbers()
{
    const uint32_t count = m_tokens.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        CExprEval& token = m_tokens.GetAt(i);
        if (token.m_kind != KIND_NUMBER)
            continue;
        if (IsFloatText(token.m_text))
        {
            if (!ReadFloat(token.m_text, token.m_floatValue))
                throw EXPR_BAD_FLOAT;
            token.m_intValue = TruncateToInt(token.m_floatValue);
        }
        else
        {
            if (!ReadInteger(token.m_text, token.m_intValue))
                throw EXPR_BAD_NUMERIC;
            token.m_floatValue = static_cast<float>(token.m_intValue);
        }
        token.m_text.clear();
    }
}

bool CExprEval::IsFloatText(const std::string& original)
{
    std::string text = original;
    for (char& c : text)
        c = AsciiLower(c);
    if (text.empty())
        throw EXPR_NUMERIC_EMPTY;
    if (!IsAsciiDigit(static_cast<unsigned char>(text[0])) && text[0] != '.')
        throw EXPR_BAD_NUMERIC;

    // A dot or e alone does not make a float: "0x1e" contains an e, but its x fails the character
    // set and sends it on to the integer check.
    const bool hasDotOrE = text.find_first_of(".e") != std::string::npos;
    if (hasDotOrE && AllIn(text, 0, "0123456789e.-"))
    {
        for (const char mark : {'.', 'e'})
        {
            // A second dot or e is refused here, since ReadFloat would stop at it and silently
            // drop the rest: "1.2.3" would read as 1.2.
            const size_t first = text.find(mark);
            if (first != std::string::npos && first + 1 < text.size() &&
                text.find(mark, first + 1) != std::string::npos)
                throw EXPR_BAD_FLOAT_VALUE;
        }
        return true;
    }

    bool valid = false;
    // A leading zero selects octal, so "08" is refused, while "0" passes.
    if (text[0] != '0')
        valid = AllIn(text, 0, "0123456789");
    else if (text.size() > 2 && text[1] == 'x')
        valid = AllIn(text, 2, "0123456789abcdef");
    else
        valid = AllIn(text, 0, "01234567");
    if (!valid)
        throw EXPR_BAD_NUMERIC;
    return false;
}

void CExprEval::ClassifyOperators()
{
    const uint32_t count = m_tokens.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        CExprEval& token = m_tokens.GetAt(i);
        if (token.m_kind == KIND_BRACKET)
        {
            token.m_operatorIndex = token.m_text == "(" ? OP_OPEN : OP_CLOSE;
        }
        else if (token.m_kind == KIND_OPERATOR)
        {
            token.m_operatorIndex = OP_NONE;
            for (const OperatorEntry& entry : OPERATORS)
                if (token.m_text.size() == 1 && token.m_text[0] == entry.character)
                {
                    token.m_operatorIndex = entry.index;
                    break;
                }
            // Tokenize makes an operator of any character it does not know, so "5 % 2" is refused
            // only here.
            if (token.m_operatorIndex == OP_NONE)
                throw EXPR_BAD_CHARS;
        }
    }
}

// Works from left to right and folds a sign only into a number directly after it. In "-(1+2)" the
// minus has to wait until Reduce has turned the bracket into 3; the next round then gives -3.
// "--3" likewise takes two rounds: first "-" and -3, then 3.
void CExprEval::FoldSigns()
{
    uint32_t i = 0;
    while (i < m_tokens.GetCount())
    {
        CExprEval& token = m_tokens.GetAt(i);
        const bool plusOrMinus = token.m_kind == KIND_OPERATOR &&
                                 (token.m_operatorIndex == OP_SUB || token.m_operatorIndex == OP_ADD);
        if (!plusOrMinus || i + 1 >= m_tokens.GetCount())
        {
            ++i;
            continue;
        }
        // A "+" or "-" is a sign at the start or after an operator or "("; after a number or ")" it is
        // an operator.
        bool afterOperator = i == 0;
        if (!afterOperator)
        {
            CExprEval& before = m_tokens.GetAt(i - 1);
            afterOperator = before.m_kind == KIND_OPERATOR || IsOpenBracket(before);
        }
        CExprEval& next = m_tokens.GetAt(i + 1);
        if (!afterOperator || next.m_kind != KIND_NUMBER)
        {
            ++i;
            continue;
        }
        if (token.m_operatorIndex == OP_SUB)
        {
            // Subtracted from zero as unsigned, because negating INT32_MIN as signed would
            // overflow; it stays INT32_MIN.
            next.m_intValue = Wrap(0u - static_cast<uint32_t>(next.m_intValue));
            next.m_floatValue = -next.m_floatValue;
        }
        m_tokens.RemoveAt(i);
    }
}

// Carries out at most one operation, inside the innermost group, then strips brackets around lone
// numbers. Expects classified brackets and folded signs.
void CExprEval::Reduce()
{
    const uint32_t count = m_tokens.GetCount();
    uint32_t opens = 0;
    uint32_t closes = 0;
    uint32_t lastOpen = 0;
    bool anyOpen = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        CExprEval& token = m_tokens.GetAt(i);
        if (IsOpenBracket(token))
        {
            ++opens;
            lastOpen = i;
            anyOpen = true;
        }
        else if (IsCloseBracket(token))
        {
            ++closes;
        }
    }
    // Equal counts do not prove proper nesting: ")1(" passes, but no step shortens it and Evaluate
    // gives up.
    if (opens != closes)
        throw EXPR_UNBALANCED;

    // The innermost group: from the last "(" to the first ")" after it, or the whole list.
    const uint32_t begin = anyOpen ? lastOpen : 0;
    uint32_t end = count;
    for (uint32_t i = begin; i < count; ++i)
        if (IsCloseBracket(m_tokens.GetAt(i)))
        {
            end = i;
            break;
        }

    uint32_t best = 0;
    int32_t bestIndex = OP_NONE;
    for (uint32_t i = begin; i < end; ++i)
    {
        CExprEval& token = m_tokens.GetAt(i);
        // The strict comparison keeps the leftmost of equal ranks, so 100/5/2 is 20/2 = 10.
        if (token.m_kind == KIND_OPERATOR && token.m_operatorIndex >= OP_XOR &&
            token.m_operatorIndex <= OP_MUL && token.m_operatorIndex > bestIndex)
        {
            best = i;
            bestIndex = token.m_operatorIndex;
        }
    }

    // An operator at index 0 has no left operand; it is a sign still waiting for its number, or an
    // error that Evaluate finds when the round removes nothing.
    if (bestIndex != OP_NONE && best != 0)
    {
        if (best + 1 >= m_tokens.GetCount())
            throw EXPR_CANNOT_SIMPLIFY;
        CExprEval& left = m_tokens.GetAt(best - 1);
        CExprEval& right = m_tokens.GetAt(best + 1);
        if (left.m_kind != KIND_NUMBER || right.m_kind != KIND_NUMBER)
            throw EXPR_CANNOT_SIMPLIFY;
        const int32_t intResult = IntegerOperation(bestIndex, left.m_intValue, right.m_intValue);
        const float floatResult = FloatOperation(bestIndex, left.m_floatValue, right.m_floatValue);
        left.m_intValue = intResult;
        left.m_floatValue = floatResult;
        // The right operand goes first: removing the operator first would shift the operand to
        // index best.
        m_tokens.RemoveAt(best + 1);
        m_tokens.RemoveAt(best);
    }

    // "(" number ")" becomes the number; one pair per group and round.
    for (uint32_t i = 0; i + 2 < m_tokens.GetCount(); ++i)
    {
        if (IsOpenBracket(m_tokens.GetAt(i)) && m_tokens.GetAt(i + 1).m_kind == KIND_NUMBER &&
            IsCloseBracket(m_tokens.GetAt(i + 2)))
        {
            m_tokens.RemoveAt(i + 2);
            m_tokens.RemoveAt(i);
        }
    }
}

void CExprEval::ToText(bool asFloat)
{
    m_text.clear();
    const uint32_t count = m_tokens.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        CExprEval& token = m_tokens.GetAt(i);
        if (token.m_kind == KIND_NUMBER)
        {
            char buffer[64];
            std::to_chars_result written{};
            if (asFloat)
            {
                written = std::to_chars(buffer, buffer + sizeof buffer, token.m_floatValue,
                                        std::chars_format::general, 6);
                token.m_text.assign(buffer, written.ptr);
            }
            else
            {
                // Cast to unsigned so that -1 is written as ffffffff; a minus sign after "0x"
                // would fail IsFloatText in the next round.
                written = std::to_chars(buffer, buffer + sizeof buffer,
                                        static_cast<uint32_t>(token.m_intValue), 16);
                token.m_text = "0x";
                token.m_text.append(buffer, written.ptr);
            }
        }
        m_text += token.m_text;
        m_text += ' ';
    }
    if (!m_text.empty())
        m_text.pop_back();
}
