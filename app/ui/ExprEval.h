#pragma once

#include <cstdint>
#include <string>

#include "common/LockedList.h"

// The texts an evaluation throws (as `const char*`) when it fails.
inline constexpr const char* EXPR_EMPTY_STRING = "empty string";
inline constexpr const char* EXPR_NUMERIC_EMPTY = "numeric is empty";
inline constexpr const char* EXPR_BAD_NUMERIC = "bad numeric!";
inline constexpr const char* EXPR_BAD_FLOAT_VALUE = "Bad float value!";
inline constexpr const char* EXPR_BAD_FLOAT = "bad float!";
inline constexpr const char* EXPR_BAD_CHARS = "bad chars in expression!";
inline constexpr const char* EXPR_UNBALANCED = "Unbalanced parentheses!";
inline constexpr const char* EXPR_CANNOT_SIMPLIFY = "Cannot simplify expression";
inline constexpr const char* EXPR_DIVISION_BY_ZERO = "Division by zero!";
inline constexpr const char* EXPR_DIVISION_OVERFLOW = "Division overflow!";

// Turns a short text into a 32-bit signed integer: decimal, "0x" hexadecimal and leading-zero octal
// integers, decimal fractions and exponents, unary signs, brackets and the operators * / + - & | ^, which
// bind in exactly that order (so 8-2+1 is 5 and 8/2*2 is 2). Integer arithmetic wraps at 32 bits.
// A token is itself a CExprEval that uses the text, kind, values and operator index.
class CExprEval final
{
public:
    enum Kind : int32_t
    {
        KIND_NONE = 0,
        KIND_NUMBER = 1,
        KIND_BRACKET = 2,
        KIND_OPERATOR = 3,
    };

    CExprEval() = default;
    ~CExprEval() = default;
    CExprEval(const CExprEval&) = delete;
    CExprEval& operator=(const CExprEval&) = delete;

    // Evaluates m_text; throws one of the EXPR_ texts on failure. Afterwards m_text holds "0x" and the
    // result in hexadecimal.
    int32_t Evaluate();

    // The steps of one evaluation; each works on the token list.
    void Tokenize();
    void ConvertNumbers();
    // True for a float text, false for an integer text; throws when the text is neither.
    static bool IsFloatText(const std::string& text);
    void ClassifyOperators();
    void FoldSigns();
    void Reduce();
    // Rebuilds m_text from the tokens, numbers as "0x%x" of their integer value or "%g" of their float.
    void ToText(bool asFloat);

    std::string m_text;
    int32_t m_kind = KIND_NONE;
    int32_t m_intValue = 0;
    float m_floatValue = 0.0f;
    int32_t m_operatorIndex = 0;
    CLockedList<CExprEval> m_tokens;
};
