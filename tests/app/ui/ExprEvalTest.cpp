/*
 * Runs expression texts through CExprEval and checks the 32-bit result, the text thrown on
 * failure, and the state left in the object. The tables go through two helpers that build a new
 * evaluator for each text, so no case depends on the one before. A separate test reuses one
 * evaluator, even after a throw, because Evaluate overwrites m_text with its result.
 */
#include "app/ui/ExprEval.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace
{

// Lets the thrown const char* through: the value table reports it as a failure, FailureOf turns it
// into its result.
int32_t Eval(const std::string& text)
{
    CExprEval eval;
    eval.m_text = text;
    return eval.Evaluate();
}

// The thrown text, or "" when the evaluation succeeded.
std::string FailureOf(const std::string& text)
{
    try
    {
        Eval(text);
    }
    catch (const char* failure)
    {
        // Copied into a std::string, so the comparison with an EXPR_ constant goes by content and
        // not by address.
        return failure;
    }
    return "";
}

} // namespace

TEST(ExprEval, Values)
{
    struct Case
    {
        const char* name;
        const char* text;
        int32_t expected;
    };
    // The ranks differ from those of C. Multiplication goes before division, so 8/2*2 is 8/(2*2) =
    // 2, and addition before subtraction, so 8-2+1 is 8-(2+1) = 5. Likewise 1^3|4 is 1^(3|4) = 1^7
    // = 6. Floats lose their fraction before the operator is applied: 1.5+1.5 is 1+1 = 2.
    const Case cases[] = {
        {"decimal", "5", 5},
        {"zero", "0", 0},
        {"blanks around", "  42  ", 42},
        {"one bracket", "(5)", 5},
        {"two brackets", "((5))", 5},
        {"negative", "-5", -5},
        {"plus sign", "+5", 5},
        {"sign after operator", "2*-3", -6},
        {"minus minus", "2--3", 5},
        {"sign inside bracket", "(-5)", -5},
        {"sign before bracket", "-(5)", -5},
        {"hexadecimal", "0x10", 16},
        {"hexadecimal capital X", "0X10", 16},
        {"hexadecimal digits", "0x1e", 30},
        {"octal", "010", 8},
        {"colour", "0x00FF8040", 0x00FF8040},
        {"float times integer truncates first", "1.5*2", 2},
        {"float plus float truncates first", "1.5+1.5", 2},
        {"float alone", "2.7", 2},
        {"negative float toward zero", "-2.7", -2},
        {"exponent", "1e3", 1000},
        {"negative exponent", "25e-1", 2},
        {"multiplication before addition", "2+3*4", 14},
        {"addition before subtraction", "8-2+1", 5},
        {"multiplication before division", "8/2*2", 2},
        {"equal ranks from the left", "10-2-3", 5},
        {"and before or", "6&3|8", 10},
        {"or before xor", "1^3|4", 6},
        {"division truncates", "7/2", 3},
        {"negative division truncates toward zero", "-7/2", -3},
        {"addition wraps", "0x7fffffff+1", INT32_MIN},
        {"multiplication wraps", "0x7fffffff*2", -2},
        {"negating the smallest integer wraps", "-0x80000000", INT32_MIN},
        {"large hexadecimal reads as 32 bits", "0xfffffffb", -5},
        {"group times number", "(1+2)*3", 9},
        {"number minus group", "3-(1+2)", 0},
        {"number times bracketed number", "2*(3)", 6},
        {"two groups side by side", "(1+2)*(3+4)", 21},
        {"operator after a group", "(1+2)-5", -2},
        {"plus after a group", "(1+2)+5", 8},
        {"nested groups", "((1+2)*(3-1))/3", 2},
        {"blanks separate operators", "0xE - 1", 13},
        {"exponent too large for an integer", "1e20", INT32_MIN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Caught per case, so a text that throws is reported under its name and the remaining
        // cases still run.
        try
        {
            EXPECT_EQ(Eval(c.text), c.expected) << c.text;
        }
        catch (const char* failure)
        {
            ADD_FAILURE() << c.text << " threw " << failure;
        }
    }
}

TEST(ExprEval, FailuresThrowTheirTexts)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* failure;
    };
    // Blanks matter: "0xE-1" is read as one malformed number, while "0xE - 1" in the value table
    // gives 13. In 4/0.5 the divisor is cut to 0 before dividing. 0x80000000/-1 would be
    // 2147483648, one more than an int32_t holds.
    const Case cases[] = {
        {"empty text", "", EXPR_EMPTY_STRING},
        {"white space only", " \t ", EXPR_EMPTY_STRING},
        {"octal digit 8", "08", EXPR_BAD_NUMERIC},
        {"bare 0x", "0x", EXPR_BAD_NUMERIC},
        {"letters after digits", "12ab", EXPR_BAD_NUMERIC},
        {"minus after E is part of the number", "0xE-1", EXPR_BAD_NUMERIC},
        {"name", "abc", EXPR_BAD_NUMERIC},
        {"two points", "1.2.3", EXPR_BAD_FLOAT_VALUE},
        {"two exponents", "1e5e5", EXPR_BAD_FLOAT_VALUE},
        {"point alone", ".", EXPR_BAD_FLOAT},
        {"comma", "1,2", EXPR_BAD_CHARS},
        {"character outside ASCII", "5\xE2\x82\xAC", EXPR_BAD_CHARS},
        {"open bracket left open", "(1+2", EXPR_UNBALANCED},
        {"close bracket too many", "1+2)", EXPR_UNBALANCED},
        {"two numbers", "1 2", EXPR_CANNOT_SIMPLIFY},
        {"number with blank before exponent", "1 e-5", EXPR_BAD_NUMERIC},
        {"trailing operator", "5-", EXPR_CANNOT_SIMPLIFY},
        {"operator alone", "*", EXPR_CANNOT_SIMPLIFY},
        {"operator without left number", "(*2)", EXPR_CANNOT_SIMPLIFY},
        {"division by zero", "1/0", EXPR_DIVISION_BY_ZERO},
        {"division by a fraction below one", "4/0.5", EXPR_DIVISION_BY_ZERO},
        {"smallest integer by minus one", "0x80000000/-1", EXPR_DIVISION_OVERFLOW},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A text that evaluates without throwing gives "", which matches none of the expected
        // texts.
        EXPECT_EQ(FailureOf(c.text), c.failure) << c.text;
    }
}

TEST(ExprEval, TextHoldsTheHexadecimalResultAndTheObjectCanBeReused)
{
    CExprEval eval;
    eval.m_text = "2-7";
    // Evaluate replaces the expression with its result, so m_text must be set again before the
    // next call. The result is written as its 32-bit pattern without padding: 2-7 = -5 becomes
    // 0xfffffffb, and 3 becomes 0x3.
    EXPECT_EQ(eval.Evaluate(), -5);
    EXPECT_EQ(eval.m_text, "0xfffffffb");
    EXPECT_EQ(eval.m_tokens.GetCount(), 1u);

    eval.m_text = "(3)";
    EXPECT_EQ(eval.Evaluate(), 3);
    EXPECT_EQ(eval.m_text, "0x3");

    eval.m_text = "1/0";
    EXPECT_THROW(eval.Evaluate(), const char*);
    // The evaluation that threw must leave nothing behind that disturbs this one.
    eval.m_text = "0x20";
    EXPECT_EQ(eval.Evaluate(), 32);
}

TEST(ExprEval, IsFloatTextTellsFloatsFromIntegers)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool isFloat;
    };
    // An e makes a float only outside hexadecimal: 1e3 is one, 0x1e is the integer 30.
    const Case cases[] = {
        {"fraction", "1.5", true},     {"exponent", "1e3", true}, {"capital exponent", "1E3", true},
        {"leading point", ".5", true}, {"decimal", "15", false},  {"hexadecimal", "0x1e", false},
        {"octal", "017", false},       {"zero", "0", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CExprEval::IsFloatText(c.text), c.isFloat);
    }
    EXPECT_THROW(CExprEval::IsFloatText(""), const char*);
}
